#include "Reset.h"

#include "MainUI.h"
#include "TestHook.h"
#include "tav/Paths.h"
#include "ui/Dialogs.h"
#include "win/Paths.h"
#include "win/Processes.h"
#include "win/Text.h"

// Process handles and a deletion that cannot be led along a symbolic link
// need descriptors; nothing above the platform offers them yet.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace chat {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- paths

std::string NormalizeDrivePath(std::string_view WindowsPath) {
    std::string path(WindowsPath);
    for (char& c : path)
        if (c == '/')
            c = '\\';
    const bool letter = path.size() >= 2 &&
                        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (!letter || path[1] != ':' || (path.size() > 2 && path[2] != '\\'))
        return {};
    std::vector<std::string> parts;
    std::istringstream rest(path.substr(2));
    for (std::string part; std::getline(rest, part, '\\');) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                return {};
            parts.pop_back();
            continue;
        }
        // Windows ignores trailing dots and blanks of a name.
        while (!part.empty() && (part.back() == '.' || part.back() == ' '))
            part.pop_back();
        if (!part.empty())
            parts.push_back(part);
    }
    std::string result(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
    result += ':';
    if (parts.empty())
        return result + '\\';
    for (const auto& part : parts)
        result += '\\' + part;
    return result;
}

namespace {

bool IsDriveRoot(const std::string& normalized) {
    return normalized.size() == 3 && normalized[2] == '\\';
}

bool StrictlyInside(const fs::path& parent, const fs::path& child) {
    const std::string p = parent.string(), c = child.string();
    return c.size() > p.size() + 1 && c.compare(0, p.size(), p) == 0 &&
           (p.back() == '/' || c[p.size()] == '/');
}

[[noreturn]] void Refuse(std::string_view folder, std::string_view why) {
    throw EUnsafeDataFolder("The data folder \"" + std::string(folder) +
                            "\" was not deleted: " + std::string(why) + ".");
}

fs::path CanonicalProfile(std::string_view folder, const std::string& profile) {
    const auto host = win::ToHostPath(profile);
    std::error_code ec;
    const fs::path canonical = host ? fs::weakly_canonical(*host, ec) : fs::path();
    if (!host || ec)
        Refuse(folder, "the user's profile folder cannot be found");
    return canonical;
}

// The user's shell folders and the application-data roots, normalized.
std::vector<std::string> UserFolders() {
    std::vector<std::string> folders;
    auto add = [&](const std::string& path) {
        if (std::string n = NormalizeDrivePath(path); !n.empty())
            folders.push_back(std::move(n));
    };
    for (int f = static_cast<int>(tav::TUserShellFolder::Libraries);
         f <= static_cast<int>(tav::TUserShellFolder::Downloads); ++f)
        add(tav::GetUserShellFolder(static_cast<tav::TUserShellFolder>(f)));
    for (const char* variable : {"%APPDATA%", "%LOCALAPPDATA%", "%TEMP%", "%TMP%"})
        add(tav::ExpandPath(variable));
    add(tav::ExpandPath("%USERPROFILE%\\AppData"));
    return folders;
}

} // namespace

void CheckDataFolder(std::string_view Folder, std::string_view Profile) {
    if (Folder.find_first_not_of(" \t") == std::string_view::npos)
        Refuse(Folder, "its path is empty");
    const std::string folder = NormalizeDrivePath(Folder);
    if (folder.empty())
        Refuse(Folder, "it is not an absolute path on a drive");
    if (IsDriveRoot(folder))
        Refuse(Folder, "it is the root of a drive");
    const std::string profile = NormalizeDrivePath(Profile);
    if (profile.empty() || IsDriveRoot(profile))
        Refuse(Folder, "the user's profile folder is unknown");
    const std::string upperFolder = win::UpperCase(folder);
    const std::string upperProfile = win::UpperCase(profile);
    if (upperFolder == upperProfile)
        Refuse(Folder, "it is the user's profile folder");
    if (upperFolder.compare(0, upperProfile.size() + 1, upperProfile + '\\') != 0)
        Refuse(Folder, "it lies outside the user's profile folder");
    // Nor may it hold one of the user's own folders (application data,
    // documents, the desktop, the Start menu ...).
    for (const std::string& own : UserFolders()) {
        const std::string upperOwn = win::UpperCase(own);
        if (upperOwn == upperFolder ||
            upperOwn.compare(0, upperFolder.size() + 1, upperFolder + '\\') == 0)
            Refuse(Folder, "it is or holds the user's folder \"" + own + "\"");
    }

    // On disk: the folder must not be a link itself, nor lead elsewhere
    // through a linked folder above it.
    const auto host = win::ToHostPath(folder);
    if (!host)
        Refuse(Folder, "it is not a path of this environment");
    std::error_code ec;
    const auto status = fs::symlink_status(*host, ec);
    if (status.type() == fs::file_type::not_found)
        return;
    if (ec)
        Refuse(Folder, ec.message());
    if (status.type() == fs::file_type::symlink)
        Refuse(Folder, "it is a symbolic link");
    if (status.type() != fs::file_type::directory)
        Refuse(Folder, "it is not a folder");
    const fs::path canonicalProfile = CanonicalProfile(Folder, profile);
    const fs::path canonical = fs::weakly_canonical(*host, ec);
    if (ec || !StrictlyInside(canonicalProfile, canonical))
        Refuse(Folder, "on disk it leads outside the user's profile folder");
    for (const std::string& own : UserFolders()) {
        const auto ownHost = win::ToHostPath(own);
        std::error_code ownError;
        const fs::path ownCanonical =
            ownHost ? fs::weakly_canonical(*ownHost, ownError) : fs::path();
        if (!ownCanonical.empty() && !ownError &&
            (ownCanonical == canonical || StrictlyInside(canonical, ownCanonical)))
            Refuse(Folder, "on disk it is or holds the user's folder \"" + own + "\"");
    }
}

// ---------------------------------------------------------------- deletion

namespace {

// Deep enough for any data the program keeps; deeper trees stay.
constexpr int kMaxDepth = 128;

class Fd {
public:
    explicit Fd(int fd = -1) : FFd(fd) {}
    ~Fd() {
        if (FFd >= 0)
            ::close(FFd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return FFd; }
    explicit operator bool() const { return FFd >= 0; }

private:
    int FFd;
};

std::string FdPath(int fd) {
    std::error_code ec;
    const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::string() : target.string();
}

// Gives the owner full rights on a folder it could not open, by a handle
// that cannot have been opened on a link.
void MakeFolderAccessible(int parent, const char* name) {
    Fd path(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!path || ::fstat(path.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return;
    ::chmod(("/proc/self/fd/" + std::to_string(path.get())).c_str(),
            (st.st_mode & 07777) | S_IRWXU);
}

int OpenFolder(int parent, const char* name) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        MakeFolderAccessible(parent, name);
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    return fd;
}

void MakeWritable(int dir) {
    struct stat st {};
    if (::fstat(dir, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(dir, (st.st_mode & 07777) | S_IRWXU);
}

bool Unlink(int dir, const char* name, int flags) {
    if (::unlinkat(dir, name, flags) == 0)
        return true;
    if (errno != EACCES && errno != EPERM)
        return false;
    MakeWritable(dir);
    return ::unlinkat(dir, name, flags) == 0;
}

std::vector<std::string> Names(int dir) {
    std::vector<std::string> names;
    const int copy = ::dup(dir);
    if (copy < 0)
        return names;
    DIR* d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return names;
    }
    ::rewinddir(d);
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

// Every entry is named relative to the open folder, so the walk stays in
// the folders it opened whatever is renamed or swapped meanwhile.
void RemoveContents(int dir, dev_t device, int depth) {
    MakeWritable(dir);
    for (const std::string& name : Names(dir)) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            Unlink(dir, name.c_str(), 0); // links go as links
            continue;
        }
        if (st.st_dev != device || depth >= kMaxDepth)
            continue; // another file system mounted here, or too deep
        {
            Fd sub(OpenFolder(dir, name.c_str()));
            struct stat opened {};
            if (!sub || ::fstat(sub.get(), &opened) != 0 || opened.st_dev != device ||
                opened.st_ino != st.st_ino)
                continue;
            RemoveContents(sub.get(), device, depth + 1);
        }
        Unlink(dir, name.c_str(), AT_REMOVEDIR);
    }
}

} // namespace

void DeleteDataFolder(std::string_view Folder, std::string_view Profile) {
    CheckDataFolder(Folder, Profile);
    const std::string folder = NormalizeDrivePath(Folder);
    const fs::path host = win::HostPath(folder);
    int opened = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0 && errno == EACCES) {
        MakeFolderAccessible(AT_FDCWD, host.c_str());
        opened = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    const int openError = errno;
    Fd top(opened);
    if (!top) {
        if (openError == ENOENT)
            return;
        if (openError == ELOOP || openError == ENOTDIR)
            Refuse(Folder, "it is not a folder of its own");
        Refuse(Folder, std::strerror(openError));
    }
    // What was opened, not what the path says now, has to be in the profile.
    const fs::path canonicalProfile = CanonicalProfile(Folder, NormalizeDrivePath(Profile));
    if (!StrictlyInside(canonicalProfile, FdPath(top.get())))
        Refuse(Folder, "on disk it leads outside the user's profile folder");
    struct stat st {};
    if (::fstat(top.get(), &st) != 0)
        return;
    RemoveContents(top.get(), st.st_dev, 0);
    // Removed by name from the folder above, which was resolved just now;
    // a link put in its place is not a folder and stays.
    ::rmdir(host.c_str());
}

// ---------------------------------------------------------------- processes

namespace {

int PidfdOpen(std::uint32_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

bool PidfdKill(int fd) {
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
#else
    (void)fd;
    return false;
#endif
}

// A pidfd turns readable once its process has ended.
bool Ended(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

bool IsOwnRunningChild(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    // pid (comm) state ppid ...: comm may hold blanks and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    return state != 'Z' && state != 'X' && ppid == static_cast<long>(::getpid());
}

} // namespace

TChildProcessHandles::~TChildProcessHandles() {
    CloseAll();
}

TChildProcessHandles::TChildProcessHandles(TChildProcessHandles&& Other) noexcept
    : FHandles(std::move(Other.FHandles)) {
    Other.FHandles.clear();
}

TChildProcessHandles& TChildProcessHandles::operator=(TChildProcessHandles&& Other) noexcept {
    if (this != &Other) {
        CloseAll();
        FHandles = std::move(Other.FHandles);
        Other.FHandles.clear();
    }
    return *this;
}

void TChildProcessHandles::CloseAll() {
    for (const Handle& h : FHandles)
        ::close(h.Fd);
    FHandles.clear();
}

TChildProcessHandles TChildProcessHandles::Open(const std::vector<std::uint32_t>& Pids) {
    TChildProcessHandles result;
    for (const std::uint32_t pid : Pids) {
        if (pid == 0 || pid == static_cast<std::uint32_t>(::getpid()))
            continue;
        const int fd = PidfdOpen(pid);
        if (fd < 0)
            continue;
        // The handle holds whatever ran under the id when it was opened. A
        // child of ours cannot hand its id on before we collect it, so if
        // the id still names a running child now and the handle's process
        // has not ended, both are the same process.
        if (!IsOwnRunningChild(pid) || Ended(fd)) {
            ::close(fd);
            continue;
        }
        result.FHandles.push_back({fd, pid});
    }
    return result;
}

std::size_t TChildProcessHandles::Running() const {
    std::size_t n = 0;
    for (const Handle& h : FHandles)
        n += Ended(h.Fd) ? 0 : 1;
    return n;
}

std::size_t TChildProcessHandles::WaitOrKill(std::chrono::milliseconds Timeout, void (*Idle)()) {
    using Clock = std::chrono::steady_clock;
    auto waitUntil = [&](Clock::time_point end) {
        while (Running() > 0 && Clock::now() < end) {
            if (Idle)
                Idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    waitUntil(Clock::now() + Timeout);
    std::size_t killed = 0;
    for (const Handle& h : FHandles)
        if (!Ended(h.Fd) && PidfdKill(h.Fd))
            ++killed;
    // A killed process lets go of its files only once it is gone.
    if (killed > 0)
        waitUntil(Clock::now() + std::chrono::milliseconds(1000));
    return killed;
}

std::vector<std::uint32_t> WebViewProcessIds() {
    std::vector<std::uint32_t> pids;
    const std::uint32_t self = win::GetCurrentProcessId();
    for (const win::ProcessEntry& e : win::CreateProcessSnapshot())
        if (e.parentPid == self && e.exeFile.rfind("WebKit", 0) == 0)
            pids.push_back(e.pid);
    return pids;
}

// ---------------------------------------------------------------- the reset

void StopMainFormTimers(TMainForm& Form) {
    for (ui::TTimer* timer :
         {Form.StartURLLoader, Form.PeriodicUpdaterTask, Form.DelayedUpdateCheck, Form.DebugStat})
        if (timer)
            timer->SetEnabled(false);
}

void ResetAndExit(TMainForm& Form) {
    const std::string profile = tav::GetUserShellFolder(tav::TUserShellFolder::UserProfile);
    CheckDataFolder(AppData, profile);
    testhook::Event("reset start");

    StopMainFormTimers(Form);
    TChildProcessHandles processes = TChildProcessHandles::Open(WebViewProcessIds());
    // Everything that might still reach for the web view checks Browser.
    TMainBrowser* browser = Form.Browser;
    Form.Browser = nullptr;
    delete browser;
    const std::size_t count = processes.Count();
    const std::size_t killed = processes.WaitOrKill(std::chrono::milliseconds(2000),
                                                    [] { ui::Application->ProcessMessages(); });
    testhook::Event("reset processes " + std::to_string(count) + " killed " +
                    std::to_string(killed));

    try {
        DeleteDataFolder(AppData, profile);
        testhook::Event("reset deleted");
        ui::MessageDlg("The application will now close to finalize the deletion process.",
                       ui::mtInformation, {ui::mbOK}, 0);
    } catch (const EUnsafeDataFolder& e) {
        // Swapped for something else since the check: the web view is gone
        // all the same, so the program still ends.
        testhook::Event(std::string("reset refused ") + e.what());
        ui::MessageDlg(e.what(), ui::mtError, {ui::mbOK}, 0);
    }
    testhook::Event("reset exit");
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace chat
