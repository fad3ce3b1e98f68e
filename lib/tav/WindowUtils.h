#pragma once
// Tav's window helpers (bringing a window to the front, the dark title bar)
// are the form library's; this unit forwards to them. A program that calls
// them links platform::ui.

#include "ui/WindowUtils.h"

#include <cstdint>

namespace tav {

// Restores and activates a top-level window of this process.
inline void BringWindowToFront(uint64_t window) {
    ui::BringWindowToFront(window);
}

// Switches the window's frame to the dark or the normal look; errors are ignored.
inline void SetDarkTitleBar(uint64_t window, bool dark) {
    ui::SetDarkTitleBar(window, dark);
}

} // namespace tav
