// A writer killed with SIGKILL at random moments, over many rounds, leaves
// the settings file as it was before or after one of its writes, never a
// torn one; readers running beside it never see a torn file either.

#include "support/TestSupport.h"
#include "tav/IniSettings.h"
#include "tav/Paths.h"
#include "win/Paths.h"
#include "win/PrivateProfile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kPadding = 60;

std::string PaddingValue(int i) {
    return "value-" + std::to_string(i) + "-" + std::string(40, static_cast<char>('a' + i % 26));
}

std::string PaddingKey(int i) {
    return "p" + std::to_string(i);
}

// Checks that the file holds every key with one of the values the writer
// uses; returns the progress counter it holds, or -1 with a test failure.
long CheckWhole(const std::string& bytes, const char* when) {
    const auto doc = win::ProfileDocument::Parse(bytes);
    static const std::set<std::string> zooms = {"0.5", "1", "1.5", "2", "2.5", "3", "3.5", "4"};
    bool whole = true;
    auto expectIn = [&](const char* section, const char* key,
                        const std::set<std::string>& allowed) {
        const auto v = doc.Value(section, key);
        if (!v || !allowed.count(*v)) {
            ADD_FAILURE() << when << ": " << section << "/" << key << " is "
                          << (v ? "\"" + *v + "\"" : "missing") << "; file:\n"
                          << bytes;
            whole = false;
        }
    };
    expectIn("accessibility", "zoom", zooms);
    expectIn("general", "minimize-to-tray", {"0", "1"});
    expectIn("check-updates", "app", {"0", "1"});
    expectIn("startup", "start-minimized", {"0", "1"});
    for (int i = 0; i < kPadding && whole; ++i)
        if (doc.Value("padding", PaddingKey(i)) != PaddingValue(i)) {
            ADD_FAILURE() << when << ": padding key " << i << " lost; file:\n" << bytes;
            whole = false;
        }
    const auto counter = doc.Value("progress", "counter");
    if (!whole || !counter) {
        if (whole)
            ADD_FAILURE() << when << ": no counter";
        return -1;
    }
    return std::stol(*counter);
}

size_t CountTemporaries(const fs::path& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            ++n;
    return n;
}

TEST(IniKillDuringWrites, FileIsAlwaysThePreviousOrTheNewOne) {
    test::ScopedEnvironmentRoot scoped;
    test::ScopedEnv locale("LC_ALL", "en_US.UTF-8");
    const std::string appData = tav::GetAppDataFolder("MurmelChat Desktop", "Tavrin Software",
                                                      tav::AppDataKind::Roaming, true);
    const std::string file = appData + "settings.ini";
    const fs::path host = win::HostPath(file);
    {
        tav::TSettingsManager s(file);
        s.WriteValue("start-minimized", "startup", true);
        s.WriteValue("minimize-to-tray", "general", true);
        s.WriteValue("app", "check-updates", true);
        s.WriteValue("zoom", "accessibility", 1.0);
        for (int i = 0; i < kPadding; ++i)
            s.WriteValue(PaddingKey(i), "padding", PaddingValue(i));
        s.WriteValue("counter", "progress", 0L);
    }

    // The kill window follows the speed of the disk (fsync dominates): up to
    // about one cycle of the child's five writes and a bit.
    const auto t0 = std::chrono::steady_clock::now();
    {
        tav::TSettingsManager s(file);
        for (int i = 0; i < 6; ++i)
            s.WriteValue("zoom", "accessibility", i % 2 ? 1.0 : 1.5);
    }
    const auto perWrite = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - t0) /
                          6;
    const auto window = std::max<long>(6 * perWrite.count(), 2000);

    std::mt19937 random(20240611);
    long lastSeen = 0, roundsWithWrites = 0, roundsKilledMidWrite = 0;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        const long start = lastSeen + 1;
        const std::string before = test::ReadFile(host);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            tav::TSettingsManager s(file);
            (void)!::write(ready[1], "r", 1);
            for (long i = start;; ++i) {
                s.WriteValue("zoom", "accessibility", 0.5 * static_cast<double>(1 + i % 8));
                s.WriteValue("minimize-to-tray", "general", i % 2 == 0);
                s.WriteValue("app", "check-updates", i % 3 == 0);
                s.WriteValue("start-minimized", "startup", i % 5 == 0);
                s.WriteValue("counter", "progress", i);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        // Read beside the writer until the random moment of the kill.
        const auto killAt =
            std::chrono::steady_clock::now() + std::chrono::microseconds(random() % window);
        while (std::chrono::steady_clock::now() < killAt)
            if (CheckWhole(test::ReadFile(host), "while writing") < 0)
                break;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own";

        if (CountTemporaries(host.parent_path()) > 0)
            ++roundsKilledMidWrite; // between writing the new file and renaming it
        const long counter = CheckWhole(test::ReadFile(host), "after the kill");
        ASSERT_GE(counter, 0) << "round " << round;
        // Never older than what a reader has already seen.
        ASSERT_GE(counter, lastSeen) << "round " << round;
        if (test::ReadFile(host) != before)
            ++roundsWithWrites;
        lastSeen = counter;
        // The settings classes read the same file.
        tav::TSettingsManager reader(file);
        ASSERT_EQ(reader.ReadValue<long>("counter", "progress", -1), counter);
    }
    std::printf("%d rounds, %ld with writes, %ld killed mid-write; one write %ld us\n", kRounds,
                roundsWithWrites, roundsKilledMidWrite, static_cast<long>(perWrite.count()));
    // The kills must have hit a writer at work, some of them in the middle of
    // replacing the file, not only idle children.
    EXPECT_GT(roundsWithWrites, kRounds / 10);
    EXPECT_GT(roundsKilledMidWrite, 0);
    // Temporaries of killed writers are cleared by the next writer; only the
    // last round's may remain.
    EXPECT_LE(CountTemporaries(host.parent_path()), 1u);
}

} // namespace
