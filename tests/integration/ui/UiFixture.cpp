/*
 * Helpers that drive the toolkit from tests: a display check that also initializes the application
 * once, timed loop pumping, and builders for synthetic key, button, motion and scroll events. Each
 * builder takes the GdkWindow of the control's widget, fills a GdkEvent marked send_event with
 * window and screen coordinates, attaches the default seat's keyboard or pointer, dispatches it
 * with gtk_main_do_event and frees it. The widget must already have a GdkWindow, as after
 * ShowAndSettle.
 */
#include "UiFixture.h"

#include <cstdlib>
#include <gtk/gtk.h>
#include <thread>

namespace uitest {

bool HaveDisplay() {
    // A function-local static, so the DISPLAY check and Initialize run at most once per process; a
    // throwing Initialize is remembered as having no display.
    static const bool ok = [] {
        const char* d = std::getenv("DISPLAY");
        // An unset or empty DISPLAY gives false without touching the toolkit.
        if (!d || !*d)
            return false;
        try {
            ui::Application->Initialize();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return ok;
}

void WaitALittle() {
    // Sleeping 1 ms between pumps keeps the wait loops from spinning a core.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Settle(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Unlike PumpUntil this always pumps for the full time, with no early exit.
    while (std::chrono::steady_clock::now() < end) {
        ui::Application->ProcessMessages();
        WaitALittle();
    }
}

void ShowAndSettle(ui::TCustomForm& f) {
    f.Show();
    // The PumpUntil result is ignored (default limit 3000 ms); the following 150 ms lets layout
    // and drawing finish after mapping.
    PumpUntil([&] { return gtk_widget_get_mapped(f.Widget()) != 0; });
    Settle(150);
}

namespace {

GdkDevice* Keyboard() {
    return gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default()));
}
GdkDevice* Pointer() {
    return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
}

} // namespace

void SendKey(ui::TCustomForm& f, unsigned keyval, unsigned state, bool press) {
    GdkWindow* win = gtk_widget_get_window(f.Window());
    GdkEvent* e = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    // The event gets its own reference to the window because gdk_event_free drops it.
    e->key.window = GDK_WINDOW(g_object_ref(win));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.state = state;
    e->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    // Keycode and group come from the first keymap entry; when the keyval has no entry they keep
    // the values gdk_event_new gave them.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                          keyval, &keys, &n) &&
        n > 0) {
        e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        e->key.group = static_cast<guint8>(keys[0].group);
    }
    // keys is freed on both paths; g_free ignores null.
    g_free(keys);
    gdk_event_set_device(e, Keyboard());
    gtk_main_do_event(e);
    gdk_event_free(e);
}

void TypeKey(ui::TCustomForm& f, unsigned keyval, unsigned state) {
    SendKey(f, keyval, state, true);
    SendKey(f, keyval, state, false);
}

void SendButton(ui::TWinControl& c, int x, int y, unsigned button, bool press, unsigned time,
                unsigned state) {
    GdkWindow* win = gtk_widget_get_window(c.Widget());
    gint ox = 0, oy = 0;
    gdk_window_get_origin(win, &ox, &oy);
    GdkEvent* e = gdk_event_new(press ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE);
    e->button.window = GDK_WINDOW(g_object_ref(win));
    e->button.send_event = TRUE;
    e->button.time = time;
    e->button.x = x;
    e->button.y = y;
    // Screen coordinates are the window origin plus the local point: a window at (100, 50) and x =
    // 10 gives x_root 110.
    e->button.x_root = ox + x;
    e->button.y_root = oy + y;
    e->button.button = button;
    e->button.state = state;
    gdk_event_set_device(e, Pointer());
    gtk_main_do_event(e);
    gdk_event_free(e);
}

void Click(ui::TWinControl& c, int x, int y, unsigned time, unsigned button) {
    SendButton(c, x, y, button, true, time);
    // The release comes 1 ms after the press and carries the held button's mask: button 1 gets
    // BUTTON1_MASK, any other button gets BUTTON3_MASK.
    SendButton(c, x, y, button, false, time + 1, button == 1 ? GDK_BUTTON1_MASK : GDK_BUTTON3_MASK);
}

void SendMotion(ui::TWinControl& c, int x, int y) {
    GdkWindow* win = gtk_widget_get_window(c.Widget());
    gint ox = 0, oy = 0;
    gdk_window_get_origin(win, &ox, &oy);
    GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
    e->motion.window = GDK_WINDOW(g_object_ref(win));
    e->motion.send_event = TRUE;
    e->motion.time = GDK_CURRENT_TIME;
    e->motion.x = x;
    e->motion.y = y;
    e->motion.x_root = ox + x;
    e->motion.y_root = oy + y;
    gdk_event_set_device(e, Pointer());
    gtk_main_do_event(e);
    gdk_event_free(e);
}

void SendScroll(ui::TWinControl& c, int x, int y, bool up) {
    GdkWindow* win = gtk_widget_get_window(c.Widget());
    gint ox = 0, oy = 0;
    gdk_window_get_origin(win, &ox, &oy);
    GdkEvent* e = gdk_event_new(GDK_SCROLL);
    e->scroll.window = GDK_WINDOW(g_object_ref(win));
    e->scroll.send_event = TRUE;
    e->scroll.time = GDK_CURRENT_TIME;
    e->scroll.x = x;
    e->scroll.y = y;
    e->scroll.x_root = ox + x;
    e->scroll.y_root = oy + y;
    e->scroll.direction = up ? GDK_SCROLL_UP : GDK_SCROLL_DOWN;
    gdk_event_set_device(e, Pointer());
    gtk_main_do_event(e);
    gdk_event_free(e);
}

} // namespace uitest
