#include "UpdateFlow.h"

#include "Globals.h"
#include "MainUI.h"
#include "Services.h"
#include "TestHook.h"
#include "UpdateProgress.h"
#include "tav/Paths.h"
#include "tav/Shell.h"
#include "tav/Strings.h"
#include "tav/ZazozaZizuware.API.Update.h"
#include "ui/Dialogs.h"
#include "win/Paths.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <memory>

namespace chat {

namespace {

// One check at a time: the tray menu reaches the settings dialog (and its
// "Check for updates now") while a question of the daily check is open.
bool gCheckRunning = false;

class TCheckGuard {
public:
    TCheckGuard() { gCheckRunning = true; }
    ~TCheckGuard() { gCheckRunning = false; }
    TCheckGuard(const TCheckGuard&) = delete;
    TCheckGuard& operator=(const TCheckGuard&) = delete;
};

// The two questions are centred on the screen; Yes is the default button.
bool AskYes(std::string_view Text) {
    std::unique_ptr<ui::TForm> box(
        ui::CreateMessageDialog(std::string(Text), ui::mtWarning, ui::mbYesNo, ui::mbYes));
    box->SetPosition(ui::poScreenCenter);
    const bool yes = box->ShowModal() == ui::mrYes;
    testhook::Event(std::string("update-answer ") + (yes ? "yes" : "no"));
    return yes;
}

void DownloadFailedQuestion() {
    testhook::Event("update-download-failed-question");
    if (AskYes(DownloadFailedText))
        tav::ShellRun(ProductPageURL);
}

} // namespace

bool AutomaticCheckReady(const TAutomaticCheckState& State) {
    return !State.PackagedInstall && !State.InTray && State.Visible && !State.CreatingBrowser &&
           !State.ModalDialogOpen;
}

double LocalDateTimeNow() {
    using namespace std::chrono;
    const std::time_t t = std::time(nullptr);
    const std::tm local = *std::localtime(&t);
    const sys_days date = year{local.tm_year + 1900} /
                          month(static_cast<unsigned>(local.tm_mon + 1)) /
                          day(static_cast<unsigned>(local.tm_mday));
    const sys_days epoch = year{1899} / December / day{30};
    const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    return static_cast<double>((date - epoch).count()) + seconds / 86400.0;
}

bool UpdateCheckDue(double LastCheck, double Now) {
    if (LastCheck == 0.0 || !std::isfinite(LastCheck) || !std::isfinite(Now))
        return true;
    return std::fabs(Now - LastCheck) >= 1.0;
}

bool IsHttpsAddress(std::string_view URL) {
    constexpr std::string_view scheme = "https://";
    if (URL.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = URL[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i])
            return false;
    }
    const char first = URL[scheme.size()];
    if (first == '/' || first == '?' || first == '#' || first == ':' || first == '@')
        return false;
    for (const char ch : URL) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '\\')
            return false;
    }
    return true;
}

std::string InstallerPath() {
    // Another file of that name is not ours to replace; 62^8 names make a
    // second try all but unheard of.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name =
            tav::RandomString(8, tav::UpperCaseLetters | tav::LowerCaseLetters | tav::Digits);
        const std::string path = tav::ExpandPath("%TEMP%\\updateinstall_" + name + ".exe");
        // An unset or odd %TEMP% would put the installer somewhere relative.
        const bool absolute =
            path.size() > 3 &&
            ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
            path[1] == ':' && path[2] == '\\';
        if (!absolute || path.find('%') != std::string::npos)
            return {};
        if (!win::FileExists(path) && !win::DirectoryExists(path))
            return path;
    }
    return {};
}

void UpdateCheck(tav::TStandardVersionCheckerUpdateUrl& Checker, bool NotifyStatus) {
    // Packaged installations are updated by the package system.
    if (PackagedInstall || gCheckRunning)
        return;
    TCheckGuard guard;
    testhook::Event(std::string("update-check ") + (NotifyStatus ? "1" : "0"));

    // An unreachable service or an unreadable answer is not the user's
    // business, in either kind of check.
    Checker.Load();
    if (!Checker.Loaded()) {
        testhook::Event("update-check-failed");
        return;
    }
    if (!Checker.ServerVersion().NewerThan(Checker.ClientVersion())) {
        testhook::Event("update-none " + Checker.ServerVersion().ToString());
        if (NotifyStatus)
            ui::MessageDlg(std::string(NoUpdatesText), ui::mtWarning, {ui::mbOK}, 0);
        return;
    }
    testhook::Event("update-available " + Checker.ServerVersion().ToString());
    if (!AskYes(NewVersionText) || ui::Application->Terminated())
        return;

    // Only an https address is downloaded and started: anything else could
    // be changed on the way.
    const std::string url = Checker.UpdateUrl();
    if (!IsHttpsAddress(url)) {
        testhook::Event("update-url-refused " + url);
        DownloadFailedQuestion();
        return;
    }

    std::string installer;
    try {
        installer = InstallerPath();
        if (installer.empty()) {
            testhook::Event("update-no-temp-folder");
            DownloadFailedQuestion();
            return;
        }
        switch (DownloadWithProgress(url, installer)) {
        case TDownloadOutcome::Cancelled:
            return; // the user's own choice: nothing to ask
        case TDownloadOutcome::Failed:
            DownloadFailedQuestion();
            return;
        case TDownloadOutcome::Completed:
            break;
        }
        // The program is ending anyway (the session ends): leave no file.
        if (ui::Application->Terminated()) {
            win::DeleteFile(installer);
            return;
        }
        if (!tav::ShellRun(installer, true, InstallerParameters)) {
            testhook::Event("update-start-failed " + installer);
            win::DeleteFile(installer);
            DownloadFailedQuestion();
            return;
        }
    } catch (const std::exception& e) {
        testhook::Event(std::string("update-error ") + e.what());
        if (!installer.empty())
            win::DeleteFile(installer);
        DownloadFailedQuestion();
        return;
    }
    testhook::Event("update-installer-started " + installer);
    // The installer replaces this program: end now, without the close that
    // would only hide the window, and without saving anything.
    ui::Application->Terminate();
}

void RunUpdateCheck(TMainForm&, bool NotifyStatus) {
    if (tav::TStandardVersionCheckerUpdateUrl* checker = VersionChecker())
        UpdateCheck(*checker, NotifyStatus);
}

void DelayedUpdateCheckTick(TMainForm& Form) {
    TAutomaticCheckState state;
    state.PackagedInstall = PackagedInstall;
    state.InTray = Form.InTray;
    state.Visible = Form.Visible();
    state.CreatingBrowser = Form.Browser && Form.Browser->BrowserControlState() ==
                                                webview::BrowserControlState::Creating;
    state.ModalDialogOpen = ui::Application->ModalLevel() > 0;
    if (!AutomaticCheckReady(state) || !Status)
        return; // tried again on the next tick
    Form.DelayedUpdateCheck->SetEnabled(false);
    const double now = LocalDateTimeNow();
    double last = 0.0;
    try {
        last = Status->ReadValue<double>("last-update-check", 0.0);
    } catch (const std::exception& e) {
        // An unreadable "status.ini" counts as never checked.
        testhook::Event(std::string("update-daily unreadable ") + e.what());
    }
    if (!UpdateCheckDue(last, now)) {
        testhook::Event("update-daily not-due");
        return;
    }
    testhook::Event("update-daily due");
    try {
        Status->WriteValue<double>("last-update-check", now);
    } catch (const std::exception& e) {
        // Not remembering the time only means the next start checks again.
        testhook::Event(std::string("update-daily not-saved ") + e.what());
    }
    Form.DoUpdateCheck(false);
}

} // namespace chat
