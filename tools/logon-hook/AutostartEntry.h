#pragma once
// The host autostart entry that runs the environment's logon hook when the
// desktop session starts: $XDG_CONFIG_HOME/autostart/
// murmelchat-winenv-logon.desktop (~/.config/autostart when XDG_CONFIG_HOME
// is unset or relative). There is one such entry; it names the hook program
// and the environment root the hook works on. An entry of that name that we
// did not write is never replaced or removed.

#include <filesystem>
#include <string>

namespace logonhook {

inline constexpr const char* kAutostartFileName = "murmelchat-winenv-logon.desktop";
// Marks an entry as ours.
inline constexpr const char* kAutostartMarkerKey = "X-WinEnv-LogonHook";

std::filesystem::path AutostartFolder();
std::filesystem::path AutostartEntryPath();

// The entry's text: Exec= runs Program with --root Root, both made absolute
// and quoted by the desktop entry rules, so any path survives.
std::string AutostartEntryText(const std::filesystem::path& Program,
                               const std::filesystem::path& Root);

// Writes the entry (through a temporary file and a rename; the folder is
// created). False, leaving the file alone, when an entry of that name exists
// that is not ours. Throws std::runtime_error naming the file when it cannot
// be written, or for an empty program or root.
bool InstallAutostartEntry(const std::filesystem::path& Program, const std::filesystem::path& Root);

// The entry exists and carries our marker.
bool IsOwnAutostartEntry();

// Removes the entry when it is ours; whether one was removed. Throws
// std::runtime_error naming the file when ours cannot be removed.
bool RemoveAutostartEntry();

} // namespace logonhook
