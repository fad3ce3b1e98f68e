#pragma once
// TMainForm: the only top-level window of the chat program. It hosts the web
// view, owns the tray icon and its menu, hides to the tray instead of
// closing, remembers its place, shows the online state in its title and
// drives the periodic work through its timers.

#include "MainBrowser.h"
#include "tav/IniSettings.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"
#include "ui/Timer.h"
#include "ui/TrayIcon.h"

#include <cstdint>
#include <memory>
#include <string>

namespace chat {

class TMainForm : public ui::TForm {
public:
    explicit TMainForm(ui::TComponent* AOwner);
    ~TMainForm() override;
    std::string ClassName() const override { return "TMainForm"; }

    // Components (named as on the form).
    ui::TTrayIcon* TrayIcon;
    ui::TPopupMenu* TrayMenu;
    ui::TMenuItem* Show1;
    ui::TMenuItem* MinimizetoTray1;
    ui::TMenuItem* N1;
    ui::TMenuItem* Settings1;
    ui::TMenuItem* N2;
    ui::TMenuItem* Givefeedback1;
    ui::TMenuItem* N3;
    ui::TMenuItem* Exit1;
    ui::TImage* StartupLogo;
    ui::TPanel* DebugPanel;
    ui::TLabel* Label5;
    ui::TLabel* Label6;
    ui::TButton* Button4;
    ui::TButton* Button5;
    ui::TLabel* Label8;
    ui::TButton* Button8;
    ui::TButton* Button9;
    ui::TButton* Button10;
    ui::TEdit* Edit1;
    ui::TButton* Button7;
    ui::TLabel* Label7;
    ui::TButton* Button6;
    ui::TButton* Button1;
    ui::TPanel* Panel2;
    ui::TLabel* Label9;
    ui::TLabel* Label10;
    ui::TLabel* Label11;
    ui::TLabel* Label12;
    ui::TLabel* Label13;
    ui::TLabel* Label14;
    ui::TLabel* Label15;
    ui::TLabel* Label16;
    ui::TLabel* Label17;
    ui::TTimer* StartURLLoader;
    ui::TTimer* DebugStat;
    ui::TTimer* DelayedUpdateCheck;
    ui::TTimer* PeriodicUpdaterTask;
    TMainBrowser* Browser = nullptr;

    // True while the window is hidden in the tray.
    bool InTray = false;

    // Checks for a new version; NotifyStatus reports every outcome.
    void DoUpdateCheck(bool NotifyStatus);
    // Start-up with the tray switch: hidden, the tray menu offering "Show".
    void StartInTray();

    // Navigation state (see the navigation handlers).
    bool Navigating() const { return FNavigating; }
    bool PollingEnabled() const { return FPollingEnabled; }
    const std::string& StatusText() const { return FStatusText; }

    // Event handlers.
    void FormCreate(ui::TObject* Sender);
    void FormCloseQuery(ui::TObject* Sender, bool& CanClose);
    void FormShow(ui::TObject* Sender);
    void TrayIconDblClick(ui::TObject* Sender);
    void Show1Click(ui::TObject* Sender);
    void MinimizetoTray1Click(ui::TObject* Sender);
    void Settings1Click(ui::TObject* Sender);
    void Givefeedback1Click(ui::TObject* Sender);
    void Exit1Click(ui::TObject* Sender);
    void StartURLLoaderTimer(ui::TObject* Sender);
    void DebugStatTimer(ui::TObject* Sender);
    void DelayedUpdateCheckTimer(ui::TObject* Sender);
    void PeriodicUpdaterTaskTimer(ui::TObject* Sender);
    void Button1Click(ui::TObject* Sender);
    void Button4Click(ui::TObject* Sender);
    void Button5Click(ui::TObject* Sender);
    void Button6Click(ui::TObject* Sender);
    void Button7Click(ui::TObject* Sender);
    void Button8Click(ui::TObject* Sender);
    void Button9Click(ui::TObject* Sender);
    void Button10Click(ui::TObject* Sender);

    // Web view events.
    void BrowserCreateWebViewCompleted(TCustomEdgeBrowser* Sender, HRESULT AResult);
    void BrowserNavigationStarting(TCustomEdgeBrowser* Sender,
                                   CoreWebView2NavigationStartingEventArgs& Args);
    void BrowserNavigationCompleted(TCustomEdgeBrowser* Sender, bool IsSuccess,
                                    CoreWebView2WebErrorStatus WebErrorStatus);
    void BrowserNewWindowRequested(TCustomEdgeBrowser* Sender,
                                   CoreWebView2NewWindowRequestedEventArgs& Args);

    // Also the answer to a second instance and to a clicked toast.
    void ShowFromTray();

private:
    void CreateComponents();
    void CreateDebugPanel();
    void CreateBrowser();
    void InitializeBrowser();
    void MinimizeToTray();
    void OpenSettings();
    void ReloadWebView();
    void UpdateTitle();
    void SaveWindowPosition(const std::string& FileName);
    void LoadWindowPosition(const std::string& FileName);
    bool HasRestoreData();
    void ExitApplication();
    void EndSession();
    void WMSysCommand(ui::TMessage& Message);
    void WMActivate(ui::TMessage& Message);

    bool FNavigating = false;
    unsigned FNavigationsStarted = 0;
    bool FFirstLoadPending = false;
    bool FAlignPending = false;
    bool FHookPending = false;
    bool FPollingEnabled = false;
    bool FBrowserCreated = false;
    bool FStartedHidden = false;
    bool FShownOnce = false;
    // The start page's navigation: asked for, and its id once it started.
    bool FAwaitStartNavigation = false;
    std::uint64_t FStartNavigationId = 0;
    std::string FStatusText;
    std::string FStartURL;
};

// Program-wide values owned by the main window's unit.
extern TMainForm* MainForm;
// The data folder (roaming application data + "Tavrin Software\MurmelChat
// Desktop\") and the program's folder, both Windows paths with a trailing
// separator.
extern std::string AppData;
extern std::string AppFolder;
extern std::unique_ptr<tav::TSettingsManager> Settings;
extern std::unique_ptr<tav::TSectionSettingsManager> Status;
// The settings dialog while it is open.
extern ui::TForm* SettingsForm;
// The start page has finished its first load.
extern bool Loaded;
// The online state last shown in the title.
extern bool LastOnline;

} // namespace chat
