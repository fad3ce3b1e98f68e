#pragma once
// Private-profile (INI) files on Windows paths, with the rules programs rely
// on from the system's functions of the same names:
//  - "[section]" lines open a section, "key=value" lines fill it; ";" lines
//    are comments; lines before the first section belong to none.
//  - Section and key names match without regard to letter case and to blanks
//    around them; a value is trimmed of surrounding blanks, and one pair of
//    matching double or single quotes around it is removed; "=" and ";"
//    inside a value are part of it.
//  - Files are read as UTF-8 (with or without BOM) or UTF-16 with BOM, with
//    CRLF or LF line ends; a rewrite keeps the file's encoding and writes CRLF.
//  - Comments, blank lines and lines the change does not touch stay as they
//    were.
// Unlike the system's functions, a write replaces the file atomically (a
// temporary file beside it, flushed to disk, renamed over it), so no reader
// and no crash ever sees half a file, and it creates a missing folder.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

// Default size of the caller's buffer of GetPrivateProfileString, counted as
// the system counts it: UTF-16 code units including the terminating null. A
// longer value is cut to bufferSize - 1 units (never inside a character).
inline constexpr size_t kDefaultProfileBufferSize = 32768;

// The value of `key` in `section`, or `defaultValue` (trailing blanks
// removed) when the file, the section or the key is missing or the file
// cannot be read.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::string_view fileName,
                                    size_t bufferSize = kDefaultProfileBufferSize);

// The listings the system gives for a null section or key. They are returned
// whole, as a caller that grows its buffer until they fit would see them.
// Names appearing twice (ignoring case) are listed once, first spelling wins.
std::vector<std::string> GetPrivateProfileSectionNames(std::string_view fileName);
std::vector<std::string> GetPrivateProfileKeyNames(std::string_view section,
                                                   std::string_view fileName);

// The section's entries as "key=value" lines (key and value trimmed, quotes
// kept as written) in file order; a line without "=" comes as written.
std::vector<std::string> GetPrivateProfileSection(std::string_view section,
                                                  std::string_view fileName);

// Whether the section's "[name]" line is in the file (with keys or not), and
// whether the section holds the key, with the name rules above.
bool PrivateProfileSectionExists(std::string_view section, std::string_view fileName);
bool PrivateProfileKeyExists(std::string_view section, std::string_view key,
                             std::string_view fileName);

// The value as GetPrivateProfileString gives it, nullopt when the key is
// missing: one read of the file where "exists?" and "value?" would take two.
std::optional<std::string> GetPrivateProfileValue(std::string_view section, std::string_view key,
                                                  std::string_view fileName,
                                                  size_t bufferSize = kDefaultProfileBufferSize);

// Sets `key` in `section` to `value`: the first entry of the key is updated
// in place, a new key goes after the section's last entry, a new section to
// the end of the file. `value` nullopt deletes the key, `key` nullopt deletes
// the section with everything in it. The file and its folder are created
// when missing; a deletion in a missing file creates nothing.
// Returns false, leaving the file untouched, when the path is not a path of
// the environment, the existing file cannot be read or is read-only, the
// names or the value cannot be stored in an INI file (line breaks, NUL, "]"
// in a section, "=" in a key, a key that is empty or starts with "[" or ";"),
// or the new file cannot be written.
bool WritePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                               std::optional<std::string_view> value, std::string_view fileName);

// An INI file held in memory: the parser and editor under the functions
// above, also usable on its own (tests, fuzzing).
class ProfileDocument {
public:
    enum class Encoding { Utf8, Utf8Bom, Utf16LeBom, Utf16BeBom };

    ProfileDocument() = default;
    // Never fails: bytes that are not text of the detected encoding are kept
    // (UTF-8) or become U+FFFD (UTF-16).
    static ProfileDocument Parse(std::string_view bytes);
    // The file's bytes in its encoding, every line ended by CRLF.
    std::string Serialize() const;

    Encoding encoding() const { return encoding_; }

    std::vector<std::string> SectionNames() const;
    bool HasSection(std::string_view section) const;
    std::vector<std::string> KeyNames(std::string_view section) const;
    std::vector<std::string> SectionLines(std::string_view section) const;
    // Trimmed and unquoted; nullopt when the section or key is missing.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;

    // Edits as described for WritePrivateProfileString. They return false on
    // names or values that cannot be stored; `changed` tells whether the
    // document differs afterwards.
    bool SetValue(std::string_view section, std::string_view key, std::string_view value);
    bool DeleteKey(std::string_view section, std::string_view key, bool* changed = nullptr);
    bool DeleteSection(std::string_view section, bool* changed = nullptr);

private:
    struct Line {
        enum class Kind { Other, Section, Entry } kind = Kind::Other;
        std::string text;  // the line as written, without its line end
        std::string name;  // section name or key, trimmed
        std::string value; // entry value, trimmed, quotes kept
        bool hasEquals = false;
    };
    static Line Classify(std::string text);
    bool InSection(size_t header, std::string_view section) const;
    std::vector<size_t> EntriesOf(std::string_view section) const; // in file order

    Encoding encoding_ = Encoding::Utf8;
    std::vector<Line> lines_;
};

} // namespace win
