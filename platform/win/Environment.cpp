/*
 * Builds and caches the emulated Windows environment of this process. The first call to
 * Environment() runs LoadEnvironment, which picks a root folder and creates the drive_c folder
 * tree. Holding an exclusive file lock on the root, it also seeds the registry database if that
 * file does not exist yet. It then sets the Windows-style variables for the process and installs
 * the command interpreter. The result is kept in a global guarded by a recursive mutex, and
 * ReloadEnvironment drops it so the next call loads again. The variable getters force that load
 * first and match names case-insensitively over environ, and the setter removes every other
 * spelling of a name before setting it.
 */
#include "win/Environment.h"

#include "win/Paths.h"
#include "win/RegistrySeed.h"
#include "win/Text.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <stdexcept>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

// environ is walked directly because lookups compare names case-insensitively, which getenv cannot
// do.
extern char** environ;

namespace fs = std::filesystem;

namespace win {

namespace {

// Recursive: loading the environment sets variables, and the variable
// functions make sure the environment is loaded.
std::recursive_mutex g_mutex;
// Null until the first successful load and again after ReloadEnvironment. Environment() returns a
// reference into this object, so a reload destroys what earlier callers were given.
std::unique_ptr<EnvironmentInfo> g_current;
// Set while LoadEnvironment runs. The recursive mutex lets a re-entry on the same thread through,
// and this flag turns that re-entry into a logic error instead of a second load.
bool g_loading = false;

// Tries the password database, then $USER, then a fixed name, skipping empty values at each step.
std::string HostUserName() {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name)
        return pw->pw_name;
    if (const char* u = std::getenv("USER"); u && *u)
        return u;
    return "user";
}

// Keeps the host name up to its first dot and upper-cases it, so "box.lan" gives "BOX". A failed
// or empty lookup gives the fixed fallback. One byte is held back from gethostname so the buffer
// always stays terminated.
std::string HostComputerName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || !*buf)
        return "MURMEL-PC";
    std::string name(buf);
    if (auto dot = name.find('.'); dot != std::string::npos)
        name.resize(dot);
    return UpperCase(name);
}

// $WINENV_ROOT is made absolute so a later change of working directory cannot move the root.
// Without HOME and without a passwd entry, the root falls back below /tmp.
fs::path DefaultRoot() {
    if (const char* root = std::getenv("WINENV_ROOT"); root && *root)
        return fs::absolute(root);
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return fs::path(data) / "murmelchat" / "winenv";
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        if (const passwd* pw = getpwuid(getuid()))
            home = pw->pw_dir;
    return fs::path(home ? home : "/tmp") / ".local" / "share" / "murmelchat" / "winenv";
}

// Folders below drive_c, with "<user>" standing for the user's name.
constexpr const char* kLayout[] = {
    "Program Files/WindowsApps",
    "Program Files/Common Files",
    "Program Files (x86)",
    "ProgramData/Microsoft/Windows/Start Menu/Programs/Startup",
    "ProgramData/Microsoft/Windows/Start Menu/Programs/Administrative Tools",
    "ProgramData/Microsoft/Windows/Templates",
    "Users/Public/Desktop",
    "Users/Public/Documents",
    "Users/Public/Music",
    "Users/Public/Pictures",
    "Users/Public/Videos",
    "Users/<user>/3D Objects",
    "Users/<user>/AppData/Local/Microsoft/Windows/Burn/Burn",
    "Users/<user>/AppData/Local/Microsoft/Windows/History",
    "Users/<user>/AppData/Local/Microsoft/Windows/INetCache",
    "Users/<user>/AppData/Local/Microsoft/Windows/INetCookies",
    "Users/<user>/AppData/Local/Temp",
    "Users/<user>/AppData/LocalLow",
    "Users/<user>/AppData/Roaming/Microsoft/Windows/Libraries",
    "Users/<user>/AppData/Roaming/Microsoft/Windows/Network Shortcuts",
    "Users/<user>/AppData/Roaming/Microsoft/Windows/Printer Shortcuts",
    "Users/<user>/AppData/Roaming/Microsoft/Windows/Recent",
    "Users/<user>/AppData/Roaming/Microsoft/Windows/SendTo",
    "Users/<user>/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup",
    "Users/<user>/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Administrative Tools",
    "Users/<user>/AppData/Roaming/Microsoft/Windows/Templates",
    "Users/<user>/Contacts",
    "Users/<user>/Desktop",
    "Users/<user>/Documents",
    "Users/<user>/Downloads",
    "Users/<user>/Favorites",
    "Users/<user>/Links",
    "Users/<user>/Music",
    "Users/<user>/Pictures",
    "Users/<user>/Saved Games",
    "Users/<user>/Searches",
    "Users/<user>/Videos",
    "Windows/Fonts",
    "Windows/System32",
    "Windows/Temp",
};

// Our own command interpreter lives in System32 like the real one; it is
// built beside the programs, so copy it from there when it is newer.
void InstallCommandInterpreter(const fs::path& driveC) {
    // If the running program or a cmd.exe beside it cannot be found, the install is skipped
    // without error.
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return;
    fs::path source = self.parent_path() / "cmd.exe";
    if (!fs::is_regular_file(source, ec))
        return;
    fs::path target = driveC / "Windows" / "System32" / "cmd.exe";
    // A target at least as new as the source is kept, so a copy happens only after the source
    // changes.
    if (fs::exists(target, ec) &&
        fs::last_write_time(target, ec) >= fs::last_write_time(source, ec))
        return;
    // The copy goes to a name unique to this process and is then renamed over the target, so
    // another starter never sees a half-written file. For example, pid 4242 writes
    // cmd.exe.new4242.
    fs::path temp = target;
    temp += ".new" + std::to_string(getpid());
    if (fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec))
        fs::rename(temp, target, ec);
    // After a failed copy or rename, the temporary file is removed.
    if (ec)
        fs::remove(temp, ec);
}

// Builds C: paths from the user name. For example, user "ann" gives USERPROFILE C:\Users\ann and
// TEMP C:\Users\ann\AppData\Local\Temp.
void SetProcessVariables(const EnvironmentInfo& info) {
    const std::string profile = "C:\\Users\\" + info.userName;
    const std::pair<const char*, std::string> vars[] = {
        {"USERPROFILE", profile},
        {"APPDATA", profile + "\\AppData\\Roaming"},
        {"LOCALAPPDATA", profile + "\\AppData\\Local"},
        {"TEMP", profile + "\\AppData\\Local\\Temp"},
        {"TMP", profile + "\\AppData\\Local\\Temp"},
        {"HOMEDRIVE", "C:"},
        {"HOMEPATH", "\\Users\\" + info.userName},
        {"PROGRAMFILES", "C:\\Program Files"},
        {"PROGRAMFILES(X86)", "C:\\Program Files (x86)"},
        {"COMMONPROGRAMFILES", "C:\\Program Files\\Common Files"},
        {"PROGRAMDATA", "C:\\ProgramData"},
        {"ALLUSERSPROFILE", "C:\\ProgramData"},
        {"PUBLIC", "C:\\Users\\Public"},
        {"SYSTEMDRIVE", "C:"},
        {"SYSTEMROOT", "C:\\Windows"},
        {"WINDIR", "C:\\Windows"},
        {"USERNAME", info.userName},
        {"COMPUTERNAME", info.computerName},
        {"OS", "Windows_NT"},
    };
    // Host code reads TMPDIR before TMP and TEMP, which now hold Windows paths.
    if (const char* tmpdir = std::getenv("TMPDIR"); !tmpdir || !*tmpdir)
        setenv("TMPDIR", "/tmp", 1);
    // Each value goes through SetEnvironmentVariable, so a host spelling in other case, such as
    // "Temp", is removed first.
    for (const auto& [name, value] : vars)
        SetEnvironmentVariable(name, value);
}

// Fills in the paths and names, creates the root, and lays out and seeds it under the lock. Only
// after the lock is released does it set the process variables and copy cmd.exe.
std::unique_ptr<EnvironmentInfo> LoadEnvironment() {
    auto info = std::make_unique<EnvironmentInfo>();
    info->root = DefaultRoot();
    info->driveC = info->root / "drive_c";
    info->registryDb = info->root / "registry.db";
    info->userName = HostUserName();
    info->computerName = HostComputerName();

    std::error_code ec;
    fs::create_directories(info->root, ec);
    if (ec)
        throw std::runtime_error("Cannot create the Windows environment at " + info->root.string() +
                                 ": " + ec.message());
    // Two processes starting on a fresh root must not both seed it.
    int lock = open((info->root / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        throw std::runtime_error("Cannot lock the Windows environment at " + info->root.string());
    // Blocks until another process holding the lock has finished its layout and seeding. Closing
    // the descriptor releases the lock.
    flock(lock, LOCK_EX);
    try {
        CreateEnvironmentLayout(info->root, info->userName);
        // Seeding runs only when the database file is missing, so an existing registry is left as
        // it is.
        if (!fs::exists(info->registryDb, ec))
            SeedRegistry(info->registryDb, info->userName);
    } catch (...) {
        // The descriptor is closed on any exception, so the lock is not kept while the error
        // propagates.
        close(lock);
        throw;
    }
    close(lock);
    SetProcessVariables(*info);
    InstallCommandInterpreter(info->driveC);
    return info;
}

} // namespace

// Creates each kLayout folder below root/drive_c, with "<user>" replaced by the name. Existing
// folders are accepted, and the first failure throws naming that folder.
void CreateEnvironmentLayout(const fs::path& root, std::string_view userName) {
    const fs::path driveC = root / "drive_c";
    for (const char* entry : kLayout) {
        std::string relative = ReplaceText(entry, "<user>", userName);
        std::error_code ec;
        fs::create_directories(driveC / relative, ec);
        if (ec)
            throw std::runtime_error("Cannot create " + (driveC / relative).string() + ": " +
                                     ec.message());
    }
}

// Loads at most once per cached lifetime, under the mutex. If loading throws, nothing is cached
// and the next call tries again.
const EnvironmentInfo& Environment() {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (!g_current) {
        // Reached only by a call from inside LoadEnvironment on this thread.
        if (g_loading)
            throw std::logic_error("The Windows environment was used while it was being created");
        g_loading = true;
        try {
            g_current = LoadEnvironment();
        } catch (...) {
            g_loading = false;
            throw;
        }
        g_loading = false;
    }
    return *g_current;
}

void ReloadEnvironment() {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_current.reset();
}

bool GetEnvironmentVariable(std::string_view name, std::string& value) {
    // Called for its side effect: the Windows variables must be set before they are looked up.
    Environment();
    if (name.empty())
        return false;
    // Entries without '=' or with an empty name are skipped. The first case-insensitive match
    // wins, so "temp" finds "TEMP=...".
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        size_t eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        if (SameText(entry.substr(0, eq), name)) {
            value = std::string(entry.substr(eq + 1));
            return true;
        }
    }
    return false;
}

// Cannot tell an unset variable from one that is set to an empty string.
std::string GetEnvironmentVariable(std::string_view name) {
    std::string value;
    GetEnvironmentVariable(name, value);
    return value;
}

// After each unsetenv the scan starts over, because unsetenv can change environ under the walk.
// The loop ends when a full pass removes nothing, and setenv then adds the name in the caller's
// spelling.
void SetEnvironmentVariable(std::string_view name, std::string_view value) {
    // Drop any spelling of the same name first so lookups stay unambiguous.
    for (bool removed = true; removed;) {
        removed = false;
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            size_t eq = entry.find('=');
            if (eq != std::string_view::npos && SameText(entry.substr(0, eq), name)) {
                unsetenv(std::string(entry.substr(0, eq)).c_str());
                removed = true;
                break;
            }
        }
    }
    setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

} // namespace win
