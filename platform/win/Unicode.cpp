/*
 * Converts text between UTF-8, UTF-16 code units and UTF-16 bytes. DecodeUtf8 is the single
 * validator: the strict functions stop at its 0, while NextCodePoint turns that 0 into U+FFFD and
 * a one-byte step for the lossy ones. AppendUtf8 and AppendUtf16Units encode. The byte-level
 * functions first assemble or split code units by ByteOrder and then reuse the unit converters.
 */
#include "win/Unicode.h"

namespace win {

namespace {

bool IsSurrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDFFF;
}
bool IsHighSurrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// From 0x10000 a code point becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600, whose top
// ten bits 0x3D give 0xD83D and low ten bits 0x200 give 0xDE00.
void AppendUtf16Units(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (cp >> 10));
        out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

// Walks UTF-16 units, pairing surrogates; `unpaired` decides what a lone one
// becomes and returns false to stop.
template <class Unpaired>
bool Utf16ToUtf8Impl(std::u16string_view units, std::string& out, Unpaired&& unpaired) {
    out.clear();
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        // A high surrogate joins only a directly following low one: 0xD83D, 0xDE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. A high surrogate at the end or before any other unit
        // takes the unpaired branch.
        if (IsHighSurrogate(u) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (IsSurrogate(u)) {
            // The strict caller's callback returns false, ending the conversion with `out` partly
            // filled; the lossy one returns true and U+FFFD is written instead.
            if (!unpaired())
                return false;
            u = kReplacementCharacter;
        }
        AppendUtf8(out, u);
    }
    return true;
}

template <class Byte>
std::u16string UnitsFromBytes(const Byte* bytes, size_t size, ByteOrder order) {
    // size / 2 rounds down, so an odd trailing byte is never read.
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(bytes[2 * i]);
        const auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
        // Little-endian bytes 0x41 0x00 give unit 0x0041; big-endian 0x00 0x41 give the same.
        units[i] =
            static_cast<char16_t>(order == ByteOrder::BigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    }
    return units;
}

} // namespace

// For E2 82 AC the lead byte gives length 3 and value 0x2; the next bytes make (0x2 << 6) | 0x02 =
// 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
size_t DecodeUtf8(std::string_view text, size_t at, char32_t& cp) {
    if (at >= text.size())
        return 0;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // The lead byte fixes the length; the range allowed for the second byte
    // is what rules out overlong forms, surrogates and values past U+10FFFF.
    size_t len;
    char32_t value;
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 to 0xFF only values past
    // U+10FFFF; they fall to the final else together with stray continuation bytes 0x80 to 0xBF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        value = b0 & 0x0F;
        // E0 needs a second byte of at least A0, since E0 80..9F would encode below U+0800; ED
        // stops at 9F, since ED A0..BF would encode surrogates. F0 and F4 narrow the range the
        // same way for below U+10000 and past U+10FFFF.
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // The length check comes first, so byte(k) never reads past the end of `text`.
    if (text.size() - at < len || byte(1) < lo || byte(1) > hi)
        return 0;
    value = (value << 6) | (byte(1) & 0x3F);
    for (size_t k = 2; k < len; ++k) {
        if ((byte(k) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(k) & 0x3F);
    }
    cp = value;
    return len;
}

// A rejected sequence costs one byte per U+FFFD: a truncated E2 82 at the end yields two
// replacement characters, one for each byte.
char32_t NextCodePoint(std::string_view text, size_t& at) {
    char32_t cp;
    const size_t n = DecodeUtf8(text, at, cp);
    if (n == 0) {
        ++at;
        return kReplacementCharacter;
    }
    at += n;
    return cp;
}

// The byte count follows the value: below 0x80 one byte, below 0x800 two, below 0x10000 three,
// otherwise four.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || IsSurrogate(cp))
        cp = kReplacementCharacter;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool IsValidUtf8(std::string_view text) {
    char32_t cp;
    for (size_t i = 0; i < text.size();) {
        const size_t n = DecodeUtf8(text, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Steps with NextCodePoint exactly like the lossy Utf8ToUtf16, so each rejected byte counts one
// unit and each code point from 0x10000 counts two.
size_t Utf16Length(std::string_view text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size();)
        units += NextCodePoint(text, i) >= 0x10000 ? 2 : 1;
    return units;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // No UTF-8 sequence yields more UTF-16 units than it has bytes, so this reservation is enough.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
        AppendUtf16Units(out, NextCodePoint(text, i));
    return out;
}

bool Utf8ToUtf16(std::string_view text, std::u16string& out) {
    out.clear();
    out.reserve(text.size());
    char32_t cp;
    for (size_t i = 0; i < text.size();) {
        const size_t n = DecodeUtf8(text, i, cp);
        // Returns at the first rejected byte; `out` then holds only the units before it.
        if (n == 0)
            return false;
        AppendUtf16Units(out, cp);
        i += n;
    }
    return true;
}

bool Utf16ToUtf8(std::u16string_view units, std::string& out) {
    return Utf16ToUtf8Impl(units, out, [] { return false; });
}

std::string Utf16ToUtf8Lossy(std::u16string_view units) {
    std::string out;
    Utf16ToUtf8Impl(units, out, [] { return true; });
    return out;
}

std::u16string Utf16UnitsFromBytes(std::string_view bytes, ByteOrder order) {
    return UnitsFromBytes(bytes.data(), bytes.size(), order);
}

std::u16string Utf16UnitsFromBytes(std::span<const uint8_t> bytes, ByteOrder order) {
    return UnitsFromBytes(bytes.data(), bytes.size(), order);
}

void AppendUtf16Bytes(std::string& out, std::string_view text, ByteOrder order) {
    // Little-endian writes the low byte first, so 'A' appends 0x41 0x00.
    const auto put = [&](char16_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += order == ByteOrder::BigEndian ? hi : lo;
        out += order == ByteOrder::BigEndian ? lo : hi;
    };
    for (char16_t u : Utf8ToUtf16(text))
        put(u);
}

void AppendUtf16Le(std::string& out, std::string_view text) {
    AppendUtf16Bytes(out, text, ByteOrder::LittleEndian);
}

bool Utf16LeBytesToUtf8(std::string_view bytes, std::string& out) {
    // The odd count is refused up front, because the unit conversion would otherwise drop the last
    // byte silently.
    if (bytes.size() % 2 != 0)
        return false;
    return Utf16ToUtf8(Utf16UnitsFromBytes(bytes, ByteOrder::LittleEndian), out);
}

std::string Utf16BytesToUtf8Lossy(std::string_view bytes, ByteOrder order) {
    std::string out = Utf16ToUtf8Lossy(Utf16UnitsFromBytes(bytes, order));
    // The U+FFFD for the unread odd byte goes after the decoded units, where that byte sat in the
    // data.
    if (bytes.size() % 2 != 0)
        AppendUtf8(out, kReplacementCharacter);
    return out;
}

} // namespace win
