#pragma once
// The settings dialog's reset: everything the program keeps locally goes,
// the web view's data with it, and the program ends.
//
// Order matters. The main window's timers stop first, so nothing polls a
// web view that is about to go; handles on the web view's helper processes
// are taken while the web view still owns them, so ending a straggler later
// can never hit a process that merely inherited its id; only then is the
// web view destroyed and the data folder deleted.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace chat {

class TMainForm;

// Why a data folder may not be deleted as a whole.
class EUnsafeDataFolder : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "C:\Users\Me\x" from "c:/users//me/./y/../x\": separators made uniform,
// "." and ".." resolved, no trailing separator, the drive letter upper-case.
// Empty for anything that is not an absolute drive path, or whose ".."
// would climb above the drive's root.
std::string NormalizeDrivePath(std::string_view WindowsPath);

// Throws EUnsafeDataFolder unless Folder lies strictly inside Profile: an
// empty path, a drive root, the profile itself, a path outside it (letter
// case ignored, as the file system does), and a folder that leads out of
// the profile on disk through a symbolic link are all refused; so is a
// folder that is or holds one of the user's shell folders or application
// data roots (AppData, Roaming, Documents ...). A folder that does not exist
// passes (there is nothing to delete).
void CheckDataFolder(std::string_view Folder, std::string_view Profile);

// Deletes Folder with everything in it, depth first, making each folder
// writable for its owner before emptying it (the attribute clearing of the
// original). Symbolic links are removed, never followed, and folders of
// another mount are left alone. Entries that cannot be deleted stay
// behind without an error. Runs CheckDataFolder first and deletes nothing
// when it refuses; what it opens is checked again against the profile, so
// a link swapped in after the check is not followed either. A missing
// folder is no error.
void DeleteDataFolder(std::string_view Folder, std::string_view Profile);

// Ids of this process's children that serve its web views (the engine's
// helper processes).
std::vector<std::uint32_t> WebViewProcessIds();

// Stops the main window's four timers (start page loader, polling of the
// page, daily update check, debug display).
void StopMainFormTimers(TMainForm& Form);

// The reset after the user has said yes: refuses with EUnsafeDataFolder
// (nothing changed) when the data folder may not be deleted; otherwise
// stops the timers, ends the web view with its processes, deletes the data
// folder, tells the user and ends the process with exit code 0, saving
// nothing.
void ResetAndExit(TMainForm& Form);

} // namespace chat
