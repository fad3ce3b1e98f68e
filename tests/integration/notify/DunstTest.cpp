// A toast through the real notification service: dunst on a private session
// bus, read back with dunstctl.

#include "support/TestSupport.h"
#include "tav/WindowsRT.NotificationManager.h"
#include "win/DesktopEntry.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tav;
using namespace std::chrono_literals;

namespace {

// Returns the program's full path from PATH, or an empty string when it is not found.
std::string Which(const char* program) {
    gchar* path = g_find_program_in_path(program);
    std::string out = path ? path : "";
    g_free(path);
    return out;
}

// Runs this thread's GLib main context so that D-Bus replies and signals are dispatched while
// `done` is polled. It returns false once `limit` has passed without `done` becoming true.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // With FALSE the iteration never blocks; the loop drains every event that is ready, then
        // returns to the check.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        // Waits between rounds instead of spinning on the CPU while dunst works.
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class DunstTest : public ::testing::Test {
protected:
    void SetUp() override {
        dunst_ = Which("dunst");
        dunstctl_ = Which("dunstctl");
        if (dunst_.empty() || dunstctl_.empty())
            GTEST_SKIP() << "dunst is not installed";
        if (!g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY"))
            GTEST_SKIP() << "dunst needs a display (run under xvfb-run)";
        // A bus of our own: the service there is ours alone, and what
        // dunstctl reads back is this test's.
        // Starting the bus unsets the display variables; dunst needs them.
        const std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
        const std::string wayland = g_getenv("WAYLAND_DISPLAY") ? g_getenv("WAYLAND_DISPLAY") : "";
        // g_test_dbus_up points this process's session bus address at the private bus; the forked
        // dunst and every dunstctl child inherit it.
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            if (!display.empty())
                setenv("DISPLAY", display.c_str(), 1);
            if (!wayland.empty())
                setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
            // An empty configuration leaves dunst on its built-in defaults.
            execl(dunst_.c_str(), "dunst", "-config", "/dev/null", static_cast<char*>(nullptr));
            // Reached only when the exec failed.
            _exit(127);
        }
        // dunstctl count succeeds only once dunst owns the notification name on the private bus,
        // so this is the readiness check.
        ASSERT_TRUE(Wait([&] {
            return Ctl({"count", "displayed"}).exitCode == 0;
        })) << "dunst did not take the service's name";
    }

    void TearDown() override {
        if (pid_ > 0) {
            // dunst stops before the bus it is using goes down.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (bus_) {
            g_test_dbus_down(bus_);
            g_object_unref(bus_);
        }
    }

    // Prefixes the dunstctl path, so the callers pass only dunstctl's own arguments.
    test::RunResult Ctl(std::vector<std::string> args) {
        args.insert(args.begin(), dunstctl_);
        return test::Run(args, {}, {}, 5000);
    }

    int Displayed() {
        auto r = Ctl({"count", "displayed"});
        // -1 on a failed call keeps every Displayed() == n wait polling instead of matching.
        return r.exitCode == 0 ? std::atoi(r.out.c_str()) : -1;
    }

    bool Wait(const std::function<bool()>& done) { return PumpUntil(done, 10s); }

    std::string dunst_, dunstctl_;
    GTestDBus* bus_ = nullptr;
    pid_t pid_ = -1;
    test::ScopedEnvironmentRoot root_;
};

TEST_F(DunstTest, ToastArrivesAndComesBack) {
    const std::string id = "com.example.dunsttest";
    TAppRegistration registration;
    registration.AppUserModelID(id);
    TNotificationManager manager(registration);

    // Shown with its summary and body.
    const std::string summary = "You have 2 new notifications " + std::to_string(getpid());
    auto toast = TToastContentBuilder()
                     .AddText(TToastValueString::Create(summary))
                     .AddText(TToastValueString::Create("Click here to open MurmelChat"))
                     .AddButton("View", TActivationType::Foreground, "view")
                     .SetLaunchURI("launch-args")
                     .CreateNotification();
    std::string activated;
    int dismissals = 0;
    // Only the arguments are kept; the empty check further down is how the test knows the
    // activation arrived.
    toast->OnActivated([&](TNotification*, const std::string& arguments, TUserInputMap*) {
        activated = arguments;
    });
    toast->OnDismissed([&](TNotification*, TToastDismissReason) { ++dismissals; });
    manager.ShowNotification(*toast);
    ASSERT_TRUE(Wait([&] { return Displayed() == 1; }));

    // The body click (dunst's default action) activates with the toast's
    // own arguments.
    ASSERT_EQ(Ctl({"action", "0"}).exitCode, 0);
    ASSERT_TRUE(Wait([&] { return !activated.empty(); }));
    EXPECT_EQ(activated, "launch-args");
    // Clears the screen so the next Displayed() == 1 counts only the second toast.
    ASSERT_EQ(Ctl({"close-all"}).exitCode, 0);

    // Closed by the user: dismissed.
    auto second = TToastContentBuilder()
                      .AddText(TToastValueString::Create("second " + summary))
                      .CreateNotification();
    // An optional, so "no dismissal yet" stays distinct from any reason value.
    std::optional<TToastDismissReason> reason;
    second->OnDismissed([&](TNotification*, TToastDismissReason r) { reason = r; });
    manager.ShowNotification(*second);
    ASSERT_TRUE(Wait([&] { return Displayed() == 1; }));
    // Closes the shown notification as a user would, which the manager must report as
    // UserCanceled.
    ASSERT_EQ(Ctl({"close"}).exitCode, 0);
    ASSERT_TRUE(Wait([&] { return reason.has_value(); }));
    EXPECT_EQ(*reason, TToastDismissReason::UserCanceled);
    EXPECT_EQ(dismissals, 0); // the clicked toast's closing is no dismissal

    // Hidden by the program: gone from the screen.
    auto third = TToastContentBuilder()
                     .AddText(TToastValueString::Create("third " + summary))
                     .CreateNotification();
    manager.ShowNotification(*third);
    ASSERT_TRUE(Wait([&] { return Displayed() == 1; }));
    // The program's own hide has to take the toast off the screen; the count falls to 0.
    manager.HideNotification(*third);
    ASSERT_TRUE(Wait([&] { return Displayed() == 0; }));

    // dunst's history holds what it showed, attributed to the program.
    auto history = Ctl({"history"});
    ASSERT_EQ(history.exitCode, 0);
    EXPECT_NE(history.out.find("\"" + summary + "\""), std::string::npos) << history.out;
    EXPECT_NE(history.out.find("\"Click here to open MurmelChat\""), std::string::npos);
    EXPECT_NE(history.out.find("\"second " + summary + "\""), std::string::npos);
    // The string im.received must appear in the history as a quoted value of its own.
    EXPECT_NE(history.out.find("\"im.received\""), std::string::npos);
    EXPECT_NE(history.out.find("\"" + id + "\""), std::string::npos); // the app name
}

} // namespace
