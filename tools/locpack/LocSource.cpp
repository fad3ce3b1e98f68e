/*
 * Turns the text of a localization page into a tav::TLocPage and lists the printf-style
 * placeholders of a value. ParseSource walks the text one line at a time, keeping a line counter
 * for SourceError. It checks each row as UTF-8, skips blank and comment rows, splits the row at
 * its first "=", rejects repeated keys through a set and passes the value to Unescape.
 * Placeholders stands on its own; locpack's main uses it to compare a translation with its
 * reference.
 */
#include "LocSource.h"

#include <set>

namespace locpack {

namespace {

// Only the valid flag is wanted; the converted UTF-16 text is thrown away.
bool IsValidUtf8(std::string_view text) {
    bool valid = true;
    tav::Utf8ToUtf16(text, &valid);
    return valid;
}

// The line number is used only in error messages. For example, the raw value a\tb (backslash, t)
// becomes "a", a tab and "b".
std::string Unescape(std::string_view raw, int line) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        if (++i == raw.size())
            throw SourceError(line, "backslash at the end of the line");
        switch (raw[i]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            throw SourceError(line, std::string("unknown escape \\") + raw[i]);
        }
    }
    return out;
}

} // namespace

tav::TLocPage ParseSource(std::string_view text) {
    // Only a UTF-8 byte-order mark at the very start is dropped; the same bytes later in the text
    // stay.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    tav::TLocPage page;
    std::set<std::string> seen;
    int line = 0;
    while (!text.empty()) {
        ++line;
        const size_t end = text.find('\n');
        std::string_view row = text.substr(0, end);
        // A last line without a line feed has end == npos and consumes the rest. A text ending in
        // "\n" yields no extra empty line, because the loop stops once the text is empty.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Tolerates CRLF line ends.
        if (row.ends_with('\r'))
            row.remove_suffix(1);
        // Runs before the comment check, so invalid bytes in a comment line are rejected too.
        if (!IsValidUtf8(row))
            throw SourceError(line, "not valid UTF-8");
        if (row.empty() || row.front() == '#')
            continue;
        // Splits at the first "=", so a value may contain more: "a=b=c" gives key "a" and value
        // "b=c".
        const size_t eq = row.find('=');
        if (eq == std::string_view::npos)
            throw SourceError(line, "expected key=value");
        const std::string key(row.substr(0, eq));
        if (key.empty())
            throw SourceError(line, "empty key");
        // Rejects the space and every control byte. Bytes of 0x80 and above pass, so UTF-8 letters
        // are allowed in keys.
        for (char c : key)
            if (static_cast<unsigned char>(c) <= ' ')
                throw SourceError(line, "white space or control character in key \"" + key + "\"");
        if (!seen.insert(key).second)
            throw SourceError(line, "key \"" + key + "\" given twice");
        page.emplace_back(key, Unescape(row.substr(eq + 1), line));
    }
    return page;
}

// Scans for "%", then optional flags, width, ".precision" and one conversion letter. "%-3d of %s"
// yields "%-3d" and "%s". A "%" not followed by a known conversion, as in "a % b", is not listed,
// and the scan resumes right after that "%".
std::vector<std::string> Placeholders(std::string_view text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        size_t j = i + 1;
        if (j < text.size() && text[j] == '%') {
            i = j;
            continue;
        }
        while (j < text.size() && std::string_view("-+ 0#").find(text[j]) != std::string_view::npos)
            ++j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        if (j < text.size() && text[j] == '.') {
            ++j;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9')
                ++j;
        }
        if (j < text.size() &&
            std::string_view("sdiuxXfFeEgGcp").find(text[j]) != std::string_view::npos) {
            out.emplace_back(text.substr(i, j + 1 - i));
            // Continues after the conversion letter so its characters are not scanned again.
            i = j;
        }
    }
    return out;
}

} // namespace locpack
