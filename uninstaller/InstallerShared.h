#pragma once
// InstallerShared: the installation record read from the Windows list of
// installed programs, the process-wide AppInfo, the product's processes,
// restarting the program, and the message dialogs.

#include "tav/Version.h"
#include "ui/Dialogs.h"
#include "win/Registry.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace uninstaller {

// As a search scope: where to look; as the kind of a found installation:
// where it was found (AllUser under HKLM, ThisUser under HKCU).
enum class TInstallSupport { Both, AllUser, ThisUser };

// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\" + name.
std::string UninstallKeyPath(std::string_view AppName);
// HKCU for a per-user installation, HKLM otherwise.
win::RootKey InstallRootKey(bool UserInstall);

struct TPreviousInstall {
    bool Exists = false;
    std::string InstallPath; // "InstallLocation"; empty when absent or unreadable
    TInstallSupport Kind = TInstallSupport::Both;
    tav::TVersion Version; // "DisplayVersion"; Empty when absent or not a version
    bool UserInstall() const { return Kind == TInstallSupport::ThisUser; }
};

// The uninstall entry of the name; the per-user one wins when both exist.
TPreviousInstall GetPreviousInstall(std::string_view AppName, TInstallSupport Scope);

struct TAppInfo {
    std::string InstallPath;
    std::string AppDataPath; // the expanded AppDataFolder
    bool UserInstall = false;
    bool RemoveProgramData = true;
    bool HasAppModelID() const;
};

// The installation being removed (run state).
extern TAppInfo AppInfo;

// Fills AppInfo; without an installation ends the program with exit code 10.
void LoadInstallInfo();

// Deletes the product's uninstall key with its subkeys, under the root of
// AppInfo.UserInstall, when it exists. Throws when it cannot.
void RemoveUninstallKey();

// A shell folder by its registry value name ("Desktop", "Common Programs"):
// "User Shell Folders", else "Shell Folders", of HKCU or HKLM, expanded.
// Empty when neither has it.
std::string ReadShellFolder(win::RootKey Root, std::string_view Name);

// The names of AppProcessNames (or of Names) that run now, each once, in
// their order. Each name takes a snapshot of its own.
std::vector<std::string> RunningProcesses();
std::vector<std::string> RunningProcesses(std::span<const std::string_view> Names);
bool AnyProcessRunning();
// Ends the first process in the snapshot of each name (exit code 1); the
// result is not looked at.
void TerminateRunningProcesses();
void TerminateRunningProcesses(std::span<const std::string_view> Names);

// Localized captions of the dialog buttons, from page "DIALOGS".
void LocalizeDialogButtons();

// Whether the application object could open the display (main sets it).
void SetDisplayAvailable(bool Available);

// A modal message dialog with this title, text and buttons; returns the
// button chosen. Without a display "title: text" goes to standard error and
// the answer is Cancel, else No, else OK, else the first button of the set.
ui::TMsgDlgBtn ShowDialog(const std::string& Title, const std::string& Text,
                          ui::TMsgDlgButtons Buttons);

// Reports the text on the parent's console, or else in the error dialog, and
// ends the program with the exit code.
[[noreturn]] void FatalError(const std::string& Text, int ExitCode);

// Starts the running program again with ExtraArgs, "--force" and the
// arguments of this start, elevated when asked; ends with exit code 3
// (elevated) or 4.
[[noreturn]] void RestartSelf(std::string ExtraArgs, bool Elevate);

// Ends the process: output flushed, exit code set.
[[noreturn]] void Halt(int ExitCode);

} // namespace uninstaller
