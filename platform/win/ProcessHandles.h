#pragma once
// Handles on this process's own children, for ending helpers that may
// outlive what they served. A handle is taken while the child still runs and
// stays with that process: ending goes through the handle, so a process id
// that was handed on to another process after ours ended is never signalled.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace win {

class ChildProcessHandles {
public:
    ChildProcessHandles() = default;
    ~ChildProcessHandles();
    ChildProcessHandles(ChildProcessHandles&& other) noexcept;
    ChildProcessHandles& operator=(ChildProcessHandles&& other) noexcept;
    ChildProcessHandles(const ChildProcessHandles&) = delete;
    ChildProcessHandles& operator=(const ChildProcessHandles&) = delete;

    // Opens a handle on each id that names a running child of this process;
    // other ids (this process, its parent, strangers, ended children) are
    // passed over.
    static ChildProcessHandles Open(const std::vector<std::uint32_t>& pids);

    std::size_t Count() const { return handles_.size(); }
    // How many of them are still running.
    std::size_t Running() const;

    // Waits up to `timeout` for all of them to end (`idle` runs between
    // looks, so the caller's message loop keeps turning), then kills the rest
    // through their handles and waits up to a second for them to go. Returns
    // how many had to be killed.
    std::size_t WaitOrKill(std::chrono::milliseconds timeout,
                           const std::function<void()>& idle = {});

private:
    struct Handle {
        int fd = -1;
        std::uint32_t pid = 0;
    };
    void CloseAll() noexcept;

    std::vector<Handle> handles_;
};

} // namespace win
