/*
 * Drives the uninstaller from the command line: ParseCommandLine handles help, restarts elevated
 * for a per-machine installation, and then either sets the page for the GUI or runs all four steps
 * silently. DoUninstallStep does the work of each step (shortcuts and notification registration,
 * then the install and data folders, then the uninstall key) and records failures in
 * UninstallError instead of stopping, and FinishUninstaller turns that into exit code 0 or 2.
 * RelocateToTemp moves a run that starts inside the install folder to a copy in %TEMP%, because
 * step 2 deletes that folder; the copy is started with --auto-delete and removes itself through
 * cmd after it exits.
 */
#include "UIFormMain.h"

#include "FolderRemoval.h"
#include "InstallerConfig.h"
#include "InstallerShared.h"
#include "tav/CommandLine.h"
#include "tav/Console.h"
#include "tav/Languages.AppLocalizations.Global.h"
#include "tav/Paths.h"
#include "tav/Shell.h"
#include "tav/Strings.h"
#include "tav/WindowsRT.AppRegistration.h"
#include "ui/Fonts.h"
#include "win/Paths.h"
#include "win/Resources.h"
#include "win/Text.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace uninstaller {

// Holds only the code of the last failing step, because each failure overwrites it; empty means
// every step succeeded.
std::string UninstallError;
// Set to 1 by --auto-close or --closeafterfinish, and by every silent run.
std::uint8_t CloseAfterFinish = 0;
// The page the GUI opens on; --start sets it to 3.
int StartPage = 1;
int CurrentPage = 0;
// Set by --auto-delete or --ad; FinishUninstaller then starts the self-deletion.
bool AutoDelete = false;
bool RunningElevated = false;
bool Finishing = false;

// The spelling is the program's own and stays as users know it.
const std::string HelpText = "Avalabile Parameters:\r"
                             "\r"
                             "------------------------\r"
                             "--help -> Shows this information\r"
                             "--language <id> -- Select language\r"
                             "--silent -> Installs the program in the background with no GUI\r"
                             "--start -> Starts the instalation process after opening the program\r"
                             "--auto-close -> Close the uninstaller after the operation completed\r"
                             "--keep-app-data -> Set the install path\r"
                             "--auto-delete -> Auto-delete installer when closed\r";

namespace {

constexpr const char* kElevationFailed =
    "Administrator rights are needed to remove this installation for all users.";
constexpr const char* kRelocationFailed =
    "The uninstaller could not start its copy in the temporary folder.";

// Splits at each '\r' and keeps empty pieces: "a\r\rb\r" gives "a", "", "b", "", so HelpText ends
// with an empty console line.
std::vector<std::string> SplitAtCarriageReturns(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t cr = text.find('\r', start);
        if (cr == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, cr - start));
        start = cr + 1;
    }
}

void RunSilent() {
    ConsoleWrite("(!) Uninstall type: silent");
    // The steps run in order and each records its own error, so a failed step does not stop the
    // later ones.
    for (int step = 1; step <= 4; ++step)
        DoUninstallStep(step);
    ConsoleWrite(UninstallError.empty() ? "(!) Successfully uninstalled!"
                                        : "<!> Error: an error occured");
    CloseAfterFinish = 1;
    FinishUninstaller();
}

void RunCustom(std::string (*work)()) {
    try {
        const std::string result = work();
        // A non-empty text from the hook is stored as "CPI_" followed by that text; any exception
        // is stored as CPI_EXEPT.
        if (!result.empty())
            UninstallError = "CPI_" + result;
    } catch (...) {
        UninstallError = "CPI_EXEPT";
    }
}

// A shortcut that exists and cannot be deleted is recorded like the other
// step errors, so the remaining work still runs and the run ends with 2.
void DeleteShortcutRecorded(const std::string& folder) {
    try {
        DeleteShortcut(folder);
    } catch (const std::exception&) {
        UninstallError = "DELETE_SHORTCUT";
    }
}

void UnregisterAppModelID() {
    tav::TAppRegistration registration;
    registration.AppUserModelID(std::string(AppIdentifier));
    registration.AppName(std::string(ProductName));
    // A per-user installation removes only this user's registration; a per-machine one calls
    // UnRegisterAll.
    if (AppInfo.UserInstall)
        registration.UnRegisterApp(false);
    else
        registration.UnRegisterAll();
}

// Any entry, a dangling link included, takes the name.
bool NameTaken(const std::string& windowsPath) {
    // A path with no host form counts as taken, so CopyToFolder draws another name instead of
    // copying there.
    const auto host = win::ToHostPath(windowsPath);
    std::error_code ec;
    return !host || std::filesystem::symlink_status(*host, ec).type() !=
                        std::filesystem::file_type::not_found;
}

void StartSelfDeletion() {
    const std::string program = win::GetModuleFileName();
    const auto parameters = SelfDeleteParameters(program);
    if (!parameters)
        return; // the copy stays in the temporary folder
    // The hidden interpreter must not read the user's keys from a terminal
    // this process shares with the shell that started it.
    if (!std::freopen("/dev/null", "r", stdin))
        std::fclose(stdin);
    // The interpreter is taken from %SYSTEMROOT% and runs in that folder, not in %TEMP% where the
    // file being deleted sits.
    const std::string systemRoot = tav::ExpandPath("%SYSTEMROOT%");
    const std::string interpreter =
        win::IncludeTrailingPathDelimiter(systemRoot) + "System32\\cmd.exe";
    tav::ShellRun(interpreter, false, *parameters, false, systemRoot);
}

} // namespace

void ConsoleWrite(std::string_view Text) {
    if (tav::sysconsole::ConsoleCalled())
        tav::sysconsole::QuickOutput(Text);
}

bool NeedsElevation() {
    // Only a per-machine installation needs administrator rights, and only when this process does
    // not already have them.
    return !AppInfo.UserInstall && !RunningElevated;
}

void ParseCommandLine() {
    const bool console = tav::sysconsole::ConsoleCalled();
    // --help ends the program with exit code 0 before any other switch is read.
    if (tav::HasSwitch("help")) {
        if (console) {
            for (const auto& piece : SplitAtCarriageReturns(HelpText))
                tav::sysconsole::QuickOutput(piece);
            tav::sysconsole::Disconnect();
        } else {
            ShowDialog("Help", HelpText, {ui::mbOK});
        }
        Halt(0);
    }
    ConsoleWrite("");
    AutoDelete = tav::HasSwitch("auto-delete") || tav::HasSwitch("ad");
    if (tav::HasSwitch("auto-close") || tav::HasSwitch("closeafterfinish"))
        CloseAfterFinish = 1;
    enum class Mode { None, Start, Silent } mode = Mode::None;
    if (tav::HasSwitch("start"))
        mode = Mode::Start;
    // Checked after --start, so --silent wins when both are given.
    if (tav::HasSwitch("silent"))
        mode = Mode::Silent;
    AppInfo.RemoveProgramData = !tav::HasSwitch("keep-app-data");

    // Checked before the mode is acted on, so even a plain GUI start restarts elevated for a
    // per-machine installation.
    if (NeedsElevation()) {
        // A copy that was restarted for elevation and still lacks the rights
        // would only restart again.
        if (tav::HasSwitch("alluser"))
            FatalError(kElevationFailed, 2);
        ConsoleWrite("(!) Restarting as administrator");
        RestartSelf("--alluser", true);
    }
    // Without --start or --silent this returns with StartPage left at its default.
    if (mode == Mode::None)
        return;
    if (AppInfo.UserInstall && !RunningElevated)
        ConsoleWrite(std::string("(!) User Install Type: ") + (RunningElevated ? "true" : "false"));
    if (mode == Mode::Start) {
        ConsoleWrite("(!) Uninstall type: normal");
        StartPage = 3;
        return;
    }
    RunSilent();
}

void DeleteShortcut(const std::string& Folder) {
    // A shell folder that ReadShellFolder could not find arrives empty and is skipped without an
    // error.
    if (Folder.empty())
        return;
    const std::string link =
        win::IncludeTrailingPathDelimiter(Folder) + std::string(ProductName) + ".lnk";
    // A missing shortcut is no error; only an existing one that cannot be deleted throws.
    if (win::FileExists(link) && !win::DeleteFile(link))
        throw std::runtime_error("Cannot delete the shortcut " + link);
}

void DoUninstallStep(int Step) {
    switch (Step) {
    case 1: {
        RunCustom(CustomUninstallBefore);
        const bool user = AppInfo.UserInstall;
        // With an App User Model ID the Start-menu shortcut belongs to the notification
        // registration and is not deleted here; the desktop shortcut is always tried.
        if (!AppInfo.HasAppModelID())
            DeleteShortcutRecorded(
                user ? ReadShellFolder(win::RootKey::CurrentUser, "Programs")
                     : ReadShellFolder(win::RootKey::LocalMachine, "Common Programs"));
        DeleteShortcutRecorded(user
                                   ? ReadShellFolder(win::RootKey::CurrentUser, "Desktop")
                                   : ReadShellFolder(win::RootKey::LocalMachine, "Common Desktop"));
        if (AppInfo.HasAppModelID()) {
            try {
                UnregisterAppModelID();
            } catch (...) {
                UninstallError = "MODEL_ID_UNREG";
            }
        }
        break;
    }
    case 2:
        try {
            // The install folder is tried first, and a failure there does not keep the data folder
            // from being tried; DeleteFolderTree throws for paths it refuses.
            DeleteFolderTree(AppInfo.InstallPath);
        } catch (...) {
            UninstallError = "DELETE_FILES";
        }
        // --keep-app-data clears RemoveProgramData, and the user's data folder then stays.
        if (AppInfo.RemoveProgramData) {
            try {
                DeleteFolderTree(AppInfo.AppDataPath);
            } catch (...) {
                UninstallError = "DELETE_DATA";
            }
        }
        break;
    case 3:
        try {
            // CustomUninstallAfter runs even when the key could not be removed.
            RemoveUninstallKey();
        } catch (...) {
            UninstallError = "REMOVE_REGISTRY";
        }
        RunCustom(CustomUninstallAfter);
        break;
    default:
        break; // step 4, "Finishing up", has nothing to do
    }
}

std::optional<std::string> SelfDeleteParameters(std::string_view ProgramPath) {
    if (ProgramPath.empty())
        return std::nullopt;
    for (unsigned char c : ProgramPath)
        if (c == '%' || c == '"' || c == '*' || c == '?' || c < 0x20 || c == 0x7f)
            return std::nullopt;
    // Inside quotes the interpreter takes &, ^, blanks and the like as
    // they are, so the one file is all "del" sees.
    return "/c \"timeout /t 3 && del \"" + std::string(ProgramPath) + "\"\"";
}

void FinishUninstaller() {
    Finishing = true;
    if (AutoDelete)
        StartSelfDeletion();
    // Any recorded step error gives exit code 2, whichever step it came from.
    const int exitCode = UninstallError.empty() ? 0 : 2;
    Halt(exitCode);
}

std::string RelocationFileName() {
    // Eight letters or digits, as in uninstaller_temp_aB3dE9xQ.exe; CopyToFolder draws again when
    // a name is taken.
    return "uninstaller_temp_" +
           tav::RandomString(8, tav::UpperCaseLetters | tav::LowerCaseLetters | tav::Digits) +
           ".exe";
}

std::string CopyToFolder(const std::string& Program, const std::string& Folder,
                         const TNameSource& Names) {
    const std::string folder = win::IncludeTrailingPathDelimiter(Folder);
    // Up to 100 names are drawn; only a taken name leads to another draw, and a failed copy ends
    // the attempts at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string target = folder + Names();
        if (NameTaken(target))
            continue; // taken: draw another name
        if (win::CopyFile(Program, target, true))
            return target;
        win::DeleteFile(target); // what a failed copy may have left
        throw std::runtime_error("Cannot copy the uninstaller to " + target);
    }
    throw std::runtime_error("No free name for the uninstaller's copy in " + folder);
}

void RelocateToTemp() {
    RelocateToTemp(
        [](const std::string& program, const std::string& parameters, const std::string& folder) {
            return tav::ShellRun(program, true, parameters, false, folder);
        });
}

void RelocateToTemp(const TStarter& Start) {
    const std::string self = win::GetModuleFileName();
    const std::string own = NormalizeFolderPath(win::ExtractFilePath(self));
    const std::string install = NormalizeFolderPath(AppInfo.InstallPath);
    // Only a run from inside the install folder is relocated; both paths are normalized, so
    // differences in case or separators still match, and an install path that does not normalize
    // never matches.
    if (install.empty() || own != install)
        return;
    const std::string temp = tav::ExpandPath("%TEMP%\\");
    std::string copy;
    try {
        copy = CopyToFolder(self, temp, RelocationFileName);
    } catch (const std::exception&) {
        FatalError(kRelocationFailed, 2);
    }
    // The copy gets --auto-delete, so it removes itself when it finishes, followed by this start's
    // arguments, and it runs with %TEMP% as its folder.
    if (!Start(copy, "--auto-delete " + tav::AllParameters(), temp)) {
        // A copy that did not start is deleted before the error is reported.
        win::DeleteFile(copy);
        FatalError(kRelocationFailed, 2);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Halt(0);
}

bool LoadIconFont() {
    // Without an embedded font there is nothing to load, whatever the
    // system has; the font list is not read then.
    const auto font = win::FindResource("font_segoe");
    if (!font || font->empty())
        return false;
    // When the font is already installed on the system, the embedded copy is not loaded and false
    // is returned.
    if (ui::FontFamilyInstalled("Segoe Fluent Icons"))
        return false;
    // True only when the embedded font was actually added.
    return ui::AddFontMemResource(font->data(), font->size()) != 0;
}

void ShowSilentOnlyNotice() {
    const std::string title =
        win::ReplaceText(tav::LocalizedText("caption", "mainui"), "%s", ProductName);
    ShowDialog(title, tav::LocalizedText("silentonly_text", "DIALOGS"), {ui::mbOK});
    Halt(0);
}

} // namespace uninstaller
