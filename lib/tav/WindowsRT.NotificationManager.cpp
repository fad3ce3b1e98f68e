/*
 * Wraps platform toast notifications and the per-app notification settings of the current user.
 * TNotification owns one toast, its data and up to three event handler objects; each handler's
 * delegate holds only the shared life record, whose Self pointer the notification clears on
 * destruction. TNotificationManager makes a notifier for the registration's App User Model ID and
 * drives each notification through Show, Hide and Update, with FPosted blocking a second Show
 * until Reset builds a fresh toast. Every settings accessor opens the key at FRegSettingsPath and
 * maps a missing key or value to the default.
 */
#include "tav/WindowsRT.NotificationManager.h"

#include "win/Registry.h"

#include <cstdio>
#include <variant>

namespace tav {

namespace {

// Initialize joins this prefix with the App User Model ID to form FRegSettingsPath; for the ID
// "Tav.Demo" the key becomes "...\Notifications\Settings\Tav.Demo" under the current user.
constexpr const char* kSettingsPrefix =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\";

// The system's debug output: standard error here.
void OutputDebugLine(const char* line) {
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Callers treat an empty result as "no settings key" and return without reading or writing
// anything.
std::optional<win::RegistryKey> OpenSettings(const std::string& path, unsigned access) {
    return win::Registry::Current().OpenKey(win::RootKey::CurrentUser, path, access);
}

} // namespace

// --- TUserInputMap ---------------------------------------------------------

std::string TUserInputMap::GetStringValue(const std::string& ID) const {
    // An unknown ID throws E_BOUNDS, and a value stored as a number throws E_INVALIDARG, because
    // numbers are never turned into text here.
    auto it = FMap.find(ID);
    if (it == FMap.end())
        throw winrt::HResultError(winrt::E_BOUNDS, "No user input with the ID " + ID + ".");
    if (const auto* text = std::get_if<std::string>(&it->second))
        return *text;
    throw winrt::HResultError(winrt::E_INVALIDARG, "The user input " + ID + " is no text.");
}

// A value stored as a number is returned as is, and text is parsed. Any parse failure, including
// stoll's own exceptions, ends in the single E_INVALIDARG below.
std::int32_t TUserInputMap::GetIntValue(const std::string& ID) const {
    auto it = FMap.find(ID);
    if (it == FMap.end())
        throw winrt::HResultError(winrt::E_BOUNDS, "No user input with the ID " + ID + ".");
    if (const auto* number = std::get_if<std::int32_t>(&it->second))
        return *number;
    const std::string& text = std::get<std::string>(it->second);
    try {
        std::size_t used = 0;
        long long value = std::stoll(text, &used);
        // Text counts only when stoll consumes all of it and the value fits in 32 bits. " 42"
        // gives 42 because stoll skips leading blanks, "42x" stops with used 2 and is refused, and
        // "3000000000" is out of range.
        if (used == text.size() && value >= INT32_MIN && value <= INT32_MAX)
            return static_cast<std::int32_t>(value);
    } catch (const std::exception&) {
    }
    throw winrt::HResultError(winrt::E_INVALIDARG, "The user input " + ID + " is no number.");
}

// --- TNotificationData -----------------------------------------------------

std::string TNotificationData::GetValue(const std::string& Key) const {
    // A missing key yields an empty string, so an empty value and an absent key cannot be told
    // apart.
    auto values = FData.Values();
    auto it = values.find(Key);
    return it == values.end() ? std::string() : it->second;
}

void TNotificationData::SetValue(const std::string& Key, const std::string& Value) {
    // An existing key is removed first, so Insert always sees a new key and the value is replaced.
    if (FData.HasKey(Key))
        FData.Remove(Key);
    FData.Insert(Key, Value);
}

void TNotificationData::DeleteValue(const std::string& Key) {
    // Deleting an absent key does nothing.
    if (FData.HasKey(Key))
        FData.Remove(Key);
}

// --- event handlers --------------------------------------------------------
//
// The platform calls the delegates on its own thread and may do so after the
// notification is gone: a delegate holds only the shared life record, copies
// the event's arguments and queues the call to the main thread, which makes
// it only while the notification still exists.

TNotificationActivatedHandler::TNotificationActivatedHandler(TNotification* ANotification)
    : TNotificationEventHandler(ANotification) {
    // Subscribing in the constructor means creating the handler is enough to start receiving
    // events, and the destructor detaches it again.
    Subscribe();
}
TNotificationActivatedHandler::~TNotificationActivatedHandler() {
    Unsubscribe();
}

void TNotificationActivatedHandler::Subscribe() {
    if (Subscribed())
        return;
    // The delegate captures the shared life record by value, not the notification or this handler.
    // It therefore stays usable when the platform calls it after both are gone.
    auto life = FNotification->FLife;
    FToken =
        FNotification->FToast
            .Activated([life](const winrt::ToastNotification&,
                              const winrt::ToastActivatedEventArgs& args) { Invoke(life, args); })
            .value;
}

void TNotificationActivatedHandler::Unsubscribe() {
    if (!Subscribed())
        return;
    FNotification->FToast.Activated(winrt::event_token{FToken});
    // After the delegate is removed, FToken goes back to -1, so a later Subscribe registers a
    // fresh delegate instead of returning early.
    FToken = -1;
}

void TNotificationActivatedHandler::Invoke(const std::shared_ptr<TNotificationLife>& Life,
                                           const winrt::ToastActivatedEventArgs& Args) {
    // The lambda runs on the main thread and reads Self there. Self is null once the
    // notification's destructor has run, so a late event is dropped.
    winrt::QueueToMainThread([Life, Args] {
        TNotification* notification = Life->Self;
        if (!notification || !notification->FOnActivated)
            return;
        // The activation token is stored before the handler runs, so the handler can already read
        // it from the notification.
        notification->FActivationToken = Args.ActivationToken;
        // The handler may destroy the notification: it runs from a copy.
        TOnToastActivated handler = notification->FOnActivated;
        // The input map is local to this lambda, so the pointer passed to the handler is valid
        // only during the call.
        TUserInputMap input(Args.UserInput);
        handler(notification, Args.Arguments, &input);
    });
}

TNotificationDismissedHandler::TNotificationDismissedHandler(TNotification* ANotification)
    : TNotificationEventHandler(ANotification) {
    Subscribe();
}
TNotificationDismissedHandler::~TNotificationDismissedHandler() {
    Unsubscribe();
}

void TNotificationDismissedHandler::Subscribe() {
    if (Subscribed())
        return;
    auto life = FNotification->FLife;
    FToken =
        FNotification->FToast
            .Dismissed([life](const winrt::ToastNotification&,
                              const winrt::ToastDismissedEventArgs& args) { Invoke(life, args); })
            .value;
}

void TNotificationDismissedHandler::Unsubscribe() {
    if (!Subscribed())
        return;
    FNotification->FToast.Dismissed(winrt::event_token{FToken});
    FToken = -1;
}

void TNotificationDismissedHandler::Invoke(const std::shared_ptr<TNotificationLife>& Life,
                                           const winrt::ToastDismissedEventArgs& Args) {
    // Only the dismissal reason is copied into the queued call, not the whole argument object.
    winrt::QueueToMainThread([Life, Reason = Args.Reason] {
        TNotification* notification = Life->Self;
        if (!notification || !notification->FOnDismissed)
            return;
        TOnToastDismissed handler = notification->FOnDismissed;
        handler(notification, Reason);
    });
}

TNotificationFailedHandler::TNotificationFailedHandler(TNotification* ANotification)
    : TNotificationEventHandler(ANotification) {
    Subscribe();
}
TNotificationFailedHandler::~TNotificationFailedHandler() {
    Unsubscribe();
}

void TNotificationFailedHandler::Subscribe() {
    if (Subscribed())
        return;
    auto life = FNotification->FLife;
    FToken = FNotification->FToast
                 .Failed([life](const winrt::ToastNotification&,
                                const winrt::ToastFailedEventArgs& args) { Invoke(life, args); })
                 .value;
}

void TNotificationFailedHandler::Unsubscribe() {
    if (!Subscribed())
        return;
    FNotification->FToast.Failed(winrt::event_token{FToken});
    FToken = -1;
}

void TNotificationFailedHandler::Invoke(const std::shared_ptr<TNotificationLife>& Life,
                                        const winrt::ToastFailedEventArgs& Args) {
    // Only the error code is copied into the queued call.
    winrt::QueueToMainThread([Life, ErrorCode = Args.ErrorCode] {
        TNotification* notification = Life->Self;
        if (!notification || !notification->FOnFailed)
            return;
        TOnToastFailed handler = notification->FOnFailed;
        handler(notification, ErrorCode);
    });
}

// --- TNotification ---------------------------------------------------------

TNotification::TNotification(TDomXMLDocument& XMLDocument)
    : FToast(XMLDocument.DomXML()), FLife(std::make_shared<TNotificationLife>()) {
    // Self is what queued handler calls use to find this object. It is valid from here until the
    // destructor clears it.
    FLife->Self = this;
}

TNotification::~TNotification() {
    // Self is cleared before the handlers go, so any call already queued to the main thread finds
    // null and returns. Resetting the handlers then detaches their delegates from the toast.
    FLife->Self = nullptr;
    FHandleActivated.reset();
    FHandleDismissed.reset();
    FHandleFailed.reset();
    FData.reset();
}

TDateTime TNotification::ExpirationTime() const {
    // A toast without an expiration time reads as a default TDateTime.
    return FToast.ExpirationTime().value_or(TDateTime{});
}

void TNotification::Data(std::unique_ptr<TNotificationData> Value) {
    // The toast is given the new data interface, or null when Value is empty, before ownership
    // moves here, so passing nothing clears the toast's data.
    FToast.Data(Value ? Value->InterfaceValue() : winrt::NotificationData(nullptr));
    FData = std::move(Value);
}

// A handler object is created on the first non-empty assignment and destroyed when the event is
// cleared. Reassigning a non-empty value keeps the existing handler, which reads the field at call
// time and so calls the new method.
template <class Handler, class Method>
static void AssignEvent(TNotification* self, Method& field, Method value,
                        std::unique_ptr<Handler>& handler) {
    field = std::move(value);
    if (field && !handler)
        handler = std::make_unique<Handler>(self);
    else if (!field && handler)
        handler.reset();
}

void TNotification::OnActivated(TOnToastActivated Value) {
    AssignEvent(this, FOnActivated, std::move(Value), FHandleActivated);
}

void TNotification::OnDismissed(TOnToastDismissed Value) {
    AssignEvent(this, FOnDismissed, std::move(Value), FHandleDismissed);
}

void TNotification::OnFailed(TOnToastFailed Value) {
    AssignEvent(this, FOnFailed, std::move(Value), FHandleFailed);
}

void TNotification::Reset() {
    // old keeps the previous toast reachable, so its properties can still be copied after FToast
    // is replaced below.
    winrt::ToastNotification old = FToast;
    FHidden = false;
    FPosted = false;
    // The handlers leave the old toast before it is let go, so its late
    // events (the dismissal of its hiding) do not reach this object.
    for (TNotificationEventHandler* h :
         {static_cast<TNotificationEventHandler*>(FHandleActivated.get()),
          static_cast<TNotificationEventHandler*>(FHandleDismissed.get()),
          static_cast<TNotificationEventHandler*>(FHandleFailed.get())})
        if (h)
            h->Unsubscribe();

    // The fresh toast is built from the same XML content and takes every property copied below.
    // String properties are copied only when non-empty; otherwise the fresh toast keeps its
    // defaults.
    winrt::ToastNotification fresh(old.Content());
    if (auto expiration = old.ExpirationTime())
        fresh.ExpirationTime(expiration);
    if (!old.Tag().empty())
        fresh.Tag(old.Tag());
    if (!old.Group().empty())
        fresh.Group(old.Group());
    fresh.SuppressPopup(old.SuppressPopup());
    fresh.NotificationMirroring(old.NotificationMirroring());
    if (!old.RemoteId().empty())
        fresh.RemoteId(old.RemoteId());
    fresh.Priority(old.Priority());
    fresh.ExpiresOnReboot(old.ExpiresOnReboot());
    // The toast receives the data interface that FData already owns, so a later UpdateNotification
    // addresses the reposted toast with that same data.
    if (FData)
        fresh.Data(FData->InterfaceValue());
    // The handlers are attached again only after FToast holds the fresh toast, because Subscribe
    // attaches to whatever FToast is at that moment.
    FToast = fresh;

    for (TNotificationEventHandler* h :
         {static_cast<TNotificationEventHandler*>(FHandleActivated.get()),
          static_cast<TNotificationEventHandler*>(FHandleDismissed.get()),
          static_cast<TNotificationEventHandler*>(FHandleFailed.get())})
        if (h)
            h->Resubscribe();
}

// --- TNotificationManager --------------------------------------------------

TNotificationManager::TNotificationManager() {
    // Uses the program-wide registration of the running process.
    Initialize(AppRegistration());
}

TNotificationManager::TNotificationManager(TAppRegistration& Registration) {
    Initialize(Registration);
}

TNotificationManager::~TNotificationManager() = default;

void TNotificationManager::Initialize(TAppRegistration& Registration) {
    bool registered = false;
    try {
        // A failure while checking the registration counts as "not registered". Either way the
        // result is only a warning on standard error, and construction goes on.
        registered = Registration.RegisteredAny();
    } catch (const std::exception&) {
        registered = false;
    }
    if (!registered)
        OutputDebugLine(kNotRegisteredWarning);

    const std::string id = Registration.AppUserModelID();
    FRegSettingsPath = kSettingsPrefix + id;
    // Both notifiers are nulled first, so a failed creation leaves neither one set.
    FNotifier = winrt::ToastNotifier(nullptr);
    FNotifier2 = winrt::ToastNotifier(nullptr);
    try {
        FNotifier = winrt::ToastNotificationManager::CreateToastNotifier(id);
    } catch (const std::exception&) {
        // Any failure from the platform is reported as EWinRTNotificationCreationFailed, and the
        // original exception is dropped.
        throw EWinRTNotificationCreationFailed();
    }
    // FNotifier2 refers to the same notifier; UpdateNotification checks it before calling Update.
    FNotifier2 = FNotifier;
}

void TNotificationManager::ShowNotification(TNotification& Notification) {
    // A posted notification must go through Reset, as RepostNotification does, before it can be
    // shown again.
    if (Notification.FPosted)
        throw EWinRTNotificationAlreadyPosted();
    auto& registry = win::Registry::Current();
    // The settings key is created before the first post, so the settings accessors, which never
    // create it, find it from then on.
    if (!registry.KeyExists(win::RootKey::CurrentUser, FRegSettingsPath))
        registry.CreateKey(win::RootKey::CurrentUser, FRegSettingsPath);
    FNotifier.Show(Notification.FToast);
    // FPosted is set only after Show returns, so a throwing Show leaves the notification postable.
    Notification.FPosted = true;
}

void TNotificationManager::HideNotification(TNotification& Notification) {
    if (!Notification.FPosted)
        throw EWinRTNotificationNotVisible();
    FNotifier.Hide(Notification.FToast);
    // Only FHidden changes; FPosted stays true, so showing the same notification again still
    // throws until Reset.
    Notification.FHidden = true;
}

void TNotificationManager::DestroyNotification(std::unique_ptr<TNotification>& ANotification) {
    if (!ANotification)
        return;
    // Hide errors, such as EWinRTNotificationNotVisible for a notification never shown, are
    // ignored because the notification is destroyed regardless.
    try {
        HideNotification(*ANotification);
    } catch (const std::exception&) {
    }
    // The caller's pointer is emptied before destruction, and the destructor then stops any queued
    // events from reaching the object.
    std::unique_ptr<TNotification> doomed = std::move(ANotification);
    doomed.reset();
}

void TNotificationManager::RepostNotification(TNotification* ANotification) {
    if (!ANotification)
        return;
    try {
        HideNotification(*ANotification);
    } catch (const std::exception&) {
    }
    // Reset swaps in a fresh toast and clears FPosted, so the ShowNotification that follows does
    // not throw EWinRTNotificationAlreadyPosted.
    ANotification->Reset();
    ShowNotification(*ANotification);
}

void TNotificationManager::UpdateNotification(TNotification& Notification) {
    if (!Notification.FPosted)
        throw EWinRTNotificationNotActive();
    const std::string tag = Notification.Tag();
    if (tag.empty())
        throw EWinRTNotificationNoTag();
    if (!FNotifier2)
        throw EWinRTNotificationFeatureNotSupported();
    // Without data there is nothing to update with.
    if (!Notification.FData)
        throw EWinRTNotificationUpdateFailed();
    // The update addresses the posted toast by its tag, and by its group when one is set, with the
    // notification's data.
    const std::string group = Notification.Group();
    winrt::NotificationUpdateResult result =
        group.empty() ? FNotifier2.Update(Notification.FData->InterfaceValue(), tag)
                      : FNotifier2.Update(Notification.FData->InterfaceValue(), tag, group);
    // Any result other than Succeeded or NotificationNotFound, including Failed, ends in
    // EWinRTNotificationUpdateFailed.
    switch (result) {
    case winrt::NotificationUpdateResult::Succeeded:
        return;
    case winrt::NotificationUpdateResult::NotificationNotFound:
        throw EWinRTNotificationNotificationNotFound();
    case winrt::NotificationUpdateResult::Failed:
        break;
    }
    throw EWinRTNotificationUpdateFailed();
}

void TNotificationManager::CreateRegistryRecord() {
    win::Registry::Current().CreateKey(win::RootKey::CurrentUser, FRegSettingsPath);
}

void TNotificationManager::DeleteRegistryRecord() {
    // Removes the whole settings key together with its subkeys and values.
    win::Registry::Current().DeleteTree(win::RootKey::CurrentUser, FRegSettingsPath);
}

void TNotificationManager::CustomAudioMode(TAudioMode AudioMode, const std::string& SoundFilePath) {
    // Without the settings key nothing is written. A mode set before the first ShowNotification or
    // CreateRegistryRecord is therefore silently lost.
    auto key = OpenSettings(FRegSettingsPath, win::KeyRead | win::KeyWrite);
    if (!key)
        return;
    switch (AudioMode) {
    case TAudioMode::Default:
        // Default removes SoundFile, while Muted stores an empty string, so "absent" and "empty"
        // are distinct settings.
        if (key->ValueExists("SoundFile"))
            key->DeleteValue("SoundFile");
        break;
    case TAudioMode::Muted:
        key->WriteString("SoundFile", "");
        break;
    case TAudioMode::Custom:
        key->WriteString("SoundFile", SoundFilePath);
        break;
    default:
        // Reached only by a value outside the enumerators.
        throw ENotificationUnknownCardinal();
    }
}

std::optional<std::uint32_t> TNotificationManager::ReadDword(const char* Name) const {
    auto key = OpenSettings(FRegSettingsPath, win::KeyRead);
    if (!key)
        return std::nullopt;
    auto value = key->QueryValue(Name);
    // A value of any type other than DWORD is treated like a missing one.
    if (!value || value->type != win::RegType::Dword)
        return std::nullopt;
    return static_cast<std::uint32_t>(value->number);
}

TWinBoolean TNotificationManager::ReadBoolean(const char* Name) const {
    auto value = ReadDword(Name);
    if (!value)
        return TWinBoolean::WinDefault;
    // Any nonzero DWORD reads as true, and a missing value reads as WinDefault.
    return *value != 0 ? TWinBoolean::WinTrue : TWinBoolean::WinFalse;
}

void TNotificationManager::WriteBoolean(const char* Name, TWinBoolean Value) {
    auto key = OpenSettings(FRegSettingsPath, win::KeyRead | win::KeyWrite);
    if (!key)
        return;
    switch (Value) {
    case TWinBoolean::WinTrue:
        key->WriteDword(Name, 1);
        break;
    case TWinBoolean::WinFalse:
        key->WriteDword(Name, 0);
        break;
    case TWinBoolean::WinDefault:
        if (key->ValueExists(Name))
            key->DeleteValue(Name);
        break;
    default:
        throw ENotificationUnknownCardinal();
    }
}

TWinBoolean TNotificationManager::ShowBanner() const {
    return ReadBoolean("ShowBanner");
}
void TNotificationManager::ShowBanner(TWinBoolean Value) {
    WriteBoolean("ShowBanner", Value);
}
TWinBoolean TNotificationManager::ShowInActionCenter() const {
    return ReadBoolean("ShowInActionCenter");
}
void TNotificationManager::ShowInActionCenter(TWinBoolean Value) {
    WriteBoolean("ShowInActionCenter", Value);
}
TWinBoolean TNotificationManager::HideOnLockScreen() const {
    return ReadBoolean("AllowContentAboveLock");
}
void TNotificationManager::HideOnLockScreen(TWinBoolean Value) {
    WriteBoolean("AllowContentAboveLock", Value);
}

TNotificationRank TNotificationManager::Rank() const {
    // The ranges read as follows: 0 is Normal, 1 to 98 is High, 99 to 1000 is Topmost, and
    // anything above 1000 or missing is Default. A stored 50 reads as High; the writer below uses
    // 0, 1 and 99, so each rank it writes reads back as the same rank.
    auto value = ReadDword(kRankValueName);
    if (!value)
        return TNotificationRank::Default;
    if (*value == 0)
        return TNotificationRank::Normal;
    if (*value <= 98)
        return TNotificationRank::High;
    if (*value <= 1000)
        return TNotificationRank::Topmost;
    return TNotificationRank::Default;
}

void TNotificationManager::Rank(TNotificationRank Value) {
    auto key = OpenSettings(FRegSettingsPath, win::KeyRead | win::KeyWrite);
    if (!key)
        return;
    switch (Value) {
    case TNotificationRank::Normal:
        key->WriteDword(kRankValueName, 0);
        break;
    case TNotificationRank::High:
        key->WriteDword(kRankValueName, 1);
        break;
    case TNotificationRank::Topmost:
        key->WriteDword(kRankValueName, 99);
        break;
    case TNotificationRank::Default:
        if (key->ValueExists(kRankValueName))
            key->DeleteValue(kRankValueName);
        break;
    default:
        throw ENotificationUnknownCardinal();
    }
}

int TNotificationManager::TotalNotificationCount() const {
    // A missing or non-DWORD value counts as zero.
    return static_cast<int>(ReadDword("PeriodicNotificationCount").value_or(0));
}

int TNotificationManager::TotalInteractionCount() const {
    return static_cast<int>(ReadDword("PeriodicInteractionCount").value_or(0));
}

TNotificationSetting TNotificationManager::Setting() const {
    return FNotifier.Setting();
}

} // namespace tav
