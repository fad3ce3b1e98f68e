/*
 * Tests the process-wide explicit AppUserModelID: the setter returns whether it accepted the
 * value, and an empty string clears it so the getter returns an empty optional. The fixture clears
 * the ID before and after each test, because the value outlives a single test. A refused value
 * leaves the previous one in place, and the value is shared by all threads.
 */
#include "win/AppUserModel.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ClearId : ::testing::Test {
    void SetUp() override { win::SetCurrentProcessExplicitAppUserModelID(""); }
    void TearDown() override { win::SetCurrentProcessExplicitAppUserModelID(""); }
};

} // namespace

TEST_F(ClearId, SetGetAndClear) {
    EXPECT_FALSE(win::GetCurrentProcessExplicitAppUserModelID());
    ASSERT_TRUE(win::SetCurrentProcessExplicitAppUserModelID("com.example.one"));
    EXPECT_EQ(win::GetCurrentProcessExplicitAppUserModelID(), "com.example.one");
    ASSERT_TRUE(win::SetCurrentProcessExplicitAppUserModelID("Grüße.Zwei"));
    EXPECT_EQ(win::GetCurrentProcessExplicitAppUserModelID(), "Grüße.Zwei");
    ASSERT_TRUE(win::SetCurrentProcessExplicitAppUserModelID(""));
    EXPECT_FALSE(win::GetCurrentProcessExplicitAppUserModelID());
}

TEST_F(ClearId, RefusedIdsLeaveTheOldOne) {
    // The limits are checked from both sides: 128 'a' or 64 astral characters (128 units) are
    // accepted, while one unit more, control characters, an embedded NUL and malformed UTF-8 are
    // refused.
    ASSERT_TRUE(win::SetCurrentProcessExplicitAppUserModelID("keep"));
    // 128 UTF-16 units is the limit; a character outside the BMP takes two.
    const std::string astral = "\xF0\x9F\x98\x80"; // U+1F600
    std::string at64;
    for (int i = 0; i < 64; ++i)
        at64 += astral;
    EXPECT_TRUE(win::SetCurrentProcessExplicitAppUserModelID(std::string(128, 'a')));
    EXPECT_TRUE(win::SetCurrentProcessExplicitAppUserModelID(at64));
    ASSERT_TRUE(win::SetCurrentProcessExplicitAppUserModelID("keep"));
    // The two-argument string constructor keeps the embedded NUL, so the setter sees 5 bytes, not
    // 3.
    const std::string refused[] = {
        std::string(129, 'a'),
        at64 + "a",
        "tab\there",
        std::string("nul\0x", 5),
        "\xC3",         // truncated sequence
        "\xC0\xAF",     // overlong
        "\xED\xA0\x80", // surrogate
    };
    for (const auto& id : refused) {
        EXPECT_FALSE(win::SetCurrentProcessExplicitAppUserModelID(id)) << id;
        EXPECT_EQ(win::GetCurrentProcessExplicitAppUserModelID(), "keep");
    }
}

TEST_F(ClearId, OneValueForAllThreads) {
    // join() finishes the write before the main thread reads it.
    std::thread([] { win::SetCurrentProcessExplicitAppUserModelID("from.thread"); }).join();
    EXPECT_EQ(win::GetCurrentProcessExplicitAppUserModelID(), "from.thread");
}
