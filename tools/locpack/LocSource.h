#pragma once
// The text form of a localization page: UTF-8, one "key=value" per line.
// Blank lines and lines starting with "#" are skipped. In values, "\n" is a
// line feed, "\r" a carriage return, "\t" a tab and "\\" a backslash; any
// other backslash is an error, so a typo cannot slip into the package.

#include "tav/Languages.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace locpack {

class SourceError : public std::runtime_error {
public:
    SourceError(int line, const std::string& message)
        : std::runtime_error("line " + std::to_string(line) + ": " + message), Line(line) {}
    int Line;
};

// Pairs in file order. Throws SourceError for a line without "=", an empty
// or padded key, a key given twice, a bad escape or invalid UTF-8.
tav::TLocPage ParseSource(std::string_view text);

// The printf-style placeholders of a text in order ("%s", "%d", "%5.2f";
// "%%" is a literal percent sign and not listed).
std::vector<std::string> Placeholders(std::string_view text);

} // namespace locpack
