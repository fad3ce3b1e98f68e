/*
 * Builds the settings dialog in code and wires up its handlers. The constructor lays out three
 * columns and a bottom bar. FormCreate then fills the controls from the stored settings and from
 * the shortcut on disk, with FFilling set so the handlers it triggers store nothing. Each handler
 * acts only when UserChange allows it, which needs the control to have the focus; a change is then
 * written to Settings at once, and the zoom is also applied to the main window's web view. Reset
 * asks first and then hands over to ResetAndExit, which ends the process unless the data folder is
 * refused.
 */
#include "SettingsUI.h"

#include "Globals.h"
#include "MainUI.h"
#include "Reset.h"
#include "SettingsUI.TestHook.h"
#include "TestHook.h"
#include "WindowPosition.h"
#include "tav/Paths.h"
#include "tav/Shell.h"
#include "tav/WindowUtils.h"
#include "ui/Dialogs.h"
#include "win/Paths.h"

#include <cmath>

namespace chat {

namespace {

// The colour of the three separator panels.
constexpr ui::TColor kBarColor = ui::RGB(0x15, 0x15, 0x15);
// Also the shortcut's file name, with ".lnk" appended.
constexpr const char* kShortcutName = "MurmelChat Desktop";
constexpr const char* kResetQuestion =
    "Are you sure you want to delete all your settings, preferences and reset the web view to "
    "default? This action once executed cannot be undone";

// The zoom slider takes the focus when the wheel turns it, as a click or a
// key does, so the wheel's changes count as the user's and are applied.
class TZoomTrackBar : public ui::TTrackBar {
public:
    using ui::TTrackBar::TTrackBar;

protected:
    // Without this, a wheel turn on an unfocused slider would move it while UserChange sees no
    // focus, so the new zoom would be shown but neither stored nor applied.
    bool DoMouseWheel(ui::TShiftState Shift, int WheelDelta, ui::TPoint MousePos) override {
        if (CanFocus() && HandleAllocated() && !Focused())
            SetFocus();
        return ui::TTrackBar::DoMouseWheel(Shift, WheelDelta, MousePos);
    }
};

// Each control is named like its field, so FindComponent, which the test hook uses, reaches it
// under the same name.
template <class T>
T* Make(ui::TComponent* owner, ui::TWinControl* parent, const char* name, int x, int y, int w,
        int h) {
    auto* c = new T(owner);
    c->SetName(name);
    c->SetParent(parent);
    c->SetBounds(x, y, w, h);
    return c;
}

void SetFontLook(ui::TControl* c, const char* face, int pixels) {
    c->Font()->SetName(face);
    c->Font()->SetHeight(-pixels);
    c->Font()->SetColor(ui::clWhite);
}

} // namespace

TSettingsForm::TSettingsForm(ui::TComponent* AOwner) : ui::TForm(AOwner) {
    // When the owner is not a main window, or is null, this falls back to the global main window.
    // FMainForm can still be null, and the handlers check for that.
    FMainForm = dynamic_cast<TMainForm*>(AOwner);
    if (!FMainForm)
        FMainForm = MainForm;
    SetName("SettingsForm");
    // The controls must exist before FormCreate fills them in.
    CreateComponents();
    FormCreate(this);
}

void TSettingsForm::CreateComponents() {
    SetCaption("Settings");
    SetBorderStyle(ui::bsDialog);
    SetBorderIcons(ui::biSystemMenu);
    SetClientSize(944, 611);
    SetColor(ui::clBlack);
    Font()->SetName("Segoe UI");
    Font()->SetColor(ui::clWhite);
    Font()->SetHeight(-12);
    SetPosition(ui::poOwnerFormCenter);

    // Separator bars have their own colour instead of the form's, and no caption or bevel.
    auto bar = [this](const char* name, int x, int y, int w, int h) {
        auto* p = Make<ui::TPanel>(this, this, name, x, y, w, h);
        p->SetCaption("");
        p->SetShowCaption(false);
        p->SetBevelOuter(ui::bvNone);
        p->SetParentBackground(false);
        p->SetParentColor(false);
        p->SetColor(kBarColor);
        return p;
    };
    // Panels 1 and 2 are the vertical lines at x 320 and x 640. They divide the columns down to
    // the 60-pixel bottom bar, which starts at y 551 (611 minus 60).
    Panel1 = bar("Panel1", 320, 0, 2, 551);
    Panel2 = bar("Panel2", 640, 0, 2, 551);
    Panel3 = bar("Panel3", 0, 551, 944, 60);

    auto label = [this](const char* name, int x, int y, const char* caption) {
        auto* l = Make<ui::TLabel>(this, this, name, x, y, 10, 17);
        l->SetCaption(caption);
        return l;
    };
    auto heading = [&](const char* name, int x, int y, const char* caption) {
        auto* l = label(name, x, y, caption);
        SetFontLook(l, "Segoe UI Semibold", 18);
        return l;
    };
    // The handler is passed as a member pointer and called through a lambda that captures this, so
    // each box calls its own method on this dialog.
    auto check = [&](const char* name, int x, int y, void (TSettingsForm::*handler)(ui::TObject*)) {
        auto* c = Make<ui::TCheckBox>(this, this, name, x, y, 17, 17);
        c->OnClick = [this, handler](ui::TObject* s) { (this->*handler)(s); };
        return c;
    };
    auto link = [&](const char* name, int x, int y, int w, int h, const char* caption,
                    const char* hint, void (TSettingsForm::*handler)(ui::TObject*)) {
        auto* b = Make<ui::TButton>(this, this, name, x, y, w, h);
        // The hint text serves as both the tooltip and the command link's second line.
        b->SetStyle(ui::bsCommandLink);
        b->SetCaption(caption);
        b->SetHint(hint);
        b->SetCommandLinkHint(hint);
        b->OnClick = [this, handler](ui::TObject* s) { (this->*handler)(s); };
        return b;
    };

    // Left column: the settings.
    Label1 = label("Label1", 20, 14, "Settings");
    SetFontLook(Label1, "Segoe UI Semibold", 28);
    Label2 = heading("Label2", 20, 66, "Startup");
    CheckBox1 = check("CheckBox1", 22, 102, &TSettingsForm::CheckBox1Click);
    Label4 = label("Label4", 48, 101, "Open at logon");
    CheckBox2 = check("CheckBox2", 46, 130, &TSettingsForm::CheckBox2Click);
    Label5 = label("Label5", 72, 129, "Start minimized");
    Label3 = heading("Label3", 20, 166, "General");
    CheckBox3 = check("CheckBox3", 22, 202, &TSettingsForm::CheckBox3Click);
    Label6 = label("Label6", 48, 201, "Minimize to tray when closed");
    Label17 = heading("Label17", 20, 238, "Accessibility");
    Label18 = label("Label18", 22, 272, "Zoom");
    SetFontLook(Label18, "Segoe UI Semibold", 13);
    TrackBar1 = Make<TZoomTrackBar>(this, this, "TrackBar1", 16, 292, 226, 36);
    // Positions are zoom percentages from 50 to 400, with a tick every 50; arrow keys move by 1
    // and page keys by 50. Position 125 means a zoom factor of 1.25.
    TrackBar1->SetRange(50, 400);
    TrackBar1->SetFrequency(50);
    TrackBar1->SetPosition(100);
    TrackBar1->LineSize = 1;
    TrackBar1->PageSize = 50;
    TrackBar1->OnChange = [this](ui::TObject* s) { TrackBar1Change(s); };
    // TrackBar1Change keeps this text in step with the slider.
    Label19 = label("Label19", 250, 301, "100%");
    Label13 = heading("Label13", 20, 346, "Application");
    CheckBox5 = check("CheckBox5", 22, 382, &TSettingsForm::CheckBox5Click);
    Label14 = label("Label14", 48, 381, "Check for updates once every day");
    Button4 = Make<ui::TButton>(this, this, "Button4", 20, 414, 200, 32);
    Button4->SetCaption("Check for updates now");
    Button4->OnClick = [this](ui::TObject* s) { Button4Click(s); };

    // Middle column: troubleshooting and help.
    Label16 = heading("Label16", 342, 66, "Troubleshooting");
    Button6 = link("Button6", 336, 98, 290, 92, "Reset settings to default",
                   "Reset the application's settings to default and delete all data. This will "
                   "log you out and clear any preferences",
                   &TSettingsForm::Button6Click);
    Label20 = heading("Label20", 342, 206, "Help");
    Button8 = link("Button8", 336, 238, 290, 60, "Support", "Tavrin Software support page",
                   &TSettingsForm::Button8Click);
    Button5 = link("Button5", 336, 302, 290, 60, "MurmelChat Repository",
                   "The repository of the client this app uses", &TSettingsForm::Button5Click);
    Label11 = label("Label11", 342, 380, "This application is based on MurmelChat version:");
    // Word wrap and the 278-pixel box are set while autosize is off, then autosize is switched
    // back on, so sizing starts from that width.
    Label11->SetAutoSize(false);
    Label11->SetWordWrap(true);
    Label11->SetBounds(342, 380, 278, 34);
    Label11->SetAutoSize(true);
    Label15 = label("Label15", 342, 402, "");
    SetFontLook(Label15, "Segoe UI Semibold", 12);

    // Right column: about.
    Label7 = heading("Label7", 662, 66, "About");
    Label8 = label("Label8", 662, 100, "Murmel Chat Desktop");
    SetFontLook(Label8, "Segoe UI Semibold", 16);
    Label9 = label("Label9", 662, 124, "Made by Tavrin Software");
    Label12 = label("Label12", 662, 144, "Version");
    Button2 = link("Button2", 656, 176, 270, 60, "Official site", "Visit the official site",
                   &TSettingsForm::Button2Click);
    Button3 = link("Button3", 656, 240, 270, 60, "Give feedback",
                   "Leave feeedback on the repository", &TSettingsForm::Button3Click);
    Label10 = label("Label10", 662, 318, "");
    Label10->SetAutoSize(false);
    Label10->SetWordWrap(true);
    Label10->SetBounds(662, 318, 262, 120);
    Label10->SetCaption("This is an free application developed by Tavrin Software, based on the "
                        "MurmelChat project.\n\nFor bugs related to the MurmelChat client, please "
                        "raise an issue on their respective repository.");
    Label10->SetAutoSize(true);

    // Bottom bar.
    Button1 = Make<ui::TButton>(this, Panel3, "Button1", 944 - 20 - 110, 14, 110, 32);
    Button1->SetCaption("Done");
    Button1->SetDefault(true);
    // Done only closes the modal dialog with mrOk; every setting was already stored when it
    // changed.
    Button1->SetModalResult(ui::mrOk);

    // Tab order follows the columns, top to bottom.
    int order = 0;
    // Panel3 comes last, as the container of Done.
    for (ui::TWinControl* c : std::initializer_list<ui::TWinControl*>{
             CheckBox1, CheckBox2, CheckBox3, TrackBar1, CheckBox5, Button4, Button6, Button8,
             Button5, Button2, Button3, Panel3})
        c->SetTabOrder(order++);
    // Done starts with the focus, so no setting control has it when the dialog opens, and nothing
    // counts as a user change until the user moves to one.
    SetActiveControl(Button1);
}

void TSettingsForm::FormCreate(ui::TObject*) {
    Label12->SetCaption("Version " + AppVersion.ToString());
    Label15->SetCaption(WebClientVersion.ToString());
    tav::SetDarkTitleBar(Handle(), true);

    // Set while filling in: the SetChecked and SetPosition calls below raise the click and change
    // handlers, and UserChange must refuse them.
    FFilling = true;
    try {
        // Ticked when the shortcut file exists, not from a stored value.
        CheckBox1->SetChecked(win::FileExists(StartupShortcutPath()));
        CheckBox2->SetChecked(Settings->ReadValue<bool>("start-minimized", "startup", true));
        CheckBox3->SetChecked(Settings->ReadValue<bool>("minimize-to-tray", "general", true));
        CheckBox5->SetChecked(Settings->ReadValue<bool>("app", "check-updates", true));
        // The slider shows the zoom the web view really uses: a stored value
        // it cannot take counts as 100%.
        const double zoom = UsableZoom(Settings->ReadValue<double>("zoom", "accessibility", 1.0));
        // Rounds rather than truncates: a stored 1.15 times 100 is just under 115 in floating
        // point, and lround still gives position 115.
        TrackBar1->SetPosition(static_cast<int>(std::lround(zoom * 100)));
    } catch (...) {
        // Cleared on failure as well, so later changes are not ignored for good.
        FFilling = false;
        throw;
    }
    FFilling = false;
    // The change handler has shown the position already; this covers 100,
    // which is no change.
    Label19->SetCaption(std::to_string(TrackBar1->Position()) + "%");

    if (PackagedInstall) {
        // Updates come through the package system.
        for (ui::TControl* c :
             std::initializer_list<ui::TControl*>{Label13, CheckBox5, Label14, Button4})
            c->SetVisible(false);
    }
    // Started last, once the controls show their stored state.
    if (testhook::Active())
        settingstest::Start(*this);
}

bool TSettingsForm::UserChange(const ui::TWinControl* Control) const {
    // Refuses both a change made while filling in and one made from code to a control that lacks
    // the focus.
    return !FFilling && Control->Focused();
}

std::string TSettingsForm::StartupShortcutPath() {
    // Empty when the Startup folder cannot be found; callers treat that as no shortcut.
    const std::string folder = tav::GetUserShellFolder(tav::TUserShellFolder::Startup);
    if (folder.empty())
        return {};
    return win::IncludeTrailingPathDelimiter(folder) + kShortcutName + ".lnk";
}

void TSettingsForm::UpdateStartupShortcut() {
    const std::string link = StartupShortcutPath();
    // When unticked, the shortcut is deleted if present; a missing file, or no Startup folder at
    // all, is not an error.
    if (!CheckBox1->Checked()) {
        if (!link.empty() && win::FileExists(link) && !win::DeleteFile(link))
            throw ui::Exception("The shortcut \"" + link + "\" could not be deleted.");
        testhook::Event("settings shortcut removed");
        return;
    }
    if (link.empty())
        throw ui::Exception("The Startup folder of the user cannot be found.");
    const std::string folder = win::ExtractFilePath(link);
    // Creates the Startup folder, with its parents, when it is absent.
    if (!win::DirectoryExists(folder))
        win::ForceDirectories(folder);
    // A failed write is reported rather than leaving the box ticked over a
    // shortcut that does not exist.
    if (!tav::CreateShortcut(win::GetModuleFileName(), link, {}, kShortcutName,
                             CheckBox2->Checked() ? "--tray" : "", {}))
        throw ui::Exception("The shortcut \"" + link + "\" could not be created.");
    testhook::Event("settings shortcut written");
}

void TSettingsForm::CheckBox1Click(ui::TObject*) {
    if (!UserChange(CheckBox1))
        return;
    UpdateStartupShortcut();
}

void TSettingsForm::CheckBox2Click(ui::TObject*) {
    if (!UserChange(CheckBox2))
        return;
    // The setting is stored first, then the shortcut rewritten with or without --tray. With
    // CheckBox1 unticked, that only makes sure no shortcut remains.
    Settings->WriteValue<bool>("start-minimized", "startup", CheckBox2->Checked());
    UpdateStartupShortcut();
}

void TSettingsForm::CheckBox3Click(ui::TObject*) {
    if (!UserChange(CheckBox3))
        return;
    Settings->WriteValue<bool>("minimize-to-tray", "general", CheckBox3->Checked());
}

void TSettingsForm::CheckBox5Click(ui::TObject*) {
    if (!UserChange(CheckBox5))
        return;
    // Read at start-up: takes effect with the next start.
    Settings->WriteValue<bool>("app", "check-updates", CheckBox5->Checked());
}

void TSettingsForm::TrackBar1Change(ui::TObject*) {
    // The caption is updated before the UserChange test, so changes made from code, including
    // filling in, show as well.
    Label19->SetCaption(std::to_string(TrackBar1->Position()) + "%");
    if (!UserChange(TrackBar1))
        return;
    // For example, position 150 gives 1.5, which is stored and set on the web view at once.
    const double zoom = TrackBar1->Position() / 100.0;
    Settings->WriteValue<double>("zoom", "accessibility", zoom);
    if (FMainForm && FMainForm->Browser)
        FMainForm->Browser->SetZoomFactor(zoom);
}

void TSettingsForm::Button4Click(ui::TObject*) {
    // Disabled for the whole check so it cannot be started twice. ProcessMessages lets the button
    // repaint as disabled before the check runs; it is enabled again on both exit paths.
    Button4->SetEnabled(false);
    try {
        ui::Application->ProcessMessages();
        if (FMainForm)
            FMainForm->DoUpdateCheck(true);
    } catch (...) {
        Button4->SetEnabled(true);
        throw;
    }
    Button4->SetEnabled(true);
}

void TSettingsForm::Button6Click(ui::TObject*) {
    testhook::Event("settings reset asked");
    // Anything but Yes, including closing the box, declines.
    if (ui::MessageDlg(kResetQuestion, ui::mtWarning, {ui::mbYes, ui::mbNo}, 0) != ui::mrYes) {
        testhook::Event("settings reset declined");
        return;
    }
    // Without a main window, nothing is reset.
    if (!FMainForm)
        return;
    try {
        ResetAndExit(*FMainForm); // returns only when refused
    } catch (const EUnsafeDataFolder& e) {
        testhook::Event(std::string("reset refused ") + e.what());
        ui::MessageDlg(e.what(), ui::mtError, {ui::mbOK}, 0);
    }
}

void TSettingsForm::Button2Click(ui::TObject*) {
    // Opens the page through the shell, in the user's default handler for it.
    tav::ShellRun(MakerWebsiteURL);
}

void TSettingsForm::Button3Click(ui::TObject*) {
    tav::ShellRun(FeedbackURL);
}

void TSettingsForm::Button5Click(ui::TObject*) {
    tav::ShellRun(WebClientProjectURL);
}

void TSettingsForm::Button8Click(ui::TObject*) {
    tav::ShellRun(MakerSupportURL);
}

ui::TForm* CreateSettingsForm(ui::TComponent* Owner) {
    return new TSettingsForm(Owner);
}

} // namespace chat
