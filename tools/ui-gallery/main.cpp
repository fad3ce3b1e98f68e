// ui-gallery: a window with every standard control of the form library.
//   ui-gallery                     shows the window (and the tray icon)
//   ui-gallery --screenshot FILE   draws the window into FILE (PNG) and exits
#include "GalleryForm.h"
#include "ui/Bitmap.h"

#include <cstdio>
#include <cstring>
#include <gtk/gtk.h>
#include <memory>
#include <string>

using namespace ui;

namespace {

void Pump(int ms) {
    const gint64 end = g_get_monotonic_time() + ms * 1000LL;
    while (g_get_monotonic_time() < end) {
        Application->ProcessMessages();
        g_usleep(1000);
    }
}

int Screenshot(const std::string& file) {
    auto form = std::make_unique<TGalleryForm>(nullptr, false);
    // Away from the pointer, so no control shows its hover state, and
    // without keyboard focus, so none shows a focus ring or a caret.
    form->SetPosition(poDesigned);
    form->SetBounds(-4000, -4000, form->Width(), form->Height());
    form->Show();
    for (int i = 0; i < 3000 && !gtk_widget_get_mapped(form->Widget()); ++i)
        Pump(1);
    gtk_window_set_focus(GTK_WINDOW(form->Window()), nullptr);
    Pump(300);
    TBitmap shot(form->ClientWidth(), form->ClientHeight());
    form->PaintTo(*shot.Canvas(), 0, 0);
    shot.SaveToFile(file);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string screenshot;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            screenshot = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: ui-gallery [--screenshot FILE]\n"
                        "  Shows a window with every standard control of the form library.\n"
                        "  --screenshot FILE  draws the window into FILE (PNG) and exits\n");
            return 0;
        } else {
            std::fprintf(stderr, "ui-gallery: unknown argument \"%s\" (try --help)\n", argv[i]);
            return 2;
        }
    }
    try {
        Application->Initialize();
        Application->SetTitle("Form library gallery");
        if (!screenshot.empty())
            return Screenshot(screenshot);
        TGalleryForm* form = nullptr;
        Application->CreateForm(form);
        Application->Run();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ui-gallery: %s\n", e.what());
        return 1;
    }
}
