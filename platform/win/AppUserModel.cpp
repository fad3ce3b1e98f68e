#include "win/AppUserModel.h"

#include "win/Unicode.h"

#include <cstdint>
#include <mutex>

namespace win {

namespace {

std::mutex g_mutex;
std::optional<std::string> g_id;

// Length in UTF-16 code units, or nullopt for text that is not valid UTF-8
// or holds a control character.
std::optional<size_t> IdLength(std::string_view text) {
    if (!IsValidUtf8(text))
        return std::nullopt;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::nullopt;
    return Utf16Length(text);
}

} // namespace

bool SetCurrentProcessExplicitAppUserModelID(std::string_view id) {
    const auto length = IdLength(id);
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
