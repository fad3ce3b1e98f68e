/*
 * Parses version text into four 32-bit parts and compares versions part by part. Parse picks one
 * separator, splits the text and converts each piece through ToPart, which accepts only decimal
 * digits with blanks around them. CompareTo decides from the first part that differs, and the
 * class's comparison operators are built on it.
 */
#include "tav/Version.h"

#include <array>
#include <limits>

namespace tav {

namespace {

std::string_view TrimBlanks(std::string_view s) {
    // Every byte up to 32, which covers control characters and the space, counts as a blank.
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32)
        s.remove_suffix(1);
    return s;
}

// For example, " 12 " gives 12, "4294967296" fails on its last digit, and "" or "1a" fails as not
// an integer.
std::uint32_t ToPart(std::string_view text) {
    std::string_view digits = TrimBlanks(text);
    if (digits.empty())
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked per digit, so a long text cannot wrap the 64-bit value either.
        if (value > std::numeric_limits<std::uint32_t>::max())
            throw EConvertError("'" + std::string(text) +
                                "' is out of range for a version part (0 to 4294967295)");
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

void TVersion::Parse(std::string_view From) {
    char separator = '\0';
    // Priority, not position, picks the separator: "1-2.3" splits on ".", and its first piece
    // "1-2" then fails to convert.
    for (char candidate : {'.', ',', '-'}) {
        if (From.find(candidate) != std::string_view::npos) {
            separator = candidate;
            break;
        }
    }
    std::array<std::uint32_t, 4> parts{};
    std::size_t index = 0;
    std::string_view rest = From;
    while (index < parts.size()) {
        std::size_t end = separator ? rest.find(separator) : std::string_view::npos;
        parts[index++] = ToPart(rest.substr(0, end));
        // Fewer pieces leave the remaining parts at 0, so "1.2" gives 1.2.0.0. After the fourth
        // part the rest of the text, such as "5" in "1.2.3.4.5", is never read.
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    // Assigned only once every part converted, so a failed parse leaves no
    // half-read version behind.
    *this = TVersion(parts[0], parts[1], parts[2], parts[3]);
}

int TVersion::CompareTo(const TVersion& Version) const {
    const std::array<std::uint32_t, 4> mine{Major, Minor, Maintenance, Build};
    const std::array<std::uint32_t, 4> theirs{Version.Major, Version.Minor, Version.Maintenance,
                                              Version.Build};
    // Parts compare as numbers, so 1.10 is newer than 1.9.
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (mine[i] > theirs[i])
            return 1;
        if (mine[i] < theirs[i])
            return -1;
    }
    return 0;
}

std::string TVersion::ToString(std::string_view Separator) const {
    std::string s = std::to_string(Major);
    for (std::uint32_t part : {Minor, Maintenance, Build}) {
        s += Separator;
        s += std::to_string(part);
    }
    return s;
}

} // namespace tav
