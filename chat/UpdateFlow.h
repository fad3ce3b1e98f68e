#pragma once
// The update flow: the daily check against the update service, the questions
// it asks, and the download and start of the installer.

#include <string>
#include <string_view>

namespace tav {
class TStandardVersionCheckerUpdateUrl;
}

namespace chat {

class TMainForm;

// The texts of the flow's message boxes, spelled as the product has always
// spelled them.
inline constexpr std::string_view NoUpdatesText = "There are no new updates avalabile.";
inline constexpr std::string_view NewVersionText =
    "There is a new version of MurmelChat Desktop avalabile on the server. Do you wish to "
    "download It now? The app will close to update";
inline constexpr std::string_view DownloadFailedText = "The download failed. Open the website?";

// Offered in the default browser when the installer cannot be had.
inline constexpr std::string_view ProductPageURL =
    "https://zazozazizu.example/apps/murmel-chat-desktop/";
// What the installer is started with.
inline constexpr std::string_view InstallerParameters = "-ad";

// TMainForm::DoUpdateCheck: one check with the program's version checker.
// NotifyStatus also reports that there is nothing new.
void RunUpdateCheck(TMainForm& Form, bool NotifyStatus);

// TMainForm::DelayedUpdateCheckTimer. Waits (leaving the timer on) until the
// window is up and usable: not a packaged install, not in the tray, shown,
// no web view being created, no modal dialog open. Then switches the timer
// off for good and checks when the last automatic check in "status.ini" is
// at least a day away, writing the new time first.
void DelayedUpdateCheckTick(TMainForm& Form);

// The flow itself against Checker: ask, tell, download with a progress
// window, start the installer with "-ad" and end the program. Does nothing
// in a packaged install or while another check is under way.
void UpdateCheck(tav::TStandardVersionCheckerUpdateUrl& Checker, bool NotifyStatus);

// What decides whether the daily check may run on a tick of its timer.
struct TAutomaticCheckState {
    bool PackagedInstall = false;
    bool InTray = false;
    bool Visible = false;         // the window has been shown
    bool CreatingBrowser = false; // the web view is being (re)created
    bool ModalDialogOpen = false; // a message box or dialog holds the screen
};
// Only a shown window of a non-packaged install, out of the tray, with its
// web view in place and no modal dialog open. The window is first shown by
// the message loop, after the single-instance check and the start-up, so a
// second instance and the start-up's waits never get this far.
bool AutomaticCheckReady(const TAutomaticCheckState& State);

// The local date and time as days since 30 December 1899, the time of day as
// the fraction: the form "status.ini" keeps the last check in.
double LocalDateTimeNow();
// Whether an automatic check is due: never checked (0), an unreadable time,
// or at least one whole day between the two, in either direction.
bool UpdateCheckDue(double LastCheck, double Now);
// "https://" (any case) followed by a host, and nothing a shell or a request
// line could trip over (blanks, control characters, quotes).
bool IsHttpsAddress(std::string_view URL);
// A fresh "%TEMP%\updateinstall_" + 8 random letters and digits + ".exe",
// expanded; empty unless %TEMP% expands to a folder on a drive.
std::string InstallerPath();

} // namespace chat
