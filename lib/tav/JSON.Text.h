#pragma once
// Text rules of Tav.JSON shared by its parser and writers: UTF-8 decoding,
// string escapes, number conversion and formatting, ordinal key order.
//
// Raw text is decoded strictly: every ill-formed UTF-8 sequence (each
// maximal bad part) becomes U+FFFD. Lone surrogates exist only where a \u
// escape made one; strings keep them as three-byte generalized UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace tav::jsontext {

// Decodes one character at p (p < end). Returns the bytes it takes (at least
// 1); cp is U+FFFD and valid false for an ill-formed sequence. With
// allowSurrogates the three-byte forms of U+D800..U+DFFF count as valid.
int DecodeUtf8(const unsigned char* p, const unsigned char* end, uint32_t& cp, bool& valid,
               bool allowSurrogates);

// Appends cp as UTF-8; surrogate code points in their three-byte form.
void AppendUtf8(std::string& out, uint32_t cp);

// Number of UTF-16 code units the text decodes to.
size_t Utf16Length(std::string_view text);

// Ordinal comparison by UTF-16 code units: <0, 0, >0.
int CompareOrdinal(std::string_view a, std::string_view b);

// Appends the text as a quoted JSON string: \b \t \n \f \r \" \/ \\ for
// those characters, \uXXXX (upper-case hex) for other control characters
// and for every UTF-16 code unit from U+20AC up (both halves of a pair
// separately); everything else as it is.
void AppendQuoted(std::string& out, std::string_view text);

void AppendInteger(std::string& out, int64_t value);
// General form with at most 15 significant digits: fixed notation from
// 0.00001 up to 15 digits before the point, otherwise d.dddE[-]x; no point
// for a value without fraction; null for a value that is not finite.
void AppendFloat(std::string& out, double value);

struct Number {
    enum Kind { None, Integer, Float } kind = None;
    int32_t integer = 0;
    double real = 0;
};

// A number text: first as a signed 32-bit integer (decimal, or hexadecimal
// after "$" or "0x", optional sign), else as a floating-point number with
// "." as decimal point (optional sign, exponent e/E). A value beyond the
// range of a double is no number; one too small for it reads as zero.
Number ConvertNumber(std::string_view text);

// Escape handling of a string's characters.
enum class StringError {
    None,
    Unterminated,   // no closing quote (only when stopping at a quote)
    DanglingEscape, // backslash directly before the end
    IncompleteU,    // \u with fewer than four characters left
    InvalidU,       // \u with four characters that are not hex digits
    UnknownEscape,  // backslash before any other character
};
struct StringDecode {
    StringError error = StringError::None;
    const char* stop = nullptr; // the closing quote, or end
    uint32_t escaped = 0;       // the character after the backslash (UnknownEscape)
};

// Decodes the characters of a string from p: escapes resolved, \u pairs
// joined, raw characters (control characters too) kept, ill-formed UTF-8
// replaced. With stopAtQuote the first unescaped quote ends the string;
// otherwise the whole range is the string's inside and quotes in it are
// ordinary characters. Appends to out.
StringDecode DecodeString(const char* p, const char* end, bool stopAtQuote, std::string& out);

// Bytes of a file as UTF-8 text: a UTF-8 byte-order mark is dropped, one of
// UTF-16 (LE or BE) selects that encoding; without one the bytes are UTF-8.
std::string DecodeFileText(std::string_view bytes);

} // namespace tav::jsontext
