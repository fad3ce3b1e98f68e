#include "ProcessHandles.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace win {

namespace {

int PidfdOpen(std::uint32_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

bool PidfdKill(int fd) {
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
#else
    (void)fd;
    return false;
#endif
}

// A pidfd turns readable once its process has ended.
bool Ended(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

bool IsOwnRunningChild(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    // pid (comm) state ppid ...: comm may hold blanks and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    return state != 'Z' && state != 'X' && ppid == static_cast<long>(::getpid());
}

} // namespace

ChildProcessHandles::~ChildProcessHandles() {
    CloseAll();
}

ChildProcessHandles::ChildProcessHandles(ChildProcessHandles&& other) noexcept
    : handles_(std::move(other.handles_)) {
    other.handles_.clear();
}

ChildProcessHandles& ChildProcessHandles::operator=(ChildProcessHandles&& other) noexcept {
    if (this != &other) {
        CloseAll();
        handles_ = std::move(other.handles_);
        other.handles_.clear();
    }
    return *this;
}

void ChildProcessHandles::CloseAll() noexcept {
    for (const Handle& h : handles_)
        ::close(h.fd);
    handles_.clear();
}

ChildProcessHandles ChildProcessHandles::Open(const std::vector<std::uint32_t>& pids) {
    ChildProcessHandles result;
    for (const std::uint32_t pid : pids) {
        if (pid == 0 || pid == static_cast<std::uint32_t>(::getpid()))
            continue;
        const int fd = PidfdOpen(pid);
        if (fd < 0)
            continue;
        // The handle holds whatever ran under the id when it was opened. A
        // child of ours cannot hand its id on before we collect it, so if
        // the id still names a running child now and the handle's process
        // has not ended, both are the same process.
        if (!IsOwnRunningChild(pid) || Ended(fd)) {
            ::close(fd);
            continue;
        }
        result.handles_.push_back({fd, pid});
    }
    return result;
}

std::size_t ChildProcessHandles::Running() const {
    std::size_t n = 0;
    for (const Handle& h : handles_)
        n += Ended(h.fd) ? 0 : 1;
    return n;
}

std::size_t ChildProcessHandles::WaitOrKill(std::chrono::milliseconds timeout,
                                            const std::function<void()>& idle) {
    using Clock = std::chrono::steady_clock;
    auto waitUntil = [&](Clock::time_point end) {
        while (Running() > 0 && Clock::now() < end) {
            if (idle)
                idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    waitUntil(Clock::now() + timeout);
    std::size_t killed = 0;
    for (const Handle& h : handles_)
        if (!Ended(h.fd) && PidfdKill(h.fd))
            ++killed;
    // A killed process lets go of its files only once it is gone.
    if (killed > 0)
        waitUntil(Clock::now() + std::chrono::milliseconds(1000));
    return killed;
}

} // namespace win
