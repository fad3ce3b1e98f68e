/*
 * Reads and writes the clipboard as text through GTK, and falls back to a string held in the
 * object when GTK cannot be started. Each method asks SystemClipboard anew, so the choice between
 * the display clipboard and the local string is made per call.
 */
#include "ui/Clipboard.h"

#include "ui/Internal.h"

#include <gtk/gtk.h>

namespace ui {

namespace {

GtkClipboard* SystemClipboard() {
    if (!detail::EnsureGtk())
        return nullptr;
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// Valid text is returned unchanged; otherwise GLib substitutes the bad sequences and its buffer is
// freed once copied.
std::string ValidUtf8(const std::string& s) {
    if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr))
        return s;
    gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

} // namespace

std::string TClipboard::AsText() {
    GtkClipboard* cb = SystemClipboard();
    if (!cb)
        return FLocalSet ? FLocal : std::string();
    gchar* t = gtk_clipboard_wait_for_text(cb);
    std::string s = t ? t : "";
    g_free(t);
    return s;
}

void TClipboard::SetAsText(const std::string& Value) {
    const std::string text = ValidUtf8(Value);
    GtkClipboard* cb = SystemClipboard();
    if (!cb) {
        FLocal = text;
        FLocalSet = true;
        return;
    }
    gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
    // Hand a copy to the clipboard manager, so the text stays after exit.
    gtk_clipboard_set_can_store(cb, nullptr, 0);
    gtk_clipboard_store(cb);
}

bool TClipboard::HasFormat(unsigned Format) {
    // Any format other than these two reports false without looking at the clipboard.
    if (Format != CF_TEXT && Format != CF_UNICODETEXT)
        return false;
    GtkClipboard* cb = SystemClipboard();
    if (!cb)
        return FLocalSet;
    return gtk_clipboard_wait_is_text_available(cb);
}

void TClipboard::Clear() {
    GtkClipboard* cb = SystemClipboard();
    if (!cb) {
        FLocal.clear();
        FLocalSet = false;
        return;
    }
    // Taking the clipboard with a private target that offers no text
    // empties it for everyone, whoever owned it before.
    static GtkTargetEntry none{const_cast<gchar*>("application/x-murmel-empty"), 0, 0};
    gtk_clipboard_set_with_data(
        cb, &none, 1, [](GtkClipboard*, GtkSelectionData*, guint, gpointer) {},
        [](GtkClipboard*, gpointer) {}, nullptr);
}

TClipboard* Clipboard() {
    // A function-local static, created on the first call and shared by every caller afterwards.
    static TClipboard clipboard;
    return &clipboard;
}

} // namespace ui
