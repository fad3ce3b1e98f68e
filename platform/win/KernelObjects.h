#pragma once
// Named kernel objects of the environment: semaphores and file mappings that
// processes of the same user find by name.
//
// They live in a per-user folder, $XDG_RUNTIME_DIR/winenv/ (or /tmp/winenv-<uid>/
// when XDG_RUNTIME_DIR is unset), which must belong to the user and must not be
// group or world writable. Every handle holds a shared flock on the object's
// file; an object exists while some handle holds it. The kernel drops the locks
// of a process that dies, so a killed holder never leaves a stale object behind.
//
// Names are case-sensitive, as Windows object names are. "Local\" names the
// same object as the bare name (the session namespace); "Global\" is kept as
// part of the name, since there is one namespace per user only. Semaphores and
// mappings of the same name are different objects here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace win {

// A named semaphore. Only existence is emulated: the counts are stored with the
// object (an opener sees the creator's counts) but nobody waits on them, so
// there is no wait or release.
class NamedSemaphore {
public:
    // Creates or opens the semaphore `name`. alreadyExisted is true exactly when
    // another live handle (in this or another process) holds it, the case where
    // Windows reports ERROR_ALREADY_EXISTS. Throws std::system_error when the
    // namespace folder or the object's file cannot be used, with
    // errc::invalid_argument for an empty name or counts Windows would refuse
    // (maximumCount <= 0, initialCount outside [0, maximumCount]), and with
    // errc::filename_too_long when the encoded name does not fit a file name.
    static NamedSemaphore Create(std::string_view name, long initialCount, long maximumCount,
                                 bool& alreadyExisted);

    NamedSemaphore(NamedSemaphore&& other) noexcept;
    NamedSemaphore& operator=(NamedSemaphore&& other) noexcept;
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;
    ~NamedSemaphore(); // closes the handle; the last one removes the object

    const std::string& name() const { return name_; }
    long initialCount() const { return initialCount_; }
    long maximumCount() const { return maximumCount_; }

private:
    NamedSemaphore() = default;
    void Close() noexcept;

    std::string name_;
    int dirFd_ = -1;
    int fd_ = -1;
    std::string fileName_;
    long initialCount_ = 0;
    long maximumCount_ = 0;
};

// A named, shared memory block (a pagefile-backed section on Windows).
class NamedFileMapping {
public:
    // Creates or opens the mapping `name` with a read-write view of `size`
    // bytes. The block is zero-filled when no other live handle holds it.
    // nullopt on failure: empty name, size 0, unusable namespace folder, or a
    // live object smaller than `size`.
    static std::optional<NamedFileMapping> Create(std::string_view name, size_t size);
    // Opens a live mapping for reading. nullopt when no live holder exists or
    // the object is smaller than `size`.
    static std::optional<NamedFileMapping> OpenReadOnly(std::string_view name, size_t size);

    NamedFileMapping(NamedFileMapping&& other) noexcept;
    NamedFileMapping& operator=(NamedFileMapping&& other) noexcept;
    NamedFileMapping(const NamedFileMapping&) = delete;
    NamedFileMapping& operator=(const NamedFileMapping&) = delete;
    ~NamedFileMapping(); // unmaps and closes; the last handle removes the object

    const uint8_t* data() const { return data_; }
    uint8_t* writableData() { return writable_ ? data_ : nullptr; } // nullptr when read-only
    size_t size() const { return size_; }
    // True when Create opened an object that another handle already held.
    bool alreadyExisted() const { return alreadyExisted_; }

private:
    NamedFileMapping() = default;
    void Close() noexcept;

    int dirFd_ = -1;
    int fd_ = -1;
    std::string fileName_;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool writable_ = false;
    bool alreadyExisted_ = false;
};

// File name below the namespace folder for an object name: bytes outside
// [A-Za-z0-9._-] are percent-encoded, so distinct names give distinct names
// without "/" and never "." or "..". Exposed for tests.
std::string EncodeObjectName(std::string_view name);

} // namespace win
