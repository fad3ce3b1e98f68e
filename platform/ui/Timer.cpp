#include "ui/Timer.h"

#include "ui/Internal.h"

#include <glib.h>

namespace ui {

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
    Update();
}

TTimer::~TTimer() {
    if (FSource)
        g_source_remove(FSource);
    FSource = 0;
}

void TTimer::SetEnabled(bool v) {
    if (v != FEnabled) {
        FEnabled = v;
        Update();
    }
}

void TTimer::SetInterval(unsigned v) {
    if (v != FInterval) {
        FInterval = v;
        Update();
    }
}

void TTimer::Loaded() {
    TComponent::Loaded();
    Update();
}

void TTimer::Update() {
    if (FSource) {
        g_source_remove(FSource);
        FSource = 0;
    }
    if (!FEnabled || FInterval == 0 || IsLoading() || IsDestroying())
        return;
    FSource = g_timeout_add(
        FInterval,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<TTimer*>(data);
            detail::Guarded(self, [self] { self->Timer(); });
            // The handler may have stopped, restarted or freed the timer: its
            // source is then already gone (GLib ignores the answer), and
            // `self` must not be touched here.
            return G_SOURCE_CONTINUE;
        },
        this);
}

void TTimer::Timer() {
    // A copy runs, so a handler that frees its own timer (and with it the
    // stored handler) finishes on intact captures.
    if (TNotifyEvent handler = OnTimer)
        handler(this);
}

} // namespace ui
