// What comes back from the notification service: activations, dismissals
// and failures, on the right thread, and never to a notification that is
// gone; replacing and closing shown toasts.

#include "NotifySupport.h"
#include "winrt/NotificationService.h"

#include <atomic>
#include <thread>

using namespace tav;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<TToastValue> V(const std::string& s) {
    return TToastValueString::Create(s);
}

// The messages toast of the sound bridge, with launch arguments of its own.
std::unique_ptr<TNotification>
MessagesToast(const std::string& text = "You have 1 new notifications") {
    return test::MakeToast([&](TToastContentBuilder& b) {
        b.AddText(V(text))
            .AddButton("View", TActivationType::Foreground, "view")
            .AddButton("Ignore", TActivationType::Foreground, "ignore")
            .SetLaunchURI("launch-args");
    });
}

struct Activation {
    int calls = 0;
    std::string arguments;
    std::string token;
    bool onMainThread = false;
    TNotification* sender = nullptr;
};

struct Dismissal {
    int calls = 0;
    TToastDismissReason reason = TToastDismissReason::UserCanceled;
    bool onMainThread = false;
};

class ToastEventsTest : public test::NotifyFixture {
protected:
    void Watch(TNotification& toast) {
        toast.OnActivated(
            [this](TNotification* sender, const std::string& arguments, TUserInputMap* input) {
                ++activation.calls;
                activation.arguments = arguments;
                activation.token = sender->ActivationToken();
                activation.onMainThread = std::this_thread::get_id() == mainThread;
                activation.sender = sender;
                EXPECT_NE(input, nullptr);
            });
        toast.OnDismissed([this](TNotification*, TToastDismissReason reason) {
            ++dismissal.calls;
            dismissal.reason = reason;
            dismissal.onMainThread = std::this_thread::get_id() == mainThread;
        });
    }

    // Signals of one sender arrive in order: once the barrier toast's
    // dismissal is in, every event emitted before it has been delivered.
    void Barrier() {
        auto barrier = test::MakeToast([](TToastContentBuilder& b) { b.AddText(V("barrier")); });
        bool done = false;
        barrier->OnDismissed([&](TNotification*, TToastDismissReason) { done = true; });
        std::uint32_t id = ShowAndWait(*barrier);
        server.EmitClosed(id, 1);
        ASSERT_TRUE(test::PumpUntil([&] { return done; }));
    }

    std::thread::id mainThread = std::this_thread::get_id();
    Activation activation;
    Dismissal dismissal;
};

TEST_F(ToastEventsTest, ActionsActivateWithTheirArgumentsOnTheMainThread) {
    ASSERT_TRUE(server.Start());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"default", "launch-args"}, // the body click: the toast's own arguments
        {"0", "view"},
        {"1", "ignore"},
    };
    for (const auto& [key, arguments] : cases) {
        SCOPED_TRACE(key);
        activation = {};
        dismissal = {};
        auto toast = MessagesToast();
        Watch(*toast);
        std::uint32_t id = ShowAndWait(*toast);
        server.EmitActivationToken(id, "token-" + key);
        server.EmitActionInvoked(id, key);
        ASSERT_TRUE(test::PumpUntil([&] { return activation.calls > 0; }));
        EXPECT_EQ(activation.calls, 1);
        EXPECT_EQ(activation.arguments, arguments);
        EXPECT_EQ(activation.token, "token-" + key);
        EXPECT_TRUE(activation.onMainThread);
        EXPECT_EQ(activation.sender, toast.get());
        // The service closes a toast that was clicked; that is no dismissal.
        server.EmitClosed(id, 2);
        Barrier();
        EXPECT_EQ(dismissal.calls, 0);
    }
}

TEST_F(ToastEventsTest, UnknownActionKeysAndForeignIdsAreIgnored) {
    ASSERT_TRUE(server.Start());
    auto toast = MessagesToast();
    Watch(*toast);
    std::uint32_t id = ShowAndWait(*toast);
    server.EmitActionInvoked(id, "7");
    server.EmitActionInvoked(id, "view"); // arguments are no keys
    server.EmitActionInvoked(id + 1000, "0");
    server.EmitClosed(id + 1000, 2);
    Barrier();
    EXPECT_EQ(activation.calls, 0);
    EXPECT_EQ(dismissal.calls, 0);
}

TEST_F(ToastEventsTest, ServerWithoutActionsReportsTheBodyClick) {
    ASSERT_TRUE(server.Start({{"body"}, true}));
    auto toast = MessagesToast();
    Watch(*toast);
    std::uint32_t id = ShowAndWait(*toast);
    EXPECT_EQ(server.NotifyCalls().back().actions, (std::vector<std::string>{"default", "Open"}));
    server.EmitActionInvoked(id, "default");
    ASSERT_TRUE(test::PumpUntil([&] { return activation.calls > 0; }));
    EXPECT_EQ(activation.arguments, "launch-args");
    EXPECT_EQ(activation.token, "");
}

TEST_F(ToastEventsTest, ClosedReasonsBecomeDismissalReasons) {
    ASSERT_TRUE(server.Start());
    const std::vector<std::pair<std::uint32_t, TToastDismissReason>> cases = {
        {1, TToastDismissReason::TimedOut},
        {2, TToastDismissReason::UserCanceled},
        {3, TToastDismissReason::ApplicationHidden},
        {4, TToastDismissReason::UserCanceled}, // undefined reasons
    };
    for (const auto& [reason, expected] : cases) {
        SCOPED_TRACE(reason);
        dismissal = {};
        auto toast = MessagesToast();
        Watch(*toast);
        std::uint32_t id = ShowAndWait(*toast);
        server.EmitClosed(id, reason);
        ASSERT_TRUE(test::PumpUntil([&] { return dismissal.calls > 0; }));
        EXPECT_EQ(dismissal.reason, expected);
        EXPECT_TRUE(dismissal.onMainThread);
        // Closed once: a second signal for the same ID is nobody's.
        server.EmitClosed(id, reason);
        Barrier();
        EXPECT_EQ(dismissal.calls, 1);
    }
}

TEST_F(ToastEventsTest, HideClosesTheNotification) {
    ASSERT_TRUE(server.Start());
    auto toast = MessagesToast();
    Watch(*toast);
    std::uint32_t id = ShowAndWait(*toast);
    Manager().HideNotification(*toast);
    EXPECT_TRUE(toast->Hidden());
    EXPECT_TRUE(toast->Posted());
    ASSERT_TRUE(server.WaitForClose(1));
    EXPECT_EQ(server.CloseCalls(), std::vector<std::uint32_t>{id});
    ASSERT_TRUE(test::PumpUntil([&] { return dismissal.calls > 0; }));
    EXPECT_EQ(dismissal.reason, TToastDismissReason::ApplicationHidden);
    EXPECT_TRUE(server.Open().empty());
}

TEST_F(ToastEventsTest, TagAndGroupReplaceTheShownToast) {
    ASSERT_TRUE(server.Start());
    auto first = MessagesToast("first");
    first->Tag("notif-notifications");
    std::uint32_t id1 = ShowAndWait(*first);

    auto second = MessagesToast("second");
    second->Tag("notif-notifications");
    ShowAndWait(*second);
    EXPECT_EQ(server.NotifyCalls().back().replacesId, id1);
    EXPECT_EQ(server.NotifyCalls().back().id, id1);

    auto otherGroup = MessagesToast("other group");
    otherGroup->Tag("notif-notifications");
    otherGroup->Group("g");
    ShowAndWait(*otherGroup);
    EXPECT_EQ(server.NotifyCalls().back().replacesId, 0u);

    auto untagged = MessagesToast("untagged");
    ShowAndWait(*untagged);
    EXPECT_EQ(server.NotifyCalls().back().replacesId, 0u);

    // Hiding the replaced toast must not close its successor.
    Manager().HideNotification(*first);
    winrt::detail::NotificationService::Instance().Flush();
    EXPECT_TRUE(server.CloseCalls().empty());

    // Destroyed (hidden): the next toast of that tag is a new one.
    Manager().DestroyNotification(second);
    EXPECT_EQ(second, nullptr);
    ASSERT_TRUE(server.WaitForClose(1));
    EXPECT_EQ(server.CloseCalls(), std::vector<std::uint32_t>{id1});
    auto third = MessagesToast("third");
    third->Tag("notif-notifications");
    ShowAndWait(*third);
    EXPECT_EQ(server.NotifyCalls().back().replacesId, 0u);
}

TEST_F(ToastEventsTest, PlatformEventsArriveOnThePlatformThread) {
    ASSERT_TRUE(server.Start());
    auto toast = MessagesToast();
    std::atomic<bool> raised{false};
    std::atomic<bool> onMain{true};
    toast->Toast().Activated(
        [&](const winrt::ToastNotification& sender, const winrt::ToastActivatedEventArgs& args) {
            onMain = std::this_thread::get_id() == mainThread;
            EXPECT_TRUE(sender == toast->Toast());
            EXPECT_EQ(args.Arguments, "view");
            raised = true;
        });
    std::uint32_t id = ShowAndWait(*toast);
    server.EmitActionInvoked(id, "0");
    // No pumping: the platform thread raises the event by itself.
    for (int i = 0; i < 500 && !raised; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(raised);
    EXPECT_FALSE(onMain);
}

// The fault this guards against: the platform raising an event for a toast
// whose object the program has already freed.
TEST_F(ToastEventsTest, EventsAfterTheNotificationIsGoneDoNothing) {
    ASSERT_TRUE(server.Start());
    int calls = 0;

    // Freed while shown: the platform still knows the notification.
    auto toast = MessagesToast();
    toast->OnActivated([&](TNotification*, const std::string&, TUserInputMap*) { ++calls; });
    toast->OnDismissed([&](TNotification*, TToastDismissReason) { ++calls; });
    toast->OnFailed([&](TNotification*, HRESULT) { ++calls; });
    std::uint32_t id = ShowAndWait(*toast);
    toast.reset();
    server.EmitActivationToken(id, "t");
    server.EmitActionInvoked(id, "0");
    server.EmitClosed(id, 2);
    Barrier();
    EXPECT_EQ(calls, 0);

    // Freed after the platform handed the click to the main thread, before
    // the main loop ran it.
    auto late = MessagesToast();
    late->OnActivated([&](TNotification*, const std::string&, TUserInputMap*) { ++calls; });
    std::atomic<bool> handedOver{false};
    // Added after the manager's handler, so it runs after it.
    late->Toast().Activated([&](const winrt::ToastNotification&,
                                const winrt::ToastActivatedEventArgs&) { handedOver = true; });
    std::uint32_t lateId = ShowAndWait(*late);
    server.EmitActionInvoked(lateId, "0");
    for (int i = 0; i < 500 && !handedOver; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(handedOver);
    late.reset();
    test::PumpFor(100ms);
    EXPECT_EQ(calls, 0);
}

TEST_F(ToastEventsTest, HandlerMayDestroyItsOwnNotification) {
    ASSERT_TRUE(server.Start());
    std::unique_ptr<TNotification> toast = MessagesToast();
    bool called = false;
    toast->OnActivated([&](TNotification*, const std::string& arguments, TUserInputMap*) {
        called = true;
        EXPECT_EQ(arguments, "view");
        Manager().DestroyNotification(toast);
    });
    std::uint32_t id = ShowAndWait(*toast);
    server.EmitActionInvoked(id, "0");
    ASSERT_TRUE(test::PumpUntil([&] { return called; }));
    EXPECT_EQ(toast, nullptr);
    ASSERT_TRUE(server.WaitForClose(1));
}

TEST_F(ToastEventsTest, ClearedHandlersAreNotCalled) {
    ASSERT_TRUE(server.Start());
    auto toast = MessagesToast();
    Watch(*toast);
    toast->OnActivated(nullptr);
    std::uint32_t id = ShowAndWait(*toast);
    server.EmitActionInvoked(id, "0");
    Barrier();
    EXPECT_EQ(activation.calls, 0);
    toast->OnDismissed(nullptr);
    server.EmitClosed(id, 1);
    Barrier();
    EXPECT_EQ(dismissal.calls, 0);
}

// --- a service that is not there or does not answer ---------------------

class ToastFailureTest : public ToastEventsTest {
protected:
    // Shows a toast and pumps until it fails; the main thread must never be
    // held up: neither the call nor any pass of its loop may take long.
    HRESULT ShowUntilFailed(std::chrono::milliseconds limit) {
        // The registry is read and written on the main thread; its first use
        // in a fresh environment makes the database, which is no D-Bus wait.
        Manager().CreateRegistryRecord();
        auto toast = MessagesToast();
        std::optional<HRESULT> failed;
        toast->OnFailed([&](TNotification*, HRESULT code) {
            failed = code;
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
        });
        const auto start = std::chrono::steady_clock::now();
        Manager().ShowNotification(*toast);
        const auto showTook = std::chrono::steady_clock::now() - start;
        EXPECT_LT(showTook, 50ms);
        std::chrono::nanoseconds longest{0};
        EXPECT_TRUE(test::PumpUntil([&] { return failed.has_value(); }, limit, &longest));
        EXPECT_LT(longest, 50ms);
        EXPECT_TRUE(toast->Posted());
        return failed.value_or(winrt::S_OK);
    }
};

TEST_F(ToastFailureTest, MissingServiceFailsTheToast) {
    // Nobody owns the name on this bus.
    EXPECT_EQ(ShowUntilFailed(5s), winrt::E_NOTIFICATION_SERVICE_UNAVAILABLE);
}

TEST_F(ToastFailureTest, ServiceThatDoesNotAnswerTimesOut) {
    winrt::SetNotificationCallTimeout(300ms);
    ASSERT_TRUE(server.Start({{"actions"}, false}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ShowUntilFailed(5s), winrt::E_NOTIFICATION_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_EQ(server.CapabilityCalls(), 1);
    winrt::SetNotificationCallTimeout(3s);
}

TEST_F(ToastFailureTest, NoSessionBusFailsTheToast) {
    {
        test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                            "unix:path=" + (root.root() / "no-bus-here").string());
        winrt::detail::NotificationService::Instance().Disconnect();
        EXPECT_EQ(ShowUntilFailed(5s), winrt::E_NOTIFICATION_SERVICE_UNAVAILABLE);
    }
    winrt::detail::NotificationService::Instance().Disconnect();
    // And back on the bus, toasts go through again.
    ASSERT_TRUE(server.Start());
    auto toast = MessagesToast();
    ShowAndWait(*toast);
}

TEST_F(ToastFailureTest, ServiceComingBackServesTheNextToast) {
    EXPECT_EQ(ShowUntilFailed(5s), winrt::E_NOTIFICATION_SERVICE_UNAVAILABLE);
    ASSERT_TRUE(server.Start());
    auto toast = MessagesToast("after");
    ShowAndWait(*toast);
    EXPECT_EQ(server.NotifyCalls().back().summary, "after");
}

} // namespace
