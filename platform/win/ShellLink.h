#pragma once
// Shell links: .lnk files in the documented shell-link binary format, as the
// Windows shell reads and writes them. See docs/shell-links.md for what the
// writer puts into a link and what the reader accepts.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace win {

struct ShellLink {
    std::string target; // Windows path, e.g. "C:\\Program Files\\X\\x.exe"
    std::string arguments;
    std::string workingDirectory; // empty: none written
    std::string description;
    std::string iconLocation; // empty: none written
    int iconIndex = 0;
    int showCommand = 1;        // SW_SHOWNORMAL
    std::string appUserModelId; // empty: no property store written
    bool operator==(const ShellLink&) const = default;
};

class ShellLinkError : public std::runtime_error {
    using runtime_error::runtime_error;
};

// Show commands a link can carry; the shell treats any other as normal.
inline constexpr int kShowNormal = 1;      // SW_SHOWNORMAL
inline constexpr int kShowMaximized = 3;   // SW_SHOWMAXIMIZED
inline constexpr int kShowMinNoActive = 7; // SW_SHOWMINNOACTIVE

// The bytes of a .lnk file for `link`. Throws ShellLinkError when the link
// cannot be written faithfully: target not an absolute drive or UNC path,
// text that is not UTF-8 or holds a NUL, a string longer than the format's
// 65535 UTF-16 units, a show command other than the three above.
std::vector<uint8_t> SerializeShellLink(const ShellLink& link);

// Reads a .lnk file. Throws ShellLinkError on malformed input; never reads
// outside `bytes`. Unknown show commands read as kShowNormal.
ShellLink ParseShellLink(std::span<const uint8_t> bytes);

// Writes the link to a Windows path of the environment through a temporary
// file and a rename, so a reader never sees half a link. The folder must
// exist. Throws ShellLinkError naming the file.
void SaveShellLink(const ShellLink& link, std::string_view windowsPath);

// Reads the link at a Windows path. Throws ShellLinkError naming the file.
ShellLink LoadShellLink(std::string_view windowsPath);

} // namespace win
