/*
 * Holds the shared helpers that the test programs link against. TempDir makes a unique folder
 * under MURMEL_TEST_TMP, or under the system temp folder when that variable is unset or empty. Its
 * destructor makes every entry writable again and then removes the whole tree. ScopedEnv and
 * ScopedEnvironmentRoot set an environment variable and put the earlier value back on destruction;
 * the environment root also reloads the win environment both times. Run starts a program with
 * piped standard streams and collects its output until it exits or a deadline passes. The
 * remaining functions build paths from environment variables and read or write whole files as raw
 * bytes.
 */
#include "support/TestSupport.h"

#include "win/Environment.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace test {

namespace {
fs::path TempBase() {
    // A set but empty MURMEL_TEST_TMP is treated as unset; a set one is created when missing.
    if (const char* t = std::getenv("MURMEL_TEST_TMP"); t && *t) {
        fs::create_directories(t);
        return t;
    }
    return fs::temp_directory_path();
}
} // namespace

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so the string's buffer holds the final name.
    std::string templ = (TempBase() / "murmel-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed for " + templ);
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Entries may have been made read-only by a test; give them back.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // Errors go into ec, so removal never throws from the destructor.
    fs::remove_all(path_, ec);
}

ScopedEnvironmentRoot::ScopedEnvironmentRoot() {
    // An empty previous_ later means "was unset", so an empty earlier value is restored as unset.
    if (const char* p = std::getenv("WINENV_ROOT"))
        previous_ = p;
    setenv("WINENV_ROOT", dir_.path().c_str(), 1);
    // Reloads after switching so the win environment sees the new root; the destructor reloads
    // again after restoring.
    win::ReloadEnvironment();
}

ScopedEnvironmentRoot::~ScopedEnvironmentRoot() {
    if (previous_.empty())
        unsetenv("WINENV_ROOT");
    else
        setenv("WINENV_ROOT", previous_.c_str(), 1);
    win::ReloadEnvironment();
}

// hadPrevious_ tells a variable set to an empty value apart from one that was unset, so either
// state comes back exactly.
ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* p = std::getenv(name_.c_str())) {
        previous_ = p;
        hadPrevious_ = true;
    }
    setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (hadPrevious_)
        setenv(name_.c_str(), previous_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

RunResult Run(const std::vector<std::string>& argv,
              const std::vector<std::pair<std::string, std::string>>& env, const std::string& input,
              int timeoutMs) {
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps the pipe ends out of the started program; dup2 clears that flag on the
    // copies at 0, 1 and 2, so only those survive exec.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (const auto& [k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // 127 is the exit code when exec fails, and Run reports it as is.
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // Writing to a child that has already exited would otherwise kill the test process with
    // SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty())
        (void)!write(inPipe[1], input.data(), input.size());
    // Closing the write end gives the child end-of-file on its standard input.
    close(inPipe[1]);

    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        // A poll timeout or an interrupted call just loops again, and the deadline is rechecked at
        // the top.
        if (poll(fds, 2, static_cast<int>(left)) <= 0)
            continue;
        for (auto& f : fds) {
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t n = read(f.fd, buf, sizeof buf);
            // End of file or a read error retires that pipe; the loop ends once both are closed.
            if (n <= 0) {
                close(f.fd);
                f.fd = -1;
                --open;
            } else {
                (f.fd == outPipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    if (timedOut)
        kill(pid, SIGKILL);
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for a timeout or a child ended by a signal; otherwise the child's own exit status
    // is returned.
    result.exitCode = (!timedOut && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

fs::path BinPath(const std::string& name) {
    const char* dir = std::getenv("MURMEL_BIN_DIR");
    // Relative defaults resolve against the current working folder.
    return fs::path(dir ? dir : "build/bin") / name;
}

fs::path SourcePath(const std::string& relative) {
    const char* dir = std::getenv("MURMEL_SOURCE_DIR");
    return fs::path(dir ? dir : ".") / relative;
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& file, const std::string& content) {
    if (file.has_parent_path())
        fs::create_directories(file.parent_path());
    // Missing parent folders are created first, and an existing file is truncated.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace test
