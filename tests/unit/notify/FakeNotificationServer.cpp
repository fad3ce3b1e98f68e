/*
 * Runs an org.freedesktop.Notifications peer over GDBus for the tests. Start opens a session-bus
 * connection of its own and exports the object, with method calls routed into a main context that
 * a worker thread runs. It then requests the well-known name. OnMethod runs on that worker,
 * records each call under mutex_ and signals changed_; the test thread reads the records through
 * the accessors and the Wait functions. The Emit functions send signals from whichever thread
 * calls them. Stop undoes Start in an order that lets calls still held get an error reply before
 * the connection closes.
 */
#include "FakeNotificationServer.h"

#include <gio/gio.h>
#include <stdexcept>

namespace test {

namespace {

// Start registers interfaces[0] of this XML, so it must stay the only interface in the node. The
// signals are listed for introspection only; Emit sends them directly.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u" name="id"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Turns a hint into the text stored in NotifyCall: strings raw, bytes and int32 in decimal (a byte
// 2 gives "2"), booleans as true/false. Any other type falls back to g_variant_print without type
// annotations.
std::string HintText(GVariant* v) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING))
        return g_variant_get_string(v, nullptr);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTE))
        return std::to_string(g_variant_get_byte(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN))
        return g_variant_get_boolean(v) ? "true" : "false";
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32))
        return std::to_string(g_variant_get_int32(v));
    gchar* printed = g_variant_print(v, FALSE);
    std::string out(printed);
    g_free(printed);
    return out;
}

} // namespace

// A friend struct that gives the C callback a way into the private OnMethod. The user data is the
// server pointer passed at registration.
struct FakeServerAccess {
    static void Method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer self) {
        static_cast<FakeNotificationServer*>(self)->OnMethod(method, parameters, invocation);
    }
};

FakeNotificationServer::FakeNotificationServer() = default;

FakeNotificationServer::~FakeNotificationServer() {
    Stop();
}

// Stop runs first, so a second Start begins with no connection, loop or registration left over.
bool FakeNotificationServer::Start(Options options) {
    Stop();
    options_ = std::move(options);
    GError* error = nullptr;
    // The connection made here belongs to the server alone rather than being the process-wide
    // shared one, so closing it in Stop does not affect other users of the bus.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_error_free(error);
        return false;
    }
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!connection_) {
        g_error_free(error);
        return false;
    }
    // Keeps a closed or lost bus from terminating the test process.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);

    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Only the method-call handler is set; the interface declares no properties.
    static const GDBusInterfaceVTable vtable = {FakeServerAccess::Method, nullptr, nullptr, {}};
    // Method calls are dispatched in the context that is the thread default
    // at registration: the server's own.
    g_main_context_push_thread_default(context_);
    registration_ =
        g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                          info->interfaces[0], &vtable, this, nullptr, &error);
    g_main_context_pop_thread_default(context_);
    g_dbus_node_info_unref(info);
    // Stop releases the context, loop and connection that are already made.
    if (!registration_) {
        g_error_free(error);
        Stop();
        return false;
    }
    // The worker makes the context its thread default while the loop runs. From here on, method
    // calls run on this thread and not the caller's.
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    // DBUS_NAME_FLAG_DO_NOT_QUEUE; 1 = primary owner.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // result stays 0 when the call fails. So a failed request and any reply other than primary
    // ownership both end in Stop and false.
    guint32 result = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    } else {
        g_error_free(error);
    }
    if (result != 1) {
        Stop();
        return false;
    }
    return true;
}

// Every step checks its handle, so Stop does nothing for parts never started or already released;
// this lets both Start and the destructor call it.
void FakeNotificationServer::Stop() {
    if (connection_) {
        // ReleaseName errors are ignored. The object is unregistered while the connection is still
        // open.
        g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "ReleaseName",
                                    g_variant_new("(s)", "org.freedesktop.Notifications"), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (registration_)
            g_dbus_connection_unregister_object(connection_, registration_);
        registration_ = 0;
    }
    // Quitting and joining first ensures the worker has stopped before the held calls are
    // answered.
    if (loop_) {
        g_main_loop_quit(loop_);
        if (thread_.joinable())
            thread_.join();
    }
    {
        // Held invocations get a D-Bus error so their callers are not left waiting for a timeout.
        // The connection must still be open for those replies, hence this comes before the close.
        std::lock_guard lock(mutex_);
        for (GDBusMethodInvocation* invocation : unanswered_)
            g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Error.Stopped",
                                                       "stopped");
        unanswered_.clear();
    }
    if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    if (loop_) {
        // Sources the connection left in the context die with it.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        loop_ = nullptr;
        context_ = nullptr;
    }
}

// Runs on the worker thread. mutex_ is held throughout except while CloseNotification emits its
// signal.
void FakeNotificationServer::OnMethod(const std::string& method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation) {
    std::unique_lock lock(mutex_);
    // With answer off, these two calls are parked in unanswered_ until Stop. They still count as
    // capability calls, but parked Notify calls are never recorded, so WaitForNotify does not see
    // them. Other methods are answered normally.
    if (!options_.answer && (method == "GetCapabilities" || method == "Notify")) {
        if (method == "GetCapabilities")
            ++capabilityCalls_;
        unanswered_.push_back(invocation);
        changed_.notify_all();
        return;
    }
    if (method == "GetCapabilities") {
        ++capabilityCalls_;
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& c : options_.capabilities)
            g_variant_builder_add(&list, "s", c.c_str());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    } else if (method == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
    } else if (method == "Notify") {
        NotifyCall call;
        const gchar *appName, *appIcon, *summary, *body;
        GVariantIter *actions, *hints;
        // The &s strings borrow from parameters, so they are copied into the record at once. The
        // two arrays come back as iterators that are freed below.
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &appName, &call.replacesId, &appIcon,
                      &summary, &body, &actions, &hints, &call.expireTimeout);
        call.appName = appName;
        call.appIcon = appIcon;
        call.summary = summary;
        call.body = body;
        const gchar* action;
        while (g_variant_iter_next(actions, "&s", &action))
            call.actions.emplace_back(action);
        const gchar* name;
        GVariant* value;
        // Each hint value comes with its own reference, released once its text is taken.
        while (g_variant_iter_next(hints, "{&sv}", &name, &value)) {
            call.hints[name] = {g_variant_get_type_string(value), HintText(value)};
            g_variant_unref(value);
        }
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        // A replacement keeps its id only while that id is open; otherwise a new one is issued.
        // For example, with ids 1 and 2 open, replacesId 1 answers 1, while replacesId 7 or 0
        // answers 3.
        call.id =
            call.replacesId != 0 && open_.count(call.replacesId) ? call.replacesId : ++nextId_;
        open_[call.id] = true;
        notifies_.push_back(call);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    } else if (method == "CloseNotification") {
        std::uint32_t id = 0;
        g_variant_get(parameters, "(u)", &id);
        // Every close request is recorded, but only an id that was open gets a NotificationClosed
        // signal.
        closes_.push_back(id);
        bool known = open_.erase(id) != 0;
        // The mutex is dropped while the signal is emitted and flushed, so readers on the test
        // thread are not held up. The signal goes out before the method reply.
        lock.unlock();
        if (known)
            Emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
        g_dbus_method_invocation_return_value(invocation, nullptr);
        lock.lock();
    }
    // Wakes WaitForNotify and WaitForClose so they re-test their counts.
    changed_.notify_all();
}

// Broadcasts the signal, with no destination, from the exported path. The flush means it has been
// written when the call returns.
void FakeNotificationServer::Emit(const char* member, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", member, parameters, nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

// The id is dropped from open_ before the signal, so Open() already leaves it out. Any id is
// signalled, open or not, with the reason given.
void FakeNotificationServer::EmitClosed(std::uint32_t id, std::uint32_t reason) {
    {
        std::lock_guard lock(mutex_);
        open_.erase(id);
    }
    Emit("NotificationClosed", g_variant_new("(uu)", id, reason));
}

void FakeNotificationServer::EmitActionInvoked(std::uint32_t id, const std::string& key) {
    Emit("ActionInvoked", g_variant_new("(us)", id, key.c_str()));
}

void FakeNotificationServer::EmitActivationToken(std::uint32_t id, const std::string& token) {
    Emit("ActivationToken", g_variant_new("(us)", id, token.c_str()));
}

// The accessors return copies taken under the mutex. No record is ever cleared, not by Stop nor by
// Start, so the records pile up over the object's life.
std::vector<NotifyCall> FakeNotificationServer::NotifyCalls() const {
    std::lock_guard lock(mutex_);
    return notifies_;
}

std::vector<std::uint32_t> FakeNotificationServer::CloseCalls() const {
    std::lock_guard lock(mutex_);
    return closes_;
}

int FakeNotificationServer::CapabilityCalls() const {
    std::lock_guard lock(mutex_);
    return capabilityCalls_;
}

// The ids come out in ascending order, since they are map keys; the bool is never read.
std::vector<std::uint32_t> FakeNotificationServer::Open() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> ids;
    for (const auto& [id, open] : open_)
        ids.push_back(id);
    return ids;
}

// Returns false if fewer than n are recorded when the timeout runs out. n is a running total of
// all Notify calls received, not a count since the last wait.
bool FakeNotificationServer::WaitForNotify(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return notifies_.size() >= n; });
}

bool FakeNotificationServer::WaitForClose(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return closes_.size() >= n; });
}

} // namespace test
