#pragma once
// Window messages: the message record, the message numbers the library
// uses, and sending and posting to a window handle, in this process or in
// another process of the same user.
//
// A handle of another process is reached through that window's socket in the
// per-user folder $XDG_RUNTIME_DIR/winenv/ (owner-only). Only the numbers
// travel (message, wParam, lParam, result); pointers in lParam mean nothing
// across processes. A send to another process waits at most 5 seconds, so a
// hung peer cannot freeze the sender.

#include "ui/Types.h"

#include <cstdint>

namespace ui {

struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

inline constexpr UINT WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
                      WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007,
                      WM_KILLFOCUS = 0x0008, WM_ENABLE = 0x000A, WM_SETTEXT = 0x000C,
                      WM_GETTEXT = 0x000D, WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUIT = 0x0012,
                      WM_ERASEBKGND = 0x0014, WM_SHOWWINDOW = 0x0018, WM_ACTIVATEAPP = 0x001C,
                      WM_SETCURSOR = 0x0020, WM_GETMINMAXINFO = 0x0024,
                      WM_WINDOWPOSCHANGED = 0x0047, WM_NCHITTEST = 0x0084, WM_KEYDOWN = 0x0100,
                      WM_KEYUP = 0x0101, WM_CHAR = 0x0102, WM_SYSKEYDOWN = 0x0104,
                      WM_SYSKEYUP = 0x0105, WM_SYSCOMMAND = 0x0112, WM_TIMER = 0x0113,
                      WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202,
                      WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205,
                      WM_RBUTTONDBLCLK = 0x0206, WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208,
                      WM_MBUTTONDBLCLK = 0x0209, WM_MOUSEWHEEL = 0x020A, WM_MOUSEHWHEEL = 0x020E,
                      WM_MOUSELEAVE = 0x02A3, WM_DPICHANGED = 0x02E0, WM_THEMECHANGED = 0x031A,
                      WM_DWMCOLORIZATIONCOLORCHANGED = 0x0320, WM_USER = 0x0400, WM_APP = 0x8000;

// The library's own notifications (the VCL's component messages).
inline constexpr UINT CM_BASE = 0xB000, CM_ACTIVATE = CM_BASE + 0, CM_DEACTIVATE = CM_BASE + 1,
                      CM_DIALOGKEY = CM_BASE + 5, CM_DIALOGCHAR = CM_BASE + 6,
                      CM_PARENTFONTCHANGED = CM_BASE + 8, CM_PARENTCOLORCHANGED = CM_BASE + 9,
                      CM_VISIBLECHANGED = CM_BASE + 11, CM_ENABLEDCHANGED = CM_BASE + 12,
                      CM_COLORCHANGED = CM_BASE + 13, CM_FONTCHANGED = CM_BASE + 14,
                      CM_CURSORCHANGED = CM_BASE + 15, CM_TEXTCHANGED = CM_BASE + 18,
                      CM_MOUSEENTER = CM_BASE + 19, CM_MOUSELEAVE = CM_BASE + 20,
                      CM_SHOWINGCHANGED = CM_BASE + 25, CM_ENTER = CM_BASE + 26,
                      CM_EXIT = CM_BASE + 27, CM_HINTSHOW = CM_BASE + 48, CM_RELEASE = CM_BASE + 33,
                      CM_FONTSCHANGED = CM_BASE + 70;

// WM_ACTIVATE codes (low word of wParam).
inline constexpr WPARAM WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2;
// WM_SIZE codes.
inline constexpr WPARAM SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
// WM_SYSCOMMAND codes of the system menu.
inline constexpr WPARAM SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020,
                        SC_MAXIMIZE = 0xF030, SC_CLOSE = 0xF060, SC_RESTORE = 0xF120,
                        SC_KEYMENU = 0xF100;
// WM_NCHITTEST answers.
inline constexpr LRESULT HTNOWHERE = 0, HTCLIENT = 1, HTCAPTION = 2, HTSYSMENU = 3, HTMINBUTTON = 8,
                         HTMAXBUTTON = 9, HTLEFT = 10, HTRIGHT = 11, HTTOP = 12, HTTOPLEFT = 13,
                         HTTOPRIGHT = 14, HTBOTTOM = 15, HTBOTTOMLEFT = 16, HTBOTTOMRIGHT = 17,
                         HTCLOSE = 20, HTTRANSPARENT = -1;
// Key-state bits of mouse messages.
inline constexpr WPARAM MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08,
                        MK_MBUTTON = 0x10;

constexpr LPARAM MakeLParam(int lo, int hi) {
    return static_cast<LPARAM>(static_cast<uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
constexpr int16_t LoWordSigned(LPARAM v) {
    return static_cast<int16_t>(v & 0xFFFF);
}
constexpr int16_t HiWordSigned(LPARAM v) {
    return static_cast<int16_t>((v >> 16) & 0xFFFF);
}
constexpr uint16_t LoWord(uint64_t v) {
    return static_cast<uint16_t>(v & 0xFFFF);
}
constexpr uint16_t HiWord(uint64_t v) {
    return static_cast<uint16_t>((v >> 16) & 0xFFFF);
}

// Sends and waits for the answer: in this process the window's WndProc runs
// on the main thread (a call from another thread waits for the main thread);
// to another process the answer comes through its socket. 0 when the window
// does not exist or does not answer in time.
LRESULT SendMessage(HWND hWnd, UINT Msg, WPARAM wParam = 0, LPARAM lParam = 0);
// As SendMessage with a time limit for another process; false when the
// window does not exist or the limit passed. result may be nullptr.
bool SendMessageTimeout(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, unsigned timeoutMs,
                        LRESULT* result);
// Queues the message; it runs later on the receiving main loop. Callable
// from any thread. False when the window does not exist.
bool PostMessage(HWND hWnd, UINT Msg, WPARAM wParam = 0, LPARAM lParam = 0);

// True when the handle names a live window (another process's: one that
// listens and answers).
bool IsWindow(HWND hWnd);
// The process that owns a handle.
uint32_t GetWindowProcessId(HWND hWnd);

} // namespace ui
