#pragma once
// Text helpers with the letter-case rules of the Windows environment: names
// of files, registry keys and variables compare without regard to case.

#include <string>
#include <string_view>

namespace win {

std::string UpperCase(std::string_view text); // linguistic (UTF-8 aware)
std::string LowerCase(std::string_view text);
std::string AsciiLowerCase(std::string_view text);

// Equality ignoring letter case (Unicode case folding).
bool SameText(std::string_view a, std::string_view b);

// Equality ignoring the case of ASCII letters only; every other byte must
// match exactly. For names that need not be UTF-8 (archive entries, profile
// keys in a broken encoding).
bool SameAsciiText(std::string_view a, std::string_view b);

// Position of `needle` in `haystack` ignoring ASCII letter case, or npos.
size_t FindText(std::string_view haystack, std::string_view needle, size_t from = 0);

// Replaces every occurrence of `from` (ASCII case ignored) with `to`.
std::string ReplaceText(std::string_view text, std::string_view from, std::string_view to);

// Value of one hexadecimal digit (either case), or -1.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace win
