/*
 * Writes, checks and removes freedesktop desktop entries named after an App User Model ID. The ID
 * is reduced to a file ID inside the applications folder, and the body ends with a marker line
 * that holds the escaped ID. IsOwnDesktopEntry reads the file back and looks for exactly that
 * line, and both writing and removing refuse a file without it. Exec values are quoted by
 * QuoteDesktopEntryExec and then escaped like every other value, and the system_error from
 * WriteFileAtomic becomes a runtime_error that names the entry.
 */
#include "win/DesktopEntry.h"

#include "win/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace win {

namespace {

[[noreturn]] void Fail(const fs::path& file, const std::string& why) {
    throw std::runtime_error("Cannot write desktop entry " + file.string() + ": " + why);
}

// The ID is escaped the same way when writing and when checking, so the two lines compare equal.
std::string MarkerLine(std::string_view id) {
    return std::string(kDesktopEntryMarkerKey) + "=" + EscapeDesktopEntryValue(id);
}

// The file's text when it is a regular file of sane size; nullopt otherwise.
std::optional<std::string> ReadSmallFile(const fs::path& file) {
    std::error_code ec;
    // symlink_status does not follow links, so a symlink counts as not ours; files larger than 1
    // MiB are not read.
    if (!fs::is_regular_file(fs::symlink_status(file, ec)) || fs::file_size(file, ec) > (1 << 20))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool HasMarker(const std::string& text, std::string_view id) {
    const std::string marker = MarkerLine(id);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Tolerates CRLF line endings.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only whole-line equality counts: a marker for another ID, or one with extra text, does
        // not match.
        if (line == marker)
            return true;
    }
    return false;
}

} // namespace

fs::path DesktopEntriesFolder() {
    // A relative XDG_DATA_HOME is ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data && data[0] == '/')
        return fs::path(data) / "applications";
    const char* home = std::getenv("HOME");
    // Falls back to the password entry when HOME is unset or empty, and to /tmp when that also
    // fails.
    if (!home || !*home)
        if (const passwd* pw = getpwuid(getuid()))
            home = pw->pw_dir;
    return fs::path(home ? home : "/tmp") / ".local" / "share" / "applications";
}

// Example: "com.example/App 1" gives "com.example_App_1", and "-x" gives "_x". Different IDs can
// map to the same file; the marker line tells them apart.
std::string DesktopEntryId(std::string_view appUserModelId) {
    std::string id;
    for (char c : appUserModelId) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        id.push_back(keep ? c : '_');
    }
    if (!id.empty() && (id[0] == '.' || id[0] == '-'))
        id[0] = '_';
    return id;
}

fs::path DesktopEntryPath(std::string_view appUserModelId) {
    return DesktopEntriesFolder() / (DesktopEntryId(appUserModelId) + ".desktop");
}

std::string EscapeDesktopEntryValue(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            // Only a leading space needs the \s escape; spaces inside the value stay as they are.
            out += i == 0 ? "\\s" : " ";
            break;
        default:
            // Other control characters have no escape; they would end or
            // corrupt the line.
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
                out.push_back(c);
        }
    }
    return out;
}

std::string QuoteDesktopEntryExec(std::string_view program) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string arg;
    for (char c : program)
        arg += c == '%' ? std::string("%%") : std::string(1, c);
    // A non-empty program without any reserved character is returned bare; an empty one becomes
    // "".
    if (!arg.empty() && arg.find_first_of(kReserved) == std::string::npos)
        return arg;
    std::string quoted = "\"";
    for (char c : arg) {
        // Inside double quotes these four characters get a backslash. Example: /opt/my app becomes
        // "/opt/my app", and the value escape then doubles any backslash.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

bool IsOwnDesktopEntry(std::string_view appUserModelId) {
    if (appUserModelId.empty())
        return false;
    const auto text = ReadSmallFile(DesktopEntryPath(appUserModelId));
    return text && HasMarker(*text, appUserModelId);
}

bool WriteDesktopEntry(const DesktopEntry& entry) {
    const fs::path file = DesktopEntryPath(entry.appUserModelId);
    // The path is computed before this check so the error message can name it.
    if (entry.appUserModelId.empty())
        Fail(file, "no App User Model ID");
    std::error_code ec;
    // symlink_status makes even a dangling symlink count as existing; since it is not ours,
    // nothing is written.
    if (fs::exists(fs::symlink_status(file, ec)) && !IsOwnDesktopEntry(entry.appUserModelId))
        return false;

    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + EscapeDesktopEntryValue(entry.name) + "\n";
    if (!entry.icon.empty())
        text += "Icon=" + EscapeDesktopEntryValue(entry.icon.string()) + "\n";
    if (!entry.exec.empty())
        text +=
            "Exec=" + EscapeDesktopEntryValue(QuoteDesktopEntryExec(entry.exec.string())) + "\n";
    // NoDisplay keeps the entry out of application menus; it exists only for lookups by ID.
    text += "NoDisplay=true\n";
    text += MarkerLine(entry.appUserModelId) + "\n";

    fs::create_directories(file.parent_path(), ec);
    if (ec)
        Fail(file, ec.message());
    try {
        WriteFileAtomic(file, text);
    } catch (const std::system_error& e) {
        // Only the errno text is kept, because Fail adds the file name itself.
        Fail(file, std::strerror(e.code().value()));
    }
    return true;
}

bool RemoveDesktopEntry(std::string_view appUserModelId) {
    if (!IsOwnDesktopEntry(appUserModelId))
        return false;
    const fs::path file = DesktopEntryPath(appUserModelId);
    // ENOENT counts as success: a file that disappeared after the marker check is already gone.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        throw std::runtime_error("Cannot remove desktop entry " + file.string() + ": " +
                                 std::strerror(errno));
    return true;
}

} // namespace win
