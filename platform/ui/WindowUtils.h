#pragma once
// Window helpers the programs call by handle.

#include "ui/Types.h"

namespace ui {

// Restores a minimised window, shows it, raises it and gives it the focus
// (with the display server's current time, so focus-stealing prevention lets
// it through), then redraws it. A maximised window stays maximised. Only
// windows of this process; false for others and for unknown handles.
bool BringWindowToFront(HWND hWnd);

// The dark variant of the window frame for one window (the _GTK_THEME_VARIANT
// property on X11; a custom title bar follows it too). Errors are ignored.
void SetDarkTitleBar(HWND hWnd, bool Dark);

} // namespace ui
