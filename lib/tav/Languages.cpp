/*
 * Expands the language list into LanguageTable, whose row i is member i, and maps codes and locale
 * names back to members by a linear search of it. Also implements the stream and the page codec:
 * ReadLocPage reads length-prefixed UTF-16LE key/value strings through the helpers below, and
 * EncodeLocPage writes the same layout.
 */
#include "tav/Languages.h"

#include "win/SystemInfo.h"
#include "win/Unicode.h"

#include <cstring>
#include <limits>

namespace tav {

// Each row's code is the stringized token's two characters widened to char16_t; more rows than
// LanguageCount fails to compile.
const std::array<TLanguageInfo, LanguageCount> LanguageTable = {{
#define TAV_LANGUAGE_ROW(code, english, native)                                                    \
    {{static_cast<char16_t>(#code[0]), static_cast<char16_t>(#code[1])}, english, native},
    TAV_LANGUAGES(TAV_LANGUAGE_ROW)
#undef TAV_LANGUAGE_ROW
}};

const TLanguageInfo& LanguageInfo(TLanguageISO639 language) {
    const auto index = static_cast<size_t>(language);
    // An ordinal past the table falls back to row 0, the "xx" row.
    return LanguageTable[index < LanguageCount ? index : 0];
}

std::string LanguageCode(TLanguageISO639 language) {
    const ISO639_LanguageCode& code = LanguageInfo(language).Code;
    return {static_cast<char>(code[0]), static_cast<char>(code[1])};
}

TLanguageISO639 LanguageFromCode(ISO639_LanguageCode code) {
    // First match in member order; "xx" matches row 0, so it too gives ISO_xx.
    for (size_t i = 0; i < LanguageCount; ++i)
        if (LanguageTable[i].Code == code)
            return static_cast<TLanguageISO639>(i);
    return ISO_xx;
}

TLanguageISO639 LanguageFromCode(std::string_view text) {
    // The first two characters, counted in UTF-16 as the code type is.
    const std::u16string units = Utf8ToUtf16(text.substr(0, 8));
    if (units.size() < 2)
        return ISO_xx;
    return LanguageFromCode(ISO639_LanguageCode{units[0], units[1]});
}

std::vector<TLanguageISO639> LanguagesFromCodes(const std::vector<ISO639_LanguageCode>& codes) {
    std::vector<TLanguageISO639> result;
    for (const ISO639_LanguageCode& code : codes) {
        const TLanguageISO639 language = LanguageFromCode(code);
        // Unknown codes are dropped and the rest keep their order and duplicates: {de, qq, de}
        // gives {ISO_de, ISO_de}.
        if (language != ISO_xx)
            result.push_back(language);
    }
    return result;
}

TLanguageISO639 LanguageFromLocaleName(std::string_view localeName) {
    std::u16string units = Utf8ToUtf16(localeName.substr(0, 8));
    if (units.size() < 2)
        return ISO_xx;
    // Only ASCII A-Z in the first two units is lowered: "DE-AT" gives "de" and so ISO_de.
    for (size_t i = 0; i < 2; ++i)
        if (units[i] >= u'A' && units[i] <= u'Z')
            units[i] = static_cast<char16_t>(units[i] + (u'a' - u'A'));
    return LanguageFromCode(ISO639_LanguageCode{units[0], units[1]});
}

TLanguageISO639 SystemLanguage() {
    const std::string name = win::GetUserDefaultLocaleName();
    if (name.empty())
        return ISO_xx;
    return LanguageFromLocaleName(name);
}

// ---------------------------------------------------------------------------

size_t TBytesStream::Read(void* buffer, size_t count) {
    // With 3 bytes left, asking for 10 copies 3; memcpy is skipped when nothing is left to copy.
    const size_t n = count < Remaining() ? count : Remaining();
    if (n > 0)
        std::memcpy(buffer, FBytes.data() + FPosition, n);
    FPosition += n;
    return n;
}

void TBytesStream::ReadBuffer(void* buffer, size_t count) {
    // Checked before Read, so a short read throws with the position unchanged.
    if (count > Remaining())
        throw EReadError();
    Read(buffer, count);
}

namespace {

int32_t ReadLength(TBytesStream& stream) {
    uint8_t b[4];
    stream.ReadBuffer(b, 4);
    // Little-endian: 05 00 00 00 gives 5, and FF FF FF FF gives -1 after the signed cast, which
    // ReadString rejects.
    const uint32_t u = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                       static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    return static_cast<int32_t>(u);
}

std::string ReadString(TBytesStream& stream) {
    const int32_t length = ReadLength(stream);
    // Checked before allocating: a damaged length must not become a huge
    // buffer, and a negative one is as wrong as one past the end.
    if (length < 0 || static_cast<size_t>(length) > stream.Remaining() / 2)
        throw EReadError();
    // The length counts two-byte units: with 7 bytes left, a length of 4 needs 8 and was already
    // rejected above.
    std::vector<uint8_t> bytes(static_cast<size_t>(length) * 2);
    stream.ReadBuffer(bytes.data(), bytes.size());
    return win::Utf16ToUtf8Lossy(win::Utf16UnitsFromBytes(std::span<const uint8_t>(bytes)));
}

void AppendLength(std::vector<uint8_t>& out, size_t length) {
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::invalid_argument("Text too long for a language page.");
    const auto u = static_cast<uint32_t>(length);
    // Lowest byte first: 300 is written 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(u >> shift));
}

void AppendText(std::vector<uint8_t>& out, std::string_view text) {
    std::u16string units;
    if (!win::Utf8ToUtf16(text, units))
        throw std::invalid_argument("Text of a language page is not valid UTF-8.");
    // Counted in UTF-16 units, not UTF-8 bytes: "é" is one unit, written 01 00 00 00 then E9 00.
    AppendLength(out, units.size());
    for (char16_t u : units) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
}

} // namespace

TLocPage ReadLocPage(TBytesStream& stream) {
    TLocPage page;
    // A key without a value throws from the value's length, and any throw discards the pairs
    // already read; duplicate keys are kept as stored.
    while (stream.Position() < stream.Size()) {
        std::string key = ReadString(stream);
        std::string value = ReadString(stream);
        page.emplace_back(std::move(key), std::move(value));
    }
    return page;
}

TLocPage DecodeLocPage(std::span<const uint8_t> bytes) {
    TBytesStream stream(bytes);
    return ReadLocPage(stream);
}

std::vector<uint8_t> EncodeLocPage(const TLocPage& page) {
    std::vector<uint8_t> out;
    // Key before value, the order ReadLocPage expects; an empty page gives no bytes.
    for (const auto& [key, value] : page) {
        AppendText(out, key);
        AppendText(out, value);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text, bool* valid) {
    // Validity is reported separately and does not stop the conversion.
    if (valid)
        *valid = win::IsValidUtf8(text);
    return win::Utf8ToUtf16(text);
}

std::string Utf16ToUtf8(std::u16string_view text) {
    return win::Utf16ToUtf8Lossy(text);
}

} // namespace tav
