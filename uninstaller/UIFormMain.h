#pragma once
// UIFormMain: the run state of the uninstaller, its command line, the four
// uninstall steps, the finish with the self-deletion, and the move to the
// temporary folder. The paged main window joins here later; until then a
// start without --silent tells the user that only the silent mode exists.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace uninstaller {

// ---------------------------------------------------------------- run state
extern std::string UninstallError; // the last step error code; empty: none
extern std::uint8_t CloseAfterFinish;
extern int StartPage;
extern int CurrentPage;
extern bool AutoDelete;
extern bool RunningElevated;
extern bool Finishing;
// The text of --help: ten lines, each ended by a carriage return.
extern const std::string HelpText;

// ---------------------------------------------------------------- command line
// The text on the parent's console when it is a command prompt.
void ConsoleWrite(std::string_view Text);
// An all-users installation in a process without administrator rights.
bool NeedsElevation();
// Reads the switches. The help, the silent run and the restarts end the
// program in here.
void ParseCommandLine();

// ---------------------------------------------------------------- steps
// Runs step 1 to 4; any other number does nothing. Errors become codes in
// UninstallError.
void DoUninstallStep(int Step);
// Deletes ProductName + ".lnk" in the folder when it exists; throws when it
// exists and cannot be deleted.
void DeleteShortcut(const std::string& Folder);

// Sets the exit code, starts the self-deletion when asked, and ends the
// program (now, while no window is open).
void FinishUninstaller();

// The parameters for "cmd.exe" that delete the program file after three
// seconds, or none when the path cannot be handed to the interpreter safely
// (it holds "%", which the interpreter expands, a quote, a wildcard or a
// control character).
std::optional<std::string> SelfDeleteParameters(std::string_view ProgramPath);

// ---------------------------------------------------------------- relocation
// When the program runs from the installation folder: copies itself to the
// temporary folder, starts the copy with --auto-delete and ends (exit code 0).
// A copy that cannot be made or started ends the program with exit code 2.
void RelocateToTemp();

using TNameSource = std::function<std::string()>;
using TStarter = std::function<bool(const std::string& Program, const std::string& Parameters,
                                    const std::string& WorkFolder)>;
// "uninstaller_temp_" + 8 random letters and digits + ".exe".
std::string RelocationFileName();
// Copies Program into Folder under a name from Names, drawing a new name
// while the name is taken; returns the copy's path. Throws when the copy
// cannot be made.
std::string CopyToFolder(const std::string& Program, const std::string& Folder,
                         const TNameSource& Names);
// RelocateToTemp with the copy's start replaceable (tests).
void RelocateToTemp(const TStarter& Start);

// ---------------------------------------------------------------- start-up
// Loads the embedded icon font when the system lacks "Segoe Fluent Icons";
// true when it was loaded.
bool LoadIconFont();
// What a start without --silent does until the main window exists.
[[noreturn]] void ShowSilentOnlyNotice();

} // namespace uninstaller
