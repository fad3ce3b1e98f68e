#pragma once
// Shared pieces of the notification tests: a private session bus for the
// whole program, pumping the main loop, and toasts made with the builder.

#include "FakeNotificationServer.h"
#include "support/TestSupport.h"
#include "tav/WindowsRT.NotificationManager.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace test {

// Runs the main thread's GLib main loop until done() holds or the limit
// passes; longest is the longest single pass (how long the main thread was
// kept from its loop).
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(5),
               std::chrono::nanoseconds* longest = nullptr);
// Runs the main loop for a while (to show that something does not happen).
void PumpFor(std::chrono::milliseconds time);

// A new App User Model ID for each call, so tests never share shown toasts.
std::string UniqueAppId();

std::unique_ptr<tav::TNotification>
MakeToast(const std::function<void(tav::TToastContentBuilder&)>& build);

// A fresh environment, a fake service (started by each test as it needs)
// and a manager for an App User Model ID of the test's own.
class NotifyFixture : public ::testing::Test {
protected:
    NotifyFixture();
    void TearDown() override;

    tav::TNotificationManager& Manager();
    // Shows the toast and waits until the service got it; its ID.
    std::uint32_t ShowAndWait(tav::TNotification& toast);

    ScopedEnvironmentRoot root;
    std::string appId;
    tav::TAppRegistration registration;
    FakeNotificationServer server;
    std::unique_ptr<tav::TNotificationManager> manager;
};

} // namespace test
