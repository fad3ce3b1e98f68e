/*
 * Builds the starting registry database of a new environment in a side file and moves it into
 * place. SeedRegistry opens a Registry on a temporary file named after the process, runs WriteSeed
 * inside one Batch so the whole seed commits as a single transaction, closes the database and
 * renames the file over the target. WriteSeed writes the user and all-users shell folder tables,
 * the version, theme and accent values, and creates several empty keys.
 */
#include "win/RegistrySeed.h"

#include "win/Registry.h"

#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace win {

namespace {

// Both keys get the same value names: Shell Folders holds resolved paths as Sz, User Shell Folders
// the same paths built on an environment variable as ExpandSz.
constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                                      "Shell Folders";
constexpr const char* kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\"
                                          "Explorer\\User Shell Folders";

struct Folder {
    const char* name;
    const char* path; // below %USERPROFILE% (user) or %ProgramData%/%PUBLIC% (common)
};

// User shell folders, relative to the profile.
constexpr Folder kUserFolders[] = {
    {"AppData", "AppData\\Roaming"},
    {"Local AppData", "AppData\\Local"},
    {"{A520A1A4-1780-4FF6-BD18-167343C5AF16}", "AppData\\LocalLow"},
    {"Desktop", "Desktop"},
    {"Personal", "Documents"},
    {"My Pictures", "Pictures"},
    {"My Music", "Music"},
    {"My Video", "Videos"},
    {"Favorites", "Favorites"},
    {"{374DE290-123F-4565-9164-39C4925E467B}", "Downloads"},
    {"{4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4}", "Saved Games"},
    {"{56784854-C6CB-462B-8169-88E350ACB882}", "Contacts"},
    {"{7D1D3A04-DEBB-4115-95CF-2F29DA2920DA}", "Searches"},
    {"{BFB9D5E0-C6A9-404C-B2B2-AE6DB6AF4968}", "Links"},
    {"{31C0DD25-9439-4F12-BF41-7FF4EDA38722}", "3D Objects"},
    {"{1B3EA5DC-B587-4786-B4EF-BD1DC332AEAE}", "AppData\\Roaming\\Microsoft\\Windows\\Libraries"},
    {"Start Menu", "AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
    {"Programs", "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
    {"Startup", "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {"Administrative Tools",
     "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
    {"SendTo", "AppData\\Roaming\\Microsoft\\Windows\\SendTo"},
    {"Recent", "AppData\\Roaming\\Microsoft\\Windows\\Recent"},
    {"Templates", "AppData\\Roaming\\Microsoft\\Windows\\Templates"},
    {"NetHood", "AppData\\Roaming\\Microsoft\\Windows\\Network Shortcuts"},
    {"PrintHood", "AppData\\Roaming\\Microsoft\\Windows\\Printer Shortcuts"},
    {"Cookies", "AppData\\Local\\Microsoft\\Windows\\INetCookies"},
    {"Cache", "AppData\\Local\\Microsoft\\Windows\\INetCache"},
    {"History", "AppData\\Local\\Microsoft\\Windows\\History"},
    {"CD Burning", "AppData\\Local\\Microsoft\\Windows\\Burn\\Burn"},
};

// All-users folders: {name, variable, path below it}.
struct CommonFolder {
    const char* name;
    const char* variable;
    const char* path;
};
// WriteSeed resolves PUBLIC to C:\Users\Public and any other variable to C:\ProgramData. An empty
// path names the variable's folder itself.
constexpr CommonFolder kCommonFolders[] = {
    {"Common AppData", "ProgramData", ""},
    {"Common Desktop", "PUBLIC", "Desktop"},
    {"Common Documents", "PUBLIC", "Documents"},
    {"CommonMusic", "PUBLIC", "Music"},
    {"CommonPictures", "PUBLIC", "Pictures"},
    {"CommonVideo", "PUBLIC", "Videos"},
    {"Common Start Menu", "ProgramData", "Microsoft\\Windows\\Start Menu"},
    {"Common Programs", "ProgramData", "Microsoft\\Windows\\Start Menu\\Programs"},
    {"Common Startup", "ProgramData", "Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {"Common Administrative Tools", "ProgramData",
     "Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
    {"Common Templates", "ProgramData", "Microsoft\\Windows\\Templates"},
};

// Joins with one backslash; an empty rest returns base unchanged, so Common AppData becomes
// C:\ProgramData and %ProgramData% with no trailing backslash.
std::string Join(const std::string& base, const char* rest) {
    return *rest ? base + "\\" + rest : base;
}

void WriteSeed(Registry& reg, std::string_view userName) {
    const std::string profile = "C:\\Users\\" + std::string(userName);
    auto shell = reg.CreateKey(RootKey::CurrentUser, kShellFolders);
    auto userShell = reg.CreateKey(RootKey::CurrentUser, kUserShellFolders);
    for (const auto& f : kUserFolders) {
        shell.SetValue(f.name, RegValue::String(Join(profile, f.path)));
        userShell.SetValue(f.name, RegValue::ExpandString(Join("%USERPROFILE%", f.path)));
    }

    const std::pair<const char*, std::string> commonBases[] = {{"ProgramData", "C:\\ProgramData"},
                                                               {"PUBLIC", "C:\\Users\\Public"}};
    // In a fresh database these are the first HKLM keys, so the stored spelling is Software. The
    // later SOFTWARE\... paths reach that same key, since names compare without case.
    auto commonShell = reg.CreateKey(RootKey::LocalMachine, kShellFolders);
    auto commonUserShell = reg.CreateKey(RootKey::LocalMachine, kUserShellFolders);
    for (const auto& f : kCommonFolders) {
        std::string base =
            std::string(f.variable) == "PUBLIC" ? commonBases[1].second : commonBases[0].second;
        commonShell.SetValue(f.name, RegValue::String(Join(base, f.path)));
        commonUserShell.SetValue(
            f.name, RegValue::ExpandString(Join("%" + std::string(f.variable) + "%", f.path)));
    }

    // Fixed values, independent of the host system.
    auto version =
        reg.CreateKey(RootKey::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    version.SetValue("ProductName", RegValue::String("Windows 10 Pro"));
    version.SetValue("DisplayVersion", RegValue::String("23H2"));
    version.SetValue("CurrentVersion", RegValue::String("6.3"));
    version.SetValue("CurrentMajorVersionNumber", RegValue::Dword(10));
    version.SetValue("CurrentMinorVersionNumber", RegValue::Dword(0));
    version.SetValue("CurrentBuild", RegValue::String("22631"));
    version.SetValue("CurrentBuildNumber", RegValue::String("22631"));
    version.SetValue("UBR", RegValue::Dword(4602));

    reg.CreateKey(RootKey::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion")
        .SetValue("ProgramFilesDir", RegValue::String("C:\\Program Files"));

    auto theme = reg.CreateKey(RootKey::CurrentUser,
                               "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
    theme.SetValue("AppsUseLightTheme", RegValue::Dword(1));
    theme.SetValue("SystemUsesLightTheme", RegValue::Dword(1));
    theme.SetValue("EnableTransparency", RegValue::Dword(1));

    // Accent colours are stored as 0xAABBGGRR.
    auto dwm = reg.CreateKey(RootKey::CurrentUser, "Software\\Microsoft\\Windows\\DWM");
    dwm.SetValue("AccentColor", RegValue::Dword(0xFFD77800));
    dwm.SetValue("ColorizationColor", RegValue::Dword(0xC40078D7));
    // AccentColorMenu gets the same number as AccentColor.
    reg.CreateKey(RootKey::CurrentUser,
                  "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent")
        .SetValue("AccentColorMenu", RegValue::Dword(0xFFD77800));

    // These keys are created only so that they exist, because OpenKey returns nullopt for a
    // missing key. The two Software\Classes keys are the pair the HKCR view merges.
    reg.CreateKey(RootKey::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    reg.CreateKey(RootKey::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    reg.CreateKey(RootKey::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    reg.CreateKey(RootKey::CurrentUser, "Software\\Classes");
    reg.CreateKey(RootKey::LocalMachine, "SOFTWARE\\Classes");
}

} // namespace

void SeedRegistry(const fs::path& databaseFile, std::string_view userName) {
    fs::path temp = databaseFile;
    // The pid keeps two processes seeding the same target from sharing a temporary file. Leftovers
    // of an earlier run with that pid, including SQLite's -wal, -shm and -journal companions, are
    // removed first so the database starts empty. Removal errors are ignored through ec.
    temp += ".seed" + std::to_string(getpid());
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(fs::path(temp.string() + suffix), ec);
    {
        // systemAccess is set because the seed also writes below HKEY_LOCAL_MACHINE. The inner
        // block destroys the Registry, closing the database, before the rename. If WriteSeed
        // throws, Batch commits nothing and the exception leaves before the rename.
        Registry reg(temp, /*systemAccess=*/true);
        reg.Batch([&] { WriteSeed(reg, userName); });
    }
    // A failed rename becomes a runtime_error naming the target.
    fs::rename(temp, databaseFile, ec);
    if (ec)
        throw std::runtime_error("Cannot create the registry database " + databaseFile.string() +
                                 ": " + ec.message());
}

} // namespace win
