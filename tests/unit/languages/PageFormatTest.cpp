/*
 * Checks the localization page codec. EncodeLocPage turns an ordered list of key/value pairs into
 * bytes, and DecodeLocPage reverses it. Each string is stored as a little-endian int32 count of
 * UTF-16 code units followed by those units, low byte first. The tests pin the exact bytes and
 * round trips, require an EReadError for damaged input, replacement of malformed UTF-16 and
 * refusal of invalid UTF-8. A last test covers TBytesStream's position rules.
 */
#include "tav/Languages.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace tav;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

void AppendInt(std::vector<uint8_t>& out, int32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4); // the build hosts are little-endian like the format
    out.insert(out.end(), b, b + 4);
}

// Writes only the units and no count, so a test can pair them with any count from AppendInt,
// including counts that do not match.
void AppendUnits(std::vector<uint8_t>& out, std::u16string_view units) {
    for (char16_t u : units) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
}

} // namespace

TEST(LocPage, WritesTheDocumentedBytes) {
    // A one-pair page is the key's count and units followed directly by the value's, with no page
    // header or pair count.
    const auto expected = Bytes({0x05, 0, 0, 0, 0x65, 0, 0x72, 0, 0x72, 0, 0x6F, 0, 0x72, 0,
                                 0x05, 0, 0, 0, 0x45, 0, 0x72, 0, 0x72, 0, 0x6F, 0, 0x72, 0});
    EXPECT_EQ(EncodeLocPage({{"error", "Error"}}), expected);
    EXPECT_EQ(DecodeLocPage(expected), (TLocPage{{"error", "Error"}}));
}

TEST(LocPage, RoundTripKeepsOrderAndText) {
    // The test expects this list back element for element: the repeated key, the empty key and
    // value, CRLF and non-ASCII text.
    const TLocPage page = {
        {"zeta", "last key first"},
        {"empty", ""},
        {"", "empty key"},
        {"lines", "one\r\ntwo\n"},
        {"placeholder", "%s Uninstaller"},
        {"native", "普通话 Română Français"},
        {"astral", "\xF0\x9F\x98\x80 beyond the BMP"},
        {"zeta", "a key twice stays twice"},
    };
    const std::vector<uint8_t> bytes = EncodeLocPage(page);
    EXPECT_EQ(DecodeLocPage(bytes), page);
    // The astral character takes two code units.
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);
}

TEST(LocPage, EmptyPageHasNoKeys) {
    EXPECT_TRUE(DecodeLocPage({}).empty());
    EXPECT_TRUE(EncodeLocPage({}).empty());
}

// Each case breaks a pair at a different point, and every case must throw the same EReadError
// message rather than return a partial page.
TEST(LocPage, DamagedPagesRaiseAStreamReadError) {
    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
    cases.push_back({"length cut short", Bytes({0x05, 0, 0})});
    {
        std::vector<uint8_t> b;
        AppendInt(b, 5);
        AppendUnits(b, u"erro");
        cases.push_back({"key cut short", b});
    }
    {
        std::vector<uint8_t> b;
        AppendInt(b, -1);
        AppendUnits(b, u"abcd");
        cases.push_back({"negative key length", b});
    }
    {
        std::vector<uint8_t> b;
        AppendInt(b, INT32_MIN);
        cases.push_back({"most negative key length", b});
    }
    {
        std::vector<uint8_t> b;
        AppendInt(b, INT32_MAX);
        AppendUnits(b, u"ab");
        // A count of INT32_MAX promises far more units than the two present, and it must raise the
        // same read error as any other shortage.
        cases.push_back({"huge key length", b});
    }
    {
        std::vector<uint8_t> b;
        AppendInt(b, 1);
        AppendUnits(b, u"k");
        cases.push_back({"value length missing", b});
    }
    {
        std::vector<uint8_t> b;
        AppendInt(b, 1);
        AppendUnits(b, u"k");
        AppendInt(b, -2);
        cases.push_back({"negative value length", b});
    }
    {
        std::vector<uint8_t> b;
        AppendInt(b, 1);
        AppendUnits(b, u"k");
        AppendInt(b, 3);
        AppendUnits(b, u"ab");
        cases.push_back({"value one unit short", b});
    }
    {
        std::vector<uint8_t> b = EncodeLocPage({{"k", "v"}});
        b.push_back(0);
        cases.push_back({"stray byte after a pair", b});
    }
    {
        std::vector<uint8_t> b;
        AppendInt(b, 1);
        AppendUnits(b, u"k");
        AppendInt(b, 1);
        b.push_back('v'); // half a code unit
        cases.push_back({"odd byte count in a string", b});
    }
    // A missing exception is reported by case name. Any exception other than EReadError escapes
    // the loop and fails the test.
    for (const auto& [name, bytes] : cases) {
        try {
            DecodeLocPage(bytes);
            ADD_FAILURE() << name << ": no error";
        } catch (const EReadError& e) {
            EXPECT_STREQ(e.what(), "Stream read error") << name;
        }
    }
}

// The high surrogate has no low surrogate after it, so it decodes to the replacement character's
// UTF-8 bytes and the following unit is kept.
TEST(LocPage, MalformedUtf16BecomesReplacementCharacters) {
    std::vector<uint8_t> b;
    AppendInt(b, 1);
    AppendUnits(b, u"k");
    AppendInt(b, 2);
    const char16_t lone[] = {0xD800, u'x'};
    AppendUnits(b, std::u16string_view(lone, 2));
    EXPECT_EQ(DecodeLocPage(b), (TLocPage{{"k", "\xEF\xBF\xBDx"}}));
}

TEST(LocPage, WriterRefusesInvalidUtf8) {
    EXPECT_THROW(EncodeLocPage({{"k", "\xC3("}}), std::invalid_argument);
    EXPECT_THROW(EncodeLocPage({{"\xFF", "v"}}), std::invalid_argument);
}

// Traced with three bytes. Reading two moves to 2. Two more would pass the end, so ReadBuffer
// throws and stays at 2. Read asks for four and returns the one byte left. SetPosition(99) is
// clamped to the size, 3.
TEST(BytesStream, ReadBufferPastTheEndLeavesThePosition) {
    TBytesStream stream(std::vector<uint8_t>{1, 2, 3});
    uint8_t buffer[4] = {};
    stream.ReadBuffer(buffer, 2);
    EXPECT_EQ(stream.Position(), 2u);
    EXPECT_THROW(stream.ReadBuffer(buffer, 2), EReadError);
    EXPECT_EQ(stream.Position(), 2u);
    EXPECT_EQ(stream.Read(buffer, 4), 1u);
    EXPECT_EQ(buffer[0], 3);
    stream.SetPosition(99);
    EXPECT_EQ(stream.Position(), 3u);
}
