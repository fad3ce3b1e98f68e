// The rules of the update flow that need no window: when the daily check is
// due, how its time is written, which installer addresses are accepted,
// where the installer goes, and how the progress window states the amount.
#include "UpdateFlow.h"
#include "UpdateProgress.h"
#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>
#include <regex>
#include <set>

namespace {

// Times in these tests are counted in days, so an hour is 1/24 of one and a minute is 1/1440.
constexpr double kHour = 1.0 / 24.0;
constexpr double kMinute = kHour / 60.0;

struct DueCase {
    const char* name;
    double last; // relative to now, in days; NaN and infinities as they are
    // When true, last is used as given instead of being added to now, so the never, NaN and
    // infinity rows keep exactly 0.0, NaN or infinity.
    bool absolute;
    bool due;
};

class Due : public testing::TestWithParam<DueCase> {};

TEST_P(Due, FollowsTheWholeDayRule) {
    const DueCase& c = GetParam();
    // A fixed now keeps every row independent of the real clock; a_week_ago, for example, gives
    // last = 45678.5 - 7 = 45671.5.
    const double now = 45678.5;
    const double last = c.absolute ? c.last : now + c.last;
    EXPECT_EQ(chat::UpdateCheckDue(last, now), c.due);
}

// The lambda names each generated test after its row, which is why the names use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    UpdateFlow, Due,
    testing::Values(DueCase{"never", 0.0, true, true},
                    DueCase{"a_minute_ago", -kMinute, false, false},
                    DueCase{"23_hours_ago", -23 * kHour, false, false},
                    DueCase{"24_hours_less_a_minute_ago", -(24 * kHour - kMinute), false, false},
                    DueCase{"24_hours_and_a_minute_ago", -(24 * kHour + kMinute), false, true},
                    DueCase{"a_week_ago", -7.0, false, true},
                    // The clock was put back: either direction counts.
                    DueCase{"23_hours_ahead", 23 * kHour, false, false},
                    DueCase{"two_days_ahead", 2.0, false, true},
                    DueCase{"unreadable_nan", std::numeric_limits<double>::quiet_NaN(), true, true},
                    DueCase{"unreadable_infinite", std::numeric_limits<double>::infinity(), true,
                            true}),
    [](const auto& info) { return std::string(info.param.name); });

// The daily check waits for a shown, usable window and nothing else.
TEST(UpdateFlow, AutomaticCheckWaitsForAShownUsableWindow) {
    // The five flags go in declaration order and only the third is set; the hidden case below
    // shows that the third is Visible.
    const chat::TAutomaticCheckState ready{false, false, true, false, false};
    EXPECT_TRUE(chat::AutomaticCheckReady(ready));
    // Each blocker is a pointer to a bool member, so one loop can set a single flag on a fresh
    // copy of ready and check that this flag alone stops the check.
    const std::pair<const char*, bool chat::TAutomaticCheckState::*> blockers[] = {
        {"packaged install", &chat::TAutomaticCheckState::PackagedInstall},
        {"in the tray", &chat::TAutomaticCheckState::InTray},
        {"web view being created", &chat::TAutomaticCheckState::CreatingBrowser},
        {"modal dialog open", &chat::TAutomaticCheckState::ModalDialogOpen},
    };
    for (const auto& [what, member] : blockers) {
        chat::TAutomaticCheckState state = ready;
        state.*member = true;
        EXPECT_FALSE(chat::AutomaticCheckReady(state)) << what;
    }
    chat::TAutomaticCheckState hidden = ready; // start-up, or a second instance
    hidden.Visible = false;
    EXPECT_FALSE(chat::AutomaticCheckReady(hidden));
}

// Days since 30 December 1899 in local time: 25569 is 1 January 1970.
TEST(UpdateFlow, LocalDateTimeIsDaysSince1899InLocalTime) {
    // The offset is added to UTC seconds, and POSIX TZ signs count west of UTC, so XYZ-3 is three
    // hours east and XYZ+5:30 is five and a half hours west.
    struct Zone {
        const char* tz;
        double offsetHours; // east of UTC
    };
    for (const Zone z : {Zone{"UTC", 0}, Zone{"XYZ-3", 3}, Zone{"XYZ+5:30", -5.5}}) {
        test::ScopedEnv tz("TZ", z.tz);
        // tzset makes the C library reread TZ after ScopedEnv changes it; without it, local time
        // could still follow the previous zone.
        tzset();
        const double expected =
            25569.0 + (static_cast<double>(std::time(nullptr)) + z.offsetHours * 3600) / 86400.0;
        // Three seconds, expressed in days, cover the time between reading the clock here and
        // inside LocalDateTimeNow.
        EXPECT_NEAR(chat::LocalDateTimeNow(), expected, 3.0 / 86400) << z.tz;
    }
    // Each ScopedEnv has put TZ back by now, and this call makes the library take up the restored
    // zone.
    tzset();
}

TEST(UpdateFlow, OnlyHttpsAddressesAreAccepted) {
    struct Case {
        const char* url;
        bool ok;
    };
    // Only https in any letter case, then //, then a non-empty host passes; a leading space, an
    // inner space, a newline, a quote, a missing slash or host, and every other scheme fail.
    const Case cases[] = {
        {"https://127.0.0.1:4443/files/setup.exe", true},
        {"https://zazozazizu.example/setup.exe?build=2", true},
        {"HTTPS://ZAZOZAZIZU.EXAMPLE/SETUP.EXE", true},
        {"http://zazozazizu.example/setup.exe", false},
        {"ftp://zazozazizu.example/setup.exe", false},
        {"file:///C:/setup.exe", false},
        {"C:\\Users\\me\\setup.exe", false},
        {"//zazozazizu.example/setup.exe", false},
        {"https://", false},
        {"https:///setup.exe", false},
        {"https:/zazozazizu.example/setup.exe", false},
        {" https://zazozazizu.example/setup.exe", false},
        {"https://zazozazizu.example/set up.exe", false},
        {"https://zazozazizu.example/setup.exe\n", false},
        {"https://zazozazizu.example/\"setup\".exe", false},
        {"", false},
    };
    // Quotes around the printed address make a leading space or trailing newline visible in a
    // failure.
    for (const Case& c : cases)
        EXPECT_EQ(chat::IsHttpsAddress(c.url), c.ok) << '"' << c.url << '"';
}

TEST(UpdateFlow, InstallerGoesToTheTemporaryFolderUnderARandomName) {
    // Both asserts require TEMP to expand to something other than empty or the raw %TEMP% text
    // before any path is checked.
    const std::string temp = win::ExpandEnvironmentStrings("%TEMP%");
    ASSERT_FALSE(temp.empty());
    ASSERT_NE(temp, "%TEMP%");
    // A name is updateinstall_, exactly eight letters or digits, and .exe, as in
    // updateinstall_a1B2c3D4.exe.
    const std::regex shape(R"(updateinstall_[A-Za-z0-9]{8}\.exe)");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string path = chat::InstallerPath();
        // rfind at position 0 is a prefix test: the path must start with TEMP and one backslash,
        // so the name is everything after temp.size() + 1 characters.
        ASSERT_EQ(path.rfind(temp + "\\", 0), 0u) << path;
        const std::string name = path.substr(temp.size() + 1);
        EXPECT_TRUE(std::regex_match(name, shape)) << name;
        seen.insert(name);
    }
    // Twenty calls must give at least 19 distinct names, so one repeat is tolerated and two fail.
    EXPECT_GT(seen.size(), 18u);
}

TEST(UpdateFlow, NoInstallerPathWithoutATemporaryFolder) {
    win::Environment(); // the environment sets TEMP; the test then takes it away
    {
        // An empty TEMP, an unset TEMP and the bare value Temp must each give an empty path.
        test::ScopedEnv temp("TEMP", "");
        EXPECT_EQ(chat::InstallerPath(), "");
        ::unsetenv("TEMP");
        EXPECT_EQ(chat::InstallerPath(), "");
        ::setenv("TEMP", "Temp", 1);
        EXPECT_EQ(chat::InstallerPath(), "");
    }
    // Once temp leaves scope, TEMP is expected back and a path is produced again.
    EXPECT_NE(chat::InstallerPath(), "");
}

TEST(UpdateFlow, DownloadAmountIsStatedInBytesKilobytesOrMegabytes) {
    constexpr std::int64_t KB = 1024, MB = 1024 * 1024;
    struct Case {
        std::int64_t received, total;
        const char* text;
    };
    // A total of -1 leaves out the "of" part, and a negative received amount shows as 0. MB - 52
    // is 1023.949 KB and shows as 1023.9 KB. MB - 1 is 1023.999 KB, which rounds to 1024.0 and so
    // shows as 1.0 MB.
    const Case cases[] = {
        {0, -1, "Downloaded 0 bytes"},
        {1, -1, "Downloaded 1 byte"},
        {1023, 2 * KB, "Downloaded 1023 bytes of 2.0 KB"},
        {1536, 10 * MB, "Downloaded 1.5 KB of 10.0 MB"},
        {MB - 1, MB, "Downloaded 1.0 MB of 1.0 MB"},
        {MB - 52, MB, "Downloaded 1023.9 KB of 1.0 MB"},
        {5 * MB + MB / 4, 12 * MB + 7 * MB / 10, "Downloaded 5.3 MB of 12.7 MB"},
        {3 * KB, 3 * KB, "Downloaded 3.0 KB of 3.0 KB"},
        {-5, 10, "Downloaded 0 bytes of 10 bytes"},
        {6LL * 1024 * MB, -1, "Downloaded 6144.0 MB"},
    };
    // Both amounts are printed on failure, so the failing row can be found from its numbers.
    for (const Case& c : cases)
        EXPECT_EQ(chat::FormatDownloadAmount(c.received, c.total), c.text)
            << c.received << " of " << c.total;
}

} // namespace
