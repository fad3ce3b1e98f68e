// The chat program end to end: started as a user starts it, on a private X
// server and session bus, with this test acting as the desktop (tray
// watcher, session manager) and reading the program through its test hook.
#include "ChatProcess.h"
#include "TestDesktop.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace chattest;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// The page the program opens first. Tests compare LocationURL and location.href against it, so a
// navigation that ends anywhere else shows up as a mismatch.
constexpr const char* kStartAddress = "http://murmelchat.invalid/web/index.html";

// This is shared by every test in the binary. Environment::SetUp sets it before the first test and
// TearDown deletes it after the last, so a test must not keep it or delete it.
TestDesktop* gDesktop = nullptr;

class Environment : public testing::Environment {
public:
    // One desktop (display, session bus, tray watcher, session manager) serves all tests, so that
    // setup runs once per binary rather than once per test.
    void SetUp() override { gDesktop = new TestDesktop(); }
    void TearDown() override {
        delete gDesktop;
        gDesktop = nullptr;
    }
};

// Registering during static initialisation puts the environment in place before the tests run.
// googletest takes ownership of the object; the constant exists only so that the call runs.
const testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new Environment);

class ChatE2E : public testing::Test {
protected:
    void SetUp() override {
        // When the desktop could not start, this fails the test with the desktop's own error text
        // instead of letting every later step time out.
        ASSERT_TRUE(gDesktop && gDesktop->Ready()) << (gDesktop ? gDesktop->Error() : "");
        // Each test gets a new Sandbox. The tests that check form-pos.ini is absent rely on it
        // starting without files from earlier tests.
        sandbox = std::make_unique<Sandbox>(*gDesktop);
    }

    // Starts the program and waits for the start page's first load.
    std::unique_ptr<ChatProcess> StartLoaded(std::vector<std::string> args = {}) {
        // The process is returned even when the wait fails, because EXPECT (not ASSERT) only
        // records the failure. The caller still owns the process and can read its output.
        auto p = std::make_unique<ChatProcess>(*sandbox, std::move(args));
        const auto loaded = p->WaitEvent("loaded", 30000);
        EXPECT_TRUE(loaded) << "no first load; output:\n" << p->Output();
        return p;
    }

    // The program writes its window position to this file. Tests read it to check saving and write
    // it to check restoring.
    fs::path FormPosFile() const { return sandbox->AppDataFolder() / "form-pos.ini"; }

    std::unique_ptr<Sandbox> sandbox;
};

// ------------------------------------------------------------ bus helpers

GVariant* CallItem(const std::string& busName, const char* path, const char* iface,
                   const char* method, GVariant* args, std::string* error = nullptr) {
    // On failure the result is null and, when error is given, it receives GLib's message. A
    // non-null result belongs to the caller, who must unref it. The args variant is consumed by
    // the call, and the call gives up after 10 s.
    GError* err = nullptr;
    GVariant* r =
        g_dbus_connection_call_sync(gDesktop->Connection(), busName.c_str(), path, iface, method,
                                    args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
    if (err) {
        if (error)
            *error = err->message;
        g_error_free(err);
    }
    return r;
}

struct MenuEntry {
    int id = 0;
    std::string label;
    bool visible = true;
};

// The tray menu's top level as the desktop reads it over dbusmenu.
std::vector<MenuEntry> TrayMenu(const std::string& busName) {
    std::vector<MenuEntry> entries;
    // An empty property-name list asks for every property of each item.
    const char* names[] = {nullptr};
    // Parent id 0 is the menu root and depth -1 asks for the whole tree, though only the top level
    // is read below.
    GVariant* r = CallItem(busName, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, names));
    // A failed call gives an empty menu, which the label comparisons in the tests then report.
    if (!r)
        return entries;
    guint revision = 0;
    GVariant* layout = nullptr;
    // The reply holds the layout revision and the root item (id, properties, children). Element 2
    // of the root is the child list, each child a variant wrapping another (ia{sv}av).
    g_variant_get(r, "(u@(ia{sv}av))", &revision, &layout);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        MenuEntry e;
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &e.id);
        props = g_variant_get_child_value(child, 1);
        const gchar* label = nullptr;
        // Separators carry no label, so they come out as empty strings in the label lists the
        // tests compare.
        if (g_variant_lookup(props, "label", "&s", &label))
            e.label = label;
        // The default is TRUE because dbusmenu treats an item without a visible property as shown.
        gboolean visible = TRUE;
        if (g_variant_lookup(props, "visible", "b", &visible))
            e.visible = visible;
        entries.push_back(e);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return entries;
}

// Returns a pointer into menu that stays valid only while that vector lives. It is null when no
// entry has the label, and points to the first match when labels repeat.
const MenuEntry* Find(const std::vector<MenuEntry>& menu, const std::string& label) {
    for (const auto& e : menu)
        if (e.label == label)
            return &e;
    return nullptr;
}

// Sends the dbusmenu "clicked" event with an int32 0 payload and timestamp 0. ASSERT in a void
// helper returns only from this helper, so the calling test records the failure but keeps running.
void ClickTrayItem(const std::string& busName, int id) {
    std::string error;
    GVariant* r =
        CallItem(busName, "/MenuBar", "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), &error);
    ASSERT_NE(r, nullptr) << error;
    g_variant_unref(r);
}

// A loopback port nothing listens on.
int ClosedPort() {
    // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads which one
    // it picked. After the close nothing listens there, so connecting to it is refused.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

std::string IniValue(const std::string& text, const std::string& key) {
    // With ECMAScript syntax, ^ matches only at the start of the whole text, so the \n alternative
    // finds keys on later lines. Group 2 runs to the line end and excludes a \r. For example,
    // "[MainForm]\nLeft=208\r\n" with key Left gives "208".
    const std::regex re("(^|\n)" + key + "=([^\r\n]*)");
    std::smatch m;
    // Returning "<missing>" rather than empty text makes an absent key fail EXPECT_EQ with a
    // readable value, and keeps it apart from a key saved with an empty value.
    return std::regex_search(text, m, re) ? m[2].str() : std::string("<missing>");
}

bool RunCommand(const std::string& display, std::vector<std::string> argv) {
    // Runs the tool against the private X server given by display, with a 15 s limit. Any non-zero
    // exit code counts as failure.
    const auto r = test::Run(argv, {{"DISPLAY", display}}, {}, 15000);
    return r.exitCode == 0;
}

// ------------------------------------------------------------ tests

TEST_F(ChatE2E, LoadsTheStartPageFromTheVirtualHost) {
    auto chat = StartLoaded();
    ASSERT_TRUE(chat->Running());

    // Address, the client's own version, its conversations and its style
    // sheet: the whole client came from the virtual host.
    const auto page =
        chat->Script("[location.href, document.getElementById('client-version').textContent,"
                     " document.querySelectorAll('#conversation-list li').length > 0,"
                     " getComputedStyle(document.getElementById('app')).display].join('|')");
    ASSERT_TRUE(page);
    // Script results come back JSON-encoded, hence the surrounding quotes. The four parts are the
    // address, the version text, whether any conversation is listed, and the app element's display
    // value.
    EXPECT_EQ(*page, "\"" + std::string(kStartAddress) + "|2.11.2.0|true|grid\"");

    auto state = chat->State();
    EXPECT_EQ(state["Loaded"], "1");
    EXPECT_EQ(state["Visible"], "1");
    EXPECT_EQ(state["InTray"], "0");
    EXPECT_EQ(state["Browser"], "1");
    EXPECT_EQ(state["BrowserTop"], "0") << "the web view is back in the client area";
    EXPECT_EQ(state["StartupLogo"], "0");
    EXPECT_EQ(state["StartupLogoPicture"], "128x128");
    EXPECT_EQ(state["PollingEnabled"], "1");
    EXPECT_EQ(state["LocationURL"], kStartAddress);
    EXPECT_EQ(state["DebugPanel"], "0");
    EXPECT_THAT(state["Caption"],
                testing::AnyOf("MurmelChat Desktop", "MurmelChat Desktop (Offline)"));
    // Centred on the 1600 x 1000 screen at the designed client size.
    EXPECT_EQ(state["Bounds"], "208,169,1184,662");

    // The tray icon is on the desktop, with the menu of a shown window.
    const std::string item = gDesktop->WaitForItem(chat->Pid(), 10000);
    // An empty bus name means no tray item for this pid appeared within 10 s.
    ASSERT_FALSE(item.empty());
    // It shows the program's own icon: the largest picture is the 256 px one,
    // transparent in its rounded corner, the blue of the gradient at its top.
    GVariant* icon = CallItem(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
    ASSERT_NE(icon, nullptr);
    GVariant* boxed = nullptr;
    g_variant_get(icon, "(v)", &boxed);
    // The pictures may come in any order, so each one's width is compared with the best so far,
    // and only the widest one's bytes are kept.
    int best = 0;
    std::vector<uint8_t> argb;
    for (gsize i = 0; i < g_variant_n_children(boxed); ++i) {
        gint32 w = 0, h = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(boxed, i, "(ii@ay)", &w, &h, &bytes);
        if (w > best) {
            best = w;
            gsize n = 0;
            // Element size 1 reads the ay as raw bytes. The data belongs to bytes, so it is copied
            // before bytes is unreffed.
            const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
            argb.assign(data, data + n);
        }
        g_variant_unref(bytes);
    }
    g_variant_unref(boxed);
    g_variant_unref(icon);
    ASSERT_EQ(best, 256);
    ASSERT_EQ(argb.size(), 256u * 256u * 4u);
    EXPECT_EQ(argb[0], 0) << "corner alpha";
    // This is row 20, column 128 of the 256-wide picture: (20*256+128)*4 = 20992, the first of
    // that pixel's four bytes.
    const size_t top = (20 * 256 + 128) * 4; // A, R, G, B
    EXPECT_EQ(argb[top], 255);
    // In A,R,G,B order, top+3 is blue and top+1 is red. These two checks require blue above 200
    // and above red.
    EXPECT_GT(argb[top + 3], 200);
    EXPECT_GT(argb[top + 3], argb[top + 1]);

    const auto menu = TrayMenu(item);
    std::vector<std::string> labels;
    for (const auto& e : menu)
        labels.push_back(e.label + (e.visible ? "" : " (hidden)"));
    // A shown window hides its Show entry. The empty labels are separators.
    EXPECT_THAT(labels, testing::ElementsAre("Show (hidden)", "Minimize to Tray", "", "Settings...",
                                             "", "Give feedback...", "", "Exit"));

    // What a new user sees, for people to look at.
    const fs::path shots = test::BinPath("").parent_path().parent_path() / "screenshots";
    fs::create_directories(shots);
    // The crop is the window's bounds in X geometry form WxH+X+Y. It places 1184x662 at 208,169,
    // which is (1600-1184)/2 and (1000-662)/2 on the 1600 x 1000 screen.
    const std::string crop = "1184x662+208+169";
    EXPECT_TRUE(
        RunCommand(gDesktop->Display(), {"/usr/bin/import", "-window", "root", "-crop", crop,
                                         "+repage", (shots / "chat-main-window.png").string()}));
}

TEST_F(ChatE2E, SecondStartBringsTheFirstInstanceOutOfTheTray) {
    // The first instance runs through all cases. Each iteration hides it first, so the hand-over
    // has a hidden window to bring back.
    auto first = StartLoaded();
    // Table: the second start's arguments; the first instance sits in the tray each time.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--tray"},
          std::vector<std::string>{"--TRAY", "--debug"}}) {
        // Adds the argument list to every failure reported in this iteration.
        SCOPED_TRACE(testing::PrintToString(args));
        // The assertion that follows shows this command leaves the window hidden (Visible 0).
        ASSERT_TRUE(first->Command("syscommand 1001"));
        ASSERT_EQ(first->State()["Visible"], "0");

        ChatProcess second(*sandbox, args);
        // A later start exits with code 0 after the hand-over whatever its switches, even --tray.
        // The first instance comes out of the tray in all three cases.
        EXPECT_EQ(second.Wait(30000), std::optional<int>(0)) << second.Output();
        EXPECT_FALSE(second.HasEvent("loaded")) << "a later start never runs its loop";

        const auto state = first->State();
        EXPECT_EQ(state.at("Visible"), "1");
        EXPECT_EQ(state.at("InTray"), "0");
        // After the hand-over the tray menu reflects a shown window: Show is hidden and Minimize
        // to Tray is shown.
        EXPECT_EQ(state.at("TrayShow"), "0");
        EXPECT_EQ(state.at("TrayMinimize"), "1");
    }
    EXPECT_TRUE(first->Running());
    // Hiding, and a second start that hands over, both leave form-pos.ini unwritten.
    EXPECT_FALSE(fs::exists(FormPosFile())) << "neither instance saved anything";
}

TEST_F(ChatE2E, SecondStartLeavesAShownFirstInstanceAsItIs) {
    auto first = StartLoaded();
    // The bounds before and after must match, so the second start must not move the already shown
    // window.
    const auto before = first->State();
    ChatProcess second(*sandbox);
    EXPECT_EQ(second.Wait(30000), std::optional<int>(0));
    const auto after = first->State();
    EXPECT_EQ(after.at("Visible"), "1");
    EXPECT_EQ(after.at("Bounds"), before.at("Bounds"));
    EXPECT_FALSE(first->HasEvent("tray"));
}

TEST_F(ChatE2E, StartInTheTrayLoadsUnseen) {
    auto chat = StartLoaded({"--tray"});
    auto state = chat->State();
    // --tray keeps the window hidden from the start, yet the first load still completes and
    // polling is enabled.
    EXPECT_EQ(state["Visible"], "0");
    EXPECT_EQ(state["InTray"], "1");
    EXPECT_EQ(state["TrayShow"], "1");
    EXPECT_EQ(state["TrayMinimize"], "0");
    EXPECT_EQ(state["PollingEnabled"], "1") << "the first load completed in the tray";

    // The tray's "Show" brings it out.
    const std::string item = gDesktop->WaitForItem(chat->Pid(), 10000);
    ASSERT_FALSE(item.empty());
    const auto menu = TrayMenu(item);
    const auto* show = Find(menu, "Show");
    ASSERT_NE(show, nullptr);
    EXPECT_TRUE(show->visible);
    // The click reaches the program over the bus, so the state is read only after the program
    // reports its "tray out" event.
    ClickTrayItem(item, show->id);
    ASSERT_TRUE(chat->WaitEvent("tray out", 10000));
    EXPECT_EQ(chat->State()["Visible"], "1");
}

TEST_F(ChatE2E, SwitchesAreReadInTheDoubleDashFormOnly) {
    struct Case {
        std::vector<std::string> args;
        bool hidden;
        bool debug;
    };
    // The double-dash prefix matches in any case, and "/-tray" counts too. A bare word, a single
    // dash or a triple dash is ignored, and a leading non-switch word does not stop later
    // switches.
    const std::vector<Case> cases = {
        {{"--Tray"}, true, false},
        {{"/-tray"}, true, false},
        {{"tray"}, false, false},
        {{"-tray"}, false, false},
        {{"---tray"}, false, false},
        {{"--DEBUG", "--tray"}, true, true},
        {{"x", "--tray", "--debug"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto chat = StartLoaded(c.args);
        const auto state = chat->State();
        EXPECT_EQ(state.at("Visible"), c.hidden ? "0" : "1");
        EXPECT_EQ(state.at("InTray"), c.hidden ? "1" : "0");
        EXPECT_EQ(state.at("DebugPanel"), c.debug ? "1" : "0");
        // SIGKILL ends each case, so the next start in the same sandbox is again a first instance
        // rather than a hand-over to a still-running one.
        chat->Signal(SIGKILL);
        chat->Wait(10000);
    }
}

TEST_F(ChatE2E, KilledHolderDoesNotBlockTheNextStart) {
    {
        // The inner scope destroys the killed process object before the next start.
        auto first = StartLoaded();
        first->Signal(SIGKILL);
        // Wait reports a death by signal as -1 here.
        EXPECT_EQ(first->Wait(10000), std::optional<int>(-1));
    }
    // The lock went with its holder; the stale record names a dead window.
    auto next = StartLoaded();
    EXPECT_TRUE(next->Running());
    EXPECT_EQ(next->State()["Visible"], "1");
    // And it is a first instance in turn: it takes the next hand-over.
    ASSERT_TRUE(next->Command("syscommand 1001"));
    ChatProcess third(*sandbox);
    EXPECT_EQ(third.Wait(30000), std::optional<int>(0));
    EXPECT_EQ(next->State()["Visible"], "1");
}

TEST_F(ChatE2E, HungFirstInstanceDoesNotHangTheSecond) {
    auto first = StartLoaded();
    // SIGSTOP freezes the first instance so it cannot answer the hand-over. The second start must
    // still exit with code 0 within 40 s.
    first->Signal(SIGSTOP);
    ChatProcess second(*sandbox, {"--tray"});
    // Creation of its own window and web view, then a bounded hand-over.
    EXPECT_EQ(second.Wait(40000), std::optional<int>(0)) << second.Output();
    // The first instance is resumed so the check below sees a live process.
    first->Signal(SIGCONT);
    EXPECT_TRUE(first->Running());
}

TEST_F(ChatE2E, CloseHidesToTheTrayAndExitEndsWithThePositionSaved) {
    auto chat = StartLoaded();
    // In this sandbox no settings file turns hiding off, so close hides the window to the tray
    // instead of ending the program.
    ASSERT_TRUE(chat->Command("close"));
    auto state = chat->State();
    EXPECT_EQ(state["Visible"], "0");
    EXPECT_EQ(state["InTray"], "1");
    EXPECT_TRUE(chat->Running());
    EXPECT_FALSE(fs::exists(FormPosFile())) << "hiding saves nothing";

    const std::string item = gDesktop->WaitForItem(chat->Pid(), 10000);
    ASSERT_FALSE(item.empty());
    const auto menu = TrayMenu(item);
    const auto* show = Find(menu, "Show");
    const auto* minimize = Find(menu, "Minimize to Tray");
    const auto* exitItem = Find(menu, "Exit");
    // Items are looked up by label, so the test does not depend on their ids.
    ASSERT_TRUE(show && minimize && exitItem);
    EXPECT_TRUE(show->visible);
    EXPECT_FALSE(minimize->visible);

    // Unlike close, Exit ends the program and writes the position file. The saved values are the
    // centred bounds of a first start: 208, 169, 1184, 662.
    ClickTrayItem(item, exitItem->id);
    EXPECT_EQ(chat->Wait(15000), std::optional<int>(0));
    const std::string ini = ReadText(FormPosFile());
    EXPECT_THAT(ini, HasSubstr("[MainForm]"));
    EXPECT_EQ(IniValue(ini, "State"), "0");
    EXPECT_EQ(IniValue(ini, "Left"), "208");
    EXPECT_EQ(IniValue(ini, "Top"), "169");
    EXPECT_EQ(IniValue(ini, "Width"), "1184");
    EXPECT_EQ(IniValue(ini, "Height"), "662");
    EXPECT_EQ(IniValue(ini, "Scale"), "1");
    EXPECT_EQ(IniValue(ini, "Restore data"), "0");
}

TEST_F(ChatE2E, HidingToTheTrayCanBeTurnedOff) {
    // With Minimize-To-Tray=0, the same close command ends the program and saves the position
    // instead of hiding.
    WriteIni(sandbox->AppDataFolder() / "settings.ini", "[General]\nMinimize-To-Tray=0\n");
    auto chat = StartLoaded();
    ASSERT_TRUE(chat->Command("close"));
    EXPECT_EQ(chat->Wait(15000), std::optional<int>(0));
    EXPECT_TRUE(fs::exists(FormPosFile()));
}

TEST_F(ChatE2E, EndOfSessionSavesAndEndsInsteadOfHiding) {
    // Table: how the session ends.
    for (const std::string& how : {std::string("SIGTERM"), std::string("session manager")}) {
        SCOPED_TRACE(how);
        // All cases share one sandbox, so the previous case's file is removed to show that each
        // ending writes its own.
        fs::remove(FormPosFile());
        // Counting the clients before the start lets the program's registration show up as growth
        // of the list.
        const size_t clientsBefore = gDesktop->SessionClients().size();
        auto chat = StartLoaded();
        if (how == "SIGTERM") {
            chat->Signal(SIGTERM);
        } else {
            std::vector<std::string> clients = gDesktop->SessionClients();
            // Polls up to 250 times at 20 ms each, 5 s in all, for the program to register with
            // the session manager.
            for (int i = 0; i < 250 && clients.size() == clientsBefore; ++i) {
                usleep(20000);
                clients = gDesktop->SessionClients();
            }
            ASSERT_GT(clients.size(), clientsBefore) << "the program registered as a client";
            const int responses = gDesktop->EndSessionResponses();
            // The last client in the list is taken to be this program, since it registered most
            // recently.
            gDesktop->EndSession(clients.back());
            EXPECT_EQ(chat->Wait(15000), std::optional<int>(0));
            // A higher response count than before shows the program answered the session manager's
            // end-session request.
            EXPECT_GT(gDesktop->EndSessionResponses(), responses);
        }
        // For SIGTERM this is the only wait. In the session-manager case the process has already
        // ended and this waits on it again.
        EXPECT_EQ(chat->Wait(15000), std::optional<int>(0));
        EXPECT_TRUE(chat->HasEvent("end-session"));
        // Width=1184 is the designed width, and it appears only if the ending saved the position.
        EXPECT_THAT(ReadText(FormPosFile()), HasSubstr("Width=1184"));
    }
}

TEST_F(ChatE2E, NewWindowLinksGoToTheDefaultBrowserOnly) {
    auto chat = StartLoaded();
    // A real click on the page's "Help" link (target _blank).
    const auto rect = chat->Script(
        "(function(){var r=document.getElementById('help-link').getBoundingClientRect();"
        " return Math.round(r.left+r.width/2)+','+Math.round(r.top+r.height/2);})()");
    ASSERT_TRUE(rect);
    int x = 0, y = 0;
    // The script's result is JSON-quoted text, so the format expects quotes around x,y.
    ASSERT_EQ(std::sscanf(rect->c_str(), "\"%d,%d\"", &x, &y), 2) << *rect;
    const auto bounds = chat->State()["Bounds"];
    int left = 0, top = 0;
    // Only the left and top of Bounds are read. Adding the link's centre to them gives the screen
    // point to click.
    ASSERT_EQ(std::sscanf(bounds.c_str(), "%d,%d", &left, &top), 2);
    ASSERT_TRUE(
        RunCommand(gDesktop->Display(), {"/usr/bin/xdotool", "mousemove", std::to_string(left + x),
                                         std::to_string(top + y), "click", "1"}));
    // xdotool sends a real pointer click, so this covers the target _blank path and not only
    // script calls to window.open.
    ASSERT_TRUE(chat->WaitEvent("new-window-opened", 10000));

    // Script requests: only absolute web addresses leave the program.
    ASSERT_TRUE(chat->Script("window.open('file:///etc/passwd');"
                             "window.open('javascript:alert(1)');"
                             "window.open('https://murmelchat.example/profile?id=7'); 1"));
    // Waits until the https request has been handled. The two dropped addresses are then checked
    // through their own events below.
    ASSERT_TRUE(chat->WaitEvent("new-window-opened https://murmelchat.example/profile", 10000));
    // Polls up to 100 times at 50 ms each for both addresses to reach the sandbox's record of
    // default-browser openings.
    for (int i = 0; i < 100 && sandbox->OpenedAddresses().size() < 2; ++i)
        usleep(50000);
    // The list must be exactly the help link and the https request, in that order. The file and
    // javascript addresses never leave the program.
    EXPECT_THAT(sandbox->OpenedAddresses(),
                testing::ElementsAre("https://murmelchat.example/help",
                                     "https://murmelchat.example/profile?id=7"));
    EXPECT_TRUE(chat->HasEvent("new-window-dropped file:///etc/passwd"));
    EXPECT_TRUE(chat->HasEvent("new-window-dropped javascript:alert(1)"));
    // The page stays where it was.
    EXPECT_EQ(chat->State()["LocationURL"], kStartAddress);
}

TEST_F(ChatE2E, FailedNavigationsReportTheErrorName) {
    auto chat = StartLoaded();
    // No listener sits on this port, so the navigation gets a refused connection, which is the
    // CANNOT_CONNECT case.
    const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    struct Case {
        std::string address;
        std::string name;
    };
    for (const Case& c :
         {Case{"https://murmelchat-unknown-host.invalid/", "HOST_NAME_NOT_RESOLVED"},
          Case{refused, "CANNOT_CONNECT"}}) {
        SCOPED_TRACE(c.address);
        // The failed navigation shows up as an error-box event carrying the error's name.
        ASSERT_TRUE(chat->StartScript("location.href = '" + c.address + "';"));
        ASSERT_TRUE(chat->WaitEvent("error-box " + c.name, 20000));
        // The box is modal; the hook still answers while it is open.
        std::optional<std::string> dialog;
        // The hook may still answer "none" just after the event, so the dialog is polled for up to
        // 5 s.
        for (int i = 0; i < 100; ++i) {
            dialog = chat->Command("dialog");
            if (dialog && *dialog != "none")
                break;
            usleep(50000);
        }
        ASSERT_TRUE(dialog);
        // The text is the title, a \n, then the message with \r line breaks: the error name on its
        // own line, and a blank line before the request to report it.
        EXPECT_EQ(*dialog, "Error\nBrowser error:\r" + c.name +
                               "\r\rPlease report this problem to the developers.");
        // The hook answers "ok" to the click. Afterwards the web view is hidden until the reload
        // below.
        ASSERT_EQ(chat->Command("dialog-click Close"), std::optional<std::string>("ok"));
        EXPECT_EQ(chat->State()["Browser"], "0") << "the web view is hidden after the box";
        // "Reload web view" brings the page back for the next case.
        const int loads = chat->CountEvents("loaded");
        // The Browser, BrowserTop and LocationURL checks after the load show this command restores
        // the web view at the start page.
        ASSERT_TRUE(chat->Command("syscommand 1000"));
        ASSERT_TRUE(chat->WaitEventCount("loaded", loads + 1));
        const auto state = chat->State();
        EXPECT_EQ(state.at("Browser"), "1");
        EXPECT_EQ(state.at("BrowserTop"), "0");
        EXPECT_EQ(state.at("LocationURL"), kStartAddress);
    }
}

TEST_F(ChatE2E, MissingFileOnTheVirtualHostIsNoNavigationError) {
    auto chat = StartLoaded();
    // The server answers 404; as the runtime reports it (status 0) the page
    // shows the answer and no error box comes up.
    ASSERT_TRUE(chat->StartScript("location.href = '/web/missing.html';"));
    // Completion is expected here even though the server answered 404, and the assertion that
    // follows requires that no error box appears.
    ASSERT_TRUE(chat->WaitEvent("navigation-completed 0 0", 20000));
    EXPECT_FALSE(chat->HasEvent("error-box"));
    const auto state = chat->State();
    EXPECT_EQ(state.at("Browser"), "1");
    EXPECT_EQ(state.at("LocationURL"), "http://murmelchat.invalid/web/missing.html");
    // Nothing outside the mapped folder is served, however the path is spelt.
    const auto statuses = chat->Script(
        "[ '/web/index.html', '/web/../../../../etc/hostname', '/%2e%2e/%2e%2e/etc/hostname',"
        "  '/web/%2E%2E/%2e%2E/%2e%2e/etc/hostname' ].map(function (u) {"
        "  var x = new XMLHttpRequest(); x.open('GET', u, false); x.send(); return x.status;"
        "}).join(',')");
    ASSERT_TRUE(statuses);
    // The requests are synchronous. Only the real file gives 200, while the plain, percent-encoded
    // and mixed-case traversals all give 404.
    EXPECT_EQ(*statuses, "\"200,404,404,404\"");
}

TEST_F(ChatE2E, DebugModeShowsThePanelAndReallyCloses) {
    auto chat = StartLoaded({"--debug"});
    std::map<std::string, std::string> state;
    // The 10 ms timer fills the status fields.
    for (int i = 0; i < 100; ++i) {
        // Polls up to 100 times at 50 ms each until the panel holds the start address, since the
        // timer fills it only after start.
        state = chat->State();
        if (state["DebugValues"].find(kStartAddress) != std::string::npos)
            break;
        usleep(50000);
    }
    EXPECT_EQ(state["DebugPanel"], "1");
    EXPECT_EQ(state["DebugStat"], "1");
    // The panel's fields are joined by |, with the start address as the third field.
    EXPECT_EQ(state["DebugValues"], "1.0.3.0|false|" + std::string(kStartAddress) + "|0");
    // The developer tools came up with the web view.
    bool inspector = false;
    // The inspector window appears on its own schedule. xdotool search exits 0 only when a window
    // title matches, and it is polled up to 50 times at 100 ms each.
    for (int i = 0; i < 50 && !inspector; ++i) {
        inspector = RunCommand(gDesktop->Display(),
                               {"/usr/bin/xdotool", "search", "--name", "^Web Inspector"});
        if (!inspector)
            usleep(100000);
    }
    EXPECT_TRUE(inspector);
    ASSERT_TRUE(chat->Command("close"));
    // In debug mode, close ends the program and saves its position, though no setting turns hiding
    // off.
    EXPECT_EQ(chat->Wait(15000), std::optional<int>(0)) << "no hiding to the tray in debug mode";
    EXPECT_TRUE(fs::exists(FormPosFile()));
}

TEST_F(ChatE2E, SavedPositionsComeBackOnScreen) {
    struct Case {
        std::string ini;
        std::string bounds; // expected Left,Top,Width,Height
    };
    // In the shift case, 1200+800 exceeds 1600, so Left becomes 1600-800 = 800; 700+600 exceeds
    // 1000, so Top becomes 1000-600 = 400. In the scale case, 150/1.5 = 100, 75/1.5 = 50, 1200/1.5
    // = 800 and 900/1.5 = 600.
    const std::vector<Case> cases = {
        // As saved.
        {"State=0\nLeft=100\nTop=50\nWidth=800\nHeight=600\nScale=1\n", "100,50,800,600"},
        // Saved at 1.5, shown at 1.0: two thirds.
        {"State=0\nLeft=150\nTop=75\nWidth=1200\nHeight=900\nScale=1.5\n", "100,50,800,600"},
        // Unusable scales count as 1.0.
        {"State=0\nLeft=100\nTop=50\nWidth=800\nHeight=600\nScale=\n", "100,50,800,600"},
        {"State=0\nLeft=100\nTop=50\nWidth=800\nHeight=600\nScale=-2\n", "100,50,800,600"},
        {"State=0\nLeft=100\nTop=50\nWidth=800\nHeight=600\nScale=abc\n", "100,50,800,600"},
        // Partly off the right and bottom edge: shifted back, size kept.
        {"State=0\nLeft=1200\nTop=700\nWidth=800\nHeight=600\nScale=1\n", "800,400,800,600"},
        // Off every monitor: onto the primary one.
        {"State=0\nLeft=-5000\nTop=4000\nWidth=800\nHeight=600\nScale=1\n", "0,400,800,600"},
        // Minimised when closed: opens normal at the saved bounds.
        {"State=1\nLeft=100\nTop=50\nWidth=800\nHeight=600\nScale=1\n", "100,50,800,600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        WriteIni(FormPosFile(), "[MainForm]\n" + c.ini);
        auto chat = StartLoaded();
        const auto state = chat->State();
        EXPECT_EQ(state.at("Bounds"), c.bounds);
        // The window opens in state 0 in every case, including the one saved with State=1.
        EXPECT_EQ(state.at("WindowState"), "0");
        chat->Signal(SIGKILL);
        chat->Wait(10000);
    }
}

TEST_F(ChatE2E, ZoomSettingOutsideItsRangeCountsAsOne) {
    struct Case {
        std::string value;
        std::string zoom;
    };
    for (const Case& c :
         {Case{"1.5", "1.5"}, Case{"10", "1"}, Case{"", "1"}, Case{"0.2", "1"}, Case{"x", "1"}}) {
        SCOPED_TRACE(c.value);
        WriteIni(sandbox->AppDataFolder() / "settings.ini",
                 "[accessibility]\nzoom=" + c.value + "\n");
        auto chat = StartLoaded();
        EXPECT_EQ(chat->State()["Zoom"], c.zoom);
        // The whole file text is compared, so a change of format alone would also count as a
        // rewrite.
        EXPECT_EQ(ReadText(sandbox->AppDataFolder() / "settings.ini"),
                  "[accessibility]\nzoom=" + c.value + "\n")
            << "the file is not rewritten";
        chat->Signal(SIGKILL);
        chat->Wait(10000);
    }
}

} // namespace
