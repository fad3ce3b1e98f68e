/*
 * Checks the UTF-8 and UTF-16 conversion routines against tables of well-formed and malformed
 * input. The tables cover decoding one sequence, encoding one code point, whole-string conversion
 * in both directions, UTF-16 bytes in both byte orders, and ASCII-only comparison. The lossy
 * variants put U+FFFD in place of each bad unit. The strict variants return false instead. Hex and
 * HexUnits turn bytes and units into readable text, so a failure prints a clear diff. One
 * round-trip test encodes every scalar value, decodes it again, and passes the whole range through
 * UTF-16 and back.
 */
#include "win/Unicode.h"

#include "win/Text.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace win;

namespace {

// kFFFD is the replacement character as one UTF-16 unit. kFFFD8 is its UTF-8 form, expected
// wherever lossy output stands in for bad input.
constexpr char16_t kFFFD = u'\uFFFD';
const std::string kFFFD8 = "\xEF\xBF\xBD";

// Example: "\xC2\x80" becomes "C2 80". Each byte is cast to unsigned char so bytes of 0x80 and
// above index `digits` rather than giving a negative shift result.
std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// Each unit becomes four uppercase hex digits, separated by spaces. The 8-byte buffer fits a
// space, four digits and the terminator.
std::string HexUnits(std::u16string_view units) {
    std::string out;
    for (char16_t u : units) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", unsigned(u));
        out += buf;
    }
    return out;
}

// ---- one UTF-8 sequence ----

struct DecodeCase {
    const char* name;
    std::string bytes;
    size_t length; // 0: not well-formed
    char32_t cp;
};

const std::vector<DecodeCase> kDecodeCases = {
    {"NUL", std::string(1, '\0'), 1, 0},
    {"ASCII", "A", 1, 0x41},
    {"last ASCII", "\x7F", 1, 0x7F},
    {"first 2-byte", "\xC2\x80", 2, 0x80},
    {"last 2-byte", "\xDF\xBF", 2, 0x7FF},
    {"first 3-byte", "\xE0\xA0\x80", 3, 0x800},
    {"euro sign", "\xE2\x82\xAC", 3, 0x20AC},
    {"before the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
    {"after the surrogates", "\xEE\x80\x80", 3, 0xE000},
    {"last 3-byte", "\xEF\xBF\xBF", 3, 0xFFFF},
    {"first 4-byte", "\xF0\x90\x80\x80", 4, 0x10000},
    {"emoji", "\xF0\x9F\x98\x80", 4, 0x1F600},
    {"last code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
    // Not well-formed.
    {"stray continuation", "\x80", 0, 0},
    {"stray last continuation", "\xBF", 0, 0},
    {"overlong NUL", "\xC0\x80", 0, 0},
    {"overlong 2-byte", "\xC1\xBF", 0, 0},
    {"overlong 3-byte", "\xE0\x9F\xBF", 0, 0},
    {"overlong 4-byte", "\xF0\x8F\xBF\xBF", 0, 0},
    {"high surrogate", "\xED\xA0\x80", 0, 0},
    {"low surrogate", "\xED\xBF\xBF", 0, 0},
    {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
    {"lead F5", "\xF5\x80\x80\x80", 0, 0},
    {"lead F8 (5-byte form)", "\xF8\x88\x80\x80\x80", 0, 0},
    {"byte FE", "\xFE", 0, 0},
    {"byte FF", "\xFF", 0, 0},
    {"truncated 2-byte", "\xC2", 0, 0},
    {"truncated 3-byte", "\xE2\x82", 0, 0},
    {"truncated 4-byte", "\xF0\x9F\x98", 0, 0},
    {"ASCII after a lead byte", "\xC2\x41", 0, 0},
    {"bad third byte", "\xE2\x82\x41", 0, 0},
    {"bad fourth byte", "\xF0\x9F\x98\xC0", 0, 0},
};

TEST(DecodeUtf8, Table) {
    for (const auto& c : kDecodeCases) {
        SCOPED_TRACE(std::string(c.name) + ": " + Hex(c.bytes));
        // 0x12345 is a sentinel that no case decodes to, so any write made on failure shows up.
        char32_t cp = 0x12345;
        EXPECT_EQ(DecodeUtf8(c.bytes, 0, cp), c.length);
        EXPECT_EQ(cp, c.length ? c.cp : char32_t{0x12345}); // untouched when invalid
        // Whatever follows does not change the verdict on the sequence.
        char32_t cp2 = 0;
        // A 'z' and a stray continuation byte are appended. The verdict must not change, which
        // proves the decoder reads no further than the lead byte allows. For example, "\xC2"
        // followed by 'z' stays truncated.
        EXPECT_EQ(DecodeUtf8(c.bytes + "z\x80", 0, cp2), c.length);
        // Decoding at an offset reads from there.
        char32_t cp3 = 0;
        EXPECT_EQ(DecodeUtf8("ab" + c.bytes, 2, cp3), c.length);
        // Valid only when the one sequence covers every byte. For example, NUL gives length 1 for
        // a 1-byte string.
        EXPECT_EQ(IsValidUtf8(c.bytes), c.length == c.bytes.size());
    }
}

// An offset at or past the end returns 0 and leaves `cp` alone, so callers can loop while the
// offset is below the size.
TEST(DecodeUtf8, PastTheEndIsNoSequence) {
    char32_t cp = 7;
    EXPECT_EQ(DecodeUtf8("", 0, cp), 0u);
    EXPECT_EQ(DecodeUtf8("ab", 2, cp), 0u);
    EXPECT_EQ(DecodeUtf8("ab", 100, cp), 0u);
    EXPECT_EQ(cp, 7u);
}

// Trace: 'a' ends at 1 and the euro sign at 4. The lead E2 is followed only by 82 and then 'b', so
// it yields U+FFFD and advances one byte to 5. The stray 82 yields U+FFFD and advances to 6. 'b'
// ends at 7 and the emoji at 11.
TEST(NextCodePoint, InvalidBytesAdvanceOneAtATime) {
    const std::string text = "a\xE2\x82\xAC\xE2\x82"
                             "b\xF0\x9F\x98\x80";
    std::vector<char32_t> cps;
    std::vector<size_t> ends;
    for (size_t at = 0; at < text.size();) {
        cps.push_back(NextCodePoint(text, at));
        ends.push_back(at);
    }
    EXPECT_EQ(cps, (std::vector<char32_t>{'a', 0x20AC, 0xFFFD, 0xFFFD, 'b', 0x1F600}));
    EXPECT_EQ(ends, (std::vector<size_t>{1, 4, 5, 6, 7, 11}));
}

// ---- encoding one code point ----

TEST(AppendUtf8, Table) {
    // Each case starts from "x", which checks that AppendUtf8 appends rather than overwrites.
    // Surrogates and values above U+10FFFF, including the all-ones value, each become one U+FFFD.
    const struct {
        char32_t cp;
        std::string bytes;
    } cases[] = {
        {0, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        // No UTF-8 form: written as U+FFFD.
        {0xD800, kFFFD8},
        {0xDBFF, kFFFD8},
        {0xDC00, kFFFD8},
        {0xDFFF, kFFFD8},
        {0x110000, kFFFD8},
        {0x7FFFFFFF, kFFFD8},
        {0xFFFFFFFF, kFFFD8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << uint32_t(c.cp));
        std::string out = "x";
        AppendUtf8(out, c.cp);
        EXPECT_EQ(Hex(out), Hex("x" + c.bytes));
    }
}

TEST(AppendUtf8, EveryScalarValueRoundTrips) {
    std::string all;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // The jump from D800 to E000 skips the surrogate range, which has no UTF-8 form.
        if (cp == 0xD800)
            cp = 0xE000;
        std::string bytes;
        AppendUtf8(bytes, cp);
        char32_t back = 0;
        ASSERT_EQ(DecodeUtf8(bytes, 0, back), bytes.size()) << std::hex << uint32_t(cp);
        ASSERT_EQ(back, cp);
        all += bytes;
    }
    // The whole range through UTF-16 and back, surrogate pairs included.
    EXPECT_TRUE(IsValidUtf8(all));
    const std::u16string units = Utf8ToUtf16(all);
    EXPECT_EQ(units.size(), Utf16Length(all));
    // The count is 0x10000 - 0x800 BMP scalars at one unit each, plus 0x100000 supplementary code
    // points at two units each.
    EXPECT_EQ(units.size(), 0x10000u - 0x800u + 2 * 0x100000u);
    std::string back;
    ASSERT_TRUE(Utf16ToUtf8(units, back));
    // The comparison is made as a bool, so a failure does not print the multi-megabyte strings.
    EXPECT_TRUE(back == all);
    EXPECT_TRUE(Utf16ToUtf8Lossy(units) == all);
}

// ---- UTF-8 to UTF-16 ----

TEST(Utf8ToUtf16, LossyAndStrictTable) {
    const struct {
        const char* name;
        std::string utf8;
        std::u16string lossy;
        bool valid;
    } cases[] = {
        {"empty", "", u"", true},
        {"ASCII", "Hello", u"Hello", true},
        {"2 and 3 bytes", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC", true},
        {"surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00", true},
        {"last code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", true},
        {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
        {"stray byte",
         "a\x80"
         "b",
         std::u16string{u'a', kFFFD, u'b'}, false},
        // One U+FFFD per byte that starts nothing, the truncated lead
        // included: the text after it is not swallowed.
        {"truncated at the end", "a\xE2\x82", std::u16string{u'a', kFFFD, kFFFD}, false},
        {"truncated before ASCII",
         "\xF0\x9F\x98"
         "z",
         std::u16string{kFFFD, kFFFD, kFFFD, u'z'}, false},
        {"encoded surrogate", "\xED\xA0\x80", std::u16string(3, kFFFD), false},
        {"overlong slash", "\xC0\xAF", std::u16string(2, kFFFD), false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", std::u16string(4, kFFFD), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Trace of "truncated before ASCII": F0 cannot complete because 'z' is not a continuation
        // byte, so it gives U+FFFD. 9F and 98 are then stray bytes, giving one U+FFFD each, and
        // 'z' survives.
        EXPECT_EQ(HexUnits(Utf8ToUtf16(c.utf8)), HexUnits(c.lossy));
        EXPECT_EQ(Utf16Length(c.utf8), c.lossy.size());
        EXPECT_EQ(IsValidUtf8(c.utf8), c.valid);
        std::u16string strict = u"old";
        EXPECT_EQ(Utf8ToUtf16(c.utf8, strict), c.valid);
        if (c.valid)
            EXPECT_EQ(HexUnits(strict), HexUnits(c.lossy));
    }
}

// ---- UTF-16 to UTF-8 ----

TEST(Utf16ToUtf8, LossyAndStrictTable) {
    // Each unpaired surrogate becomes one U+FFFD. In "two highs then a low", the first high is
    // followed by another high, so it is lone. The second high pairs with the low.
    const struct {
        const char* name;
        std::u16string units;
        std::string lossy;
        bool valid;
    } cases[] = {
        {"empty", u"", "", true},
        {"ASCII and BMP", u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC", true},
        {"last BMP unit", u"\uFFFF", "\xEF\xBF\xBF", true},
        {"pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80", true},
        {"two pairs", u"\xD800\xDC00\xDBFF\xDFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},
        {"lone high at the end", u"a\xD83D", "a" + kFFFD8, false},
        {"lone high before ASCII", u"\xD83Dz", kFFFD8 + "z", false},
        {"lone low", u"\xDE00z", kFFFD8 + "z", false},
        {"reversed pair", u"\xDE00\xD83D", kFFFD8 + kFFFD8, false},
        {"two highs then a low", u"\xD83D\xD83D\xDE00", kFFFD8 + "\xF0\x9F\x98\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(Utf16ToUtf8Lossy(c.units)), Hex(c.lossy));
        std::string strict = "old";
        EXPECT_EQ(Utf16ToUtf8(c.units, strict), c.valid);
        if (c.valid) {
            EXPECT_EQ(Hex(strict), Hex(c.lossy));
            // Well-formed text comes back unit for unit.
            EXPECT_EQ(HexUnits(Utf8ToUtf16(strict)), HexUnits(c.units));
        } else {
            // Lossy output is always well-formed UTF-8.
            EXPECT_TRUE(IsValidUtf8(Utf16ToUtf8Lossy(c.units)));
        }
    }
}

// ---- UTF-16 bytes ----

TEST(Utf16Bytes, BothByteOrders) {
    // The expected bytes are written out per byte order. The emoji appears as its surrogate pair
    // in both.
    const std::string text = "A\xE2\x82\xAC\xF0\x9F\x98\x80"; // A, euro, emoji
    const std::string le("\x41\x00\xAC\x20\x3D\xD8\x00\xDE", 8);
    const std::string be("\x00\x41\x20\xAC\xD8\x3D\xDE\x00", 8);

    // The "BOM" prefix must survive, which checks that AppendUtf16Bytes appends.
    std::string out = "BOM";
    AppendUtf16Bytes(out, text, ByteOrder::BigEndian);
    EXPECT_EQ(Hex(out), Hex("BOM" + be));
    out.clear();
    AppendUtf16Le(out, text);
    EXPECT_EQ(Hex(out), Hex(le));

    EXPECT_EQ(HexUnits(Utf16UnitsFromBytes(le)), "0041 20AC D83D DE00");
    EXPECT_EQ(HexUnits(Utf16UnitsFromBytes(be, ByteOrder::BigEndian)), "0041 20AC D83D DE00");
    const std::vector<uint8_t> span(le.begin(), le.end());
    // The span overload must read the same units as the string overload.
    EXPECT_EQ(HexUnits(Utf16UnitsFromBytes(std::span<const uint8_t>(span))), "0041 20AC D83D DE00");

    std::string back;
    ASSERT_TRUE(Utf16LeBytesToUtf8(le, back));
    EXPECT_EQ(back, text);
    EXPECT_EQ(Utf16BytesToUtf8Lossy(le, ByteOrder::LittleEndian), text);
    EXPECT_EQ(Utf16BytesToUtf8Lossy(be, ByteOrder::BigEndian), text);
}

TEST(Utf16Bytes, InvalidUtf8IsWrittenAsReplacement) {
    std::string out;
    AppendUtf16Le(out, "a\xFF");
    // 0xFF starts no sequence. Its U+FFFD is written little-endian as FD FF.
    EXPECT_EQ(Hex(out), "61 00 FD FF");
}

TEST(Utf16Bytes, OddLengthAndLoneSurrogates) {
    const std::string odd("\x41\x00\x42", 3);
    // A trailing odd byte completes no unit, so the strict conversion fails and the lossy
    // conversion adds a U+FFFD for it.
    EXPECT_EQ(HexUnits(Utf16UnitsFromBytes(odd)), "0041"); // the odd byte is not read
    std::string out;
    EXPECT_FALSE(Utf16LeBytesToUtf8(odd, out));
    EXPECT_EQ(Utf16BytesToUtf8Lossy(odd, ByteOrder::LittleEndian), "A" + kFFFD8);

    const std::string lone("\x3D\xD8\x41\x00", 4); // high surrogate, then 'A'
    EXPECT_FALSE(Utf16LeBytesToUtf8(lone, out));
    EXPECT_EQ(Utf16BytesToUtf8Lossy(lone, ByteOrder::LittleEndian), kFFFD8 + "A");
    // The same bytes read the other way round are two plain BMP characters.
    EXPECT_EQ(Hex(Utf16BytesToUtf8Lossy(lone, ByteOrder::BigEndian)),
              Hex("\xE3\xB7\x98\xE4\x84\x80"));
}

// ---- ASCII-only comparison ----

TEST(SameAsciiText, Table) {
    // Only A-Z and a-z fold. '@' and '`' differ only in bit 0x20, the case bit, yet must not
    // match. Strings compare by full length, so an embedded NUL counts. Each pair is tried in both
    // orders to check symmetry.
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"", "", true},
        {"readme.txt", "README.TXT", true},
        {"Lang/DE.page", "lang/de.PAGE", true},
        {"abc", "abd", false},
        {"abc", "abcd", false},
        {"abc", "", false},
        // Only letters fold: these differ by the case bit but are not letters.
        {"@", "`", false},
        {"[", "{", false},
        {"^", "~", false},
        // Other bytes compare exactly, valid UTF-8 or not.
        {"\xC3\x89", "\xC3\xA9", false}, // E and e acute
        {"a\xC3\x89", "A\xC3\x89", true},
        {"\xFF"
         "a",
         "\xFF"
         "A",
         true},
        {std::string("a\0b", 3), std::string("A\0B", 3), true},
        {std::string("a\0b", 3), "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.a) + " vs " + Hex(c.b));
        EXPECT_EQ(SameAsciiText(c.a, c.b), c.same);
        EXPECT_EQ(SameAsciiText(c.b, c.a), c.same);
    }
}

// ASCII means every byte is below 0x80. NUL counts as ASCII and the empty string passes.
TEST(IsAscii, Table) {
    EXPECT_TRUE(IsAscii(""));
    EXPECT_TRUE(IsAscii(std::string("a\0\x7F", 3)));
    EXPECT_FALSE(IsAscii("a\x80"));
    EXPECT_FALSE(IsAscii("\xC3\xA9"));
}

} // namespace
