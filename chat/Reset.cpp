/*
 * Resets the program by deleting its data folder, guarded so that only a folder of its own inside
 * the user's profile can go. CheckDataFolder first tests the path as text: a normalized drive
 * path, inside the profile, and holding none of the user's shell or application-data folders. It
 * then tests the path on disk: not a link, not a file, and still inside the profile once resolved.
 * DeleteDataFolder repeats the check, opens the tree and checks the opened location before
 * removing it. ResetAndExit orders the whole: check, stop the form's timers, close the web view
 * and wait for or kill its child processes, delete, then end the process at once.
 */
#include "Reset.h"

#include "MainUI.h"
#include "TestHook.h"
#include "tav/Paths.h"
#include "ui/Dialogs.h"
#include "win/FolderTree.h"
#include "win/Paths.h"
#include "win/ProcessHandles.h"
#include "win/Processes.h"
#include "win/Text.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace chat {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- paths

std::string NormalizeDrivePath(std::string_view WindowsPath) {
    std::string path(WindowsPath);
    // Both separators become backslashes, so "C:/x" and "C:\x" normalize alike.
    for (char& c : path)
        if (c == '/')
            c = '\\';
    const bool letter = path.size() >= 2 &&
                        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    // Only "X:" or "X:\..." passes. Drive-relative "C:foo" and network paths such as
    // "\\server\share" return the empty string, which callers treat as refusal.
    if (!letter || path[1] != ':' || (path.size() > 2 && path[2] != '\\'))
        return {};
    std::vector<std::string> parts;
    std::istringstream rest(path.substr(2));
    // Doubled separators and "." are dropped, and ".." pops a name or fails if it would climb
    // above the root. Example: "c:/Users/u/../v/./data. " becomes "C:\Users\v\data".
    for (std::string part; std::getline(rest, part, '\\');) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                return {};
            parts.pop_back();
            continue;
        }
        // Windows ignores trailing dots and blanks of a name.
        while (!part.empty() && (part.back() == '.' || part.back() == ' '))
            part.pop_back();
        // A name made only of dots and blanks, such as "...", strips to nothing and is dropped.
        if (!part.empty())
            parts.push_back(part);
    }
    // The drive letter is upper-cased, so "c:" and "C:" compare equal.
    std::string result(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
    result += ':';
    if (parts.empty())
        return result + '\\';
    for (const auto& part : parts)
        result += '\\' + part;
    return result;
}

namespace {

bool IsDriveRoot(const std::string& normalized) {
    return normalized.size() == 3 && normalized[2] == '\\';
}

bool StrictlyInside(const fs::path& parent, const fs::path& child) {
    // The child must start with the parent, be longer by at least a separator and one character,
    // and continue with '/'. So "/home/u" does not hold "/home/u2", and no path is strictly inside
    // itself.
    const std::string p = parent.string(), c = child.string();
    return c.size() > p.size() + 1 && c.compare(0, p.size(), p) == 0 &&
           (p.back() == '/' || c[p.size()] == '/');
}

[[noreturn]] void Refuse(std::string_view folder, std::string_view why) {
    throw EUnsafeDataFolder("The data folder \"" + std::string(folder) +
                            "\" was not deleted: " + std::string(why) + ".");
}

fs::path CanonicalProfile(std::string_view folder, const std::string& profile) {
    const auto host = win::ToHostPath(profile);
    std::error_code ec;
    // The profile is resolved through links as the folder will be. A profile that cannot be mapped
    // or resolved blocks the deletion.
    const fs::path canonical = host ? fs::weakly_canonical(*host, ec) : fs::path();
    if (!host || ec)
        Refuse(folder, "the user's profile folder cannot be found");
    return canonical;
}

// The user's shell folders and the application-data roots, normalized.
std::vector<std::string> UserFolders() {
    std::vector<std::string> folders;
    auto add = [&](const std::string& path) {
        // Paths that do not normalize to a drive path, such as an empty lookup result, are left
        // out.
        if (std::string n = NormalizeDrivePath(path); !n.empty())
            folders.push_back(std::move(n));
    };
    // Walks every enumerator whose value lies from Libraries to Downloads.
    for (int f = static_cast<int>(tav::TUserShellFolder::Libraries);
         f <= static_cast<int>(tav::TUserShellFolder::Downloads); ++f)
        add(tav::GetUserShellFolder(static_cast<tav::TUserShellFolder>(f)));
    for (const char* variable : {"%APPDATA%", "%LOCALAPPDATA%", "%TEMP%", "%TMP%"})
        add(tav::ExpandPath(variable));
    add(tav::ExpandPath("%USERPROFILE%\\AppData"));
    return folders;
}

} // namespace

void CheckDataFolder(std::string_view Folder, std::string_view Profile) {
    // Empty text, or text of only blanks and tabs, is refused before normalization.
    if (Folder.find_first_not_of(" \t") == std::string_view::npos)
        Refuse(Folder, "its path is empty");
    const std::string folder = NormalizeDrivePath(Folder);
    if (folder.empty())
        Refuse(Folder, "it is not an absolute path on a drive");
    if (IsDriveRoot(folder))
        Refuse(Folder, "it is the root of a drive");
    const std::string profile = NormalizeDrivePath(Profile);
    if (profile.empty() || IsDriveRoot(profile))
        Refuse(Folder, "the user's profile folder is unknown");
    const std::string upperFolder = win::UpperCase(folder);
    const std::string upperProfile = win::UpperCase(profile);
    if (upperFolder == upperProfile)
        Refuse(Folder, "it is the user's profile folder");
    if (upperFolder.compare(0, upperProfile.size() + 1, upperProfile + '\\') != 0)
        Refuse(Folder, "it lies outside the user's profile folder");
    // Nor may it hold one of the user's own folders (application data,
    // documents, the desktop, the Start menu ...).
    for (const std::string& own : UserFolders()) {
        const std::string upperOwn = win::UpperCase(own);
        // Only a user folder that equals the data folder or lies below it refuses. The data folder
        // may itself sit inside one, e.g. under the roaming application data.
        if (upperOwn == upperFolder ||
            upperOwn.compare(0, upperFolder.size() + 1, upperFolder + '\\') == 0)
            Refuse(Folder, "it is or holds the user's folder \"" + own + "\"");
    }

    // On disk: the folder must not be a link itself, nor lead elsewhere
    // through a linked folder above it.
    const auto host = win::ToHostPath(folder);
    if (!host)
        Refuse(Folder, "it is not a path of this environment");
    std::error_code ec;
    const auto status = fs::symlink_status(*host, ec);
    // A folder that does not exist has nothing to delete; this is tested before the error code.
    if (status.type() == fs::file_type::not_found)
        return;
    if (ec)
        Refuse(Folder, ec.message());
    if (status.type() == fs::file_type::symlink)
        Refuse(Folder, "it is a symbolic link");
    if (status.type() != fs::file_type::directory)
        Refuse(Folder, "it is not a folder");
    const fs::path canonicalProfile = CanonicalProfile(Folder, profile);
    // From here both sides are compared as resolved paths, so a linked folder above the data
    // folder cannot carry it out of the profile.
    const fs::path canonical = fs::weakly_canonical(*host, ec);
    if (ec || !StrictlyInside(canonicalProfile, canonical))
        Refuse(Folder, "on disk it leads outside the user's profile folder");
    for (const std::string& own : UserFolders()) {
        const auto ownHost = win::ToHostPath(own);
        std::error_code ownError;
        // User folders that cannot be mapped or resolved are skipped rather than refused.
        const fs::path ownCanonical =
            ownHost ? fs::weakly_canonical(*ownHost, ownError) : fs::path();
        if (!ownCanonical.empty() && !ownError &&
            (ownCanonical == canonical || StrictlyInside(canonical, ownCanonical)))
            Refuse(Folder, "on disk it is or holds the user's folder \"" + own + "\"");
    }
}

// ---------------------------------------------------------------- deletion

void DeleteDataFolder(std::string_view Folder, std::string_view Profile) {
    // Deletion never starts without the full check passing first.
    CheckDataFolder(Folder, Profile);
    const fs::path host = win::HostPath(NormalizeDrivePath(Folder));
    std::error_code error;
    win::FolderTree tree = win::FolderTree::Open(host, error);
    // A folder already gone counts as done.
    if (error == std::errc::no_such_file_or_directory)
        return;
    // These two errors are reported as the folder not being a folder of its own.
    if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory)
        Refuse(Folder, "it is not a folder of its own");
    if (error)
        Refuse(Folder, error.message());
    // What was opened, not what the path says now, has to be in the profile.
    const fs::path canonicalProfile = CanonicalProfile(Folder, NormalizeDrivePath(Profile));
    if (!StrictlyInside(canonicalProfile, tree.Location()))
        Refuse(Folder, "on disk it leads outside the user's profile folder");
    tree.Remove();
}

// ---------------------------------------------------------------- processes

std::vector<std::uint32_t> WebViewProcessIds() {
    std::vector<std::uint32_t> pids;
    const std::uint32_t self = win::GetCurrentProcessId();
    // Only direct children of this process whose executable name begins with "WebKit" are
    // collected.
    for (const win::ProcessEntry& e : win::CreateProcessSnapshot())
        if (e.parentPid == self && e.exeFile.rfind("WebKit", 0) == 0)
            pids.push_back(e.pid);
    return pids;
}

// ---------------------------------------------------------------- the reset

void StopMainFormTimers(TMainForm& Form) {
    for (ui::TTimer* timer :
         {Form.StartURLLoader, Form.PeriodicUpdaterTask, Form.DelayedUpdateCheck, Form.DebugStat})
        if (timer)
            timer->SetEnabled(false);
}

void ResetAndExit(TMainForm& Form) {
    const std::string profile = tav::GetUserShellFolder(tav::TUserShellFolder::UserProfile);
    // Checked before anything is stopped, so a refusal throws while the program is still running
    // normally.
    CheckDataFolder(AppData, profile);
    testhook::Event("reset start");

    StopMainFormTimers(Form);
    // The children are listed and opened while the web view still runs them, before the browser is
    // deleted.
    win::ChildProcessHandles processes = win::ChildProcessHandles::Open(WebViewProcessIds());
    // Everything that might still reach for the web view checks Browser.
    TMainBrowser* browser = Form.Browser;
    // Browser is cleared before the delete, so code reached during destruction or the message
    // pumping below sees null.
    Form.Browser = nullptr;
    delete browser;
    const std::size_t count = processes.Count();
    // Waits up to 2000 ms while pumping messages; killed counts the processes that had to be
    // ended.
    const std::size_t killed = processes.WaitOrKill(std::chrono::milliseconds(2000),
                                                    [] { ui::Application->ProcessMessages(); });
    testhook::Event("reset processes " + std::to_string(count) + " killed " +
                    std::to_string(killed));

    try {
        DeleteDataFolder(AppData, profile);
        testhook::Event("reset deleted");
        ui::MessageDlg("The application will now close to finalize the deletion process.",
                       ui::mtInformation, {ui::mbOK}, 0);
    } catch (const EUnsafeDataFolder& e) {
        // Swapped for something else since the check: the web view is gone
        // all the same, so the program still ends.
        testhook::Event(std::string("reset refused ") + e.what());
        ui::MessageDlg(e.what(), ui::mtError, {ui::mbOK}, 0);
    }
    testhook::Event("reset exit");
    // std::_Exit skips destructors and atexit handlers and does not flush stdio, so buffered
    // output is flushed first.
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace chat
