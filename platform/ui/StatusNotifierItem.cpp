/*
 * Exports a tray icon over D-Bus as a StatusNotifierItem object plus a dbusmenu object that
 * describes a TMenu, and registers it with the StatusNotifierWatcher. Start exports both objects
 * on the session bus, owns a bus name built from the pid and a counter, and watches the watcher's
 * name. The Glue callbacks track FNameOwned and FWatcherPresent, and TryRegister calls the watcher
 * only when both hold. Desktop reads and calls land in Glue, which answers from the item's fields
 * and resolves menu ids through TMenuItem command ids, with 0 as the root. Setters store values
 * and emit change signals, and menu changes bump FLayoutRevision and collapse into one
 * LayoutUpdated on idle.
 */
#include "ui/StatusNotifierItem.h"

#include "ui/Internal.h"
#include "ui/Menus.h"

#include <algorithm>
#include <atomic>
#include <unistd.h>

namespace ui {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// Parses an introspection XML text and keeps one interface's info; the extra reference keeps it
// alive after the node info is released.
GDBusInterfaceInfo* Interface(const char* xml, const char* name) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, name);
    g_dbus_interface_info_ref(info);
    g_dbus_node_info_unref(node);
    return info; // kept for the life of the process
}

GDBusInterfaceInfo* ItemInterface() {
    // Function-local static, so the XML is parsed once on first use and the result is shared by
    // every item.
    static GDBusInterfaceInfo* info = Interface(kItemXml, kItemInterface);
    return info;
}

GDBusInterfaceInfo* MenuInterface() {
    static GDBusInterfaceInfo* info = Interface(kMenuXml, kMenuInterface);
    return info;
}

// Gives each successful Start in the process a distinct suffix, so two items, or one item started
// twice, never ask for the same bus name.
std::atomic<int> gItemCounter{0};

// An empty name list means the client asked for every property; otherwise a name must match
// exactly.
bool Wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// "&s" borrows each string from the variant, so emplace_back copies it before the iterator moves
// on.
std::vector<std::string> StringsOf(GVariant* as) {
    std::vector<std::string> out;
    GVariantIter it;
    g_variant_iter_init(&it, as);
    const gchar* s = nullptr;
    while (g_variant_iter_next(&it, "&s", &s))
        out.emplace_back(s);
    return out;
}

// g_variant_new_string requires valid UTF-8, so invalid sequences are replaced by
// g_utf8_make_valid; valid input comes back unchanged.
std::string ValidUtf8(const std::string& s) {
    if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr))
        return s;
    gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

// Builds an a(iiay) array with one entry per pixmap: width, height and its Argb bytes as a byte
// array. An empty vector gives an empty array, which stands for an unset image.
GVariant* PixmapsVariant(const std::vector<TSniPixmap>& icons) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& p : icons) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.Argb.data(),
                                                    p.Argb.size(), sizeof(uint8_t));
        g_variant_builder_add(&b, "(ii@ay)", p.Width, p.Height, bytes);
    }
    return g_variant_builder_end(&b);
}

// The item a dbusmenu id names in the menu (0 is the root).
const TMenuItem* ItemOf(const TMenu* menu, int id) {
    if (!menu)
        return nullptr;
    // Id 0 means the menu's root item; any other id goes through FindItem, and an unknown one
    // gives nullptr.
    if (id == 0)
        return menu->Items();
    return menu->FindItem(id);
}

} // namespace

// ================================================================ dbusmenu encoding

GVariant* DbusMenuItemProperties(const TMenuItem* Item, bool Root,
                                 const std::vector<std::string>& Names) {
    // Builds the a{sv} property map of one menu entry, adding only the keys Names allows. The root
    // reports just children-display. Values at their dbusmenu default are left out, so enabled and
    // visible appear only as false.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (Root) {
        if (Wanted(Names, "children-display"))
            g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&b);
    }
    // A separator that the shown menu leaves out counts as invisible.
    bool shown = Item->Visible();
    // A separator that is Visible() itself but absent from VisibleMenuItems of its parent is
    // reported hidden, so the desktop shows the same separators as the local menu.
    if (shown && Item->IsLine()) {
        const auto list = VisibleMenuItems(Item->Parent());
        shown = std::find(list.begin(), list.end(), Item) != list.end();
    }
    if (Item->IsLine()) {
        if (Wanted(Names, "type"))
            g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
    } else {
        // The caption passes through MenuMnemonicLabel and then ValidUtf8 before it goes on the
        // bus.
        if (Wanted(Names, "label"))
            g_variant_builder_add(
                &b, "{sv}", "label",
                g_variant_new_string(ValidUtf8(MenuMnemonicLabel(Item->Caption())).c_str()));
        // An entry becomes a toggle when it is checked, auto-check or radio; radio decides the
        // type and Checked() the state. Example: an unchecked AutoCheck item sends toggle-type
        // "checkmark" and toggle-state 0.
        if (Item->Checked() || Item->AutoCheck() || Item->RadioItem()) {
            if (Wanted(Names, "toggle-type"))
                g_variant_builder_add(
                    &b, "{sv}", "toggle-type",
                    g_variant_new_string(Item->RadioItem() ? "radio" : "checkmark"));
            if (Wanted(Names, "toggle-state"))
                g_variant_builder_add(&b, "{sv}", "toggle-state",
                                      g_variant_new_int32(Item->Checked() ? 1 : 0));
        }
        // Only entries with sub-items announce a submenu.
        if (Item->Count() > 0 && Wanted(Names, "children-display"))
            g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    if (!Item->Enabled() && Wanted(Names, "enabled"))
        g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(FALSE));
    if (!shown && Wanted(Names, "visible"))
        g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(FALSE));
    return g_variant_builder_end(&b);
}

namespace {

// Builds (id, properties, children) recursively, with each child wrapped in a variant and
// identified by its Command(). Depth counts the levels still to descend: 0 gives an empty child
// list, -1 stays -1 and means no limit. Example: depth 1 at the root returns the top-level
// entries, each with an empty child list.
GVariant* LayoutOf(const TMenuItem* item, int id, bool root, int depth,
                   const std::vector<std::string>& names) {
    GVariantBuilder kids;
    g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
    if (depth != 0)
        for (int i = 0; i < item->Count(); ++i) {
            const TMenuItem* c = item->Items(i);
            g_variant_builder_add(
                &kids, "v", LayoutOf(c, c->Command(), false, depth < 0 ? -1 : depth - 1, names));
        }
    // Passing &kids lets g_variant_new end the builder in place.
    return g_variant_new("(i@a{sv}av)", id, DbusMenuItemProperties(item, root, names), &kids);
}

} // namespace

GVariant* DbusMenuLayout(const TMenu* Menu, int ParentId, int Depth,
                         const std::vector<std::string>& Names) {
    // Without a menu only the root can be asked for. Item is nullptr there, but depth 0 keeps
    // LayoutOf from reading it and root=true makes DbusMenuItemProperties return before it does.
    if (!Menu)
        return ParentId == 0 ? LayoutOf(nullptr, 0, true, 0, Names) : nullptr;
    const TMenuItem* item = ItemOf(Menu, ParentId);
    // nullptr marks an unknown id; MenuMethod turns it into an InvalidArgs error.
    if (!item)
        return nullptr;
    return LayoutOf(item, ParentId, ParentId == 0, Depth, Names);
}

// ================================================================ the bus objects

struct TStatusNotifierItem::Glue {
    // -------------------------------------------------------- item
    static GVariant* ItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* name, GError** error, gpointer data) {
        // Answers property reads of the item interface from the object's current fields; image and
        // name properties it does not support read as empty strings or empty pixmap arrays, and an
        // unknown name sets UnknownProperty.
        auto* self = static_cast<TStatusNotifierItem*>(data);
        const std::string n = name;
        if (n == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (n == "Id")
            return g_variant_new_string(ValidUtf8(self->FId).c_str());
        if (n == "Title")
            return g_variant_new_string(ValidUtf8(self->FTitle).c_str());
        if (n == "Status")
            return g_variant_new_string(self->FStatus.c_str());
        if (n == "WindowId")
            return g_variant_new_int32(0);
        if (n == "IconName" || n == "IconThemePath" || n == "OverlayIconName" ||
            n == "AttentionIconName" || n == "AttentionMovieName")
            return g_variant_new_string("");
        if (n == "IconPixmap")
            return PixmapsVariant(self->FIcon);
        if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
            return PixmapsVariant({});
        if (n == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", PixmapsVariant({}),
                                 ValidUtf8(self->FToolTip).c_str(), "");
        if (n == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        // Points desktops at the dbusmenu object exported at MenuPath.
        if (n == "Menu")
            return g_variant_new_object_path(MenuPath);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
        return nullptr;
    }

    static void ItemMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                           gpointer data) {
        auto* self = static_cast<TStatusNotifierItem*>(data);
        const std::string m = method;
        // Answer first: a handler may open a modal window, and the desktop
        // must not wait for that.
        g_dbus_method_invocation_return_value(inv, nullptr);
        if (m == "Scroll") {
            gint32 delta = 0;
            const gchar* orientation = "";
            // Any orientation other than "horizontal", compared case-insensitively, counts as
            // vertical.
            g_variant_get(params, "(i&s)", &delta, &orientation);
            const bool horizontal = g_ascii_strcasecmp(orientation, "horizontal") == 0;
            if (self->FEvents.Scroll)
                detail::Guarded(nullptr, [&] { self->FEvents.Scroll(delta, horizontal); });
            return;
        }
        // Activate, SecondaryActivate and ContextMenu all carry x and y; another method name
        // leaves f null, so only the empty reply already sent goes out.
        gint32 x = 0, y = 0;
        g_variant_get(params, "(ii)", &x, &y);
        std::function<void(int, int)>* f = nullptr;
        if (m == "Activate")
            f = &self->FEvents.Activate;
        else if (m == "SecondaryActivate")
            f = &self->FEvents.SecondaryActivate;
        else if (m == "ContextMenu")
            f = &self->FEvents.ContextMenu;
        if (f && *f) {
            auto handler = *f; // the handler may stop the item
            detail::Guarded(nullptr, [&] { handler(x, y); });
        }
    }

    // -------------------------------------------------------- menu
    static GVariant* MenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* name, GError** error, gpointer) {
        // Fixed answers: dbusmenu version 3, left to right, normal status and no icon theme paths.
        const std::string n = name;
        if (n == "Version")
            return g_variant_new_uint32(3);
        if (n == "TextDirection")
            return g_variant_new_string("ltr");
        if (n == "Status")
            return g_variant_new_string("normal");
        if (n == "IconThemePath")
            return g_variant_new_strv(nullptr, 0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
        return nullptr;
    }

    static void ClickLater(int id) {
        // Runs from the main loop after the answer has gone out; the item
        // may be gone by then.
        g_idle_add(
            [](gpointer p) -> gboolean {
                // The command id travels as a pointer-sized int and is looked up again here, so an
                // entry removed in the meantime gives nullptr and no click.
                if (TMenuItem* mi = TMenuItem::FromCommand(GPOINTER_TO_INT(p)))
                    detail::Guarded(mi, [mi] { mi->Click(); });
                return G_SOURCE_REMOVE;
            },
            GINT_TO_POINTER(id));
    }

    // True when the event named an item of the menu.
    static bool HandleEvent(TStatusNotifierItem* self, int id, const std::string& event) {
        // Id 0 is accepted even with no menu. Only "clicked" on an enabled leaf that is not a
        // separator leads to a click; other events on known ids succeed and do nothing. Example:
        // "clicked" on a submenu header returns true without ClickLater.
        const TMenuItem* item = ItemOf(self->FMenu, id);
        if (!item && id != 0)
            return false;
        if (event == "clicked" && item && id != 0 && !item->IsLine() && item->Enabled() &&
            item->Count() == 0)
            ClickLater(id);
        return true;
    }

    // Only the root runs OnMenuAboutToShow. If that callback changes the menu, MenuChanged bumps
    // FLayoutRevision, and the before-and-after comparison tells the client to fetch the layout
    // again.
    static bool AboutToShow(TStatusNotifierItem* self, int id) {
        const unsigned before = self->FLayoutRevision;
        if (id == 0 && self->OnMenuAboutToShow)
            detail::Guarded(nullptr, [self] { self->OnMenuAboutToShow(); });
        return self->FLayoutRevision != before;
    }

    static void MenuMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                           gpointer data) {
        auto* self = static_cast<TStatusNotifierItem*>(data);
        const std::string m = method;
        if (m == "GetLayout") {
            gint32 parent = 0, depth = -1;
            GVariant* names = nullptr;
            // "@as" gives a new reference to the names array, which is released once StringsOf has
            // copied it.
            g_variant_get(params, "(ii@as)", &parent, &depth, &names);
            GVariant* layout = DbusMenuLayout(self->FMenu, parent, depth, StringsOf(names));
            g_variant_unref(names);
            if (!layout) {
                g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "Unknown menu item %d", parent);
                return;
            }
            // The reply carries the current revision next to the layout, which the client can
            // match against later LayoutUpdated signals.
            g_dbus_method_invocation_return_value(
                inv, g_variant_new("(u@(ia{sv}av))", self->FLayoutRevision, layout));
        } else if (m == "GetGroupProperties") {
            GVariant* ids = nullptr;
            GVariant* names = nullptr;
            g_variant_get(params, "(@ai@as)", &ids, &names);
            const auto wanted = StringsOf(names);
            std::vector<int> list;
            gsize n = 0;
            const gint32* raw =
                static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
            list.assign(raw, raw + n);
            // An empty id list asks for every entry: the root 0 first, then a depth-first walk
            // that adds each entry before its children. Example: root items A (with child B) and C
            // give [0, A, B, C].
            if (list.empty() && self->FMenu) {
                // No ids: every item.
                std::function<void(const TMenuItem*)> all = [&](const TMenuItem* it) {
                    for (int i = 0; i < it->Count(); ++i) {
                        list.push_back(it->Items(i)->Command());
                        all(it->Items(i));
                    }
                };
                list.push_back(0);
                all(self->FMenu->Items());
            }
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
            // Ids that no longer resolve are left out of the answer instead of failing the whole
            // call.
            for (int id : list)
                if (const TMenuItem* it = ItemOf(self->FMenu, id))
                    g_variant_builder_add(&b, "(i@a{sv})", id,
                                          DbusMenuItemProperties(it, id == 0, wanted));
            g_variant_unref(ids);
            g_variant_unref(names);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
        } else if (m == "GetProperty") {
            gint32 id = 0;
            const gchar* name = "";
            g_variant_get(params, "(i&s)", &id, &name);
            const TMenuItem* it = ItemOf(self->FMenu, id);
            // Builds the map for just this name and takes the value out of it. An unknown entry,
            // or a property left out because it is at its default, ends in InvalidArgs. Example:
            // "enabled" on an enabled entry fails, since enabled is only ever sent as false.
            GVariant* props = it ? DbusMenuItemProperties(it, id == 0, {name}) : nullptr;
            GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
            // The map is floating; sinking it before the unref frees it, while value holds its own
            // reference.
            if (props)
                g_variant_unref(g_variant_ref_sink(props));
            if (!value) {
                g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "No property %s on item %d", name, id);
                return;
            }
            g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else if (m == "Event") {
            gint32 id = 0;
            const gchar* event = "";
            GVariant* payload = nullptr;
            guint32 time = 0;
            // The "v" payload comes back as a new reference and is released unread; the timestamp
            // is not used.
            g_variant_get(params, "(i&svu)", &id, &event, &payload, &time);
            g_variant_unref(payload);
            if (!HandleEvent(self, id, event)) {
                g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "Unknown menu item %d", id);
                return;
            }
            g_dbus_method_invocation_return_value(inv, nullptr);
        } else if (m == "EventGroup") {
            // Each event is handled in turn; the call itself always succeeds and lists the ids
            // that named no entry.
            GVariant* events = g_variant_get_child_value(params, 0);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            GVariantIter it;
            g_variant_iter_init(&it, events);
            gint32 id = 0;
            const gchar* event = "";
            GVariant* payload = nullptr;
            guint32 time = 0;
            while (g_variant_iter_next(&it, "(i&svu)", &id, &event, &payload, &time)) {
                if (!HandleEvent(self, id, event))
                    g_variant_builder_add(&errors, "i", id);
                // Every iteration hands out a new payload reference, released here so the next one
                // does not leak it.
                g_variant_unref(payload);
            }
            g_variant_unref(events);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
        } else if (m == "AboutToShow") {
            gint32 id = 0;
            g_variant_get(params, "(i)", &id);
            // Unknown non-root ids fail as they do in Event; the root is always accepted, even
            // with no menu.
            if (!ItemOf(self->FMenu, id) && id != 0) {
                g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "Unknown menu item %d", id);
                return;
            }
            const bool update = AboutToShow(self, id);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", update));
        } else if (m == "AboutToShowGroup") {
            GVariant* ids = g_variant_get_child_value(params, 0);
            gsize n = 0;
            const gint32* raw =
                static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
            GVariantBuilder updates, errors;
            g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            for (gsize i = 0; i < n; ++i) {
                // Each id lands in errors when unknown, or in updates when showing it changed the
                // layout. The root callback runs once for each 0 in the list.
                if (!ItemOf(self->FMenu, raw[i]) && raw[i] != 0)
                    g_variant_builder_add(&errors, "i", raw[i]);
                else if (AboutToShow(self, raw[i]))
                    g_variant_builder_add(&updates, "i", raw[i]);
            }
            g_variant_unref(ids);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(aiai)", &updates, &errors));
        } else {
            g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "Unknown method %s", method);
        }
    }

    // -------------------------------------------------------- name and watcher
    static void NameAcquired(GDBusConnection*, const gchar*, gpointer data) {
        // Owning the bus name is one of the two conditions for registering; the watcher's presence
        // is the other.
        auto* self = static_cast<TStatusNotifierItem*>(data);
        self->FNameOwned = true;
        self->TryRegister();
    }

    static void NameLost(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<TStatusNotifierItem*>(data);
        // Losing the name ends the registration, and SetRegistered reports it even if the item was
        // never registered.
        self->FNameOwned = false;
        self->SetRegistered(false);
    }

    static void WatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<TStatusNotifierItem*>(data);
        // A watcher that appears, including one that restarts, gets a fresh registration attempt.
        self->FWatcherPresent = true;
        self->TryRegister();
    }

    static void WatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<TStatusNotifierItem*>(data);
        self->FWatcherPresent = false;
        self->SetRegistered(false);
    }

    // A cancelled call means Stop cancelled FCancel and the item may already be destroyed, so data
    // is read only after that check. Any other error, including the 5000 ms timeout, marks the
    // item unregistered.
    static void RegisterDone(GObject* source, GAsyncResult* res, gpointer data) {
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
        if (err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(err); // the item is gone: do not touch it
            return;
        }
        auto* self = static_cast<TStatusNotifierItem*>(data);
        if (r)
            g_variant_unref(r);
        if (err) {
            g_printerr("StatusNotifierWatcher refused the tray icon: %s\n", err->message);
            g_error_free(err);
            self->SetRegistered(false);
            return;
        }
        self->SetRegistered(true);
    }

    static gboolean LayoutIdle(gpointer data) {
        auto* self = static_cast<TStatusNotifierItem*>(data);
        // Cleared first so the next MenuChanged schedules a new idle. The signal carries the
        // revision at this moment and parent 0, which covers the whole tree.
        self->FLayoutIdle = 0;
        if (self->FConnection)
            g_dbus_connection_emit_signal(self->FConnection, nullptr, MenuPath, kMenuInterface,
                                          "LayoutUpdated",
                                          g_variant_new("(ui)", self->FLayoutRevision, 0), nullptr);
        return G_SOURCE_REMOVE;
    }
};

TStatusNotifierItem::TStatusNotifierItem(TEvents Events) : FEvents(std::move(Events)) {}

TStatusNotifierItem::~TStatusNotifierItem() {
    // Stop runs first: with FConnection gone, the MenuChanged inside SetMenu(nullptr) schedules no
    // idle that could outlive the object, and SetMenu still detaches the change handler from the
    // menu.
    Stop();
    SetMenu(nullptr);
}

bool TStatusNotifierItem::Start(std::string& Error) {
    // Calling Start again while connected does nothing and reports success.
    if (FConnection)
        return true;
    GError* err = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!c) {
        Error = err ? err->message : "no session bus";
        if (err)
            g_error_free(err);
        return false;
    }
    // Static, so one pair of tables serves every item; this is passed as user data instead.
    static const GDBusInterfaceVTable itemVTable{Glue::ItemMethod, Glue::ItemProperty, nullptr, {}};
    static const GDBusInterfaceVTable menuVTable{Glue::MenuMethod, Glue::MenuProperty, nullptr, {}};
    // The menu object is tried only after the item object succeeded, and a failure of either
    // unexports the other, so a failed Start leaves nothing exported.
    FItemObject = g_dbus_connection_register_object(c, ItemPath, ItemInterface(), &itemVTable, this,
                                                    nullptr, &err);
    if (FItemObject)
        FMenuObject = g_dbus_connection_register_object(c, MenuPath, MenuInterface(), &menuVTable,
                                                        this, nullptr, &err);
    if (!FItemObject || !FMenuObject) {
        // Another item of this process already holds the paths.
        Error = err ? err->message : "cannot export the tray icon";
        if (err)
            g_error_free(err);
        if (FItemObject)
            g_dbus_connection_unregister_object(c, FItemObject);
        FItemObject = 0;
        // Releases the reference g_bus_get_sync returned; on success it is kept in FConnection
        // instead.
        g_object_unref(c);
        return false;
    }
    FConnection = c;
    FCancel = g_cancellable_new();
    // Example: pid 4242 and the third successful Start in the process give
    // "org.kde.StatusNotifierItem-4242-3".
    FBusName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
               std::to_string(++gItemCounter);
    // Both watches pass this to the Glue callbacks, which must be torn down in Stop before the
    // object goes away.
    FOwnId = g_bus_own_name_on_connection(c, FBusName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          Glue::NameAcquired, Glue::NameLost, this, nullptr);
    FWatchId =
        g_bus_watch_name_on_connection(c, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       Glue::WatcherAppeared, Glue::WatcherVanished, this, nullptr);
    return true;
}

void TStatusNotifierItem::Stop() {
    // Order matters: cancelling FCancel first keeps RegisterDone from touching this, unwatching
    // and unowning stop further Glue callbacks, unexporting ends incoming calls, and removing
    // FLayoutIdle drops the pending signal that holds this.
    if (!FConnection)
        return;
    g_cancellable_cancel(FCancel);
    g_object_unref(FCancel);
    FCancel = nullptr;
    g_bus_unwatch_name(FWatchId);
    g_bus_unown_name(FOwnId);
    FWatchId = FOwnId = 0;
    g_dbus_connection_unregister_object(FConnection, FItemObject);
    g_dbus_connection_unregister_object(FConnection, FMenuObject);
    FItemObject = FMenuObject = 0;
    if (FLayoutIdle) {
        g_source_remove(FLayoutIdle);
        FLayoutIdle = 0;
    }
    // Let the name's release reach the bus even if the process ends next.
    g_dbus_connection_flush_sync(FConnection, nullptr, nullptr);
    g_object_unref(FConnection);
    FConnection = nullptr;
    FNameOwned = false;
    FWatcherPresent = false;
    FBusName.clear();
    FRegistered = false; // no event: the owner stopped it on purpose
}

void TStatusNotifierItem::TryRegister() {
    // Called whenever a condition becomes true, so whichever of name ownership and watcher
    // presence comes last sends the registration.
    if (!FConnection || !FNameOwned || !FWatcherPresent)
        return;
    g_dbus_connection_call(FConnection, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", FBusName.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, FCancel, Glue::RegisterDone,
                           this);
}

void TStatusNotifierItem::SetRegistered(bool v) {
    const bool changed = v != FRegistered;
    FRegistered = v;
    // A missing watcher is news even when the item was never registered:
    // the owner falls back to another way of showing the icon.
    if ((changed || !v) && FEvents.RegistrationChanged) {
        // Copied before the call, as in ItemMethod, so the handler runs from its own copy even if
        // FEvents changes meanwhile.
        auto handler = FEvents.RegistrationChanged;
        detail::Guarded(nullptr, [&] { handler(v); });
    }
}

// With a connection the floating args are consumed by the emit; without one they are sunk and
// freed so they do not leak.
void TStatusNotifierItem::EmitItemSignal(const char* name, GVariant* args) {
    if (FConnection)
        g_dbus_connection_emit_signal(FConnection, nullptr, ItemPath, kItemInterface, name, args,
                                      nullptr);
    else if (args)
        g_variant_unref(g_variant_ref_sink(args));
}

// No signal: the item interface has none for Id, so clients see the new value only on their next
// read.
void TStatusNotifierItem::SetId(const std::string& v) {
    FId = v;
}

void TStatusNotifierItem::SetTitle(const std::string& v) {
    // Title, tooltip and status signal only on a real change; an equal value emits nothing.
    if (v != FTitle) {
        FTitle = v;
        EmitItemSignal("NewTitle", nullptr);
    }
}

void TStatusNotifierItem::SetToolTip(const std::string& v) {
    if (v != FToolTip) {
        FToolTip = v;
        EmitItemSignal("NewToolTip", nullptr);
    }
}

void TStatusNotifierItem::SetStatus(const std::string& v) {
    if (v != FStatus) {
        FStatus = v;
        // NewStatus is the only item signal that carries the new value.
        EmitItemSignal("NewStatus", g_variant_new("(s)", v.c_str()));
    }
}

void TStatusNotifierItem::SetIcon(std::vector<TSniPixmap> v) {
    // The icon is not compared, so every call emits NewIcon.
    FIcon = std::move(v);
    EmitItemSignal("NewIcon", nullptr);
}

void TStatusNotifierItem::SetMenu(TMenu* v) {
    // Moves the change subscription from the old menu to the new one and counts as a layout
    // change, so clients fetch again; passing the current menu does nothing.
    if (v == FMenu)
        return;
    if (FMenu)
        FMenu->RemoveChangeHandler(FMenuHandler);
    FMenu = v;
    FMenuHandler = 0;
    if (v)
        FMenuHandler = v->AddChangeHandler([this](TMenu*, TMenuItem*, bool) { MenuChanged(); });
    MenuChanged();
}

void TStatusNotifierItem::ForgetMenu() {
    // Unlike SetMenu, leaves the old menu's handler list untouched and only forgets the pointer
    // and handler id.
    FMenu = nullptr;
    FMenuHandler = 0;
    MenuChanged();
}

void TStatusNotifierItem::MenuChanged() {
    // The revision rises even while stopped, so it keeps increasing for the object's life. The
    // idle collapses bursts: three changes before it runs raise the revision by 3 and send one
    // LayoutUpdated with the final value.
    ++FLayoutRevision;
    // Several changes in a row make one signal.
    if (FConnection && !FLayoutIdle)
        FLayoutIdle = g_idle_add(Glue::LayoutIdle, this);
}

} // namespace ui
