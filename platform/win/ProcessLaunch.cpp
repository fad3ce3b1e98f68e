/*
 * Starts a host program from a ProcessStart by fork and execve, with no shell in between. Launch
 * checks the request, then builds argv, the environment and a slot for the child's pid before
 * forking, because the child may only make async-signal-safe calls. A close-on-exec pipe tells the
 * parent how exec went: end of file means the new program replaced the child, while an int read
 * from it is the child's errno. A detached start forks a middle process that exits at once, so the
 * program ends up as a grandchild the caller need not reap.
 */
#include "win/ProcessLaunch.h"

#include "win/CommandLine.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace win {

namespace {

bool NamesVariable(const char* entry, std::string_view name) {
    // Matches only the whole name: for name "PATH" the entry "PATHEXT=x" fails because its fifth
    // character is not "=". strncmp stops at a shorter entry's NUL, so the index is read only
    // after a full match.
    return std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=';
}

// Each name ends up once: inherited copies of both command-line variables and of every name in
// start.variables are dropped, then the given values and the command line are appended. The pid
// variable gets its value later, in Launch and the child.
std::vector<std::string> ChildEnvironment(const ProcessStart& start) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        bool replaced =
            NamesVariable(*e, kCommandLineVariable) || NamesVariable(*e, kCommandLinePidVariable);
        for (const auto& [name, value] : start.variables)
            replaced = replaced || NamesVariable(*e, name);
        if (!replaced)
            env.emplace_back(*e);
    }
    for (const auto& [name, value] : start.variables)
        env.push_back(name + "=" + value);
    if (start.commandLine)
        env.push_back(std::string(kCommandLineVariable) + "=" + *start.commandLine);
    return env;
}

// Async-signal-safe decimal formatting for the forked child.
void WriteDecimal(char* out, long value) {
    // A long has at most 19 decimal digits, so 24 places suffice. Digits are gathered lowest first
    // and written back reversed: 4096 is collected as "6904" and written as "4096", and 0 still
    // writes "0". The output must hold up to 24 bytes, as the slot reserved in Launch does.
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 23);
    while (n > 0)
        *out++ = digits[--n];
    *out = '\0';
}

// The parent reads these sizeof(int) bytes as the child's errno; _exit(127) skips exit handlers
// and the stdio buffers copied from the caller.
[[noreturn]] void ChildFail(int pipeFd, int error) {
    (void)!::write(pipeFd, &error, sizeof error);
    ::_exit(127);
}

// Everything between fork and exec. Only async-signal-safe calls: another
// thread of the caller may hold the allocator's lock.
[[noreturn]] void ExecChild(int errorPipe, const char* path, char* const* argv, char* const* envp,
                            char* pidDigits, const char* dir, const std::array<int, 3>& stdio) {
    if (pidDigits)
        WriteDecimal(pidDigits, static_cast<long>(::getpid()));
    // Move the given descriptors out of the way first, so that one of them
    // being 0, 1 or 2 cannot be overwritten before it is used.
    int moved[3] = {-1, -1, -1};
    // F_DUPFD puts each copy at 10 or above. With stdio {1, 0, -1}, dup2 straight from the
    // originals would make 0 a copy of 1 before 0 is copied to 1. The copies stay open until exec,
    // where the range marked below closes them.
    for (int i = 0; i < 3; ++i)
        if (stdio[i] >= 0 && (moved[i] = ::fcntl(stdio[i], F_DUPFD, 10)) < 0)
            ChildFail(errorPipe, errno);
    for (int i = 0; i < 3; ++i)
        if (moved[i] >= 0 && ::dup2(moved[i], i) < 0)
            ChildFail(errorPipe, errno);
    if (dir && ::chdir(dir) != 0)
        ChildFail(errorPipe, errno);
    // Exec resets handled signals but keeps ignored ones, so every disposition is set back to
    // default here; SIGKILL and SIGSTOP cannot be changed.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &dfl, nullptr);
    // The mask survives exec, and Launch blocked every signal before fork, so it is cleared here.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Windows children inherit no handles unless asked to.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < 1024; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::execve(path, argv, envp);
    // Reached only when execve failed.
    ChildFail(errorPipe, errno);
}

// Forks (twice when detached) and execs. Returns the child's pid, 0 for a
// detached start, -1 with errno on failure.
pid_t Launch(const ProcessStart& start, bool detached) {
    // Environment entries cannot carry a NUL; a truncated text would start
    // something else than asked.
    auto hasNul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
    // An empty argument list would leave argv without argv[0]; variable names must be non-empty
    // and free of "=" so the entry reads back as the same name.
    bool bad = start.args.empty() || hasNul(start.file.native()) ||
               hasNul(start.workingFolder.native()) ||
               (start.commandLine && hasNul(*start.commandLine));
    for (const auto& a : start.args)
        bad = bad || hasNul(a);
    for (const auto& [name, value] : start.variables)
        bad = bad || name.empty() || hasNul(name) || hasNul(value) ||
              name.find('=') != std::string::npos;
    if (bad) {
        errno = EINVAL;
        return -1;
    }

    std::vector<std::string> env = ChildEnvironment(start);
    // The pid slot is appended after ChildEnvironment as 24 NULs; pidIndex is its index, and the
    // child writes its digits there.
    std::string pidPrefix = std::string(kCommandLinePidVariable) + "=";
    std::size_t pidIndex = env.size();
    if (start.commandLine)
        env.push_back(pidPrefix + std::string(24, '\0'));

    // execve takes char* const*, hence the const_cast; execve does not write through these
    // pointers.
    std::vector<char*> argv;
    for (const auto& a : start.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // envp and pidDigits point into env's strings, so nothing may be added to env after this;
    // pidDigits starts just past the variable's "NAME=" prefix.
    char* pidDigits = start.commandLine ? env[pidIndex].data() + pidPrefix.size() : nullptr;
    const std::string path = start.file.string();
    const std::string dirText = start.workingFolder.string();
    // An empty working folder gives nullptr, so the child keeps the caller's directory.
    const char* dir = dirText.empty() ? nullptr : dirText.c_str();

    int errPipe[2];
    // The write end is close-on-exec: a successful exec closes it and the parent reads end of
    // file.
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return -1;
    // With a standard descriptor closed the pipe could land on 0, 1 or 2,
    // and the child's dup2 would then close it before exec.
    for (int& fd : errPipe)
        if (fd < 3) {
            // F_DUPFD_CLOEXEC with 3 moves the end to the lowest free descriptor from 3 on,
            // keeping close-on-exec; errno is saved across the closes of the failure path.
            int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (high < 0) {
                int error = errno;
                ::close(errPipe[0]);
                ::close(errPipe[1]);
                errno = error;
                return -1;
            }
            ::close(fd);
            fd = high;
        }
    // No handler of the caller may run in the child before the reset.
    sigset_t all, previous;
    sigfillset(&all);
    // All signals stay blocked from before fork until the child has reset its dispositions, and in
    // the parent until the previous mask is restored.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t first = ::fork();
    if (first == 0) {
        ::close(errPipe[0]);
        // The middle process forks the program and exits; the program keeps the pipe's write end,
        // so the parent's read still waits for its exec.
        if (detached) {
            pid_t child = ::fork();
            if (child < 0)
                ChildFail(errPipe[1], errno);
            if (child > 0)
                ::_exit(0);
        }
        ExecChild(errPipe[1], path.c_str(), argv.data(), envp.data(), pidDigits, dir, start.stdio);
    }
    // fork's errno is kept before the calls below can overwrite it.
    int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(errPipe[1]);
    if (first < 0) {
        ::close(errPipe[0]);
        errno = forkError;
        return -1;
    }
    // The middle process exits right away, so it is reaped here.
    if (detached) {
        // ECHILD: the caller reaps children itself (SIGCHLD ignored or a
        // catch-all handler); the middle process is gone either way.
        while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // Blocks until exec has closed every copy of the write end or a child has written its errno.
    int childError = 0;
    ssize_t n;
    do {
        n = ::read(errPipe[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    ::close(errPipe[0]);
    // n == 0: exec succeeded.
    if (n == 0)
        return detached ? 0 : first; // the pipe closed on exec
    // The failed child exited with 127; reaping it leaves no zombie. A detached middle process was
    // already reaped above.
    if (!detached)
        while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
        }
    // A short read cannot give a whole errno, so EIO is reported.
    errno = n == static_cast<ssize_t>(sizeof childError) ? childError : EIO;
    return -1;
}

} // namespace

// stat follows links; only regular files pass, and then the first four bytes decide.
ProgramFile ClassifyProgramFile(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return ProgramFile::NotProgram;
    char magic[4] = {};
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? ::read(fd, magic, sizeof magic) : -1;
    if (fd >= 0)
        ::close(fd);
    if (n == 4 && std::memcmp(magic,
                              "\x7f"
                              "ELF",
                              4) == 0)
        return ProgramFile::Elf;
    // A file of only two or three bytes that starts with "#!" still counts as a script.
    if (n >= 2 && magic[0] == '#' && magic[1] == '!')
        return ProgramFile::Script;
    return ProgramFile::NotProgram;
}

bool PrepareProgramFile(const std::filesystem::path& file) {
    switch (ClassifyProgramFile(file)) {
    case ProgramFile::NotProgram:
        return false;
    case ProgramFile::Script:
        return ::access(file.c_str(), X_OK) == 0;
    case ProgramFile::Elf:
        break;
    }
    // For an ELF without execute permission, u+x is added to its permission bits (07777 drops the
    // file type bits) and access is asked again, which gives the final answer.
    if (::access(file.c_str(), X_OK) == 0)
        return true;
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 &&
           ::chmod(file.c_str(), (st.st_mode & 07777) | S_IXUSR) == 0 &&
           ::access(file.c_str(), X_OK) == 0;
}

bool StartDetachedProcess(const ProcessStart& start) {
    // Launch returns 0 only for a detached start whose exec succeeded.
    return Launch(start, true) == 0;
}

pid_t StartChildProcess(const ProcessStart& start) {
    return Launch(start, false);
}

// A child killed by SIGKILL (9) gives 137; any other status, such as a stopped child, gives 1.
int ExitCodeOf(int waitStatus) {
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return 1;
}

std::optional<int> WaitForChildProcess(pid_t pid) {
    int status = 0;
    // EINTR retries the wait; any other failure, such as ECHILD, gives nullopt.
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid)
            return ExitCodeOf(status);
        if (errno != EINTR)
            return std::nullopt;
    }
}

} // namespace win
