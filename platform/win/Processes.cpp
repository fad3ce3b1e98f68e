/*
 * Answers Windows-style process queries from /proc: a snapshot of all processes, a process's
 * module and full image name, its parent, whether it belongs to the caller's real uid, and ending
 * it. Every query reads the files of /proc/<pid> afresh, so a process can end between reads;
 * readers then return nullopt, and the snapshot skips that pid. ReadStat supplies parent, priority
 * and thread count, and ModuleName picks the name from the executable link, argv[0] or comm, in
 * that order. TerminateProcess signals through a pidfd where the kernel offers one, so its
 * ownership check and the kill concern the same process.
 */
#include "win/Processes.h"

#include "win/Paths.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <signal.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace win {

namespace {

std::string ProcPath(uint32_t pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// Reads a small /proc file whole; nullopt when it cannot be opened.
std::optional<std::string> ReadProcFile(const std::string& path) {
    // Reads until end of file, retrying EINTR; a read error discards what was read and gives
    // nullopt.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string content;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0) {
                ::close(fd);
                return std::nullopt;
            }
            break;
        }
        content.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

// Zero names no process, and a value above INT_MAX would turn into a negative pid_t, which kill()
// takes as a process group.
bool ValidPid(uint32_t pid) {
    return pid > 0 && pid <= static_cast<uint32_t>(INT_MAX);
}

// Host path of the process's executable. The kernel marks a replaced or
// deleted file with " (deleted)"; the image name is still the file's name.
std::optional<std::string> ExecutablePath(uint32_t pid) {
    std::string link = ProcPath(pid, "exe");
    std::string target(PATH_MAX, '\0');
    // readlink writes no terminating NUL; a result that fills the whole buffer may be cut short,
    // so it is refused.
    ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size())
        return std::nullopt;
    target.resize(static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    struct stat st {};
    // The suffix is stripped only when no file of the full name exists, so a file really named
    // with " (deleted)" keeps it; "/opt/app/run (deleted)" with no such file gives "/opt/app/run".
    if (target.size() > kDeleted.size() && target.ends_with(kDeleted) &&
        ::lstat(target.c_str(), &st) != 0)
        target.resize(target.size() - kDeleted.size());
    return target;
}

std::string BaseName(std::string_view path) {
    // A path without "/" is returned whole; one ending in "/" gives an empty name.
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

struct StatFields {
    std::string comm;
    uint32_t parentPid = 0;
    long priority = 0;
    long nice = 0;
    uint32_t threads = 0;
};

// The whole text must be a number: "12a" and "" fail, and so does a "-" sign for an unsigned T.
template <class T> bool ParseNumber(std::string_view text, T& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// /proc/<pid>/stat: "pid (comm) state ppid ...". comm may hold spaces and
// parentheses, so the fields start after the last ')'.
std::optional<StatFields> ReadStat(uint32_t pid) {
    auto text = ReadProcFile(ProcPath(pid, "stat"));
    if (!text)
        return std::nullopt;
    // comm can contain ")", so only the last ")" ends it.
    auto open = text->find('(');
    auto close = text->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    StatFields f;
    f.comm = text->substr(open + 1, close - open - 1);
    std::vector<std::string_view> fields; // fields[0] is field 3 (state)
    std::string_view rest(*text);
    rest.remove_prefix(close + 1);
    // Field N lands in fields[N - 3]: ppid 4 in fields[1], priority 18 in [15], nice 19 in [16],
    // num_threads 20 in [17], so at least 18 fields are required.
    while (!rest.empty()) {
        auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // ppid is field 4, priority 18, nice 19, num_threads 20.
    if (fields.size() < 18 || !ParseNumber(fields[1], f.parentPid) ||
        !ParseNumber(fields[15], f.priority) || !ParseNumber(fields[16], f.nice) ||
        !ParseNumber(fields[17], f.threads))
        return std::nullopt;
    return f;
}

// Windows base priority of the process's priority class.
int32_t BasePriority(const StatFields& f) {
    // Nice 15 and up gives 4, 1 to 14 gives 6, 0 gives 8, -1 to -10 gives 10 and lower gives 13;
    // nice 5 gives 6 and nice -15 gives 13.
    if (f.priority < 0) // a real-time scheduling policy
        return 24;
    if (f.nice >= 15)
        return 4;
    if (f.nice > 0)
        return 6;
    if (f.nice == 0)
        return 8;
    if (f.nice >= -10)
        return 10;
    return 13;
}

// Each source is tried only when the one before gives nothing, with comm as the last resort.
std::string ModuleName(uint32_t pid, const StatFields& stat) {
    if (auto exe = ExecutablePath(pid))
        return BaseName(*exe);
    if (auto cmdline = ReadProcFile(ProcPath(pid, "cmdline")); cmdline && !cmdline->empty()) {
        // cmdline separates arguments with NUL, so the view stops after argv[0]; an empty base
        // name falls through to comm.
        std::string_view argv0(cmdline->c_str()); // up to the first NUL
        std::string name = BaseName(argv0);
        if (!name.empty())
            return name;
    }
    return stat.comm;
}

// Real uid from /proc/<pid>/status ("Uid:\treal\teffective\t...").
std::optional<uid_t> RealUid(uint32_t pid) {
    auto status = ReadProcFile(ProcPath(pid, "status"));
    if (!status)
        return std::nullopt;
    // The leading "\n" anchors the match at a line start; pos + 5 skips "\nUid:", and the first
    // number after the blanks, the real uid, is taken.
    auto pos = status->find("\nUid:");
    if (pos == std::string::npos)
        return std::nullopt;
    std::string_view line(*status);
    line.remove_prefix(pos + 5);
    line = line.substr(0, line.find('\n'));
    auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return std::nullopt;
    line.remove_prefix(start);
    line = line.substr(0, line.find_first_of(" \t"));
    uid_t uid = 0;
    if (!ParseNumber(line, uid))
        return std::nullopt;
    return uid;
}

// ENOSYS, also when built without the call, lets TerminateProcess fall back to kill().
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int PidfdSendSignal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
    (void)pidfd;
    (void)sig;
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

std::vector<ProcessEntry> CreateProcessSnapshot() {
    std::vector<ProcessEntry> entries;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return entries;
    while (dirent* d = ::readdir(dir)) {
        uint32_t pid = 0;
        // Entries such as "self" fail to parse as a number and are skipped.
        if (!ParseNumber(std::string_view(d->d_name), pid) || !ValidPid(pid))
            continue;
        auto stat = ReadStat(pid);
        if (!stat)
            continue; // ended meanwhile
        ProcessEntry e;
        e.pid = pid;
        e.parentPid = stat->parentPid;
        e.exeFile = ModuleName(pid, *stat);
        e.threads = stat->threads;
        e.basePriority = BasePriority(*stat);
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    // readdir gives no order, so entries are sorted by pid.
    std::sort(entries.begin(), entries.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return entries;
}

std::optional<std::string> GetProcessModuleName(uint32_t pid) {
    if (!ValidPid(pid))
        return std::nullopt;
    // ReadStat comes first: a vanished process gives nullopt, and comm is needed as the last
    // fallback of ModuleName.
    auto stat = ReadStat(pid);
    if (!stat)
        return std::nullopt;
    return ModuleName(pid, *stat);
}

std::optional<std::string> QueryFullProcessImageName(uint32_t pid) {
    if (!ValidPid(pid))
        return std::nullopt;
    auto exe = ExecutablePath(pid);
    if (!exe)
        return std::nullopt;
    // An exception from ToWindowsPath becomes nullopt instead of reaching the caller.
    try {
        return ToWindowsPath(*exe);
    } catch (const std::exception&) {
        return std::nullopt; // the environment root is unusable
    }
}

std::optional<uint32_t> ParentProcessId(uint32_t pid) {
    if (!ValidPid(pid))
        return std::nullopt;
    auto stat = ReadStat(pid);
    if (!stat)
        return std::nullopt;
    return stat->parentPid;
}

bool CanOpenProcess(uint32_t pid) {
    if (!ValidPid(pid))
        return false;
    auto uid = RealUid(pid);
    // Only the real uid counts, compared with the caller's real uid; an unreadable status file
    // gives false.
    return uid && *uid == ::getuid();
}

bool TerminateProcess(uint32_t pid, uint32_t exitCode) {
    (void)exitCode; // a signal carries no exit code
    if (!ValidPid(pid))
        return false;
    const auto hostPid = static_cast<pid_t>(pid);
    int pidfd = PidfdOpen(hostPid);
    if (pidfd < 0) {
        // Any error other than ENOSYS means the process cannot be pinned, so nothing is signalled.
        if (errno != ENOSYS)
            return false; // gone (ESRCH) or not allowed
        // Old kernel: the pid could be reused between check and kill.
        if (!CanOpenProcess(pid))
            return false;
        return ::kill(hostPid, SIGKILL) == 0;
    }
    // The pidfd pins the process we check: if it ends and its pid is reused
    // after the check, the signal fails instead of hitting the newcomer.
    bool ok = CanOpenProcess(pid) && PidfdSendSignal(pidfd, SIGKILL) == 0;
    ::close(pidfd);
    // The pidfd is closed on both outcomes; ok is true only when the owner matched and SIGKILL was
    // sent.
    return ok;
}

uint32_t GetCurrentProcessId() {
    // The host pid serves as the Windows process id, as in every query above.
    return static_cast<uint32_t>(::getpid());
}

} // namespace win
