#pragma once
// Text helpers of the registry and the .reg reader and writer: the case
// folding used for key and value names (simple per-character upper-casing, as
// the Windows registry compares), key path splitting and old ANSI text. The
// UTF-8 / UTF-16 conversions are the shared ones of win/Unicode.h, named here
// too for the registry code.

#include "win/Unicode.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace win::regtext {

using win::AppendUtf16Le;
using win::AppendUtf8;
using win::IsValidUtf8;
using win::Utf16LeBytesToUtf8;
using win::Utf16Length;
using win::Utf16ToUtf8;
using win::Utf8ToUtf16;

// Windows-1252 bytes to UTF-8 (for old ANSI .reg files).
std::string Cp1252ToUtf8(std::string_view bytes);

// Upper-cases each character; bytes of invalid sequences pass unchanged.
std::string FoldName(std::string_view name);

// Splits a key path into its names. Leading and trailing backslashes do not
// count; an empty name in between (a doubled backslash), a name over 255
// characters, a control character, invalid UTF-8 or more than 512 levels make
// it invalid (false, with the reason in *why).
bool SplitKeyPath(std::string_view path, std::vector<std::string>& names, std::string* why);

} // namespace win::regtext
