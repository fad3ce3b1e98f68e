/*
 * Answers monitor and screen-geometry queries by rereading the GDK display on every call through
 * Refresh, which rewrites a list of TMonitor objects that only grows, with FMonitorCount marking
 * how many are current. Point lookups pick the monitor at the smallest squared distance, rectangle
 * lookups the one with the largest overlap, and window lookups go through the window's parent
 * form. The screen also keeps the process's forms in registration order, reports the first active
 * one, and sends cursor changes to each form's controls.
 */
#include "ui/Screen.h"

#include "ui/Fonts.h"
#include "ui/Forms.h"
#include "ui/Internal.h"

#include <cmath>
#include <gdk/gdk.h>
#include <limits>

namespace ui {

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner) {}

TScreen::~TScreen() {
    // Owns every TMonitor ever created, including ones past FMonitorCount.
    for (auto* m : FMonitors)
        delete m;
}

int TScreen::PixelsPerInch() {
    // A positive value from SetPixelsPerInch wins; 0 or a negative value falls through to the
    // desktop.
    if (FPixelsPerInchOverride > 0)
        return FPixelsPerInchOverride;
    GdkScreen* s = gdk_screen_get_default();
    if (s) {
        const double r = gdk_screen_get_resolution(s);
        // Rounded to nearest, so a resolution of 120.4 gives 120; a non-positive value or no
        // screen gives 96.
        if (r > 0)
            return static_cast<int>(std::lround(r));
    }
    return 96;
}

void TScreen::Refresh() {
    struct Info {
        TRect bounds, work;
        bool primary;
        int scale;
    };
    std::vector<Info> infos;
    GdkDisplay* d = gdk_display_get_default();
    if (d) {
        GdkMonitor* primary = gdk_display_get_primary_monitor(d);
        const int n = gdk_display_get_n_monitors(d);
        for (int i = 0; i < n; ++i) {
            GdkMonitor* m = gdk_display_get_monitor(d, i);
            GdkRectangle g, w;
            gdk_monitor_get_geometry(m, &g);
            gdk_monitor_get_workarea(m, &w);
            infos.push_back({Bounds(g.x, g.y, g.width, g.height),
                             Bounds(w.x, w.y, w.width, w.height), m == primary,
                             gdk_monitor_get_scale_factor(m)});
        }
    }
    // No display or no monitors: one 1024 x 768 primary monitor at scale 1, so every later lookup
    // has at least one monitor.
    if (infos.empty())
        infos.push_back({Bounds(0, 0, 1024, 768), Bounds(0, 0, 1024, 768), true, 1});
    bool anyPrimary = false;
    for (auto& i : infos)
        anyPrimary = anyPrimary || i.primary;
    // Makes sure some monitor is primary, so PrimaryMonitor's search finds one.
    if (!anyPrimary)
        infos[0].primary = true;
    // Existing objects are reused in display order, so index i keeps mapping to the same TMonitor
    // pointer across refreshes.
    while (FMonitors.size() < infos.size())
        FMonitors.push_back(new TMonitor());
    // Monitors that went away stay allocated (pointers handed out stay
    // valid) but are no longer counted.
    const int ppi = PixelsPerInch();
    for (size_t i = 0; i < infos.size(); ++i) {
        TMonitor* m = FMonitors[i];
        m->FNum = static_cast<int>(i);
        m->FBounds = infos[i].bounds;
        m->FWorkArea = infos[i].work;
        m->FPrimary = infos[i].primary;
        m->FScale = infos[i].scale;
        // Every monitor gets the same screen-wide resolution.
        m->FPixelsPerInch = ppi;
    }
    FMonitorCount = static_cast<int>(infos.size());
}

int TScreen::MonitorCount() {
    Refresh();
    return FMonitorCount;
}

TMonitor* TScreen::Monitors(int Index) {
    Refresh();
    // Bounds are checked against the current count, not the allocated list.
    if (Index < 0 || Index >= FMonitorCount)
        throw EInvalidOperation("List index out of bounds (" + std::to_string(Index) + ")");
    return FMonitors[static_cast<size_t>(Index)];
}

TMonitor* TScreen::PrimaryMonitor() {
    Refresh();
    for (int i = 0; i < FMonitorCount; ++i)
        if (FMonitors[static_cast<size_t>(i)]->Primary())
            return FMonitors[static_cast<size_t>(i)];
    return FMonitors[0];
}

namespace {

long DistanceSq(const TRect& r, TPoint p) {
    // Right and Bottom are exclusive: with Left 0 and Right 1920, X 1920 is 1 pixel away, X -5 is
    // 5, and any X from 0 to 1919 is 0.
    const long dx = p.X < r.Left ? r.Left - p.X : (p.X >= r.Right ? p.X - r.Right + 1 : 0);
    const long dy = p.Y < r.Top ? r.Top - p.Y : (p.Y >= r.Bottom ? p.Y - r.Bottom + 1 : 0);
    return dx * dx + dy * dy;
}

} // namespace

TMonitor* TScreen::MonitorFromPoint(TPoint p, TMonitorDefaultTo Default) {
    Refresh();
    TMonitor* nearest = nullptr;
    long best = std::numeric_limits<long>::max();
    for (int i = 0; i < FMonitorCount; ++i) {
        TMonitor* m = FMonitors[static_cast<size_t>(i)];
        const long d = DistanceSq(m->BoundsRect(), p);
        // A containing monitor wins at once; Default only matters when the point is outside every
        // monitor.
        if (d == 0)
            return m;
        // Strict < keeps the lower-indexed monitor on ties.
        if (d < best) {
            best = d;
            nearest = m;
        }
    }
    switch (Default) {
    case mdNull:
        return nullptr;
    case mdPrimary:
        return PrimaryMonitor();
    default:
        return nearest;
    }
}

TMonitor* TScreen::MonitorFromRect(const TRect& r, TMonitorDefaultTo Default) {
    Refresh();
    TMonitor* best = nullptr;
    long bestArea = 0;
    for (int i = 0; i < FMonitorCount; ++i) {
        TMonitor* m = FMonitors[static_cast<size_t>(i)];
        const TRect x = m->BoundsRect().Intersect(r);
        const long area = static_cast<long>(x.Width()) * x.Height();
        // Only a positive overlap can be picked; equal overlaps keep the lower index.
        if (area > bestArea) {
            bestArea = area;
            best = m;
        }
    }
    if (best)
        return best;
    // No overlap: the rectangle's center decides, with Default applied as in MonitorFromPoint.
    return MonitorFromPoint(r.CenterPoint(), Default);
}

TMonitor* TScreen::MonitorFromWindow(HWND h, TMonitorDefaultTo Default) {
    // Only windows of this process with a parent form are located; anything else gives the primary
    // monitor unless Default is mdNull, even for mdNearest.
    if (auto* c = detail::LocalWindow(h))
        if (auto* f = c->ParentForm())
            return MonitorFromRect(f->BoundsRect(), Default);
    return Default == mdNull ? nullptr : PrimaryMonitor();
}

TRect TScreen::DesktopRect() {
    Refresh();
    TRect u = FMonitors[0]->BoundsRect();
    for (int i = 1; i < FMonitorCount; ++i) {
        const TRect r = FMonitors[static_cast<size_t>(i)]->BoundsRect();
        // Bounding box of all monitors, gaps included: (0,0,1920,1080) and (1920,0,3840,1200) give
        // (0,0,3840,1200).
        u = {std::min(u.Left, r.Left), std::min(u.Top, r.Top), std::max(u.Right, r.Right),
             std::max(u.Bottom, r.Bottom)};
    }
    return u;
}

TRect TScreen::WorkAreaRect() {
    return PrimaryMonitor()->WorkareaRect();
}

std::vector<std::string> TScreen::Fonts() {
    return FontFamilies();
}

void TScreen::SetCursor(TCursor v) {
    // An unchanged cursor sends nothing.
    if (v == FCursor)
        return;
    FCursor = v;
    for (TCustomForm* f : FForms) {
        // The form itself plus the controls GetTabOrderList adds each receive CM_CURSORCHANGED.
        std::vector<TWinControl*> all{f};
        f->GetTabOrderList(all);
        for (TWinControl* c : all)
            c->Perform(CM_CURSORCHANGED);
    }
}

TCustomForm* TScreen::ActiveForm() const {
    // The first form in registration order whose Active() is true; null when none is.
    for (TCustomForm* f : FForms)
        if (f->Active())
            return f;
    return nullptr;
}

void TScreen::AddForm(TCustomForm* f) {
    FForms.push_back(f);
}

void TScreen::RemoveForm(TCustomForm* f) {
    // Removes every occurrence; a form not in the list leaves it unchanged.
    FForms.erase(std::remove(FForms.begin(), FForms.end(), f), FForms.end());
}

} // namespace ui
