/*
 * Expands "shell:<name>" tokens from the registry's shell folder keys and %NAME% tokens from the
 * environment, and builds user and application folder paths on top of that. ExpandPath is the
 * single entry point: it runs the shell-folder pass over the machine key, then over the user key,
 * then the variable pass. GetAppDataFolder, GetUserShellFolder, SystemDrivePath and
 * IsInPackageFolder all go through it. Registry failures are swallowed, so an unknown folder
 * leaves its token in place or gives empty text rather than an error.
 */
#include "tav/Paths.h"

#include "win/Environment.h"
#include "win/Paths.h"
#include "win/Registry.h"
#include "win/SystemInfo.h"
#include "win/Text.h"

#include <array>
#include <stdexcept>

namespace tav {

namespace {

constexpr const char* kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kUserShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Indexed by the numeric value of TUserShellFolder: the 31 entries follow its 31 enumerators in
// order, so inserting or reordering on either side shifts every lookup. Entry 0 is empty because
// UserProfile is answered from %USERPROFILE%.
constexpr std::array<std::string_view, 31> kValueNames = {
    "",
    "{1B3EA5DC-B587-4786-B4EF-BD1DC332AEAE}",
    "{4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4}",
    "{56784854-C6CB-462B-8169-88E350ACB882}",
    "{7D1D3A04-DEBB-4115-95CF-2F29DA2920DA}",
    "{BFB9D5E0-C6A9-404C-B2B2-AE6DB6AF4968}",
    "{31C0DD25-9439-4F12-BF41-7FF4EDA38722}",
    "Administrative Tools",
    "AppData",
    "{A520A1A4-1780-4FF6-BD18-167343C5AF16}",
    "Local AppData",
    "Cache",
    "CD Burning",
    "Cookies",
    "Desktop",
    "Favorites",
    "Fonts",
    "History",
    "My Pictures",
    "My Music",
    "My Video",
    "NetHood",
    "Personal",
    "PrintHood",
    "Programs",
    "Recent",
    "SendTo",
    "Start Menu",
    "Startup",
    "Templates",
    "{374DE290-123F-4565-9164-39C4925E467B}",
};

// Removes at most one trailing backslash or slash, so "C:\Data\" becomes "C:\Data". Empty text
// stays empty.
std::string DropTrailingSeparator(std::string value) {
    if (!value.empty() && (value.back() == '\\' || value.back() == '/'))
        value.pop_back();
    return value;
}

// Replaces "shell:<name>" for every value of one "Shell Folders" key.
void ExpandShellFolders(std::string& path, win::RootKey root) {
    std::optional<win::RegistryKey> key;
    try {
        // A key that cannot be opened leaves the path unchanged. A value that cannot be read
        // replaces its token with empty text.
        key = win::Registry::Current().OpenKey(root, kShellFoldersKey, win::KeyRead);
    } catch (const std::exception&) {
        return;
    }
    if (!key)
        return;
    for (const auto& name : key->ValueNames()) {
        const std::string token = "shell:" + name;
        if (win::FindText(path, token) == std::string::npos)
            continue;
        auto value = key->QueryValue(name);
        std::string text = value ? value->text : std::string();
        // When the token is followed by a backslash, for example "shell:Desktop\x" with the value
        // "C:\D\", the value's own trailing separator is dropped, giving "C:\D\x".
        if (win::FindText(path, token + "\\") != std::string::npos)
            text = DropTrailingSeparator(text);
        path = win::ReplaceText(path, token, text);
    }
}

// %NAME% expansion: each token is replaced once, at its first occurrence, and
// a value loses its trailing separator when a "\" follows the token.
std::string ExpandVariables(const std::string& source) {
    std::string result = source;
    size_t pos = 0;
    // The scan walks the unchanged source while replacements go into result, so an inserted value
    // is never scanned again for tokens.
    while (pos < source.size()) {
        size_t open = source.find('%', pos);
        if (open == std::string::npos)
            break;
        size_t close = source.find('%', open + 1);
        if (close == std::string::npos)
            break;
        const std::string token = source.substr(open, close - open + 1);
        std::string value;
        // An undefined or empty variable leaves its %NAME% token in the result.
        if (win::GetEnvironmentVariable(token.substr(1, token.size() - 2), value) &&
            !value.empty()) {
            if (close + 1 < source.size() && source[close + 1] == '\\')
                value = DropTrailingSeparator(value);
            if (size_t at = win::FindText(result, token); at != std::string::npos)
                result.replace(at, token.size(), value);
        }
        // Scanning resumes after the closing "%". In "%A%B%", the pair "%A%" is tried, and "B%"
        // then has no partner, which ends the loop.
        pos = close + 1;
    }
    return result;
}

void CreateFolder(const std::string& path) {
    if (!win::DirectoryExists(path) && !win::ForceDirectories(path))
        throw std::runtime_error("Unable to create directory " + path);
}

std::string ReadShellFolderValue(std::string_view keyPath, std::string_view name) {
    try {
        // Reads only the current user's hive. A missing key or value, or any exception, becomes
        // empty text, which GetUserShellFolder takes as not found.
        auto key =
            win::Registry::Current().OpenKey(win::RootKey::CurrentUser, keyPath, win::KeyRead);
        if (!key)
            return {};
        auto value = key->QueryValue(name);
        return value ? value->text : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

std::string_view UserShellFolderValueName(TUserShellFolder folder) {
    auto index = static_cast<size_t>(folder);
    // A value outside the table yields an empty name instead of reading past the array.
    return index < kValueNames.size() ? kValueNames[index] : std::string_view();
}

std::string ExpandPath(std::string_view path) {
    std::string result(path);
    // The registry is opened only when a "shell:" token is present. Because a replaced token is
    // gone before the user pass, a name stored in both keys takes the machine value.
    if (win::FindText(result, "shell:") != std::string::npos) {
        ExpandShellFolders(result, win::RootKey::LocalMachine);
        ExpandShellFolders(result, win::RootKey::CurrentUser);
    }
    return ExpandVariables(result);
}

std::string GetAppDataFolder(std::string_view appName, std::string_view company, AppDataKind kind,
                             bool create) {
    const auto version = win::GetWindowsVersion();
    std::string base;
    // The version is folded into one number: 5.1 gives 5.1 and takes the legacy layout, which
    // ignores kind, while 6.0 and later choose the folder by kind.
    if (version.major + version.minor / 10.0 < 6.0) {
        base = SystemDrivePath() + "\\Documents and Settings\\" +
               win::GetEnvironmentVariable("USERNAME") + "\\Application Data\\";
    } else {
        switch (kind) {
        case AppDataKind::Local:
            base = ExpandPath("%LOCALAPPDATA%\\");
            break;
        case AppDataKind::Roaming:
            base = ExpandPath("%APPDATA%\\");
            break;
        case AppDataKind::LocalLow:
            base = ExpandPath("%userprofile%\\AppData\\LocalLow\\");
            break;
        }
    }
    // The company folder is made before the application folder inside it. The result always ends
    // in a separator, as in "...\Roaming\Co\App\".
    if (!company.empty()) {
        base += std::string(company) + "\\";
        if (create)
            CreateFolder(base);
    }
    base += std::string(appName) + "\\";
    if (create)
        CreateFolder(base);
    return base;
}

std::string GetUserShellFolder(TUserShellFolder folder) {
    if (folder == TUserShellFolder::UserProfile)
        return ExpandPath("%USERPROFILE%");
    const auto name = UserShellFolderValueName(folder);
    if (name.empty())
        return {};
    // The User Shell Folders value is tried first, and the Shell Folders one only when that is
    // empty. ExpandPath then resolves any %VAR% parts the value holds.
    std::string text = ReadShellFolderValue(kUserShellFoldersKey, name);
    if (text.empty())
        text = ReadShellFolderValue(kShellFoldersKey, name);
    return text.empty() ? std::string() : ExpandPath(text);
}

std::string SystemDrivePath() {
    return ExpandPath("%SYSTEMDRIVE%");
}

bool IsInPackageFolder(std::string_view path) {
    const std::string packages =
        win::IncludeTrailingPathDelimiter(ExpandPath("%PROGRAMFILES%")) + "WindowsApps";
    // Both sides are upper-cased, so the prefix test ignores letter case.
    return win::UpperCase(path).starts_with(win::UpperCase(packages));
}

} // namespace tav
