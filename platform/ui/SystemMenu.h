#pragma once
// The system menu of a form in the shape of the Windows calls: items appended
// to it arrive as WM_SYSCOMMAND with their id when chosen. The menu opens with
// Alt+Space and with a right click on a custom title bar (a window manager's
// own title bar shows the window manager's menu instead).

#include "ui/Types.h"

#include <string>

namespace ui {

inline constexpr UINT MF_STRING = 0x0000, MF_GRAYED = 0x0001, MF_DISABLED = 0x0002,
                      MF_CHECKED = 0x0008, MF_SEPARATOR = 0x0800, MF_BYCOMMAND = 0x0000,
                      MF_BYPOSITION = 0x0400;

// The menu of a window of this process; 0 for an unknown window. bRevert
// drops the appended items.
HMENU GetSystemMenu(HWND hWnd, bool bRevert);
bool AppendMenu(HMENU hMenu, UINT uFlags, UINT uIDNewItem, const std::string& text = {});
// Counts the appended items (separators included), -1 for an unknown menu.
int GetMenuItemCount(HMENU hMenu);
// The id of the appended item at a position; 0xFFFFFFFF when there is none.
UINT GetMenuItemID(HMENU hMenu, int nPos);
std::string GetMenuString(HMENU hMenu, UINT uIDItem, UINT flags = MF_BYCOMMAND);

} // namespace ui
