/*
 * Builds and runs the main window: tray menu and icon, startup logo, an optional debug panel,
 * timers and handlers for window messages. FormCreate loads settings and the saved window
 * position, creates the web view and waits in a message loop, first for creation and then for an
 * about:blank navigation. A 1 ms timer then requests the start address. Navigation events clear a
 * set of pending flags for the first load: aligning the browser, hiding the logo, and installing
 * the audio hook that starts sound polling. Navigation ids separate the start page from
 * navigations that began earlier. Closing either hides the window to the tray or saves its
 * position and lets the program end.
 */
#include "MainUI.h"

#include "Globals.h"
#include "Navigation.h"
#include "SettingsUI.h"
#include "SoundBridge.h"
#include "TestHook.h"
#include "UpdateFlow.h"
#include "WindowPosition.h"
#include "tav/IniFiles.h"
#include "tav/Paths.h"
#include "tav/Shell.h"
#include "tav/WindowUtils.h"
#include "ui/Dialogs.h"
#include "ui/SessionEnd.h"
#include "ui/SystemMenu.h"
#include "win/AppUserModel.h"
#include "win/Paths.h"
#include "win/Resources.h"
#include "win/SystemInfo.h"

#include <chrono>
#include <string>
#include <thread>

namespace chat {

// Set in FormCreate and cleared by the destructor only while it still points at this window.
TMainForm* MainForm = nullptr;
std::string AppData;
std::string AppFolder;
std::unique_ptr<tav::TSettingsManager> Settings;
std::unique_ptr<tav::TSectionSettingsManager> Status;
ui::TForm* SettingsForm = nullptr;
// Becomes true at the first completed load of the start page. From then on, closing the window can
// hide it to the tray instead.
bool Loaded = false;
// Starts true, so a program that starts online keeps its normal title, and only a change of state
// rewrites the caption.
bool LastOnline = true;

namespace {

// System-menu command ids, matched against WParam in WMSysCommand.
constexpr ui::UINT kReloadWebView = 1000;
constexpr ui::UINT kMinimizeToTray = 1001;
constexpr ui::UINT kOpenSettings = 1002;

constexpr const char* kFormPosFile = "form-pos.ini";
constexpr const char* kFormSection = "MainForm";

void LoadResourcePicture(ui::TRasterImage& target, std::string_view name) {
    // A missing resource leaves the picture as it was.
    if (const auto bytes = win::FindResource(name))
        target.LoadFromBytes(bytes->data(), bytes->size());
}

template <class T> T* Make(ui::TComponent* owner, const char* name) {
    auto* c = new T(owner);
    c->SetName(name);
    return c;
}

} // namespace

// ---------------------------------------------------------------- creation

TMainForm::TMainForm(ui::TComponent* AOwner) : ui::TForm(AOwner) {
    SetName("MainForm");
    CreateComponents();
    FormCreate(this);
}

TMainForm::~TMainForm() {
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::CreateComponents() {
    SetClientSize(1184, 662);
    Constraints()->SetMinWidth(400);
    Constraints()->SetMinHeight(500);
    SetColor(ui::clBlack);
    Font()->SetName("Segoe UI");
    Font()->SetColor(ui::clWhite);
    Font()->SetHeight(-16);
    SetPosition(ui::poScreenCenter);
    OnCloseQuery = [this](ui::TObject* s, bool& c) { FormCloseQuery(s, c); };
    OnShow = [this](ui::TObject* s) { FormShow(s); };

    TrayMenu = Make<ui::TPopupMenu>(this, "TrayMenu");
    // Separator items ("-") are passed without a handler and get no OnClick.
    auto item = [this](const char* name, const char* caption,
                       void (TMainForm::*handler)(ui::TObject*)) {
        auto* mi = Make<ui::TMenuItem>(this, name);
        mi->SetCaption(caption);
        if (handler)
            mi->OnClick = [this, handler](ui::TObject* s) { (this->*handler)(s); };
        TrayMenu->Items()->Add(mi);
        return mi;
    };
    Show1 = item("Show1", "Show", &TMainForm::Show1Click);
    // The window starts visible, so only "Minimize to Tray" is offered; StartInTray and the tray
    // methods swap the two items.
    Show1->SetVisible(false);
    MinimizetoTray1 = item("MinimizetoTray1", "Minimize to Tray", &TMainForm::MinimizetoTray1Click);
    N1 = item("N1", "-", nullptr);
    Settings1 = item("Settings1", "Settings...", &TMainForm::Settings1Click);
    N2 = item("N2", "-", nullptr);
    Givefeedback1 = item("Givefeedback1", "Give feedback...", &TMainForm::Givefeedback1Click);
    N3 = item("N3", "-", nullptr);
    Exit1 = item("Exit1", "Exit", &TMainForm::Exit1Click);

    TrayIcon = Make<ui::TTrayIcon>(this, "TrayIcon");
    TrayIcon->SetPopupMenu(TrayMenu);
    TrayIcon->OnDblClick = [this](ui::TObject* s) { TrayIconDblClick(s); };
    LoadResourcePicture(*TrayIcon->Icon(), "MAINICON");

    StartupLogo = Make<ui::TImage>(this, "StartupLogo");
    StartupLogo->SetParent(this);
    StartupLogo->SetVisible(false);
    StartupLogo->SetAlignWithMargins(true);
    StartupLogo->Margins()->SetBounds(50, 50, 50, 50);
    StartupLogo->SetAlign(ui::alClient);
    StartupLogo->SetCenter(true);
    StartupLogo->SetProportional(true);
    if (const auto logo = win::FindResource("LOGO"))
        StartupLogo->Picture()->LoadFromBytes(logo->data(), logo->size());

    CreateDebugPanel();

    auto timer = [this](const char* name, unsigned interval, bool enabled,
                        void (TMainForm::*handler)(ui::TObject*)) {
        auto* t = Make<ui::TTimer>(this, name);
        // The timer stays disabled while its interval and handler are set, so it starts counting
        // only once both are final.
        t->SetEnabled(false);
        t->SetInterval(interval);
        t->OnTimer = [this, handler](ui::TObject* s) { (this->*handler)(s); };
        t->SetEnabled(enabled);
        return t;
    };
    StartURLLoader = timer("StartURLLoader", 1, false, &TMainForm::StartURLLoaderTimer);
    DebugStat = timer("DebugStat", 10, false, &TMainForm::DebugStatTimer);
    DelayedUpdateCheck =
        timer("DelayedUpdateCheck", 2000, false, &TMainForm::DelayedUpdateCheckTimer);
    PeriodicUpdaterTask =
        timer("PeriodicUpdaterTask", PollTickMs, true, &TMainForm::PeriodicUpdaterTaskTimer);

    SetMessageHandler(WM_SECOND_INSTANCE, [this](ui::TMessage&) { ShowFromTray(); });
    SetMessageHandler(ui::WM_SYSCOMMAND, [this](ui::TMessage& m) { WMSysCommand(m); });
    SetMessageHandler(ui::WM_ACTIVATE, [this](ui::TMessage& m) { WMActivate(m); });
    SetMessageHandler(ui::WM_ENDSESSION, [this](ui::TMessage&) { EndSession(); });

    // The window exists from here on, at the screen's resolution, so the
    // saved position is read against the real scale.
    HandleNeeded();
}

void TMainForm::CreateDebugPanel() {
    DebugPanel = Make<ui::TPanel>(this, "DebugPanel");
    DebugPanel->SetParent(this);
    DebugPanel->SetVisible(false);
    DebugPanel->SetAlignWithMargins(true);
    DebugPanel->Margins()->SetBounds(10, 25, 10, 25);
    DebugPanel->SetAlign(ui::alLeft);
    DebugPanel->SetWidth(225);
    DebugPanel->SetBevelOuter(ui::bvNone);
    DebugPanel->SetParentBackground(false);
    DebugPanel->SetParentColor(false);
    DebugPanel->SetColor(ui::RGB(28, 28, 30));
    DebugPanel->SetShowCaption(false);
    DebugPanel->Padding()->SetBounds(8, 8, 8, 8);
    DebugPanel->SetParentFont(false);
    DebugPanel->Font()->Assign(*Font());
    DebugPanel->Font()->SetHeight(-13);

    ui::TWinControl* parent = DebugPanel;
    int top = 0;
    // Controls stacked from the top, in creation order.
    auto place = [&](ui::TControl* c, int height) {
        // Each placed control gets a Top 1000 higher than the one before (1000, 2000, 3000...), so
        // alTop stacks them in call order whatever their heights.
        c->SetParent(parent);
        c->SetTop(top++ * 1000 + 1000); // keeps the order among the top-aligned
        c->SetHeight(height);
        c->SetAlignWithMargins(true);
        c->SetAlign(ui::alTop);
    };
    auto heading = [&](const char* name, const char* caption) {
        auto* l = Make<ui::TLabel>(this, name);
        l->SetCaption(caption);
        l->Font()->SetStyle(ui::fsBold);
        l->Font()->SetHeight(-14);
        place(l, 20);
        // Set after place so that every heading gets a 10-pixel gap above it; the first heading
        // has that gap removed again.
        l->Margins()->SetTop(10);
        return l;
    };
    auto button = [&](const char* name, const char* caption,
                      void (TMainForm::*handler)(ui::TObject*)) {
        auto* b = Make<ui::TButton>(this, name);
        b->SetCaption(caption);
        b->OnClick = [this, handler](ui::TObject* s) { (this->*handler)(s); };
        place(b, 28);
        return b;
    };
    Label5 = heading("Label5", "Debugging");
    Label5->Margins()->SetTop(0);
    Label6 = heading("Label6", "WebView");
    Button4 = button("Button4", "Show", &TMainForm::Button4Click);
    Button5 = button("Button5", "Hide", &TMainForm::Button5Click);
    Label8 = heading("Label8", "Navigate");
    Button8 = button("Button8", "Navigate home", &TMainForm::Button8Click);
    Button9 = button("Button9", "Refresh", &TMainForm::Button9Click);
    Button10 = button("Button10", "Blank", &TMainForm::Button10Click);
    Edit1 = Make<ui::TEdit>(this, "Edit1");
    Edit1->SetText("edge://about");
    Edit1->SetTextHint("URL");
    Edit1->SetParentColor(false);
    Edit1->SetColor(ui::RGB(45, 45, 48));
    place(Edit1, 28);
    Button7 = button("Button7", "Go", &TMainForm::Button7Click);
    Label7 = heading("Label7", "Panels");
    Button6 = button("Button6", "Hide", &TMainForm::Button6Click);
    Button1 = button("Button1", "Open app dir", &TMainForm::Button1Click);

    // The status block: a heading, then caption and value side by side.
    constexpr int kRow = 20, kCaptionWidth = 84;
    Panel2 = Make<ui::TPanel>(this, "Panel2");
    // Five rows of 20 plus 4 spare gives a height of 104.
    place(Panel2, kRow * 5 + 4);
    Panel2->Margins()->SetTop(12);
    Panel2->SetBevelOuter(ui::bvNone);
    Panel2->SetShowCaption(false);
    const int width = Panel2->Width();
    auto label = [&](const char* name, const char* caption, int row, bool value) {
        auto* l = Make<ui::TLabel>(this, name);
        l->SetParent(Panel2);
        l->SetCaption(caption);
        l->SetAutoSize(false);
        l->SetEndEllipsis(true);
        // Row 0 spans the full width, captions take the first 84 pixels, and values fill the rest.
        // A 200-wide panel gives value labels from x = 84 with a width of 116; values and the
        // heading anchor right so they stretch with the panel.
        const int left = value ? kCaptionWidth : 0;
        l->SetBounds(left, row * kRow,
                     (row == 0 ? width
                      : value  ? width - left
                               : kCaptionWidth),
                     kRow);
        l->SetAnchors(ui::akLeft | ui::akTop | (value || row == 0 ? ui::akRight : 0));
        return l;
    };
    Label9 = label("Label9", "Status", 0, false);
    Label9->Font()->SetStyle(ui::fsBold);
    Label10 = label("Label10", "App ver:", 1, false);
    Label11 = label("Label11", "unknown", 1, true);
    Label12 = label("Label12", "IsNav:", 2, false);
    Label13 = label("Label13", "unknown", 2, true);
    Label14 = label("Label14", "URL:", 3, false);
    Label15 = label("Label15", "unknown", 3, true);
    Label16 = label("Label16", "Last ECode:", 4, false);
    Label17 = label("Label17", "unknown", 4, true);
}

void TMainForm::CreateBrowser() {
    Browser = new TMainBrowser(this);
    Browser->SetName("Browser");
    Browser->SetParent(this);
    Browser->SetAlign(ui::alClient);
    // Sent to the back so the logo and the debug panel stay above it.
    Browser->SendToBack();
    Browser->AreBrowserExtensionsEnabled = false;
    Browser->OnCreateWebViewCompleted = [this](TCustomEdgeBrowser* s, HRESULT r) {
        BrowserCreateWebViewCompleted(s, r);
    };
    Browser->OnNavigationStarting = [this](TCustomEdgeBrowser* s,
                                           CoreWebView2NavigationStartingEventArgs& a) {
        BrowserNavigationStarting(s, a);
    };
    Browser->OnNavigationCompleted = [this](TCustomEdgeBrowser* s, bool ok,
                                            CoreWebView2WebErrorStatus st) {
        BrowserNavigationCompleted(s, ok, st);
    };
    Browser->OnNewWindowRequested = [this](TCustomEdgeBrowser* s,
                                           CoreWebView2NewWindowRequestedEventArgs& a) {
        BrowserNewWindowRequested(s, a);
    };
    // Must be set before InitializeBrowser, because creation reads UserDataFolder.
    Browser->UserDataFolder = AppData + "Browser\\";
}

void TMainForm::FormCreate(ui::TObject*) {
    MainForm = this;
    SetCaption(std::string(AppTitle));
    TrayIcon->SetHint(std::string(AppTitle));

    // AppData holds the settings, the status file, the window position and the browser's data
    // folder, so it is resolved before any of them.
    AppData = tav::GetAppDataFolder("MurmelChat Desktop", "Tavrin Software",
                                    tav::AppDataKind::Roaming, true);
    AppFolder = win::ExtractFilePath(win::GetModuleFileName());

    Settings = std::make_unique<tav::TSettingsManager>(AppData + "settings.ini");
    Status = std::make_unique<tav::TSectionSettingsManager>(AppData + "status.ini", "status");

    if (const ui::HMENU menu = ui::GetSystemMenu(Handle(), false)) {
        ui::AppendMenu(menu, ui::MF_SEPARATOR, 0);
        ui::AppendMenu(menu, ui::MF_STRING, kReloadWebView, "Reload web view");
        ui::AppendMenu(menu, ui::MF_SEPARATOR, 0);
        ui::AppendMenu(menu, ui::MF_STRING, kMinimizeToTray, "Minimize to tray");
        ui::AppendMenu(menu, ui::MF_STRING, kOpenSettings, "Settings");
    }

    // The handle already exists (HandleNeeded in CreateComponents), so the stored position is
    // scaled against the real screen.
    LoadWindowPosition(AppData + kFormPosFile);
    tav::SetDarkTitleBar(Handle(), true);

    if (DebugMode) {
        DebugPanel->BringToFront();
        DebugPanel->SetVisible(true);
        DebugStat->SetEnabled(true);
        Label11->SetCaption(AppVersion.ToString());
    } else {
        // The panel takes its controls with it.
        delete DebugPanel;
        delete DebugStat;
        DebugPanel = nullptr;
        DebugStat = nullptr;
        Label5 = Label6 = Label7 = Label8 = Label9 = Label10 = Label11 = Label12 = Label13 =
            Label14 = Label15 = Label16 = Label17 = nullptr;
        Button1 = Button4 = Button5 = Button6 = Button7 = Button8 = Button9 = Button10 = nullptr;
        Edit1 = nullptr;
        Panel2 = nullptr;
    }

    // Update checks are enabled unless the setting is stored as false.
    DelayedUpdateCheck->SetEnabled(Settings->ReadValue<bool>("app", "check-updates", true));
    win::SetCurrentProcessExplicitAppUserModelID(AppIdentifier);

    // Session end and the test hook address this window from here on.
    ui::WatchEndSession(Handle());
    testhook::Start(this);

    // Creation blocks inside InitializeBrowser. The start address is only requested by the timer
    // after FormCreate has returned.
    CreateBrowser();
    InitializeBrowser();
    UpdateTitle();

    FStartURL = StartAddress();
    StartURLLoader->SetEnabled(true);
}

void TMainForm::StartInTray() {
    // FStartedHidden makes the first load lay the window out unseen.
    FStartedHidden = true;
    InTray = true;
    Show1->SetVisible(true);
    MinimizetoTray1->SetVisible(false);
}

// ---------------------------------------------------------------- web view

void TMainForm::InitializeBrowser() {
    FStatusText = "Initializing browser...";
    if (!DebugMode)
        StartupLogo->SetVisible(true);
    Browser->SetVisible(true);
    if (!DebugMode) {
        // Out of sight above the client area until the first page is in.
        Browser->SetAlign(ui::alNone);
        // Placed exactly one client height above the visible area; the first current navigation to
        // complete restores alClient.
        Browser->SetBounds(0, -ClientHeight(), ClientWidth(), ClientHeight());
    }

    FBrowserCreated = false;
    Browser->ReinitializeWebView();
    ui::Application->ProcessMessages();
    // Up to 5000 passes of a 1 ms sleep plus message handling, so at least about five seconds. The
    // wait ends on the completion event, failure included, and carries on regardless when time
    // runs out.
    for (int pass = 0; pass < 5000 && !FBrowserCreated; ++pass) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ui::Application->ProcessMessages();
    }

    // Without a view this does nothing; the creation handler maps the same host name as well.
    Browser->SetVirtualHostNameToFolderMapping(std::string(VirtualHostName), AppFolder + "source\\",
                                               webview::CoreWebView2HostResourceAccessKind::Allow);
    // Waits for the navigation to have started, not for Navigating to be
    // true: about:blank may well have finished again by the first look.
    const unsigned started = FNavigationsStarted;
    Browser->Navigate("about:blank");
    // Ends as soon as NavigationStarting has raised the counter, or after the same 5000 passes.
    for (int pass = 0; pass < 5000 && FNavigationsStarted == started; ++pass) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ui::Application->ProcessMessages();
    }
}

void TMainForm::BrowserCreateWebViewCompleted(TCustomEdgeBrowser*, HRESULT AResult) {
    // Set before anything else so the wait in InitializeBrowser ends even if later steps throw.
    FBrowserCreated = true;
    testhook::Event("created " + std::to_string(AResult));
    if (!DebugMode) {
        Browser->SetDefaultContextMenusEnabled(false);
        Browser->SetBuiltInErrorPageEnabled(false);
        Browser->SetDevToolsEnabled(false);
        Browser->SetStatusBarEnabled(false);
        Browser->SetZoomControlEnabled(false);
    } else {
        Browser->OpenDevToolsWindow();
    }
    // Mapped as soon as the view exists, so an address it reloads after a
    // re-creation is served.
    Browser->SetVirtualHostNameToFolderMapping(std::string(VirtualHostName), AppFolder + "source\\",
                                               webview::CoreWebView2HostResourceAccessKind::Allow);
    // The stored zoom (default 1.0) goes through UsableZoom before it is applied.
    Browser->SetZoomFactor(UsableZoom(Settings->ReadValue<double>("zoom", "accessibility", 1.0)));
}

void TMainForm::StartURLLoaderTimer(ui::TObject*) {
    // Disabled first, so the timer works as a single shot.
    StartURLLoader->SetEnabled(false);
    FFirstLoadPending = true;
    FAlignPending = true;
    FHookPending = true;
    FPollingEnabled = false;
    // Makes the next NavigationStarting record its id as the start page's.
    FAwaitStartNavigation = true;
    Browser->Navigate(FStartURL);
}

void TMainForm::BrowserNavigationStarting(TCustomEdgeBrowser* Sender,
                                          CoreWebView2NavigationStartingEventArgs& Args) {
    FStatusText = "Navigating";
    FNavigating = true;
    // InitializeBrowser watches this counter to see that about:blank has begun.
    ++FNavigationsStarted;
    if (FAwaitStartNavigation) {
        FAwaitStartNavigation = false;
        FStartNavigationId = Sender->EventNavigationId();
    }
    testhook::Event("navigation-starting " + Args.Uri);
}

void TMainForm::BrowserNavigationCompleted(TCustomEdgeBrowser* Sender, bool IsSuccess,
                                           CoreWebView2WebErrorStatus WebErrorStatus) {
    FStatusText = "Navigation done";
    FNavigating = false;
    const int status = static_cast<int>(WebErrorStatus);
    testhook::Event("navigation-completed " + std::to_string(IsSuccess ? 1 : 0) + " " +
                    std::to_string(status));
    // Navigations that began before the start page's (the about:blank of the
    // creation, an address reloaded after a re-creation) do not count as
    // its first load.
    const bool current =
        !FAwaitStartNavigation && Sender->EventNavigationId() >= FStartNavigationId;
    if (FAlignPending && current) {
        Browser->SetAlign(ui::alClient);
        FAlignPending = false;
    }
    if (FFirstLoadPending && current) {
        chat::Loaded = true;
        StartupLogo->SetVisible(false);
        // Only a window that started in the tray and is still there is laid out this way.
        if (InTray && FStartedHidden) {
            // Lay the window out once, unseen, so it is ready when it is shown.
            SetAlphaBlendValue(0);
            SetAlphaBlend(true);
            SetVisible(true);
            ui::Application->ProcessMessages();
            SetVisible(false);
            SetAlphaBlend(false);
            SetAlphaBlendValue(255);
        }
        FFirstLoadPending = false;
        testhook::Event("loaded");
    }
    // The audio hook is installed once, on the first successful current navigation, and only then
    // does sound polling begin.
    if (!IsNavigationError(WebErrorStatus)) {
        Browser->SetVisible(true);
        if (FHookPending && current) {
            InstallAudioHook(*this);
            FPollingEnabled = true;
            FHookPending = false;
        }
        return;
    }
    testhook::Event("error-box " + WebErrorName(status));
    // The browser is hidden after the dialog, so a failed page is not left on view.
    ui::MessageDlg(BrowserErrorText(status), ui::mtError, {ui::mbClose}, 0);
    if (Browser)
        Browser->SetVisible(false);
}

void TMainForm::BrowserNewWindowRequested(TCustomEdgeBrowser*,
                                          CoreWebView2NewWindowRequestedEventArgs& Args) {
    const std::string uri = Args.Uri;
    // Set before any return so the engine never opens its own window. Only addresses that
    // IsExternalBrowserAddress accepts are handed to the shell.
    Args.Handled = true;
    if (uri.empty())
        return;
    if (!IsExternalBrowserAddress(uri)) {
        testhook::Event("new-window-dropped " + uri);
        return;
    }
    testhook::Event("new-window-opened " + uri);
    tav::ShellRun(uri);
}

// ---------------------------------------------------------------- tray and window

void TMainForm::MinimizeToTray() {
    // The guard makes repeated calls harmless; the menu items are swapped only on a real change.
    if (InTray)
        return;
    InTray = true;
    Hide();
    Show1->SetVisible(true);
    MinimizetoTray1->SetVisible(false);
    testhook::Event("tray in");
}

void TMainForm::ShowFromTray() {
    if (!InTray)
        return;
    InTray = false;
    Show();
    tav::BringWindowToFront(Handle());
    Show1->SetVisible(false);
    MinimizetoTray1->SetVisible(true);
    testhook::Event("tray out");
}

void TMainForm::ExitApplication() {
    // Marking the window as in the tray makes FormCloseQuery allow the close instead of hiding the
    // window.
    InTray = true;
    Close();
}

void TMainForm::EndSession() {
    testhook::Event("end-session");
    ExitApplication();
}

void TMainForm::FormShow(ui::TObject*) {
    // Centred once; later showings keep the place the user left it at.
    if (!FShownOnce) {
        FShownOnce = true;
        SetPosition(ui::poDesigned);
    }
}

void TMainForm::FormCloseQuery(ui::TObject*, bool& CanClose) {
    // Hides to the tray instead of closing only after the first load, outside debug mode, when the
    // window is not already in the tray and the tray setting is not false.
    if (chat::Loaded && !InTray && !DebugMode &&
        Settings->ReadValue<bool>("minimize-to-tray", "general", true)) {
        MinimizeToTray();
        CanClose = false;
        return;
    }
    CanClose = true;
    try {
        SaveWindowPosition(AppData + kFormPosFile);
        testhook::Event("position-saved");
    } catch (const std::exception& e) {
        // Losing the position must not keep the program from ending.
        testhook::Event(std::string("position-not-saved ") + e.what());
    }
}

void TMainForm::TrayIconDblClick(ui::TObject*) {
    if (InTray)
        ShowFromTray();
    else
        tav::BringWindowToFront(Handle());
}

void TMainForm::Show1Click(ui::TObject*) {
    ShowFromTray();
}

void TMainForm::MinimizetoTray1Click(ui::TObject*) {
    MinimizeToTray();
}

void TMainForm::Settings1Click(ui::TObject*) {
    ShowFromTray();
    OpenSettings();
}

void TMainForm::Givefeedback1Click(ui::TObject*) {
    tav::ShellRun(FeedbackURL);
}

void TMainForm::Exit1Click(ui::TObject*) {
    ExitApplication();
}

void TMainForm::OpenSettings() {
    // An open settings window is only brought to the front, and errors from doing that are
    // ignored.
    if (SettingsForm) {
        try {
            tav::BringWindowToFront(SettingsForm->Handle());
        } catch (...) {
        }
        return;
    }
    ui::TForm* form = CreateSettingsForm(this);
    if (!form)
        return;
    SettingsForm = form;
    try {
        // Modal: SettingsForm is reset and the form deleted whether ShowModal returns or throws.
        form->ShowModal();
    } catch (...) {
        SettingsForm = nullptr;
        delete form;
        throw;
    }
    SettingsForm = nullptr;
    delete form;
}

void TMainForm::ReloadWebView() {
    // Repeats the tail of FormCreate: blocking re-creation, then the start address by timer.
    InitializeBrowser();
    FStartURL = StartAddress();
    StartURLLoader->SetEnabled(true);
}

void TMainForm::DoUpdateCheck(bool NotifyStatus) {
    RunUpdateCheck(*this, NotifyStatus);
}

void TMainForm::UpdateTitle() {
    const bool online = win::InternetGetConnectedState();
    // Nothing changes while the connection state stays the same.
    if (online == LastOnline)
        return;
    SetCaption(std::string(online ? AppTitle : AppTitleOffline));
    LastOnline = online;
}

// ---------------------------------------------------------------- messages

void TMainForm::WMSysCommand(ui::TMessage& Message) {
    switch (Message.WParam) {
    case kReloadWebView:
        ReloadWebView();
        break;
    case kMinimizeToTray:
        MinimizeToTray();
        break;
    case kOpenSettings:
        OpenSettings();
        break;
    default:
        break;
    }
    // Always passed on, so the standard system commands keep working.
    DefaultHandler(Message);
}

void TMainForm::WMActivate(ui::TMessage& Message) {
    DefaultHandler(Message);
    const auto code = ui::LoWord(Message.WParam);
    const bool minimized = ui::HiWord(Message.WParam) != 0;
    // Focus moves into the page only on a real activation of a window that is not minimized and
    // has a visible browser; errors from the move are swallowed.
    if ((code == ui::WA_ACTIVE || code == ui::WA_CLICKACTIVE) && !minimized && Browser &&
        Browser->Visible()) {
        try {
            Browser->MoveFocusIntoWebView();
        } catch (...) {
        }
    }
}

// ---------------------------------------------------------------- timers

void TMainForm::PeriodicUpdaterTaskTimer(ui::TObject*) {
    // The interval is set again on every tick from PollTickMs.
    PeriodicUpdaterTask->SetInterval(PollTickMs);
    ProcessPlayedSounds(*this);
    UpdateTitle();
}

void TMainForm::DelayedUpdateCheckTimer(ui::TObject*) {
    // Stays on until the window is up and usable, then checks at most daily.
    DelayedUpdateCheckTick(*this);
}

void TMainForm::DebugStatTimer(ui::TObject*) {
    if (!DebugPanel)
        return;
    Label13->SetCaption(FNavigating ? "true" : "false");
    // Browser is checked because the timer can run before CreateBrowser.
    Label15->SetCaption(Browser ? Browser->LocationURL() : std::string());
    Label17->SetCaption(std::to_string(Browser ? Browser->LastErrorCode() : 0));
}

// ---------------------------------------------------------------- debug panel

void TMainForm::Button4Click(ui::TObject*) {
    Browser->SetVisible(true);
    // Also restores alClient, which InitializeBrowser may have replaced with alNone.
    Browser->SetAlign(ui::alClient);
}

void TMainForm::Button5Click(ui::TObject*) {
    Browser->SetVisible(false);
}

void TMainForm::Button6Click(ui::TObject*) {
    StartupLogo->SetVisible(false);
}

void TMainForm::Button7Click(ui::TObject*) {
    Browser->Navigate(Edit1->Text());
}

void TMainForm::Button8Click(ui::TObject*) {
    Browser->Navigate(StartAddress());
}

void TMainForm::Button9Click(ui::TObject*) {
    Browser->Refresh();
}

void TMainForm::Button10Click(ui::TObject*) {
    Browser->Navigate("about:blank");
}

void TMainForm::Button1Click(ui::TObject*) {
    tav::ShellRun(AppFolder);
}

// ---------------------------------------------------------------- window position

bool TMainForm::HasRestoreData() {
    if (!HandleAllocated())
        return false;
    const ui::TWindowPlacement placement = Placement();
    // True when the window is minimised or maximised, or when its normal bounds differ from its
    // current ones.
    return placement.State != ui::wsNormal || placement.NormalBounds != BoundsRect();
}

void TMainForm::SaveWindowPosition(const std::string& FileName) {
    tav::TIniFile ini(FileName);
    const ui::TWindowState state = WindowState();
    // A minimised or maximised window is saved with its normal bounds, so
    // it comes back at a usable size.
    const ui::TRect r = state == ui::wsNormal ? BoundsRect() : Placement().NormalBounds;
    ini.WriteInteger(kFormSection, "State", static_cast<int>(state));
    ini.WriteInteger(kFormSection, "Left", r.Left);
    ini.WriteInteger(kFormSection, "Top", r.Top);
    ini.WriteInteger(kFormSection, "Width", r.Width());
    ini.WriteInteger(kFormSection, "Height", r.Height());
    // The scale is saved so the next start can convert the bounds to its own scale.
    ini.WriteFloat(kFormSection, "Scale", ScaleFactor());
    ini.WriteBool(kFormSection, "Restore data", HasRestoreData());
}

void TMainForm::LoadWindowPosition(const std::string& FileName) {
    if (!win::FileExists(FileName))
        return;
    tav::TIniFile ini(FileName);
    SetPosition(ui::poDesigned);
    // The current scale divided by the saved one; for example, saved 1.5 and now 1.0 gives about
    // 0.667, so a saved width of 1500 becomes 1000.
    const double ratio = ScaleFactor() / UsableScale(ini.TryReadString(kFormSection, "Scale"));
    const ui::TRect current = BoundsRect();
    // Any missing key falls back to the window's current bounds.
    const ui::TRect stored = ui::Bounds(ini.ReadInteger(kFormSection, "Left", current.Left),
                                        ini.ReadInteger(kFormSection, "Top", current.Top),
                                        ini.ReadInteger(kFormSection, "Width", current.Width()),
                                        ini.ReadInteger(kFormSection, "Height", current.Height()));
    std::vector<ui::TRect> workAreas;
    for (int i = 0; i < ui::Screen->MonitorCount(); ++i)
        workAreas.push_back(ui::Screen->Monitors(i)->WorkareaRect());
    // The scaled rectangle is checked against every monitor's work area, with the primary work
    // area passed separately.
    const ui::TRect r = KeepOnScreen(ScaleBounds(stored, ratio), workAreas,
                                     ui::Screen->PrimaryMonitor()->WorkareaRect());
    const int state = ini.ReadInteger(kFormSection, "State", static_cast<int>(WindowState()));
    // Stored states 0 and 1 both restore a normal window at r, and 2 maximizes it. With restore
    // data the placement carries r as the normal bounds; any other value leaves the state alone.
    if (state == 0 || state == 1) {
        SetWindowState(ui::wsNormal);
        SetBoundsRect(r);
    } else if (state == 2) {
        if (ini.ReadBool(kFormSection, "Restore data", false))
            SetPlacement({ui::wsMaximized, r});
        else
            SetWindowState(ui::wsMaximized);
    }
}

} // namespace chat
