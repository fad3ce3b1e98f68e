// The toast builder: the exact XML of every call and option, the texts of
// the enumerations, ownership of the values, and the trip through the
// platform document.
#include "tav/WindowsRT.ToastContent.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using namespace tav;
using ::testing::HasSubstr;

namespace {

// Wraps a string as an owned toast value for the builder's Add calls. Each call makes a new value,
// so every case hands over values of its own.
TToastValuePtr V(const std::string& s) {
    return TToastValueString::Create(s);
}

// The toast with its binding's children and the elements that follow
// "visual" in the root.
std::string Toast(const std::string& binding, const std::string& after = "",
                  const std::string& rootAttributes = "") {
    // An empty binding is written as a self-closing element, as a fresh builder writes it.
    // Otherwise the children go between the tags unchanged. Each attribute in rootAttributes must
    // start with a space, because the text is pasted straight after "<toast". For example,
    // Toast("", "", " duration=\"short\"") gives "<toast duration=\"short\"><visual><binding
    // template=\"ToastGeneric\"/></visual></toast>".
    const std::string b = binding.empty()
                              ? "<binding template=\"ToastGeneric\"/>"
                              : "<binding template=\"ToastGeneric\">" + binding + "</binding>";
    return "<toast" + rootAttributes + "><visual>" + b + "</visual>" + after + "</toast>";
}

// One table row holds a label for SCOPED_TRACE, the calls to make on a fresh builder, and the
// complete text the builder must then write.
struct BuilderCase {
    const char* name;
    std::function<void(TToastContentBuilder&)> build;
    std::string expected;
};

// Both the text test and the platform-document test use this table, so every case is checked on
// both paths. Each expected string is the whole document, so an extra attribute or a change of
// order makes the case fail.
const std::vector<BuilderCase>& BuilderCases() {
    using B = TToastContentBuilder;
    using AT = TActivationType;
    using WB = TWinBoolean;
    // This function-local static is built once, on the first call. No lambda captures anything, so
    // the rows stay valid across tests.
    static const std::vector<BuilderCase> cases = {
        {"fresh builder", [](B&) {}, Toast("")},
        {"text", [](B& b) { b.AddText(V("Hello")); }, Toast("<text>Hello</text>")},
        {"empty text", [](B& b) { b.AddText(V("")); }, Toast("<text/>")},
        {"texts in call order", [](B& b) { b.AddText(V("1")).AddText(V("2")); },
         Toast("<text>1</text><text>2</text>")},
        {"markup in text is escaped", [](B& b) { b.AddText(V("a & b < c > d \"q\" 'z' &amp;")); },
         Toast("<text>a &amp; b &lt; c &gt; d \"q\" 'z' &amp;amp;</text>")},
        {"text that tries to close its element",
         [](B& b) { b.AddText(V("</text><action content=\"x\"/><text>")); },
         Toast("<text>&lt;/text&gt;&lt;action content=\"x\"/&gt;&lt;text&gt;</text>")},
        {"non-ASCII text", [](B& b) { b.AddText(V("Grüße, 世界 🎉")); },
         Toast("<text>Grüße, 世界 🎉</text>")},
        {"hero image",
         [](B& b) { b.AddHeroImage(V("https://example.org/a.png?x=1&y=2"), "Hero \"pic\""); },
         Toast("<image src=\"https://example.org/a.png?x=1&amp;y=2\" placement=\"hero\" "
               "alt=\"Hero &quot;pic&quot;\"/>")},
        {"hero image without alt text", [](B& b) { b.AddHeroImage(V("a.png"), ""); },
         Toast("<image src=\"a.png\" placement=\"hero\" alt=\"\"/>")},
        {"app logo, default crop",
         [](B& b) { b.AddAppLogoOverride(V("C:\\App\\call.png"), TImageCrop::Default, "Call"); },
         Toast("<image src=\"C:\\App\\call.png\" placement=\"appLogoOverride\" alt=\"Call\"/>")},
        {"app logo, crop none",
         [](B& b) { b.AddAppLogoOverride(V("l.png"), TImageCrop::None, "L"); },
         Toast("<image src=\"l.png\" placement=\"appLogoOverride\" hint-crop=\"none\" "
               "alt=\"L\"/>")},
        {"app logo, crop circle",
         [](B& b) { b.AddAppLogoOverride(V("l.png"), TImageCrop::Circle, "L"); },
         Toast("<image src=\"l.png\" placement=\"appLogoOverride\" hint-crop=\"circle\" "
               "alt=\"L\"/>")},
        {"inline image, default crop",
         [](B& b) { b.AddInlineImage(V("i.png"), "Inline", TImageCrop::Default, false); },
         Toast("<image src=\"i.png\" alt=\"Inline\"/>")},
        {"inline image, crop none, margin removed",
         [](B& b) { b.AddInlineImage(V("i.png"), "Inline", TImageCrop::None, true); },
         Toast("<image src=\"i.png\" hint-crop=\"none\" alt=\"Inline\"/>")},
        {"inline image, crop circle",
         [](B& b) { b.AddInlineImage(V("i.png"), "", TImageCrop::Circle, false); },
         Toast("<image src=\"i.png\" hint-crop=\"circle\" alt=\"\"/>")},
        {"progress bar, short form", [](B& b) { b.AddProgressBar(V("Downloading"), V("0.6")); },
         Toast("<progress value=\"0.6\" title=\"Downloading\" status=\"\"/>")},
        {"progress bar, indeterminate",
         [](B& b) { b.AddProgressBar(V("T"), V("0.6"), WB::WinTrue); },
         Toast("<progress value=\"indeterminate\" title=\"T\" status=\"\"/>")},
        {"progress bar, determinate by default",
         [](B& b) { b.AddProgressBar(V("T"), V("0.1"), WB::WinDefault); },
         Toast("<progress value=\"0.1\" title=\"T\" status=\"\"/>")},
        {"progress bar, full form",
         [](B& b) {
             // The fourth and fifth values become valueStringOverride and status. The next case
             // shows that an empty override is left out, while status is written even when it is
             // empty. WinTrue replaces the given value with "indeterminate".
             b.AddProgressBar(V("T"), V("0.6"), WB::WinFalse, V("3/5 files"), V("Working"));
         },
         Toast("<progress value=\"0.6\" title=\"T\" valueStringOverride=\"3/5 files\" "
               "status=\"Working\"/>")},
        {"progress bar, full form, empty override and status",
         [](B& b) { b.AddProgressBar(V(""), V(""), WB::WinTrue, V(""), V("")); },
         Toast("<progress value=\"indeterminate\" title=\"\" status=\"\"/>")},
        {"audio by address", [](B& b) { b.AddAudio("ms-appx:///ding.wav"); },
         Toast("", "<audio src=\"ms-appx:///ding.wav\"/>")},
        {"audio, both flags default",
         [](B& b) { b.AddAudio("a.wav", WB::WinDefault, WB::WinDefault); },
         Toast("", "<audio src=\"a.wav\"/>")},
        {"audio, loop false, silent true",
         [](B& b) { b.AddAudio("a.wav", WB::WinFalse, WB::WinTrue); },
         Toast("", "<audio src=\"a.wav\" loop=\"false\" silent=\"true\"/>")},
        {"audio, loop true only", [](B& b) { b.AddAudio("a.wav", WB::WinTrue, WB::WinDefault); },
         Toast("", "<audio src=\"a.wav\" loop=\"true\"/>")},
        {"audio, silent false only",
         [](B& b) { b.AddAudio("a.wav", WB::WinDefault, WB::WinFalse); },
         Toast("", "<audio src=\"a.wav\" silent=\"false\"/>")},
        {"audio, sound Default", [](B& b) { b.AddAudio(TSoundEventValue::Default); },
         Toast("", "<audio src=\"\"/>")},
        {"audio, system sound",
         [](B& b) { b.AddAudio(TSoundEventValue::NotificationDefault, WB::WinFalse, WB::WinTrue); },
         Toast("", "<audio src=\"ms-winsoundevent:Notification.Default\" loop=\"false\" "
                   "silent=\"true\"/>")},
        {"audio, looping call",
         [](B& b) { b.AddAudio(TSoundEventValue::NotificationLoopingCall3, WB::WinTrue); },
         Toast("", "<audio src=\"ms-winsoundevent:Notification.Looping.Call3\" loop=\"true\"/>")},
        {"header", [](B& b) { b.AddHeader("chat-7", "Chat \"Team\" & co", "open?id=7&x=<1>"); },
         Toast("", "<header id=\"chat-7\" title=\"Chat &quot;Team&quot; &amp; co\" "
                   "arguments=\"open?id=7&amp;x=&lt;1&gt;\"/>")},
        {"button, foreground", [](B& b) { b.AddButton("View", AT::Foreground, "view"); },
         Toast("", "<actions><action content=\"View\" arguments=\"view\" "
                   "activationType=\"foreground\"/></actions>")},
        {"button, default activation", [](B& b) { b.AddButton("Go", AT::Default, "go"); },
         Toast("", "<actions><action content=\"Go\" arguments=\"go\"/></actions>")},
        {"button, background with image",
         [](B& b) { b.AddButton("Mute", AT::Background, "mute", "icons/mute.png"); },
         Toast("", "<actions><action content=\"Mute\" arguments=\"mute\" "
                   "activationType=\"background\" imageUri=\"icons/mute.png\"/></actions>")},
        {"button, protocol, empty image",
         [](B& b) { b.AddButton("Web", AT::Protocol, "https://example.org/", ""); },
         Toast("", "<actions><action content=\"Web\" arguments=\"https://example.org/\" "
                   "activationType=\"protocol\"/></actions>")},
        {"button, system, empty texts", [](B& b) { b.AddButton("", AT::System, "dismiss"); },
         Toast("", "<actions><action content=\"\" arguments=\"dismiss\" "
                   "activationType=\"system\"/></actions>")},
        {"buttons share one actions element",
         [](B& b) {
             // The second button joins the actions element that the first one created. Buttons
             // never open a new actions element.
             b.AddButton("View", AT::Foreground, "view")
                 .AddButton("Ignore", AT::Foreground, "ignore");
         },
         Toast("", "<actions><action content=\"View\" arguments=\"view\" "
                   "activationType=\"foreground\"/><action content=\"Ignore\" "
                   "arguments=\"ignore\" activationType=\"foreground\"/></actions>")},
        {"text box", [](B& b) { b.AddInputTextBox("reply", "Type a reply", "Reply"); },
         Toast("", "<actions><input id=\"reply\" type=\"text\" title=\"Reply\" "
                   "placeHolderContent=\"Type a reply\"/></actions>")},
        {"combo box",
         [](B& b) {
             // Items are (id, content) pairs. They are written in the given order as selection
             // children, with the content escaped. The next case shows that with no items the
             // input element closes itself.
             b.AddComboBox("snooze", "Snooze for", "15",
                           {{"5", "5 minutes"}, {"15", "15 minutes"}, {"60", "1 hour & more"}});
         },
         Toast("", "<actions><input id=\"snooze\" type=\"selection\" title=\"Snooze for\" "
                   "defaultInput=\"15\"><selection id=\"5\" content=\"5 minutes\"/>"
                   "<selection id=\"15\" content=\"15 minutes\"/><selection id=\"60\" "
                   "content=\"1 hour &amp; more\"/></input></actions>")},
        {"combo box without items", [](B& b) { b.AddComboBox("c", "T", "", {}); },
         Toast("", "<actions><input id=\"c\" type=\"selection\" title=\"T\" "
                   "defaultInput=\"\"/></actions>")},
        {"activation type", [](B& b) { b.SetActivationType(AT::Protocol); },
         Toast("", "", " activationType=\"protocol\"")},
        {"activation type, then Default",
         [](B& b) { b.SetActivationType(AT::Background).SetActivationType(AT::Default); },
         Toast("")},
        {"launch address", [](B& b) { b.SetLaunchURI("murmel://open?a=1&b=\"2\""); },
         Toast("", "", " launch=\"murmel://open?a=1&amp;b=&quot;2&quot;\"")},
        {"duration short", [](B& b) { b.SetDuration(TToastDuration::Short); },
         Toast("", "", " duration=\"short\"")},
        {"duration long, then Default",
         [](B& b) { b.SetDuration(TToastDuration::Long).SetDuration(TToastDuration::Default); },
         Toast("")},
        {"scenario alarm", [](B& b) { b.SetScenario(TToastScenario::Alarm); },
         Toast("", "", " scenario=\"alarm\"")},
        {"scenario reminder", [](B& b) { b.SetScenario(TToastScenario::Reminder); },
         Toast("", "", " scenario=\"reminder\"")},
        {"scenario incoming call", [](B& b) { b.SetScenario(TToastScenario::IncomingCall); },
         Toast("", "", " scenario=\"incomingCall\"")},
        {"scenario urgent, then Default",
         [](B& b) { b.SetScenario(TToastScenario::Urgent).SetScenario(TToastScenario::Default); },
         Toast("")},
        {"root attributes keep their first position",
         [](B& b) {
             // Setting a root attribute again changes its value but keeps the place where it first
             // appeared. Launch is set first and last, so it stays first and ends as "b". Duration
             // stays ahead of scenario and ends as "long". Activation type comes last because it
             // was set last for the first time.
             b.SetLaunchURI("a")
                 .SetDuration(TToastDuration::Short)
                 .SetScenario(TToastScenario::Reminder)
                 .SetActivationType(AT::Foreground)
                 .SetDuration(TToastDuration::Long)
                 .SetLaunchURI("b");
         },
         Toast("", "",
               " launch=\"b\" duration=\"long\" scenario=\"reminder\" "
               "activationType=\"foreground\"")},
        {"audio before the first button",
         [](B& b) { b.AddAudio("a.wav").AddButton("B", AT::Default, "b"); },
         Toast("", "<audio src=\"a.wav\"/><actions><action content=\"B\" "
                   "arguments=\"b\"/></actions>")},
        {"audio after the first button",
         [](B& b) {
             // Root elements follow the order in which each was first created. The button makes
             // actions before audio is added, so audio comes after actions. The later text box
             // still joins the existing actions element rather than following audio.
             b.AddButton("B", AT::Default, "b").AddAudio("a.wav").AddInputTextBox("i", "p", "t");
         },
         Toast("", "<actions><action content=\"B\" arguments=\"b\"/><input id=\"i\" "
                   "type=\"text\" title=\"t\" placeHolderContent=\"p\"/></actions>"
                   "<audio src=\"a.wav\"/>")},
        {"text and button, as documented",
         [](B& b) { b.AddText(V("Hello")).AddButton("View", AT::Foreground, "view"); },
         "<toast><visual><binding template=\"ToastGeneric\"><text>Hello</text></binding>"
         "</visual><actions><action content=\"View\" arguments=\"view\" "
         "activationType=\"foreground\"/></actions></toast>"},
        {"the incoming-call toast of the chat program",
         [](B& b) {
             // Texts and the logo image stay in the binding in call order. In the logo path only
             // the ampersand is escaped; the backslashes pass through as written.
             b.AddText(V("Someone is calling you"))
                 .AddAppLogoOverride(V("C:\\Users\\Tom & Jerry\\MurmelChat\\call.png"),
                                     TImageCrop::Circle, "Call")
                 .AddText(V("Click here to open MurmelChat and answer this call"))
                 .AddButton("Open", AT::Foreground, "view")
                 .AddAudio(TSoundEventValue::NotificationDefault, WB::WinFalse, WB::WinTrue);
         },
         "<toast><visual><binding template=\"ToastGeneric\"><text>Someone is calling you</text>"
         "<image src=\"C:\\Users\\Tom &amp; Jerry\\MurmelChat\\call.png\" "
         "placement=\"appLogoOverride\" hint-crop=\"circle\" alt=\"Call\"/>"
         "<text>Click here to open MurmelChat and answer this call</text></binding></visual>"
         "<actions><action content=\"Open\" arguments=\"view\" activationType=\"foreground\"/>"
         "</actions><audio src=\"ms-winsoundevent:Notification.Default\" loop=\"false\" "
         "silent=\"true\"/></toast>"},
    };
    // The same table object is returned on every call, so both loops see identical cases.
    return cases;
}

// Checks two writers: OuterXML and the in-memory tree's ToString must each give exactly the
// expected text.
TEST(ToastContentBuilder, WritesExactlyThisXml) {
    for (const auto& c : BuilderCases()) {
        SCOPED_TRACE(c.name);
        TToastContentBuilder builder;
        // Each case starts from a new builder, so no case depends on what an earlier one added.
        c.build(builder);
        EXPECT_EQ(builder.OuterXML(), c.expected);
        EXPECT_EQ(builder.XML().ToString(), c.expected);
    }
}

TEST(ToastContentBuilder, PlatformDocumentReadsBackTheSameText) {
    // build -> platform document -> text: byte for byte the builder's text,
    // so escaping on both sides agrees.
    for (const auto& c : BuilderCases()) {
        SCOPED_TRACE(c.name);
        TToastContentBuilder builder;
        c.build(builder);
        // GenerateXML parses the builder's text into an owned platform document. ASSERT stops the
        // case before a null document would be dereferenced.
        std::unique_ptr<TDomXMLDocument> document = builder.GenerateXML();
        ASSERT_TRUE(document);
        // Format and the underlying document's GetXml must both match the builder's own text. A
        // mismatch would mean the parser and the builder escape differently.
        EXPECT_EQ(document->Format(), c.expected);
        EXPECT_EQ(document->DomXML().GetXml(), c.expected);
    }
}

TEST(ToastContentBuilder, ValuesReachTheDocumentUnchanged) {
    // Every character the writer escapes is here, together with an already-escaped "&amp;". Either
    // a missing escape or a second escape on the way through would change what is read back.
    const std::string nasty = "a&b<c>d\"e'f ü &amp;";
    TToastContentBuilder builder;
    builder.AddText(V(nasty))
        .AddHeroImage(V(nasty), nasty)
        .AddButton(nasty, TActivationType::Foreground, nasty);
    auto document = builder.GenerateXML();
    const auto& dom = document->DomXML();
    // Reading through the DOM undoes exactly one level of escaping. The literal "&amp;" must come
    // back as those five characters, not as "&".
    EXPECT_EQ(dom.SelectSingleNode("//text").InnerText(), nasty);
    auto image = dom.SelectSingleNode("//image").AsElement();
    EXPECT_EQ(image.GetAttribute("src"), nasty);
    EXPECT_EQ(image.GetAttribute("alt"), nasty);
    auto action = dom.SelectSingleNode("/toast/actions/action").AsElement();
    EXPECT_EQ(action.GetAttribute("content"), nasty);
    EXPECT_EQ(action.GetAttribute("arguments"), nasty);
    // Exactly one action was created, so the markup characters in the button texts did not turn
    // into elements of their own.
    EXPECT_EQ(dom.GetElementsByTagName("action").Size(), 1u);
}

TEST(ToastContentBuilder, CarriageReturnsBecomeLineBreaks) {
    // The message toast puts two carriage returns into a text; the parser
    // turns them into line feeds, as the system's does.
    TToastContentBuilder builder;
    builder.AddText(V("There are 3 more notifications than last time.\r\rClick here"));
    // The builder writes the carriage returns unchanged; only parsing turns them into line feeds.
    EXPECT_EQ(builder.OuterXML(),
              Toast("<text>There are 3 more notifications than last time.\r\rClick "
                    "here</text>"));
    auto document = builder.GenerateXML();
    EXPECT_EQ(document->DomXML().SelectSingleNode("//text").InnerText(),
              "There are 3 more notifications than last time.\n\nClick here");
}

// AddText accepts the control character, because the builder does not check characters. The
// failure appears only in GenerateXML, where parsing raises XmlParseError with the line and the
// character value.
TEST(ToastContentBuilder, TextXmlCannotCarryFailsToGenerate) {
    TToastContentBuilder builder;
    builder.AddText(V("ok")).AddText(V(std::string("bell\x07")));
    try {
        builder.GenerateXML();
        ADD_FAILURE() << "generated";
    } catch (const winrt::XmlParseError& e) {
        EXPECT_THAT(e.what(), HasSubstr("XML parse error at line 1"));
        EXPECT_THAT(e.what(), HasSubstr("invalid Char value 7"));
    }
    // The call that added it succeeded; the elements stay in the tree.
    EXPECT_EQ(builder.XML().Nodes().GetNode(0)->Nodes().GetNode(0)->Nodes().Count(), 2);

    // Invalid UTF-8 fails before parsing, at the conversion to an HString. That raises
    // std::runtime_error, whose message carries the builder's complete OuterXML.
    TToastContentBuilder invalidUtf8;
    invalidUtf8.AddText(V("\xff"));
    try {
        invalidUtf8.GenerateXML();
        ADD_FAILURE() << "generated";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), ("Unable to create HString for " + invalidUtf8.OuterXML()).c_str());
    }
}

// Counts destructions, so the tests can see when the builder lets go.
class CountedValue : public TToastValue {
public:
    // The counter is held by reference, so it must outlive every CountedValue made with it. Each
    // destructor adds one.
    CountedValue(std::string text, int& destroyed)
        : text_(std::move(text)), destroyed_(destroyed) {}
    ~CountedValue() override { ++destroyed_; }
    // Returns the text raw. Any escaping is left to the builder.
    std::string ToXML() const override { return text_; }

private:
    std::string text_;
    int& destroyed_;
};

// The builder uses each value while the call runs and destroys it before returning. The count
// therefore rises by the number of values handed to each call.
TEST(ToastContentBuilder, DestroysTheValuesWithinTheCall) {
    int destroyed = 0;
    auto counted = [&](const char* s) { return std::make_unique<CountedValue>(s, destroyed); };
    TToastContentBuilder builder;
    builder.AddText(counted("t"));
    EXPECT_EQ(destroyed, 1);
    // Four more values are handed over, so the count goes from 1 to 5.
    builder.AddProgressBar(counted("a"), counted("b"), TWinBoolean::WinTrue, counted("c"),
                           counted("d"));
    EXPECT_EQ(destroyed, 5);
    // A missing value is an error; the values that were handed over go
    // all the same, and nothing is added.
    EXPECT_THROW(builder.AddProgressBar(counted("a"), nullptr), std::invalid_argument);
    // The call that failed on the null value still destroyed the one value it received, so the
    // count goes from 5 to 6.
    EXPECT_EQ(destroyed, 6);
    EXPECT_THROW(builder.AddText(nullptr), std::invalid_argument);
    // Only the two successful calls show in the output. The progress value is "indeterminate"
    // because WinTrue replaced "b".
    EXPECT_EQ(builder.OuterXML(), Toast("<text>t</text><progress value=\"indeterminate\" "
                                        "title=\"a\" valueStringOverride=\"c\" status=\"d\"/>"));
}

// Each call passes a value outside its enumeration. ENotificationUnknownCardinal must be thrown
// before the tree changes, which is checked by comparing OuterXML with the snapshot after every
// call.
TEST(ToastContentBuilder, OutOfRangeEnumerationsChangeNothing) {
    TToastContentBuilder builder;
    builder.AddText(V("kept"));
    const std::string before = builder.OuterXML();
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"logo crop", [&] { builder.AddAppLogoOverride(V("x"), static_cast<TImageCrop>(3), ""); }},
        {"inline crop", [&] { builder.AddInlineImage(V("x"), "", static_cast<TImageCrop>(-1)); }},
        {"button", [&] { builder.AddButton("b", static_cast<TActivationType>(5), "a"); }},
        {"audio loop", [&] { builder.AddAudio("a", static_cast<TWinBoolean>(3)); }},
        {"audio silent",
         [&] { builder.AddAudio("a", TWinBoolean::WinTrue, static_cast<TWinBoolean>(9)); }},
        {"sound", [&] { builder.AddAudio(static_cast<TSoundEventValue>(26)); }},
        {"activation", [&] { builder.SetActivationType(static_cast<TActivationType>(7)); }},
        {"duration", [&] { builder.SetDuration(static_cast<TToastDuration>(3)); }},
        {"scenario", [&] { builder.SetScenario(static_cast<TToastScenario>(5)); }},
    };
    // All calls share one builder, so a call that added anything before throwing would also break
    // the comparisons for the calls after it.
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const ENotificationUnknownCardinal& e) {
            EXPECT_STREQ(e.what(), "Unknown cardinal value.");
        }
        EXPECT_EQ(builder.OuterXML(), before);
    }
}

// The Default members of crop, activation, duration and scenario map to empty text, and the
// builder cases show those attributes then left out. WinDefault maps to "default" instead, while
// the audio cases still leave out loop and silent when it is passed.
TEST(ToastEnumerations, WriteTheirTexts) {
    EXPECT_EQ(WinBooleanToString(TWinBoolean::WinDefault), "default");
    EXPECT_EQ(WinBooleanToString(TWinBoolean::WinFalse), "false");
    EXPECT_EQ(WinBooleanToString(TWinBoolean::WinTrue), "true");
    EXPECT_EQ(ImageCropToString(TImageCrop::Default), "");
    EXPECT_EQ(ImageCropToString(TImageCrop::None), "none");
    EXPECT_EQ(ImageCropToString(TImageCrop::Circle), "circle");
    EXPECT_EQ(ActivationTypeToString(TActivationType::Default), "");
    EXPECT_EQ(ActivationTypeToString(TActivationType::Foreground), "foreground");
    EXPECT_EQ(ActivationTypeToString(TActivationType::Background), "background");
    EXPECT_EQ(ActivationTypeToString(TActivationType::Protocol), "protocol");
    EXPECT_EQ(ActivationTypeToString(TActivationType::System), "system");
    EXPECT_EQ(ToastDurationToString(TToastDuration::Default), "");
    EXPECT_EQ(ToastDurationToString(TToastDuration::Short), "short");
    EXPECT_EQ(ToastDurationToString(TToastDuration::Long), "long");
    EXPECT_EQ(ToastScenarioToString(TToastScenario::Default), "");
    EXPECT_EQ(ToastScenarioToString(TToastScenario::Alarm), "alarm");
    EXPECT_EQ(ToastScenarioToString(TToastScenario::Reminder), "reminder");
    EXPECT_EQ(ToastScenarioToString(TToastScenario::IncomingCall), "incomingCall");
    EXPECT_EQ(ToastScenarioToString(TToastScenario::Urgent), "urgent");

    // Each cast is one past the last member of its enumeration, so the conversion must reject it
    // rather than index past its table.
    EXPECT_THROW(WinBooleanToString(static_cast<TWinBoolean>(3)), ENotificationUnknownCardinal);
    EXPECT_THROW(ImageCropToString(static_cast<TImageCrop>(3)), ENotificationUnknownCardinal);
    EXPECT_THROW(ActivationTypeToString(static_cast<TActivationType>(5)),
                 ENotificationUnknownCardinal);
    EXPECT_THROW(ToastDurationToString(static_cast<TToastDuration>(3)),
                 ENotificationUnknownCardinal);
    EXPECT_THROW(ToastScenarioToString(static_cast<TToastScenario>(5)),
                 ENotificationUnknownCardinal);
    // Its base is the notification exception class.
    EXPECT_THROW(ImageCropToString(static_cast<TImageCrop>(-1)), EWinRTNotification);
}

// Default is 0 and gives empty text. Values 1 to 25 follow the suffix table in declaration order,
// so inserting a member would shift the text of every later one.
TEST(ToastEnumerations, SoundEventsInDeclarationOrder) {
    const char* suffixes[] = {
        "Default",
        "IM",
        "Mail",
        "Reminder",
        "SMS",
        "Looping.Alarm",
        "Looping.Alarm2",
        "Looping.Alarm3",
        "Looping.Alarm4",
        "Looping.Alarm5",
        "Looping.Alarm6",
        "Looping.Alarm7",
        "Looping.Alarm8",
        "Looping.Alarm9",
        "Looping.Alarm10",
        "Looping.Call",
        "Looping.Call2",
        "Looping.Call3",
        "Looping.Call4",
        "Looping.Call5",
        "Looping.Call6",
        "Looping.Call7",
        "Looping.Call8",
        "Looping.Call9",
        "Looping.Call10",
    };
    EXPECT_EQ(SoundEventValueToString(TSoundEventValue::Default), "");
    // The index is offset by i + 1 because Default takes 0. For example, i = 5 checks value 6
    // against "Looping.Alarm".
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(SoundEventValueToString(static_cast<TSoundEventValue>(i + 1)),
                  std::string("ms-winsoundevent:Notification.") + suffixes[i]);
    EXPECT_EQ(SoundEventValueToString(TSoundEventValue::NotificationLoopingAlarm10),
              "ms-winsoundevent:Notification.Looping.Alarm10");
    EXPECT_EQ(SoundEventValueToString(TSoundEventValue::NotificationLoopingCall10),
              "ms-winsoundevent:Notification.Looping.Call10");
    // 26 is the first value past the table, and -1 is the first below it. Both must throw.
    EXPECT_THROW(SoundEventValueToString(static_cast<TSoundEventValue>(26)),
                 ENotificationUnknownCardinal);
    EXPECT_THROW(SoundEventValueToString(static_cast<TSoundEventValue>(-1)),
                 ENotificationUnknownCardinal);
}

// Stands in for the notification class: built from the document.
struct FakeNotification {
    // The constructor copies the formatted text and keeps the platform document, taking both from
    // the builder's document at construction time.
    explicit FakeNotification(TDomXMLDocument& document)
        : xml(document.Format()), dom(document.DomXML()) {}
    std::string xml;
    winrt::XmlDocument dom;
};

// CreateNotification leaves the builder's content in place, while CreateNotificationAndFree also
// clears it. Both pass the generated document to the constructor of the type given as the template
// argument.
TEST(ToastContentBuilder, CreatesNotifications) {
    TToastContentBuilder builder;
    builder.AddText(V("Hi")).AddButton("View", TActivationType::Foreground, "view");
    const std::string xml = builder.OuterXML();

    // The builder is unchanged afterwards, so the next call generates the same text.
    auto first = builder.CreateNotification<FakeNotification>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->xml, xml);
    EXPECT_EQ(first->dom.GetXml(), xml); // the platform document outlives the wrapper

    std::unique_ptr<FakeNotification> second;
    // The new notification arrives through the out parameter, and the builder goes back to an
    // empty toast.
    builder.CreateNotificationAndFree(second);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->xml, xml);
    // The builder has let go of its content and starts over.
    EXPECT_EQ(builder.OuterXML(), Toast(""));
    builder.AddButton("Again", TActivationType::Default, "a");
    EXPECT_EQ(builder.OuterXML(),
              Toast("", "<actions><action content=\"Again\" arguments=\"a\"/></actions>"));

    // A failing creation leaves both sides alone.
    builder.AddText(V(std::string("\x01")));
    const std::string kept = builder.OuterXML();
    // The document here is a temporary that is destroyed at the end of the statement.
    // FakeNotification must therefore take everything it needs inside its constructor.
    std::unique_ptr<FakeNotification> third =
        std::make_unique<FakeNotification>(*std::make_unique<TDomXMLDocument>("<old/>"));
    // Parsing fails on the control character before anything is handed over. The out parameter
    // keeps its old object, and the builder keeps its content.
    EXPECT_THROW(builder.CreateNotificationAndFree(third), winrt::XmlParseError);
    EXPECT_EQ(third->xml, "<old/>");
    EXPECT_EQ(builder.OuterXML(), kept);
}

} // namespace
