// dev-install: puts MurmelChat into the Windows environment (WINENV_ROOT) as
// its installer would: the programs beside this tool are copied into the
// installation folder, the uninstall entry is written, and the Start-menu
// and desktop shortcuts are made. See docs/uninstaller.md.

#include "AutostartEntry.h"
#include "tav/Paths.h"
#include "tav/Shell.h"
#include "tav/Version.h"
#include "tav/WindowsRT.AppRegistration.h"
#include "win/Elevation.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/Registry.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fixed names written into the uninstall entry, the app registration and the shortcuts; the
// uninstall key lives under the local-machine or the current-user root, depending on --all-users.
constexpr std::string_view kProduct = "MurmelChat";
constexpr std::string_view kAppIdentifier = "com.zazozazizu.murmelchatdesktop";
constexpr std::string_view kPublisher = "Tavrin Software";
constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MurmelChat";
constexpr std::string_view kChatProgram = "MurmelChatDesktop.exe";
constexpr std::string_view kUninstaller = "TavsUninstaller.exe";

// The default version macro is joined to the text by string-literal concatenation, so it must
// expand to a string literal.
constexpr const char* kUsage =
    "Usage: dev-install [--all-users] [--version X] [--logon-hook]\n"
    "\n"
    "Installs MurmelChat into the Windows environment at WINENV_ROOT: the programs\n"
    "beside this tool (TavsUninstaller.exe, and MurmelChatDesktop.exe and the web\n"
    "client folder source\\ when they are built), the uninstall entry and the\n"
    "Start-menu and desktop shortcuts.\n"
    "\n"
    "  --all-users   install into C:\\Program Files\\MurmelChat for all users\n"
    "                (asks for administrator rights); default: for the current\n"
    "                user into %LOCALAPPDATA%\\Programs\\MurmelChat\n"
    "  --version X   the DisplayVersion to record (default " MURMEL_PRODUCT_VERSION ")\n"
    "  --logon-hook  also install the host autostart entry that opens what the\n"
    "                environment's Startup folders hold when the desktop\n"
    "                session starts (winenv-logon; one entry for one environment)\n"
    "  --help        this text\n";

// Defaults: install for the current user, no logon hook, the built-in version.
struct Options {
    bool allUsers = false;
    bool logonHook = false;
    std::string version = MURMEL_PRODUCT_VERSION;
};

// The only error that main answers with exit code 2 and the usage text.
class UsageError : public std::runtime_error {
    using runtime_error::runtime_error;
};

// Flags may come in any order and may repeat; a later --version replaces an earlier one. --help is
// handled in main before this runs.
Options ParseArguments(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--all-users") {
            o.allUsers = true;
        } else if (arg == "--logon-hook") {
            o.logonHook = true;
        } else if (arg == "--version") {
            if (i + 1 >= argc)
                throw UsageError("--version needs a value");
            o.version = argv[++i];
            // The value must parse as a version and must also not be empty or all spaces; the
            // second check rejects those whatever Parse did with them.
            tav::TVersion check;
            try {
                check.Parse(o.version);
            } catch (const tav::EConvertError&) {
                throw UsageError("not a version: " + o.version);
            }
            if (o.version.find_first_not_of(" ") == std::string::npos)
                throw UsageError("not a version: " + o.version);
        } else {
            throw UsageError("unknown argument: " + std::string(arg));
        }
    }
    return o;
}

fs::path HostOf(const std::string& windowsPath) {
    return win::HostPath(windowsPath);
}

// Through a temporary name and a rename: an interrupted copy never leaves a
// half program under the real name.
void InstallFile(const fs::path& from, const fs::path& to) {
    // Example: "X.exe" is copied to "X.exe.part" first; overwrite_existing replaces a part left by
    // an interrupted run, and the rename puts the finished copy in place over any existing file.
    fs::path part = to;
    part += ".part";
    fs::copy_file(from, part, fs::copy_options::overwrite_existing);
    fs::rename(part, to);
}

// Tries User Shell Folders, then Shell Folders, under the local-machine or current-user root. The
// first non-empty value wins and is expanded, as it may hold %variables%. Throws when neither key
// holds one.
std::string ShellFolder(bool allUsers, std::string_view user, std::string_view common) {
    const std::string_view name = allUsers ? common : user;
    const win::RootKey root = allUsers ? win::RootKey::LocalMachine : win::RootKey::CurrentUser;
    auto& registry = win::Registry::Current();
    for (std::string_view path :
         {"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
          "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"})
        if (auto key = registry.OpenKey(root, path, win::KeyRead))
            if (std::string value = key->ReadString(name); !value.empty())
                return tav::ExpandPath(value);
    throw std::runtime_error("The shell folder " + std::string(name) + " is not set");
}

int Install(const Options& o) {
    const auto& env = win::Environment();
    // Consent is asked for this same program with --all-users; a refusal returns 5 before anything
    // is copied or written.
    if (o.allUsers && !win::IsUserAnAdmin()) {
        std::error_code ec;
        const std::string self = win::ToWindowsPath(fs::read_symlink("/proc/self/exe", ec));
        if (!win::AskElevationConsent(self, "--all-users")) {
            std::cerr << "dev-install: administrator rights were refused\n";
            return 5;
        }
        // Consent given: from here on this process carries the elevation
        // marker, as a copy started through "runas" would.
        win::SetEnvironmentVariable(win::kElevatedVariable, "1");
    }

    std::error_code ec;
    // The programs are taken from the running executable's own folder; the uninstaller must be
    // there, and the other files are optional.
    const fs::path binFolder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec || !fs::is_regular_file(binFolder / kUninstaller))
        throw std::runtime_error("No " + std::string(kUninstaller) + " beside dev-install in " +
                                 binFolder.string() + "; build the target TavsUninstaller first");

    // The folder stays a Windows path for registry values and shortcuts; HostOf maps it for the
    // file copies.
    const std::string folder = o.allUsers ? tav::ExpandPath("%PROGRAMFILES%\\MurmelChat")
                                          : tav::ExpandPath("%LOCALAPPDATA%\\Programs\\MurmelChat");
    if (!win::ForceDirectories(folder))
        throw std::runtime_error("Cannot create " + folder);
    const fs::path hostFolder = HostOf(folder);
    const std::string chat = folder + "\\" + std::string(kChatProgram);
    const std::string uninstaller = folder + "\\" + std::string(kUninstaller);

    std::vector<std::string> installed, skipped;
    // Installed first because it is required; a failed copy throws, and main turns that into exit
    // code 1.
    InstallFile(binFolder / kUninstaller, hostFolder / kUninstaller);
    installed.emplace_back(kUninstaller);
    for (std::string_view optional : {kChatProgram, std::string_view("call.png")}) {
        if (fs::is_regular_file(binFolder / optional)) {
            InstallFile(binFolder / optional, hostFolder / optional);
            installed.emplace_back(optional);
        } else {
            skipped.emplace_back(optional);
        }
    }
    if (fs::is_directory(binFolder / "source")) {
        // Copied recursively over any earlier copy; files present only in the earlier copy stay.
        fs::copy(binFolder / "source", hostFolder / "source",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        installed.emplace_back("source\\");
    } else {
        skipped.emplace_back("source\\");
    }

    const win::RootKey root = o.allUsers ? win::RootKey::LocalMachine : win::RootKey::CurrentUser;
    auto& registry = win::Registry::Current();
    // UninstallString is quoted because the folder may contain spaces, as Program Files does; the
    // main program serves as DisplayIcon even when it was not built.
    registry.Batch([&] {
        auto key = registry.CreateKey(root, kUninstallKey, win::KeyAllAccess);
        key.WriteString("DisplayName", kProduct);
        key.WriteString("DisplayVersion", o.version);
        key.WriteString("Publisher", kPublisher);
        key.WriteString("InstallLocation", folder);
        key.WriteString("UninstallString", "\"" + uninstaller + "\"");
        key.WriteString("DisplayIcon", chat);
        key.WriteDword("NoModify", 1);
        key.WriteDword("NoRepair", 1);
    });

    // The Start-menu shortcut carries the App User Model ID: it is the
    // product's notification registration, which the uninstaller removes.
    tav::TAppRegistration registration;
    // The registration supplies the Start-menu shortcut; ShortcutPath then gives where it was
    // written, for the summary below.
    registration.AppUserModelID(std::string(kAppIdentifier));
    registration.AppName(std::string(kProduct));
    registration.AppExecutable(chat);
    registration.AppStartingDirectory(folder);
    registration.AppDescription(std::string(kProduct));
    registration.RegisterApp(o.allUsers);
    const std::string startMenuLink = registration.ShortcutPath(o.allUsers);

    const std::string desktopLink =
        win::IncludeTrailingPathDelimiter(ShellFolder(o.allUsers, "Desktop", "Common Desktop")) +
        std::string(kProduct) + ".lnk";
    if (!tav::CreateShortcut(chat, desktopLink, folder, kProduct))
        throw std::runtime_error("Cannot write the shortcut " + desktopLink);

    // The hook must have been built beside this tool; a false result from InstallAutostartEntry
    // means the entry path holds a file it did not write.
    if (o.logonHook) {
        const fs::path hook = binFolder / "winenv-logon";
        if (!fs::is_regular_file(hook))
            throw std::runtime_error("No winenv-logon beside dev-install in " + binFolder.string() +
                                     "; build the target winenv-logon first");
        if (!logonhook::InstallAutostartEntry(hook, env.root))
            throw std::runtime_error("An autostart entry that is not ours is in the way: " +
                                     logonhook::AutostartEntryPath().string());
    }

    // Reached only when every step succeeded; skipped lists the optional files that were not
    // found.
    std::cout << "Installed " << kProduct << ' ' << o.version << " for "
              << (o.allUsers ? "all users" : "the current user") << "\n"
              << "  environment: " << env.root.string() << "\n"
              << "  folder:      " << folder << "\n"
              << "  files:      ";
    for (const auto& f : installed)
        std::cout << ' ' << f;
    std::cout << "\n";
    if (!skipped.empty()) {
        std::cout << "  not built:  ";
        for (const auto& f : skipped)
            std::cout << ' ' << f;
        std::cout << "\n";
    }
    std::cout << "  registry:    " << win::RootKeyName(root) << '\\' << kUninstallKey << "\n"
              << "  shortcuts:   " << startMenuLink << "\n"
              << "               " << desktopLink << "\n";
    if (o.logonHook)
        std::cout << "  logon hook:  " << logonhook::AutostartEntryPath().string() << "\n";
    // The host path is printed so the uninstaller can be started from the host directly.
    std::cout << "Remove it with: \"" << hostFolder.string() << '/' << kUninstaller
              << "\" --silent\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // --help or -h anywhere wins before parsing, so help works even next to invalid arguments.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::cout << kUsage;
            return 0;
        }
    // Exit codes: 0 installed, 2 usage error, 5 rights refused, 1 any other failure.
    try {
        return Install(ParseArguments(argc, argv));
    } catch (const UsageError& e) {
        std::cerr << "dev-install: " << e.what() << "\n\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "dev-install: " << e.what() << "\n";
        return 1;
    }
}
