#pragma once
// The Windows environment kept on the host: a root folder holding drive_c
// with the user's profile, Program Files, the temporary folder and the
// registry database, in the manner of a Wine prefix.

#include <filesystem>
#include <string>
#include <string_view>

namespace win {

struct EnvironmentInfo {
    std::filesystem::path root;       // WINENV_ROOT
    std::filesystem::path driveC;     // root/drive_c
    std::filesystem::path registryDb; // root/registry.db
    std::string userName;             // USERNAME (host login name)
    std::string computerName;         // COMPUTERNAME (upper-case host name)
};

// The environment of this process. On first use the root is created with the
// full drive_c layout and a seeded registry, and the Windows environment
// variables (USERPROFILE, APPDATA, TEMP, ...) are set for the process.
// Root: $WINENV_ROOT, else $XDG_DATA_HOME/murmelchat/winenv, else
// ~/.local/share/murmelchat/winenv. Throws std::runtime_error naming the
// folder when it cannot be created.
const EnvironmentInfo& Environment();

// Forgets the cached environment so the next call reads WINENV_ROOT again.
// For tests that switch roots within one process.
void ReloadEnvironment();

// Creates the layout below `root` (idempotent) without touching the process.
void CreateEnvironmentLayout(const std::filesystem::path& root, std::string_view userName);

// Windows-style environment variables, looked up case-insensitively.
// Empty optional-like result: returns false when the variable is not set.
bool GetEnvironmentVariable(std::string_view name, std::string& value);
std::string GetEnvironmentVariable(std::string_view name); // "" when unset
void SetEnvironmentVariable(std::string_view name, std::string_view value);

} // namespace win
