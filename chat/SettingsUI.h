#pragma once
// TSettingsForm: the modal settings dialog. It shows and changes the
// start-up, tray, update and zoom settings, keeps the shortcut that opens
// the program at logon, starts a manual update check, resets all local data
// and links to the help pages. Every change is stored at once; "Done" only
// closes.

#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

#include <string>
#include <string_view>

namespace chat {

class TMainForm;

// The pages the dialog links to.
inline constexpr std::string_view MakerWebsiteURL = "https://tavrin.example/";
inline constexpr std::string_view MakerSupportURL = "https://tavrin.example/support";
inline constexpr std::string_view WebClientProjectURL = "https://murmelchat.example/web-client";

class TSettingsForm : public ui::TForm {
public:
    // Owner is normally the main window, whose web view and update check the
    // dialog uses; without one it falls back to the program's main window.
    explicit TSettingsForm(ui::TComponent* AOwner);
    std::string ClassName() const override { return "TSettingsForm"; }

    // Components (named as on the form).
    ui::TPanel* Panel1; // bar between the left and the middle column
    ui::TPanel* Panel2; // bar between the middle and the right column
    ui::TPanel* Panel3; // bottom bar
    ui::TButton* Button1;
    ui::TLabel* Label1;
    ui::TLabel* Label2;
    ui::TCheckBox* CheckBox1;
    ui::TLabel* Label4;
    ui::TCheckBox* CheckBox2;
    ui::TLabel* Label5;
    ui::TLabel* Label3;
    ui::TCheckBox* CheckBox3;
    ui::TLabel* Label6;
    ui::TLabel* Label17;
    ui::TLabel* Label18;
    ui::TTrackBar* TrackBar1;
    ui::TLabel* Label19;
    ui::TLabel* Label13;
    ui::TCheckBox* CheckBox5;
    ui::TLabel* Label14;
    ui::TButton* Button4;
    ui::TLabel* Label16;
    ui::TButton* Button6;
    ui::TLabel* Label20;
    ui::TButton* Button8;
    ui::TButton* Button5;
    ui::TLabel* Label11;
    ui::TLabel* Label15;
    ui::TLabel* Label7;
    ui::TLabel* Label8;
    ui::TLabel* Label9;
    ui::TLabel* Label12;
    ui::TButton* Button2;
    ui::TButton* Button3;
    ui::TLabel* Label10;

    // Event handlers.
    void FormCreate(ui::TObject* Sender);
    void CheckBox1Click(ui::TObject* Sender);
    void CheckBox2Click(ui::TObject* Sender);
    void CheckBox3Click(ui::TObject* Sender);
    void CheckBox5Click(ui::TObject* Sender);
    void TrackBar1Change(ui::TObject* Sender);
    void Button2Click(ui::TObject* Sender);
    void Button3Click(ui::TObject* Sender);
    void Button4Click(ui::TObject* Sender);
    void Button5Click(ui::TObject* Sender);
    void Button6Click(ui::TObject* Sender);
    void Button8Click(ui::TObject* Sender);

    // The logon shortcut: "MurmelChat Desktop.lnk" in the user's Startup
    // folder.
    static std::string StartupShortcutPath();

private:
    void CreateComponents();
    void UpdateStartupShortcut();
    // A handler acts only for a change the user made: the control has the
    // keyboard focus, and the dialog is not filling in its controls.
    bool UserChange(const ui::TWinControl* Control) const;

    TMainForm* FMainForm = nullptr;
    bool FFilling = false;
};

// A new settings dialog owned by Owner (the main window).
ui::TForm* CreateSettingsForm(ui::TComponent* Owner);

} // namespace chat
