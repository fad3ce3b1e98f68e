// Named semaphores and file mappings within one process: name encoding,
// existence, the counts, the zero-filled fresh mapping, the namespace checks.

#include "win/KernelObjects.h"

#include "support/TestSupport.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test gets its own runtime folder, so objects of one test never meet
// another's.
class KernelObjects : public ::testing::Test {
protected:
    // Declared before env_, so it is constructed first and env_ can point XDG_RUNTIME_DIR at its
    // path.
    test::TempDir runtime_;
    test::ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.path().string()};

    // Objects are kept as files in this subfolder of the runtime folder.
    fs::path Folder() const { return runtime_.path() / "winenv"; }
    // Lists the object files in the folder, leaving out the file named "guard".
    std::set<std::string> ObjectFiles() const {
        std::set<std::string> files;
        for (const auto& e : fs::directory_iterator(Folder()))
            if (e.path().filename() != "guard")
                files.insert(e.path().filename().string());
        return files;
    }
};

// Creates the object and releases it again at return, so the probe reports whether the name was
// live without keeping it alive.
bool Create(std::string_view name, long initial = 0, long maximum = 1) {
    bool existed = true;
    auto s = win::NamedSemaphore::Create(name, initial, maximum, existed);
    return existed;
}

TEST(EncodeObjectName, Table) {
    struct Case {
        std::string name, encoded;
    } cases[] = {
        {"MurmelChatDesktop", "MurmelChatDesktop"},
        {"a.b_c-9", "a.b_c-9"},
        {".", "%2E"},
        {"..", "%2E."},
        {"../x", "%2E.%2Fx"},
        {"a/b", "a%2Fb"},
        {"a b", "a%20b"},
        {"100%", "100%25"},
        {"%25", "%2525"},
        {"Global\\x", "Global%5Cx"},
        {"\xC3\xA4", "%C3%A4"},
        {std::string("a\0b", 3), "a%00b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::EncodeObjectName(c.name), c.encoded) << c.name;
}

TEST(EncodeObjectName, OddNamesStayDistinctAndSafe) {
    const std::string names[] = {
        "a", "A",  ".",    "..", "...", "a.", ".a", "%", "%25", "%2E", "a/b",  "a%2Fb",
        "/", "\\", "a\\b", " ",  "\t",  "\n", "-",  "_", "%%",  "x y", "\xFF", std::string(1, '\0'),
    };
    std::set<std::string> seen;
    for (const auto& n : names) {
        // Each name is checked to give a distinct, single-component file name that is not hidden.
        std::string e = win::EncodeObjectName(n);
        EXPECT_TRUE(seen.insert(e).second) << "collision for " << n;
        EXPECT_EQ(e.find('/'), std::string::npos) << n;
        EXPECT_EQ(e.find('\0'), std::string::npos) << n;
        EXPECT_NE(e, ".");
        EXPECT_NE(e, "..");
        EXPECT_NE(e.front(), '.') << n; // no hidden files
    }
}

TEST_F(KernelObjects, SecondCreateSeesExistingUntilAllHandlesClose) {
    bool existed = true;
    auto first = win::NamedSemaphore::Create("MurmelChatDesktop", 0, 1, existed);
    EXPECT_FALSE(existed);
    {
        auto second = win::NamedSemaphore::Create("MurmelChatDesktop", 0, 1, existed);
        EXPECT_TRUE(existed);
        // The first handle closes; the second still holds the object.
        { auto gone = std::move(first); }
        EXPECT_TRUE(Create("MurmelChatDesktop"));
    }
    // With every handle closed, the name is free again, and the probe's own object is removed as
    // well.
    EXPECT_FALSE(Create("MurmelChatDesktop"));
    EXPECT_TRUE(ObjectFiles().empty()) << "the last handle removes the object's file";
}

TEST_F(KernelObjects, NamesAreCaseSensitiveAndLocalPrefixIsTheSessionNamespace) {
    bool existed = true;
    auto held = win::NamedSemaphore::Create("Instance", 0, 1, existed);
    ASSERT_FALSE(existed);
    EXPECT_FALSE(Create("instance"));
    EXPECT_FALSE(Create("INSTANCE"));
    // "Local\\" names the same object as the bare name.
    EXPECT_TRUE(Create("Local\\Instance"));
    // "Global\\" is a separate namespace, and the prefix must match case exactly.
    EXPECT_FALSE(Create("Global\\Instance"));
    EXPECT_FALSE(Create("local\\Instance"));
}

TEST_F(KernelObjects, OpenerSeesTheCreatorsCounts) {
    bool existed = true;
    auto first = win::NamedSemaphore::Create("Counted", 2, 5, existed);
    // The opener's own counts are ignored because the object already exists.
    auto second = win::NamedSemaphore::Create("Counted", 0, 1, existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(second.initialCount(), 2);
    EXPECT_EQ(second.maximumCount(), 5);
    EXPECT_EQ(second.name(), "Counted");
}

TEST_F(KernelObjects, MoveAssignmentClosesTheOldHandle) {
    bool existed = true;
    auto a = win::NamedSemaphore::Create("A", 0, 1, existed);
    auto b = win::NamedSemaphore::Create("B", 0, 1, existed);
    // The assignment closes the handle to "A", so the name is free afterwards.
    a = std::move(b); // releases "A", keeps "B"
    EXPECT_FALSE(Create("A"));
    EXPECT_TRUE(Create("B"));
}

TEST_F(KernelObjects, RefusesBadArguments) {
    bool existed = false;
    struct Case {
        std::string name;
        long initial, maximum;
        std::errc error;
    } cases[] = {
        {"", 0, 1, std::errc::invalid_argument},
        {"Local\\", 0, 1, std::errc::invalid_argument},
        {"x", 0, 0, std::errc::invalid_argument},
        {"x", -1, 1, std::errc::invalid_argument},
        {"x", 2, 1, std::errc::invalid_argument},
        {std::string(100, '/'), 0, 1, std::errc::filename_too_long},
    };
    for (const auto& c : cases) {
        try {
            win::NamedSemaphore::Create(c.name, c.initial, c.maximum, existed);
            ADD_FAILURE() << "accepted " << c.name << " " << c.initial << "/" << c.maximum;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::make_error_code(c.error)) << c.name;
        }
    }
    // File mappings report failure with an empty result instead of throwing.
    EXPECT_FALSE(win::NamedFileMapping::Create("", 16));
    EXPECT_FALSE(win::NamedFileMapping::Create("m", 0));
    EXPECT_FALSE(win::NamedFileMapping::Create(std::string(100, '/'), 16));
    EXPECT_FALSE(win::NamedFileMapping::OpenReadOnly("", 16));
}

TEST_F(KernelObjects, MappingIsSharedAndFreshOnesAreZero) {
    const size_t size = 8192;
    auto writer = win::NamedFileMapping::Create("Shared", size);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(writer->alreadyExisted());
    ASSERT_EQ(writer->size(), size);
    ASSERT_NE(writer->writableData(), nullptr);
    // A mapping created fresh is filled with zeros.
    for (size_t i = 0; i < size; ++i)
        ASSERT_EQ(writer->data()[i], 0) << i;
    std::memcpy(writer->writableData(), "hello", 5);
    writer->writableData()[size - 1] = 0x7F;

    auto reader = win::NamedFileMapping::OpenReadOnly("Shared", size);
    ASSERT_TRUE(reader);
    // A read-only view offers no writable pointer.
    EXPECT_EQ(reader->writableData(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader->data()), 5), "hello");
    EXPECT_EQ(reader->data()[size - 1], 0x7F);

    // Later writes show through an existing view, and a second Create opens
    // the same block without clearing it.
    writer->writableData()[1] = 'a';
    EXPECT_EQ(reader->data()[1], 'a');
    // A smaller size still opens the existing block, and its contents are kept.
    auto again = win::NamedFileMapping::Create("Shared", 16);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->alreadyExisted());
    EXPECT_EQ(again->data()[0], 'h');

    // Views larger than the live object are refused.
    EXPECT_FALSE(win::NamedFileMapping::OpenReadOnly("Shared", size + 1));
    EXPECT_FALSE(win::NamedFileMapping::Create("Shared", size * 2));

    writer.reset();
    reader.reset();
    again.reset();
    // Once every holder has released it, the mapping is gone.
    EXPECT_FALSE(win::NamedFileMapping::OpenReadOnly("Shared", 1));
    auto fresh = win::NamedFileMapping::Create("Shared", size);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->alreadyExisted());
    for (size_t i = 0; i < size; ++i)
        ASSERT_EQ(fresh->data()[i], 0) << i;
}

TEST_F(KernelObjects, OpenReadOnlyNeedsALiveHolder) {
    EXPECT_FALSE(win::NamedFileMapping::OpenReadOnly("Never", 1));
    // Files left by holders that died (here: written by hand) are not live.
    auto first = win::NamedFileMapping::Create("Left", 4);
    ASSERT_TRUE(first);
    first.reset();
    for (const char* name : {"Left", "Left2"})
        test::WriteFile(Folder() / ("map-" + win::EncodeObjectName(name)), "data");
    EXPECT_FALSE(win::NamedFileMapping::OpenReadOnly("Left", 4));
    auto created = win::NamedFileMapping::Create("Left2", 4);
    ASSERT_TRUE(created);
    EXPECT_FALSE(created->alreadyExisted());
    // Create over a file left behind treats the mapping as new and zeroes it.
    EXPECT_EQ(std::memcmp(created->data(), "\0\0\0\0", 4), 0);
}

TEST_F(KernelObjects, MovedMappingKeepsTheView) {
    auto m = win::NamedFileMapping::Create("Moved", 32);
    ASSERT_TRUE(m);
    m->writableData()[0] = 42;
    win::NamedFileMapping moved = std::move(*m);
    // Destroying the moved-from object must leave the view and the name held by `moved`.
    m.reset(); // the moved-from shell must not unmap or release
    EXPECT_EQ(moved.data()[0], 42);
    auto reader = win::NamedFileMapping::OpenReadOnly("Moved", 32);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->data()[0], 42);
}

TEST_F(KernelObjects, RefusesAFolderOthersCanWrite) {
    fs::create_directory(Folder());
    // A folder that group or others can write is refused for semaphores and mappings alike.
    fs::permissions(Folder(), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    bool existed = false;
    EXPECT_THROW(win::NamedSemaphore::Create("x", 0, 1, existed), std::system_error);
    EXPECT_FALSE(win::NamedFileMapping::Create("x", 8));
    EXPECT_TRUE(fs::is_empty(Folder())) << "nothing may be created in it";

    // The same folder with owner-only permissions is accepted.
    fs::permissions(Folder(), fs::perms::owner_all);
    EXPECT_NO_THROW(win::NamedSemaphore::Create("x", 0, 1, existed));
}

TEST_F(KernelObjects, RefusesAFolderOfAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder away";
    fs::create_directory(Folder());
    fs::permissions(Folder(), fs::perms::owner_all);
    // Only root can hand the folder to another user.
    ASSERT_EQ(chown(Folder().c_str(), 65534, 65534), 0);
    bool existed = false;
    EXPECT_THROW(win::NamedSemaphore::Create("x", 0, 1, existed), std::system_error);
    EXPECT_FALSE(win::NamedFileMapping::OpenReadOnly("x", 8));
}

TEST_F(KernelObjects, RefusesASymlinkedFolder) {
    test::TempDir elsewhere;
    // The folder path is a symlink, which is refused even though its target is usable.
    fs::create_directory_symlink(elsewhere.path(), Folder());
    bool existed = false;
    EXPECT_THROW(win::NamedSemaphore::Create("x", 0, 1, existed), std::system_error);
}

TEST_F(KernelObjects, WithoutRuntimeFolderUsesAPrivateTmpFolder) {
    test::ScopedEnv unset("XDG_RUNTIME_DIR", "");
    // unsetenv makes the variable absent rather than empty, which is the case under test.
    unsetenv("XDG_RUNTIME_DIR");
    // The fallback folder in /tmp is shared across runs, so the process ID keeps the name unique.
    const std::string name = "kernel-objects-test-" + std::to_string(getpid());
    bool existed = true;
    {
        auto s = win::NamedSemaphore::Create(name, 0, 1, existed);
        EXPECT_FALSE(existed);
        const fs::path folder = "/tmp/winenv-" + std::to_string(geteuid());
        struct stat st {};
        // lstat checks the path itself, so a symlink there would not pass as a directory.
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        // No group or other permission bits may be set.
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_TRUE(fs::exists(folder / ("sem-" + win::EncodeObjectName(name))));
        EXPECT_TRUE(Create(name));
    }
    EXPECT_FALSE(Create(name));
}

} // namespace
