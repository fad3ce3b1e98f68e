#include "ui/Application.h"

#include "ui/Dialogs.h"
#include "ui/Fonts.h"
#include "ui/Forms.h"
#include "ui/Internal.h"
#include "ui/Screen.h"

#include <cstdio>
#include <glib.h>
#include <gtk/gtk.h>
#include <memory>
#include <unistd.h>

namespace ui {

TApplication* Application = nullptr;
TScreen* Screen = nullptr;

namespace {

// The two process-wide objects live from start-up to exit; the application
// goes first, so the forms it owns can still tell the screen they are gone.
struct Globals {
    Globals() {
        Screen = new TScreen(nullptr);
        Application = new TApplication(nullptr);
    }
    ~Globals() {
        delete Application;
        Application = nullptr;
        delete Screen;
        Screen = nullptr;
    }
} gGlobals;

} // namespace

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {
    FIcon.OnChange = [this](TObject*) { IconChanged(); };
}

TApplication::~TApplication() {
    SetComponentState(csDestroying, true);
    DestroyComponents();
}

void TApplication::Initialize() {
    detail::RequireGtk();
    LoadFontConfiguration();
}

void TApplication::FormCreated(TCustomForm* f) {
    if (!FMainForm) {
        FMainForm = f;
        f->HandleNeeded();
    }
}

void TApplication::FormDestroyed(TCustomForm* f) {
    if (FMainForm == f)
        FMainForm = nullptr;
}

void TApplication::Run() {
    if (FMainForm && ShowMainForm && !FTerminated)
        FMainForm->Show();
    while (!FTerminated && FMainForm)
        HandleMessage();
}

void TApplication::Terminate() {
    FTerminated = true;
    g_main_context_wakeup(nullptr);
}

void TApplication::ProcessMessages() {
    // Everything ready now, but bounded: an always-ready idle source must not
    // keep a bounded wait of the caller from ending.
    for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

void TApplication::HandleMessage() {
    g_main_context_iteration(nullptr, TRUE);
}

void TApplication::HandleException(TObject* Sender) {
    std::exception_ptr ep = std::current_exception();
    if (!ep)
        return;
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        if (OnException)
            OnException(Sender, e);
        else
            ShowException(e);
    } catch (...) {
        Exception e("Unknown exception.");
        if (OnException)
            OnException(Sender, e);
        else
            ShowException(e);
    }
}

void TApplication::ShowException(const std::exception& E) {
    std::string msg = E.what();
    // As the VCL does: a message that ends in a letter or digit gets a period.
    if (!msg.empty() && static_cast<unsigned char>(msg.back()) > '.')
        msg += '.';
    if (detail::PaintDepth() > 0) {
        // No nested loop inside a draw: show it once the drawing is done.
        g_idle_add(
            [](gpointer p) -> gboolean {
                std::unique_ptr<std::string> m(static_cast<std::string*>(p));
                if (Application)
                    Application->MessageBox(*m,
                                            Application->Title().empty() ? std::string("Error")
                                                                         : Application->Title(),
                                            MB_OK | MB_ICONERROR);
                return G_SOURCE_REMOVE;
            },
            new std::string(msg));
        return;
    }
    MessageBox(msg, FTitle.empty() ? std::string("Error") : FTitle, MB_OK | MB_ICONERROR);
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
    return ApplicationMessageBox(Text, Caption, Flags);
}

void TApplication::SetTitle(const std::string& v) {
    FTitle = v;
    // GLib takes the application name once; later titles only change ours.
    static bool named = false;
    if (!named)
        g_set_application_name(v.c_str());
    named = true;
}

std::string TApplication::ExeName() const {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool TApplication::Active() const {
    if (!Screen)
        return false;
    for (int i = 0; i < Screen->FormCount(); ++i)
        if (Screen->Forms(i)->Active())
            return true;
    return false;
}

void TApplication::IconChanged() {
    if (!Screen)
        return;
    // Forms without an icon of their own show the application's.
    for (int i = 0; i < Screen->FormCount(); ++i) {
        TIcon* icon = Screen->Forms(i)->Icon();
        if (icon->Empty() && icon->OnChange)
            icon->OnChange(this);
    }
}

} // namespace ui
