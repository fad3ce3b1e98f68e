// The notification manager: its states and exceptions, updates, the
// per-application settings in the registry and their effect.

#include "NotifySupport.h"
#include "win/Environment.h"
#include "win/Registry.h"
#include "winrt/NotificationService.h"

#include <type_traits>

using namespace tav;
using namespace std::chrono_literals;

namespace {

// Wraps text as a string toast value for the content builder.
std::unique_ptr<TToastValue> V(const std::string& s) {
    return TToastValueString::Create(s);
}

// Builds a toast with a single text line; the server receives that text as the Notify summary.
std::unique_ptr<TNotification> Toast(const std::string& text = "Hello") {
    return test::MakeToast([&](TToastContentBuilder& b) { b.AddText(V(text)); });
}

// Returns what() of the expected type. Any other std::exception comes back prefixed "other
// exception: ", and no throw gives "no exception", so a mismatch shows in the failure text.
// Exceptions not derived from std::exception are not caught.
template <class E, class F> std::string ThrownMessage(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "no exception";
}

// Six error types can be caught as EWinRTNotification. The next three cannot, and NoTag can at
// least be caught as std::runtime_error.
static_assert(std::is_base_of_v<EWinRTNotification, EWinRTNotificationNotVisible>);
static_assert(std::is_base_of_v<EWinRTNotification, EWinRTNotificationAlreadyPosted>);
static_assert(std::is_base_of_v<EWinRTNotification, EWinRTNotificationFeatureNotSupported>);
static_assert(std::is_base_of_v<EWinRTNotification, EWinRTNotificationUpdateFailed>);
static_assert(std::is_base_of_v<EWinRTNotification, EWinRTNotificationNotificationNotFound>);
static_assert(std::is_base_of_v<EWinRTNotification, ENotificationUnknownCardinal>);
static_assert(!std::is_base_of_v<EWinRTNotification, EWinRTNotificationNotActive>);
static_assert(!std::is_base_of_v<EWinRTNotification, EWinRTNotificationNoTag>);
static_assert(!std::is_base_of_v<EWinRTNotification, EWinRTNotificationCreationFailed>);
static_assert(std::is_base_of_v<std::runtime_error, EWinRTNotificationNoTag>);

// Helpers for the per-application settings key under HKEY_CURRENT_USER. SettingsValue gives
// nullopt when the key or the value is missing. WriteSetting creates the key if needed, which the
// manager's own setters do not do.
class NotificationManagerTest : public test::NotifyFixture {
protected:
    win::Registry& Registry() { return win::Registry::Current(); }
    bool SettingsKeyExists() {
        return Registry().KeyExists(win::RootKey::CurrentUser, Manager().RegSettingsPath());
    }
    std::optional<win::RegValue> SettingsValue(const std::string& name) {
        auto key = Registry().OpenKey(win::RootKey::CurrentUser, Manager().RegSettingsPath());
        return key ? key->QueryValue(name) : std::nullopt;
    }
    void WriteSetting(const std::string& name, const win::RegValue& value) {
        auto key = Registry().CreateKey(win::RootKey::CurrentUser, Manager().RegSettingsPath());
        key.SetValue(name, value);
    }
};

// The key is the fixed Notifications\Settings path with the application's model ID appended.
TEST_F(NotificationManagerTest, SettingsPathFollowsTheID) {
    EXPECT_EQ(Manager().RegSettingsPath(),
              "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\" + appId);
}

// Hide before showing throws NotVisible. Once shown, Show throws AlreadyPosted even after Hide, so
// only RepostNotification can bring the same toast back.
TEST_F(NotificationManagerTest, PostedAndHiddenStates) {
    ASSERT_TRUE(server.Start());
    auto toast = Toast();
    EXPECT_FALSE(toast->Posted());
    EXPECT_EQ(
        ThrownMessage<EWinRTNotificationNotVisible>([&] { Manager().HideNotification(*toast); }),
        "Notification is not visible.");

    ShowAndWait(*toast);
    EXPECT_TRUE(toast->Posted());
    EXPECT_FALSE(toast->Hidden());
    EXPECT_EQ(
        ThrownMessage<EWinRTNotificationAlreadyPosted>([&] { Manager().ShowNotification(*toast); }),
        "Notification has already been posted.");

    // Hiding sends CloseNotification for the shown id, which WaitForClose(1) confirms.
    Manager().HideNotification(*toast);
    EXPECT_TRUE(toast->Hidden());
    EXPECT_EQ(
        ThrownMessage<EWinRTNotificationAlreadyPosted>([&] { Manager().ShowNotification(*toast); }),
        "Notification has already been posted.");
    ASSERT_TRUE(server.WaitForClose(1));

    // Repost: hidden again (nothing to close), reset, shown anew.
    Manager().RepostNotification(toast.get());
    EXPECT_TRUE(toast->Posted());
    EXPECT_FALSE(toast->Hidden());
    ASSERT_TRUE(server.WaitForNotify(2));
    EXPECT_EQ(server.NotifyCalls()[1].summary, "Hello");
    // Only the reposted notification is open, because the hide closed the first one.
    EXPECT_EQ(server.Open().size(), 1u);
    // A null toast must be accepted without throwing.
    Manager().RepostNotification(nullptr);
}

// Reposting replaces the underlying WinRT toast object but keeps tag, group, priority and the
// activation handler. It also closes the notification shown first.
TEST_F(NotificationManagerTest, RepostedToastKeepsItsPropertiesAndHandlers) {
    ASSERT_TRUE(server.Start());
    auto toast = Toast();
    toast->Tag("t");
    toast->Group("g");
    toast->Priority(TToastPriority::High);
    int activations = 0;
    toast->OnActivated([&](TNotification*, const std::string&, TUserInputMap*) { ++activations; });
    const winrt::ToastNotification before = toast->Toast();
    std::uint32_t first = ShowAndWait(*toast);
    Manager().RepostNotification(toast.get());
    ASSERT_TRUE(server.WaitForNotify(2));
    EXPECT_FALSE(toast->Toast() == before);
    EXPECT_EQ(toast->Tag(), "t");
    EXPECT_EQ(toast->Group(), "g");
    EXPECT_EQ(toast->Priority(), TToastPriority::High);
    auto second = server.NotifyCalls()[1];
    // High priority reaches the server as urgency hint text "2".
    EXPECT_EQ(second.hints["urgency"].second, "2");
    EXPECT_EQ(server.CloseCalls(), std::vector<std::uint32_t>{first});
    // An action on the new id must reach the handler registered before the repost; PumpUntil polls
    // until that handler has run.
    server.EmitActionInvoked(second.id, "default");
    ASSERT_TRUE(test::PumpUntil([&] { return activations > 0; }));
}

// DestroyNotification accepts an empty pointer and resets the caller's pointer. It closes only
// what was shown: the single close recorded is the shown toast's id.
TEST_F(NotificationManagerTest, DestroyNotification) {
    ASSERT_TRUE(server.Start());
    std::unique_ptr<TNotification> none;
    Manager().DestroyNotification(none); // nothing to do
    auto neverShown = Toast();
    Manager().DestroyNotification(neverShown);
    EXPECT_EQ(neverShown, nullptr);

    auto shown = Toast();
    std::uint32_t id = ShowAndWait(*shown);
    Manager().DestroyNotification(shown);
    EXPECT_EQ(shown, nullptr);
    ASSERT_TRUE(server.WaitForClose(1));
    EXPECT_EQ(server.CloseCalls(), std::vector<std::uint32_t>{id});
}

// Each call below meets the condition the previous one failed on, reaching the next error: not
// shown gives NotActive, untagged gives NoTag, tagged without data gives UpdateFailed, and hidden
// with data gives NotificationNotFound.
TEST_F(NotificationManagerTest, UpdateRules) {
    ASSERT_TRUE(server.Start());
    auto toast = Toast();
    EXPECT_EQ(
        ThrownMessage<EWinRTNotificationNotActive>([&] { Manager().UpdateNotification(*toast); }),
        "Notification is not active.");
    ShowAndWait(*toast);
    EXPECT_EQ(ThrownMessage<EWinRTNotificationNoTag>([&] { Manager().UpdateNotification(*toast); }),
              "Tag is required to update notification.");

    auto tagged = Toast();
    tagged->Tag("t");
    ShowAndWait(*tagged);
    // Without data there is nothing to update with.
    EXPECT_EQ(ThrownMessage<EWinRTNotificationUpdateFailed>(
                  [&] { Manager().UpdateNotification(*tagged); }),
              "Update procedure for notification has failed.");
    tagged->Data(std::make_unique<TNotificationData>());
    Manager().HideNotification(*tagged);
    EXPECT_EQ(ThrownMessage<EWinRTNotificationNotificationNotFound>(
                  [&] { Manager().UpdateNotification(*tagged); }),
              "Update procedure for notification failed, notification not found");
}

TEST_F(NotificationManagerTest, UpdateShowsTheNewDataInPlace) {
    ASSERT_TRUE(server.Start());
    // The progress bar's title and value are bindings filled from the toast's data values.
    auto toast = test::MakeToast([](TToastContentBuilder& b) {
        b.AddText(V("Download")).AddProgressBar(V("{title}"), V("{progress}"));
    });
    toast->Tag("download");
    toast->Group("updates");
    auto data = std::make_unique<TNotificationData>();
    data->SetValue("title", "installer.exe");
    data->SetValue("progress", "0.1");
    data->SequenceNumber(1);
    toast->Data(std::move(data));
    std::uint32_t id = ShowAndWait(*toast);
    // Progress 0.1 arrives as value hint 10, so the fraction is sent as a percentage; the bound
    // title fills the body.
    EXPECT_EQ(server.NotifyCalls()[0].hints["value"].second, "10");
    EXPECT_EQ(server.NotifyCalls()[0].body, "installer.exe");

    toast->Data()->SetValue("progress", "0.6");
    toast->Data()->IncreaseSequence();
    // With the sequence raised from 1 to 2, the update goes out as a Notify that replaces the
    // first id, and progress 0.6 shows as 60.
    Manager().UpdateNotification(*toast);
    ASSERT_TRUE(server.WaitForNotify(2));
    EXPECT_EQ(server.NotifyCalls()[1].replacesId, id);
    EXPECT_EQ(server.NotifyCalls()[1].hints["value"].second, "60");

    // Data that is not newer is left out.
    toast->Data()->SetValue("progress", "0.2");
    // The sequence drops back to 1, below the 2 of the last update.
    toast->Data()->SequenceNumber(1);
    Manager().UpdateNotification(*toast);
    winrt::detail::NotificationService::Instance().Flush();
    EXPECT_EQ(server.NotifyCalls().size(), 2u);
}

// SetValue on an existing key overwrites it, so ValueCount stays 2. Reading a missing key gives ""
// and deleting one is ignored. The sequence starts at 0, as two increments reach 2.
TEST_F(NotificationManagerTest, NotificationDataValues) {
    TNotificationData data;
    EXPECT_EQ(data.GetValue("a"), "");
    data.SetValue("a", "1");
    data.SetValue("a", "2");
    data.SetValue("b", "3");
    EXPECT_EQ(data.GetValue("a"), "2");
    EXPECT_EQ(data.ValueCount(), 2);
    EXPECT_TRUE(data.ValueExists("b"));
    data.DeleteValue("b");
    data.DeleteValue("missing");
    EXPECT_FALSE(data.ValueExists("b"));
    data.IncreaseSequence();
    data.IncreaseSequence();
    EXPECT_EQ(data.SequenceNumber(), 2u);
    data.Clear();
    EXPECT_EQ(data.ValueCount(), 0);
}

// GetIntValue also parses strings that hold digits. A number outside the int32 range
// (99999999999), non-numeric text, a type mismatch either way and a missing key all throw
// HResultError.
TEST(UserInputMap, ReadsTextsAndNumbers) {
    TUserInputMap map({{"text", std::string("hi")},
                       {"n", std::int32_t(7)},
                       {"digits", std::string("-12")},
                       {"big", std::string("99999999999")}});
    EXPECT_TRUE(map.HasValue("text"));
    EXPECT_FALSE(map.HasValue("other"));
    EXPECT_EQ(map.GetStringValue("text"), "hi");
    EXPECT_EQ(map.GetIntValue("n"), 7);
    EXPECT_EQ(map.GetIntValue("digits"), -12);
    EXPECT_THROW(map.GetIntValue("big"), winrt::HResultError);
    EXPECT_THROW(map.GetIntValue("text"), winrt::HResultError);
    EXPECT_THROW(map.GetStringValue("n"), winrt::HResultError);
    EXPECT_THROW(map.GetStringValue("other"), winrt::HResultError);
}

// An empty ID, or one with a backslash or a tab, makes the manager's constructor throw
// CreationFailed.
TEST_F(NotificationManagerTest, CreationFailsForAnUnusableID) {
    for (const std::string& id :
         {std::string(), std::string("bad\\id"), std::string("tab\there")}) {
        SCOPED_TRACE(id);
        TAppRegistration bad;
        bad.AppUserModelID(id);
        EXPECT_EQ(
            ThrownMessage<EWinRTNotificationCreationFailed>([&] { TNotificationManager m(bad); }),
            "Failed to create notification toast.");
    }
}

// The warning goes to stderr while the model ID is unregistered. After registering through the
// start menu and the registry, constructing a manager prints nothing.
TEST_F(NotificationManagerTest, WarnsOnTheDebugOutputWhenNotRegistered) {
    testing::internal::CaptureStderr();
    { TNotificationManager m(registration); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: The application model ID is not registered. Notifications will not "
              "display.\n");

    registration.AppName("Notify Test");
    registration.AppExecutable("C:\\Program Files\\Notify Test\\notify.exe");
    registration.WantsAppIconPath(false);
    registration.RegistrationOptions(
        {TRegistrationOption::StartMenu, TRegistrationOption::Registry});
    registration.RegisterApp(false);
    ASSERT_TRUE(registration.RegisteredAny());
    testing::internal::CaptureStderr();
    { TNotificationManager m(registration); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Without the settings key, every reader returns its default and the setters leave the registry
// untouched, so the key is still absent afterwards.
TEST_F(NotificationManagerTest, WithoutASettingsKeyReadsAreDefaultAndWritesDoNothing) {
    EXPECT_FALSE(SettingsKeyExists());
    EXPECT_EQ(Manager().ShowBanner(), TWinBoolean::WinDefault);
    EXPECT_EQ(Manager().ShowInActionCenter(), TWinBoolean::WinDefault);
    EXPECT_EQ(Manager().HideOnLockScreen(), TWinBoolean::WinDefault);
    EXPECT_EQ(Manager().Rank(), TNotificationRank::Default);
    EXPECT_EQ(Manager().TotalNotificationCount(), 0);
    EXPECT_EQ(Manager().TotalInteractionCount(), 0);
    EXPECT_EQ(Manager().Setting(), TNotificationSetting::Enabled);
    Manager().ShowBanner(TWinBoolean::WinTrue);
    Manager().Rank(TNotificationRank::High);
    Manager().CustomAudioMode(TAudioMode::Muted);
    EXPECT_FALSE(SettingsKeyExists());
    EXPECT_EQ(Manager().ShowBanner(), TWinBoolean::WinDefault);

    // The first toast makes the key.
    ASSERT_TRUE(server.Start());
    auto toast = Toast();
    ShowAndWait(*toast);
    EXPECT_TRUE(SettingsKeyExists());
    // DeleteRegistryRecord removes the key, and CreateRegistryRecord brings it back without
    // needing a toast.
    Manager().DeleteRegistryRecord();
    EXPECT_FALSE(SettingsKeyExists());
    Manager().CreateRegistryRecord();
    EXPECT_TRUE(SettingsKeyExists());
}

// Each boolean is a DWORD: true writes 1, false writes 0, and any non-zero value reads as true (5
// here). WinDefault deletes the value, and deleting an absent one is accepted. A value outside the
// enumeration throws ENotificationUnknownCardinal. HideOnLockScreen is stored under
// AllowContentAboveLock.
TEST_F(NotificationManagerTest, BooleanSettings) {
    Manager().CreateRegistryRecord();
    struct Case {
        const char* value;
        std::function<TWinBoolean()> read;
        std::function<void(TWinBoolean)> write;
    };
    const std::vector<Case> cases = {
        {"ShowBanner", [&] { return Manager().ShowBanner(); },
         [&](TWinBoolean v) { Manager().ShowBanner(v); }},
        {"ShowInActionCenter", [&] { return Manager().ShowInActionCenter(); },
         [&](TWinBoolean v) { Manager().ShowInActionCenter(v); }},
        {"AllowContentAboveLock", [&] { return Manager().HideOnLockScreen(); },
         [&](TWinBoolean v) { Manager().HideOnLockScreen(v); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        c.write(TWinBoolean::WinTrue);
        EXPECT_EQ(SettingsValue(c.value), win::RegValue::Dword(1));
        EXPECT_EQ(c.read(), TWinBoolean::WinTrue);
        c.write(TWinBoolean::WinFalse);
        EXPECT_EQ(SettingsValue(c.value), win::RegValue::Dword(0));
        EXPECT_EQ(c.read(), TWinBoolean::WinFalse);
        WriteSetting(c.value, win::RegValue::Dword(5));
        EXPECT_EQ(c.read(), TWinBoolean::WinTrue);
        c.write(TWinBoolean::WinDefault);
        EXPECT_FALSE(SettingsValue(c.value));
        EXPECT_EQ(c.read(), TWinBoolean::WinDefault);
        c.write(TWinBoolean::WinDefault); // absent already: fine
        EXPECT_THROW(c.write(static_cast<TWinBoolean>(9)), ENotificationUnknownCardinal);
    }
}

// Stored numbers map to ranks in bands: 0 is Normal, 1 to 98 High, 99 to 1000 Topmost, and
// anything above is Default. Writing stores the lowest number of each band, and Default removes
// the value.
TEST_F(NotificationManagerTest, RankSetting) {
    Manager().CreateRegistryRecord();
    const std::vector<std::pair<std::uint32_t, TNotificationRank>> stored = {
        {0, TNotificationRank::Normal},     {1, TNotificationRank::High},
        {50, TNotificationRank::High},      {98, TNotificationRank::High},
        {99, TNotificationRank::Topmost},   {500, TNotificationRank::Topmost},
        {1000, TNotificationRank::Topmost}, {1001, TNotificationRank::Default},
    };
    for (const auto& [number, rank] : stored) {
        WriteSetting(kRankValueName, win::RegValue::Dword(number));
        EXPECT_EQ(Manager().Rank(), rank) << number;
    }
    const std::vector<std::pair<TNotificationRank, std::uint32_t>> written = {
        {TNotificationRank::Normal, 0},
        {TNotificationRank::High, 1},
        {TNotificationRank::Topmost, 99}};
    for (const auto& [rank, number] : written) {
        Manager().Rank(rank);
        EXPECT_EQ(SettingsValue(kRankValueName), win::RegValue::Dword(number));
    }
    Manager().Rank(TNotificationRank::Default);
    EXPECT_FALSE(SettingsValue(kRankValueName));
}

// The two stored counters are read back as the totals. WriteSetting creates the key, so no record
// is made first.
TEST_F(NotificationManagerTest, CountsAreRead) {
    WriteSetting("PeriodicNotificationCount", win::RegValue::Dword(7));
    WriteSetting("PeriodicInteractionCount", win::RegValue::Dword(3));
    EXPECT_EQ(Manager().TotalNotificationCount(), 7);
    EXPECT_EQ(Manager().TotalInteractionCount(), 3);
}

// Each case changes settings and then shows a new toast, checking one hint as a (type string,
// text) pair. Settings carry over from case to case, so the last case first puts the audio back to
// Default.
TEST_F(NotificationManagerTest, SettingsShapeTheToast) {
    Manager().CreateRegistryRecord();
    // The file is created under the test environment's C: drive, and the Windows path given below
    // must reach the server as this host path.
    const auto ring = win::Environment().driveC / "Sounds" / "ring.ogg";
    test::WriteFile(ring, "not really ogg");
    struct Case {
        const char* name;
        std::function<void()> apply;
        std::string hint;
        std::pair<std::string, std::string> value;
    };
    const std::vector<Case> cases = {
        {"muted",
         [&] { Manager().CustomAudioMode(TAudioMode::Muted); },
         "suppress-sound",
         {"b", "true"}},
        {"custom sound",
         [&] { Manager().CustomAudioMode(TAudioMode::Custom, "C:\\Sounds\\ring.ogg"); },
         "sound-file",
         {"s", ring.string()}},
        {"not in the history",
         [&] {
             Manager().CustomAudioMode(TAudioMode::Default);
             Manager().ShowInActionCenter(TWinBoolean::WinFalse);
         },
         "transient",
         {"b", "true"}},
    };
    ASSERT_TRUE(server.Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.apply();
        auto toast = Toast();
        ShowAndWait(*toast);
        auto hints = server.NotifyCalls().back().hints;
        EXPECT_EQ(hints[c.hint], c.value);
    }
    // Default audio leaves no SoundFile value, while Muted stores an empty string.
    EXPECT_FALSE(SettingsValue("SoundFile"));
    Manager().CustomAudioMode(TAudioMode::Muted);
    EXPECT_EQ(SettingsValue("SoundFile"), win::RegValue::String(""));
}

// Two registry switches turn toasts off, one per application and one for the user. While either is
// 0, Setting reports which one applies, and a toast counts as posted but never reaches the server.
TEST_F(NotificationManagerTest, DisabledApplicationShowsNothing) {
    ASSERT_TRUE(server.Start());
    const std::vector<
        std::tuple<const char*, std::string, std::string, win::RootKey, TNotificationSetting>>
        cases = {
            {"application",
             "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\" + appId,
             "Enabled", win::RootKey::CurrentUser, TNotificationSetting::DisabledForApplication},
            {"user", "Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications",
             "ToastEnabled", win::RootKey::CurrentUser, TNotificationSetting::DisabledForUser},
        };
    std::size_t shown = 0;
    for (const auto& [name, path, value, rootKey, setting] : cases) {
        SCOPED_TRACE(name);
        auto key = Registry().CreateKey(rootKey, path);
        key.WriteDword(value, 0);
        EXPECT_EQ(Manager().Setting(), setting);

        auto toast = Toast("hidden by the setting");
        Manager().ShowNotification(*toast);
        EXPECT_TRUE(toast->Posted());
        // Removing the value is enough for Setting to return to Enabled.
        key.DeleteValue(value);
        EXPECT_EQ(Manager().Setting(), TNotificationSetting::Enabled);
        // Requests are served in order: once the next toast is in, the
        // first would have been too.
        auto witness = Toast("witness");
        Manager().ShowNotification(*witness);
        // shown is a total across both cases, since the server never clears its record of Notify
        // calls.
        ASSERT_TRUE(server.WaitForNotify(++shown));
        EXPECT_EQ(server.NotifyCalls().back().summary, "witness");
        // Because the count equals shown exactly, the disabled toast never arrived.
        EXPECT_EQ(server.NotifyCalls().size(), shown);
    }
}

} // namespace
