#pragma once
// The gallery's window: every standard control of the form library on a
// black form with white "Segoe UI" text, a tray icon with its menu, and a
// system menu with added commands.

#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"
#include "ui/TrayIcon.h"

class TGalleryForm : public ui::TForm {
public:
    // WithTray false leaves the tray icon hidden (for screenshots).
    explicit TGalleryForm(ui::TComponent* AOwner, bool WithTray = true);
    std::string ClassName() const override { return "TGalleryForm"; }

    ui::TLabel* Heading;
    ui::TLabel* Label1;
    ui::TCheckBox* CheckBox1;
    ui::TLabel* Label2;
    ui::TCheckBox* CheckBox2;
    ui::TLabel* Label3;
    ui::TTrackBar* TrackBar1;
    ui::TLabel* Label4;
    ui::TEdit* Edit1;
    ui::TMemo* Memo1;
    ui::TButton* Button1;
    ui::TButton* Button2;
    ui::TButton* Button3;
    ui::TButton* Button4;
    ui::TPanel* Panel1;
    ui::TImage* Image1;
    ui::TLabel* Label5;
    ui::TPopupMenu* TrayMenu;
    ui::TMenuItem* Show1;
    ui::TMenuItem* Checked1;
    ui::TMenuItem* Exit1;
    ui::TTrayIcon* TrayIcon;

    static constexpr ui::UINT IdAbout = 1000;
    static constexpr ui::UINT IdBeep = 1001;

private:
    void CreateControls();
    void CreateTray(bool visible);
    void AddSystemMenu();
};

// The picture the gallery's image shows: a PNG made in memory.
std::vector<uint8_t> GalleryPicturePng();
