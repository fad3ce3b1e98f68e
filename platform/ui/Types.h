/*
 * Everything here is a header-only value type, constant or alias. The geometry structs have
 * constexpr members and defaulted equality, so they work in constant expressions and compare field
 * by field. Enums are lifted into namespace ui with using enum, and vk codes with using namespace,
 * so callers write alLeft, mbRight or VK_RETURN unqualified. Flag sets such as TShiftState and
 * TAnchors are plain integers built by or-ing enum bits. Event types are std::function aliases
 * whose reference parameters (Key, Handled, CanClose) are outputs the handler may change.
 */
#pragma once
// Plain value types shared by the whole form library: geometry, window-handle
// and message types, shift states, virtual-key codes and the small enums of
// controls and forms. No GTK here; every header of ui/ may include this one.

#include <algorithm>
#include <cstdint>
#include <functional>

namespace ui {

// Declared here only so the event aliases can take TObject* without including its header.
class TObject;

// ---------------------------------------------------------------- handles
// A window handle names a window of this or another process of the same user:
// the high 32 bits are the owning process id, the low 32 bits a serial number
// within it. 0 is no window.
using HWND = uint64_t;
using HMENU = uint64_t;
using UINT = uint32_t;
using WPARAM = uint64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;

// ---------------------------------------------------------------- geometry
struct TPoint {
    // Members start at zero, so TPoint{} is the origin.
    int X = 0;
    int Y = 0;
    constexpr TPoint() = default;
    constexpr TPoint(int x, int y) : X(x), Y(y) {}
    // Defaulted equality compares X, then Y.
    friend constexpr bool operator==(const TPoint&, const TPoint&) = default;
};

struct TSize {
    // cx is the width and cy the height.
    int cx = 0;
    int cy = 0;
    constexpr TSize() = default;
    constexpr TSize(int w, int h) : cx(w), cy(h) {}
    friend constexpr bool operator==(const TSize&, const TSize&) = default;
};

// Right and Bottom are exclusive, as in GDI.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    constexpr TRect() = default;
    constexpr TRect(int l, int t, int r, int b) : Left(l), Top(t), Right(r), Bottom(b) {}
    // Takes a size instead of edges: FromSize(10, 20, 30, 40) is {10, 20, 40, 60}.
    static constexpr TRect FromSize(int l, int t, int w, int h) { return {l, t, l + w, t + h}; }

    constexpr int Width() const { return Right - Left; }
    constexpr int Height() const { return Bottom - Top; }
    // A zero or negative width or height counts as empty, so TRect{} and any inverted rectangle
    // are empty.
    constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    constexpr TPoint TopLeft() const { return {Left, Top}; }
    constexpr TPoint BottomRight() const { return {Right, Bottom}; }
    // Integer division rounds down for positive sizes, so {0, 0, 5, 5} has its centre at (2, 2).
    constexpr TPoint CenterPoint() const { return {Left + Width() / 2, Top + Height() / 2}; }
    // Right and Bottom are excluded: {10, 10, 20, 20} holds (19, 19) but not (20, 10).
    constexpr bool Contains(TPoint p) const {
        return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom;
    }
    // Rectangles that only share an edge, such as {0, 0, 10, 10} and {10, 0, 20, 10}, do not
    // intersect.
    constexpr bool IntersectsWith(const TRect& r) const {
        return Left < r.Right && r.Left < Right && Top < r.Bottom && r.Top < Bottom;
    }
    constexpr TRect Intersect(const TRect& r) const {
        TRect x{std::max(Left, r.Left), std::max(Top, r.Top), std::min(Right, r.Right),
                std::min(Bottom, r.Bottom)};
        // Disjoint rectangles give TRect{} rather than an inverted result, so callers need only
        // test IsEmpty.
        return x.IsEmpty() ? TRect{} : x;
    }
    // Moves the rectangle and leaves its size unchanged.
    constexpr TRect Offset(int dx, int dy) const {
        return {Left + dx, Top + dy, Right + dx, Bottom + dy};
    }
    // Moves every side inwards by the given amounts (negative grows).
    constexpr TRect Inflate(int dx, int dy) const {
        return {Left - dx, Top - dy, Right + dx, Bottom + dy};
    }
    friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

constexpr TRect Rect(int l, int t, int r, int b) {
    return {l, t, r, b};
}
// Rect takes four edges, while Bounds takes a corner plus width and height: Bounds(5, 5, 10, 10)
// equals Rect(5, 5, 15, 15).
constexpr TRect Bounds(int l, int t, int w, int h) {
    return TRect::FromSize(l, t, w, h);
}
constexpr TPoint Point(int x, int y) {
    return {x, y};
}

// ---------------------------------------------------------------- input
// TShiftState is a set of these bits.
enum TShiftStateBit : uint16_t {
    // Each bit is its own power of two, so a TShiftState such as ssShift | ssCtrl is 5 and is
    // tested with &.
    ssShift = 1 << 0,
    ssAlt = 1 << 1,
    ssCtrl = 1 << 2,
    ssLeft = 1 << 3,
    ssRight = 1 << 4,
    ssMiddle = 1 << 5,
    ssDouble = 1 << 6,
    ssTouch = 1 << 7,
};
using TShiftState = uint16_t;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
using enum TMouseButton;

// Windows virtual-key codes, the values key events carry.
namespace vk {
// VK_F1 to VK_F24 span 0x70 to 0x87, so F5 is VK_F1 + 4; VK_NUMPAD0 likewise starts the run of
// keypad digits.
inline constexpr uint16_t VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_CANCEL = 0x03, VK_MBUTTON = 0x04,
                          VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D,
                          VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13,
                          VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21,
                          VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25,
                          VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_SNAPSHOT = 0x2C,
                          VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_HELP = 0x2F, VK_LWIN = 0x5B,
                          VK_RWIN = 0x5C, VK_APPS = 0x5D, VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A,
                          VK_ADD = 0x6B, VK_SEPARATOR = 0x6C, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E,
                          VK_DIVIDE = 0x6F, VK_F1 = 0x70, VK_F24 = 0x87, VK_NUMLOCK = 0x90,
                          VK_SCROLL = 0x91, VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2,
                          VK_RCONTROL = 0xA3, VK_LMENU = 0xA4, VK_RMENU = 0xA5, VK_OEM_1 = 0xBA,
                          VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD,
                          VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB,
                          VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE;
} // namespace vk
using namespace vk;

// ---------------------------------------------------------------- layout
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
using enum TAlign;

// The bits combine into TAnchors: akLeft | akTop is 3.
enum TAnchorKind : uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = uint8_t;

// Standard cursors, with the VCL's numbers.
enum TCursor : int {
    // The standard cursors are negative numbers, and 0 is crDefault.
    crDefault = 0,
    crNone = -1,
    crArrow = -2,
    crCross = -3,
    crIBeam = -4,
    crSize = -22,
    crSizeNESW = -6,
    crSizeNS = -7,
    crSizeNWSE = -8,
    crSizeWE = -9,
    crUpArrow = -10,
    crHourGlass = -11,
    crDrag = -12,
    crNoDrop = -13,
    crHSplit = -14,
    crVSplit = -15,
    crMultiDrag = -16,
    crSQLWait = -17,
    crNo = -18,
    crAppStart = -19,
    crHelp = -20,
    crHandPoint = -21,
    crSizeAll = -22,
};

// ---------------------------------------------------------------- forms
using TModalResult = int;
// mrNone is 0, so a zero-initialised TModalResult reads as no result.
inline constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4,
                              mrIgnore = 5, mrYes = 6, mrNo = 7, mrClose = 8, mrHelp = 9,
                              mrTryAgain = 10, mrContinue = 11, mrAll = 12, mrNoToAll = 13,
                              mrYesToAll = 14;

// The title bar panel shows Maximize only for bsSizeable and bsSizeToolWin, and hides Minimize for
// the tool-window styles and bsDialog.
enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using enum TFormBorderStyle;

enum class TPosition {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter
};
using enum TPosition;

// The title bar draws its restore glyph, and sends SC_RESTORE, when the state is wsMaximized.
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
using enum TWindowState;

// A TCloseEvent receives a TCloseAction by reference, and the handler chooses the outcome by
// assigning to it.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using enum TCloseAction;

// ---------------------------------------------------------------- events
// Handlers take the sender first, as in the VCL. An empty std::function is an
// unassigned event.
using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TMouseWheelEvent = std::function<void(TObject* Sender, TShiftState Shift, int WheelDelta,
                                            TPoint MousePos, bool& Handled)>;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char32_t& Key)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

} // namespace ui
