// Rendering fallbacks decided from the desktop. Kept apart because the X11
// headers define names (None, Status, Bool) that clash with ordinary code.
#include "webview/Internal.h"

#include <cstdlib>
#include <dirent.h>
#include <gtk/gtk.h>
#include <string>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace webview::detail {

namespace {

bool HasRenderNode() {
    DIR* dir = opendir("/dev/dri");
    if (!dir)
        return false;
    bool found = false;
    while (dirent* entry = readdir(dir))
        if (std::string(entry->d_name).rfind("renderD", 0) == 0)
            found = true;
    closedir(dir);
    return found;
}

} // namespace

bool WantsCompositingFallback() {
    if (std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"))
        return false; // the user's choice; the engine reads it itself
    // Without a GPU render node everything is drawn by the software GL
    // driver, and the compositing path then shows frames seconds late.
    if (!HasRenderNode())
        return true;
#ifdef GDK_WINDOWING_X11
    // An X server without direct rendering (a virtual framebuffer) forces the
    // same software path even on a machine with a GPU.
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        Display* x = gdk_x11_display_get_xdisplay(display);
        int opcode = 0;
        int event = 0;
        int error = 0;
        const bool dri3 = XQueryExtension(x, "DRI3", &opcode, &event, &error);
        const bool dri2 = XQueryExtension(x, "DRI2", &opcode, &event, &error);
        if (!dri3 && !dri2)
            return true;
    }
#endif
    return false;
}

} // namespace webview::detail
