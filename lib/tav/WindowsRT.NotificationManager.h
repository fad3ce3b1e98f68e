#pragma once
// Tav.WindowsRT.NotificationManager: shows, hides, re-posts and updates
// toasts through the platform's toast notifier, and reads and writes the
// per-application notification settings in the registry. See
// docs/notifications.md.
//
// Threads: the manager and its notifications belong to the main thread.
// The platform raises toast events on a thread of its own; the handlers copy
// what they got and carry it over to the main thread's GLib main loop, where
// OnActivated, OnDismissed and OnFailed run, and only while the notification
// still exists. A notification destroyed in between gets no call.

#include "tav/WindowsRT.AppRegistration.h"
#include "tav/WindowsRT.ToastContent.h"
#include "tav/WindowsRT.h"
#include "winrt/ToastNotifier.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tav {

// --- exceptions ------------------------------------------------------------

class EWinRTNotificationNotVisible : public EWinRTNotification {
public:
    EWinRTNotificationNotVisible() : EWinRTNotification("Notification is not visible.") {}
};

class EWinRTNotificationAlreadyPosted : public EWinRTNotification {
public:
    EWinRTNotificationAlreadyPosted()
        : EWinRTNotification("Notification has already been posted.") {}
};

class EWinRTNotificationFeatureNotSupported : public EWinRTNotification {
public:
    EWinRTNotificationFeatureNotSupported()
        : EWinRTNotification("This device does not support updating notifications.") {}
};

class EWinRTNotificationUpdateFailed : public EWinRTNotification {
public:
    EWinRTNotificationUpdateFailed()
        : EWinRTNotification("Update procedure for notification has failed.") {}
};

class EWinRTNotificationNotificationNotFound : public EWinRTNotification {
public:
    EWinRTNotificationNotificationNotFound()
        : EWinRTNotification("Update procedure for notification failed, notification not found") {}
};

// These three derive from the general exception class, not from
// EWinRTNotification.
class EWinRTNotificationNotActive : public std::runtime_error {
public:
    EWinRTNotificationNotActive() : std::runtime_error("Notification is not active.") {}
};

class EWinRTNotificationNoTag : public std::runtime_error {
public:
    EWinRTNotificationNoTag() : std::runtime_error("Tag is required to update notification.") {}
};

class EWinRTNotificationCreationFailed : public std::runtime_error {
public:
    EWinRTNotificationCreationFailed()
        : std::runtime_error("Failed to create notification toast.") {}
};

// The debug-output line of a manager created for an ID that is not
// registered.
inline constexpr const char* kNotRegisteredWarning =
    "WARNING: The application model ID is not registered. Notifications will not display.";

// --- enumerations ----------------------------------------------------------

enum class TAudioMode { Default, Muted, Custom };
enum class TNotificationRank { Default, Normal, High, Topmost };

using TToastDismissReason = winrt::ToastDismissalReason;
using TToastPriority = winrt::ToastNotificationPriority;
using TNotificationMirroring = winrt::NotificationMirroring;
using TNotificationSetting = winrt::NotificationSetting;
using TDateTime = winrt::DateTime;
using HRESULT = winrt::HRESULT;

class TNotification;

// What the user typed or chose in a toast, delivered with an activation.
class TUserInputMap {
public:
    explicit TUserInputMap(winrt::ValueSet LookupMap) : FMap(std::move(LookupMap)) {}

    bool HasValue(const std::string& ID) const { return FMap.count(ID) != 0; }
    // A missing ID throws winrt::HResultError (E_BOUNDS); an entry of the
    // other type throws winrt::HResultError (E_INVALIDARG), except that a
    // text holding a whole 32-bit number reads as that number.
    std::string GetStringValue(const std::string& ID) const;
    std::int32_t GetIntValue(const std::string& ID) const;
    const winrt::ValueSet& Map() const { return FMap; }

private:
    winrt::ValueSet FMap;
};

using TOnToastActivated = std::function<void(TNotification* Sender, const std::string& Arguments,
                                             TUserInputMap* UserInput)>;
using TOnToastDismissed = std::function<void(TNotification* Sender, TToastDismissReason Reason)>;
using TOnToastFailed = std::function<void(TNotification* Sender, HRESULT ErrorCode)>;

// The key/value data of a toast ("{key}" in its content), updated in place
// with TNotificationManager::UpdateNotification.
class TNotificationData {
public:
    TNotificationData() = default;

    // The value, or an empty text when the key is absent.
    std::string GetValue(const std::string& Key) const;
    // Removes an existing entry first, then inserts.
    void SetValue(const std::string& Key, const std::string& Value);
    void DeleteValue(const std::string& Key);
    bool ValueExists(const std::string& Key) const { return FData.HasKey(Key); }
    int ValueCount() const { return static_cast<int>(FData.Size()); }
    void Clear() { FData.Clear(); }
    std::uint32_t SequenceNumber() const { return FData.SequenceNumber(); }
    void SequenceNumber(std::uint32_t Value) { FData.SequenceNumber(Value); }
    void IncreaseSequence() { FData.SequenceNumber(FData.SequenceNumber() + 1); }

    const winrt::NotificationData& InterfaceValue() const { return FData; }

private:
    winrt::NotificationData FData;
};

// Shared between a notification and the work its event handlers hand to the
// main thread: Self is cleared when the notification goes.
struct TNotificationLife {
    TNotification* Self = nullptr;
};

// Subscription of one toast event. Created while its event is assigned;
// subscribes at once, unsubscribes when destroyed.
class TNotificationEventHandler {
public:
    explicit TNotificationEventHandler(TNotification* ANotification)
        : FNotification(ANotification) {}
    virtual ~TNotificationEventHandler() = default;
    TNotificationEventHandler(const TNotificationEventHandler&) = delete;
    TNotificationEventHandler& operator=(const TNotificationEventHandler&) = delete;

    bool Subscribed() const { return FToken != -1; }
    std::int64_t Token() const { return FToken; }
    virtual void Resubscribe() {
        Unsubscribe();
        Subscribe();
    }
    virtual void Subscribe() = 0;
    virtual void Unsubscribe() = 0;

protected:
    TNotification* FNotification;
    std::int64_t FToken = -1;
};

class TNotificationActivatedHandler : public TNotificationEventHandler {
public:
    explicit TNotificationActivatedHandler(TNotification* ANotification);
    ~TNotificationActivatedHandler() override;
    void Subscribe() override;
    void Unsubscribe() override;
    // Called by the platform on its own thread.
    static void Invoke(const std::shared_ptr<TNotificationLife>& Life,
                       const winrt::ToastActivatedEventArgs& Args);
};

class TNotificationDismissedHandler : public TNotificationEventHandler {
public:
    explicit TNotificationDismissedHandler(TNotification* ANotification);
    ~TNotificationDismissedHandler() override;
    void Subscribe() override;
    void Unsubscribe() override;
    static void Invoke(const std::shared_ptr<TNotificationLife>& Life,
                       const winrt::ToastDismissedEventArgs& Args);
};

class TNotificationFailedHandler : public TNotificationEventHandler {
public:
    explicit TNotificationFailedHandler(TNotification* ANotification);
    ~TNotificationFailedHandler() override;
    void Subscribe() override;
    void Unsubscribe() override;
    static void Invoke(const std::shared_ptr<TNotificationLife>& Life,
                       const winrt::ToastFailedEventArgs& Args);
};

// One toast.
class TNotification {
public:
    // The platform toast for the document (the caller keeps the document).
    // Content that is no toast throws winrt::HResultError.
    explicit TNotification(TDomXMLDocument& XMLDocument);
    virtual ~TNotification();
    TNotification(const TNotification&) = delete;
    TNotification& operator=(const TNotification&) = delete;

    winrt::XmlDocument Content() const { return FToast.Content(); }

    std::string Tag() const { return FToast.Tag(); }
    void Tag(const std::string& Value) { FToast.Tag(Value); }
    std::string Group() const { return FToast.Group(); }
    void Group(const std::string& Value) { FToast.Group(Value); }
    std::string RemoteId() const { return FToast.RemoteId(); }
    void RemoteId(const std::string& Value) { FToast.RemoteId(Value); }
    bool SuppressPopup() const { return FToast.SuppressPopup(); }
    void SuppressPopup(bool Value) { FToast.SuppressPopup(Value); }
    bool ExpiresOnReboot() const { return FToast.ExpiresOnReboot(); }
    void ExpiresOnReboot(bool Value) { FToast.ExpiresOnReboot(Value); }
    TToastPriority Priority() const { return FToast.Priority(); }
    void Priority(TToastPriority Value) { FToast.Priority(Value); }
    TNotificationMirroring NotificationMirroring() const { return FToast.NotificationMirroring(); }
    void NotificationMirroring(TNotificationMirroring Value) {
        FToast.NotificationMirroring(Value);
    }
    // Unset: the epoch (the platform's zero date-time).
    TDateTime ExpirationTime() const;
    void ExpirationTime(TDateTime Value) { FToast.ExpirationTime(Value); }

    TNotificationData* Data() const { return FData.get(); }
    // The notification takes the data over (and frees the one it had).
    void Data(std::unique_ptr<TNotificationData> Value);

    bool Posted() const { return FPosted; }
    bool Hidden() const { return FHidden; }

    // The desktop's activation token of the last activation (set before
    // OnActivated runs): hand it to the window that is raised, so the
    // desktop lets that window take the focus (Wayland).
    const std::string& ActivationToken() const { return FActivationToken; }

    // Events, called on the main thread (see the file comment).
    const TOnToastActivated& OnActivated() const { return FOnActivated; }
    void OnActivated(TOnToastActivated Value);
    const TOnToastDismissed& OnDismissed() const { return FOnDismissed; }
    void OnDismissed(TOnToastDismissed Value);
    const TOnToastFailed& OnFailed() const { return FOnFailed; }
    void OnFailed(TOnToastFailed Value);

    // A fresh platform toast with the same content and properties; not
    // posted, not hidden; the event handlers follow it.
    void Reset();

    const winrt::ToastNotification& Toast() const { return FToast; }

private:
    friend class TNotificationManager;
    friend class TNotificationActivatedHandler;
    friend class TNotificationDismissedHandler;
    friend class TNotificationFailedHandler;

    bool FPosted = false;
    bool FHidden = false;
    winrt::ToastNotification FToast{nullptr};
    TOnToastActivated FOnActivated;
    TOnToastDismissed FOnDismissed;
    TOnToastFailed FOnFailed;
    std::unique_ptr<TNotificationActivatedHandler> FHandleActivated;
    std::unique_ptr<TNotificationDismissedHandler> FHandleDismissed;
    std::unique_ptr<TNotificationFailedHandler> FHandleFailed;
    std::unique_ptr<TNotificationData> FData;
    std::shared_ptr<TNotificationLife> FLife;
    std::string FActivationToken;
};

class TNotificationManager {
public:
    // Bound to the App User Model ID of the program's registration object
    // (tav::AppRegistration()).
    TNotificationManager();
    // Bound to the ID of the given registration object.
    explicit TNotificationManager(TAppRegistration& Registration);
    ~TNotificationManager();
    TNotificationManager(const TNotificationManager&) = delete;
    TNotificationManager& operator=(const TNotificationManager&) = delete;

    void ShowNotification(TNotification& Notification);
    void HideNotification(TNotification& Notification);
    // Hides (errors ignored) and destroys the notification; the variable is
    // left empty. Nothing happens when it is empty.
    void DestroyNotification(std::unique_ptr<TNotification>& ANotification);
    // Hides (errors ignored), resets and shows again. Nothing for none.
    void RepostNotification(TNotification* ANotification);
    void UpdateNotification(TNotification& Notification);

    void CreateRegistryRecord();
    void DeleteRegistryRecord();
    void CustomAudioMode(TAudioMode AudioMode, const std::string& SoundFilePath = "");

    TWinBoolean ShowBanner() const;
    void ShowBanner(TWinBoolean Value);
    TWinBoolean ShowInActionCenter() const;
    void ShowInActionCenter(TWinBoolean Value);
    TWinBoolean HideOnLockScreen() const;
    void HideOnLockScreen(TWinBoolean Value);
    TNotificationRank Rank() const;
    void Rank(TNotificationRank Value);
    int TotalNotificationCount() const;
    int TotalInteractionCount() const;
    TNotificationSetting Setting() const;

    const std::string& RegSettingsPath() const { return FRegSettingsPath; }
    const winrt::ToastNotifier& Notifier() const { return FNotifier; }

private:
    void Initialize(TAppRegistration& Registration);
    TWinBoolean ReadBoolean(const char* Name) const;
    void WriteBoolean(const char* Name, TWinBoolean Value);
    std::optional<std::uint32_t> ReadDword(const char* Name) const;

    winrt::ToastNotifier FNotifier{nullptr};
    // The update interface; always there on this platform.
    winrt::ToastNotifier FNotifier2{nullptr};
    std::string FRegSettingsPath;
};

// The name of the registry value that holds the rank.
inline constexpr const char* kRankValueName = "Rank";

} // namespace tav
