#include "tav/Languages.h"

#include "win/SystemInfo.h"

#include <cstring>
#include <limits>

namespace tav {

const std::array<TLanguageInfo, LanguageCount> LanguageTable = {{
#define TAV_LANGUAGE_ROW(code, english, native)                                                    \
    {{static_cast<char16_t>(#code[0]), static_cast<char16_t>(#code[1])}, english, native},
    TAV_LANGUAGES(TAV_LANGUAGE_ROW)
#undef TAV_LANGUAGE_ROW
}};

const TLanguageInfo& LanguageInfo(TLanguageISO639 language) {
    const auto index = static_cast<size_t>(language);
    return LanguageTable[index < LanguageCount ? index : 0];
}

std::string LanguageCode(TLanguageISO639 language) {
    const ISO639_LanguageCode& code = LanguageInfo(language).Code;
    return {static_cast<char>(code[0]), static_cast<char>(code[1])};
}

TLanguageISO639 LanguageFromCode(ISO639_LanguageCode code) {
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
        if (language != ISO_xx)
            result.push_back(language);
    }
    return result;
}

TLanguageISO639 LanguageFromLocaleName(std::string_view localeName) {
    std::u16string units = Utf8ToUtf16(localeName.substr(0, 8));
    if (units.size() < 2)
        return ISO_xx;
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
    const size_t n = count < Remaining() ? count : Remaining();
    if (n > 0)
        std::memcpy(buffer, FBytes.data() + FPosition, n);
    FPosition += n;
    return n;
}

void TBytesStream::ReadBuffer(void* buffer, size_t count) {
    if (count > Remaining())
        throw EReadError();
    Read(buffer, count);
}

namespace {

int32_t ReadLength(TBytesStream& stream) {
    uint8_t b[4];
    stream.ReadBuffer(b, 4);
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
    std::vector<uint8_t> bytes(static_cast<size_t>(length) * 2);
    stream.ReadBuffer(bytes.data(), bytes.size());
    std::u16string units(static_cast<size_t>(length), u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return Utf16ToUtf8(units);
}

void AppendLength(std::vector<uint8_t>& out, size_t length) {
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::invalid_argument("Text too long for a language page.");
    const auto u = static_cast<uint32_t>(length);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(u >> shift));
}

void AppendText(std::vector<uint8_t>& out, std::string_view text) {
    bool valid = true;
    const std::u16string units = Utf8ToUtf16(text, &valid);
    if (!valid)
        throw std::invalid_argument("Text of a language page is not valid UTF-8.");
    AppendLength(out, units.size());
    for (char16_t u : units) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
}

void AppendUtf8(std::string& out, char32_t cp) {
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

// Length of the valid UTF-8 sequence at text[i] with its code point, or 0.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t n;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

TLocPage ReadLocPage(TBytesStream& stream) {
    TLocPage page;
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
    for (const auto& [key, value] : page) {
        AppendText(out, key);
        AppendText(out, value);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text, bool* valid) {
    if (valid)
        *valid = true;
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        size_t n = DecodeUtf8(text, i, cp);
        if (n == 0) {
            if (valid)
                *valid = false;
            cp = 0xFFFD;
            n = 1;
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 | (cp >> 10));
            out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD; // a lone surrogate has no UTF-8 form
        }
        AppendUtf8(out, u);
    }
    return out;
}

} // namespace tav
