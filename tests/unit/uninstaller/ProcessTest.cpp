// The process list, the lookup by file name and ending the product's
// processes, with copies of the helper program standing in for them.

#include "FolderRemoval.h"
#include "InstallerShared.h"
#include "UIFormMain.h"
#include "support/TestSupport.h"
#include "tav/Windows.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/Processes.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace uninstaller;

namespace {

const std::string kHelper = UNINSTALLER_TEST_HELPER;

// Processes started from copies of the helper; all are ended and reaped at
// the end of the test.
class Doubles {
public:
    ~Doubles() {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t Start(const fs::path& program) {
        if (!fs::exists(program)) {
            fs::create_directories(program.parent_path());
            fs::copy_file(kHelper, program);
        }
        const pid_t pid = fork();
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), "sleep", "60", nullptr);
            _exit(127);
        }
        pids_.push_back(pid);
        // Running under its own name once the exec is done.
        const std::string name = program.filename().string();
        for (int i = 0; i < 400 && win::GetProcessModuleName(pid) != name; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return pid;
    }
    // True when the process was ended by a signal (and is reaped now).
    bool Killed(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return false;
        pids_.erase(std::find(pids_.begin(), pids_.end(), pid));
        return WIFSIGNALED(status);
    }
    bool Alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

private:
    std::vector<pid_t> pids_;
};

std::string UniqueName(const std::string& stem) {
    return stem + "-" + std::to_string(getpid()) + ".exe";
}

TEST(Processes, ListHoldsThisProcess) {
    const auto list = tav::GetProcessList();
    const auto self = std::find_if(list.begin(), list.end(), [](const tav::TProcess& p) {
        return p.PID == static_cast<tav::TProcessID>(getpid());
    });
    ASSERT_NE(self, list.end());
    EXPECT_EQ(self->Module, fs::read_symlink("/proc/self/exe").filename().string());
    EXPECT_EQ(self->ParentPID, static_cast<tav::TProcessID>(getppid()));
    EXPECT_GE(self->Threads, 1);
}

TEST(Processes, FindProcessIsExactAndTakesTheFirst) {
    test::TempDir dir;
    Doubles doubles;
    const std::string name = UniqueName("FindMe");
    const pid_t first = doubles.Start(dir.path() / name);
    const pid_t second = doubles.Start(dir.path() / name);
    tav::TProcessID pid = 0;
    ASSERT_TRUE(tav::FindProcess(name, pid));
    EXPECT_EQ(pid, static_cast<tav::TProcessID>(std::min(first, second)));

    tav::TProcessID untouched = 4711;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_FALSE(tav::FindProcess(lower, untouched));
    EXPECT_FALSE(tav::FindProcess("", untouched));
    EXPECT_EQ(untouched, 4711u);
}

TEST(Processes, EachNameIsListedOnceAndOnePressEndsOneCopy) {
    test::TempDir dir;
    Doubles doubles;
    const std::string a = UniqueName("ProductA"), b = UniqueName("ProductB"),
                      c = UniqueName("ProductC");
    const std::string_view names[] = {a, b, c};
    const pid_t a1 = doubles.Start(dir.path() / a);
    const pid_t a2 = doubles.Start(dir.path() / "second" / a);
    const pid_t b1 = doubles.Start(dir.path() / b);
    EXPECT_EQ(RunningProcesses(names), (std::vector<std::string>{a, b}));

    TerminateRunningProcesses(names);
    EXPECT_TRUE(doubles.Killed(std::min(a1, a2)));
    EXPECT_TRUE(doubles.Killed(b1));
    EXPECT_TRUE(doubles.Alive(std::max(a1, a2)));
    EXPECT_EQ(RunningProcesses(names), (std::vector<std::string>{a}));

    TerminateRunningProcesses(names);
    EXPECT_TRUE(doubles.Killed(std::max(a1, a2)));
    EXPECT_TRUE(RunningProcesses(names).empty());
}

TEST(Processes, EndingAProcessThatIsGoneFails) {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(tav::TerminateProcessByID(static_cast<tav::TProcessID>(pid), 1));
}

// Runs `scenario` in a child that sees only its own processes (new pid and
// mount namespaces with a fresh /proc), so ending "the first
// MurmelChatDesktop.exe" can never hit another program's process. Returns
// the scenario's exit code, or 77 when no namespace can be made here.
int RunIsolated(const std::function<int()>& scenario) {
    const pid_t outer = fork();
    if (outer == 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID) != 0)
                _exit(77);
            test::WriteFile("/proc/self/setgroups", "deny");
            test::WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            test::WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        const pid_t inner = fork(); // pid 1 of the new namespace
        if (inner == 0) {
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("proc", "/proc", "proc", 0, nullptr) != 0)
                _exit(77);
            _exit(scenario());
        }
        int status = 0;
        waitpid(inner, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 70);
    }
    int status = 0;
    waitpid(outer, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 70;
}

// What the processes page does before the steps: the running chat program
// is ended, then its folder goes.
TEST(Processes, RunningChatProgramIsEndedBeforeItsFolderIsDeleted) {
    test::ScopedEnvironmentRoot root;
    const fs::path folder = win::Environment().driveC / "Program Files" / "MurmelChat";
    const fs::path program = folder / "MurmelChatDesktop.exe";
    fs::create_directories(folder);
    fs::copy_file(kHelper, program);
    AppInfo = {};
    AppInfo.InstallPath = "C:\\Program Files\\MurmelChat";
    AppInfo.RemoveProgramData = false;
    // Worked out here, so the child does not read the registry.
    CheckRemovableFolder(AppInfo.InstallPath);

    const int result = RunIsolated([&] {
        const pid_t chat = fork();
        if (chat == 0) {
            execl(program.c_str(), program.c_str(), "sleep", "60", nullptr);
            _exit(127);
        }
        for (int i = 0; i < 400 && win::GetProcessModuleName(chat) != "MurmelChatDesktop.exe"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!AnyProcessRunning() ||
            RunningProcesses() != std::vector<std::string>{"MurmelChatDesktop.exe"})
            return 1;
        TerminateRunningProcesses();
        int status = 0;
        if (waitpid(chat, &status, 0) != chat || !WIFSIGNALED(status))
            return 2;
        if (AnyProcessRunning())
            return 3;
        UninstallError.clear();
        DoUninstallStep(2);
        return UninstallError.empty() && !fs::exists(folder) ? 0 : 4;
    });
    if (result == 77)
        GTEST_SKIP() << "no private pid namespace here";
    EXPECT_EQ(result, 0) << "1: not seen running, 2: not ended, 3: still seen, 4: not deleted";
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
