/*
 * Decides whether a Windows-style folder may be deleted, then deletes it. The path is normalized
 * and compared with the Windows folder and a list of protected Windows folders. It is then mapped
 * to its host location and resolved, so that links cannot lead into the host's system, home or
 * environment folders. Protected builds the comparison lists once per environment root and keeps
 * them in static storage until the root changes. DeleteFolderTree always runs CheckRemovableFolder
 * first, and only then inspects and removes the entry without following a final link.
 */
#include "FolderRemoval.h"

#include "InstallerShared.h"
#include "tav/Paths.h"
#include "win/Environment.h"
#include "win/FolderTree.h"
#include "win/Paths.h"
#include "win/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace uninstaller {

namespace {

// Expanded one by one; a variable that stays unexpanded, still containing %, is skipped, and the
// last entry protects the Users folder on the system drive.
constexpr const char* kProtectedVariables[] = {
    "%SYSTEMROOT%",
    "%WINDIR%",
    "%PROGRAMFILES%",
    "%PROGRAMFILES(X86)%",
    "%COMMONPROGRAMFILES%",
    "%PROGRAMDATA%",
    "%ALLUSERSPROFILE%",
    "%PUBLIC%",
    "%USERPROFILE%",
    "%APPDATA%",
    "%LOCALAPPDATA%",
    "%TEMP%",
    "%TMP%",
    "%SYSTEMDRIVE%\\Users",
};

// Registry value names of the machine-wide shell folders, each read with ReadShellFolder; one that
// cannot be read is skipped.
constexpr const char* kCommonShellFolders[] = {
    "Common AppData",    "Common Desktop", "Common Documents", "Common Programs",
    "Common Start Menu", "Common Startup", "Common Templates", "Common Administrative Tools",
    "CommonMusic",       "CommonPictures", "CommonVideo",
};

// Host folders that hold the host system: refused with all they contain.
constexpr const char* kHostSystemFolders[] = {"/bin",  "/boot",  "/dev",   "/etc",
                                              "/lib",  "/lib32", "/lib64", "/libx32",
                                              "/proc", "/sbin",  "/sys",   "/usr"};
// Host folders refused themselves (and their parents), not their contents.
constexpr const char* kHostFolders[] = {"/home", "/root", "/var",   "/tmp", "/opt",
                                        "/srv",  "/mnt",  "/media", "/run"};

// A plain prefix test on a backslash boundary, so inputs must be normalized first. "c:\windows"
// covers itself and "c:\windows\system32" but not "c:\windowsold"; a parent ending in a backslash,
// such as "c:\", covers everything on its drive.
bool SameOrParent(std::string_view parent, std::string_view child) {
    if (child.size() < parent.size() || child.substr(0, parent.size()) != parent)
        return false;
    return child.size() == parent.size() || parent.back() == '\\' || child[parent.size()] == '\\';
}

// The host counterpart of SameOrParent on '/', compared as strings, so both sides should be
// canonical: "/usr" covers "/usr/lib" but not "/usrx".
bool SameOrParentHost(const fs::path& parent, const fs::path& child) {
    const std::string p = parent.string(), c = child.string();
    if (c.size() < p.size() || c.compare(0, p.size(), p) != 0)
        return false;
    return c.size() == p.size() || p.back() == '/' || c[p.size()] == '/';
}

// weakly_canonical resolves links in the part of the path that exists and normalizes the rest;
// nullopt when the path has no host location or resolving fails.
std::optional<fs::path> CanonicalOfWindowsPath(std::string_view windowsPath) {
    const auto host = win::ToHostPath(windowsPath);
    if (!host)
        return std::nullopt;
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(*host, ec);
    if (ec)
        return std::nullopt;
    return canonical;
}

// Falls back to a lexical cleanup when resolving fails, so a protected host folder is still
// listed.
fs::path CanonicalHost(const fs::path& hostPath) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(hostPath, ec);
    return ec ? hostPath.lexically_normal() : canonical;
}

} // namespace

std::string NormalizeFolderPath(std::string_view WindowsPath) {
    std::string path(WindowsPath);
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
        path[2] != '\\')
        return {};
    std::vector<std::string> parts;
    size_t pos = 3;
    // The <= lets the last name after the final separator be read; doubled or trailing separators
    // give empty parts, which are skipped.
    while (pos <= path.size()) {
        size_t next = path.find('\\', pos);
        if (next == std::string::npos)
            next = path.size();
        std::string part = path.substr(pos, next - pos);
        // Windows ignores trailing dots and blanks of a name.
        while (!part.empty() && (part.back() == '.' || part.back() == ' ') && part != "." &&
               part != "..")
            part.pop_back();
        if (part == "..") {
            if (parts.empty())
                return {};
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string result;
    result += static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    result += ":\\";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += '\\';
        result += parts[i];
    }
    // Lowercased as a whole so comparisons ignore case, as Windows paths do.
    return win::LowerCase(result);
}

// Each path is normalized and added once; paths that do not normalize are dropped.
std::vector<std::string> ProtectedFolders() {
    std::vector<std::string> result;
    auto add = [&](const std::string& windowsPath) {
        const std::string normal = NormalizeFolderPath(windowsPath);
        if (!normal.empty() && std::find(result.begin(), result.end(), normal) == result.end())
            result.push_back(normal);
    };
    for (const char* variable : kProtectedVariables) {
        const std::string expanded = win::ExpandEnvironmentStrings(variable);
        if (expanded.find('%') == std::string::npos)
            add(expanded);
    }
    // Walks the user shell folders from UserProfile to Downloads by their numeric values.
    for (int f = static_cast<int>(tav::TUserShellFolder::UserProfile);
         f <= static_cast<int>(tav::TUserShellFolder::Downloads); ++f) {
        try {
            add(tav::GetUserShellFolder(static_cast<tav::TUserShellFolder>(f)));
        } catch (const std::exception&) {
            // A folder that cannot be read cannot be compared with either.
        }
    }
    for (const char* name : kCommonShellFolders) {
        try {
            add(ReadShellFolder(win::RootKey::LocalMachine, name));
        } catch (const std::exception&) {
        }
    }
    return result;
}

namespace {

// What the checks compare with, worked out once per environment root: the
// registry and the folders it names do not change while a run deletes.
struct ProtectedSet {
    std::string windowsFolder;           // normalized Windows path
    std::vector<std::string> folders;    // ProtectedFolders()
    std::optional<fs::path> hostWindows; // where the Windows folder is on disk
    std::vector<fs::path> hostSystem;    // refused with their contents
    std::vector<fs::path> hostFolders;   // refused with their parents
    fs::path sharedMemory;
};

// The set is rebuilt only when the environment root differs from the cached one, or when none is
// cached; set = {} clears every list before refilling. The returned reference stays valid, but its
// contents change on the next rebuild.
const ProtectedSet& Protected() {
    static std::string cachedRoot;
    static ProtectedSet set;
    const auto& env = win::Environment();
    if (cachedRoot == env.root.string() && !cachedRoot.empty())
        return set;
    set = {};
    const std::string systemRoot = win::ExpandEnvironmentStrings("%SYSTEMROOT%");
    set.windowsFolder = NormalizeFolderPath(systemRoot);
    set.folders = ProtectedFolders();
    set.hostWindows = CanonicalOfWindowsPath(systemRoot);
    // Canonical forms catch a system folder reached through a link, e.g. /lib when it links to
    // /usr/lib.
    for (const char* system : kHostSystemFolders)
        set.hostSystem.push_back(CanonicalHost(fs::path(system)));
    for (const char* folder : kHostFolders)
        set.hostFolders.push_back(CanonicalHost(fs::path(folder)));
    // HOME, the environment root, its drive C folder and the host location of every protected
    // Windows folder are refused only as themselves and their parents.
    if (const char* home = std::getenv("HOME"); home && *home)
        set.hostFolders.push_back(CanonicalHost(fs::path(home)));
    set.hostFolders.push_back(CanonicalHost(env.root));
    set.hostFolders.push_back(CanonicalHost(env.driveC));
    for (const auto& folder : set.folders)
        if (auto h = CanonicalOfWindowsPath(folder))
            set.hostFolders.push_back(*h);
    set.sharedMemory = CanonicalHost(fs::path("/dev/shm"));
    // Recorded last, so a throw during the rebuild leaves the cache marked stale and the next call
    // rebuilds.
    cachedRoot = env.root.string();
    return set;
}

} // namespace

// Throws EUnsafeFolder, with the given path in the message, on the first rule the path breaks, and
// returns quietly when the folder may go. The normalized Windows path is checked first, then the
// resolved host path.
void CheckRemovableFolder(std::string_view WindowsPath) {
    const std::string shown(WindowsPath);
    if (WindowsPath.empty())
        throw EUnsafeFolder("The folder to delete is not given.");
    const std::string target = NormalizeFolderPath(WindowsPath);
    if (target.empty())
        throw EUnsafeFolder("The folder to delete is not an absolute path: " + shown);
    // A normalized path of three characters is just a drive, such as c:\.
    if (target.size() <= 3)
        throw EUnsafeFolder("A drive root is never deleted: " + shown);

    const ProtectedSet& p = Protected();
    // The Windows folder is refused with everything inside it; the other protected folders are
    // refused only as themselves and their parents, so e.g. a folder inside APPDATA passes this
    // loop.
    if (!p.windowsFolder.empty() && SameOrParent(p.windowsFolder, target))
        throw EUnsafeFolder("A system folder is never deleted: " + shown);
    for (const auto& folder : p.folders)
        if (SameOrParent(target, folder))
            throw EUnsafeFolder("The folder holds folders of the system or the user: " + shown);

    // Where the path leads on disk: links in it must not lead to any of the
    // folders above either.
    const auto host = CanonicalOfWindowsPath(WindowsPath);
    if (!host)
        throw EUnsafeFolder("The folder to delete is not a usable path: " + shown);
    // The resolved path can be the host root even when the Windows path is not a drive root, e.g.
    // through a link.
    if (host->string() == "/")
        throw EUnsafeFolder("A drive root is never deleted: " + shown);
    if (p.hostWindows && SameOrParentHost(*p.hostWindows, *host))
        throw EUnsafeFolder("A system folder is never deleted: " + shown);
    // The shared-memory file system is the one place below /dev that
    // ordinary programs keep files in.
    const bool inSharedMemory = SameOrParentHost(p.sharedMemory, *host) && *host != p.sharedMemory;
    // Refused when the target lies inside a canonical system folder, or when it holds the literal
    // folder name, e.g. / or /usr for /usr/lib; both lists share the index i.
    for (size_t i = 0; i < p.hostSystem.size(); ++i)
        if ((SameOrParentHost(p.hostSystem[i], *host) && !inSharedMemory) ||
            SameOrParentHost(*host, fs::path(kHostSystemFolders[i])))
            throw EUnsafeFolder("A system folder is never deleted: " + shown);
    // Only equality or being a parent counts here, so a subfolder of /tmp or HOME passes.
    for (const auto& folder : p.hostFolders)
        if (SameOrParentHost(*host, folder))
            throw EUnsafeFolder("The folder holds folders of the system or the user: " + shown);
}

void DeleteFolderTree(std::string_view WindowsPath) {
    // The check runs on every call, before anything on disk is touched.
    CheckRemovableFolder(WindowsPath);
    const auto host = win::ToHostPath(WindowsPath);
    if (!host)
        throw EUnsafeFolder("The folder to delete is not a usable path: " +
                            std::string(WindowsPath));
    std::error_code ec;
    // symlink_status does not follow a final link; a missing entry means there is nothing to
    // delete, and the call returns without error.
    const fs::file_status status = fs::symlink_status(*host, ec);
    if (ec || !fs::exists(status))
        return;
    if (fs::is_symlink(status)) {
        // The entry is a link to a folder elsewhere: only the link goes.
        fs::remove(*host, ec);
        return;
    }
    // A plain file or any other entry that is not a folder is left alone.
    if (!fs::is_directory(status))
        return;
    // Opened without following a link, so one swapped in since the look
    // above is not entered; then nothing is deleted.
    std::error_code openError;
    // The canonical path resolves links in the parent folders; when opening fails, nothing is
    // removed and no error is reported.
    win::FolderTree tree = win::FolderTree::Open(CanonicalHost(*host), openError);
    if (!openError)
        tree.Remove();
}

} // namespace uninstaller
