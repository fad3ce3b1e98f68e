#pragma once
// Shared helpers of the library's own sources. Not for users of ui/.

#include "ui/Types.h"

#include <cstddef>
#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace ui {
class TControl;
class TWinControl;
class TCustomForm;
} // namespace ui

namespace ui::detail {

// gtk_init once (no arguments). False when there is no display.
bool EnsureGtk();
// Like EnsureGtk, but throws EOutOfResources("Cannot open the display.").
void RequireGtk();

bool IsMainThread();

// Runs f; an exception that leaves it goes to Application->HandleException.
// Every entry from GTK or GLib into user code goes through here, since an
// exception must never unwind through C frames.
void Guarded(TObject* sender, const std::function<void()>& f) noexcept;
void HandleCurrentException(TObject* sender) noexcept;

// Writes the file under a temporary name and renames it over the target.
// Throws Exception with the reason on failure.
void WriteFileAtomically(const std::string& fileName, const void* data, size_t size);

// The control a widget belongs to (walking up the widget parents), or nullptr.
TWinControl* ControlOfWidget(GtkWidget* w);

// Handle table.
HWND RegisterWindow(TWinControl* control);
void UnregisterWindow(HWND h);
TWinControl* LocalWindow(HWND h);

// Cross-process listening of top-level windows (Messages.cpp).
void StartListening(HWND h);
void StopListening(HWND h);
std::string WindowSocketPath(HWND h); // empty when no usable folder

// Runs f on the main thread and waits for it (from the main thread: at once).
// Served by the main loop and by TThread::WaitFor on the main thread.
void RunOnMainThread(const std::function<void()>& f);

// Moves a child widget to the top (or bottom) of its parent's stacking order.
void RestackWidget(GtkWidget* w, bool toTop);

// Above zero while GTK draws a control; a message box must wait until then.
int PaintDepth();

// Mouse tracking shared by all controls (Controls.cpp).
void ForgetControl(TControl* c);

// Virtual-key code of a GDK key event's hardware key.
uint16_t VirtualKeyOf(unsigned keyval, unsigned hardwareKeycode, int group);
TShiftState ShiftStateOf(unsigned gdkState);

} // namespace ui::detail
