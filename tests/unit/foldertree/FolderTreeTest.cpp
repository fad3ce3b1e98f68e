// The folder-tree deletion: everything inside goes, nothing a link leads to
// does, locked folders are opened up, other mounts and over-deep folders
// stay, and the walk keeps to the folder it opened, not to its path.
#include "win/FolderTree.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Root passes every permission check, so a locked folder would prove
// nothing. For the scope, this thread gives up the capabilities that
// override file permissions and sees its folders as their owner does.
class ScopedOwnerRights {
public:
    // If capget fails, nothing changes and active_ stays false. Version 3 keeps 64 bits in two
    // 32-bit words, so cap / 32 picks the word and cap % 32 the bit. For example, CAP_FOWNER (3)
    // clears bit 1u << 3 of word 0. Only the effective set is reduced, so the saved sets can
    // restore it.
    ScopedOwnerRights() {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        // The destructor restores the sets only when this capset call succeeded.
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~ScopedOwnerRights() {
        if (active_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    // Copying is deleted, so each successful reduction is restored exactly once.
    ScopedOwnerRights(const ScopedOwnerRights&) = delete;
    ScopedOwnerRights& operator=(const ScopedOwnerRights&) = delete;

private:
    // pid 0 in the header means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// top_ is the tree each test deletes. outside_ holds the files that links point at, and those must
// survive every removal.
class FolderTreeTest : public testing::Test {
protected:
    void SetUp() override {
        test::WriteFile(outside_ / "file.txt", "precious");
        test::WriteFile(outside_ / "dir" / "inner.txt", "precious");
    }

    void ExpectOutsideIntact() {
        EXPECT_EQ(test::ReadFile(outside_ / "file.txt"), "precious");
        EXPECT_EQ(test::ReadFile(outside_ / "dir" / "inner.txt"), "precious");
    }

    // An error from Open fails the test, but Remove's own result is handed back for the test to
    // judge.
    bool Remove(const fs::path& folder) {
        std::error_code error;
        win::FolderTree tree = win::FolderTree::Open(folder, error);
        EXPECT_FALSE(error) << error.message();
        return tree.Remove();
    }

    test::TempDir base_;
    const fs::path top_ = base_.path() / "tree";
    const fs::path outside_ = base_.path() / "outside";
};

// This sets exactly these bits, replacing the folder's previous ones.
void Lock(const fs::path& folder, fs::perms perms) {
    fs::permissions(folder, perms);
}

TEST_F(FolderTreeTest, RemovesTheWholeTreeButNothingLinksLeadTo) {
    using P = fs::perms;
    {
        // Otherwise the locked folders below would not be locked at all.
        fs::create_directories(base_.path() / "probe");
        Lock(base_.path() / "probe", P::none);
        ScopedOwnerRights owner;
        std::error_code ec;
        fs::directory_iterator probe(base_.path() / "probe", ec);
        ASSERT_EQ(ec, std::errc::permission_denied) << "permissions are not in force";
    }
    struct Case {
        const char* name;
        std::function<void(const fs::path& top, const fs::path& outside)> arrange;
    };
    const Case cases[] = {
        {"files and empty folders",
         [](const fs::path& t, const fs::path&) {
             test::WriteFile(t / "a.txt", "a");
             test::WriteFile(t / "sub" / "deeper" / "b.txt", "b");
             fs::create_directories(t / "empty" / "emptier");
         }},
        {"links to a file, a folder, nowhere, the tree and above it",
         [](const fs::path& t, const fs::path& o) {
             fs::create_directories(t / "sub");
             fs::create_symlink(o / "file.txt", t / "file-link");
             fs::create_directory_symlink(o / "dir", t / "sub" / "dir-link");
             fs::create_symlink(o / "missing", t / "dangling");
             // loop points back at the tree itself and up points at its parent. Following either
             // of them would reach base_ or outside_.
             fs::create_directory_symlink(t, t / "sub" / "loop");
             fs::create_directory_symlink(t.parent_path(), t / "up");
         }},
        {"folders locked for their owner",
         [](const fs::path& t, const fs::path&) {
             test::WriteFile(t / "readonly" / "sub" / "x", "x");
             test::WriteFile(t / "closed" / "y", "y");
             test::WriteFile(t / "unsearchable" / "z", "z");
             test::WriteFile(t / "unlistable" / "w", "w");
             // readonly cannot have entries deleted, closed has no rights at all, and unsearchable
             // can be listed but not entered. unlistable can be entered and changed but not read.
             Lock(t / "readonly" / "sub", P::owner_read | P::owner_exec);
             Lock(t / "readonly", P::owner_read | P::owner_exec);
             Lock(t / "closed", P::none);
             Lock(t / "unsearchable", P::owner_read);
             Lock(t / "unlistable", P::owner_write | P::owner_exec);
         }},
        {"the tree itself locked",
         [](const fs::path& t, const fs::path&) {
             test::WriteFile(t / "sub" / "x", "x");
             Lock(t, P::none);
         }},
        {"special files and files without rights",
         [](const fs::path& t, const fs::path&) {
             fs::create_directories(t);
             ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
             test::WriteFile(t / "none", "n");
             Lock(t / "none", P::none);
         }},
        {"as deep as allowed",
         [](const fs::path& t, const fs::path&) {
             fs::path p = t;
             // This builds exactly kMaxDepth nested folders with a file in the deepest, which must
             // still be removed completely.
             for (int i = 0; i < win::FolderTree::kMaxDepth; ++i)
                 p /= "d";
             test::WriteFile(p / "leaf.txt", "leaf");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(top_, outside_);
        {
            ScopedOwnerRights owner;
            EXPECT_TRUE(Remove(top_));
        }
        // symlink_status is used so that a link left in top_'s place would also count as still
        // existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(top_)));
        EXPECT_TRUE(fs::is_directory(base_.path())) << "only the tree goes";
        ExpectOutsideIntact();
        std::error_code ec;
        fs::remove_all(top_, ec);
    }
}

TEST_F(FolderTreeTest, TooDeepFoldersStayWithTheFoldersAbove) {
    fs::path deepest = top_;
    // This is two levels beyond kMaxDepth. Remove reports failure, leaves the deepest leaf and its
    // chain of folders, and still deletes the tree's other contents.
    for (int i = 0; i < win::FolderTree::kMaxDepth + 2; ++i)
        deepest /= "d";
    test::WriteFile(deepest / "leaf.txt", "leaf");
    test::WriteFile(top_ / "shallow.txt", "s");
    test::WriteFile(top_ / "other" / "x.txt", "x");

    EXPECT_FALSE(Remove(top_));
    EXPECT_EQ(test::ReadFile(deepest / "leaf.txt"), "leaf");
    EXPECT_FALSE(fs::exists(top_ / "shallow.txt"));
    EXPECT_FALSE(fs::exists(top_ / "other"));
}

TEST_F(FolderTreeTest, OpenReportsWhatIsNoFolderOfItsOwn) {
    fs::create_directories(top_);
    fs::create_directory_symlink(outside_ / "dir", base_.path() / "dir-link");
    fs::create_directory_symlink(base_.path(), base_.path() / "via");
    struct Case {
        const char* name;
        fs::path path;
        // Any one of the listed errors is accepted, since a link in the final place may be
        // reported either way.
        std::vector<std::errc> errors; // empty: opens
    };
    // A linked folder above the last component is followed, but a link as the last component is
    // refused. The root, "." and ".." are rejected as invalid.
    const Case cases[] = {
        {"a folder", top_, {}},
        {"a folder with a trailing separator", top_.string() + "/", {}},
        {"a folder reached through a linked folder above", base_.path() / "via" / "tree", {}},
        {"missing", base_.path() / "missing", {std::errc::no_such_file_or_directory}},
        {"below a missing folder",
         base_.path() / "missing" / "x",
         {std::errc::no_such_file_or_directory}},
        {"a link to a folder",
         base_.path() / "dir-link",
         {std::errc::too_many_symbolic_link_levels, std::errc::not_a_directory}},
        {"a file", outside_ / "file.txt", {std::errc::not_a_directory}},
        {"the root", "/", {std::errc::invalid_argument}},
        {"a dot", top_ / ".", {std::errc::invalid_argument}},
        {"two dots", top_ / "..", {std::errc::invalid_argument}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        win::FolderTree tree = win::FolderTree::Open(c.path, error);
        EXPECT_EQ(tree.IsOpen(), c.errors.empty());
        if (c.errors.empty()) {
            EXPECT_FALSE(error) << error.message();
            // Location is the canonical path, so the path through via/tree also reports top_.
            EXPECT_EQ(tree.Location(), fs::canonical(top_));
            continue;
        }
        EXPECT_NE(
            std::find_if(c.errors.begin(), c.errors.end(), [&](std::errc e) { return error == e; }),
            c.errors.end())
            << error.message();
        // After a failed Open, Location is empty and Remove returns false without touching
        // anything.
        EXPECT_TRUE(tree.Location().empty());
        EXPECT_FALSE(tree.Remove());
    }
    EXPECT_TRUE(fs::is_directory(top_));
    ExpectOutsideIntact();
}

// Moved after it was opened, with a link to elsewhere put in its place: the
// walk empties the folder it opened, wherever it is now, and the link and
// what it leads to stay.
TEST_F(FolderTreeTest, KeepsToTheFolderItOpenedNotToItsPath) {
    test::WriteFile(top_ / "a.txt", "a");
    test::WriteFile(top_ / "sub" / "b.txt", "b");
    std::error_code error;
    win::FolderTree tree = win::FolderTree::Open(top_, error);
    ASSERT_FALSE(error);
    const fs::path moved = base_.path() / "moved";
    // After Open, the folder is renamed, and a link to outside_ is put at the old path.
    fs::rename(top_, moved);
    fs::create_directory_symlink(outside_, top_);
    // Location follows the opened folder to its new place.
    EXPECT_EQ(tree.Location(), fs::canonical(moved));

    // The move hands over the opened folder, and the source is left closed.
    win::FolderTree owner(std::move(tree));
    EXPECT_FALSE(tree.IsOpen()); // NOLINT(bugprone-use-after-move): emptied on purpose
    EXPECT_FALSE(owner.Remove()) << "the link in its place is no folder and stays";
    // The moved folder's contents are gone, but the folder itself remains.
    EXPECT_TRUE(fs::is_empty(moved));
    EXPECT_TRUE(fs::is_symlink(top_));
    ExpectOutsideIntact();
}

// A folder where another mount begins is not emptied: another file system,
// and a bind mount of the same one, which the device number alone does not
// tell apart. Mounted in a private mount namespace of a child process.
TEST_F(FolderTreeTest, OtherMountsAreLeftAlone) {
    enum class Kind { Tmpfs, Bind };
    for (const Kind kind : {Kind::Tmpfs, Kind::Bind}) {
        SCOPED_TRACE(kind == Kind::Tmpfs ? "tmpfs" : "bind mount");
        test::WriteFile(top_ / "plain.txt", "p");
        test::WriteFile(top_ / "sub" / "plain.txt", "p");
        fs::create_directories(top_ / "sub" / "mnt");
        const fs::path mountPoint = top_ / "sub" / "mnt";
        // The mount namespace is changed only in the child, so the test process never sees the
        // mounts.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // These are read before unshare. In a new user namespace they read differently until
            // the maps below are written.
            const uid_t uid = ::getuid();
            const gid_t gid = ::getgid();
            // A plain mount namespace needs privilege. Without it, a user namespace maps the
            // caller's own uid and gid to root. setgroups must be set to deny before gid_map may
            // be written.
            if (::unshare(CLONE_NEWNS) != 0) {
                if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                    ::_exit(77);
                test::WriteFile("/proc/self/setgroups", "deny");
                test::WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
                test::WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
            }
            // Private recursive propagation keeps the new mounts from reaching the parent's
            // namespace.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(77);
            // tmpfs is a file system of its own. The bind mount shows outside_ itself inside the
            // tree, so emptying it would destroy the precious files.
            const int mounted =
                kind == Kind::Tmpfs
                    ? ::mount("none", mountPoint.c_str(), "tmpfs", 0, nullptr)
                    : ::mount(outside_.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr);
            if (mounted != 0)
                ::_exit(77);
            if (kind == Kind::Tmpfs)
                test::WriteFile(mountPoint / "on-tmpfs.txt", "t");
            std::error_code error;
            win::FolderTree tree = win::FolderTree::Open(top_, error);
            const bool removed = tree.Remove();
            const bool kept = kind == Kind::Tmpfs
                                  ? test::ReadFile(mountPoint / "on-tmpfs.txt") == "t"
                                  : test::ReadFile(mountPoint / "file.txt") == "precious";
            // The child cannot use gtest assertions before _exit, so the exit code carries the
            // result. 0 requires that Open reported no error, that Remove returned false, that the
            // mounted content survived and that the plain files are gone.
            const bool ok = !error && !removed && kept && !fs::exists(top_ / "plain.txt") &&
                            !fs::exists(top_ / "sub" / "plain.txt");
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        // 77 means the child could not set up the namespace, so the test is skipped instead of
        // failed.
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // For the bind case this proves, from outside the namespace, that nothing went through the
        // mount.
        ExpectOutsideIntact();
        // Outside the namespace the mount point is an empty folder again.
        EXPECT_TRUE(Remove(top_));
    }
}

} // namespace
