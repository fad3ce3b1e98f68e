/*
 * Maps the parent process to a command-prompt path and writes console output to standard output.
 * ParentProcessImagePath asks the process helpers for the parent's module name, treats known host
 * shells and cmd.exe as the command prompt, and otherwise returns the parent's full image path.
 * WriteConsole flushes stdio before writing to the descriptor directly. WriteAll blocks SIGPIPE
 * for the write and takes back any SIGPIPE the write itself raised, so the caller's signal mask
 * and pending signals end as they were.
 */
#include "win/Console.h"

#include "win/Processes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace win {

namespace {

bool IsCommandPrompt(std::string name) {
    if (!name.empty() && name.front() == '-') // a login shell's argv[0]
        name.erase(0, 1);
    static constexpr std::array<std::string_view, 11> kShells = {
        "bash", "sh", "dash", "zsh", "fish", "ksh", "ksh93", "mksh", "tcsh", "csh", "rbash"};
    // Shell names are compared case-sensitively; only cmd.exe is compared after lowering.
    if (std::find(kShells.begin(), kShells.end(), name) != kShells.end())
        return true;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name == "cmd.exe";
}

// write(2) in full; SIGPIPE from a vanished reader is swallowed so a console
// that went away does not end the program.
void WriteAll(int fd, std::string_view text) {
    sigset_t pipeSet, oldSet, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    sigpending(&pending);
    // Records whether SIGPIPE was already pending, so that only a SIGPIPE caused by this write is
    // consumed.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;

    bool broken = false;
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            broken = errno == EPIPE;
            break;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    // A zero-timeout sigtimedwait removes the pending SIGPIPE before the old mask returns;
    // otherwise unblocking would deliver it.
    if (broken && !wasPending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
}

} // namespace

std::string ParentProcessImagePath() {
    const auto parent = static_cast<uint32_t>(::getppid());
    auto name = GetProcessModuleName(parent);
    if (!name)
        return "";
    if (IsCommandPrompt(*name))
        return std::string(kCommandPromptPath);
    return QueryFullProcessImageName(parent).value_or("");
}

bool AttachConsole() {
    // F_GETFD only checks that the descriptor is open; nothing is actually attached.
    return ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

void WriteConsole(std::string_view text) {
    std::fflush(stdout); // keep order with anything printed through stdio
    WriteAll(STDOUT_FILENO, text);
}

void FreeConsole() {
    // Flushes both stdio streams; no descriptor is closed.
    std::fflush(stdout);
    std::fflush(stderr);
}

} // namespace win
