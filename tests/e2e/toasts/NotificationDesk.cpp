/*
 * Runs a dunst notification daemon on a given X display and session bus, and watches that bus
 * through a second connection turned into a D-Bus monitor, so tests see what notifications were
 * sent and what came back. The constructor makes a temporary folder, then starts the monitor and,
 * only if that worked, dunst; FReady is set when both succeed, and FError holds the reason
 * otherwise. GDBus runs the monitor's filter on its own worker thread: Record parks each Notify
 * call until its reply gives the ID, and logs close calls and the closed and action signals in
 * lists under FMutex. Getters return copies, and Reset clears the daemon and the lists.
 */
#include "NotificationDesk.h"

#include "support/TestSupport.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace toasttest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Compared against the interface of every message seen; the match rules below spell the name out
// again.
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Returns an empty string when the program is not in PATH. g_find_program_in_path returns an
// allocated path or null, which is freed after the copy.
std::string Which(const char* program) {
    gchar* path = g_find_program_in_path(program);
    std::string out = path ? path : "";
    g_free(path);
    return out;
}

// Measures real time on the steady clock, so slow checks do not stretch the wait. done is checked
// before each deadline test, and false is returned once the deadline has passed.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace

NotificationDesk::NotificationDesk(const std::string& display, const std::string& busAddress)
    : FDisplay(display), FBusAddress(busAddress) {
    // mkdtemp replaces the XXXXXX in place, so afterwards the string is the new folder's path.
    std::string templ = (fs::temp_directory_path() / "toast-desk-XXXXXX").string();
    if (!::mkdtemp(templ.data())) {
        FError = "mkdtemp failed";
        return;
    }
    FDir = templ;
    // Both the daemon and its control tool must be present before anything starts, since Ctl runs
    // dunstctl for every query.
    if (Which("dunst").empty() || Which("dunstctl").empty()) {
        FError = "dunst is not installed";
        return;
    }
    // The && skips starting dunst when the monitor could not be set up.
    FReady = StartMonitor() && StartDunst();
}

NotificationDesk::~NotificationDesk() {
    // dunst is stopped and reaped before the monitor connection is closed and the folder with its
    // script and config is removed.
    if (FDunstPid > 0) {
        ::kill(FDunstPid, SIGTERM);
        ::waitpid(FDunstPid, nullptr, 0);
    }
    if (FMonitor) {
        g_dbus_connection_close_sync(FMonitor, nullptr, nullptr);
        g_object_unref(FMonitor);
    }
    std::error_code ec;
    if (!FDir.empty())
        fs::remove_all(FDir, ec);
}

bool NotificationDesk::StartDunst() {
    // The context menu goes to a stand-in for dmenu: it keeps the menu and
    // answers with the first entry that holds the text in pick.txt.
    const fs::path menu = FDir / "dmenu";
    // The script saves the menu to menu.txt, then prints the first line holding pick.txt's text.
    // -F -e takes that text as a fixed string, even when it starts with '-'.
    WriteText(menu, "#!/bin/sh\ncat > '" + (FDir / "menu.txt").string() +
                        "'\ngrep -m1 -F -e \"$(cat '" + (FDir / "pick.txt").string() + "')\" '" +
                        (FDir / "menu.txt").string() + "'\n");
    // owner_all makes the script executable, so dunst can run it.
    fs::permissions(menu, fs::perms::owner_all);
    const fs::path config = FDir / "dunstrc";
    WriteText(config, "[global]\n    dmenu = " + menu.string() +
                          "\n    font = DejaVu Sans 11\n    width = 420\n"
                          "    offset = 20x20\n    frame_width = 2\n");
    const std::string dunst = Which("dunst");
    FDunstPid = ::fork();
    if (FDunstPid == 0) {
        ::setenv("DISPLAY", FDisplay.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", FBusAddress.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        // dunst's stdin, stdout and stderr all go to /dev/null.
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execl(dunst.c_str(), "dunst", "-config", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // dunstctl count answers only once dunst holds the notification service on the bus, so the
    // first 0 marks it ready; Displayed gives -1 while the query fails.
    if (!WaitFor([&] { return Displayed() == 0; }, 10000)) {
        FError = "dunst did not take the service's name";
        return false;
    }
    return true;
}

bool NotificationDesk::StartMonitor() {
    GError* err = nullptr;
    // A new bus connection of its own: authentication client plus message-bus connection, so it
    // registers and gets a unique name.
    FMonitor = g_dbus_connection_new_for_address_sync(
        FBusAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!FMonitor) {
        FError = std::string("monitor connection: ") + (err ? err->message : "?");
        g_clear_error(&err);
        return false;
    }
    // Kept so Filter can pass through the replies addressed to this connection.
    FMonitorName = g_dbus_connection_get_unique_name(FMonitor);
    // The filter is added before BecomeMonitor, so no matching message gets past it unseen.
    g_dbus_connection_add_filter(FMonitor, Filter, this, nullptr);
    // Calls to the service, its signals, and every answer (to learn the IDs
    // Notify gave).
    const gchar* rules[] = {"type='method_call',interface='org.freedesktop.Notifications'",
                            "type='signal',interface='org.freedesktop.Notifications'",
                            "type='method_return'", nullptr};
    // BecomeMonitor turns this connection into a monitor. From then on it receives copies of the
    // traffic matching the null-terminated rule list and must not send anything.
    GVariant* r = g_dbus_connection_call_sync(
        FMonitor, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (!r) {
        FError = std::string("BecomeMonitor: ") + (err ? err->message : "?");
        g_clear_error(&err);
        return false;
    }
    g_variant_unref(r);
    return true;
}

GDBusMessage* NotificationDesk::Filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                       gpointer self) {
    if (!incoming)
        return message;
    auto* desk = static_cast<NotificationDesk*>(self);
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    const char* destination = g_dbus_message_get_destination(message);
    // Answers to the monitor's own calls go on; everything else is only
    // watched (a monitor must never answer what it sees).
    if ((type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) &&
        destination && desk->FMonitorName == destination)
        return message;
    // The filter owns the message. Returning null after unref keeps GDBus from dispatching it any
    // further.
    desk->Record(message);
    g_object_unref(message);
    return nullptr;
}

void NotificationDesk::Record(GDBusMessage* message) {
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    const char* iface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    const char* senderName = g_dbus_message_get_sender(message);
    const std::string sender = senderName ? senderName : "";
    GVariant* body = g_dbus_message_get_body(message);
    // Taken before any list is touched, because Record runs on GDBus's thread while the getters
    // run on the test's.
    std::lock_guard lock(FMutex);
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        const char* destination = g_dbus_message_get_destination(message);
        const std::uint32_t serial = g_dbus_message_get_reply_serial(message);
        // A reply counts only with both the Notify's serial and that caller's name as its
        // destination, since serials are numbered per sender.
        for (auto it = FPending.begin(); it != FPending.end(); ++it) {
            if (it->first == serial && destination && it->second.sender == destination) {
                if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")))
                    g_variant_get(body, "(u)", &it->second.id);
                // A Notify appears in FNotifies only once its reply arrives; one whose reply never
                // comes stays pending.
                FNotifies.push_back(it->second);
                FPending.erase(it);
                break;
            }
        }
        return;
    }
    // Everything but method returns must come from the notification interface with a body.
    if (!iface || std::string(iface) != kInterface || !member || !body)
        return;
    const std::string m = member;
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && m == "Notify" &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)"))) {
        Notified n;
        n.sender = sender;
        const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *text = nullptr;
        GVariantIter* actions = nullptr;
        GVariantIter* hints = nullptr;
        // The &s formats borrow strings from the body, which the message keeps alive until they
        // are copied into n.
        g_variant_get(body, "(&su&s&s&sasa{sv}i)", &app, &n.replacesId, &icon, &summary, &text,
                      &actions, &hints, &n.expireTimeout);
        n.appName = app;
        n.summary = summary;
        n.body = text;
        const gchar* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action))
            n.actions.emplace_back(action);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // String hints are stored as they are; other values in GVariant text form, so a boolean
        // true becomes "true".
        while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                n.hints[key] = g_variant_get_string(value, nullptr);
            } else {
                gchar* printed = g_variant_print(value, FALSE);
                n.hints[key] = printed;
                g_free(printed);
            }
            // g_variant_iter_next hands out a new reference to each value, released here.
            g_variant_unref(value);
        }
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        FPending.emplace_back(g_dbus_message_get_serial(message), n);
    } else if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && m == "CloseNotification" &&
               g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
        std::uint32_t id = 0;
        g_variant_get(body, "(u)", &id);
        FCloseCalls.push_back(id);
    } else if (type == G_DBUS_MESSAGE_TYPE_SIGNAL && m == "NotificationClosed" &&
               g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) {
        Closed c;
        g_variant_get(body, "(uu)", &c.id, &c.reason);
        FClosed.push_back(c);
    } else if (type == G_DBUS_MESSAGE_TYPE_SIGNAL && m == "ActionInvoked" &&
               g_variant_is_of_type(body, G_VARIANT_TYPE("(us)"))) {
        Invoked i;
        const gchar* key = nullptr;
        g_variant_get(body, "(u&s)", &i.id, &key);
        i.key = key;
        FInvoked.push_back(i);
    }
}

// Closes the shown notifications and clears dunst's history, waits up to 5 s until none is
// displayed, then empties every recorded list.
void NotificationDesk::Reset() {
    Ctl({"close-all"});
    Ctl({"history-clear"});
    WaitDisplayed(0, 5000);
    std::lock_guard lock(FMutex);
    FPending.clear();
    FNotifies.clear();
    FCloseCalls.clear();
    FClosed.clear();
    FInvoked.clear();
}

// dunstctl gets only the bus address in its environment. A nonzero exit gives nullopt.
std::optional<std::string> NotificationDesk::Ctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{Which("dunstctl")};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = test::Run(argv, {{"DBUS_SESSION_BUS_ADDRESS", FBusAddress}}, {}, 10000);
    if (r.exitCode != 0)
        return std::nullopt;
    return r.out;
}

int NotificationDesk::Displayed() {
    const auto out = Ctl({"count", "displayed"});
    // -1 when dunstctl fails, which never equals the count a caller waits for.
    return out ? std::atoi(out->c_str()) : -1;
}

bool NotificationDesk::WaitDisplayed(int count, int timeoutMs) {
    return WaitFor([&] { return Displayed() == count; }, timeoutMs);
}

std::vector<Notified> NotificationDesk::Notifies() {
    std::lock_guard lock(FMutex);
    return FNotifies;
}

std::vector<std::uint32_t> NotificationDesk::CloseCalls() {
    std::lock_guard lock(FMutex);
    return FCloseCalls;
}

std::vector<Closed> NotificationDesk::ClosedSignals() {
    std::lock_guard lock(FMutex);
    return FClosed;
}

std::vector<Invoked> NotificationDesk::Invocations() {
    std::lock_guard lock(FMutex);
    return FInvoked;
}

// At least count, so notifications beyond it do not fail the wait.
bool NotificationDesk::WaitNotifies(std::size_t count, int timeoutMs) {
    return WaitFor([&] { return Notifies().size() >= count; }, timeoutMs);
}

// pick.txt is written before "dunstctl context", so the script finds the text. Success is a new
// ActionInvoked signal, counted from before the call.
bool NotificationDesk::ChooseFromContextMenu(const std::string& text, int timeoutMs) {
    WriteText(FDir / "pick.txt", text);
    const std::size_t before = Invocations().size();
    if (!Ctl({"context"}))
        return false;
    return WaitFor([&] { return Invocations().size() > before; }, timeoutMs);
}

// The menu dunst last piped into the script, one entry per line.
std::string NotificationDesk::LastMenu() const {
    return test::ReadFile(FDir / "menu.txt");
}

bool NotificationDesk::Screenshot(const fs::path& file) {
    fs::create_directories(file.parent_path());
    // dunst's window, found by its class; the whole screen as a fallback.
    const auto found = test::Run({Which("xdotool"), "search", "--class", "Dunst"},
                                 {{"DISPLAY", FDisplay}}, {}, 10000);
    // xdotool may list several windows; the first line is taken, and "root" captures the whole
    // screen when none is found.
    std::string window = "root";
    if (found.exitCode == 0 && !found.out.empty())
        window = found.out.substr(0, found.out.find('\n'));
    // import writes the window to the file. Both a zero exit code and the file's existence are
    // needed.
    const auto r = test::Run({Which("import"), "-window", window, file.string()},
                             {{"DISPLAY", FDisplay}}, {}, 30000);
    return r.exitCode == 0 && fs::exists(file);
}

} // namespace toasttest
