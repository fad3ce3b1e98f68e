// Deleting the product's folders: the paths that are refused, and a deletion
// that stays inside the folder it was given.

#include "FolderRemoval.h"

#include "InstallerShared.h"
#include "UIFormMain.h"
#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/Registry.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace uninstaller;

namespace {

// Built from the environment's user name, so it matches the profile the checks protect.
std::string Profile() {
    return "C:\\Users\\" + win::Environment().userName;
}

// Maps a drive-letter path to where it lives on the host file system.
fs::path Host(const std::string& windowsPath) {
    return win::HostPath(windowsPath);
}

void Touch(const fs::path& file, const std::string& text = "x") {
    test::WriteFile(file, text);
}

// Traced results: case is lowered, '/' becomes '\' and doubled separators collapse. "." and ".."
// are resolved, and trailing dots and spaces are cut from a name. Only a drive root keeps its
// trailing '\'. Drive-relative, relative, rooted-without-drive and UNC paths give "", as does ".."
// climbing above the root.
TEST(FolderPaths, Normalize) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Program Files\\MurmelChat", "c:\\program files\\murmelchat"},
        {"c:/Program Files//MurmelChat/", "c:\\program files\\murmelchat"},
        {"C:\\A\\.\\B\\..\\C", "c:\\a\\c"},
        {"C:\\Windows.", "c:\\windows"},
        {"C:\\Windows. . ", "c:\\windows"},
        {"C:\\", "c:\\"},
        {"C:\\..", ""},
        {"C:", ""},
        {"C:relative", ""},
        {"relative\\path", ""},
        {"\\rooted", ""},
        {"\\\\server\\share", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(NormalizeFolderPath(in), out) << in;
}

// The registry value moves the documents folder to C:\Data\Docs, so both it and its parent C:\Data
// are refused. Sneaky and Root are links to the profile and to "/". They are refused because the
// check follows links to where they lead. Z: paths reach host folders such as /usr and /dev.
TEST(FolderPaths, DangerousFoldersAreRefused) {
    test::ScopedEnvironmentRoot root;
    const auto& env = win::Environment();
    // A documents folder moved elsewhere by the user counts as well.
    win::Registry::Current()
        .CreateKey(win::RootKey::CurrentUser,
                   "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders")
        .WriteString("Personal", "C:\\Data\\Docs");
    fs::create_directories(env.driveC / "Data" / "Docs");
    // Links whose names look harmless but lead to protected folders.
    fs::create_directory_symlink(Host(Profile()), env.driveC / "Program Files" / "Sneaky");
    fs::create_directory_symlink("/", env.driveC / "Program Files" / "Root");
    const char* home = std::getenv("HOME");

    const std::string refused[] = {
        "",
        "MurmelChat",
        "Programs\\MurmelChat",
        "\\Program Files\\MurmelChat",
        "\\\\server\\share\\MurmelChat",
        "C:",
        "C:\\",
        "c:/",
        "C:\\..",
        "Z:\\",
        "C:\\Windows",
        "C:\\WINDOWS\\",
        "C:\\Windows.",
        "C:\\Windows\\System32",
        "C:\\Program Files\\MurmelChat\\..\\..\\Windows",
        "C:\\Program Files",
        "c:/program files/",
        "C:\\Program Files (x86)",
        "C:\\ProgramData",
        "C:\\Users",
        Profile(),
        Profile() + "\\AppData",
        Profile() + "\\AppData\\Roaming",
        Profile() + "\\AppData\\Local",
        Profile() + "\\AppData\\Local\\Temp",
        Profile() + "\\Desktop",
        Profile() + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs",
        "C:\\Users\\Public\\Desktop",
        "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs",
        "C:\\Data",
        "C:\\Data\\Docs",
        "C:\\Program Files\\Sneaky",
        "C:\\Program Files\\Root",
        "Z:\\usr",
        "Z:\\usr\\lib\\x86_64-linux-gnu",
        "Z:\\etc",
        "Z:\\dev",
        "Z:\\dev\\pts",
        "Z:\\dev\\shm",
        "Z:\\home",
        win::ToWindowsPath(env.root),
        win::ToWindowsPath(env.driveC),
        win::ToWindowsPath(env.root.parent_path()),
        home ? win::ToWindowsPath(home) : std::string("Z:\\"),
    };
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_THROW(CheckRemovableFolder(path), EUnsafeFolder);
        // DeleteFolderTree repeats the check itself, so calling it directly on a refused path also
        // throws.
        EXPECT_THROW(DeleteFolderTree(path), EUnsafeFolder);
    }

    // Folders below protected ones are allowed, such as a subfolder of the moved documents folder
    // or of /dev/shm.
    const std::string allowed[] = {
        "C:\\Program Files\\MurmelChat",
        "C:\\Program Files\\MurmelChat\\",
        Profile() + "\\AppData\\Local\\Programs\\MurmelChat",
        Profile() + "\\AppData\\Roaming\\Tavrin Software\\MurmelChat Desktop",
        "C:\\Games\\MurmelChat",
        "C:\\Data\\Docs\\MurmelChat",
        "Z:\\dev\\shm\\bench\\MurmelChat",
    };
    for (const auto& path : allowed)
        EXPECT_NO_THROW(CheckRemovableFolder(path)) << path;
}

// Step 2 turns a refused install folder into "DELETE_FILES". A refused data folder, with data
// removal on, becomes "DELETE_DATA". In the second half the install path is a missing folder, so
// only the data check can fail. The marker under Documents proves the profile stays untouched.
TEST(FolderPaths, RefusedPathsBecomeStepErrorsAndStayWhole) {
    test::ScopedEnvironmentRoot root;
    const fs::path marker = Host(Profile() + "\\Documents") / "keep.txt";
    Touch(marker);
    for (const std::string& path : {std::string(), Profile(), std::string("C:\\Users")}) {
        SCOPED_TRACE(path);
        AppInfo = {};
        AppInfo.UserInstall = true;
        AppInfo.InstallPath = path;
        AppInfo.RemoveProgramData = false;
        UninstallError.clear();
        DoUninstallStep(2);
        EXPECT_EQ(UninstallError, "DELETE_FILES");

        AppInfo.InstallPath = "C:\\Program Files\\Gone";
        AppInfo.AppDataPath = path;
        AppInfo.RemoveProgramData = true;
        UninstallError.clear();
        DoUninstallStep(2);
        EXPECT_EQ(UninstallError, "DELETE_DATA");
        EXPECT_TRUE(fs::exists(marker));
    }
}

// folder_ is the path as the uninstaller sees it and host_ is where it lives on disk. outside_ is
// a sibling folder whose contents must survive.
class FolderDeletion : public testing::Test {
protected:
    test::ScopedEnvironmentRoot root_;
    const std::string folder_ = "C:\\Program Files\\MurmelChat";
    const fs::path host_ = win::Environment().driveC / "Program Files" / "MurmelChat";
    const fs::path outside_ = win::Environment().driveC / "Elsewhere";
};

// Links inside the tree are removed as links, whatever they point to, including a dangling link.
// symlink_status counts a leftover link as existing even when its target is gone.
TEST_F(FolderDeletion, RemovesTheTreeButNothingLinksLeadTo) {
    Touch(host_ / "MurmelChatDesktop.exe");
    Touch(host_ / "source" / "web" / "index.html");
    fs::create_directories(host_ / "empty" / "deeper");
    Touch(outside_ / "file.txt", "precious");
    Touch(outside_ / "dir" / "inner.txt", "precious");
    fs::create_symlink(outside_ / "file.txt", host_ / "file-link");
    fs::create_directory_symlink(outside_ / "dir", host_ / "source" / "dir-link");
    fs::create_symlink(outside_ / "missing", host_ / "dangling");

    DeleteFolderTree(folder_);

    EXPECT_FALSE(fs::exists(fs::symlink_status(host_)));
    EXPECT_EQ(test::ReadFile(outside_ / "file.txt"), "precious");
    EXPECT_EQ(test::ReadFile(outside_ / "dir" / "inner.txt"), "precious");
}

// When the install folder is itself a link to `outside_`, only the link goes and step 2 reports no
// error.
TEST_F(FolderDeletion, AFolderThatIsALinkLosesOnlyTheLink) {
    Touch(outside_ / "inner.txt", "precious");
    fs::create_directory_symlink(outside_, host_);
    AppInfo = {};
    AppInfo.InstallPath = folder_;
    AppInfo.RemoveProgramData = false;
    UninstallError.clear();
    DoUninstallStep(2);
    EXPECT_EQ(UninstallError, "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(host_)));
    EXPECT_EQ(test::ReadFile(outside_ / "inner.txt"), "precious");
}

// Folders without write permission block removal of their entries, so deletion must grant write
// access before emptying them.
TEST_F(FolderDeletion, ReadOnlyFoldersAreMadeWritable) {
    Touch(host_ / "locked" / "a.txt");
    Touch(host_ / "locked" / "sub" / "b.txt");
    fs::permissions(host_ / "locked" / "sub", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(host_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    DeleteFolderTree(folder_);
    EXPECT_FALSE(fs::exists(host_));
}

// A folder that does not exist counts as already removed. This holds for the install folder and
// for the data folder.
TEST_F(FolderDeletion, MissingFolderIsNoError) {
    EXPECT_NO_THROW(DeleteFolderTree(folder_));
    AppInfo = {};
    AppInfo.InstallPath = folder_;
    AppInfo.AppDataPath = Profile() + "\\AppData\\Roaming\\Tavrin Software\\MurmelChat Desktop";
    AppInfo.RemoveProgramData = true;
    UninstallError.clear();
    DoUninstallStep(2);
    EXPECT_EQ(UninstallError, "");
}

// A file the system will not let go of (here: immutable) is skipped; its
// folders stay and the rest goes, without an error.
TEST_F(FolderDeletion, UndeletableFileKeepsItsFolders) {
    const fs::path stuck = host_ / "bin" / "locked.dll";
    Touch(stuck);
    Touch(host_ / "bin" / "free.dll");
    Touch(host_ / "other" / "free.txt");
    const int fd = ::open(stuck.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    // The comma expression adds the immutable bit and sets it only if reading the flags succeeded.
    // Setting it usually needs privilege, hence the skip.
    const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                           (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (!immutable) {
        ::close(fd);
        GTEST_SKIP() << "this file system or user cannot make a file immutable";
    }
    AppInfo = {};
    AppInfo.InstallPath = folder_;
    AppInfo.RemoveProgramData = false;
    UninstallError.clear();
    DoUninstallStep(2);
    // Existence is read before the flag is cleared. Clearing it afterwards lets the temporary
    // folder be cleaned up.
    const bool stayed = fs::exists(stuck);
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);

    EXPECT_EQ(UninstallError, "");
    EXPECT_TRUE(stayed);
    EXPECT_FALSE(fs::exists(host_ / "bin" / "free.dll"));
    // `other` goes entirely. bin stays because locked.dll is still inside it, while free.dll
    // beside it is gone.
    EXPECT_FALSE(fs::exists(host_ / "other"));
}

// A folder of another mount inside the tree is not emptied. The mount is made
// in a private mount namespace of a child process.
TEST_F(FolderDeletion, MountedFolderIsLeftAlone) {
    Touch(outside_ / "mounted.txt", "precious");
    Touch(host_ / "plain.txt");
    fs::create_directories(host_ / "mnt");
    // Worked out here, so the child does not read the registry.
    CheckRemovableFolder(folder_);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        // Without privilege, the child falls back to a user namespace that maps its own uid and
        // gid to root. Writing "deny" to setgroups must come before gid_map for an unprivileged
        // process. Exit code 77 tells the parent to skip.
        if (unshare(CLONE_NEWNS) != 0) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                _exit(77);
            test::WriteFile("/proc/self/setgroups", "deny");
            test::WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            test::WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        // Making "/" private keeps the bind mount from reaching the parent's namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(outside_.c_str(), (host_ / "mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        // The child reports by exit code, 0 when the mount survived and plain.txt is gone. It uses
        // _exit so the test framework does not also run its exit handlers in the child.
        try {
            DeleteFolderTree(folder_);
        } catch (...) {
            _exit(3);
        }
        const bool ok = test::ReadFile(host_ / "mnt" / "mounted.txt") == "precious" &&
                        !fs::exists(host_ / "plain.txt");
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // In the parent's namespace there was never a mount, so `outside_` must still hold its file.
    EXPECT_EQ(test::ReadFile(outside_ / "mounted.txt"), "precious");
}

} // namespace
