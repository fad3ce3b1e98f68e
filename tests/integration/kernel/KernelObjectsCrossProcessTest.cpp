// Named kernel objects between processes: a holder in a child process, a
// holder killed with SIGKILL, many processes creating the same object at once,
// and handles that must not leak into programs started by a holder.

#include "support/TestSupport.h"
#include "win/KernelObjects.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

void CloseAllExcept(std::vector<int> keep) {
    std::sort(keep.begin(), keep.end());
    unsigned from = 3;
    for (int fd : keep) {
        if (fd < static_cast<int>(from))
            continue;
        if (static_cast<unsigned>(fd) > from)
            close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    close_range(from, ~0U, 0);
}

// A forked child. It runs `body` (after reading from goFd, when given),
// reports the byte body returns, keeps whatever body created until the parent
// calls Release() or kills it, then exits with what `after` returns (0 without).
class Child {
public:
    explicit Child(const std::function<char()>& body, const std::function<int()>& after = {},
                   int goFd = -1) {
        int report[2], release[2];
        if (pipe(report) != 0 || pipe(release) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // Pipes of sibling children would keep their release ends open.
            CloseAllExcept({report[1], release[0], goFd});
            char byte = 0;
            if (goFd >= 0 && read(goFd, &byte, 1) < 0)
                _exit(3);
            char result = 'E';
            try {
                result = body();
            } catch (...) {
            }
            (void)!write(report[1], &result, 1);
            (void)!read(release[0], &byte, 1);
            _exit(after ? after() : 0);
        }
        close(report[1]);
        close(release[0]);
        reportFd_ = report[0];
        releaseFd_ = release[1];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(reportFd_);
        if (releaseFd_ >= 0)
            close(releaseFd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    char Result() {
        pollfd p{reportFd_, POLLIN, 0};
        char c = 0;
        if (poll(&p, 1, 20000) != 1 || read(reportFd_, &c, 1) != 1)
            return '?';
        return c;
    }
    // Lets the child finish; returns its exit status.
    int Release() {
        close(releaseFd_);
        releaseFd_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Returns the signal that ended the child.
    int Kill() {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

private:
    pid_t pid_ = -1;
    int reportFd_ = -1;
    int releaseFd_ = -1;
};

class KernelObjectsCrossProcess : public ::testing::Test {
protected:
    test::TempDir runtime_;
    test::ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
};

constexpr size_t kSize = 4096;
const char kChildText[] = "written by the child";

TEST_F(KernelObjectsCrossProcess, ParentSeesTheChildsObjectsAndBytes) {
    // Only the child touches these (its copy of them, after the fork).
    std::optional<win::NamedSemaphore> childSem;
    std::optional<win::NamedFileMapping> childMap;
    Child child(
        [&] {
            bool existed = true;
            childSem = win::NamedSemaphore::Create("Instance", 0, 1, existed);
            childMap = win::NamedFileMapping::Create("Instance.Data", kSize);
            if (existed || !childMap || childMap->alreadyExisted())
                return 'X';
            std::memcpy(childMap->writableData(), kChildText, sizeof kChildText);
            return 'R';
        },
        // After release: did the parent's write reach the child's view?
        [&] { return childMap->data()[kSize - 1] == 'P' ? 0 : 1; });
    ASSERT_EQ(child.Result(), 'R');

    bool existed = false;
    auto sem = win::NamedSemaphore::Create("Instance", 0, 1, existed);
    EXPECT_TRUE(existed);

    auto view = win::NamedFileMapping::OpenReadOnly("Instance.Data", kSize);
    ASSERT_TRUE(view);
    EXPECT_STREQ(reinterpret_cast<const char*>(view->data()), kChildText);

    auto rw = win::NamedFileMapping::Create("Instance.Data", kSize);
    ASSERT_TRUE(rw);
    EXPECT_TRUE(rw->alreadyExisted());
    EXPECT_STREQ(reinterpret_cast<const char*>(rw->data()), kChildText);
    rw->writableData()[kSize - 1] = 'P';
    EXPECT_EQ(child.Release(), 0);
}

TEST_F(KernelObjectsCrossProcess, ChildSeesTheParentsWrite) {
    auto parentMap = win::NamedFileMapping::Create("Exchange", kSize);
    ASSERT_TRUE(parentMap);
    Child child([] {
        auto view = win::NamedFileMapping::OpenReadOnly("Exchange", kSize);
        if (!view)
            return 'N';
        // Wait (bounded) for the parent's byte to appear through the shared view.
        for (int i = 0; i < 5000 && view->data()[10] != 'P'; ++i)
            usleep(1000);
        return view->data()[10] == 'P' ? 'Y' : 'W';
    });
    parentMap->writableData()[10] = 'P';
    EXPECT_EQ(child.Result(), 'Y');
    EXPECT_EQ(child.Release(), 0);
}

TEST_F(KernelObjectsCrossProcess, KilledHolderLeavesNoObject) {
    Child child([] {
        bool existed = true;
        static auto sem = win::NamedSemaphore::Create("Instance", 0, 1, existed);
        static auto a = win::NamedFileMapping::Create("Data.A", kSize);
        static auto b = win::NamedFileMapping::Create("Data.B", kSize);
        if (existed || !a || !b)
            return 'X';
        std::memset(a->writableData(), 0xAB, kSize);
        std::memset(b->writableData(), 0xAB, kSize);
        return 'R';
    });
    ASSERT_EQ(child.Result(), 'R');
    {
        // Alive: the objects are there (these handles close again before the kill).
        bool existed = false;
        auto sem = win::NamedSemaphore::Create("Instance", 0, 1, existed);
        EXPECT_TRUE(existed);
        auto view = win::NamedFileMapping::OpenReadOnly("Data.A", kSize);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->data()[0], 0xAB);
    }
    ASSERT_EQ(child.Kill(), SIGKILL);
    // The dead holder's files are still there, bytes and all; only the locks went.
    const auto folder = runtime_.path() / "winenv";
    ASSERT_TRUE(std::filesystem::exists(folder / "map-Data.B"));
    ASSERT_TRUE(std::filesystem::exists(folder / "sem-Instance"));

    EXPECT_FALSE(win::NamedFileMapping::OpenReadOnly("Data.A", kSize));
    bool existed = true;
    auto sem = win::NamedSemaphore::Create("Instance", 0, 1, existed);
    EXPECT_FALSE(existed);
    auto map = win::NamedFileMapping::Create("Data.B", kSize);
    ASSERT_TRUE(map);
    EXPECT_FALSE(map->alreadyExisted());
    for (size_t i = 0; i < kSize; ++i)
        ASSERT_EQ(map->data()[i], 0) << i;
}

// Creators that come and go: whoever sees "new" must be the only holder. The
// guard is what keeps a creator from locking a file that the last closer is
// removing while another creator makes a fresh one.
TEST_F(KernelObjectsCrossProcess, NewMeansNoOtherHolderWhileHandlesComeAndGo) {
    constexpr int kProcesses = 8;
    constexpr int kIterations = 1000;
    void* shared = mmap(nullptr, 2 * sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* owners = new (shared) std::atomic<int>(0);
    auto* overlaps = new (owners + 1) std::atomic<int>(0);
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < kProcesses; ++i)
        children.push_back(std::make_unique<Child>([&] {
            for (int n = 0; n < kIterations; ++n) {
                bool existed = true;
                auto sem = win::NamedSemaphore::Create("Churn", 0, 1, existed);
                if (!existed) {
                    if (owners->fetch_add(1) != 0)
                        overlaps->fetch_add(1);
                    sched_yield();
                    owners->fetch_sub(1); // before the handle closes
                }
            }
            return 'D';
        }));
    for (auto& c : children)
        EXPECT_EQ(c->Result(), 'D');
    for (auto& c : children)
        c->Release();
    EXPECT_EQ(overlaps->load(), 0);
    munmap(shared, 2 * sizeof(std::atomic<int>));
}

TEST_F(KernelObjectsCrossProcess, ExactlyOneOfManyRacingCreatorsSeesNew) {
    constexpr int kProcesses = 24;
    for (int round = 0; round < 5; ++round) {
        const std::string name = "Race" + std::to_string(round);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<std::unique_ptr<Child>> children;
        for (int i = 0; i < kProcesses; ++i)
            children.push_back(std::make_unique<Child>(
                [&] {
                    close(go[1]);
                    bool existed = true;
                    static auto sem = win::NamedSemaphore::Create(name, 0, 1, existed);
                    static auto map = win::NamedFileMapping::Create(name, 64);
                    if (!map)
                        return 'E';
                    // Two bits: semaphore new, mapping new.
                    return static_cast<char>('0' + (existed ? 0 : 1) +
                                             (map->alreadyExisted() ? 0 : 2));
                },
                nullptr, go[0]));
        close(go[0]);
        close(go[1]); // everyone starts at once
        int newSemaphores = 0, newMappings = 0;
        for (auto& c : children) {
            char r = c->Result();
            ASSERT_TRUE(r >= '0' && r <= '3') << "child failed: " << r;
            newSemaphores += (r - '0') & 1;
            newMappings += ((r - '0') & 2) ? 1 : 0;
        }
        EXPECT_EQ(newSemaphores, 1) << name;
        EXPECT_EQ(newMappings, 1) << name;
        for (auto& c : children)
            EXPECT_EQ(c->Release(), 0);
        bool existed = true;
        auto after = win::NamedSemaphore::Create(name, 0, 1, existed);
        EXPECT_FALSE(existed) << "all holders exited";
    }
}

TEST_F(KernelObjectsCrossProcess, StartedProgramsDoNotInheritTheHold) {
    bool existed = true;
    auto sem = std::make_optional(win::NamedSemaphore::Create("Inherit", 0, 1, existed));
    auto map = win::NamedFileMapping::Create("Inherit", 64);
    ASSERT_TRUE(map);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Until the exec the forked child shares the parent's descriptors; once
    // `sleep` sleeps, the exec is complete.
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 5000; ++i) {
        char target[256] = {};
        ssize_t n = readlink((proc + "/exe").c_str(), target, sizeof target - 1);
        std::string stat = test::ReadFile(proc + "/stat");
        auto paren = stat.rfind(')');
        if (n > 0 && std::string_view(target).ends_with("/sleep") && paren != std::string::npos &&
            stat.compare(paren, 3, ") S") == 0)
            break;
        usleep(1000);
    }
    sem.reset();
    map.reset();
    auto again = win::NamedSemaphore::Create("Inherit", 0, 1, existed);
    EXPECT_FALSE(existed) << "the started program holds the semaphore";
    EXPECT_FALSE(win::NamedFileMapping::OpenReadOnly("Inherit", 64));
    // And the program holds none of the object files open.
    const std::string folder = (runtime_.path() / "winenv").string();
    for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd")) {
        std::error_code ec;
        EXPECT_FALSE(std::filesystem::read_symlink(fd.path(), ec).string().starts_with(folder))
            << fd.path();
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace
