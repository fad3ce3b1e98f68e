#pragma once
// Paths of the user's folders: expansion of shell folder names and
// environment variables, the per-user data folder, the package-folder test.

#include <string>
#include <string_view>

namespace tav {

enum class TUserShellFolder {
    UserProfile,
    Libraries,
    SavedGames,
    Contacts,
    Searches,
    Links,
    Objects3D,
    AdministrativeTools,
    RoamingAppData,
    LocalAppDataLow,
    LocalAppData,
    Cache,
    CDBurning,
    Cookies,
    Desktop,
    Favorites,
    Fonts,
    History,
    Pictures,
    Music,
    Videos,
    NetHood,
    Documents,
    PrintHood,
    Programs,
    Recent,
    SendTo,
    StartMenu,
    Startup,
    Templates,
    Downloads,
};

enum class AppDataKind { Local = 0, Roaming = 1, LocalLow = 2 };

// Registry value name a folder is stored under; empty for UserProfile.
std::string_view UserShellFolderValueName(TUserShellFolder folder);

// Replaces "shell:<folder name>" and "%VARIABLE%" parts of a path.
std::string ExpandPath(std::string_view path);

// The data folder of an application, with a trailing separator. With
// `create`, missing folders are made; throws std::runtime_error when one
// cannot be.
std::string GetAppDataFolder(std::string_view appName, std::string_view company, AppDataKind kind,
                             bool create);

// The path of a user shell folder as stored (normally without a trailing
// separator), variables expanded; empty when none is found.
std::string GetUserShellFolder(TUserShellFolder folder);

std::string SystemDrivePath();

// True when `path` lies under the system's package folder.
bool IsInPackageFolder(std::string_view path);

} // namespace tav
