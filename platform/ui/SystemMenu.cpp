/*
 * Emulates the Windows system-menu calls on top of each form's SystemMenuItems list. A menu handle
 * is the form's window handle with bit 31 set. FormOfMenu strips that bit and looks the window up,
 * so every call reads or changes that form's list directly. A handle without the bit, or one that
 * names no local form, is treated as an unknown menu.
 */
#include "ui/SystemMenu.h"

#include "ui/Forms.h"
#include "ui/Internal.h"

namespace ui {

namespace {

// A system menu's handle is its window's handle with bit 31 set.
constexpr HMENU kMenuBit = 0x80000000ull;

// Returns null for a plain window handle, so passing an HWND where an HMENU is expected fails
// instead of reaching the form.
TCustomForm* FormOfMenu(HMENU m) {
    if (!(m & kMenuBit))
        return nullptr;
    return dynamic_cast<TCustomForm*>(detail::LocalWindow(m & ~kMenuBit));
}

} // namespace

HMENU GetSystemMenu(HWND hWnd, bool bRevert) {
    auto* f = dynamic_cast<TCustomForm*>(detail::LocalWindow(hWnd));
    if (!f)
        return 0;
    if (bRevert) {
        f->SystemMenuItems().clear();
        return 0;
    }
    // For example, window 0x1234 gives the menu handle 0x80001234.
    return hWnd | kMenuBit;
}

bool AppendMenu(HMENU hMenu, UINT uFlags, UINT uIDNewItem, const std::string& text) {
    TCustomForm* f = FormOfMenu(hMenu);
    if (!f)
        return false;
    f->SystemMenuItems().push_back({uFlags, uIDNewItem, text});
    return true;
}

int GetMenuItemCount(HMENU hMenu) {
    TCustomForm* f = FormOfMenu(hMenu);
    return f ? static_cast<int>(f->SystemMenuItems().size()) : -1;
}

UINT GetMenuItemID(HMENU hMenu, int nPos) {
    TCustomForm* f = FormOfMenu(hMenu);
    if (!f || nPos < 0 || nPos >= static_cast<int>(f->SystemMenuItems().size()))
        return 0xFFFFFFFFu;
    const auto& it = f->SystemMenuItems()[static_cast<size_t>(nPos)];
    // A separator at a valid position reports id 0. This differs from the 0xFFFFFFFF returned for
    // a position that does not exist.
    return (it.Flags & MF_SEPARATOR) ? 0 : it.Id;
}

std::string GetMenuString(HMENU hMenu, UINT uIDItem, UINT flags) {
    TCustomForm* f = FormOfMenu(hMenu);
    if (!f)
        return {};
    const auto& items = f->SystemMenuItems();
    // By position, uIDItem is an index into the list. It is unsigned, so a single bound check
    // covers every bad value, and an out-of-range index gives an empty string.
    if (flags & MF_BYPOSITION)
        return uIDItem < items.size() ? items[uIDItem].Text : std::string();
    // By command, the first item with that id that is not a separator wins. If no such item
    // exists, the result is an empty string.
    for (const auto& it : items)
        if (it.Id == uIDItem && !(it.Flags & MF_SEPARATOR))
            return it.Text;
    return {};
}

} // namespace ui
