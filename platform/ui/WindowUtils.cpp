/*
 * Looks up a window of this process by its handle and acts on the form behind it; handles that do
 * not map to a TCustomForm are ignored, and BringWindowToFront returns false for them.
 */
#include "ui/WindowUtils.h"

#include "ui/Forms.h"
#include "ui/Internal.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace ui {

bool BringWindowToFront(HWND hWnd) {
    auto* f = dynamic_cast<TCustomForm*>(detail::LocalWindow(hWnd));
    if (!f)
        return false;
    if (f->WindowState() == wsMinimized)
        f->Perform(WM_SYSCOMMAND, SC_RESTORE);
    if (!f->Visible())
        f->Show();
    GtkWidget* w = f->Window();
    guint32 time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_X11
    GdkWindow* gw = gtk_widget_get_window(w);
    // Outside an event there is no current time, so on X11 the server's time is fetched for the
    // present call.
    if (time == GDK_CURRENT_TIME && gw && GDK_IS_X11_WINDOW(gw))
        time = gdk_x11_get_server_time(gw);
#endif
    gtk_window_deiconify(GTK_WINDOW(w));
    gtk_window_present_with_time(GTK_WINDOW(w), time);
    if (GdkWindow* g = gtk_widget_get_window(w))
        gdk_window_raise(g);
    gtk_widget_queue_draw(w);
    return true;
}

void SetDarkTitleBar(HWND hWnd, bool Dark) {
    if (auto* f = dynamic_cast<TCustomForm*>(detail::LocalWindow(hWnd)))
        f->SetDarkTitleBar(Dark);
}

} // namespace ui
