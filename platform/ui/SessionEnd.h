#pragma once
// The end of the desktop session as a window message: what WM_ENDSESSION
// tells a Windows program when the user logs off or the system shuts down.

#include "ui/Types.h"

namespace ui {

inline constexpr UINT WM_QUERYENDSESSION = 0x0011, WM_ENDSESSION = 0x0016;

// From now on WM_ENDSESSION (wParam 1, lParam 0) is posted to the window
// when the session ends for the process: on SIGTERM, SIGHUP or SIGINT, and
// when the desktop's session manager (org.gnome.SessionManager on the
// session bus, which the process registers with as a client) ends the
// session or asks the client to stop. The message arrives on the main loop.
// Calling it again points the notice at another window.
void WatchEndSession(HWND Window);

} // namespace ui
