// The sound bridge's rules without a window or a page: what counts as a
// call or a message, what a script result yields, the two toasts as XML,
// and the counting over several polls.
#include "SoundBridge.h"

#include "support/TestSupport.h"
#include "tav/WindowsRT.AppRegistration.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace chat;

namespace {

// ------------------------------------------------------------ classification

TEST(SoundBridgeRules, ClassifiesAddressesExactly) {
    // RingPrefix is turned into a std::string once, so the cases below can cut it with substr and
    // extend it with +.
    const std::string ring = std::string(RingPrefix);
    struct Case {
        std::string address;
        TSoundClass expected;
    };
    // Each case pins one address to the class ClassifySound must give. The table asks for exact,
    // case-sensitive names with no query. The full ring prefix only has to start the address.
    // Everything else is Other, including the empty address.
    const Case cases[] = {
        {"http://murmelchat.invalid/web/sounds/notification.ogg", TSoundClass::Message},
        {"http://murmelchat.invalid/web/sounds/phone.ogg", TSoundClass::Call},
        {"notification.ogg", TSoundClass::Message},
        {"phone.ogg", TSoundClass::Call},
        {ring + "AAAA", TSoundClass::Call},
        {ring, TSoundClass::Call},
        // A query string, another case or another file is no sound of ours.
        {"http://murmelchat.invalid/web/sounds/notification.ogg?v=2", TSoundClass::Other},
        {"http://murmelchat.invalid/web/sounds/Notification.ogg", TSoundClass::Other},
        {"http://murmelchat.invalid/web/sounds/PHONE.OGG", TSoundClass::Other},
        {"http://murmelchat.invalid/web/sounds/notification.mp3", TSoundClass::Other},
        // One character short of the ring prefix, or one changed, is not it.
        {ring.substr(0, ring.size() - 1), TSoundClass::Other},
        {ring.substr(0, 136) + "X" + "rest", TSoundClass::Other},
        {"data:audio/ogg;base64,T2dnUw", TSoundClass::Other},
        {"", TSoundClass::Other},
    };
    // The message prints at most the first 80 characters, so a failing ring-prefix case does not
    // flood the log with a whole data address.
    for (const auto& c : cases)
        EXPECT_EQ(ClassifySound(c.address), c.expected) << c.address.substr(0, 80);
}

// Ties the compiled-in prefix to the page's ring script. If ring.js changes its tone, this fails
// rather than letting call sounds fall into Other unnoticed.
TEST(SoundBridgeRules, RingPrefixIsTheStartOfTheClientsRingTone) {
    // The length is fixed at 137. The cut cases above rely on it when they drop or replace the
    // character at index 136.
    ASSERT_EQ(RingPrefix.size(), 137u);
    const std::string ringScript = test::ReadFile(test::SourcePath("web/web/js/ring.js"));
    ASSERT_FALSE(ringScript.empty()) << "web/web/js/ring.js not found";
    // The comparison starts where the script's ogg data address begins and takes exactly
    // RingPrefix.size() characters. The rest of the data in ring.js may change freely.
    const auto at = ringScript.find("data:audio/ogg;base64,");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(ringScript.substr(at, RingPrefix.size()), RingPrefix);
}

// ------------------------------------------------------------ script results

TEST(SoundBridgeRules, ReadsTheAddressesOutOfTheScriptResult) {
    using List = std::vector<std::string>;
    // result is the raw text the page's script gives back; expected is the list ParsePlayedAudios
    // must take out of it.
    struct Case {
        const char* result;
        List expected;
    };
    // The result is JSON twice over: a JSON string whose content is itself a JSON array of
    // strings. Anything else (a bare array, null, an object or cut-off text) yields an empty list
    // rather than an error. In a mixed array only string elements survive, so [1,"a",null,["b"]]
    // gives just "a".
    const Case cases[] = {
        {R"("[\"http://h/a/notification.ogg\",\"http://h/a/phone.ogg\"]")",
         {"http://h/a/notification.ogg", "http://h/a/phone.ogg"}},
        {" \r\n\"[\\\"x\\\"]\"\n ", {"x"}},                     // blanks around the result
        {R"("[\"a\\\"b\",\"\u00e9\"]")", {"a\"b", "\xc3\xa9"}}, // escapes inside
        {R"("[]")", {}},
        {R"("")", {}},
        {R"("null")", {}},
        {"null", {}},                           // the script threw (no hook in the page)
        {R"(["a"])", {}},                       // an array, not a string holding one
        {R"("{\"a\":1}")", {}},                 // an object inside
        {R"("[1,\"a\",null,[\"b\"]]")", {"a"}}, // only texts are addresses
        {R"("[\"a\",")", {}},                   // cut off
        {"", {}},
        {"not json", {}},
        {R"("[\"a\"")", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParsePlayedAudios(c.result), c.expected) << c.result;
}

// Checks the text of the expression and the hook script instead of running them. Any rewrite of
// the page-side contract shows up here: the install-once guard, the recording inside play, or the
// getter that empties the list.
TEST(SoundBridgeRules, ExpressionAndHookKeepTheirContract) {
    EXPECT_EQ(PlayedAudiosExpression, "JSON.stringify(window.__getAndClearPlayedAudios() ?? [])");
    for (const char* part :
         {"if (window.__audioHookInstalled) return;", "window.__audioHookInstalled = true;",
          "window.__playedAudios = [];", "HTMLMediaElement.prototype.play",
          "this.currentSrc || this.src || ''", "console.log('AUDIO_PLAYED_FULLPATH:' + src);",
          "return originalPlay.apply(this, arguments);", "window.__playedAudios.length = 0;",
          "window.__getAndClearPlayedAudios = function"})
        EXPECT_NE(AudioHookScript.find(part), std::string_view::npos) << part;
}

// ------------------------------------------------------------ the poll's gate

TEST(SoundBridgeGate, AsksThePageOnlyWhenSoundMayHavePlayed) {
    // The two ints serve only as identities of two web views. PollDue compares their addresses,
    // and their values are never read.
    int viewA = 0, viewB = 0;
    // The previous tick's mark: web view A, a sound count of 4, at 100000 ms.
    const TPollMark last{&viewA, 4, 100000};
    struct Case {
        const char* what;
        TPollMark now;
        bool playing;
        bool due;
    };
    // Traced from the last mark: with the same view, the same count and nothing playing, the page
    // is asked only once SafetyPollMs have passed since 100000. So 100000 + SafetyPollMs - 1 is
    // not due yet. A higher count, a sound playing now, another view, or a time before the last
    // mark each make the poll due at once.
    const Case cases[] = {
        {"quiet, 2 s later", {&viewA, 4, 102000}, false, false},
        {"quiet, the tick before the safety net",
         {&viewA, 4, 100000 + SafetyPollMs - PollTickMs},
         false,
         false},
        {"quiet, just before the safety net", {&viewA, 4, 100000 + SafetyPollMs - 1}, false, false},
        {"quiet, the safety net", {&viewA, 4, 100000 + SafetyPollMs}, false, true},
        {"quiet, long after", {&viewA, 4, 100000 + 10 * SafetyPollMs}, false, true},
        {"sound started and ended since", {&viewA, 5, 102000}, false, true},
        {"several sounds since", {&viewA, 9, 102000}, false, true},
        {"sound playing now", {&viewA, 4, 102000}, true, true},
        {"another web view with the same count", {&viewB, 4, 102000}, false, true},
        {"another web view counting from 0", {&viewB, 0, 102000}, false, true},
        {"the clock went back", {&viewA, 4, 99000}, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PollDue(last, c.now, c.playing), c.due) << c.what;
}

// With no previous mark there is nothing to compare against, so PollDue must answer true even for
// a null view at time 0.
TEST(SoundBridgeGate, TheFirstTickAlwaysAsks) {
    int view = 0;
    EXPECT_TRUE(PollDue(std::nullopt, TPollMark{&view, 0, 0}, false));
    EXPECT_TRUE(PollDue(std::nullopt, TPollMark{nullptr, 0, 0}, false));
}

// ------------------------------------------------------------ the toasts

std::string ContentXml(const tav::TNotification& toast) {
    // The whole content is compared as one XML string, so attribute order and escaping matter as
    // much as the texts.
    return toast.Content().GetXml();
}

TEST(SoundBridgeToasts, MessagesToastIsWrittenAsDescribed) {
    // Five in total, two of them new since the last toast. The first text carries the total, the
    // second the increase.
    const auto toast = CreateMessagesToast(5, 2);
    EXPECT_EQ(ContentXml(*toast),
              "<toast><visual><binding template=\"ToastGeneric\">"
              "<text>You have 5 new notifications</text>"
              "<text>There are 2 more notifications than last time.\n\nClick here to open "
              "MurmelChat</text>"
              "</binding></visual><actions>"
              "<action content=\"View\" arguments=\"view\" activationType=\"foreground\"/>"
              "<action content=\"Ignore\" arguments=\"ignore\" activationType=\"foreground\"/>"
              "</actions></toast>");
    // Every messages toast carries this same tag; the call toast has its own, notif-call.
    EXPECT_EQ(toast->Tag(), "notif-notifications");
    // Creating the toast does not post it. Posting happens in the bridge's processing, as the
    // counting tests check.
    EXPECT_FALSE(toast->Posted());
}

TEST(SoundBridgeToasts, CallToastIsWrittenAsDescribedAndUrgent) {
    // A Windows path with backslashes and a space goes into the image src unchanged, since none of
    // its characters needs escaping in XML.
    const auto toast = CreateCallToast("C:\\Program Files\\MurmelChat\\call.png");
    EXPECT_EQ(ContentXml(*toast),
              "<toast><visual><binding template=\"ToastGeneric\">"
              "<text>Someone is calling you</text>"
              "<image src=\"C:\\Program Files\\MurmelChat\\call.png\" "
              "placement=\"appLogoOverride\" hint-crop=\"circle\" alt=\"Call\"/>"
              "<text>Click here to open MurmelChat and answer this call</text>"
              "</binding></visual><actions>"
              "<action content=\"Open\" arguments=\"view\" activationType=\"foreground\"/>"
              "</actions>"
              "<audio src=\"ms-winsoundevent:Notification.Default\" loop=\"false\" "
              "silent=\"true\"/></toast>");
    // The call toast has high priority, and its audio element is silent.
    EXPECT_EQ(toast->Tag(), "notif-call");
    EXPECT_EQ(toast->Priority(), tav::TToastPriority::High);
}

TEST(SoundBridgeToasts, MarkupInTheProgramFolderIsEscapedExactlyOnce) {
    // Folder names may hold every character XML gives a meaning to (quotes
    // and angle brackets are fine in a host folder the drive maps).
    for (const std::string folder :
         {"C:\\Users\\Tom & Jerry\\MurmelChat\\", "C:\\Apps\\a&amp;b\\", "C:\\x\\<b>\"q\"'s\\"}) {
        // The folders hold &, an already escaped &amp;, <, > and both kinds of quote. Reading the
        // attribute back through the DOM must give the path exactly as passed. Left raw, the
        // markup would break the XML; escaped twice, &amp; would come back as &amp;amp;.
        const std::string image = folder + "call.png";
        const auto toast = CreateCallToast(image);
        const auto images = toast->Content().GetElementsByTagName("image");
        ASSERT_EQ(images.Size(), 1u) << image;
        EXPECT_EQ(images.Item(0).AsElement().GetAttribute("src"), image);
        // Exactly two text elements show that the markup in the path neither added nor swallowed
        // elements of the toast.
        EXPECT_EQ(toast->Content().GetElementsByTagName("text").Size(), 2u);
    }
}

// ------------------------------------------------------------ counting

class SoundBridgeCounting : public testing::Test {
protected:
    // Runs once for the suite, before any fixture builds its manager. The third argument 1
    // overwrites any bus address already set in the process.
    static void SetUpTestSuite() {
        // No notification service: shown toasts fail on the platform's
        // thread; the bridge's own state is what is looked at here.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/murmel-test-bus", 1);
    }

    // Each test gets its own registration, manager and bridge. The callback appends the arguments
    // of each activation to activations.
    SoundBridgeCounting() {
        registration.AppUserModelID("com.zazozazizu.murmelchatdesktop");
        manager = std::make_unique<tav::TNotificationManager>(registration);
        // The callback captures this, so the bridge must not outlive the fixture. bridge is
        // declared after manager and is therefore destroyed before it.
        bridge = std::make_unique<TSoundBridge>(
            *manager, [this](tav::TNotification*, const std::string& arguments,
                             tav::TUserInputMap*) { activations.push_back(arguments); });
    }

    // Builds one pass's sound list. Calls come first, with phone.ogg for even i and the ring
    // prefix plus text for odd i. Then come the message sounds, then notification.ogg with a
    // query, which counts as neither. For example, Sounds(1, 2) gives phone.ogg, ring,
    // notification.ogg.
    static std::vector<std::string> Sounds(int messages, int calls, int others = 0) {
        std::vector<std::string> list;
        for (int i = 0; i < calls; ++i)
            list.push_back(i % 2 ? std::string(RingPrefix) + "rest"
                                 : "http://murmelchat.invalid/web/sounds/phone.ogg");
        for (int i = 0; i < messages; ++i)
            list.push_back("http://murmelchat.invalid/web/sounds/notification.ogg");
        for (int i = 0; i < others; ++i)
            list.push_back("http://murmelchat.invalid/web/sounds/notification.ogg?x=" +
                           std::to_string(i));
        return list;
    }

    // foreground says whether the window is in front; the picture path is the one a call toast
    // would carry.
    void Pass(const std::vector<std::string>& sounds, bool foreground = false) {
        bridge->Process(sounds, foreground, "C:\\Program Files\\MurmelChat\\call.png");
    }

    // Returns the inner texts of the toast's text elements in order, or an empty list for a null
    // toast. A missing toast then fails the comparison instead of crashing.
    static std::vector<std::string> Texts(const tav::TNotification* toast) {
        std::vector<std::string> texts;
        if (toast)
            for (const auto& node : toast->Content().GetElementsByTagName("text"))
                texts.push_back(node.InnerText());
        return texts;
    }

    test::ScopedEnvironmentRoot root;
    tav::TAppRegistration registration;
    std::unique_ptr<tav::TNotificationManager> manager;
    std::unique_ptr<TSoundBridge> bridge;
    std::vector<std::string> activations;
};

// The two texts a messages toast must show for a given total and the increase since the previous
// toast.
std::vector<std::string> MessageTexts(int total, int added) {
    return {"You have " + std::to_string(total) + " new notifications",
            "There are " + std::to_string(added) +
                " more notifications than last time.\n\nClick here to open MurmelChat"};
}

// Three message sounds give total 3 with 3 added. Two more give total 5 with 2 added, and that
// toast is posted too.
TEST_F(SoundBridgeCounting, MessagesAddUpAndReplaceTheirToast) {
    Pass(Sounds(3, 0));
    ASSERT_NE(bridge->MessagesToast(), nullptr);
    EXPECT_EQ(Texts(bridge->MessagesToast()), MessageTexts(3, 3));
    EXPECT_TRUE(bridge->MessagesToast()->Posted());
    EXPECT_TRUE(bridge->MessagesToast()->OnActivated());
    EXPECT_EQ(bridge->CallToast(), nullptr);

    Pass(Sounds(2, 0));
    EXPECT_EQ(bridge->NotifTotal(), 5);
    ASSERT_NE(bridge->MessagesToast(), nullptr);
    EXPECT_TRUE(bridge->MessagesToast()->Posted());
    EXPECT_EQ(Texts(bridge->MessagesToast()), MessageTexts(5, 2));

    // A pass without sounds changes nothing.
    const tav::TNotification* second = bridge->MessagesToast();
    // An empty pass leaves the very same toast object, not a new one with the same texts, and the
    // total stays at 5.
    Pass({});
    EXPECT_EQ(bridge->MessagesToast(), second);
    EXPECT_EQ(bridge->NotifTotal(), 5);
}

// Each call in a pass cancels one message sound of that pass, and the count never goes below zero.
// So 3 messages and 1 call leave 2, while 1 message and 2 calls leave 0.
TEST_F(SoundBridgeCounting, CallsDiscountTheMessageSoundsOfTheSamePass) {
    struct Case {
        int messages, calls;
        int expectedTotal; // 0: no messages toast
        bool callToast;
    };
    const Case cases[] = {
        {1, 1, 0, true}, // a call with its message sound: only the call toast
        {3, 1, 2, true}, // one call, three message sounds: two messages and the call
        {1, 2, 0, true}, // never below zero
        {0, 1, 0, true}, {2, 0, 2, false}, {0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.messages << " messages, " << c.calls << " calls");
        // A fresh bridge for each case, with no activation callback, so counts do not carry over
        // from the previous case.
        bridge = std::make_unique<TSoundBridge>(*manager, nullptr);
        // Two extra Other sounds in every case show that they never enter the count.
        Pass(Sounds(c.messages, c.calls, 2));
        EXPECT_EQ(bridge->NotifTotal(), c.expectedTotal);
        EXPECT_EQ(bridge->MessagesToast() != nullptr, c.expectedTotal > 0);
        if (c.expectedTotal > 0)
            EXPECT_EQ(Texts(bridge->MessagesToast()),
                      MessageTexts(c.expectedTotal, c.expectedTotal));
        ASSERT_EQ(bridge->CallToast() != nullptr, c.callToast);
        if (c.callToast) {
            EXPECT_EQ(Texts(bridge->CallToast()),
                      (std::vector<std::string>{"Someone is calling you",
                                                "Click here to open MurmelChat and answer this "
                                                "call"}));
            EXPECT_TRUE(bridge->CallToast()->Posted());
        }
    }
}

TEST_F(SoundBridgeCounting, ForegroundRemovesTheToastsAndRestartsTheCount) {
    // Four message sounds less one call leave a total of 3, with both toasts shown.
    Pass(Sounds(4, 1));
    ASSERT_NE(bridge->MessagesToast(), nullptr);
    ASSERT_NE(bridge->CallToast(), nullptr);
    EXPECT_EQ(bridge->NotifTotal(), 3);

    // Sounds found while the window is in front are dropped.
    Pass(Sounds(2, 1), true);
    EXPECT_EQ(bridge->MessagesToast(), nullptr);
    EXPECT_EQ(bridge->CallToast(), nullptr);
    EXPECT_EQ(bridge->NotifTotal(), 0);

    // Back out of the foreground, counting starts from zero: one sound gives a total of 1 with 1
    // added.
    Pass(Sounds(1, 0));
    EXPECT_EQ(Texts(bridge->MessagesToast()), MessageTexts(1, 1));
}

TEST_F(SoundBridgeCounting, SoundsThatAreNeitherShowNothing) {
    // Five query-string sounds, then an image, an empty address and a data address that is not the
    // ring tone; all of them classify as Other.
    Pass(Sounds(0, 0, 5));
    Pass({"http://murmelchat.invalid/web/img/logo.svg", "", "data:audio/ogg;base64,AAAA"});
    EXPECT_EQ(bridge->MessagesToast(), nullptr);
    EXPECT_EQ(bridge->CallToast(), nullptr);
    EXPECT_EQ(bridge->NotifTotal(), 0);
}

} // namespace
