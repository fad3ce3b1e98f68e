/*
 * Finds the Windows program that a command name stands for and runs it as a child, with its
 * standard streams copied to and from the caller's C++ streams. FindProgram builds candidate
 * Windows paths and maps each to a host file through ExistingFile. Classify then decides from the
 * file's kind and execute bit. RunProgram gives each stream a descriptor handed over by the
 * caller, /dev/null or a pipe whose own end does not block. It starts the child under WaitSignals
 * and loops on poll, feeding input and draining output until waitpid reports the exit.
 * WaitForLeftBehindProcesses rescans /proc for adopted children until none of them writes to the
 * console.
 */
#include "Programs.h"

#include "Interpreter.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/ProcessLaunch.h"
#include "win/Text.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace cmd {

namespace {

namespace fs = std::filesystem;

// A regular file at `windowsPath` (links followed); nullopt otherwise.
std::optional<fs::path> ExistingFile(const std::string& windowsPath) {
    // A Windows path with no host equivalent gives nullopt, just as a missing file does; stat
    // follows links, so a link to a regular file counts and a link to a folder does not.
    auto host = win::ToHostPath(windowsPath);
    struct stat st {};
    if (!host || ::stat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return host;
}

// Starts from NotProgram, so only the two program kinds can become Found; NotFound is left to
// callers that found no file at all.
ProgramLookup Classify(const fs::path& host, const std::string& windows) {
    ProgramLookup result{ProgramLookup::NotProgram, host, windows};
    switch (win::ClassifyProgramFile(host)) {
    case win::ProgramFile::Elf:
        result.status = ProgramLookup::Found; // a missing execute bit is given back at the start
        break;
    case win::ProgramFile::Script:
        // A script counts only when the calling user may execute it; access checks with the real
        // user and group IDs.
        if (::access(host.c_str(), X_OK) == 0)
            result.status = ProgramLookup::Found;
        break;
    case win::ProgramFile::NotProgram:
        break;
    }
    return result;
}

// Owns one file descriptor and closes it on reset or destruction; move-only, so each descriptor
// has a single owner, and a moved-from object holds -1, the empty state that converts to false.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        // Without this guard a self-move would close the descriptor it is about to keep.
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A pipe whose end on our side does not block.
bool MakePipe(Descriptor& readEnd, Descriptor& writeEnd, bool ourEndIsRead) {
    int fds[2];
    // O_CLOEXEC closes both ends in any program started by exec, unless an end is first copied to
    // another descriptor number.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd = Descriptor(fds[0]);
    writeEnd = Descriptor(fds[1]);
    // Only our end is made non-blocking; the child's end keeps ordinary blocking I/O. For example,
    // ourEndIsRead=true, used for output pipes, sets O_NONBLOCK on fds[0].
    int ours = ourEndIsRead ? fds[0] : fds[1];
    return ::fcntl(ours, F_SETFL, ::fcntl(ours, F_GETFL) | O_NONBLOCK) == 0;
}

// While cmd.exe waits for a program, Ctrl+C and Ctrl+\ are the program's
// (they reach the whole foreground group); a write into a pipe the program
// closed must not end cmd.exe either.
class WaitSignals {
public:
    // SIGINT and SIGQUIT are ignored and their old actions saved. SIGPIPE is blocked in this
    // thread rather than ignored, so a write to a closed pipe fails with EPIPE instead of ending
    // the process. A SIGPIPE already pending is recorded, so that the destructor discards only one
    // raised during the wait.
    WaitSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGINT, &ignore, &oldInt_);
        ::sigaction(SIGQUIT, &ignore, &oldQuit_);
        sigset_t pipeSet, pending;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask_);
        sigpending(&pending);
        pipeWasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~WaitSignals() {
        sigset_t pipeSet, pending;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        sigpending(&pending);
        // While blocked, a SIGPIPE from the wait stays pending; it is taken with a zero timeout
        // before the old mask returns, or unblocking would deliver it. The wait is retried on
        // EINTR.
        if (!pipeWasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGQUIT, &oldQuit_, nullptr);
    }
    WaitSignals(const WaitSignals&) = delete;
    WaitSignals& operator=(const WaitSignals&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldQuit_ {};
    sigset_t oldMask_{};
    bool pipeWasPending_ = false;
};

// Copies what is readable now into `to`; false at the end of the pipe.
bool ReadAvailable(int fd, std::ostream& to) {
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            to.write(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        to.flush();
        return false; // end, or an error that ends the copy just the same
    }
}

bool IsNullDevice(const struct stat& st) {
    // Matched by character-device type and device number, not by path, so any node for the same
    // device counts.
    return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    // Device and inode identify one file, whatever path or descriptor reached it.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct ChildScan {
    bool onConsole = false; // a child's standard output or error is the console
    bool ended = false;     // a child ended during the scan: its children may be missing
};

// Reaps the children that ended, then looks at the others.
ChildScan ScanChildren(const struct stat& console) {
    // Reaps every already-ended child without blocking, discarding its status, so that those
    // children are not listed below; a child that ends after this shows up as state Z.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    ChildScan scan;
    // Parent PIDs read from /proc are compared with this PID as decimal text.
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        // Only all-digit entries are processes; entries such as "self" are skipped.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::FILE* f = std::fopen(("/proc/" + pid + "/stat").c_str(), "re");
        if (!f)
            continue;
        char line[1024];
        // At most 1023 bytes are read and then terminated; the fields needed come right after the
        // command name.
        std::size_t n = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        line[n] = '\0';
        std::string stat(line);
        // The command name in parentheses may itself contain ')' or spaces, so the last ')' ends
        // it; state and parent PID are the next two fields.
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2 ||
            std::to_string(parent) != self)
            continue;
        // The listing of /proc was read before this child ended; the children
        // it handed to us then are not in it.
        if (state == 'Z') {
            scan.ended = true;
            continue;
        }
        // stat on /proc/<pid>/fd/N follows the link to the open file; a child that closed the
        // descriptor, or whose entry cannot be read, does not count.
        for (const char* fd : {"/fd/1", "/fd/2"}) {
            struct stat st {};
            if (::stat(("/proc/" + pid + fd).c_str(), &st) == 0 && SameFile(st, console))
                scan.onConsole = true;
        }
    }
    return scan;
}

} // namespace

ProgramLookup FindProgram(std::string_view name, std::string_view currentFolder) {
    // Empty names and names with an embedded NUL return the default result, NotFound.
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return {};
    std::string file(name);
    // Example: "app" is looked up as "app.exe"; "SETUP.EXE" passes because the extension is
    // lowered first; "run.bat" gives NotFound.
    std::string ext = win::AsciiLowerCase(win::ExtractFileExt(file));
    if (ext.empty())
        file += ".exe";
    else if (ext != ".exe" && ext != ".com")
        return {};

    std::vector<std::string> candidates;
    // A colon or either slash makes the name a path, and that single path is the only candidate.
    if (file.find_first_of("\\/:") != std::string::npos) {
        std::string full = FullPath(file, currentFolder);
        if (full.empty())
            return {}; // UNC: no stand-in
        candidates.push_back(full);
    } else {
        candidates.push_back(win::IncludeTrailingPathDelimiter(currentFolder) + file);
        win::Environment(); // SYSTEMROOT
        if (std::string root = win::GetEnvironmentVariable("SYSTEMROOT"); !root.empty()) {
            // Order: current folder, then System32, then the system root itself; with SYSTEMROOT
            // unset, only the current folder is tried.
            candidates.push_back(win::IncludeTrailingPathDelimiter(root) + "System32\\" + file);
            candidates.push_back(win::IncludeTrailingPathDelimiter(root) + file);
        }
    }
    // The first existing regular file decides even when Classify rejects it, so a non-program in
    // the current folder hides a same-named program in System32.
    for (const auto& candidate : candidates)
        if (auto host = ExistingFile(candidate))
            return Classify(*host, candidate);
    return {};
}

// Any failure before the start returns started=false with an errno; once started, the child is
// waited for and its exit code returned.
ProgramResult RunProgram(const fs::path& file, const std::vector<std::string>& arguments,
                         const std::string& commandLine, const fs::path& folder,
                         const ProgramStreams& streams) {
    ProgramResult result;
    auto fail = [&](int error) {
        result.error = error;
        return result;
    };
    if (!win::PrepareProgramFile(file))
        return fail(errno ? errno : ENOEXEC);

    win::ProcessStart start;
    start.file = file;
    // argv[0] is the host path of the file, followed by the arguments as given.
    start.args.push_back(file.string());
    start.args.insert(start.args.end(), arguments.begin(), arguments.end());
    start.commandLine = commandLine;
    start.workingFolder = folder;

    Descriptor nullDevice;
    // /dev/null is opened only when some stream needs it, at most once, and shared by all such
    // streams.
    auto null = [&]() {
        if (!nullDevice)
            nullDevice = Descriptor(::open("/dev/null", O_RDWR | O_CLOEXEC));
        return nullDevice.get();
    };
    // Child ends are closed here once the program has them.
    Descriptor childIn, childOut, childErr;
    Descriptor feed, fromOut, fromErr;

    // For each stream, a caller's descriptor comes first; a missing stream or one without a buffer
    // gets /dev/null; anything else gets a pipe.
    if (streams.fds[0] >= 0) {
        start.stdio[0] = streams.fds[0];
    } else if (!streams.in || !streams.in->rdbuf()) {
        start.stdio[0] = null();
    } else {
        if (!MakePipe(childIn, feed, false))
            return fail(errno);
        start.stdio[0] = childIn.get();
    }
    if (streams.fds[1] >= 0) {
        start.stdio[1] = streams.fds[1];
    } else if (!streams.out || !streams.out->rdbuf()) {
        start.stdio[1] = null();
    } else {
        if (!MakePipe(fromOut, childOut, true))
            return fail(errno);
        start.stdio[1] = childOut.get();
    }
    if (streams.fds[2] >= 0) {
        start.stdio[2] = streams.fds[2];
    } else if (!streams.err || !streams.err->rdbuf()) {
        start.stdio[2] = null();
    } else if (streams.err == streams.out && childOut) {
        start.stdio[2] = childOut.get(); // 2>&1: one pipe keeps the order
    } else {
        if (!MakePipe(fromErr, childErr, true))
            return fail(errno);
        start.stdio[2] = childErr.get();
    }
    for (int fd : start.stdio)
        if (fd < 0)
            return fail(EBADF); // /dev/null could not be opened

    // Anything written before must come out before the program's output.
    if (streams.out)
        streams.out->flush();
    if (streams.err)
        streams.err->flush();
    // Flushes every C stdio output stream as well.
    std::fflush(nullptr);

    // Installed before the start and restored at whichever return leaves this scope.
    WaitSignals signals;
    pid_t pid = win::StartChildProcess(start);
    if (pid < 0)
        return fail(errno);
    result.started = true;
    // Our copies of the child's ends must close: an output pipe reaches end of file only when no
    // write end remains open.
    childIn.reset();
    childOut.reset();
    childErr.reset();
    nullDevice.reset();

    // Without pidfd_open the result is -1, which leaves exitWatch empty, and the loop then polls
    // every 20 ms.
    Descriptor exitWatch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    std::string pending; // read from the input, not yet in the pipe
    bool inputDone = !feed;
    std::optional<int> status;
    while (!status) {
        // A new block of input is read only after the previous one is fully in the pipe, so
        // pending never holds more than 16384 bytes; a read of zero bytes ends the input.
        if (feed && pending.empty() && !inputDone) {
            char buf[16384];
            streams.in->read(buf, sizeof buf);
            pending.assign(buf, static_cast<std::size_t>(streams.in->gcount()));
            if (pending.empty()) {
                inputDone = true;
                feed.reset(); // the program sees the end of its input
            }
        }
        pollfd polls[4];
        nfds_t count = 0;
        auto add = [&](const Descriptor& d, short events) {
            if (d)
                polls[count++] = {d.get(), events, 0};
        };
        add(fromOut, POLLIN);
        add(fromErr, POLLIN);
        add(feed, POLLOUT);
        add(exitWatch, POLLIN);
        // No pipes and no pidfd are left, so the loop blocks in WaitForChildProcess; a missing
        // status becomes exit code 1.
        if (count == 0) {
            status = win::WaitForChildProcess(pid).value_or(1);
            break;
        }
        // Without a pidfd the end of the program is looked for now and then.
        int r = ::poll(polls, count, exitWatch ? -1 : 20);
        // A poll error other than EINTR leaves the loop, and the child is then waited for after
        // it.
        if (r < 0 && errno != EINTR)
            break;
        // Reads are tried on each pass, whatever poll reported; the read ends never block.
        if (fromOut && !ReadAvailable(fromOut.get(), *streams.out))
            fromOut.reset();
        if (fromErr && !ReadAvailable(fromErr.get(), *streams.err))
            fromErr.reset();
        while (feed && !pending.empty()) {
            // With SIGPIPE blocked, writing to a pipe the program closed returns EPIPE and takes
            // the last branch.
            ssize_t n = ::write(feed.get(), pending.data(), pending.size());
            if (n > 0) {
                pending.erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                break;
            } else {
                feed.reset(); // the program closed its input
                inputDone = true;
            }
        }
        int waitStatus = 0;
        // A readable pidfd only wakes the loop; the exit status itself always comes from waitpid.
        pid_t w = ::waitpid(pid, &waitStatus, WNOHANG);
        if (w == pid)
            status = win::ExitCodeOf(waitStatus);
        else if (w < 0 && errno != EINTR)
            status = 1;
    }
    // Reached only after a poll error broke the loop.
    if (!status)
        status = win::WaitForChildProcess(pid).value_or(1);
    // The program is gone; what it wrote is in the pipes. Anything it left
    // running may hold them open, so take only what is there now.
    if (fromOut)
        ReadAvailable(fromOut.get(), *streams.out);
    if (fromErr)
        ReadAvailable(fromErr.get(), *streams.err);
    if (streams.out)
        streams.out->flush();
    if (streams.err)
        streams.err->flush();
    result.exitCode = *status;
    return result;
}

// Returns at once when fstat fails or the console is the null device. Otherwise, while any child
// writes to the console, it sleeps 50 ms and scans again. When none does, it scans once more if a
// child ended during the scan, since that child's orphans may not yet have been listed, and
// returns otherwise.
void WaitForLeftBehindProcesses(int consoleFd) {
    struct stat console {};
    if (::fstat(consoleFd, &console) != 0 || IsNullDevice(console))
        return;
    // Interrupts from the terminal reach the processes left behind, not this wait.
    WaitSignals signals;
    for (;;) {
        ChildScan scan = ScanChildren(console);
        if (scan.onConsole)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        else if (!scan.ended)
            return;
    }
}

} // namespace cmd
