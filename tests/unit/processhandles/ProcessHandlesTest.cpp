// Handles on child processes: only running children of this process are
// taken, a straggler is killed through its handle after the wait, one that
// ends by itself is left alone, and a handle whose process is gone signals
// nothing.
#include "win/ProcessHandles.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

pid_t SpawnSleeper(const char* seconds) {
    pid_t pid = 0;
    const char* argv[] = {"/bin/sleep", seconds, nullptr};
    EXPECT_EQ(
        ::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    return pid;
}

// How the child ended: the signal that killed it, 0 for a normal exit.
int Reap(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

std::uint32_t Id(pid_t pid) {
    return static_cast<std::uint32_t>(pid);
}

std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(ChildProcessHandles, WaitsThenKillsWhatOutlivesTheWait) {
    struct Case {
        const char* name;
        const char* seconds; // how long the child runs
        std::chrono::milliseconds timeout;
        std::size_t killed;
        int endSignal;
        std::chrono::milliseconds atLeast, atMost; // how long WaitOrKill takes
    };
    const Case cases[] = {
        {"ends by itself within the wait", "0.2", 5000ms, 0, 0, 0ms, 3000ms},
        {"outlives the wait", "60", 300ms, 1, SIGKILL, 300ms, 2500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = SpawnSleeper(c.seconds);
        auto handles = win::ChildProcessHandles::Open({Id(pid)});
        ASSERT_EQ(handles.Count(), 1u);
        EXPECT_EQ(handles.Running(), 1u);
        int idles = 0;
        const auto start = Clock::now();
        EXPECT_EQ(handles.WaitOrKill(c.timeout, [&] { ++idles; }), c.killed);
        const auto took = Clock::now() - start;
        EXPECT_GT(idles, 0) << "the caller's loop keeps turning while it waits";
        EXPECT_GE(took, c.atLeast);
        EXPECT_LE(took, c.atMost);
        EXPECT_EQ(handles.Running(), 0u) << "a killed child is waited for";
        EXPECT_EQ(Reap(pid), c.endSignal);
    }
}

// A sleeper started by a shell of ours: a process of the same user that is
// not our child. The shell stays to collect it.
struct Grandchild {
    pid_t shell = 0;
    pid_t pid = 0;
};

Grandchild SpawnGrandchild() {
    Grandchild g;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return g;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const char* argv[] = {"/bin/sh", "-c", "sleep 60 >/dev/null & echo $!; exec >&-; wait",
                          nullptr};
    const int spawned =
        ::posix_spawn(&g.shell, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[64];
    for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    g.pid = static_cast<pid_t>(std::atoi(out.c_str()));
    return g;
}

TEST(ChildProcessHandles, OnlyRunningChildrenAreTaken) {
    const pid_t collected = SpawnSleeper("0");
    ASSERT_EQ(Reap(collected), 0);
    // Ended but not collected yet: a zombie still holds its id.
    const pid_t zombie = SpawnSleeper("0");
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
    const Grandchild grandchild = SpawnGrandchild();
    ASSERT_GT(grandchild.pid, 0);
    ASSERT_EQ(::kill(grandchild.pid, 0), 0);
    const pid_t running = SpawnSleeper("60");

    struct Case {
        const char* name;
        std::uint32_t pid;
        bool safeToKill; // may be handed to WaitOrKill should a fault take it
    };
    const Case refused[] = {
        {"no id", 0, true},
        {"the first process", 1, false},
        {"this process", Id(::getpid()), false},
        {"the parent", Id(::getppid()), false},
        {"a child's child", Id(grandchild.pid), true},
        {"a child already collected", Id(collected), true},
        {"a child that ended, not collected", Id(zombie), true},
        {"an id nobody has", 0x3ffffff0u, true},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(win::ChildProcessHandles::Open({c.pid}).Count(), 0u);
    }
    // Among them, the one running child is taken and killed.
    std::vector<std::uint32_t> mixed;
    for (const Case& c : refused)
        if (c.safeToKill)
            mixed.push_back(c.pid);
    mixed.push_back(Id(running));
    auto handles = win::ChildProcessHandles::Open(mixed);
    EXPECT_EQ(handles.Count(), 1u);
    EXPECT_EQ(handles.Running(), 1u);
    EXPECT_EQ(handles.WaitOrKill(0ms), 1u);
    EXPECT_EQ(Reap(running), SIGKILL);
    EXPECT_EQ(::kill(grandchild.pid, 0), 0) << "what is not ours is untouched";

    EXPECT_EQ(Reap(zombie), 0);
    ::kill(grandchild.pid, SIGKILL);
    EXPECT_EQ(Reap(grandchild.shell), 0);
}

TEST(ChildProcessHandles, HandleKeepsToTheProcessItWasTakenOn) {
    // The child ends and is collected before the wait: its id is free for
    // any new process, and the handle must not reach for one.
    const pid_t pid = SpawnSleeper("60");
    auto handles = win::ChildProcessHandles::Open({Id(pid)});
    ASSERT_EQ(handles.Count(), 1u);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(Reap(pid), SIGTERM);
    const pid_t other = SpawnSleeper("60");
    EXPECT_EQ(handles.Running(), 0u);
    EXPECT_EQ(handles.WaitOrKill(50ms), 0u);
    EXPECT_EQ(::kill(other, 0), 0) << "another child is untouched";
    ::kill(other, SIGKILL);
    Reap(other);
}

TEST(ChildProcessHandles, MovedHandlesStayUsableAndAreClosedOnce) {
    const std::size_t before = OpenDescriptors();
    const pid_t first = SpawnSleeper("60");
    const pid_t second = SpawnSleeper("60");
    {
        auto a = win::ChildProcessHandles::Open({Id(first)});
        auto b = win::ChildProcessHandles::Open({Id(second)});
        ASSERT_EQ(a.Count(), 1u);
        win::ChildProcessHandles moved(std::move(a));
        EXPECT_EQ(a.Count(), 0u); // NOLINT(bugprone-use-after-move): emptied on purpose
        EXPECT_EQ(moved.Count(), 1u);
        // Assigning over a set closes what it held.
        b = std::move(moved);
        EXPECT_EQ(b.Count(), 1u);
        EXPECT_EQ(OpenDescriptors(), before + 1);
        EXPECT_EQ(b.WaitOrKill(0ms), 1u);
    }
    EXPECT_EQ(OpenDescriptors(), before) << "every handle is closed";
    EXPECT_EQ(Reap(first), SIGKILL) << "the moved handle still reaches its process";
    ::kill(second, SIGKILL);
    Reap(second);
}

} // namespace
