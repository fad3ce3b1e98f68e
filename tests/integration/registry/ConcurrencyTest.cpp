// Several processes on one registry database: concurrent writers, and a
// writer killed in the middle of a batch.

#include "support/TestSupport.h"
#include "win/Registry.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using win::RegValue;
using win::RootKey;

namespace {

// Runs `body` in a forked child that exits 0 when it returns normally, 1 on
// an exception. The child never touches the parent's connections.
template <class F> pid_t Spawn(F&& body) {
    pid_t pid = fork();
    if (pid == 0) {
        int code = 0;
        try {
            body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child %d: %s\n", static_cast<int>(getpid()), e.what());
            code = 1;
        }
        _exit(code);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RegistryProcesses, ConcurrentWritersAllLand) {
    test::TempDir dir;
    const fs::path file = dir.path() / "r.db";
    win::Registry(file).CreateKey(RootKey::CurrentUser, "Software\\Shared");

    constexpr int kWriters = 3;
    constexpr int kValues = 300;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        children.push_back(Spawn([&, w] {
            win::Registry reg(file);
            auto shared = reg.CreateKey(RootKey::CurrentUser, "Software\\Shared");
            for (int i = 0; i < kValues; ++i) {
                // One transaction each, interleaved with the other writers.
                shared.SetValue("w" + std::to_string(w) + "-" + std::to_string(i),
                                RegValue::Dword(static_cast<uint32_t>(i)));
                reg.CreateKey(RootKey::CurrentUser,
                              "Software\\Own" + std::to_string(w) + "\\k" + std::to_string(i % 20))
                    .SetValue("last", RegValue::Dword(static_cast<uint32_t>(i)));
            }
        }));
    }
    for (pid_t pid : children)
        EXPECT_EQ(Wait(pid), 0);

    win::Registry reg(file);
    EXPECT_EQ(reg.CheckIntegrity(), "ok");
    auto shared = reg.OpenKey(RootKey::CurrentUser, "Software\\Shared");
    ASSERT_TRUE(shared);
    auto names = shared->ValueNames();
    EXPECT_EQ(names.size(), static_cast<size_t>(kWriters * kValues));
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kValues; ++i)
            ASSERT_EQ(shared->ReadDword("w" + std::to_string(w) + "-" + std::to_string(i), ~0u),
                      static_cast<uint32_t>(i));
    for (int w = 0; w < kWriters; ++w) {
        auto own = reg.OpenKey(RootKey::CurrentUser, "Software\\Own" + std::to_string(w));
        ASSERT_TRUE(own);
        EXPECT_EQ(own->SubKeyNames().size(), 20u);
    }
}

TEST(RegistryProcesses, FreshDatabaseCreatedBySeveralProcessesAtOnce) {
    // Switching the new file to WAL and making the schema race here.
    for (int round = 0; round < 20; ++round) {
        test::TempDir dir;
        const fs::path file = dir.path() / "r.db";
        std::vector<pid_t> children;
        for (int w = 0; w < 3; ++w)
            children.push_back(Spawn([&, w] {
                win::Registry reg(file);
                reg.CreateKey(RootKey::CurrentUser, "Software\\P" + std::to_string(w));
            }));
        for (pid_t pid : children)
            EXPECT_EQ(Wait(pid), 0) << "round " << round;
        win::Registry reg(file);
        for (int w = 0; w < 3; ++w)
            EXPECT_TRUE(reg.KeyExists(RootKey::CurrentUser, "Software\\P" + std::to_string(w)))
                << "round " << round;
    }
}

// A child runs one big batch and reports through a pipe once it is well
// inside it; the parent kills it after `delayMs`.
size_t KillDuringBatch(const fs::path& file, int batchSize, int delayMs) {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = Spawn([&] {
        close(fds[0]);
        win::Registry reg(file);
        reg.Batch([&] {
            auto key = reg.CreateKey(RootKey::CurrentUser, "Software\\Batch");
            for (int i = 0; i < batchSize; ++i) {
                key.SetValue("v" + std::to_string(i), RegValue::String(std::string(64, 'x')));
                if (i == batchSize / 10)
                    (void)!write(fds[1], "!", 1);
            }
        });
        (void)!write(fds[1], "done", 4);
        pause(); // wait to be killed, so the kill never races exit
    });
    close(fds[1]);
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(pid, SIGKILL);
    Wait(pid);
    close(fds[0]);

    win::Registry reg(file);
    EXPECT_EQ(reg.CheckIntegrity(), "ok");
    auto key = reg.OpenKey(RootKey::CurrentUser, "Software\\Batch");
    return key ? key->ValueNames().size() : 0;
}

TEST(RegistryProcesses, WriterKilledMidBatchLeavesAllOrNothing) {
    test::TempDir dir;
    const fs::path file = dir.path() / "r.db";
    {
        win::Registry reg(file);
        reg.CreateKey(RootKey::CurrentUser, "Software\\Before").SetValue("v", RegValue::Dword(1));
    }
    // Killed while the batch is surely still running.
    EXPECT_EQ(KillDuringBatch(file, 60000, 0), 0u);
    // Killed at moments around the commit: either outcome, never a part.
    size_t sawAll = 0;
    for (int delay : {1, 5, 20, 50, 100, 200, 400}) {
        {
            win::Registry reg(file);
            reg.DeleteTree(RootKey::CurrentUser, "Software\\Batch");
        }
        size_t n = KillDuringBatch(file, 3000, delay);
        EXPECT_TRUE(n == 0 || n == 3000) << "delay " << delay << ": " << n << " values";
        sawAll += n == 3000;
    }
    win::Registry reg(file);
    EXPECT_EQ(reg.OpenKey(RootKey::CurrentUser, "Software\\Before")->ReadDword("v"), 1u);
    // The registry stays writable after the killed writers.
    reg.CreateKey(RootKey::CurrentUser, "Software\\After").SetValue("v", RegValue::Dword(2));
    EXPECT_EQ(reg.CheckIntegrity(), "ok");
    RecordProperty("batches_committed_before_kill", static_cast<int>(sawAll));
}

} // namespace
