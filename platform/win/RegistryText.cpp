/*
 * Text primitives of the registry: converting Windows-1252 bytes to UTF-8, folding names to upper
 * case for comparison, and splitting and validating backslash-separated key paths. All three build
 * on the UTF-8 helpers of win/Unicode.h.
 */
#include "win/RegistryText.h"

#include <glib.h>

namespace win::regtext {

std::string Cp1252ToUtf8(std::string_view bytes) {
    // 0x80..0x9F differ from Latin-1; unassigned ones map to themselves.
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        // Bytes 0x80 to 0x9F go through the table, and every other byte is its own code point. For
        // example, 0xE9 becomes U+00E9 and is written as two UTF-8 bytes, so the reserve is only a
        // lower bound.
        AppendUtf8(out, b >= 0x80 && b < 0xA0 ? high[b - 0x80] : b);
    }
    return out;
}

std::string FoldName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    char32_t cp;
    for (size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            out += static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b);
            ++i;
            continue;
        }
        size_t n = DecodeUtf8(name, i, cp);
        // A return of 0 marks an invalid sequence: its first byte is copied and decoding resumes
        // at the next byte.
        if (n == 0) {
            out += name[i];
            ++i;
            continue;
        }
        // GLib's simple mapping turns one character into one, e.g. U+00E9 into U+00C9.
        AppendUtf8(out, static_cast<char32_t>(g_unichar_toupper(static_cast<gunichar>(cp))));
        i += n;
    }
    return out;
}

namespace {
constexpr size_t kMaxKeyNameUnits = 255;
constexpr size_t kMaxDepth = 512;
} // namespace

// Splits a key path into its names. Leading and trailing backslashes do not
// count; an empty name in between (a doubled backslash) makes it invalid.
bool SplitKeyPath(std::string_view path, std::vector<std::string>& names, std::string* why) {
    // names is cleared first, so on failure it holds the names split so far, not the caller's old
    // contents. "\Software\Foo\" yields Software and Foo; a path of only backslashes yields no
    // names and succeeds.
    names.clear();
    while (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    auto fail = [&](std::string reason) {
        if (why)
            *why = std::move(reason);
        return false;
    };
    while (!path.empty()) {
        size_t cut = path.find('\\');
        std::string_view name = path.substr(0, cut);
        if (name.empty())
            return fail("empty key name in path");
        if (!IsValidUtf8(name))
            return fail("key name is not valid UTF-8");
        if (Utf16Length(name) > kMaxKeyNameUnits)
            return fail("key name longer than 255 characters");
        // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so only ASCII controls are
        // refused.
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character in key name");
        names.emplace_back(name);
        // The check runs after the push, so the 513th name is the one that fails.
        if (names.size() > kMaxDepth)
            return fail("key path deeper than 512 levels");
        if (cut == std::string_view::npos)
            break;
        path.remove_prefix(cut + 1);
    }
    return true;
}

} // namespace win::regtext
