#include "win/KernelObjects.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace win {

namespace {

constexpr std::string_view kLocalPrefix = "Local\\";
constexpr const char* kGuardFile = "guard";

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Reads errno before building the message, which may allocate.
[[noreturn]] void ThrowLastError(const char* what, std::string_view subject = {}) {
    const int error = errno != 0 ? errno : EIO;
    ThrowErrno(error, std::string(what) + std::string(subject));
}

template <class F> int Retry(F f) {
    int r;
    do {
        r = f();
    } while (r < 0 && errno == EINTR);
    return r;
}

// Owns a file descriptor for the length of a scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string NamespaceFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative runtime folder is invalid and would follow the working folder.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/winenv";
    return "/tmp/winenv-" + std::to_string(::geteuid());
}

// Opens (creating when missing) the namespace folder and checks that nobody
// else can plant or swap objects in it. The descriptor is what all later
// lookups go through, so a folder renamed after the check does not matter.
int OpenNamespace() {
    const std::string folder = NamespaceFolder();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        ThrowLastError("Cannot create the kernel object folder ", folder);
    int fd = Retry(
        [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0)
        ThrowLastError("Cannot open the kernel object folder ", folder);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        ThrowErrno(e, "Cannot inspect the kernel object folder " + folder);
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        ThrowErrno(EACCES, "The kernel object folder " + folder +
                               " belongs to another user or is writable by others");
    }
    return fd;
}

// Held, briefly, around every test-and-take and around the last closer's
// removal of the file. Without it a creator could lock the file a closer is
// removing while another creator makes a fresh one (both see "new"), flock's
// non-atomic lock conversion could open the same gap, and an opener could
// take a creator's transient exclusive test lock for a live holder.
class GuardLock {
public:
    explicit GuardLock(int dirFd)
        : fd_(Retry([&] {
              return ::openat(dirFd, kGuardFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
          })) {
        if (fd_.get() < 0)
            ThrowLastError("Cannot open the kernel object guard");
        if (Retry([&] { return ::flock(fd_.get(), LOCK_EX); }) != 0)
            ThrowLastError("Cannot lock the kernel object guard");
    }

private:
    Fd fd_;
};

// The file of an object. Returns -1 with errno set on failure.
int OpenObjectFile(int dirFd, const std::string& fileName, bool create, bool writable) {
    // O_NONBLOCK: a FIFO planted under an object's name must not hang the open.
    int flags = (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (create)
        flags |= O_CREAT;
    int fd = Retry([&] { return ::openat(dirFd, fileName.c_str(), flags, 0600); });
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// With the guard held: whether another open file description holds the
// object. On return `fd` holds a shared lock either way.
bool TakeShared(int fd, bool& heldByOthers) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        heldByOthers = false;
    } else if (errno == EWOULDBLOCK) {
        heldByOthers = true;
    } else {
        return false;
    }
    // Nobody holds an exclusive lock outside the guard, so this does not wait.
    return Retry([&] { return ::flock(fd, LOCK_SH); }) == 0;
}

// Closes one handle of an object; the last handle removes the file so the
// namespace does not fill up. Under the guard no one can have the file open
// without a lock, so "no other lock" means "no other handle".
void CloseObject(int& dirFd, int& fd, const std::string& fileName) noexcept {
    if (fd >= 0 && dirFd >= 0) {
        try {
            GuardLock guard(dirFd);
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                ::unlinkat(dirFd, fileName.c_str(), 0);
            ::close(fd);
            fd = -1;
        } catch (...) {
            // Without the guard the object just stays; the next creator
            // reuses the file.
        }
    }
    if (fd >= 0)
        ::close(fd);
    if (dirFd >= 0)
        ::close(dirFd);
    fd = -1;
    dirFd = -1;
}

std::string_view StripLocalPrefix(std::string_view name) {
    if (name.substr(0, kLocalPrefix.size()) == kLocalPrefix)
        name.remove_prefix(kLocalPrefix.size());
    return name;
}

// File name of an object of the given kind, or an error code.
std::error_code ObjectFileName(std::string_view kind, std::string_view name, std::string& out) {
    name = StripLocalPrefix(name);
    if (name.empty())
        return std::make_error_code(std::errc::invalid_argument);
    out = std::string(kind) + "-" + EncodeObjectName(name);
    if (out.size() > NAME_MAX)
        return std::make_error_code(std::errc::filename_too_long);
    return {};
}

} // namespace

std::string EncodeObjectName(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                           (c == '.' && i != 0); // a leading dot could make "." or ".."
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// ---------------------------------------------------------------- semaphore

NamedSemaphore NamedSemaphore::Create(std::string_view name, long initialCount, long maximumCount,
                                      bool& alreadyExisted) {
    std::string fileName;
    if (auto ec = ObjectFileName("sem", name, fileName))
        throw std::system_error(ec, "Invalid semaphore name");
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "Invalid semaphore counts");

    NamedSemaphore sem;
    sem.name_ = std::string(name);
    sem.fileName_ = fileName;
    sem.dirFd_ = OpenNamespace();
    GuardLock guard(sem.dirFd_);
    sem.fd_ = OpenObjectFile(sem.dirFd_, fileName, true, true);
    if (sem.fd_ < 0)
        ThrowLastError("Cannot open the semaphore ", sem.name_);
    bool existed = false;
    if (!TakeShared(sem.fd_, existed))
        ThrowLastError("Cannot lock the semaphore ", sem.name_);

    // The counts are the creator's; an opener's arguments are ignored, as on
    // Windows. A short or garbled record (a creator killed while writing it)
    // falls back to the opener's counts.
    char record[64] = {};
    if (existed) {
        long init = 0, max = 0;
        ssize_t n = ::pread(sem.fd_, record, sizeof record - 1, 0);
        if (n > 0 && std::sscanf(record, "%ld %ld", &init, &max) == 2 && max > 0 && init >= 0 &&
            init <= max) {
            initialCount = init;
            maximumCount = max;
        }
    } else {
        int len = std::snprintf(record, sizeof record, "%ld %ld\n", initialCount, maximumCount);
        errno = 0; // a short write leaves errno alone
        if (::ftruncate(sem.fd_, 0) != 0 ||
            ::pwrite(sem.fd_, record, static_cast<size_t>(len), 0) != len)
            ThrowLastError("Cannot write the semaphore ", sem.name_);
    }
    sem.initialCount_ = initialCount;
    sem.maximumCount_ = maximumCount;
    alreadyExisted = existed;
    return sem;
}

NamedSemaphore::NamedSemaphore(NamedSemaphore&& other) noexcept
    : name_(std::move(other.name_)), dirFd_(std::exchange(other.dirFd_, -1)),
      fd_(std::exchange(other.fd_, -1)), fileName_(std::move(other.fileName_)),
      initialCount_(other.initialCount_), maximumCount_(other.maximumCount_) {}

NamedSemaphore& NamedSemaphore::operator=(NamedSemaphore&& other) noexcept {
    if (this != &other) {
        Close();
        name_ = std::move(other.name_);
        dirFd_ = std::exchange(other.dirFd_, -1);
        fd_ = std::exchange(other.fd_, -1);
        fileName_ = std::move(other.fileName_);
        initialCount_ = other.initialCount_;
        maximumCount_ = other.maximumCount_;
    }
    return *this;
}

NamedSemaphore::~NamedSemaphore() {
    Close();
}

void NamedSemaphore::Close() noexcept {
    CloseObject(dirFd_, fd_, fileName_);
}

// ------------------------------------------------------------- file mapping

std::optional<NamedFileMapping> NamedFileMapping::Create(std::string_view name, size_t size) {
    std::string fileName;
    if (ObjectFileName("map", name, fileName) || size == 0 ||
        size > static_cast<size_t>(std::numeric_limits<off_t>::max()))
        return std::nullopt;
    NamedFileMapping map;
    map.fileName_ = fileName;
    try {
        map.dirFd_ = OpenNamespace();
        GuardLock guard(map.dirFd_);
        map.fd_ = OpenObjectFile(map.dirFd_, fileName, true, true);
        if (map.fd_ < 0 || !TakeShared(map.fd_, map.alreadyExisted_))
            return std::nullopt;
        if (!map.alreadyExisted_) {
            // Whatever a dead holder left is discarded: a fresh object is zeros.
            if (::ftruncate(map.fd_, 0) != 0 || ::ftruncate(map.fd_, static_cast<off_t>(size)) != 0)
                return std::nullopt;
        } else {
            // A live object keeps its size, as a section does; a larger view
            // would run past its end.
            struct stat st {};
            if (::fstat(map.fd_, &st) != 0 || static_cast<size_t>(st.st_size) < size)
                return std::nullopt;
        }
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, map.fd_, 0);
        if (p == MAP_FAILED)
            return std::nullopt;
        map.data_ = static_cast<uint8_t*>(p);
        map.size_ = size;
        map.writable_ = true;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return std::optional<NamedFileMapping>(std::move(map));
}

std::optional<NamedFileMapping> NamedFileMapping::OpenReadOnly(std::string_view name, size_t size) {
    std::string fileName;
    if (ObjectFileName("map", name, fileName) || size == 0)
        return std::nullopt;
    NamedFileMapping map;
    map.fileName_ = fileName;
    try {
        map.dirFd_ = OpenNamespace();
        GuardLock guard(map.dirFd_);
        map.fd_ = OpenObjectFile(map.dirFd_, fileName, false, false);
        if (map.fd_ < 0)
            return std::nullopt;
        bool live = false;
        if (!TakeShared(map.fd_, live) || !live)
            return std::nullopt; // the destructor drops our lock and the dead file
        struct stat st {};
        if (::fstat(map.fd_, &st) != 0 || static_cast<size_t>(st.st_size) < size)
            return std::nullopt;
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, map.fd_, 0);
        if (p == MAP_FAILED)
            return std::nullopt;
        map.data_ = static_cast<uint8_t*>(p);
        map.size_ = size;
        map.alreadyExisted_ = true;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return std::optional<NamedFileMapping>(std::move(map));
}

NamedFileMapping::NamedFileMapping(NamedFileMapping&& other) noexcept
    : dirFd_(std::exchange(other.dirFd_, -1)), fd_(std::exchange(other.fd_, -1)),
      fileName_(std::move(other.fileName_)), data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)), writable_(other.writable_),
      alreadyExisted_(other.alreadyExisted_) {}

NamedFileMapping& NamedFileMapping::operator=(NamedFileMapping&& other) noexcept {
    if (this != &other) {
        Close();
        dirFd_ = std::exchange(other.dirFd_, -1);
        fd_ = std::exchange(other.fd_, -1);
        fileName_ = std::move(other.fileName_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        writable_ = other.writable_;
        alreadyExisted_ = other.alreadyExisted_;
    }
    return *this;
}

NamedFileMapping::~NamedFileMapping() {
    Close();
}

void NamedFileMapping::Close() noexcept {
    if (data_)
        ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    CloseObject(dirFd_, fd_, fileName_);
}

} // namespace win
