/*
 * Converts letter case and compares or searches text without regard to case, for UTF-8 strings.
 * Pure-ASCII input takes a plain byte loop; other text goes through GLib's UTF-8 case functions,
 * whose returned buffers the GString_ pointer frees. FindText and ReplaceText fold only ASCII
 * letters, and ReplaceText finds each match through FindText.
 */
#include "win/Text.h"

#include "win/Unicode.h"

#include <algorithm>
#include <glib.h>
#include <memory>

namespace win {

namespace {
struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFreeDeleter>;

// Adds 32, the distance from 'A' to 'a'; every byte from 0x80 up passes through unchanged.
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
} // namespace

std::string UpperCase(std::string_view text) {
    if (IsAscii(text)) {
        std::string r(text);
        for (char& c : r)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        return r;
    }
    // The result is copied from GLib's NUL-terminated buffer because it can be longer than the
    // input. A null result returns the input unchanged.
    GString_ up(g_utf8_strup(text.data(), static_cast<gssize>(text.size())));
    return up ? std::string(up.get()) : std::string(text);
}

std::string LowerCase(std::string_view text) {
    if (IsAscii(text))
        return AsciiLowerCase(text);
    GString_ down(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
    return down ? std::string(down.get()) : std::string(text);
}

std::string AsciiLowerCase(std::string_view text) {
    std::string r(text);
    for (char& c : r)
        c = AsciiLower(c);
    return r;
}

// Both strings must be ASCII for the byte comparison; otherwise both are case-folded by GLib and
// the folded forms compared, and a null from either fold makes them unequal.
bool SameText(std::string_view a, std::string_view b) {
    if (IsAscii(a) && IsAscii(b))
        return SameAsciiText(a, b);
    GString_ fa(g_utf8_casefold(a.data(), static_cast<gssize>(a.size())));
    GString_ fb(g_utf8_casefold(b.data(), static_cast<gssize>(b.size())));
    return fa && fb && std::string_view(fa.get()) == std::string_view(fb.get());
}

bool SameAsciiText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

// An empty needle matches at `from` itself: FindText("abc", "", 3) is 3, and from 4 it is npos.
// The size check keeps `begin() + from` inside the haystack.
size_t FindText(std::string_view haystack, std::string_view needle, size_t from) {
    if (needle.empty())
        return from <= haystack.size() ? from : std::string_view::npos;
    if (from > haystack.size() || needle.size() > haystack.size() - from)
        return std::string_view::npos;
    auto it = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end(),
                          needle.begin(), needle.end(),
                          [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
    return it == haystack.end() ? std::string_view::npos
                                : static_cast<size_t>(it - haystack.begin());
}

// An empty `from` would match at every position without advancing, so the text is returned as is.
std::string ReplaceText(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty())
        return std::string(text);
    std::string result;
    size_t pos = 0;
    // Each search resumes after the previous match, so matches never overlap and inserted `to`
    // text is never searched: ReplaceText("aaa", "AA", "b") gives "ba".
    for (size_t hit; (hit = FindText(text, from, pos)) != std::string_view::npos;
         pos = hit + from.size()) {
        result.append(text.substr(pos, hit - pos));
        result.append(to);
    }
    result.append(text.substr(pos));
    return result;
}

} // namespace win
