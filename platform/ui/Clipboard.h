#pragma once
// The system clipboard (the display's CLIPBOARD selection) as text.
//
// Setting text makes this process the clipboard's owner; GTK serves other
// programs from the main loop, and hands the text to the desktop's
// clipboard manager (when there is one) so it outlives the process, as on
// Windows. Without a display the clipboard is private to the process.

#include "ui/Classes.h"

#include <string>

namespace ui {

// Clipboard formats HasFormat understands (the Windows numbers).
inline constexpr unsigned CF_TEXT = 1, CF_UNICODETEXT = 13;

class TClipboard : public TPersistent {
public:
    std::string ClassName() const override { return "TClipboard"; }

    // The clipboard's text ("" when it holds none). Waits for the owner's
    // answer while serving this process's main loop.
    std::string AsText();
    // UTF-8; invalid sequences are replaced, not passed on.
    void SetAsText(const std::string& Value);
    bool HasFormat(unsigned Format);
    void Clear();

private:
    std::string FLocal; // without a display
    bool FLocalSet = false;
};

// The process's clipboard object.
TClipboard* Clipboard();

} // namespace ui
