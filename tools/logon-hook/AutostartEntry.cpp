/*
 * Manages the host's per-user autostart desktop entry for the logon hook: where it lives, its
 * text, writing it, recognising it and removing it. AutostartFolder takes the config folder from
 * XDG_CONFIG_HOME or HOME, AutostartEntryPath appends the fixed file name, and AutostartEntryText
 * builds the entry, including the marker line. Installing, checking and removing all go through
 * HasMarker, so a file at that path without the marker line is never overwritten or deleted.
 */
#include "AutostartEntry.h"

#include "win/AtomicFile.h"
#include "win/DesktopEntry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace logonhook {

namespace fs = std::filesystem;

namespace {

// Returns an empty path when the variable is unset, empty or relative. The caller treats that as
// unset: XDG_CONFIG_HOME=config falls back to HOME/.config.
fs::path AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v)
        return {};
    fs::path p(v);
    return p.is_absolute() ? p : fs::path();
}

// Only a regular file of sane size counts; a link or a folder in its place
// is not ours.
bool HasMarker(const fs::path& file) {
    std::error_code ec;
    // symlink_status does not follow links, so a link is refused even when it points at a marked
    // file. On error, file_size returns the largest uintmax_t, which also fails the size test.
    if (!fs::is_regular_file(fs::symlink_status(file, ec)) || fs::file_size(file, ec) > 65536)
        return false;
    std::ifstream in(file, std::ios::binary);
    // The marker key followed by "=true" must be a whole line. A trailing carriage return is
    // ignored.
    const std::string marker = std::string(kAutostartMarkerKey) + "=true";
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == marker)
            return true;
    }
    return false;
}

} // namespace

fs::path AutostartFolder() {
    fs::path config = AbsoluteEnv("XDG_CONFIG_HOME");
    if (config.empty()) {
        const fs::path home = AbsoluteEnv("HOME");
        // Both variables unset, empty or relative.
        if (home.empty())
            throw std::runtime_error("Neither XDG_CONFIG_HOME nor HOME names a folder");
        config = home / ".config";
    }
    return config / "autostart";
}

fs::path AutostartEntryPath() {
    return AutostartFolder() / kAutostartFileName;
}

std::string AutostartEntryText(const fs::path& Program, const fs::path& Root) {
    if (Program.empty() || Root.empty())
        throw std::runtime_error("The logon hook needs a program and an environment root");
    // Paths are made absolute and normalised, so "./bin/../hook" becomes "<cwd>/hook". Each
    // argument is quoted for Exec, then the whole Exec value gets the general value escaping. The
    // desktop entry format undoes the value escaping before it splits the quoted arguments.
    const std::string program = fs::absolute(Program).lexically_normal().string();
    const std::string root = fs::absolute(Root).lexically_normal().string();
    const std::string exec =
        win::QuoteDesktopEntryExec(program) + " --root " + win::QuoteDesktopEntryExec(root);
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=MurmelChat Windows environment logon\n"
         << "Comment="
         << win::EscapeDesktopEntryValue("Opens what the Startup folders of the Windows "
                                         "environment at " +
                                         root + " hold")
         << "\n"
         << "Exec=" << win::EscapeDesktopEntryValue(exec) << "\n"
         << "Terminal=false\n"
         << "NoDisplay=true\n"
         << "X-GNOME-Autostart-enabled=true\n"
         << kAutostartMarkerKey << "=true\n";
    return text.str();
}

bool InstallAutostartEntry(const fs::path& Program, const fs::path& Root) {
    const std::string text = AutostartEntryText(Program, Root);
    const fs::path file = AutostartEntryPath();
    std::error_code ec;
    // symlink_status also counts a dangling link as existing; having no marker, it blocks
    // installation.
    if (fs::exists(fs::symlink_status(file, ec)) && !HasMarker(file))
        return false;
    // Uses the error_code form so a failure becomes a runtime_error that names the folder.
    fs::create_directories(file.parent_path(), ec);
    if (ec)
        throw std::runtime_error("Cannot create " + file.parent_path().string() + ": " +
                                 ec.message());
    try {
        win::WriteFileAtomic(file, text);
    } catch (const std::exception& e) {
        // Wraps the writer's message so the caller can tell which step failed.
        throw std::runtime_error(std::string("Cannot write the autostart entry: ") + e.what());
    }
    return true;
}

bool IsOwnAutostartEntry() {
    return HasMarker(AutostartEntryPath());
}

bool RemoveAutostartEntry() {
    const fs::path file = AutostartEntryPath();
    if (!HasMarker(file))
        return false;
    std::error_code ec;
    // A file already gone at this point gives false without an error code; that is not reported,
    // and the function still returns true.
    if (!fs::remove(file, ec) && ec)
        throw std::runtime_error("Cannot remove " + file.string() + ": " + ec.message());
    return true;
}

} // namespace logonhook
