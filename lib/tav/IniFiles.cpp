/*
 * Converts numbers to and from the text INI files hold, and implements TIniFile on top of the win
 * private-profile wrappers. FloatToStr and the locale helpers produce text for writing, and
 * TryStrToFloat and TryStrToInt64 parse what is read back. The typed TIniFile reads fetch the raw
 * string with an empty default and return the caller's Default when parsing fails. TIniFile keeps
 * only the file name, so every call goes to the file and nothing is cached between calls. Writes
 * and deletes that the wrapper reports as failed end in WriteError's exception.
 */
#include "tav/IniFiles.h"

#include "win/PrivateProfile.h"
#include "win/SystemInfo.h"
#include "win/Text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace tav {

namespace {

// Strips only spaces and tabs from both ends; other characters such as a trailing carriage return
// stay, and both parsers then reject the text.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Languages whose Windows locales write a decimal comma, and the regions of
// some of them that use a full stop instead.
constexpr std::string_view kCommaLanguages[] = {
    "af", "az", "be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et", "eu", "fi",
    "fo", "fr", "fy", "gl", "hr", "hu", "hy", "id", "is", "it", "ka", "kk", "ky", "lb",
    "lt", "lv", "mk", "mn", "nb", "nl", "nn", "no", "pl", "pt", "rm", "ro", "ru", "se",
    "sk", "sl", "sq", "sr", "sv", "tg", "tk", "tr", "tt", "uk", "uz", "vi", "wa"};
constexpr std::string_view kFullStopRegions[] = {"de-ch", "de-li", "it-ch", "es-do", "es-gt",
                                                 "es-hn", "es-mx", "es-ni", "es-pa", "es-pe",
                                                 "es-pr", "es-sv", "es-us"};

} // namespace

char LocaleDecimalSeparator(std::string_view localeName) {
    const std::string name = win::AsciiLowerCase(localeName);
    // The language is everything before the first hyphen, or the whole name when there is none, so
    // a bare "de" still maps to ','.
    const std::string_view language = std::string_view(name).substr(0, name.find('-'));
    // "sr-Latn-RS" -> "sr-rs" for the region lookup.
    const size_t last = name.rfind('-');
    // A name without a hyphen gives an empty region, which matches no entry in the region table.
    const std::string region =
        last == std::string::npos ? std::string() : std::string(language) + name.substr(last);
    // Region exceptions are checked before languages: "de-CH" hits the full-stop table and returns
    // '.' although "de" is a comma language, while "de-DE" falls through to ','. Unknown languages
    // give '.'.
    for (auto r : kFullStopRegions)
        if (r == region)
            return '.';
    for (auto l : kCommaLanguages)
        if (l == language)
            return ',';
    return '.';
}

char UserDecimalSeparator() {
    return LocaleDecimalSeparator(win::GetUserDefaultLocaleName());
}

std::string FloatToStr(double value, char decimalSeparator) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    // Both zeros return here, so -0.0 prints "0" rather than the "-0" the sign check below would
    // produce.
    if (value == 0)
        return "0";
    // d.dddddddddddddde[+-]x: 15 significant digits, correctly rounded.
    char buffer[64];
    // Precision 14 after the point plus the leading digit gives 15 significant digits; the longest
    // such text, such as "-d.dddddddddddddde-308", is 22 characters, well inside the buffer.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    const bool negative = text.front() == '-';
    const size_t e = text.find('e');
    std::string digits;
    // Collects the mantissa digits without sign or point: 1234.5 gives "123450000000000" with
    // exponent 3.
    for (char c : text.substr(0, e))
        if (IsDigit(c))
            digits += c;
    int exponent = 0;
    // Skips the 'e' and a '+', which from_chars does not accept, but keeps '-', so "e-05" reads as
    // -5.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    // Trailing zeros are dropped, leaving at least one digit: "123450000000000" becomes "12345",
    // and 1.0 becomes "1".
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = negative ? "-" : "";
    // Scientific form for exponents of 15 and up or below -4: 1.5e-5 gives "1", the separator,
    // "5E-5". The exponent has no plus sign and no padding.
    if (exponent >= 15 || exponent < -4) {
        out += digits[0];
        if (digits.size() > 1) {
            out += decimalSeparator;
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent >= 0) {
        // Exponent e puts e+1 digits before the separator: digits "12345" with exponent 3 give
        // "1234", the separator and "5"; digits "12" with exponent 4 pad to "12000".
        const size_t whole = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits + std::string(whole - digits.size(), '0');
        } else {
            out += digits.substr(0, whole);
            out += decimalSeparator;
            out += digits.substr(whole);
        }
    } else {
        // Exponents -1 to -4 get a leading zero and -exponent-1 more zeros: 0.00123 (digits "123",
        // exponent -3) becomes "0", the separator, "00123".
        out += '0';
        out += decimalSeparator;
        out += std::string(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

std::string FloatToStr(double value) {
    return FloatToStr(value, UserDecimalSeparator());
}

// Rebuilds the text in the form std::from_chars expects: either separator becomes '.', the sign
// goes in front, and INF and NAN are handled before any parsing.
std::optional<double> TryStrToFloat(std::string_view text) {
    text = TrimBlanks(text);
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // INF and NAN match without regard to letter case; a sign on NAN is accepted and dropped.
    if (win::SameText(body, "INF"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (win::SameText(body, "NAN"))
        return std::numeric_limits<double>::quiet_NaN();

    // digits [sep digits] [e [sign] digits], at least one mantissa digit.
    std::string normal = negative ? "-" : "";
    size_t i = 0, mantissaDigits = 0;
    // Digits before and after the separator count together, so ".5" and "5." are accepted but "."
    // alone and "e5" are not.
    for (; i < body.size() && IsDigit(body[i]); ++i, ++mantissaDigits)
        normal += body[i];
    // Only one separator is consumed; a second one stops the scan and fails the end check below.
    if (i < body.size() && (body[i] == '.' || body[i] == ',')) {
        normal += '.';
        for (++i; i < body.size() && IsDigit(body[i]); ++i, ++mantissaDigits)
            normal += body[i];
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        normal += 'e';
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            normal += body[i++];
        size_t exponentDigits = 0;
        for (; i < body.size() && IsDigit(body[i]); ++i, ++exponentDigits)
            normal += body[i];
        // An 'e' needs at least one digit after its optional sign, so "1e" and "1e+" give nullopt.
        if (exponentDigits == 0)
            return std::nullopt;
    }
    // Any leftover character, such as the '.' in "1,234.5" or a trailing letter, rejects the whole
    // text.
    if (i != body.size())
        return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    // from_chars reports result_out_of_range for values beyond double's range, such as "1e999", so
    // these give nullopt rather than infinity.
    if (result.ec != std::errc() || result.ptr != normal.data() + normal.size())
        return std::nullopt;
    return value;
}

// Parses the magnitude as unsigned and applies the sign afterwards, so INT64_MIN can be read even
// though its magnitude exceeds INT64_MAX.
std::optional<int64_t> TryStrToInt64(std::string_view text) {
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // '$', "0x" or "0X" selects base 16. A bare "0x" (size 2) stays decimal text and fails on the
    // 'x'.
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // A second sign, after the first one or after the prefix as in "--5" or "$-1", is refused
    // here.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    uint64_t magnitude = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    constexpr uint64_t maxPositive = std::numeric_limits<int64_t>::max();
    if (negative) {
        // The negative limit is one past INT64_MAX. That magnitude maps straight to min(), because
        // negating it as int64_t would overflow.
        if (magnitude > maxPositive + 1)
            return std::nullopt;
        return magnitude == maxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > maxPositive)
        return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

// ---- TIniFile ----

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

void TIniFile::WriteError() const {
    throw std::runtime_error("Unable to write to " + FFileName);
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Ident,
                                 std::string_view Default) const {
    return win::GetPrivateProfileString(Section, Ident, Default, FFileName);
}

std::optional<std::string> TIniFile::TryReadString(std::string_view Section,
                                                   std::string_view Ident) const {
    return win::GetPrivateProfileValue(Section, Ident, FFileName);
}

// Reads through the 64-bit parser with an empty default, so a missing key also fails to parse.
// Values outside int32_t, such as "3000000000", give Default instead of a truncated number.
int32_t TIniFile::ReadInteger(std::string_view Section, std::string_view Ident,
                              int32_t Default) const {
    const auto v = TryStrToInt64(ReadString(Section, Ident, ""));
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
        return Default;
    return static_cast<int32_t>(*v);
}

int64_t TIniFile::ReadInt64(std::string_view Section, std::string_view Ident,
                            int64_t Default) const {
    return TryStrToInt64(ReadString(Section, Ident, "")).value_or(Default);
}

bool TIniFile::ReadBool(std::string_view Section, std::string_view Ident, bool Default) const {
    // Any nonzero integer is true. Text that is not an integer, "true" included, gives Default.
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(std::string_view Section, std::string_view Ident, double Default) const {
    // Either separator is accepted, so a value written under a comma locale still reads back.
    return TryStrToFloat(ReadString(Section, Ident, "")).value_or(Default);
}

void TIniFile::WriteString(std::string_view Section, std::string_view Ident,
                           std::string_view Value) {
    if (!win::WritePrivateProfileString(Section, Ident, Value, FFileName))
        WriteError();
}

void TIniFile::WriteInteger(std::string_view Section, std::string_view Ident, int32_t Value) {
    // Written in plain decimal, never in the hex forms the reader also accepts.
    WriteString(Section, Ident, std::to_string(Value));
}

void TIniFile::WriteInt64(std::string_view Section, std::string_view Ident, int64_t Value) {
    WriteString(Section, Ident, std::to_string(Value));
}

void TIniFile::WriteBool(std::string_view Section, std::string_view Ident, bool Value) {
    WriteString(Section, Ident, Value ? "1" : "0");
}

void TIniFile::WriteFloat(std::string_view Section, std::string_view Ident, double Value) {
    // Uses the user's locale separator, so the same value may be stored as "1,5" or "1.5"
    // depending on who writes it.
    WriteString(Section, Ident, FloatToStr(Value));
}

std::vector<std::string> TIniFile::ReadSections() const {
    return win::GetPrivateProfileSectionNames(FFileName);
}

std::vector<std::string> TIniFile::ReadSection(std::string_view Section) const {
    return win::GetPrivateProfileKeyNames(Section, FFileName);
}

std::vector<std::string> TIniFile::ReadSectionValues(std::string_view Section) const {
    std::vector<std::string> lines;
    // Reads the file once for the key names and then once more for each key.
    for (const auto& key : ReadSection(Section))
        lines.push_back(key + "=" + ReadString(Section, key, ""));
    return lines;
}

bool TIniFile::SectionExists(std::string_view Section) const {
    return win::PrivateProfileSectionExists(Section, FFileName);
}

bool TIniFile::ValueExists(std::string_view Section, std::string_view Ident) const {
    return win::PrivateProfileKeyExists(Section, Ident, FFileName);
}

void TIniFile::DeleteKey(std::string_view Section, std::string_view Ident) {
    // A null value removes just this key.
    if (!win::WritePrivateProfileString(Section, Ident, std::nullopt, FFileName))
        WriteError();
}

void TIniFile::EraseSection(std::string_view Section) {
    // A null key and a null value remove the whole section with all its keys.
    if (!win::WritePrivateProfileString(Section, std::nullopt, std::nullopt, FFileName))
        WriteError();
}

} // namespace tav
