#include "FolderTree.h"

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace win {

namespace fs = std::filesystem;

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// What the walk needs to know of an opened folder. The device alone would
// miss a bind mount of the same file system, hence the mount id.
struct Folder {
    unsigned major = 0;
    unsigned minor = 0;
    std::uint64_t mountId = 0;
    bool hasMountId = false;
    mode_t mode = 0;
};

bool Inspect(int fd, Folder& folder) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_MNT_ID, &sx) != 0 ||
        !S_ISDIR(sx.stx_mode))
        return false;
    folder.major = sx.stx_dev_major;
    folder.minor = sx.stx_dev_minor;
    folder.hasMountId = (sx.stx_mask & STATX_MNT_ID) != 0;
    folder.mountId = sx.stx_mnt_id;
    folder.mode = sx.stx_mode;
    return true;
}

bool SameMount(const Folder& a, const Folder& b) {
    if (a.major != b.major || a.minor != b.minor)
        return false;
    return !a.hasMountId || !b.hasMountId || a.mountId == b.mountId;
}

// Gives the owner full rights on a folder it could not open, by a handle
// that cannot have been opened on a link.
void MakeFolderAccessible(int parent, const char* name) {
    Fd path(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (path.get() < 0 || ::fstat(path.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::getuid())
        return;
    ::chmod(("/proc/self/fd/" + std::to_string(path.get())).c_str(),
            (st.st_mode & 07777) | S_IRWXU);
}

int OpenFolder(int parent, const char* name) {
    int fd = ::openat(parent, name, kOpenFolder);
    if (fd < 0 && errno == EACCES) {
        MakeFolderAccessible(parent, name);
        fd = ::openat(parent, name, kOpenFolder);
    }
    return fd;
}

void MakeWritable(int dir, mode_t mode) {
    if ((mode & S_IRWXU) != S_IRWXU)
        ::fchmod(dir, (mode & 07777) | S_IRWXU);
}

// Something that is gone already counts as removed.
bool Unlink(int dir, const char* name, int flags) {
    if (::unlinkat(dir, name, flags) == 0 || errno == ENOENT)
        return true;
    if (errno != EACCES && errno != EPERM)
        return false;
    struct stat st {};
    if (::fstat(dir, &st) == 0)
        MakeWritable(dir, st.st_mode);
    return ::unlinkat(dir, name, flags) == 0 || errno == ENOENT;
}

struct Entry {
    std::string name;
    unsigned char type; // from the listing, so no entry is looked up on its own
};

std::vector<Entry> List(int dir) {
    std::vector<Entry> entries;
    const int copy = ::dup(dir);
    if (copy < 0)
        return entries;
    DIR* d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return entries;
    }
    while (const dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        entries.push_back({name, e->d_type});
    }
    ::closedir(d);
    return entries;
}

// Empties `dir`, which lies on `mount`. True when nothing is left in it.
bool RemoveContents(int dir, mode_t mode, const Folder& mount, int depth) {
    MakeWritable(dir, mode);
    bool empty = true;
    for (const Entry& entry : List(dir)) {
        const char* name = entry.name.c_str();
        unsigned char type = entry.type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                empty = empty && errno == ENOENT;
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type != DT_DIR) {
            empty = Unlink(dir, name, 0) && empty; // a link goes as a link
            continue;
        }
        if (depth >= FolderTree::kMaxDepth) {
            empty = false;
            continue;
        }
        const int opened = OpenFolder(dir, name);
        if (opened < 0) {
            // Gone, or no longer a folder (a link or a file swapped in): the
            // entry itself can still go.
            const int why = errno;
            if (why == ENOTDIR || why == ELOOP)
                empty = Unlink(dir, name, 0) && empty;
            else
                empty = empty && why == ENOENT;
            continue;
        }
        {
            Fd sub(opened);
            Folder folder;
            if (!Inspect(sub.get(), folder) || !SameMount(folder, mount) ||
                !RemoveContents(sub.get(), folder.mode, mount, depth + 1)) {
                empty = false; // another mount, or something in it stays
                continue;
            }
        }
        empty = Unlink(dir, name, AT_REMOVEDIR) && empty;
    }
    return empty;
}

} // namespace

FolderTree::~FolderTree() {
    Close();
}

FolderTree::FolderTree(FolderTree&& other) noexcept
    : parentFd_(other.parentFd_), fd_(other.fd_), name_(std::move(other.name_)) {
    other.parentFd_ = other.fd_ = -1;
    other.name_.clear();
}

FolderTree& FolderTree::operator=(FolderTree&& other) noexcept {
    if (this != &other) {
        Close();
        parentFd_ = other.parentFd_;
        fd_ = other.fd_;
        name_ = std::move(other.name_);
        other.parentFd_ = other.fd_ = -1;
        other.name_.clear();
    }
    return *this;
}

void FolderTree::Close() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    if (parentFd_ >= 0)
        ::close(parentFd_);
    fd_ = parentFd_ = -1;
    name_.clear();
}

FolderTree FolderTree::Open(const fs::path& folder, std::error_code& error) {
    error.clear();
    FolderTree tree;
    fs::path path = folder;
    while (!path.has_filename() && path.has_relative_path())
        path = path.parent_path(); // "a/b/" names "a/b"
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        error = std::make_error_code(std::errc::invalid_argument);
        return tree;
    }
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // The folder above only has to be found, not read.
    tree.parentFd_ = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (tree.parentFd_ < 0) {
        error.assign(errno, std::generic_category());
        return tree;
    }
    tree.fd_ = OpenFolder(tree.parentFd_, name.c_str());
    if (tree.fd_ < 0) {
        error.assign(errno, std::generic_category());
        tree.Close();
        return tree;
    }
    tree.name_ = name;
    return tree;
}

fs::path FolderTree::Location() const {
    if (fd_ < 0)
        return {};
    std::error_code ec;
    fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd_), ec);
    return ec ? fs::path() : target;
}

bool FolderTree::Remove() {
    if (fd_ < 0)
        return false;
    Folder top;
    bool gone = Inspect(fd_, top) && RemoveContents(fd_, top.mode, top, 0);
    // By name from the folder that held it when it was opened, and no more
    // than an empty folder: a link put in its place is no folder and stays.
    // The folder above is not ours to make writable.
    gone = gone && ::unlinkat(parentFd_, name_.c_str(), AT_REMOVEDIR) == 0;
    Close();
    return gone;
}

} // namespace win
