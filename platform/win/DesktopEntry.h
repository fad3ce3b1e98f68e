#pragma once
// The host desktop's view of a registered application: a freedesktop desktop
// entry named by the App User Model ID, so notification services can show
// the program's name and icon for the "desktop-entry" hint.
//
// Entries go to $XDG_DATA_HOME/applications (~/.local/share/applications
// when XDG_DATA_HOME is unset or relative). Each carries a marker key with
// its App User Model ID; entries without our marker are never replaced or
// removed.

#include <filesystem>
#include <string>
#include <string_view>

namespace win {

struct DesktopEntry {
    std::string appUserModelId; // names the file; must not be empty
    std::string name;           // Name=
    std::filesystem::path icon; // Icon= (absolute host path); empty: none
    std::filesystem::path exec; // Exec= (host path of the program); empty: none
};

// Key that marks an entry as written for an App User Model ID.
inline constexpr std::string_view kDesktopEntryMarkerKey = "X-WinEnv-AppUserModelID";

std::filesystem::path DesktopEntriesFolder();

// The desktop file ID (the file name without ".desktop") for an App User
// Model ID: ASCII letters, digits, '.', '-' and '_' are kept, every other
// byte becomes '_', and a leading '.' or '-' becomes '_'. Empty for an empty
// ID. This is the value of a notification's "desktop-entry" hint.
std::string DesktopEntryId(std::string_view appUserModelId);

// DesktopEntriesFolder() / (DesktopEntryId(id) + ".desktop").
std::filesystem::path DesktopEntryPath(std::string_view appUserModelId);

// Writes the entry through a temporary file and a rename, creating the
// folder. False, leaving the file alone, when an entry of that name exists
// that is not ours for this ID. Throws std::runtime_error naming the file
// when it cannot be written or the ID is empty.
bool WriteDesktopEntry(const DesktopEntry& entry);

// True when the entry for the ID exists and carries our marker for this ID.
bool IsOwnDesktopEntry(std::string_view appUserModelId);

// Removes the entry for the ID when it is ours; whether one was removed.
// Throws std::runtime_error naming the file when ours cannot be removed.
bool RemoveDesktopEntry(std::string_view appUserModelId);

// Desktop entry value syntax, exposed for tests.
std::string EscapeDesktopEntryValue(std::string_view value);
std::string QuoteDesktopEntryExec(std::string_view program);

} // namespace win
