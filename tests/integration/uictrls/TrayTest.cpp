// The tray icon on a private session bus, with this test as the desktop:
// a StatusNotifierWatcher of its own receives the registration, reads the
// item's properties, activates it and clicks its menu over dbusmenu.
#include "UiFixture.h"
#include "ui/Menus.h"
#include "ui/TrayIcon.h"

#include <csignal>
#include <cstdlib>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace ui;
using namespace uitest;

namespace {

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// A private dbus-daemon for the whole suite: the tray's connection is the
// process's session bus, so the address is set before anything uses it.
GPid gDaemon = 0;
std::string gAddress;

// The bus has no service files: nothing gets started behind the test's back.
constexpr const char* kBusConfig = R"xml(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)xml";

// Writes the bus config to a temporary file once, spawns dbus-daemon, takes the first line of its
// output as the address and exports it as the session bus address, so every later session-bus
// connection in the process lands on this daemon. Returns false when the file, the spawn or the
// address fails.
bool StartBus() {
    // Runs once per process; an empty string marks that the temporary file could not be made, and
    // the check before the spawn turns that into failure.
    static std::string config = [] {
        gchar* path = nullptr;
        // Only the path is needed: the descriptor is closed at once and the contents are written
        // by path.
        const gint fd = g_file_open_tmp("uictrls-bus-XXXXXX.conf", &path, nullptr);
        if (fd < 0)
            return std::string();
        ::close(fd);
        g_file_set_contents(path, kBusConfig, -1, nullptr);
        std::string p = path;
        g_free(path);
        return p;
    }();
    const std::string configArg = "--config-file=" + config;
    // --nofork keeps the daemon itself as the spawned child, so gDaemon is the pid that teardown
    // kills and waits for; --print-address=1 writes the address to standard output, which is the
    // pipe read through out.
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>(configArg.c_str()),
                     const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"),
                     nullptr};
    // Receives the read end of the child's standard output.
    gint out = -1;
    if (config.empty() ||
        !g_spawn_async_with_pipes(
            nullptr, argv, nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
            // The bus goes with the test, even when the test crashes.
            [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, &gDaemon, nullptr, &out,
            nullptr, nullptr))
        return false;
    std::string line;
    char c;
    // Reads one byte at a time up to the first newline. The daemon prints its address only once it
    // listens, so this loop also waits for the bus to be ready; end of file before a newline
    // leaves a partial or empty line.
    while (::read(out, &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out);
    ::unlink(config.c_str());
    gAddress = line;
    // Overwrite set to 1 replaces any session bus address inherited from the environment.
    setenv("DBUS_SESSION_BUS_ADDRESS", gAddress.c_str(), 1);
    // No accessibility bridge: it would look for its own bus on this one.
    setenv("NO_AT_BRIDGE", "1", 1);
    // Success rests on a non-empty address only.
    return !gAddress.empty();
}

// Waits for an asynchronous call while the main loop serves the item (a
// blocking call would stop the very loop that has to answer it).
GVariant* Call(GDBusConnection* c, const std::string& dest, const char* path, const char* iface,
               const char* method, GVariant* args, std::string* error = nullptr) {
    // Lives on this stack frame and is written by the reply callback. The 5000 ms call timeout is
    // shorter than the 6000 ms pump, so the callback normally runs before Call returns.
    struct State {
        bool done = false;
        GVariant* result = nullptr;
        std::string error;
    } st;
    // A floating args variant is consumed by the call, so callers pass g_variant_new results
    // straight in.
    g_dbus_connection_call(
        c, dest.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
            auto* s = static_cast<State*>(p);
            GError* err = nullptr;
            // Null on error or timeout; otherwise the reply tuple, which the caller must unref.
            s->result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
            if (err) {
                s->error = err->message;
                g_error_free(err);
            }
            s->done = true;
        },
        &st);
    PumpUntil([&] { return st.done; }, 6000);
    if (error)
        *error = st.error;
    // Returns the reply or null; error, when given, gets the message, which stays empty on
    // success.
    return st.result;
}

// The desktop's side: owns org.kde.StatusNotifierWatcher on its own
// connection and records what registers.
class TestWatcher {
public:
    // Opens a connection of its own to the private bus as an authenticated message-bus client, so
    // the watcher has a unique name apart from the tray's session connection.
    TestWatcher() {
        GError* err = nullptr;
        FConn = g_dbus_connection_new_for_address_sync(
            gAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        // A constructor cannot return early, so a failed connection is reported and construction
        // goes on.
        EXPECT_NE(FConn, nullptr) << (err ? err->message : "");
        if (err)
            g_error_free(err);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        // GDBus keeps using the vtable for as long as the object is registered, so it must outlive
        // this constructor; static gives it that lifetime.
        static const GDBusInterfaceVTable vt{Method, Property, nullptr, {}};
        // this becomes the user data handed to Method and Property.
        FObject = g_dbus_connection_register_object(
            FConn, "/StatusNotifierWatcher", node->interfaces[0], &vt, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
    }
    // Gives up the name first, so the tray sees the watcher vanish, then unregisters the object,
    // drops every signal subscription and closes the connection.
    ~TestWatcher() {
        Release();
        g_dbus_connection_unregister_object(FConn, FObject);
        for (guint s : FSubscriptions)
            g_dbus_connection_signal_unsubscribe(FConn, s);
        g_dbus_connection_close_sync(FConn, nullptr, nullptr);
        g_object_unref(FConn);
    }

    // Requests the watcher name and pumps the main loop until the acquired callback sets FOwned;
    // returns false when PumpUntil gives up. FOwned is reset first so a second Own after Release
    // waits again.
    bool Own() {
        FOwned = false;
        FOwnId = g_bus_own_name_on_connection(
            FConn, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer p) {
                static_cast<TestWatcher*>(p)->FOwned = true;
            },
            nullptr, this, nullptr);
        return PumpUntil([&] { return FOwned; });
    }
    // Can be called when no name is owned, since a zero id is skipped. The flush pushes the
    // release to the bus before returning, so the tray can notice the watcher leaving.
    void Release() {
        if (FOwnId)
            g_bus_unown_name(FOwnId);
        FOwnId = 0;
        g_dbus_connection_flush_sync(FConn, nullptr, nullptr);
    }

    GDBusConnection* Conn() const { return FConn; }
    // One entry per registration call, duplicates kept; tests count re-registrations by its size.
    std::vector<std::string> Items;   // services as registered
    // Parallel to Items: index i holds the unique name that sent Items[i].
    std::vector<std::string> Senders; // their unique names

    // Counts a signal of the item or its menu.
    void Listen(const std::string& sender, const char* iface, const char* member, int* count,
                GVariant** last = nullptr) {
        // One Sink is allocated per subscription and freed by the destroy notify once the
        // destructor unsubscribes; count and last point at the caller's variables.
        struct Sink {
            int* count;
            GVariant** last;
        };
        FSubscriptions.push_back(g_dbus_connection_signal_subscribe(
            FConn, sender.c_str(), iface, member, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* params, gpointer p) {
                auto* s = static_cast<Sink*>(p);
                ++*s->count;
                // When last is given, it keeps a reference to the newest parameters only, dropping
                // the previous one; the caller unrefs what is left.
                if (s->last) {
                    if (*s->last)
                        g_variant_unref(*s->last);
                    *s->last = g_variant_ref(params);
                }
            },
            new Sink{count, last}, [](gpointer p) { delete static_cast<Sink*>(p); }));
        // The match rule goes to the bus without an answer; a signal sent
        // before the bus has read it would be lost. The bus answers a
        // connection's calls in order, so one answered call means it is in.
        GVariant* id = g_dbus_connection_call_sync(
            FConn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // Only the answer matters here, not the id it carries.
        if (id)
            g_variant_unref(id);
    }

private:
    // Records the service and the sender's unique name for each RegisterStatusNotifierItem; every
    // method, host registration included, gets an empty reply.
    static void Method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                       gpointer p) {
        auto* self = static_cast<TestWatcher*>(p);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            // &s borrows the string from params; emplace_back copies it before params is freed.
            g_variant_get(params, "(&s)", &service);
            self->Items.emplace_back(service);
            self->Senders.emplace_back(sender);
        }
        g_dbus_method_invocation_return_value(inv, nullptr);
    }
    // Returns constants for the host flag and protocol version; any other name gets the current
    // Items as a string array, duplicates included.
    static GVariant* Property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* name, GError**, gpointer p) {
        auto* self = static_cast<TestWatcher*>(p);
        const std::string n = name;
        if (n == "IsStatusNotifierHostRegistered")
            return g_variant_new_boolean(TRUE);
        if (n == "ProtocolVersion")
            return g_variant_new_int32(0);
        std::vector<const gchar*> v;
        for (auto& s : self->Items)
            v.push_back(s.c_str());
        // g_variant_new_strv copies the strings, so the vector of pointers into Items may go away
        // after this.
        return g_variant_new_strv(v.data(), static_cast<gssize>(v.size()));
    }

    GDBusConnection* FConn = nullptr;
    guint FObject = 0;
    guint FOwnId = 0;
    bool FOwned = false;
    std::vector<guint> FSubscriptions;
};

class Tray : public testing::Test {
protected:
    // Starts the bus before any test so the environment variable is set before anything first
    // touches the session bus; a failed ASSERT here fails the whole suite.
    static void SetUpTestSuite() {
        ASSERT_TRUE(StartBus()) << "dbus-daemon could not start";
        // The registration test expects this title as the item's Id.
        if (HaveDisplay())
            Application->SetTitle("TrayTest");
    }
    // SIGTERM, then waitpid reaps the child, which the spawn flags left unreaped, then the pid is
    // closed.
    static void TearDownTestSuite() {
        if (gDaemon) {
            ::kill(gDaemon, SIGTERM);
            ::waitpid(gDaemon, nullptr, 0);
            g_spawn_close_pid(gDaemon);
            gDaemon = 0;
        }
    }

    // Builds a popup menu of six entries (five items and a separator) with Show hidden and
    // Disabled disabled; each item's click appends its caption to clicked. The tray icon is
    // prepared but not shown: each test shows it when it needs to.
    void SetUp() override {
        REQUIRE_DISPLAY();
        menu = new TPopupMenu(&owner);
        show = Add("Show");
        minimize = Add("&Minimize to Tray");
        Add("-");
        settings = Add("Settings...");
        off = Add("Disabled");
        off->SetEnabled(false);
        exit = Add("Exit");
        for (auto* i : {show, minimize, settings, off, exit})
            i->OnClick = [this, i](TObject*) { clicked.push_back(i->Caption()); };
        show->SetVisible(false);
        tray = new TTrayIcon(&owner);
        tray->Icon()->SetSize(16, 16);
        // The pixel test expects this fill as the first pixel: alpha 255, then 200, 30, 10.
        tray->Icon()->Canvas()->Brush()->SetColor(RGB(200, 30, 10));
        tray->Icon()->Canvas()->FillRect(Rect(0, 0, 16, 16));
        // The hint becomes the item's Title and its tooltip title.
        tray->SetHint("MurmelChat Desktop");
        tray->SetPopupMenu(menu);
        tray->OnClick = [this](TObject*) { ++clicks; };
        tray->OnDblClick = [this](TObject*) { ++dblClicks; };
    }
    void TearDown() override {
        // The owner frees tray and menu; the item leaves the bus.
        owner.DestroyComponents();
        // Gives the messages of the item leaving the bus a moment to go out before the next test.
        Settle(50);
    }

    // Items are owned by owner and appended to the menu in call order.
    TMenuItem* Add(const char* caption) {
        auto* i = new TMenuItem(&owner);
        i->SetCaption(caption);
        menu->Items()->Add(i);
        return i;
    }

    // Shows the tray icon and waits for its registration with the watcher.
    void ShowRegistered(TestWatcher& w) {
        tray->SetVisible(true);
        ASSERT_TRUE(PumpUntil([&] { return !w.Items.empty(); })) << "no registration";
        // The backend may switch only after the registration, so it is waited for separately.
        ASSERT_TRUE(PumpUntil([&] { return tray->Backend() == tbStatusNotifierItem; }));
    }

    // Properties.Get answers (v); this unwraps it and returns the inner value owned by the caller,
    // or null when the call fails.
    GVariant* ItemProperty(TestWatcher& w, const char* name) {
        GVariant* r = Call(w.Conn(), tray->BusName(), "/StatusNotifierItem",
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (!r)
            return nullptr;
        GVariant* inner = nullptr;
        g_variant_get(r, "(v)", &inner);
        g_variant_unref(r);
        return inner;
    }

    // "<error>" and "<type>" keep a failed call and a wrong type apart in expectations; object
    // paths are read as strings too, which the Menu property needs.
    std::string StringProperty(TestWatcher& w, const char* name) {
        GVariant* v = ItemProperty(w, name);
        if (!v)
            return "<error>";
        std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
                                g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                            ? g_variant_get_string(v, nullptr)
                            : "<type>";
        g_variant_unref(v);
        return s;
    }

    // label -> (id, props printed) of the root's children.
    std::map<std::string, std::pair<int, std::map<std::string, std::string>>>
    MenuLayout(TestWatcher& w, unsigned* revision = nullptr) {
        // Asks GetLayout for root 0 at unlimited depth (-1) with no property filter. Properties
        // are printed without type annotations, so a string label shows with its quotes and the
        // Exit item's key is 'Exit'. Children without a label are keyed "-" plus their id; a
        // repeated label overwrites the earlier entry.
        std::map<std::string, std::pair<int, std::map<std::string, std::string>>> out;
        const gchar* none[] = {nullptr};
        GVariant* r = Call(w.Conn(), tray->BusName(), "/MenuBar", "com.canonical.dbusmenu",
                           "GetLayout", g_variant_new("(ii^as)", 0, -1, none));
        if (!r)
            return out;
        guint32 rev = 0;
        GVariant* layout = nullptr;
        // The reply is (revision, root); @ keeps the root as a variant reference owned here.
        g_variant_get(r, "(u@(ia{sv}av))", &rev, &layout);
        if (revision)
            *revision = rev;
        // The root is (id, properties, children); index 2 holds the children, each boxed in a
        // variant.
        GVariant* kids = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(kids); ++i) {
            GVariant* boxed = g_variant_get_child_value(kids, i);
            GVariant* item = g_variant_get_variant(boxed);
            gint32 id = 0;
            GVariant* props = nullptr;
            g_variant_get_child(item, 0, "i", &id);
            props = g_variant_get_child_value(item, 1);
            std::map<std::string, std::string> p;
            GVariantIter it;
            g_variant_iter_init(&it, props);
            const gchar* k = nullptr;
            GVariant* v = nullptr;
            // The key is borrowed from the dictionary, while each value is owned per iteration and
            // unrefed below.
            while (g_variant_iter_next(&it, "{&sv}", &k, &v)) {
                gchar* t = g_variant_print(v, FALSE);
                p[k] = t;
                g_free(t);
                g_variant_unref(v);
            }
            // The label held in p is its printed form, with the quotes.
            std::string label = p.count("label") ? p["label"] : "-" + std::to_string(id);
            out[label] = {id, p};
            g_variant_unref(props);
            g_variant_unref(item);
            g_variant_unref(boxed);
        }
        g_variant_unref(kids);
        g_variant_unref(layout);
        g_variant_unref(r);
        return out;
    }

    // Sends Event with the item id, the event name, an int32 zero as data and timestamp 0. True
    // means only that the item answered without an error, not that an OnClick ran.
    bool MenuEvent(TestWatcher& w, int id, const char* event, std::string* error = nullptr) {
        GVariant* r = Call(w.Conn(), tray->BusName(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u), error);
        if (r)
            g_variant_unref(r);
        return r != nullptr;
    }

    // Owns menu, items and tray; TearDown destroys them all.
    TComponent owner{nullptr};
    TPopupMenu* menu = nullptr;
    TMenuItem *show = nullptr, *minimize = nullptr, *settings = nullptr, *off = nullptr,
              *exit = nullptr;
    TTrayIcon* tray = nullptr;
    std::vector<std::string> clicked;
    int clicks = 0, dblClicks = 0;
};

TEST_F(Tray, RegistersWithTheWatcherAndServesItsProperties) {
    TestWatcher w;
    ASSERT_TRUE(w.Own());
    ShowRegistered(w);
    ASSERT_EQ(w.Items.size(), 1u);
    EXPECT_EQ(w.Items[0], tray->BusName());
    // rfind at position 0 returning 0 means BusName starts with this prefix, which holds the
    // process id.
    EXPECT_EQ(
        tray->BusName().rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0),
        0u);

    EXPECT_EQ(StringProperty(w, "Category"), "ApplicationStatus");
    EXPECT_EQ(StringProperty(w, "Id"), "TrayTest");
    EXPECT_EQ(StringProperty(w, "Title"), "MurmelChat Desktop");
    EXPECT_EQ(StringProperty(w, "Status"), "Active");
    EXPECT_EQ(StringProperty(w, "Menu"), "/MenuBar");

    GVariant* tip = ItemProperty(w, "ToolTip");
    ASSERT_NE(tip, nullptr);
    const gchar* tipTitle = nullptr;
    // The tooltip's third member is its title.
    g_variant_get_child(tip, 2, "&s", &tipTitle);
    EXPECT_STREQ(tipTitle, "MurmelChat Desktop");
    g_variant_unref(tip);

    // The icon: 16 x 16, each pixel A, R, G, B in network order.
    GVariant* pix = ItemProperty(w, "IconPixmap");
    ASSERT_NE(pix, nullptr);
    ASSERT_EQ(g_variant_n_children(pix), 1u);
    gint32 pw = 0, ph = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pix, 0, "(ii@ay)", &pw, &ph, &bytes);
    EXPECT_EQ(pw, 16);
    EXPECT_EQ(ph, 16);
    gsize n = 0;
    // Element size 1 reads the pixmap as plain bytes; 16 x 16 pixels of four bytes make 1024.
    const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    ASSERT_EQ(n, 16u * 16u * 4u);
    EXPECT_EQ((std::vector<int>{data[0], data[1], data[2], data[3]}),
              (std::vector<int>{255, 200, 30, 10}));
    g_variant_unref(bytes);
    g_variant_unref(pix);

    // A new hint reaches the desktop with its signals.
    int newTitle = 0, newTip = 0;
    // Listen returns only once the bus holds the match rules, so signals from the hint change
    // below cannot be missed.
    w.Listen(w.Senders[0], "org.kde.StatusNotifierItem", "NewTitle", &newTitle);
    w.Listen(w.Senders[0], "org.kde.StatusNotifierItem", "NewToolTip", &newTip);
    tray->SetHint("MurmelChat Desktop (Offline)");
    // One hint change sends each signal exactly once.
    EXPECT_TRUE(PumpUntil([&] { return newTitle == 1 && newTip == 1; }));
    EXPECT_EQ(StringProperty(w, "Title"), "MurmelChat Desktop (Offline)");
}

TEST_F(Tray, ActivateFiresOnClickAndASecondOneSoonAfterOnDblClick) {
    TestWatcher w;
    ASSERT_TRUE(w.Own());
    ShowRegistered(w);
    auto activate = [&] {
        // Call pumps the loop until the reply, so any OnClick or OnDblClick has already run when
        // it returns.
        GVariant* r = Call(w.Conn(), tray->BusName(), "/StatusNotifierItem",
                           "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 5, 5));
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
    };
    activate();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(dblClicks, 0);
    // Comes right after the first activation, well inside the double-click time, so both events
    // fire.
    activate();
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(dblClicks, 1);
    g_usleep(600 * 1000); // longer than the double-click time
    activate();
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(dblClicks, 1);
}

TEST_F(Tray, MenuIsServedOverDbusmenuAndItsClicksRunOnClick) {
    TestWatcher w;
    ASSERT_TRUE(w.Own());
    ShowRegistered(w);
    unsigned rev1 = 0;
    auto layout = MenuLayout(w, &rev1);
    // Five items plus the separator.
    ASSERT_EQ(layout.size(), 6u);
    EXPECT_EQ(layout.at("'Show'").second.at("visible"), "false");
    // No visible property means the default, shown.
    EXPECT_EQ(layout.at("'_Minimize to Tray'").second.count("visible"), 0u);
    EXPECT_EQ(layout.at("'Disabled'").second.at("enabled"), "false");
    // The dbusmenu ids are the items' Command values.
    EXPECT_EQ(layout.at("'Exit'").first, exit->Command());

    EXPECT_TRUE(MenuEvent(w, exit->Command(), "clicked"));
    EXPECT_TRUE(MenuEvent(w, off->Command(), "clicked"));      // disabled: nothing
    EXPECT_TRUE(MenuEvent(w, minimize->Command(), "hovered")); // not a click
    // The disabled item and the hover are answered but must not run OnClick.
    ASSERT_TRUE(PumpUntil([&] { return !clicked.empty(); }));
    // Gives any late click time to arrive, so a log holding only Exit shows the other two events
    // did nothing.
    Settle(50);
    EXPECT_EQ(clicked, (std::vector<std::string>{"Exit"}));
    std::string error;
    // An unknown id is refused with a D-Bus error rather than answered.
    EXPECT_FALSE(MenuEvent(w, 999999, "clicked", &error));
    EXPECT_FALSE(error.empty());

    // The program swaps Show and Minimize (MinimizeToTray): the desktop is
    // told and reads the new state.
    int updates = 0;
    GVariant* last = nullptr;
    // last captures the signal's parameters for the revision check.
    w.Listen(w.Senders[0], "com.canonical.dbusmenu", "LayoutUpdated", &updates, &last);
    show->SetVisible(true);
    minimize->SetVisible(false);
    ASSERT_TRUE(PumpUntil([&] { return updates > 0; }));
    Settle(50);
    // The two visibility changes in a row are expected to come out as one LayoutUpdated.
    EXPECT_EQ(updates, 1) << "changes in a row make one signal";
    guint32 signalled = 0;
    gint32 parent = -1;
    // LayoutUpdated carries the new revision and the parent id.
    g_variant_get(last, "(ui)", &signalled, &parent);
    g_variant_unref(last);
    unsigned rev2 = 0;
    layout = MenuLayout(w, &rev2);
    EXPECT_GT(rev2, rev1);
    // The revision the signal announced is the one the new layout reports.
    EXPECT_EQ(signalled, rev2);
    EXPECT_EQ(layout.at("'Show'").second.count("visible"), 0u);
    EXPECT_EQ(layout.at("'_Minimize to Tray'").second.at("visible"), "false");
}

TEST_F(Tray, AboutToShowRunsOnPopupAndContextMenuOpensTheMenu) {
    TestWatcher w;
    ASSERT_TRUE(w.Own());
    ShowRegistered(w);
    int popups = 0;
    menu->OnPopup = [&](TObject* s) {
        EXPECT_EQ(s, menu);
        EXPECT_EQ(menu->PopupComponent, tray);
        ++popups;
        settings->SetCaption("Settings (" + std::to_string(popups) + ")...");
    };
    // AboutToShow on the root, id 0, runs OnPopup with the tray as PopupComponent; the reply says
    // the layout needs a refresh because OnPopup renamed an item.
    GVariant* r = Call(w.Conn(), tray->BusName(), "/MenuBar", "com.canonical.dbusmenu",
                       "AboutToShow", g_variant_new("(i)", 0));
    ASSERT_NE(r, nullptr);
    gboolean needUpdate = FALSE;
    g_variant_get(r, "(b)", &needUpdate);
    g_variant_unref(r);
    EXPECT_EQ(popups, 1);
    EXPECT_TRUE(needUpdate) << "OnPopup changed an item";
    EXPECT_EQ(MenuLayout(w).count("'Settings (1)...'"), 1u);

    // ContextMenu runs OnPopup a second time and opens the menu on screen.
    r = Call(w.Conn(), tray->BusName(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
             "ContextMenu", g_variant_new("(ii)", 100, 100));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    EXPECT_EQ(popups, 2);
    EXPECT_TRUE(PumpUntil([&] { return menu->IsOpen(); }));
}

TEST_F(Tray, FallsBackToXEmbedWithoutAWatcherAndReturnsWhenOneComes) {
    // No watcher owns its name yet, so the tray is expected to fall back to XEmbed while keeping
    // its bus name.
    tray->SetVisible(true);
    ASSERT_TRUE(PumpUntil([&] { return tray->Backend() == tbXEmbed; }));
    EXPECT_FALSE(tray->BusName().empty()) << "the item waits on the bus for a watcher";

    TestWatcher w;
    ASSERT_TRUE(w.Own());
    ASSERT_TRUE(PumpUntil([&] { return tray->Backend() == tbStatusNotifierItem; }));
    EXPECT_EQ(w.Items, (std::vector<std::string>{tray->BusName()}));

    // After the release the tray returns to XEmbed, and a new Own makes it register again, a
    // second entry in Items.
    w.Release(); // the panel went away
    ASSERT_TRUE(PumpUntil([&] { return tray->Backend() == tbXEmbed; }));
    ASSERT_TRUE(w.Own());
    ASSERT_TRUE(PumpUntil([&] { return w.Items.size() == 2; }));
    EXPECT_TRUE(PumpUntil([&] { return tray->Backend() == tbStatusNotifierItem; }));
}

TEST_F(Tray, HidingTheIconLeavesTheBus) {
    TestWatcher w;
    ASSERT_TRUE(w.Own());
    ShowRegistered(w);
    const std::string name = tray->BusName();
    // has stays FALSE when the call fails, so a failed call reads as no owner.
    auto hasOwner = [&] {
        GVariant* r =
            Call(w.Conn(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", g_variant_new("(s)", name.c_str()));
        gboolean has = FALSE;
        if (r) {
            g_variant_get(r, "(b)", &has);
            g_variant_unref(r);
        }
        return has == TRUE;
    };
    EXPECT_TRUE(hasOwner());
    tray->SetVisible(false);
    // The backend changes at once, while giving up the bus name takes a round trip, so the owner
    // check is pumped.
    EXPECT_EQ(tray->Backend(), tbNone);
    EXPECT_TRUE(PumpUntil([&] { return !hasOwner(); }));
    // Showing it again registers anew.
    tray->SetVisible(true);
    // A new registration appends a second entry to Items.
    EXPECT_TRUE(PumpUntil([&] { return w.Items.size() == 2; }));
}

TEST_F(Tray, FreeingTheMenuWhileShownLeavesAnEmptyMenu) {
    TestWatcher w;
    ASSERT_TRUE(w.Own());
    ShowRegistered(w);
    const int exitCommand = exit->Command();
    // The tray's popup pointer is expected to clear; menu is nulled so nothing touches the freed
    // menu afterwards.
    delete menu; // frees its items too
    menu = nullptr;
    EXPECT_EQ(tray->PopupMenu(), nullptr);
    EXPECT_TRUE(MenuLayout(w).empty());
    // The desktop's clicks on stale ids are refused, not crashed on.
    EXPECT_FALSE(MenuEvent(w, exitCommand, "clicked"));
}

} // namespace
