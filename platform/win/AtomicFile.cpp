/*
 * Writes a whole file by creating a uniquely named temporary file beside it, writing it and
 * optionally fsyncing it, then renaming it over the target; it also reads a whole file in 64 KiB
 * chunks. Fd owns one descriptor, so every early exit, including a thrown error, closes it. Fail
 * turns an errno into a std::system_error that names the target rather than the temporary. Once
 * the temporary exists, any failure unlinks it before throwing, and the target changes only at the
 * rename.
 */
#include "win/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace win {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Returns close's own result so that a late write error can be reported; fd_ becomes -1 so the
    // destructor does not close the descriptor a second time.
    int Close() {
        int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

[[noreturn]] void Fail(int error, const char* what, const fs::path& file) {
    throw std::system_error(error, std::generic_category(),
                            std::string(what) + " \"" + file.string() + "\"");
}

// Loops over partial writes and EINTR; a write that returns zero counts as a failure so the loop
// cannot spin forever.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

fs::path TemporarySibling(const fs::path& file) {
    // The pid separates processes and the counter separates calls within one process. Example: in
    // pid 42, the third call for /a/b.txt gives /a/.b.txt.tmp-42-2.
    static std::atomic<unsigned> counter{0};
    return file.parent_path() / ("." + file.filename().string() + ".tmp-" +
                                 std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)));
}

void WriteFileAtomic(const fs::path& file, std::string_view bytes, AtomicWriteOptions options) {
    const fs::path temp = TemporarySibling(file);
    // O_EXCL makes creation fail rather than reuse a leftover file of the same name.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        Fail(errno, "Cannot create file", file);
    auto fail = [&](const char* what) {
        // errno is saved first because unlink may change it before Fail reads it.
        const int error = errno;
        ::unlink(temp.c_str());
        Fail(error, what, file);
    };
    struct stat existing {};
    // When the target does not exist yet or stat fails, the temporary keeps 0666 as masked by the
    // umask.
    if (options.keepMode && ::stat(file.c_str(), &existing) == 0)
        ::fchmod(fd.get(), existing.st_mode & 07777);
    if (!WriteAll(fd.get(), bytes))
        fail("Cannot write file");
    if (options.flushToDisk && ::fsync(fd.get()) != 0)
        fail("Cannot flush file");
    // The close is checked explicitly, because some write errors appear only at close.
    if (fd.Close() != 0)
        fail("Cannot write file");
    // The target is untouched up to this point; the rename is the single step that replaces it.
    if (::rename(temp.c_str(), file.c_str()) != 0)
        fail("Cannot create file");
    if (options.flushToDisk) {
        // The rename reaches the disk with the folder entry.
        const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
        Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0)
            ::fsync(dir.get());
    }
}

bool TryWriteFileAtomic(const fs::path& file, std::string_view bytes,
                        AtomicWriteOptions options) noexcept {
    try {
        WriteFileAtomic(file, bytes, options);
        return true;
    } catch (...) {
        return false;
    }
}

std::string ReadWholeFile(const fs::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        Fail(errno, "Cannot open file", file);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno, "Cannot read file", file);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

} // namespace win
