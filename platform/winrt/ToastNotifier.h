#pragma once
// The toast notification objects of the notification platform, in the shape
// of Windows.UI.Notifications: ToastNotification, ToastNotifier,
// NotificationData, the event arguments and ToastNotificationManager.
//
// Toasts go to the freedesktop notification service
// (org.freedesktop.Notifications on the session bus) from a thread of the
// platform's own. Show, Hide and Update only hand work to that thread: the
// caller never waits for D-Bus. The Activated, Dismissed and Failed events
// are raised on that thread too; QueueToMainThread carries work over to the
// GLib main loop of the main thread. See docs/notifications.md.
//
// Objects are counted references, as on the platform: copying a handle
// copies the reference. While a toast is shown, the platform holds a
// reference to it, so its events still arrive after the program dropped its
// own handles; a handler must therefore not assume its receiver still exists.

#include "winrt/XmlDocument.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace winrt {

inline constexpr HRESULT S_OK = 0;
// HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE): no session bus, or nobody
// owns the notification service's name.
inline constexpr HRESULT E_NOTIFICATION_SERVICE_UNAVAILABLE = static_cast<HRESULT>(0x80070426u);
// HRESULT_FROM_WIN32(ERROR_TIMEOUT): the service did not answer in time.
inline constexpr HRESULT E_NOTIFICATION_TIMEOUT = static_cast<HRESULT>(0x800705B4u);
// E_BOUNDS: a key that is not in a map.
inline constexpr HRESULT E_BOUNDS = static_cast<HRESULT>(0x8000000Bu);

// EventRegistrationToken.
struct event_token {
    std::int64_t value = 0;
    explicit operator bool() const noexcept { return value != 0; }
};

enum class ToastDismissalReason { UserCanceled = 0, ApplicationHidden = 1, TimedOut = 2 };
enum class ToastNotificationPriority { Default = 0, High = 1 };
enum class NotificationMirroring { Allowed = 0, Disabled = 1 };
enum class NotificationSetting {
    Enabled = 0,
    DisabledForApplication = 1,
    DisabledForUser = 2,
    DisabledByGroupPolicy = 3,
    DisabledByManifest = 4,
};
enum class NotificationUpdateResult { Succeeded = 0, Failed = 1, NotificationNotFound = 2 };

using DateTime = std::chrono::system_clock::time_point;

// What the user typed or chose in a toast, by input ID.
using InputValue = std::variant<std::string, std::int32_t>;
using ValueSet = std::map<std::string, InputValue>;

// Key/value data of a toast that can be updated in place: "{key}" in a
// toast's texts and attribute values is replaced by the value of key.
// Safe to use from any thread.
class NotificationData {
public:
    NotificationData();
    explicit NotificationData(std::nullptr_t) noexcept {}
    explicit operator bool() const noexcept { return impl_ != nullptr; }
    bool operator==(const NotificationData& other) const noexcept { return impl_ == other.impl_; }

    // Values.Insert: replaces an existing value; true when the key existed.
    bool Insert(const std::string& key, const std::string& value) const;
    // Values.Lookup: throws HResultError(E_BOUNDS) for a missing key.
    std::string Lookup(const std::string& key) const;
    bool HasKey(const std::string& key) const;
    // Values.Remove: throws HResultError(E_BOUNDS) for a missing key.
    void Remove(const std::string& key) const;
    std::uint32_t Size() const;
    void Clear() const;
    std::map<std::string, std::string> Values() const;

    std::uint32_t SequenceNumber() const;
    void SequenceNumber(std::uint32_t value) const;

    struct Impl;

private:
    Impl& Checked() const;
    std::shared_ptr<Impl> impl_;
};

struct ToastActivatedEventArgs {
    std::string Arguments; // the button's arguments; the body: the toast's launch arguments
    ValueSet UserInput;
    // The desktop's activation token for raising a window (xdg-activation on
    // Wayland, a startup ID on X11); empty when the service sent none.
    std::string ActivationToken;
};

struct ToastDismissedEventArgs {
    ToastDismissalReason Reason = ToastDismissalReason::UserCanceled;
};

struct ToastFailedEventArgs {
    HRESULT ErrorCode = E_FAIL;
    std::string Message; // readable cause, for logs
};

class ToastNotification;
using ActivatedHandler =
    std::function<void(const ToastNotification&, const ToastActivatedEventArgs&)>;
using DismissedHandler =
    std::function<void(const ToastNotification&, const ToastDismissedEventArgs&)>;
using FailedHandler = std::function<void(const ToastNotification&, const ToastFailedEventArgs&)>;

class ToastNotification {
public:
    // A toast for content whose document element is "toast"; any other
    // content throws HResultError(E_INVALIDARG). The toast keeps the
    // document (a shared reference, as on the platform).
    explicit ToastNotification(const XmlDocument& content);
    explicit ToastNotification(std::nullptr_t) noexcept {}
    explicit operator bool() const noexcept { return impl_ != nullptr; }
    bool operator==(const ToastNotification& other) const noexcept { return impl_ == other.impl_; }

    XmlDocument Content() const;

    std::string Tag() const;
    void Tag(const std::string& value) const;
    std::string Group() const;
    void Group(const std::string& value) const;
    std::string RemoteId() const;
    void RemoteId(const std::string& value) const;
    bool SuppressPopup() const;
    void SuppressPopup(bool value) const;
    bool ExpiresOnReboot() const;
    void ExpiresOnReboot(bool value) const;
    ToastNotificationPriority Priority() const;
    void Priority(ToastNotificationPriority value) const;
    winrt::NotificationMirroring NotificationMirroring() const;
    void NotificationMirroring(winrt::NotificationMirroring value) const;
    std::optional<DateTime> ExpirationTime() const;
    void ExpirationTime(std::optional<DateTime> value) const;
    NotificationData Data() const; // a null handle when none is set
    void Data(const NotificationData& value) const;

    // Events. Adding returns a token; removing with it ends the
    // subscription. A handler that runs while it is removed may still
    // finish that one call. Exceptions thrown by handlers are swallowed.
    event_token Activated(ActivatedHandler handler) const;
    void Activated(event_token token) const;
    event_token Dismissed(DismissedHandler handler) const;
    void Dismissed(event_token token) const;
    event_token Failed(FailedHandler handler) const;
    void Failed(event_token token) const;

    struct Impl;
    explicit ToastNotification(std::shared_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
    const std::shared_ptr<Impl>& impl() const noexcept { return impl_; }

private:
    Impl& Checked() const;
    std::shared_ptr<Impl> impl_;
};

class ToastNotifier {
public:
    explicit ToastNotifier(std::nullptr_t) noexcept {}
    explicit operator bool() const noexcept { return impl_ != nullptr; }

    const std::string& ApplicationId() const;

    // Hands the toast to the notification service. A toast whose tag (and
    // group) matches a toast shown before through this application replaces
    // it on the screen. Nothing is shown while Setting() is not Enabled.
    void Show(const ToastNotification& toast) const;
    // Removes a shown toast from the screen; its Dismissed event follows
    // with ApplicationHidden. A toast that is not shown is left alone.
    void Hide(const ToastNotification& toast) const;
    // Removes the shown toast with this tag and group (if any).
    void Remove(const std::string& tag, const std::string& group = "") const;
    // The per-application and per-user notification settings in the
    // registry (docs/notifications.md).
    NotificationSetting Setting() const;
    // Replaces the data of the shown toast with this tag (and group) and
    // shows it again with the new values. NotificationNotFound when no such
    // toast is shown. Data whose non-zero sequence number is not above the
    // last one applied is ignored (Succeeded), as on the platform.
    NotificationUpdateResult Update(const NotificationData& data, const std::string& tag,
                                    const std::string& group = "") const;

    struct Impl;
    explicit ToastNotifier(std::shared_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

private:
    Impl& Checked() const;
    std::shared_ptr<Impl> impl_;
};

namespace ToastNotificationManager {
// A notifier bound to an App User Model ID. An empty ID, or one holding a
// backslash or a control character, throws HResultError(E_INVALIDARG).
ToastNotifier CreateToastNotifier(const std::string& applicationId);
} // namespace ToastNotificationManager

// Runs work on the main thread's GLib main loop (the global default main
// context), always later, never inside this call. Callable from any thread.
void QueueToMainThread(std::function<void()> work);

// The time every call to the notification service (and connecting to the
// bus) may take before the toast counts as failed. Default 5000 ms.
void SetNotificationCallTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds NotificationCallTimeout();

} // namespace winrt
