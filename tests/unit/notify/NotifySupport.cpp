/*
 * Sets up one private D-Bus session bus for the whole test program through a gtest global
 * environment, and gives the notification tests helpers that drive the GLib main loop, make unique
 * app IDs and build toasts. NotifyFixture ties its registration to an app ID of its own and
 * creates the manager lazily on the first Manager() call. TearDown drops the manager while the
 * fake server still runs, stops the server, flushes the shared notification service singleton and
 * pumps briefly. ShowAndWait counts the server's Notify calls before showing, so it can pick out
 * the call its own show caused.
 */
#include "NotifySupport.h"

#include "winrt/NotificationService.h"

#include <atomic>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <thread>

namespace test {

namespace {

// One private session bus for the test program: the notification service's
// name there belongs to the tests' fake server alone.
class PrivateBus : public ::testing::Environment {
public:
    // Runs once before any test. The 3 s call timeout set here is the value that tests shortening
    // it restore afterwards.
    void SetUp() override {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        winrt::SetNotificationCallTimeout(std::chrono::seconds(3));
    }
    void TearDown() override {
        // Stops the bus first, then drops the reference taken by g_test_dbus_new.
        g_test_dbus_stop(bus_);
        g_object_unref(bus_);
    }

private:
    GTestDBus* bus_ = nullptr;
};

// Registering during static initialisation hands the environment to gtest, which owns and runs it.
// The pointer is kept only so that the call is made.
[[maybe_unused]] ::testing::Environment* const kPrivateBus =
    ::testing::AddGlobalTestEnvironment(new PrivateBus);

} // namespace

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::nanoseconds* longest) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + limit;
    // done is checked before each pass, so a condition that is already true returns at once
    // without iterating the loop.
    while (!done()) {
        if (clock::now() > end)
            return false;
        const auto start = clock::now();
        // A non-blocking pass dispatches only what is ready, so the deadline check is reached
        // again soon. The 1 ms sleep keeps the loop from spinning.
        g_main_context_iteration(nullptr, FALSE);
        const auto took = clock::now() - start;
        // Keeps the maximum of all passes, not their sum, starting from whatever value the caller
        // put in.
        if (longest && took > *longest)
            *longest = took;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void PumpFor(std::chrono::milliseconds time) {
    // A condition that never holds makes PumpUntil run for the whole time and return false.
    PumpUntil([] { return false; }, time);
}

std::string UniqueAppId() {
    // The counter is atomic so that concurrent callers still get distinct numbers. The first call
    // yields the suffix 1.
    static std::atomic<int> counter{0};
    return "com.example.notifytest" + std::to_string(++counter);
}

std::unique_ptr<tav::TNotification>
MakeToast(const std::function<void(tav::TToastContentBuilder&)>& build) {
    tav::TToastContentBuilder builder;
    build(builder);
    return builder.CreateNotification();
}

NotifyFixture::NotifyFixture() : appId(UniqueAppId()) {
    registration.AppUserModelID(appId);
}

void NotifyFixture::TearDown() {
    // The manager goes first, while the fake server is still up. Flush and the 20 ms pump then let
    // the singleton service, which outlives each test, finish its queued work.
    manager.reset();
    server.Stop();
    winrt::detail::NotificationService::Instance().Flush();
    PumpFor(std::chrono::milliseconds(20));
}

tav::TNotificationManager& NotifyFixture::Manager() {
    // Built on first use rather than in the constructor, so tests that never call Manager never
    // create one.
    if (!manager)
        manager = std::make_unique<tav::TNotificationManager>(registration);
    return *manager;
}

std::uint32_t NotifyFixture::ShowAndWait(tav::TNotification& toast) {
    // The show's call lands at index before. For example, with 2 earlier calls it is calls[2]. If
    // none arrived, 0 is returned after the EXPECT has already failed the test.
    const std::size_t before = server.NotifyCalls().size();
    Manager().ShowNotification(toast);
    EXPECT_TRUE(server.WaitForNotify(before + 1)) << "the service got no Notify";
    auto calls = server.NotifyCalls();
    return calls.size() > before ? calls[before].id : 0;
}

} // namespace test
