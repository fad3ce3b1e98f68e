/*
 * Talks to the freedesktop notification service over the session D-Bus from a private thread that
 * runs its own GLib main loop. Show, Hide and Update record keys under mutex_ and enqueue tasks.
 * The thread runs one task at a time, connects on demand, calls GetCapabilities and then Notify,
 * and maps the sender and server id of each shown entry back to it. NotificationClosed,
 * ActionInvoked and ActivationToken signals are matched through that map and raised as the toast's
 * Activated and Dismissed events; errors are raised as Failed. Disconnect and Flush block the
 * caller until the queue reaches their task.
 */
#include "winrt/NotificationService.h"

#include "winrt/LogoImage.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <gio/gio.h>
#include <thread>
#include <utility>

namespace winrt {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Read by every D-Bus call and by the connect timer. It is atomic because the setter may run on
// any thread while the service thread reads it.
std::atomic<int> g_callTimeoutMs{5000};

// Runs a function on a main context, always from an idle source.
void InvokeOn(GMainContext* context, std::function<void()> work) {
    // The function is moved to the heap. The source's destroy notify deletes it once the source is
    // gone, whether or not it ever ran.
    auto* heap = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Removing the source after the first run makes the work run exactly once.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    // After attaching, the context holds its own reference, so the local one is dropped.
    g_source_unref(source);
}

// A GAsyncReadyCallback that runs a C++ function once.
using AsyncDone = std::function<void(GObject*, GAsyncResult*)>;
void AsyncTrampoline(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership of the object allocated by Wrap, so it is freed after its single call.
    std::unique_ptr<AsyncDone> done(static_cast<AsyncDone*>(data));
    (*done)(source, result);
}
gpointer Wrap(AsyncDone done) {
    return new AsyncDone(std::move(done));
}

// A null error gives E_FAIL. Timeouts and cancellations, including the connect timer's cancel,
// give E_NOTIFICATION_TIMEOUT. Errors that mean no service, no bus or a closed link give
// E_NOTIFICATION_SERVICE_UNAVAILABLE. Anything else gives E_FAIL.
HRESULT ErrorToHResult(const GError* error) {
    if (!error)
        return E_FAIL;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
        return E_NOTIFICATION_TIMEOUT;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT))
        return E_NOTIFICATION_SERVICE_UNAVAILABLE;
    return E_FAIL;
}

GVariant* HintsVariant(const std::map<std::string, detail::HintValue>& hints) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [name, value] : hints) {
        GVariant* v = nullptr;
        // Byte casts number to guchar, Boolean is true for any nonzero number, and Int32 passes it
        // on as is. The builder takes each floating variant.
        switch (value.kind) {
        case detail::HintValue::Kind::String:
            v = g_variant_new_string(value.text.c_str());
            break;
        case detail::HintValue::Kind::Byte:
            v = g_variant_new_byte(static_cast<guchar>(value.number));
            break;
        case detail::HintValue::Kind::Boolean:
            v = g_variant_new_boolean(value.number != 0);
            break;
        case detail::HintValue::Kind::Int32:
            v = g_variant_new_int32(value.number);
            break;
        }
        g_variant_builder_add(&builder, "{sv}", name.c_str(), v);
    }
    return g_variant_builder_end(&builder);
}

GVariant* NotifyParameters(const detail::NotifyArgs& args) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const std::string& a : args.actions)
        g_variant_builder_add(&actions, "s", a.c_str());
    // The argument order matches the Notify method: app name, replaces id, icon, summary, body,
    // actions, hints, expire timeout. The @ parts take the finished arrays, and the floating
    // result is taken over by g_dbus_message_set_body.
    return g_variant_new("(susss@as@a{sv}i)", args.appName.c_str(), args.replacesId,
                         args.appIcon.c_str(), args.summary.c_str(), args.body.c_str(),
                         g_variant_builder_end(&actions), HintsVariant(args.hints),
                         args.expireTimeout);
}

// Texts handed to D-Bus must be UTF-8; anything else would abort the
// variant builder.
void MakeValid(std::string& s) {
    // g_utf8_validate with an explicit length also fails on a NUL byte, so such strings are
    // rebuilt too. The rebuilt text is assigned as a C string and so ends at its first NUL.
    if (g_utf8_validate(s.c_str(), static_cast<gssize>(s.size()), nullptr) &&
        s.find('\0') == std::string::npos)
        return;
    gchar* valid = g_utf8_make_valid(s.c_str(), static_cast<gssize>(s.size()));
    s = valid;
    g_free(valid);
}

// Cleans every text field that NotifyParameters reads, including the text of hints of every kind.
void MakeValid(detail::NotifyArgs& args) {
    MakeValid(args.appName);
    MakeValid(args.appIcon);
    MakeValid(args.summary);
    MakeValid(args.body);
    for (auto& a : args.actions)
        MakeValid(a);
    for (auto& [name, value] : args.hints)
        MakeValid(value.text);
}

} // namespace

void SetNotificationCallTimeout(std::chrono::milliseconds timeout) {
    // Clamped to between 1 ms and 10 minutes: 0 becomes 1, and one hour becomes 600000.
    g_callTimeoutMs = static_cast<int>(std::clamp<long long>(timeout.count(), 1, 600000));
}

std::chrono::milliseconds NotificationCallTimeout() {
    return std::chrono::milliseconds(g_callTimeoutMs.load());
}

void QueueToMainThread(std::function<void()> work) {
    // The work runs on whichever thread iterates the default main context.
    InvokeOn(g_main_context_default(), std::move(work));
}

// Toast events. Handlers are copied out under the lock and called without
// it, so a handler may add or remove handlers of the same toast.
template <class Args, class Handler>
static void Raise(ToastNotification::Impl& toast, std::map<std::int64_t, Handler>& map,
                  const Args& args) {
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(toast.mutex);
        for (auto& [token, h] : map)
            handlers.push_back(h);
    }
    // sender keeps the toast alive while the handlers run; shared_from_this needs the Impl to be
    // owned by a shared_ptr.
    ToastNotification sender(toast.shared_from_this());
    for (auto& h : handlers) {
        try {
            h(sender, args);
        } catch (...) {
            // A handler's failure is no concern of the platform's.
        }
    }
}

void ToastNotification::Impl::RaiseActivated(const ToastActivatedEventArgs& args) {
    Raise(*this, activated, args);
}

void ToastNotification::Impl::RaiseDismissed(const ToastDismissedEventArgs& args) {
    Raise(*this, dismissed, args);
}

void ToastNotification::Impl::RaiseFailed(const ToastFailedEventArgs& args) {
    Raise(*this, failed, args);
}

namespace detail {

// Everything below runs on the service thread unless said otherwise.
struct NotificationService::Thread {
    // The loop runs with context_ as the thread default. Async GIO calls started by tasks on this
    // thread therefore complete back on it, which is why the thread's state needs no lock.
    explicit Thread(NotificationService& owner) : owner_(owner) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }

    // Any thread.
    void Post(std::function<void()> work) { InvokeOn(context_, std::move(work)); }

    // A request: runs when the one before has finished; calls done once.
    using Done = std::function<void()>;
    using Task = std::function<void(Done)>;
    // Even the push goes through Post, so queue_ is only touched on the service thread.
    void Enqueue(Task task) {
        Post([this, task = std::move(task)]() mutable {
            queue_.push_back(std::move(task));
            Pump();
        });
    }

    // At most one task runs at a time: busy_ stays true until that task calls done. Repeated calls
    // to done are ignored. The next Pump is posted rather than called, so a task that calls done
    // at once does not recurse into the next task.
    void Pump() {
        if (busy_ || queue_.empty())
            return;
        busy_ = true;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        auto called = std::make_shared<bool>(false);
        task([this, called] {
            if (*called)
                return;
            *called = true;
            busy_ = false;
            Post([this] { Pump(); });
        });
    }

    // --- the connection -------------------------------------------------

    using ConnectionDone = std::function<void(GDBusConnection*, HRESULT, const std::string&)>;

    // Reuses an open connection. Otherwise it finds the session bus address synchronously and
    // connects asynchronously, then continues k with the connection, or with null plus an HRESULT
    // and a message.
    void WithConnection(ConnectionDone k) {
        if (connection_ && !g_dbus_connection_is_closed(connection_)) {
            k(connection_, S_OK, {});
            return;
        }
        DropConnection();
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) {
            std::string message = std::string("No session bus: ") + error->message;
            g_error_free(error);
            k(nullptr, E_NOTIFICATION_SERVICE_UNAVAILABLE, message);
            return;
        }
        GCancellable* cancellable = g_cancellable_new();
        auto timedOut = std::make_shared<bool>(false);
        // The timer cancels the connect after the call timeout. timedOut tells the callback that
        // the cancel came from the timer, so it reports a timeout rather than an unavailable
        // service.
        GSource* timer = g_timeout_source_new(static_cast<guint>(g_callTimeoutMs.load()));
        // The timer's data holds its own reference to the cancellable; the destroy notify releases
        // it when the source goes away.
        auto* cancelData = new std::pair<GCancellable*, std::shared_ptr<bool>>(
            G_CANCELLABLE(g_object_ref(cancellable)), timedOut);
        g_source_set_callback(
            timer,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<std::pair<GCancellable*, std::shared_ptr<bool>>*>(data);
                *p->second = true;
                g_cancellable_cancel(p->first);
                return G_SOURCE_REMOVE;
            },
            cancelData,
            [](gpointer data) {
                auto* p = static_cast<std::pair<GCancellable*, std::shared_ptr<bool>>*>(data);
                g_object_unref(p->first);
                delete p;
            });
        g_source_attach(timer, context_);
        g_dbus_connection_new_for_address(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, AsyncTrampoline,
            Wrap([this, k, timer, cancellable, timedOut](GObject*, GAsyncResult* result) {
                // Destroying the timer here stops a late cancel, and the reference from
                // g_timeout_source_new is dropped.
                g_source_destroy(timer);
                g_source_unref(timer);
                g_object_unref(cancellable);
                GError* error = nullptr;
                GDBusConnection* connection =
                    g_dbus_connection_new_for_address_finish(result, &error);
                if (!connection) {
                    HRESULT hr =
                        *timedOut ? E_NOTIFICATION_TIMEOUT : E_NOTIFICATION_SERVICE_UNAVAILABLE;
                    std::string message = std::string("Cannot connect to the session bus: ") +
                                          (error ? error->message : "unknown error");
                    g_clear_error(&error);
                    k(nullptr, hr, message);
                    return;
                }
                Adopt(connection);
                k(connection_, S_OK, {});
            }));
        // The address is only needed to start the connect, so it is freed right away.
        g_free(address);
    }

    // Takes over the reference returned by _finish. exit_on_close is off so that losing the bus
    // does not end the process. The closed handler drops the connection, and the subscription
    // routes every signal of the interface from the notification bus name to OnSignal.
    void Adopt(GDBusConnection* connection) {
        connection_ = connection;
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
        closedHandler_ =
            g_signal_connect(connection_, "closed",
                             G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer self) {
                                 static_cast<Thread*>(self)->DropConnection();
                             }),
                             this);
        subscription_ = g_dbus_connection_signal_subscribe(
            connection_, kBusName, kInterface, nullptr, kObjectPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                const gchar* member, GVariant* parameters, gpointer self) {
                static_cast<Thread*>(self)->OnSignal(sender ? sender : "", member, parameters);
            },
            this, nullptr);
    }

    // connection_ is cleared first, so WithConnection and DoHide see no connection from here on.
    void DropConnection() {
        if (!connection_)
            return;
        GDBusConnection* connection = connection_;
        connection_ = nullptr;
        if (subscription_)
            g_dbus_connection_signal_unsubscribe(connection, subscription_);
        subscription_ = 0;
        // The closed handler is disconnected before the close, so closing does not call back into
        // this method.
        if (closedHandler_)
            g_signal_handler_disconnect(connection, closedHandler_);
        closedHandler_ = 0;
        if (!g_dbus_connection_is_closed(connection))
            g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
        g_object_unref(connection);
        // The notifications of that connection cannot report back any more.
        for (auto& [key, entry] : byId_)
            Finish(entry);
        byId_.clear();
    }

    // --- requests ---------------------------------------------------------

    void Fail(const std::shared_ptr<ShownEntry>& entry, HRESULT hr, const std::string& message) {
        // Only the first end of an entry reports; later calls do nothing.
        if (entry->finished)
            return;
        Finish(entry);
        entry->toast->RaiseFailed({hr, message});
    }

    void Finish(const std::shared_ptr<ShownEntry>& entry) {
        entry->finished = true;
        // Takes owner_.mutex_ because Show and Hide change byKey_ from other threads.
        std::lock_guard lock(owner_.mutex_);
        owner_.ForgetKey(entry);
    }

    void CallCapabilities(GDBusConnection* connection,
                          std::function<void(const Capabilities*, HRESULT, std::string)> k) {
        // GIO checks the reply against (as). caps points to a local value that lives only while k
        // runs.
        g_dbus_connection_call(
            connection, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
            G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, g_callTimeoutMs.load(), nullptr,
            AsyncTrampoline, Wrap([k](GObject* source, GAsyncResult* result) {
                GError* error = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (!reply) {
                    HRESULT hr = ErrorToHResult(error);
                    std::string message = std::string("GetCapabilities failed: ") + error->message;
                    g_error_free(error);
                    k(nullptr, hr, message);
                    return;
                }
                std::vector<std::string> list;
                GVariantIter* iter = nullptr;
                g_variant_get(reply, "(as)", &iter);
                const gchar* item = nullptr;
                while (g_variant_iter_next(iter, "&s", &item))
                    list.emplace_back(item);
                g_variant_iter_free(iter);
                g_variant_unref(reply);
                Capabilities caps = ParseCapabilities(list);
                k(&caps, S_OK, {});
            }));
    }

    // GetCapabilities, then Notify; entry->serverId is the result.
    void SendNotify(const std::shared_ptr<ShownEntry>& entry, std::uint32_t replacesId, Done done) {
        WithConnection([this, entry, replacesId, done](GDBusConnection* connection, HRESULT hr,
                                                       const std::string& message) {
            if (!connection) {
                Fail(entry, hr, message);
                done();
                return;
            }
            CallCapabilities(connection, [this, entry, replacesId, done,
                                          connection](const Capabilities* caps, HRESULT hr2,
                                                      std::string message2) {
                if (!caps) {
                    Fail(entry, hr2, message2);
                    done();
                    return;
                }
                if (entry->finished) { // hidden while we asked
                    done();
                    return;
                }
                std::string image;
                // A round logo is drawn to a cached PNG. If drawing fails, the notification is
                // sent without an image rather than failing.
                if (entry->model.image) {
                    if (entry->model.image->circle) {
                        if (auto png = CircleLogoPng(entry->model.image->hostPath, LogoFolder()))
                            image = png->string();
                    } else {
                        image = entry->model.image->hostPath;
                    }
                }
                NotifyArgs args = MapToast(entry->model, entry->options, *caps, image);
                // Set after mapping, so that an update or a replacement reuses the server's
                // notification.
                args.replacesId = replacesId;
                MakeValid(args);
                // A raw message is sent instead of g_dbus_connection_call so that the reply's
                // sender can be read. Signals are later matched on that unique name together with
                // the id.
                GDBusMessage* call =
                    g_dbus_message_new_method_call(kBusName, kObjectPath, kInterface, "Notify");
                g_dbus_message_set_body(call, NotifyParameters(args));
                g_dbus_connection_send_message_with_reply(
                    connection, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, g_callTimeoutMs.load(),
                    nullptr, nullptr, AsyncTrampoline,
                    Wrap([this, entry, done](GObject* source, GAsyncResult* result) {
                        GError* error = nullptr;
                        GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(
                            G_DBUS_CONNECTION(source), result, &error);
                        // An error reply is turned into error and handled like a failed call.
                        if (reply && g_dbus_message_to_gerror(reply, &error)) {
                            g_object_unref(reply);
                            reply = nullptr;
                        }
                        GVariant* body = reply ? g_dbus_message_get_body(reply) : nullptr;
                        // No reply, no body or a body that is not (u) all count as failure.
                        if (!reply || !body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
                            HRESULT hr3 = error ? ErrorToHResult(error) : E_FAIL;
                            std::string message3 = std::string("Notify failed: ") +
                                                   (error ? error->message : "unexpected reply");
                            g_clear_error(&error);
                            if (reply)
                                g_object_unref(reply);
                            Fail(entry, hr3, message3);
                            done();
                            return;
                        }
                        std::uint32_t id = 0;
                        g_variant_get(body, "(u)", &id);
                        const gchar* sender = g_dbus_message_get_sender(reply);
                        std::string owner = sender ? sender : "";
                        g_object_unref(reply);
                        // An update may get a new id, so the key from the earlier Notify is
                        // removed before the new one is stored.
                        if (!entry->owner.empty() && entry->serverId != 0)
                            byId_.erase({entry->owner, entry->serverId});
                        entry->owner = owner;
                        entry->serverId = id;
                        // An entry that was finished while Notify was in flight, for example by a
                        // dropped connection, is not tracked, so its signals are ignored.
                        if (!entry->finished)
                            byId_[{owner, id}] = entry;
                        done();
                    }));
                g_object_unref(call);
            });
        });
    }

    // A replaced entry that is still on screen hands over its server id, so the service swaps the
    // notification in place. It ends without a Dismissed event and leaves byId_, so its later
    // signals match nothing.
    void DoShow(const std::shared_ptr<ShownEntry>& entry, Done done) {
        std::uint32_t replacesId = 0;
        if (auto previous = std::move(entry->replaces)) {
            if (!previous->finished && previous->serverId != 0) {
                replacesId = previous->serverId;
                previous->finished = true; // replaced silently, as on the platform
                byId_.erase({previous->owner, previous->serverId});
            }
        }
        SendNotify(entry, replacesId, std::move(done));
    }

    void DoUpdate(const std::shared_ptr<ShownEntry>& entry, ToastModel model, Done done) {
        // Only an entry on screen with a server id can be updated; otherwise the new model is
        // dropped.
        if (entry->finished || entry->serverId == 0) {
            done();
            return;
        }
        entry->model = std::move(model);
        SendNotify(entry, entry->serverId, std::move(done));
    }

    void DoHide(const std::shared_ptr<ShownEntry>& entry, Done done) {
        // Without a connection, a shown entry is ended locally as ApplicationHidden. Entries that
        // were never shown or are already finished do nothing.
        if (entry->finished || entry->serverId == 0 || !connection_) {
            if (!entry->finished && entry->serverId != 0) {
                Finish(entry);
                entry->toast->RaiseDismissed({ToastDismissalReason::ApplicationHidden});
            }
            done();
            return;
        }
        g_dbus_connection_call(
            connection_, kBusName, kObjectPath, kInterface, "CloseNotification",
            g_variant_new("(u)", entry->serverId), nullptr, G_DBUS_CALL_FLAGS_NONE,
            g_callTimeoutMs.load(), nullptr, AsyncTrampoline,
            Wrap([this, entry, done](GObject* source, GAsyncResult* result) {
                GError* error = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply) {
                    g_variant_unref(reply);
                    // NotificationClosed (reason 3) follows and reports it.
                } else {
                    g_clear_error(&error);
                    // Gone already, or the service is: it is off the screen
                    // as far as anyone can tell.
                    if (!entry->finished) {
                        byId_.erase({entry->owner, entry->serverId});
                        Finish(entry);
                        entry->toast->RaiseDismissed({ToastDismissalReason::ApplicationHidden});
                    }
                }
                done();
            }));
    }

    // --- signals ----------------------------------------------------------

    std::shared_ptr<ShownEntry> Lookup(const std::string& sender, std::uint32_t id) {
        auto it = byId_.find({sender, id});
        return it == byId_.end() ? nullptr : it->second;
    }

    // Entries are keyed by the sender's unique name and the id, so ids from an earlier service
    // instance do not match.
    void OnSignal(const std::string& sender, const std::string& member, GVariant* parameters) {
        if (member == "NotificationClosed" &&
            g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            std::uint32_t id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            auto entry = Lookup(sender, id);
            if (!entry)
                return;
            // The entry is erased before the finished check, so a stale entry leaves the map
            // either way.
            byId_.erase({sender, id});
            if (entry->finished)
                return;
            Finish(entry);
            if (entry->activated)
                return; // closing after a click is no dismissal
            // Reason 1 maps to TimedOut, 3 to ApplicationHidden, and 2 or any other value to
            // UserCanceled.
            ToastDismissalReason why = reason == 1   ? ToastDismissalReason::TimedOut
                                       : reason == 3 ? ToastDismissalReason::ApplicationHidden
                                                     : ToastDismissalReason::UserCanceled;
            entry->toast->RaiseDismissed({why});
        } else if (member == "ActionInvoked" &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            std::uint32_t id = 0;
            const gchar* key = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &key);
            auto entry = Lookup(sender, id);
            if (!entry || entry->finished)
                return;
            // An unknown key is ignored: the toast is neither activated nor finished.
            auto arguments = ArgumentsForAction(entry->model, key);
            if (!arguments)
                return;
            entry->activated = true;
            ToastActivatedEventArgs args;
            args.Arguments = *arguments;
            // The token is used for one activation only and is emptied for any later one.
            args.ActivationToken = std::exchange(entry->activationToken, {});
            entry->toast->RaiseActivated(args);
        } else if (member == "ActivationToken" &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            std::uint32_t id = 0;
            const gchar* token = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &token);
            if (auto entry = Lookup(sender, id))
                entry->activationToken = token;
        }
    }

    NotificationService& owner_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;

    // queue_, busy_, the connection and byId_ are touched only on the service thread, so they need
    // no lock.
    std::deque<Task> queue_;
    bool busy_ = false;
    GDBusConnection* connection_ = nullptr;
    guint subscription_ = 0;
    gulong closedHandler_ = 0;
    // The key is the sender's unique bus name and the server's notification id.
    std::map<std::pair<std::string, std::uint32_t>, std::shared_ptr<ShownEntry>> byId_;
};

NotificationService::NotificationService() : thread_(std::make_unique<Thread>(*this)) {}

NotificationService& NotificationService::Instance() {
    // Kept for the life of the process: its thread may still deliver events
    // while static objects are being destroyed.
    static NotificationService* instance = new NotificationService();
    return *instance;
}

// The caller holds mutex_. The key is removed only if it still points to this entry, so ending a
// replaced entry does not remove its successor.
void NotificationService::ForgetKey(const std::shared_ptr<ShownEntry>& entry) {
    if (entry->tag.empty())
        return;
    auto it = byKey_.find({entry->appId, entry->tag, entry->group});
    if (it != byKey_.end() && it->second == entry)
        byKey_.erase(it);
}

// A tagged entry takes the slot for its app, tag and group. The previous occupant moves into
// replaces, and DoShow later reuses its server id.
void NotificationService::Show(const std::shared_ptr<ShownEntry>& entry) {
    {
        std::lock_guard lock(mutex_);
        if (!entry->tag.empty()) {
            auto& slot = byKey_[{entry->appId, entry->tag, entry->group}];
            entry->replaces = std::move(slot);
            slot = entry;
        }
    }
    {
        // current is set under the toast's own lock, outside mutex_, so the two locks are never
        // held together here.
        std::lock_guard lock(entry->toast->mutex);
        entry->toast->current = entry;
    }
    Thread* t = thread_.get();
    // The show runs later on the service thread, in order after every earlier Show, Hide or
    // Update.
    t->Enqueue([t, entry](Thread::Done done) { t->DoShow(entry, std::move(done)); });
}

// The key is forgotten at once, so Find stops returning this entry even though the close happens
// later.
void NotificationService::Hide(const std::shared_ptr<ShownEntry>& entry) {
    {
        std::lock_guard lock(mutex_);
        ForgetKey(entry);
    }
    Thread* t = thread_.get();
    t->Enqueue([t, entry](Thread::Done done) { t->DoHide(entry, std::move(done)); });
}

std::shared_ptr<ShownEntry> NotificationService::Find(const std::string& appId,
                                                      const std::string& tag,
                                                      const std::string& group) {
    std::lock_guard lock(mutex_);
    auto it = byKey_.find({appId, tag, group});
    return it == byKey_.end() ? nullptr : it->second;
}

void NotificationService::Update(const std::shared_ptr<ShownEntry>& entry, ToastModel model) {
    Thread* t = thread_.get();
    t->Enqueue([t, entry, model = std::move(model)](Thread::Done done) mutable {
        t->DoUpdate(entry, std::move(model), std::move(done));
    });
}

namespace {
// Runs task with a function to call when it is done, and waits for that.
void WaitFor(const std::function<void(std::function<void()>)>& task) {
    // Blocks the calling thread. It must not be called from the service thread, because the queued
    // task could then never run.
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    task([&] {
        std::lock_guard lock(m);
        finished = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return finished; });
}
} // namespace

// Because the drop is a queued task, requests enqueued earlier have called done before it runs.
// Entries still shown then end without events.
void NotificationService::Disconnect() {
    Thread* t = thread_.get();
    WaitFor([t](std::function<void()> signal) {
        t->Enqueue([t, signal](Thread::Done done) {
            t->DropConnection();
            done();
            // done comes first, so the queue moves on before the waiting caller wakes.
            signal();
        });
    });
}

// Returns once every task enqueued before it has called done.
void NotificationService::Flush() {
    Thread* t = thread_.get();
    WaitFor([t](std::function<void()> signal) {
        t->Enqueue([signal](Thread::Done done) {
            done();
            signal();
        });
    });
}

} // namespace detail
} // namespace winrt
