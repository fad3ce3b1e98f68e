#pragma once
// The arithmetic behind the main window's remembered position: the scale a
// position was saved at, scaling bounds to the current resolution, and
// bringing them back onto a monitor.

#include "ui/Types.h"

#include <optional>
#include <string_view>
#include <vector>

namespace chat {

// The stored scale as a usable factor: a missing, empty, unreadable, zero,
// negative or non-finite value counts as 1.0.
double UsableScale(std::optional<std::string_view> Stored);

// A stored zoom factor as the web view takes it: outside 0.5 to 4.0 (or not a
// number) it counts as 1.0.
double UsableZoom(double Zoom);

// Each side multiplied by Ratio and rounded to the nearest integer.
ui::TRect ScaleBounds(const ui::TRect& Bounds, double Ratio);

// Keeps R on screen. The monitor whose work area R overlaps most keeps it;
// R on no monitor goes to the primary one. R is then shifted inside that
// work area (left edge, right edge, top edge, bottom edge, in this order),
// keeping its size, except that a window larger than the work area is cut
// to it so its title bar stays reachable.
ui::TRect KeepOnScreen(const ui::TRect& R, const std::vector<ui::TRect>& WorkAreas,
                       const ui::TRect& PrimaryWorkArea);

} // namespace chat
