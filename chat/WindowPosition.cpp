/*
 * Computes the main window's restored bounds. It reads stored scale and zoom values with fallbacks
 * to 1.0, scales a rectangle, and moves it into a monitor's work area.
 */
#include "WindowPosition.h"

#include "tav/IniFiles.h"

#include <algorithm>
#include <cmath>

namespace chat {

double UsableScale(std::optional<std::string_view> Stored) {
    if (!Stored)
        return 1.0;
    const auto value = tav::TryStrToFloat(*Stored);
    if (!value || !std::isfinite(*value) || *value <= 0.0)
        return 1.0;
    return *value;
}

double UsableZoom(double Zoom) {
    // Written as a negated range test so that NaN, which fails both comparisons, also falls back
    // to 1.0.
    if (!(Zoom >= 0.5 && Zoom <= 4.0))
        return 1.0;
    return Zoom;
}

ui::TRect ScaleBounds(const ui::TRect& Bounds, double Ratio) {
    // Width and height are scaled on their own: left 101 and width 301 at 1.5 give 152 and 452.
    auto scale = [Ratio](int v) { return static_cast<int>(std::lround(v * Ratio)); };
    const int left = scale(Bounds.Left);
    const int top = scale(Bounds.Top);
    return ui::Bounds(left, top, scale(Bounds.Width()), scale(Bounds.Height()));
}

namespace {

long long Overlap(const ui::TRect& a, const ui::TRect& b) {
    const ui::TRect x = a.Intersect(b);
    return static_cast<long long>(x.Width()) * x.Height();
}

} // namespace

ui::TRect KeepOnScreen(const ui::TRect& R, const std::vector<ui::TRect>& WorkAreas,
                       const ui::TRect& PrimaryWorkArea) {
    ui::TRect area = PrimaryWorkArea;
    // Starting at 0 means only a positive overlap picks a monitor; on a tie the first one listed
    // stays.
    long long best = 0;
    for (const ui::TRect& wa : WorkAreas) {
        const long long o = Overlap(R, wa);
        if (o > best) {
            best = o;
            area = wa;
        }
    }
    int width = std::min(R.Width(), area.Width());
    int height = std::min(R.Height(), area.Height());
    int left = R.Left;
    int top = R.Top;
    if (left < area.Left)
        left = area.Left;
    if (left + width > area.Right)
        left = area.Right - width;
    if (top < area.Top)
        top = area.Top;
    if (top + height > area.Bottom)
        top = area.Bottom - height;
    return ui::Bounds(left, top, width, height);
}

} // namespace chat
