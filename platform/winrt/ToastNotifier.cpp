/*
 * Implements the toast objects the program uses and hands shown toasts to the notification
 * service. NotificationData and ToastNotification keep their state in a shared Impl behind a mutex
 * that every accessor locks; a missing Impl makes Checked throw E_INVALIDARG. ToastNotifier::Show
 * checks the registry setting and copies the toast's fields under its mutex. It then reads the XML
 * into a model on the calling thread and queues a ShownEntry with the service. Hide, Remove and
 * Update reach that entry through the toast's current showing or the service's tag-and-group
 * lookup.
 */
#include "winrt/ToastNotifier.h"

#include "win/DesktopEntry.h"
#include "win/Paths.h"
#include "win/Registry.h"
#include "winrt/NotificationService.h"

#include <glib.h>

namespace winrt {

namespace {

constexpr const char* kSettingsPrefix =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\";
constexpr const char* kPushNotifications =
    "Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications";
constexpr const char* kPushPolicies =
    "Software\\Policies\\Microsoft\\Windows\\CurrentVersion\\PushNotifications";

[[noreturn]] void ThrowNull() {
    throw HResultError(E_INVALIDARG, "The object is null.");
}

// The per-application options the notification service gets with a toast.
detail::ShowOptions ReadShowOptions(const std::string& appId) {
    // The application ID is the name shown unless the registry gives a DisplayName. Whatever was
    // read before a RegistryError is kept, and the rest stays at its default.
    detail::ShowOptions options;
    options.appName = appId;
    options.desktopEntry = win::DesktopEntryId(appId);
    try {
        auto& registry = win::Registry::Current();
        if (auto key = registry.OpenKey(win::RootKey::ClassesRoot, "AppUserModelId\\" + appId)) {
            std::string name = key->ReadString("DisplayName");
            if (!name.empty())
                options.appName = name;
        }
        // SoundFile counts only when it is a string value. An empty value mutes the sound.
        // Otherwise environment variables are expanded and a drive path is turned into a host
        // path; failing that, a value starting with '/' is used as a host path. Any other value
        // leaves soundFile unset, so the toast's own audio decides.
        if (auto key = registry.OpenKey(win::RootKey::CurrentUser, kSettingsPrefix + appId)) {
            if (auto sound = key->QueryValue("SoundFile");
                sound &&
                (sound->type == win::RegType::Sz || sound->type == win::RegType::ExpandSz)) {
                std::string path = sound->text;
                if (path.empty()) {
                    options.soundFile = "";
                } else if (auto host = win::ToHostPath(win::ExpandEnvironmentStrings(path))) {
                    options.soundFile = host->string();
                } else if (path[0] == '/') {
                    options.soundFile = path;
                }
            }
            // Only an explicit 0 makes the notification transient; a missing value keeps it in the
            // history.
            if (key->ValueExists("ShowInActionCenter") &&
                key->ReadDword("ShowInActionCenter", 1) == 0)
                options.transient = true;
        }
    } catch (const win::RegistryError&) {
        // An unreadable registry leaves the defaults.
    }
    return options;
}

} // namespace

// --- NotificationData ------------------------------------------------------

struct NotificationData::Impl {
    mutable std::mutex mutex;
    std::map<std::string, std::string> values;
    // The program sets this and ToastNotifier::Update compares it. Insert, Remove and Clear never
    // change it.
    std::uint32_t sequence = 0;
};

NotificationData::NotificationData() : impl_(std::make_shared<Impl>()) {}

NotificationData::Impl& NotificationData::Checked() const {
    if (!impl_)
        ThrowNull();
    return *impl_;
}

bool NotificationData::Insert(const std::string& key, const std::string& value) const {
    Impl& d = Checked();
    std::lock_guard lock(d.mutex);
    // Returns true when the key was already present and its value was replaced, and false for a
    // new key.
    auto [it, inserted] = d.values.insert_or_assign(key, value);
    return !inserted;
}

std::string NotificationData::Lookup(const std::string& key) const {
    Impl& d = Checked();
    std::lock_guard lock(d.mutex);
    // A missing key throws E_BOUNDS; HasKey is the way to test for a key without throwing.
    auto it = d.values.find(key);
    if (it == d.values.end())
        throw HResultError(E_BOUNDS, "The key is not in the notification data: " + key);
    return it->second;
}

bool NotificationData::HasKey(const std::string& key) const {
    Impl& d = Checked();
    std::lock_guard lock(d.mutex);
    return d.values.count(key) != 0;
}

void NotificationData::Remove(const std::string& key) const {
    Impl& d = Checked();
    std::lock_guard lock(d.mutex);
    if (d.values.erase(key) == 0)
        throw HResultError(E_BOUNDS, "The key is not in the notification data: " + key);
}

std::uint32_t NotificationData::Size() const {
    Impl& d = Checked();
    std::lock_guard lock(d.mutex);
    return static_cast<std::uint32_t>(d.values.size());
}

void NotificationData::Clear() const {
    Impl& d = Checked();
    std::lock_guard lock(d.mutex);
    d.values.clear();
}

std::map<std::string, std::string> NotificationData::Values() const {
    Impl& d = Checked();
    std::lock_guard lock(d.mutex);
    return d.values;
}

std::uint32_t NotificationData::SequenceNumber() const {
    Impl& d = Checked();
    std::lock_guard lock(d.mutex);
    return d.sequence;
}

void NotificationData::SequenceNumber(std::uint32_t value) const {
    Impl& d = Checked();
    std::lock_guard lock(d.mutex);
    d.sequence = value;
}

// --- ToastNotification -----------------------------------------------------

ToastNotification::ToastNotification(const XmlDocument& content) {
    XmlElement root = content.DocumentElement();
    // The root element must be named toast. The check runs before the Impl is created, so a
    // rejected document leaves no object behind.
    if (!root || root.TagName() != "toast")
        throw HResultError(E_INVALIDARG, "The toast content has no toast element.");
    impl_ = std::make_shared<Impl>();
    impl_->content = content;
}

ToastNotification::Impl& ToastNotification::Checked() const {
    if (!impl_)
        ThrowNull();
    return *impl_;
}

// Generates a getter and a setter for a field, each under the toast's mutex. Tag, Group and
// RemoteId are written out by hand because their setters take a const reference.
#define TOAST_PROPERTY(Type, Name, field)                                                          \
    Type ToastNotification::Name() const {                                                         \
        Impl& t = Checked();                                                                       \
        std::lock_guard lock(t.mutex);                                                             \
        return t.field;                                                                            \
    }                                                                                              \
    void ToastNotification::Name(Type value) const {                                               \
        Impl& t = Checked();                                                                       \
        std::lock_guard lock(t.mutex);                                                             \
        t.field = value;                                                                           \
    }

XmlDocument ToastNotification::Content() const {
    Impl& t = Checked();
    std::lock_guard lock(t.mutex);
    return t.content;
}

std::string ToastNotification::Tag() const {
    Impl& t = Checked();
    std::lock_guard lock(t.mutex);
    return t.tag;
}
void ToastNotification::Tag(const std::string& value) const {
    Impl& t = Checked();
    std::lock_guard lock(t.mutex);
    t.tag = value;
}
std::string ToastNotification::Group() const {
    Impl& t = Checked();
    std::lock_guard lock(t.mutex);
    return t.group;
}
void ToastNotification::Group(const std::string& value) const {
    Impl& t = Checked();
    std::lock_guard lock(t.mutex);
    t.group = value;
}
std::string ToastNotification::RemoteId() const {
    Impl& t = Checked();
    std::lock_guard lock(t.mutex);
    return t.remoteId;
}
void ToastNotification::RemoteId(const std::string& value) const {
    Impl& t = Checked();
    std::lock_guard lock(t.mutex);
    t.remoteId = value;
}
TOAST_PROPERTY(bool, SuppressPopup, suppressPopup)
TOAST_PROPERTY(bool, ExpiresOnReboot, expiresOnReboot)
TOAST_PROPERTY(ToastNotificationPriority, Priority, priority)
TOAST_PROPERTY(winrt::NotificationMirroring, NotificationMirroring, mirroring)
TOAST_PROPERTY(std::optional<DateTime>, ExpirationTime, expiration)

#undef TOAST_PROPERTY

NotificationData ToastNotification::Data() const {
    Impl& t = Checked();
    std::lock_guard lock(t.mutex);
    return t.data;
}

void ToastNotification::Data(const NotificationData& value) const {
    Impl& t = Checked();
    std::lock_guard lock(t.mutex);
    t.data = value;
}

template <class Handler>
static event_token AddHandler(ToastNotification::Impl& t, std::map<std::int64_t, Handler>& map,
                              Handler handler) {
    // An empty handler is refused before the lock is taken. Tokens come from one counter per toast
    // that all three events share and that starts at 1. A token is therefore unique within its
    // toast, and 0 is never handed out.
    if (!handler)
        throw HResultError(E_INVALIDARG, "The event handler is empty.");
    std::lock_guard lock(t.mutex);
    std::int64_t token = ++t.nextToken;
    map.emplace(token, std::move(handler));
    return {token};
}

template <class Handler>
static void RemoveHandler(ToastNotification::Impl& t, std::map<std::int64_t, Handler>& map,
                          event_token token) {
    std::lock_guard lock(t.mutex);
    // An unknown or already removed token is ignored.
    map.erase(token.value);
}

event_token ToastNotification::Activated(ActivatedHandler handler) const {
    Impl& t = Checked();
    return AddHandler(t, t.activated, std::move(handler));
}
void ToastNotification::Activated(event_token token) const {
    Impl& t = Checked();
    RemoveHandler(t, t.activated, token);
}
event_token ToastNotification::Dismissed(DismissedHandler handler) const {
    Impl& t = Checked();
    return AddHandler(t, t.dismissed, std::move(handler));
}
void ToastNotification::Dismissed(event_token token) const {
    Impl& t = Checked();
    RemoveHandler(t, t.dismissed, token);
}
event_token ToastNotification::Failed(FailedHandler handler) const {
    Impl& t = Checked();
    return AddHandler(t, t.failed, std::move(handler));
}
void ToastNotification::Failed(event_token token) const {
    Impl& t = Checked();
    RemoveHandler(t, t.failed, token);
}

// --- ToastNotifier ---------------------------------------------------------

struct ToastNotifier::Impl {
    std::string appId;
};

ToastNotifier::Impl& ToastNotifier::Checked() const {
    if (!impl_)
        ThrowNull();
    return *impl_;
}

const std::string& ToastNotifier::ApplicationId() const {
    return Checked().appId;
}

NotificationSetting ToastNotifier::Setting() const {
    const std::string& appId = Checked().appId;
    try {
        auto& registry = win::Registry::Current();
        // Group policy in either the machine or the user hive overrides everything else. After
        // that come the user's global switch and then the application's Enabled value. Missing
        // keys or values count as enabled, and a registry error also gives Enabled unless an
        // earlier check has already returned.
        for (auto root : {win::RootKey::LocalMachine, win::RootKey::CurrentUser}) {
            auto policy = registry.OpenKey(root, kPushPolicies);
            if (policy && policy->ReadDword("NoToastApplicationNotification", 0) != 0)
                return NotificationSetting::DisabledByGroupPolicy;
        }
        auto user = registry.OpenKey(win::RootKey::CurrentUser, kPushNotifications);
        if (user && user->ReadDword("ToastEnabled", 1) == 0)
            return NotificationSetting::DisabledForUser;
        auto app = registry.OpenKey(win::RootKey::CurrentUser, kSettingsPrefix + appId);
        if (app && app->ReadDword("Enabled", 1) == 0)
            return NotificationSetting::DisabledForApplication;
    } catch (const win::RegistryError&) {
        // Nothing readable says no.
    }
    return NotificationSetting::Enabled;
}

void ToastNotifier::Show(const ToastNotification& toast) const {
    const std::string& appId = Checked().appId;
    if (!toast)
        ThrowNull();
    // A disabled notifier drops the toast silently: no entry is queued and no Failed event is
    // raised.
    if (Setting() != NotificationSetting::Enabled)
        return;

    auto entry = std::make_shared<detail::ShownEntry>();
    entry->toast = toast.impl();
    entry->appId = appId;
    XmlDocument content;
    NotificationData data{nullptr};
    bool highPriority = false;
    {
        // The fields are copied under the toast's mutex, so later property changes do not affect
        // this showing. The data's values are read only after that lock is released, so the two
        // mutexes are never held together.
        std::lock_guard lock(entry->toast->mutex);
        content = entry->toast->content;
        entry->tag = entry->toast->tag;
        entry->group = entry->toast->group;
        highPriority = entry->toast->priority == ToastNotificationPriority::High;
        data = entry->toast->data;
    }
    std::map<std::string, std::string> values;
    if (data) {
        values = data.Values();
        // The data's sequence number is recorded, so a later Update with the same or an older
        // number is skipped.
        entry->sequence = data.SequenceNumber();
    }
    // The model is built here on the caller's thread, where ResolveImageSource can map the
    // environment's paths, before the entry goes to the service thread.
    entry->model = detail::ReadToast(content, values);
    entry->options = ReadShowOptions(appId);
    entry->options.highPriority = highPriority;
    detail::NotificationService::Instance().Show(entry);
}

void ToastNotifier::Hide(const ToastNotification& toast) const {
    const std::string& appId = Checked().appId;
    if (!toast)
        ThrowNull();
    std::shared_ptr<detail::ShownEntry> entry;
    {
        std::lock_guard lock(toast.impl()->mutex);
        // current is a weak pointer: once the service drops the showing, lock gives null and
        // nothing is hidden. An entry shown through another application's notifier is left alone.
        entry = toast.impl()->current.lock();
    }
    if (entry && entry->appId == appId)
        detail::NotificationService::Instance().Hide(entry);
}

void ToastNotifier::Remove(const std::string& tag, const std::string& group) const {
    auto& service = detail::NotificationService::Instance();
    // If this application has no showing with that tag and group, nothing happens.
    if (auto entry = service.Find(Checked().appId, tag, group))
        service.Hide(entry);
}

NotificationUpdateResult ToastNotifier::Update(const NotificationData& data, const std::string& tag,
                                               const std::string& group) const {
    const std::string& appId = Checked().appId;
    if (!data)
        ThrowNull();
    auto& service = detail::NotificationService::Instance();
    auto entry = service.Find(appId, tag, group);
    if (!entry)
        return NotificationUpdateResult::NotificationNotFound;
    const std::uint32_t sequence = data.SequenceNumber();
    {
        std::lock_guard lock(service.Mutex());
        // Sequence 0 always applies; any other number applies only when it is above the stored
        // one. Example: with 5 stored, data 5 returns Succeeded with no change, while data 6
        // stores 6 and shows the toast again. The check and the store share the service's mutex,
        // so two updates with the same number cannot both pass.
        if (sequence != 0 && sequence <= entry->sequence)
            return NotificationUpdateResult::Succeeded;
        entry->sequence = sequence;
    }
    XmlDocument content;
    {
        std::lock_guard lock(entry->toast->mutex);
        content = entry->toast->content;
    }
    // The toast's XML is read again with the values of the data passed in, not the toast's own
    // data. The service shows the result as the same notification.
    service.Update(entry, detail::ReadToast(content, data.Values()));
    return NotificationUpdateResult::Succeeded;
}

ToastNotifier ToastNotificationManager::CreateToastNotifier(const std::string& applicationId) {
    if (applicationId.empty())
        throw HResultError(E_INVALIDARG, "The application ID is empty.");
    // The limit counts characters rather than bytes, and it is checked only after the UTF-8 check
    // has passed.
    if (!g_utf8_validate(applicationId.c_str(), static_cast<gssize>(applicationId.size()),
                         nullptr) ||
        g_utf8_strlen(applicationId.c_str(), -1) > 128)
        throw HResultError(E_INVALIDARG, "The application ID is invalid.");
    // Bytes below 0x20 and 0x7f are refused as well. Bytes of multi-byte characters are all 0x80
    // or above, so they pass.
    for (unsigned char c : applicationId) {
        // A backslash would make the ID a path of registry keys.
        if (c < 0x20 || c == 0x7f || c == '\\')
            throw HResultError(E_INVALIDARG, "The application ID is invalid.");
    }
    auto impl = std::make_shared<ToastNotifier::Impl>();
    impl->appId = applicationId;
    // Creating the instance here means the service thread is already running before the first
    // Show.
    detail::NotificationService::Instance(); // the thread runs from here on
    return ToastNotifier(std::move(impl));
}

} // namespace winrt
