// Process snapshots, image names, ownership checks and ending processes.

#include "win/Processes.h"

#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Linear scan for the entry with this pid; nullopt when no entry has it.
std::optional<win::ProcessEntry> Find(const std::vector<win::ProcessEntry>& snapshot,
                                      uint32_t pid) {
    for (const auto& e : snapshot)
        if (e.pid == pid)
            return e;
    return std::nullopt;
}

// The error_code overload turns a missing or unreadable /proc link into an empty string instead of
// an exception.
std::string ExeTarget(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// A child process killed and reaped at the end of the scope.
class Spawned {
public:
    // argv[0] must be a full path, since execv does no PATH search. The child exits with 127 if
    // the exec fails. The char pointers point into argv's strings, which stay alive in the child
    // until execv.
    explicit Spawned(const std::vector<std::string>& argv) {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        // Wait until the exec replaced the image, so /proc shows the program.
        const std::string program = fs::path(argv[0]).filename().string();
        // Polls every millisecond for up to ten seconds. On timeout it goes on anyway, and the
        // test's own checks then fail.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fs::path(ExeTarget(pid_)).filename() != program &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Skipped after Wait set pid_ to -1, so an id already reaped, which another process may have
    // taken since, is never signalled.
    ~Spawned() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Copies are deleted so each child is killed and reaped by exactly one object.
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    pid_t pid() const { return pid_; }
    // Reaps the child; the raw wait status.
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        // The child is reaped now; the destructor must leave this id alone.
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

TEST(Processes, SnapshotHoldsThisProcessInPidOrder) {
    const auto before = win::CreateProcessSnapshot();
    // At least this process and one other must be listed, and pids must rise strictly from entry
    // to entry.
    ASSERT_GT(before.size(), 1u);
    for (size_t i = 1; i < before.size(); ++i)
        ASSERT_LT(before[i - 1].pid, before[i].pid);

    auto self = Find(before, static_cast<uint32_t>(getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parentPid, static_cast<uint32_t>(getppid()));
    // exeFile is the bare file name of the running executable, not its path.
    EXPECT_EQ(self->exeFile, fs::path(ExeTarget(getpid())).filename().string());
    EXPECT_EQ(self->exeFile, "processes_test");
    const int nice = getpriority(PRIO_PROCESS, 0);
    // A base priority is asserted only at nice 0; under any other nice value the check is skipped.
    if (nice == 0)
        EXPECT_EQ(self->basePriority, 8);

    // One more thread shows in the count.
    std::promise<void> stop;
    // The thread blocks on the future until set_value, so it is alive while the second snapshot is
    // taken; it is joined before the counts are compared.
    std::thread extra([f = stop.get_future()]() mutable { f.wait(); });
    auto during = Find(win::CreateProcessSnapshot(), static_cast<uint32_t>(getpid()));
    stop.set_value();
    extra.join();
    ASSERT_TRUE(during);
    EXPECT_EQ(during->threads, self->threads + 1);
}

TEST(Processes, FindsAChildByItsWindowsExeName) {
    test::ScopedEnvironmentRoot root;
    // One name has a space. The other is longer than the 15 characters Linux keeps in comm, so
    // that name cannot come from comm.
    for (std::string name : {"Some Name.exe", "MurmelChatDesktop.exe"}) {
        SCOPED_TRACE(name);
        const fs::path folder = win::Environment().driveC / "Program Files" / "Murmel Test";
        fs::create_directories(folder);
        const fs::path copy = folder / name;
        // A copy of /bin/sleep under the environment's drive C, made executable by owner_all, so
        // that its path maps to a C: path.
        fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_all);

        Spawned child({copy.string(), "30"});
        const auto pid = static_cast<uint32_t>(child.pid());
        auto snapshot = win::CreateProcessSnapshot();
        auto found = std::find_if(snapshot.begin(), snapshot.end(), [&](const auto& e) {
            // Matching on both name and parent picks out this test's child among any other
            // processes.
            return e.exeFile == name && e.parentPid == static_cast<uint32_t>(getpid());
        });
        ASSERT_NE(found, snapshot.end());
        EXPECT_EQ(found->pid, pid);
        // sleep runs a single thread.
        EXPECT_EQ(found->threads, 1u);
        EXPECT_EQ(win::QueryFullProcessImageName(pid), "C:\\Program Files\\Murmel Test\\" + name);
        EXPECT_EQ(win::ParentProcessId(pid), static_cast<uint32_t>(getpid()));

        // A program that deleted its own file keeps its name.
        fs::remove(copy);
        // Linux appends " (deleted)" to the /proc exe link once the file is gone. Both the module
        // name and the image path must still come out without it.
        EXPECT_EQ(win::GetProcessModuleName(pid), name);
        EXPECT_EQ(win::QueryFullProcessImageName(pid), "C:\\Program Files\\Murmel Test\\" + name);
    }
}

TEST(Processes, AnEndedChildIsListedByItsComm) {
    // A zombie has no executable and no command line left.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(0);
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    // Polls /proc/<pid>/stat for up to 5000 ms until the state field shows Z. The snapshot is
    // taken before waitpid, while the zombie still exists.
    for (int i = 0; i < 5000 && test::ReadFile(stat).find(") Z") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto entry = Find(win::CreateProcessSnapshot(), static_cast<uint32_t>(pid));
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(entry);
    // A forked child keeps its parent's comm; processes_test is 14 characters, so it is not cut.
    EXPECT_EQ(entry->exeFile, "processes_test"); // comm, under 16 characters here
    EXPECT_EQ(entry->parentPid, static_cast<uint32_t>(getpid()));
}

TEST(Processes, ThisProcess) {
    const auto self = static_cast<uint32_t>(getpid());
    EXPECT_EQ(win::GetCurrentProcessId(), self);
    EXPECT_EQ(win::ParentProcessId(self), static_cast<uint32_t>(getppid()));
    EXPECT_TRUE(win::CanOpenProcess(self));
    EXPECT_EQ(win::QueryFullProcessImageName(self), win::GetModuleFileName());
    EXPECT_EQ(win::GetProcessModuleName(self), "processes_test");
}

TEST(Processes, TerminateProcessKillsAChildOfTheSameUser) {
    Spawned child({"/bin/sleep", "30"});
    EXPECT_TRUE(win::CanOpenProcess(static_cast<uint32_t>(child.pid())));
    // The exit code 3 asked for is not what the child shows: it ends by SIGKILL.
    EXPECT_TRUE(win::TerminateProcess(static_cast<uint32_t>(child.pid()), 3));
    int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// Done in a forked child so that only the child, not the test process, is ended.
TEST(Processes, TerminateProcessMayEndTheCaller) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        win::TerminateProcess(win::GetCurrentProcessId(), 1);
        // The parent's checks then fail, because the child exited normally instead of by signal.
        _exit(0); // only reached when the call failed
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(Processes, NonexistentProcesses) {
    pid_t reaped = fork();
    ASSERT_GE(reaped, 0);
    if (reaped == 0)
        _exit(0);
    waitpid(reaped, nullptr, 0);
    // The reaped pid is gone. 0 given to kill means the caller's own process group. INT_MAX + 1
    // and UINT32_MAX turn negative as a pid_t, and kill with a negative pid addresses a process
    // group, with -1 addressing every process. Each call must report failure.
    for (uint32_t pid : {static_cast<uint32_t>(reaped), 0u, 0x7FFFFFF0u,
                         static_cast<uint32_t>(INT_MAX) + 1u, UINT32_MAX}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(win::TerminateProcess(pid, 0));
        EXPECT_FALSE(win::CanOpenProcess(pid));
        // Each query answers nullopt or false, never a value.
        EXPECT_FALSE(win::ParentProcessId(pid));
        EXPECT_FALSE(win::QueryFullProcessImageName(pid));
        EXPECT_FALSE(win::GetProcessModuleName(pid));
    }
}

TEST(Processes, ProcessesOfAnotherUserAreNeverSignalled) {
    // Without root, pid 1 stands in for another user's process.
    if (getuid() != 0) {
        // init belongs to root.
        EXPECT_FALSE(win::CanOpenProcess(1));
        EXPECT_FALSE(win::TerminateProcess(1, 0));
        return;
    }
    // As root, a child that gave itself to "nobody" plays the other user.
    constexpr uid_t kNobody = 65534;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group ids are changed first, since the process could no longer change them once its
        // user id is dropped. If either call fails the child exits with 1, and the Uid wait below
        // then fails the test.
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(1);
        // Sleeps until a signal arrives, so it stays alive until the SIGKILL below.
        pause();
        _exit(0);
    }
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    // Polls the status file for up to 5000 ms until the real uid shows 65534.
    for (int i = 0; i < 5000 && test::ReadFile(status).find("Uid:\t65534") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(test::ReadFile(status).find("Uid:\t65534"), std::string::npos);

    EXPECT_FALSE(win::CanOpenProcess(static_cast<uint32_t>(pid)));
    EXPECT_FALSE(win::TerminateProcess(static_cast<uint32_t>(pid), 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // With WNOHANG, a result of 0 means the child is still running, so the refused signal was
    // really never sent.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the other user's process was ended";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace
