#pragma once
// UTF-8 and UTF-16 conversions of the Windows environment. The programs keep
// text as UTF-8; files and structures of the environment (registry exports,
// profiles, links, language pages) store UTF-16.
//
// Two kinds of conversion, chosen by the caller:
//  - strict ones (returning bool) refuse input that is not well-formed;
//  - lossy ones never fail: each byte that starts no well-formed UTF-8
//    sequence, each unpaired surrogate and each odd trailing byte of UTF-16
//    data becomes one U+FFFD.
// Well-formed UTF-8 has no overlong forms, no surrogates (U+D800..U+DFFF) and
// nothing past U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace win {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Length (1 to 4) of the well-formed UTF-8 sequence at text[at], storing its
// code point in `cp`; 0 (and `cp` untouched) when the bytes there start none:
// a stray continuation byte, a truncated sequence, an overlong form, an
// encoded surrogate or a value past U+10FFFF, or `at` past the end.
size_t DecodeUtf8(std::string_view text, size_t at, char32_t& cp);

// The code point at text[at], advancing `at` past it; a byte that starts no
// well-formed sequence yields U+FFFD and advances one byte. `at` must be
// inside `text`.
char32_t NextCodePoint(std::string_view text, size_t& at);

// Appends the UTF-8 form of `cp`; a surrogate or a value past U+10FFFF has
// none and is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

bool IsAscii(std::string_view text);
bool IsValidUtf8(std::string_view text);

// Number of UTF-16 code units the lossy Utf8ToUtf16 makes of `text`.
size_t Utf16Length(std::string_view text);

// Lossy.
std::u16string Utf8ToUtf16(std::string_view text);
// Strict: false (and `out` unspecified) when `text` is not well-formed.
bool Utf8ToUtf16(std::string_view text, std::u16string& out);

// Strict: false (and `out` unspecified) on an unpaired surrogate.
bool Utf16ToUtf8(std::u16string_view units, std::string& out);
// Lossy: an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8Lossy(std::u16string_view units);

// ---- UTF-16 as bytes ----

enum class ByteOrder { LittleEndian, BigEndian };

// The code units of UTF-16 bytes; an odd trailing byte is not read.
std::u16string Utf16UnitsFromBytes(std::string_view bytes,
                                   ByteOrder order = ByteOrder::LittleEndian);
std::u16string Utf16UnitsFromBytes(std::span<const uint8_t> bytes,
                                   ByteOrder order = ByteOrder::LittleEndian);

// Appends the UTF-16 bytes of UTF-8 `text` (lossy).
void AppendUtf16Bytes(std::string& out, std::string_view text, ByteOrder order);
void AppendUtf16Le(std::string& out, std::string_view text);

// Strict: false (and `out` unspecified) on an odd byte count or an unpaired
// surrogate.
bool Utf16LeBytesToUtf8(std::string_view bytes, std::string& out);
// Lossy, an odd trailing byte included.
std::string Utf16BytesToUtf8Lossy(std::string_view bytes, ByteOrder order);

} // namespace win
