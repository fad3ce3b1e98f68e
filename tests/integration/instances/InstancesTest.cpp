/*
 * Tests the single-instance check, which pairs a named semaphore with a shared 21-byte record of
 * the first process's ID and window handle. The fixture sets the identifier before each test and
 * calls FinalizeInstance after it, so every test starts with no semaphore or record held.
 * StartFirstInstance runs a first instance in a forked child that stays alive until Reap kills it,
 * so the test process can play the second instance. The record is checked through
 * ReadInstanceInfo, through its raw little-endian bytes, and through an encode/decode round trip.
 */
#include "tav/Instances.h"

#include "win/KernelObjects.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kId = "com.zazozazizu.murmelchatdesktop.test";

// A first instance in a child process: publishes its record, reports on the
// pipe, then waits to be killed.
pid_t StartFirstInstance(uint64_t window) {
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        tav::SetInstanceIdentifier(kId);
        // Going by WithoutPublishingTheRecordStaysEmpty, the first flag decides whether the shared
        // record exists at all and the second whether this process writes itself into it.
        tav::InitializeInstance(true, true, window);
        // 'n' means another holder was already there; the parent then returns -1 and the test's
        // ASSERT_GT stops it.
        char ok = tav::IsAlreadyRunning() ? 'n' : 'y';
        (void)!write(ready[1], &ok, 1);
        // Sleeps with the semaphore and record still held until Reap's SIGKILL arrives.
        pause();
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    (void)!read(ready[0], &ok, 1);
    close(ready[0]);
    return ok == 'y' ? pid : -1;
}

// SIGKILL skips any clean-up in the child, and waitpid makes sure it is gone before the caller
// goes on.
void Reap(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

class Instances : public ::testing::Test {
protected:
    void SetUp() override { tav::SetInstanceIdentifier(kId); }
    void TearDown() override { tav::FinalizeInstance(); }
};

} // namespace

TEST_F(Instances, AskingBeforeInitialisingRaises) {
    // Undoes nothing from SetUp, which only sets the identifier, so the query below runs with no
    // semaphore created.
    tav::FinalizeInstance();
    try {
        tav::IsAlreadyRunning();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Semaphore is not created.");
    }
}

TEST_F(Instances, FirstInstancePublishesItsRecord) {
    tav::InitializeInstance(true, true, 0x0102030405060708ull);
    EXPECT_FALSE(tav::IsAlreadyRunning());
    ASSERT_TRUE(tav::InstanceMemoryAvailable());
    auto info = tav::ReadInstanceInfo();
    EXPECT_EQ(info.Present, 1);
    EXPECT_EQ(info.ProcessID, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(info.WindowHandle, 0x0102030405060708ull);
    EXPECT_EQ(info.Reserved, 0u);
}

TEST_F(Instances, WithoutPublishingTheRecordStaysEmpty) {
    tav::InitializeInstance(true, false);
    ASSERT_TRUE(tav::InstanceMemoryAvailable());
    EXPECT_EQ(tav::ReadInstanceInfo().Present, 0);
    tav::FinalizeInstance();
    tav::InitializeInstance(false, true, 5);
    EXPECT_FALSE(tav::InstanceMemoryAvailable());
}

TEST_F(Instances, RecordLayoutIsPackedLittleEndian) {
    tav::InitializeInstance(true, true, 0x1122334455667788ull);
    // 21 bytes is the record's size: 1 presence byte, a 4-byte process ID, an 8-byte window handle
    // and 8 reserved bytes.
    auto view = win::NamedFileMapping::OpenReadOnly("mem_appinfo_" + kId, 21);
    ASSERT_TRUE(view);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    const uint8_t* b = view->data();
    EXPECT_EQ(b[0], 1);
    // Lowest byte first: a pid of 0x1234 gives b[1] = 0x34, b[2] = 0x12, b[3] = b[4] = 0.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b[1 + i], static_cast<uint8_t>(pid >> (8 * i)));
    const uint8_t window[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b[5 + i], window[i]);
    // Bytes 13 to 20 hold the reserved field, which stays zero.
    for (int i = 13; i < 21; ++i)
        EXPECT_EQ(b[i], 0);
}

TEST_F(Instances, SecondProcessSeesTheFirstAndReadsItsRecord) {
    pid_t first = StartFirstInstance(0xABCDEF);
    ASSERT_GT(first, 0);
    tav::InitializeInstance(true, true, 0x999);
    EXPECT_TRUE(tav::IsAlreadyRunning());
    ASSERT_TRUE(tav::InstanceMemoryAvailable());
    auto info = tav::ReadInstanceInfo();
    EXPECT_EQ(info.Present, 1);
    EXPECT_EQ(info.ProcessID, static_cast<uint32_t>(first));
    EXPECT_EQ(info.WindowHandle, 0xABCDEFu); // a later instance never overwrites it
    Reap(first);
}

TEST_F(Instances, AKilledFirstInstanceLeavesNoStaleLock) {
    pid_t first = StartFirstInstance(0x42);
    ASSERT_GT(first, 0);
    Reap(first); // SIGKILL: no clean-up ran
    tav::InitializeInstance(true, true, 0x43);
    // The killed child's hold is gone, so this process counts as first and writes its own pid and
    // window over the dead one's record.
    EXPECT_FALSE(tav::IsAlreadyRunning());
    auto info = tav::ReadInstanceInfo();
    EXPECT_EQ(info.ProcessID, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(info.WindowHandle, 0x43u);
}

TEST_F(Instances, AStartAfterANormalExitIsFirstAgain) {
    tav::InitializeInstance(true, true, 1);
    tav::FinalizeInstance();
    tav::InitializeInstance(true, true, 2);
    EXPECT_FALSE(tav::IsAlreadyRunning());
}

TEST(InstanceInfo, EncodeDecodeRoundTrip) {
    tav::TInstanceInfo info{1, 0xDEADBEEF, 0xFFFFFFFFFFFFFFFFull, 7};
    uint8_t bytes[tav::kInstanceInfoSize];
    tav::EncodeInstanceInfo(info, bytes);
    auto back = tav::DecodeInstanceInfo(bytes);
    EXPECT_EQ(back.Present, 1);
    EXPECT_EQ(back.ProcessID, 0xDEADBEEFu);
    EXPECT_EQ(back.WindowHandle, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(back.Reserved, 7u);
    // The ProcessID is stored lowest byte first right after the presence byte, so bytes[1] is 0xEF
    // from 0xDEADBEEF.
    EXPECT_EQ(bytes[1], 0xEF);
}
