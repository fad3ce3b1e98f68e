#pragma once
// .reg text: the registry editor's import and export format.
//
// Export writes version 5 text (UTF-16LE with BOM, CRLF); import reads
// version 5 text in UTF-16LE/BE with BOM or UTF-8 with or without BOM, and
// "REGEDIT4" text (whose string hex data is single-byte). An import is
// checked whole before anything is written and then applied as one
// transaction, so a malformed file changes nothing.

#include "win/Registry.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace win {

class RegFileError : public std::runtime_error {
public:
    RegFileError(int line, const std::string& reason);
    int line() const { return line_; } // 1-based line of the .reg text
    const std::string& reason() const { return reason_; }

private:
    int line_;
    std::string reason_;
};

// One step of an import, in file order.
struct RegFileOp {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = CreateKey;
    RootKey root = RootKey::CurrentUser;
    std::string path; // key path without the root
    std::string name; // value name ("" = default value)
    RegValue value;   // SetValue
    int line = 0;
};

// Parses .reg bytes (any accepted encoding). Throws RegFileError.
std::vector<RegFileOp> ParseRegText(std::string_view bytes);

// Parses and applies `text` in one transaction. Throws RegFileError for
// malformed text and RegistryError when the registry refuses a write (for
// example ERROR_ACCESS_DENIED under HKLM); either way nothing is written.
void ImportRegText(Registry& registry, std::string_view text);

enum class RegFileEncoding { Utf16, Utf8 };

// The key `path` under `root` with all its values and subkeys, as the bytes
// of a .reg file (UTF-16LE with BOM by default; Utf8 gives UTF-8 without
// BOM). Throws RegistryError(2) when the key does not exist.
std::string ExportRegText(Registry& registry, RootKey root, std::string_view path,
                          RegFileEncoding encoding = RegFileEncoding::Utf16);

// The value line(s) of one value as written in a .reg file, CRLF-terminated
// (e.g. "\"Size\"=dword:0000002a\r\n").
std::string FormatRegValue(std::string_view name, const RegValue& value);

} // namespace win
