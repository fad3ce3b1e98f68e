#include "FolderRemoval.h"

#include "InstallerShared.h"
#include "tav/Paths.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unordered_set>

namespace fs = std::filesystem;

namespace uninstaller {

namespace {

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

bool SameOrParent(std::string_view parent, std::string_view child) {
    if (child.size() < parent.size() || child.substr(0, parent.size()) != parent)
        return false;
    return child.size() == parent.size() || parent.back() == '\\' || child[parent.size()] == '\\';
}

bool SameOrParentHost(const fs::path& parent, const fs::path& child) {
    const std::string p = parent.string(), c = child.string();
    if (c.size() < p.size() || c.compare(0, p.size(), p) != 0)
        return false;
    return c.size() == p.size() || p.back() == '/' || c[p.size()] == '/';
}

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

fs::path CanonicalHost(const fs::path& hostPath) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(hostPath, ec);
    return ec ? hostPath.lexically_normal() : canonical;
}

// Mount points of the process, decoded from /proc/self/mountinfo.
std::unordered_set<std::string> MountPoints() {
    std::unordered_set<std::string> result;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point ...
        size_t pos = 0;
        for (int field = 0; field < 4 && pos != std::string::npos; ++field) {
            pos = line.find(' ', pos);
            if (pos != std::string::npos)
                ++pos;
        }
        if (pos == std::string::npos)
            continue;
        const size_t end = line.find(' ', pos);
        const std::string raw = line.substr(pos, end == std::string::npos ? end : end - pos);
        std::string decoded;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                const std::string octal = raw.substr(i + 1, 3);
                if (octal.size() == 3 && std::all_of(octal.begin(), octal.end(),
                                                     [](char c) { return c >= '0' && c <= '7'; })) {
                    decoded += static_cast<char>(std::stoi(octal, nullptr, 8));
                    i += 3;
                    continue;
                }
            }
            decoded += raw[i];
        }
        result.insert(decoded);
    }
    return result;
}

bool IsPermissionError(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

// Gives the owner full rights on a folder, as clearing the read-only
// attribute does on Windows; whether it worked shows in the retry.
void MakeWritable(const fs::path& folder) {
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all,
                    fs::perm_options::add | fs::perm_options::nofollow, ec);
}

// Walks the tree with the working folder inside the folder being emptied,
// so every removal names one entry relative to it: the walk cannot be led
// out of the tree by a link that appears meanwhile (the working folder holds
// on to the real folder), and the system resolves one name per removal
// instead of the whole path. Entering a folder is checked: when the working
// folder is not where the tree says it should be (a link was swapped in),
// that folder is left alone.
class TreeRemover {
public:
    explicit TreeRemover(fs::path top) : top_(std::move(top)) {
        std::error_code ec;
        previous_ = fs::current_path(ec);
    }
    ~TreeRemover() {
        std::error_code ec;
        if (!previous_.empty())
            fs::current_path(previous_, ec);
        if (ec)
            fs::current_path(top_.root_path(), ec);
    }
    TreeRemover(const TreeRemover&) = delete;
    TreeRemover& operator=(const TreeRemover&) = delete;

    void Run() {
        if (!Enter(top_, top_.parent_path(), top_))
            return;
        const bool back = RemoveContents(top_);
        std::error_code ec;
        fs::current_path(top_.parent_path(), ec);
        if (back && !ec && At(top_.parent_path()))
            RemoveName(top_.filename().string());
    }

private:
    static fs::path Here() {
        std::error_code ec;
        return fs::current_path(ec);
    }

    static bool At(const fs::path& folder) { return Here().native() == folder.native(); }

    // Back up from a sub-folder; checked, since the sub-folder may have been
    // moved meanwhile.
    static bool Return(const fs::path& folder) {
        std::error_code ec;
        fs::current_path("..", ec);
        if (!ec && At(folder))
            return true;
        ec.clear();
        fs::current_path(folder, ec);
        return !ec && At(folder);
    }

    // Changes into `name` below `parent` (or to an absolute path) and checks
    // that the working folder is `expected` now; otherwise goes back to the
    // parent. False when not inside `expected`.
    bool Enter(const fs::path& name, const fs::path& parent, const fs::path& expected) {
        // (name: one entry of the working folder, or an absolute path)
        std::error_code ec;
        fs::current_path(name, ec);
        if (ec && IsPermissionError(ec)) {
            MakeWritable(name);
            ec.clear();
            fs::current_path(name, ec);
        }
        if (ec)
            return false;
        if (At(expected))
            return true;
        fs::current_path(parent, ec);
        return false;
    }

    // Empties the working folder, which is `folder`. False when the walk
    // could not get back to `folder` and must stop.
    bool RemoveContents(const fs::path& folder) {
        std::vector<Entry> entries;
        if (!List(entries)) {
            MakeWritable(".");
            entries.clear();
            if (!List(entries))
                return true; // unreadable: it stays, and so do the folders above
        }
        bool madeWritable = false;
        for (const auto& [name, isFolder] : entries) {
            if (isFolder) {
                const fs::path full = folder / name;
                if (mounts_.count(full.string()))
                    continue; // another file system hangs here: not ours to empty
                std::error_code ec;
                if (Enter(name, folder, full)) {
                    if (!RemoveContents(full) || !Return(folder))
                        return false;
                } else if (!At(folder)) {
                    return false;
                }
            }
            if (!RemoveName(name) && !madeWritable) {
                madeWritable = true;
                MakeWritable(".");
                RemoveName(name);
            }
        }
        return true;
    }

    struct Entry {
        std::string name;
        bool isFolder; // a real folder, not a link to one
    };

    // The types come with the listing; no entry is looked up on its own.
    static bool List(std::vector<Entry>& entries) {
        std::error_code ec;
        fs::directory_iterator it(".", ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            const bool link = it->is_symlink(typeError);
            const bool folder = !link && it->is_directory(typeError);
            const std::string& path = it->path().native(); // "./name"
            entries.push_back({path.substr(path.rfind('/') + 1), folder && !typeError});
        }
        return !ec;
    }

    // A name relative to the working folder: a file, a link or an empty
    // folder. (The C function spares parsing the name as a path.)
    static bool RemoveName(const std::string& name) { return std::remove(name.c_str()) == 0; }

    fs::path top_;
    fs::path previous_;
    std::unordered_set<std::string> mounts_ = MountPoints();
};

} // namespace

std::string NormalizeFolderPath(std::string_view WindowsPath) {
    std::string path(WindowsPath);
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
        path[2] != '\\')
        return {};
    std::vector<std::string> parts;
    size_t pos = 3;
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
    return win::LowerCase(result);
}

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
    for (const char* system : kHostSystemFolders)
        set.hostSystem.push_back(CanonicalHost(fs::path(system)));
    for (const char* folder : kHostFolders)
        set.hostFolders.push_back(CanonicalHost(fs::path(folder)));
    if (const char* home = std::getenv("HOME"); home && *home)
        set.hostFolders.push_back(CanonicalHost(fs::path(home)));
    set.hostFolders.push_back(CanonicalHost(env.root));
    set.hostFolders.push_back(CanonicalHost(env.driveC));
    for (const auto& folder : set.folders)
        if (auto h = CanonicalOfWindowsPath(folder))
            set.hostFolders.push_back(*h);
    set.sharedMemory = CanonicalHost(fs::path("/dev/shm"));
    cachedRoot = env.root.string();
    return set;
}

} // namespace

void CheckRemovableFolder(std::string_view WindowsPath) {
    const std::string shown(WindowsPath);
    if (WindowsPath.empty())
        throw EUnsafeFolder("The folder to delete is not given.");
    const std::string target = NormalizeFolderPath(WindowsPath);
    if (target.empty())
        throw EUnsafeFolder("The folder to delete is not an absolute path: " + shown);
    if (target.size() <= 3)
        throw EUnsafeFolder("A drive root is never deleted: " + shown);

    const ProtectedSet& p = Protected();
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
    if (host->string() == "/")
        throw EUnsafeFolder("A drive root is never deleted: " + shown);
    if (p.hostWindows && SameOrParentHost(*p.hostWindows, *host))
        throw EUnsafeFolder("A system folder is never deleted: " + shown);
    // The shared-memory file system is the one place below /dev that
    // ordinary programs keep files in.
    const bool inSharedMemory = SameOrParentHost(p.sharedMemory, *host) && *host != p.sharedMemory;
    for (size_t i = 0; i < p.hostSystem.size(); ++i)
        if ((SameOrParentHost(p.hostSystem[i], *host) && !inSharedMemory) ||
            SameOrParentHost(*host, fs::path(kHostSystemFolders[i])))
            throw EUnsafeFolder("A system folder is never deleted: " + shown);
    for (const auto& folder : p.hostFolders)
        if (SameOrParentHost(*host, folder))
            throw EUnsafeFolder("The folder holds folders of the system or the user: " + shown);
}

void DeleteFolderTree(std::string_view WindowsPath) {
    CheckRemovableFolder(WindowsPath);
    const auto host = win::ToHostPath(WindowsPath);
    if (!host)
        throw EUnsafeFolder("The folder to delete is not a usable path: " +
                            std::string(WindowsPath));
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(*host, ec);
    if (ec || !fs::exists(status))
        return;
    if (fs::is_symlink(status)) {
        // The entry is a link to a folder elsewhere: only the link goes.
        fs::remove(*host, ec);
        return;
    }
    if (!fs::is_directory(status))
        return;
    TreeRemover(CanonicalHost(*host)).Run();
}

} // namespace uninstaller
