#include "win/AppUserModel.h"

#include <cstdint>
#include <mutex>

namespace win {

namespace {

std::mutex g_mutex;
std::optional<std::string> g_id;

// Length in UTF-16 code units, or nullopt for text that is not valid UTF-8
// or holds a control character.
std::optional<size_t> Utf16Length(std::string_view text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                return std::nullopt;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + extra >= text.size() && extra != 0)
            return std::nullopt;
        for (size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        units += cp >= 0x10000 ? 2 : 1;
        i += extra + 1;
    }
    return units;
}

} // namespace

bool SetCurrentProcessExplicitAppUserModelID(std::string_view id) {
    const auto length = Utf16Length(id);
    if (!length || *length > kMaxAppUserModelIdLength)
        return false;
    std::lock_guard lock(g_mutex);
    if (id.empty())
        g_id.reset();
    else
        g_id = std::string(id);
    return true;
}

std::optional<std::string> GetCurrentProcessExplicitAppUserModelID() {
    std::lock_guard lock(g_mutex);
    return g_id;
}

} // namespace win
