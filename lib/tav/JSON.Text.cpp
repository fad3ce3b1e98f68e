/*
 * Text helpers for the JSON code: UTF-8 decoding and encoding, counting and comparing text by
 * UTF-16 code units, writing strings and numbers as JSON text, and reading numbers, quoted strings
 * and file bytes back. DecodeUtf8 is the single validator that Utf16Units, Utf16Length,
 * CompareOrdinal, AppendQuoted and DecodeString step through text with, differing only in whether
 * encoded surrogates are allowed. AppendUtf8 is its inverse and writes every decoded code point.
 * Two byte tables tell the writer and the reader which bytes may be copied in runs without further
 * checks.
 */
#include "tav/JSON.Text.h"

#include "win/Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace tav::jsontext {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Bytes a quoted string can take over unchanged.
constexpr std::array<bool, 256> MakeWritePlain() {
    std::array<bool, 256> t{};
    // Only printable ASCII other than '"', '/' and '\' is copied as is; control characters and
    // every byte from 0x80 go through the escaping code in AppendQuoted.
    for (int c = 0x20; c < 0x80; ++c)
        t[c] = c != '"' && c != '/' && c != '\\';
    return t;
}
constexpr std::array<bool, 256> kWritePlain = MakeWritePlain();

// Bytes of a string's inside that need no decoding.
constexpr std::array<bool, 256> MakeReadPlain() {
    std::array<bool, 256> t{};
    // Unlike the writer's table, control characters count as plain, so raw ones inside a string
    // are kept; only '"', '\' and bytes from 0x80 end a run.
    for (int c = 0; c < 0x80; ++c)
        t[c] = c != '"' && c != '\\';
    return t;
}
constexpr std::array<bool, 256> kReadPlain = MakeReadPlain();

void AppendUnitEscape(std::string& out, uint32_t unit) {
    char buf[6] = {'\\',
                   'u',
                   kHex[(unit >> 12) & 15],
                   kHex[(unit >> 8) & 15],
                   kHex[(unit >> 4) & 15],
                   kHex[unit & 15]};
    out.append(buf, 6);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Walks a UTF-8 text as UTF-16 code units.
class Utf16Units {
public:
    explicit Utf16Units(std::string_view s)
        : p_(reinterpret_cast<const unsigned char*>(s.data())), end_(p_ + s.size()) {}
    // Next unit, or -1 at the end.
    int32_t Next() {
        // low_ holds the second half of a surrogate pair between calls; 0 can mean none because a
        // low surrogate is never 0.
        if (low_) {
            int32_t u = low_;
            low_ = 0;
            return u;
        }
        if (p_ >= end_)
            return -1;
        uint32_t cp;
        bool valid;
        // Encoded surrogates are allowed here, so they come out as their own unit rather than as
        // U+FFFD.
        p_ += DecodeUtf8(p_, end_, cp, valid, true);
        // For U+1F600, cp − 0x10000 = 0xF600, giving 0xD83D now and 0xDE00 on the next call.
        if (cp >= 0x10000) {
            low_ = static_cast<int32_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            return static_cast<int32_t>(0xD800 + ((cp - 0x10000) >> 10));
        }
        return static_cast<int32_t>(cp);
    }

private:
    const unsigned char* p_;
    const unsigned char* end_;
    int32_t low_ = 0;
};

} // namespace

// Reads one code point at p, which must lie before end, and returns the bytes used, at least 1.
// Overlong forms, values above U+10FFFF and, unless allowSurrogates, U+D800..U+DFFF are rejected
// by narrowing the allowed range of the first continuation byte.
int DecodeUtf8(const unsigned char* p, const unsigned char* end, uint32_t& cp, bool& valid,
               bool allowSurrogates) {
    const unsigned b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        valid = true;
        return 1;
    }
    int need;
    uint32_t c;
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED && !allowSurrogates)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        cp = 0xFFFD;
        valid = false;
        return 1;
    }
    const unsigned char* q = p + 1;
    for (int i = 0; i < need; ++i, ++q) {
        // On a missing or bad continuation only the bytes before it are used, so the caller sees
        // that byte again as the start of the next character: E2 28 uses 1 byte and yields U+FFFD.
        if (q >= end || *q < lo || *q > hi) {
            cp = 0xFFFD;
            valid = false;
            return static_cast<int>(q - p);
        }
        // Only the first continuation byte has a narrowed range.
        lo = 0x80;
        hi = 0xBF;
        // For C3 A9, c starts at 3 and becomes (3 << 6) | 0x29 = 0xE9.
        c = (c << 6) | (*q & 0x3F);
    }
    cp = c;
    valid = true;
    return need + 1;
}

// Writes cp as 1 to 4 bytes, so 0xE9 becomes C3 A9; a surrogate value gets the same 3-byte form as
// any other unit below 0x10000.
void AppendUtf8(std::string& out, uint32_t cp) {
    char buf[4];
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    if (cp < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (cp >> 6));
        buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
        out.append(buf, 2);
    } else if (cp < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (cp >> 12));
        buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
        out.append(buf, 3);
    } else {
        buf[0] = static_cast<char>(0xF0 | (cp >> 18));
        buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
        out.append(buf, 4);
    }
}

// Each DecodeUtf8 step counts one unit, or two for a code point from U+10000; invalid bytes count
// one unit per step.
size_t Utf16Length(std::string_view text) {
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    auto end = p + text.size();
    size_t units = 0;
    while (p < end) {
        uint32_t cp;
        bool valid;
        p += DecodeUtf8(p, end, cp, valid, false);
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

// Orders a and b as their UTF-16 code unit sequences would be ordered, returning -1, 0 or 1, and
// compares raw bytes wherever that gives the same answer. A common prefix puts the shorter text
// first.
int CompareOrdinal(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    if (i == n)
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    // Bytes decide directly when neither is a continuation byte and one is below 0xED: that lead
    // byte starts a code point below U+D000, a single UTF-16 unit under every surrogate, where
    // UTF-8 byte order equals code point order.
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    // Below U+D000 byte order is UTF-16 order; from there up (surrogates,
    // U+E000.., pairs) compare unit by unit.
    if ((ca < 0xED || cb < 0xED) && (ca < 0x80 || ca >= 0xC0) && (cb < 0x80 || cb >= 0xC0))
        return ca < cb ? -1 : 1;
    // Backs up to the lead byte of the character holding the first difference; the bytes before i
    // are equal in both texts, so the same start serves b.
    while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80)
        --i;
    // U+FF01 (EF BC 81) against U+1F600 (F0 9F 98 80): both lead bytes are from 0xED on, and by
    // units 0xD83D < 0xFF01, so the second sorts first.
    Utf16Units ua(a.substr(i)), ub(b.substr(i));
    for (;;) {
        const int32_t x = ua.Next(), y = ub.Next();
        if (x != y)
            return x < y ? -1 : 1;
        // Both ran out together, each giving -1, with no unit different.
        if (x < 0)
            return 0;
    }
}

// Writes text as a quoted JSON string: runs of plain bytes are copied, control characters and '"',
// '/', '\' are escaped, and non-ASCII is copied or escaped by code point.
void AppendQuoted(std::string& out, std::string_view text) {
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    out.push_back('"');
    while (p < end) {
        const unsigned char* run = p;
        while (p < end && kWritePlain[*p])
            ++p;
        if (p > run)
            out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (p == end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            switch (c) {
            case '\b':
                out.append("\\b", 2);
                break;
            case '\t':
                out.append("\\t", 2);
                break;
            case '\n':
                out.append("\\n", 2);
                break;
            case '\f':
                out.append("\\f", 2);
                break;
            case '\r':
                out.append("\\r", 2);
                break;
            case '"':
                out.append("\\\"", 2);
                break;
            case '/':
                out.append("\\/", 2);
                break;
            case '\\':
                out.append("\\\\", 2);
                break;
            default:
                AppendUnitEscape(out, c);
                break;
            }
            ++p;
            continue;
        }
        uint32_t cp;
        bool valid;
        const int len = DecodeUtf8(p, end, cp, valid, true);
        if (cp < 0x20AC)
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
        else if (cp >= 0x10000) {
            AppendUnitEscape(out, 0xD800 + ((cp - 0x10000) >> 10));
            AppendUnitEscape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else
            AppendUnitEscape(out, cp);
        p += len;
    }
    out.push_back('"');
}

void AppendInteger(std::string& out, int64_t value) {
    // 24 bytes hold any int64_t, whose longest text is 20 characters with the sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// Non-finite values are written as null, and both zeros as 0.
void AppendFloat(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    if (value == 0) {
        out.push_back('0');
        return;
    }
    // The shortest text that reads back as the value is also its rounding to
    // 15 digits whenever it has no more than 15 (a double's step is far
    // finer than the 15th digit); otherwise round explicitly.
    char buf[48];
    // Scientific form without a precision gives the shortest digits that read back as value, such
    // as 1.2345e+03.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* e = std::find(buf, r.ptr, 'e');
    int mantissaDigits = 0;
    for (const char* p = buf; p < e; ++p)
        mantissaDigits += IsDigit(*p);
    // Subnormal values carry fewer digits than that, so round them always.
    if (mantissaDigits > 15 || std::fabs(value) < std::numeric_limits<double>::min()) {
        // 0.1 + 0.2 is shortest as 3.0000000000000004e-01, 17 digits, so it is redone with 14
        // digits after the point, 3.00000000000000e-01, which becomes 0.3 once trailing zeros go.
        r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
        e = std::find(buf, r.ptr, 'e');
    }
    // The significant digits are gathered without sign and point, then trailing zeros are dropped,
    // keeping at least one.
    const bool negative = buf[0] == '-';
    char digits[20];
    int n = 0;
    for (const char* p = buf + negative; p < e; ++p)
        if (*p != '.')
            digits[n++] = *p;
    while (n > 1 && digits[n - 1] == '0')
        --n;
    int exponent = 0;
    // std::from_chars takes no '+', so a plus after 'e' is skipped.
    std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exponent);

    if (negative)
        out.push_back('-');
    // Exponents from -5 to 14 are written positionally: digits 12345 with exponent 3 give 1234.5,
    // 1e+02 gives 100, and 1.5e-03 gives 0.0015.
    if (exponent >= -5 && exponent <= 14) {
        if (exponent >= 0) {
            const int whole = exponent + 1;
            if (n <= whole) {
                out.append(digits, static_cast<size_t>(n));
                out.append(static_cast<size_t>(whole - n), '0');
            } else {
                out.append(digits, static_cast<size_t>(whole));
                out.push_back('.');
                out.append(digits + whole, static_cast<size_t>(n - whole));
            }
        } else {
            out.append("0.", 2);
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out.append(digits, static_cast<size_t>(n));
        }
        return;
    }
    // Other exponents use one leading digit and an uppercase E with no '+': 1e+20 gives 1E20 and
    // 1.5e-07 gives 1.5E-7.
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits + 1, static_cast<size_t>(n - 1));
    }
    out.push_back('E');
    if (exponent < 0)
        out.push_back('-');
    AppendInteger(out, exponent < 0 ? -exponent : exponent);
}

// Returns result as default-constructed when s is no number; an optional sign applies to both the
// integer and the float form.
Number ConvertNumber(std::string_view s) {
    Number result;
    size_t i = 0;
    const size_t n = s.size();
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i >= n)
        return result;

    // Signed 32-bit integer. The magnitude is capped once it passes 2^31,
    // so any number of digits is safe.
    constexpr uint64_t kLimit = uint64_t{1} << 31;
    size_t digitsFrom = i;
    int base = 10;
    // '$' or 0x/0X selects hexadecimal, which is read only as a 32-bit integer: hexadecimal text
    // that fails here is no number at all.
    if (s[i] == '$') {
        base = 16;
        digitsFrom = i + 1;
    } else if (s[i] == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        digitsFrom = i + 2;
    }
    if (digitsFrom < n) {
        uint64_t magnitude = 0;
        size_t k = digitsFrom;
        for (; k < n; ++k) {
            const int d = base == 16 ? win::HexDigitValue(s[k]) : (IsDigit(s[k]) ? s[k] - '0' : -1);
            if (d < 0)
                break;
            // Capping at 2^31 + 1 keeps magnitude small however many digits follow, while still
            // marking every value past the limit.
            magnitude = std::min<uint64_t>(magnitude * static_cast<uint64_t>(base) + d, kLimit + 1);
        }
        // A negative number may reach 2^31, a positive one only 2^31 − 1: "-2147483648" is an
        // integer, while "2147483648" goes on to the float form.
        if (k == n && magnitude <= (negative ? kLimit : kLimit - 1)) {
            result.kind = Number::Integer;
            result.integer = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                                      : static_cast<int32_t>(magnitude);
            return result;
        }
    }
    if (base == 16)
        return result;

    // Floating point: digits[.digits][(e|E)[sign]digits], a digit somewhere
    // in the mantissa.
    size_t k = i;
    size_t intDigits = 0, fracDigits = 0;
    // The mantissa needs at least one digit before or after the optional point, so ".5" and "5."
    // pass this check but "." does not.
    while (k < n && IsDigit(s[k]))
        ++k, ++intDigits;
    const size_t pointAt = k;
    if (k < n && s[k] == '.') {
        ++k;
        while (k < n && IsDigit(s[k]))
            ++k, ++fracDigits;
    }
    if (intDigits + fracDigits == 0)
        return result;
    const size_t mantissaEnd = k;
    int64_t exponent = 0;
    if (k < n && (s[k] == 'e' || s[k] == 'E')) {
        ++k;
        bool expNegative = false;
        if (k < n && (s[k] == '+' || s[k] == '-')) {
            expNegative = s[k] == '-';
            ++k;
        }
        // An 'e' must be followed by digits, after an optional sign.
        if (k >= n || !IsDigit(s[k]))
            return result;
        for (; k < n && IsDigit(s[k]); ++k)
            exponent = std::min<int64_t>(exponent * 10 + (s[k] - '0'), int64_t{1} << 40);
        if (expNegative)
            exponent = -exponent;
    }
    // Any character left over, as in "12abc" or "1e5x", means no number.
    if (k != n)
        return result;

    double value = 0;
    const char* first = s.data() + i;
    const char* last = s.data() + n;
    // The text is converted without its sign, which is applied afterwards.
    auto r = std::from_chars(first, last, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Decimal exponent of the leading significant digit decides between
        // a value too large (no number) and one too small (zero).
        int64_t lead = 0;
        bool found = false;
        for (size_t j = i; j < mantissaEnd && !found; ++j) {
            if (s[j] == '.' || s[j] == '0')
                continue;
            found = true;
            // lead is the power of ten of the digit at j: for "123" it is 2, and for "0.001", with
            // the point at 1 and the digit at 4, it is -3.
            lead = j < pointAt ? static_cast<int64_t>(pointAt - j) - 1
                               : -static_cast<int64_t>(j - pointAt);
        }
        // For "1e400", 0 + 400 ≥ 0 means too large, so no number; "1e-400" gives -400 and reads as
        // zero, signed like the text.
        if (found && lead + exponent >= 0)
            return result;
        value = 0;
    } else if (r.ec != std::errc() || r.ptr != last) {
        return result;
    }
    result.kind = Number::Float;
    result.real = negative ? -value : value;
    return result;
}

// Appends the decoded inside of a string to out, reading from first to last. With stopAtQuote the
// first unescaped '"' ends it and result.stop points at that quote; without it such a quote is
// kept literally and stop is last. On an error, out keeps what was decoded so far.
StringDecode DecodeString(const char* first, const char* last, bool stopAtQuote, std::string& out) {
    auto p = reinterpret_cast<const unsigned char*>(first);
    const auto end = reinterpret_cast<const unsigned char*>(last);
    uint32_t pendingHigh = 0; // a \u high surrogate waiting for its partner
    auto flush = [&] {
        if (pendingHigh) {
            AppendUtf8(out, pendingHigh);
            pendingHigh = 0;
        }
    };
    StringDecode result;
    while (p < end) {
        const unsigned char* run = p;
        while (p < end && kReadPlain[*p])
            ++p;
        if (p > run) {
            flush();
            out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
            if (p == end)
                break;
        }
        const unsigned char c = *p;
        if (c == '"') {
            flush();
            if (stopAtQuote) {
                result.stop = reinterpret_cast<const char*>(p);
                return result;
            }
            out.push_back('"');
            ++p;
            continue;
        }
        if (c >= 0x80) {
            flush();
            uint32_t cp;
            bool valid;
            const int len = DecodeUtf8(p, end, cp, valid, false);
            // Valid sequences are copied unchanged; an invalid one is replaced by a fixed 3-byte
            // sequence for each DecodeUtf8 step.
            if (valid)
                out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
            else
                out.append("\xEF\xBF\xBD", 3);
            p += len;
            continue;
        }
        // Backslash.
        if (p + 1 >= end) {
            // A backslash as the last byte: with stopAtQuote no closing quote can follow it
            // either.
            result.error = stopAtQuote ? StringError::Unterminated : StringError::DanglingEscape;
            return result;
        }
        const unsigned char e = p[1];
        char simple = 0;
        switch (e) {
        case '"':
            simple = '"';
            break;
        case '/':
            simple = '/';
            break;
        case '\\':
            simple = '\\';
            break;
        case 'b':
            simple = '\b';
            break;
        case 'f':
            simple = '\f';
            break;
        case 'n':
            simple = '\n';
            break;
        case 'r':
            simple = '\r';
            break;
        case 't':
            simple = '\t';
            break;
        case 'u':
            break;
        default: {
            bool valid;
            // The escaped character is decoded whole, so a non-ASCII one is reported as its code
            // point.
            DecodeUtf8(p + 1, end, result.escaped, valid, false);
            result.error = StringError::UnknownEscape;
            return result;
        }
        }
        if (simple) {
            flush();
            out.push_back(simple);
            p += 2;
            continue;
        }
        const unsigned char* h = p + 2;
        int unit = -1;
        // Exactly four hex digits must follow; the OR of their values is negative if any one of
        // them is not a hex digit.
        if (end - h >= 4) {
            const int a = win::HexDigitValue(h[0]), b = win::HexDigitValue(h[1]),
                      d = win::HexDigitValue(h[2]), f = win::HexDigitValue(h[3]);
            if ((a | b | d | f) >= 0)
                unit = (a << 12) | (b << 8) | (d << 4) | f;
        }
        if (unit < 0) {
            // Four characters are four UTF-16 units, not four bytes.
            const unsigned char* limit = end;
            if (stopAtQuote) {
                limit = h;
                while (limit < end && *limit != '"')
                    ++limit;
            }
            size_t units = 0;
            for (const unsigned char* q = h; q < limit && units < 4;) {
                uint32_t cp;
                bool valid;
                q += DecodeUtf8(q, limit, cp, valid, false);
                units += cp >= 0x10000 ? 2 : 1;
            }
            result.error = units < 4 ? StringError::IncompleteU : StringError::InvalidU;
            return result;
        }
        const auto u = static_cast<uint32_t>(unit);
        if (pendingHigh && u >= 0xDC00 && u <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (u - 0xDC00));
            pendingHigh = 0;
        } else {
            flush();
            // A high surrogate is held back to see whether the next escape completes the pair; a
            // lone low surrogate is written as it is.
            if (u >= 0xD800 && u <= 0xDBFF)
                pendingHigh = u;
            else
                AppendUtf8(out, u);
        }
        p += 6;
    }
    flush();
    // Reaching last without a quote is an error only when a closing quote was expected.
    if (stopAtQuote)
        result.error = StringError::Unterminated;
    result.stop = reinterpret_cast<const char*>(end);
    return result;
}

// Turns a file's bytes into UTF-8: a UTF-8 byte order mark is dropped, UTF-16 with a little- or
// big-endian byte order mark is converted, and anything else is returned unchanged.
std::string DecodeFileText(std::string_view bytes) {
    auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        return std::string(bytes.substr(3));
    if (bytes.size() < 2 || !((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF)))
        return std::string(bytes);
    const bool little = at(0) == 0xFF;
    std::string out;
    out.reserve(bytes.size());
    // Units are counted after the two mark bytes; an odd trailing byte is left for the check at
    // the end.
    const size_t units = (bytes.size() - 2) / 2;
    auto unitAt = [&](size_t k) -> uint32_t {
        const size_t i = 2 + 2 * k;
        return little ? (at(i) | (at(i + 1) << 8)) : ((at(i) << 8) | at(i + 1));
    };
    for (size_t k = 0; k < units; ++k) {
        const uint32_t u = unitAt(k);
        // Only a high unit followed by a low unit forms a pair; each unpaired surrogate becomes
        // U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const uint32_t v = unitAt(k + 1);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++k;
                continue;
            }
        }
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    if ((bytes.size() - 2) % 2)
        AppendUtf8(out, 0xFFFD); // a torn last unit
    return out;
}

} // namespace tav::jsontext
