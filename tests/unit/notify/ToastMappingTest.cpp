// Toast XML to Notify arguments, as the notification service receives them.

#include "winrt/ToastMapping.h"

#include "NotifySupport.h"
#include "win/DesktopEntry.h"
#include "win/Environment.h"
#include "win/Registry.h"
#include "winrt/LogoImage.h"

#include <filesystem>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <optional>

using namespace tav;
using test::NotifyCall;

namespace {

using Build = std::function<void(TToastContentBuilder&)>;
using Hints = std::map<std::string, std::pair<std::string, std::string>>;

// Wraps a plain string as the builder's text value.
std::unique_ptr<TToastValue> V(const std::string& s) {
    return TToastValueString::Create(s);
}

// Writes a solid opaque PNG of the given size and colour.
void WritePng(const std::filesystem::path& file, int width, int height, guint32 rgba) {
    // Creates the parent folders, so callers can name any path under the test root.
    std::filesystem::create_directories(file.parent_path());
    // The pixbuf has alpha and 8 bits per channel. gdk_pixbuf_fill takes 0xRRGGBBAA, so 0xff0000ff
    // is opaque red.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    // An ASSERT in a void helper only returns from the helper. The caller goes on, and the failure
    // stays recorded.
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

std::string FileUri(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out(uri);
    g_free(uri);
    return out;
}

// Returns the hint's pair of type signature and value, or nullopt when the service got no such
// hint. This lets tests check absence with EXPECT_FALSE.
std::optional<std::pair<std::string, std::string>> Hint(const NotifyCall& call,
                                                        const std::string& name) {
    auto it = call.hints.find(name);
    if (it == call.hints.end())
        return std::nullopt;
    return it->second;
}

// Each call starts the fake server with its own capability list, shows one toast and stops the
// server again, so that cases within one test never see each other's calls.
class ToastMappingTest : public test::NotifyFixture {
protected:
    NotifyCall ShowWith(const Build& build, std::vector<std::string> caps,
                        const std::function<void(TNotification&)>& prepare = nullptr) {
        EXPECT_TRUE(server.Start({caps, true}));
        auto toast = test::MakeToast(build);
        // prepare runs before the show, for settings made on the notification rather than in its
        // XML, such as priority or data.
        if (prepare)
            prepare(*toast);
        ShowAndWait(*toast);
        auto calls = server.NotifyCalls();
        // Stopping here lets the next case start a server that reports other capabilities.
        server.Stop();
        // If nothing arrived, an empty NotifyCall comes back; ShowAndWait has already failed the
        // test by then.
        return calls.empty() ? NotifyCall{} : calls.back();
    }
};

// One row of the mapping table holds the toast builder, the capabilities the server reports, and
// the Notify arguments expected in return.
struct MappingCase {
    const char* name;
    Build build;
    std::vector<std::string> caps;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    // Follows the desktop notification rule: -1 leaves the timeout to the server, 0 means the
    // toast never expires, and any other value is in milliseconds.
    std::int32_t expireTimeout;
    Hints hints; // besides desktop-entry, which every toast carries
    // Left null in most rows, and ShowWith skips it then.
    std::function<void(TNotification&)> prepare = nullptr;
};

// Actions go out as flat key/label pairs. Every toast leads with the body click, keyed "default"
// and labelled "Open", before its buttons.
const std::vector<std::string> kActionsBody{"actions", "body"};
const std::vector<std::string> kDefaultOpen{"default", "Open"};

TEST_F(ToastMappingTest, ToastXmlMapsToNotifyArguments) {
    const std::vector<MappingCase> cases = {
        {"one text",
         [](auto& b) { b.AddText(V("Hello")); },
         kActionsBody,
         "Hello",
         "",
         kDefaultOpen,
         -1,
         {{"urgency", {"y", "1"}}, {"category", {"s", "im.received"}}}},
        {"the messages toast: texts with carriage returns, two buttons",
         [](auto& b) {
             // Carriage returns come out as newlines. The first text becomes the summary, and the
             // remaining texts form the body.
             b.AddText(V("You have 3 new notifications"))
                 .AddText(V("There are 3 more notifications than last time.\r\rClick here to open "
                            "MurmelChat"))
                 .AddButton("View", TActivationType::Foreground, "view")
                 .AddButton("Ignore", TActivationType::Foreground, "ignore");
         },
         kActionsBody,
         "You have 3 new notifications",
         "There are 3 more notifications than last time.\n\nClick here to open MurmelChat",
         {"default", "Open", "0", "View", "1", "Ignore"},
         -1,
         {{"urgency", {"y", "1"}}, {"category", {"s", "im.received"}}}},
        {"three texts join with line breaks",
         [](auto& b) { b.AddText(V("a")).AddText(V("b")).AddText(V("c")); },
         kActionsBody,
         "a",
         "b\nc",
         kDefaultOpen,
         -1,
         {{"urgency", {"y", "1"}}}},
        {"a server without actions gets the body click alone",
         [](auto& b) { b.AddText(V("x")).AddButton("View", TActivationType::Foreground, "view"); },
         {"body"},
         "x",
         "",
         kDefaultOpen,
         -1,
         {}},
        {"system buttons are left to the platform",
         [](auto& b) {
             // The system button is dropped, yet the foreground button still gets key 0, so keys
             // count only the buttons actually sent.
             b.AddText(V("x"))
                 .AddButton("Snooze", TActivationType::System, "snooze")
                 .AddButton("Go", TActivationType::Foreground, "go");
         },
         kActionsBody,
         "x",
         "",
         {"default", "Open", "0", "Go"},
         -1,
         {}},
        {"silent audio suppresses the service's sound",
         [](auto& b) {
             // The case name calls this audio silent, and it must yield the boolean suppress-sound
             // hint.
             b.AddText(V("x")).AddAudio(TSoundEventValue::NotificationDefault,
                                        TWinBoolean::WinFalse, TWinBoolean::WinTrue);
         },
         kActionsBody,
         "x",
         "",
         kDefaultOpen,
         -1,
         {{"suppress-sound", {"b", "true"}}}},
        {"a sound event becomes a sound name",
         [](auto& b) { b.AddText(V("x")).AddAudio(TSoundEventValue::NotificationIM); },
         kActionsBody,
         "x",
         "",
         kDefaultOpen,
         -1,
         {{"sound-name", {"s", "message-new-instant"}}}},
        {"an incoming call is critical and stays",
         [](auto& b) { b.AddText(V("Call")).SetScenario(TToastScenario::IncomingCall); },
         kActionsBody,
         "Call",
         "",
         kDefaultOpen,
         0,
         {{"urgency", {"y", "2"}}, {"category", {"s", "call.incoming"}}}},
        {"a long toast lasts 25 s",
         [](auto& b) { b.AddText(V("x")).SetDuration(TToastDuration::Long); },
         kActionsBody,
         "x",
         "",
         kDefaultOpen,
         25000,
         {{"urgency", {"y", "1"}}}},
        {"markup characters are escaped for a server that reads markup",
         [](auto& b) { b.AddText(V("<b>")).AddText(V("a < b & c > d")); },
         {"actions", "body", "body-markup"},
         "<b>",
         "a &lt; b &amp; c &gt; d",
         kDefaultOpen,
         -1,
         {}},
        {"and left alone for one that does not",
         [](auto& b) { b.AddText(V("<b>")).AddText(V("a < b & c > d")); },
         kActionsBody,
         "<b>",
         "a < b & c > d",
         kDefaultOpen,
         -1,
         {}},
        {"a progress bar gives the value hint and its texts",
         [](auto& b) {
             // The value 0.5 becomes the integer hint 50. Title and status text follow the other
             // texts in the body, and the empty string argument adds no line.
             b.AddText(V("Update"))
                 .AddProgressBar(V("Download"), V("0.5"), TWinBoolean::WinFalse, V(""),
                                 V("Downloading"));
         },
         kActionsBody,
         "Update",
         "Download\nDownloading",
         kDefaultOpen,
         -1,
         {{"value", {"i", "50"}}}},
        {"high priority is critical",
         [](auto& b) { b.AddText(V("x")); },
         kActionsBody,
         "x",
         "",
         kDefaultOpen,
         -1,
         {{"urgency", {"y", "2"}}, {"category", {"s", "im.received"}}},
         [](TNotification& n) { n.Priority(TToastPriority::High); }},
        {"a web image is not fetched",
         [](auto& b) { b.AddText(V("x")).AddAppLogoOverride(V("https://example.com/a.png")); },
         kActionsBody,
         "x",
         "",
         kDefaultOpen,
         -1,
         {}},
    };
    // Each case runs against a fresh server start, so NotifyCalls().back() is that case's own
    // call.
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        NotifyCall call = ShowWith(c.build, c.caps, c.prepare);
        EXPECT_EQ(call.appName, appId); // no display name registered
        EXPECT_EQ(call.summary, c.summary);
        EXPECT_EQ(call.body, c.body);
        EXPECT_EQ(call.actions, c.actions);
        EXPECT_EQ(call.expireTimeout, c.expireTimeout);
        // No row sets a tag, so no call replaces an earlier toast.
        EXPECT_EQ(call.replacesId, 0u);
        // desktop-entry is checked for every case, because the table's hints leave it out.
        EXPECT_EQ(Hint(call, "desktop-entry"),
                  std::make_pair(std::string("s"), win::DesktopEntryId(appId)));
        for (const auto& [name, value] : c.hints)
            EXPECT_EQ(Hint(call, name), value) << name;
        // suppress-sound must be absent unless the row expects it.
        if (!c.hints.count("suppress-sound"))
            EXPECT_FALSE(Hint(call, "suppress-sound"));
        // No row supplies a local picture. The web address case must not produce an image either,
        // since it is never fetched.
        EXPECT_FALSE(Hint(call, "image-path"));
    }
}

TEST_F(ToastMappingTest, CallToastLogoIsDrawnIntoACirclePng) {
    // The call toast of the sound bridge: a circle-cropped logo, one
    // button, a silent sound.
    const auto source = root.root() / "pictures" / "call.png";
    // The 300 x 200 source means the crop takes the centred 200 x 200 square.
    WritePng(source, 300, 200, 0xff0000ffu);
    NotifyCall call = ShowWith(
        [&](auto& b) {
            b.AddText(V("Someone is calling you"))
                .AddAppLogoOverride(V(source.string()), TImageCrop::Circle, "Call")
                .AddText(V("Click here to open MurmelChat and answer this call"))
                .AddButton("Open", TActivationType::Foreground, "view")
                .AddAudio(TSoundEventValue::NotificationDefault, TWinBoolean::WinFalse,
                          TWinBoolean::WinTrue);
        },
        kActionsBody);
    EXPECT_EQ(call.summary, "Someone is calling you");
    EXPECT_EQ(call.body, "Click here to open MurmelChat and answer this call");
    EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "Open", "0", "Open"}));
    EXPECT_EQ(Hint(call, "suppress-sound"), std::make_pair(std::string("b"), std::string("true")));

    auto image = Hint(call, "image-path");
    ASSERT_TRUE(image);
    // The hint holds a file URI. Turning it back into a path shows it is one, and a null result
    // means it was not.
    gchar* file = g_filename_from_uri(image->second.c_str(), nullptr, nullptr);
    ASSERT_NE(file, nullptr) << image->second;
    std::filesystem::path png(file);
    g_free(file);
    // The drawn logo is written into the logo folder, never over the source picture.
    EXPECT_EQ(png.parent_path(), winrt::detail::LogoFolder());
    EXPECT_NE(png, source);

    GdkPixbuf* drawn = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    ASSERT_NE(drawn, nullptr);
    // The centred 200 x 200 square, round: clear corners, opaque red middle.
    EXPECT_EQ(gdk_pixbuf_get_width(drawn), 200);
    EXPECT_EQ(gdk_pixbuf_get_height(drawn), 200);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(drawn));
    const guchar* pixels = gdk_pixbuf_read_pixels(drawn);
    const int stride = gdk_pixbuf_get_rowstride(drawn);
    // Each pixel is four bytes because alpha is present. Rows are stride bytes apart, which can
    // exceed width times 4.
    auto pixel = [&](int x, int y) { return pixels + y * stride + x * 4; };
    // These points lie outside the circle of radius 100 around (100, 100). For example, (10, 10)
    // is about 127 from the centre, and the corners are farther still.
    for (auto [x, y] : {std::pair{0, 0}, {199, 0}, {0, 199}, {199, 199}, {10, 10}})
        EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
    // (100, 5), (5, 100) and (195, 100) are 95 from the centre, inside the radius, so they keep
    // the source's opaque red.
    for (auto [x, y] : {std::pair{100, 100}, {100, 5}, {5, 100}, {195, 100}}) {
        EXPECT_EQ(pixel(x, y)[3], 255) << x << "," << y;
        EXPECT_EQ(pixel(x, y)[0], 255) << x << "," << y;
        EXPECT_EQ(pixel(x, y)[1], 0) << x << "," << y;
    }
    g_object_unref(drawn);
}

TEST_F(ToastMappingTest, LogoPathsOfTheEnvironmentAndOfTheHostResolve) {
    const auto hostPicture = root.root() / "pictures" / "plain.png";
    WritePng(hostPicture, 16, 16, 0x00ff00ffu);
    // Windows-style paths are expected to resolve under the environment's drive C folder on the
    // host.
    const auto drivePicture = win::Environment().driveC / "Program Files" / "Murmel" / "call.png";
    WritePng(drivePicture, 16, 16, 0x0000ffffu);

    // Host paths and their file URIs pass through unchanged. Drive paths resolve without regard to
    // case, as the lower-case row shows, and percent escapes in a drive URI are decoded.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {hostPicture.string(), hostPicture.string()},
        {FileUri(hostPicture.string()), hostPicture.string()},
        {"C:\\Program Files\\Murmel\\call.png", drivePicture.string()},
        {"c:\\program files\\murmel\\CALL.PNG", drivePicture.string()},
        {"file:///C:/Program%20Files/Murmel/call.png", drivePicture.string()},
    };
    for (const auto& [source, resolved] : cases) {
        // Structured bindings cannot be captured by lambdas before C++20, so the source is copied
        // into a named variable first.
        const std::string src = source;
        SCOPED_TRACE(src);
        NotifyCall call = ShowWith(
            [&](auto& b) { b.AddText(V("x")).AddAppLogoOverride(V(src), TImageCrop::None); },
            kActionsBody);
        // Whatever form the source takes, the hint carries the resolved host file as a URI.
        EXPECT_EQ(Hint(call, "image-path"), std::make_pair(std::string("s"), FileUri(resolved)));
    }
}

// Every source here must resolve to nothing. These cover an empty string, a relative path, web and
// package URIs, missing files, and a drive path that climbs out of the drive with "..".
TEST(ResolveImageSource, RefusesWhatIsNoExistingLocalFile) {
    test::ScopedEnvironmentRoot root;
    for (const char* src : {"", "relative/x.png", "https://example.com/x.png",
                            "ms-appx:///Assets/x.png", "C:\\missing.png", "/nonexistent/x.png",
                            "file:///nonexistent/x.png", "C:\\..\\..\\etc\\passwd"}) {
        EXPECT_FALSE(winrt::detail::ResolveImageSource(src)) << src;
    }
    // A folder is no picture.
    EXPECT_FALSE(winrt::detail::ResolveImageSource(root.root().string()));
}

TEST(CircleLogoPng, UnreadablePicturesGiveNoLogo) {
    test::TempDir dir;
    const auto text = dir.path() / "not-a-picture.png";
    test::WriteFile(text, "hello");
    // A text file named .png gives no logo, and neither does a missing file.
    EXPECT_FALSE(winrt::detail::CircleLogoPng(text, dir.path() / "out"));
    EXPECT_FALSE(winrt::detail::CircleLogoPng(dir.path() / "missing.png", dir.path() / "out"));
    // Too large a side is not even read.
    const auto huge = dir.path() / "huge.png";
    // A side of kMaxLogoSourceSide + 1 by 1 makes a tiny, valid file, so only the side limit can
    // turn it away.
    WritePng(huge, winrt::detail::kMaxLogoSourceSide + 1, 1, 0xffffffffu);
    EXPECT_FALSE(winrt::detail::CircleLogoPng(huge, dir.path() / "out"));
}

TEST_F(ToastMappingTest, RegisteredDisplayNameBecomesTheAppName) {
    // The display name is read from this app ID's AppUserModelId key under the current user.
    // Without that key, the app ID itself is used, as the table test checks.
    auto key = win::Registry::Current().CreateKey(win::RootKey::CurrentUser,
                                                  "Software\\Classes\\AppUserModelId\\" + appId);
    key.WriteString("DisplayName", "MurmelChat");
    NotifyCall call = ShowWith([](auto& b) { b.AddText(V("x")); }, kActionsBody);
    EXPECT_EQ(call.appName, "MurmelChat");
}

TEST_F(ToastMappingTest, DataValuesFillTheirPlaces) {
    NotifyCall call =
        ShowWith([](auto& b) { b.AddText(V("{count} new")).AddText(V("{missing}")); }, kActionsBody,
                 [](TNotification& n) {
                     // Placeholders in braces are filled from the toast's data. A name with no
                     // value, like {missing}, stays as written.
                     auto data = std::make_unique<TNotificationData>();
                     data->SetValue("count", "7");
                     n.Data(std::move(data));
                 });
    EXPECT_EQ(call.summary, "7 new");
    EXPECT_EQ(call.body, "{missing}");
}

} // namespace
