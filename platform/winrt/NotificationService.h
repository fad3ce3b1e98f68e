#pragma once
// The client of org.freedesktop.Notifications behind ToastNotifier: one
// thread per process with a GLib main loop of its own and a private
// connection to the session bus. Requests are handed to that thread and run
// one after the other there; every D-Bus call and the connection itself have
// the timeout of NotificationCallTimeout(), so a missing or mute service
// ends in the toast's Failed event and never holds up the caller.
//
// Internal to platform/winrt (and its tests).

#include "winrt/ToastMapping.h"
#include "winrt/ToastNotifier.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

namespace winrt {

namespace detail {
struct ShownEntry;
}

struct ToastNotification::Impl : std::enable_shared_from_this<ToastNotification::Impl> {
    mutable std::mutex mutex;
    XmlDocument content;
    std::string tag, group, remoteId;
    bool suppressPopup = false;
    bool expiresOnReboot = false;
    ToastNotificationPriority priority = ToastNotificationPriority::Default;
    winrt::NotificationMirroring mirroring = winrt::NotificationMirroring::Allowed;
    std::optional<DateTime> expiration;
    NotificationData data{nullptr};
    std::int64_t nextToken = 0;
    std::map<std::int64_t, ActivatedHandler> activated;
    std::map<std::int64_t, DismissedHandler> dismissed;
    std::map<std::int64_t, FailedHandler> failed;
    // The toast's latest showing, while the service knows it.
    std::weak_ptr<detail::ShownEntry> current;

    void RaiseActivated(const ToastActivatedEventArgs& args);
    void RaiseDismissed(const ToastDismissedEventArgs& args);
    void RaiseFailed(const ToastFailedEventArgs& args);
};

namespace detail {

// One showing of a toast.
struct ShownEntry {
    // A counted reference: the toast's events can be raised as long as the
    // service knows the notification, whatever the program holds.
    std::shared_ptr<ToastNotification::Impl> toast;
    std::string appId, tag, group;
    ToastModel model;
    ShowOptions options;
    // The showing this one replaces on the screen (same tag and group).
    std::shared_ptr<ShownEntry> replaces;
    std::uint32_t sequence = 0; // of the data last applied (guarded by the service's mutex)

    // Service thread only.
    std::string owner;           // unique bus name of the server that took it
    std::uint32_t serverId = 0;  // the server's notification ID
    bool finished = false;       // closed, failed or replaced: no more events
    bool activated = false;      // a later close is no dismissal
    std::string activationToken; // from ActivationToken, for the next ActionInvoked
};

class NotificationService {
public:
    // The process's service thread, started on first use and kept for the
    // life of the process.
    static NotificationService& Instance();

    // Caller's side. These only record the request and hand it over.
    void Show(const std::shared_ptr<ShownEntry>& entry);
    void Hide(const std::shared_ptr<ShownEntry>& entry);
    // The shown entry for a tag and group of an application, or null.
    std::shared_ptr<ShownEntry> Find(const std::string& appId, const std::string& tag,
                                     const std::string& group);
    // Shows entry again with a new model (same notification on the screen).
    void Update(const std::shared_ptr<ShownEntry>& entry, ToastModel model);
    std::mutex& Mutex() { return mutex_; }

    // Drops the bus connection; the next request connects again and reads
    // the session bus address anew. Returns once the thread has done it.
    void Disconnect();
    // Returns once every request handed over before has been carried out.
    void Flush();

    struct Thread;

private:
    NotificationService();

    using Key = std::tuple<std::string, std::string, std::string>;
    void ForgetKey(const std::shared_ptr<ShownEntry>& entry); // mutex_ held

    std::mutex mutex_;
    std::map<Key, std::shared_ptr<ShownEntry>> byKey_;
    std::unique_ptr<Thread> thread_;

    friend struct Thread;
};

} // namespace detail
} // namespace winrt
