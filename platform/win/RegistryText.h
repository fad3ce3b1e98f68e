#pragma once
// Text helpers shared by the registry and the .reg reader and writer: UTF-8
// validation, UTF-8 <-> UTF-16 and the case folding used for key and value
// names (simple per-character upper-casing, as the Windows registry compares).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace win::regtext {

bool IsValidUtf8(std::string_view text);

// Number of UTF-16 code units `text` needs (invalid bytes count one each).
size_t Utf16Length(std::string_view text);

// Invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// Appends UTF-16LE bytes of `text`.
void AppendUtf16Le(std::string& out, std::string_view text);

// False (and `out` unspecified) when the units hold an unpaired surrogate.
bool Utf16ToUtf8(std::u16string_view units, std::string& out);

// Decodes little-endian UTF-16 bytes; false on an odd byte count or an
// unpaired surrogate.
bool Utf16LeBytesToUtf8(std::string_view bytes, std::string& out);

// Windows-1252 bytes to UTF-8 (for old ANSI .reg files).
std::string Cp1252ToUtf8(std::string_view bytes);

// Upper-cases each character; bytes of invalid sequences pass unchanged.
std::string FoldName(std::string_view name);

void AppendUtf8(std::string& out, char32_t cp);

// Splits a key path into its names. Leading and trailing backslashes do not
// count; an empty name in between (a doubled backslash), a name over 255
// characters, a control character, invalid UTF-8 or more than 512 levels make
// it invalid (false, with the reason in *why).
bool SplitKeyPath(std::string_view path, std::vector<std::string>& names, std::string* why);

} // namespace win::regtext
