/*
 * Checks how Windows paths map to host paths and back, how lookup of existing files ignores case,
 * how environment strings expand, how file operations work through Windows paths, and the string
 * helpers for names and delimiters. The PathMapping fixture holds a scoped environment root for
 * each test and keeps its drive C folder, so expected host paths are built from driveC. Drive C
 * maps into that folder and drive Z to the host root; other drives, relative, drive-relative, UNC
 * and empty paths get no mapping.
 */
#include "win/Paths.h"

#include "support/TestSupport.h"
#include "win/Environment.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

// Member order matters: scoped is constructed first, so win::Environment() already refers to the
// test root when driveC is initialized.
class PathMapping : public ::testing::Test {
protected:
    test::ScopedEnvironmentRoot scoped;
    fs::path driveC = win::Environment().driveC;
};

// An empty optional means ToHostPath must refuse the path. A ".." that climbs above the drive root
// is refused, not held at the root.
TEST_F(PathMapping, WindowsPathsMapToHostPaths) {
    struct Case {
        const char* windows;
        std::optional<fs::path> host; // relative to drive_c unless absolute
    } cases[] = {
        {"C:\\", fs::path()},
        {"C:", fs::path()},
        {"c:\\windows\\system32", fs::path("Windows/System32")}, // case of existing folders
        {"C:/Program Files/", fs::path("Program Files")},        // forward slashes, trailing
        {"C:\\Program Files\\\\NewApp\\", fs::path("Program Files/NewApp")}, // doubled separator
        {"C:\\Windows\\.\\Temp", fs::path("Windows/Temp")},
        {"C:\\Windows\\..\\ProgramData", fs::path("ProgramData")},
        {"C:\\Windows\\NoSuch\\..\\..\\..\\etc", std::nullopt}, // leaves the drive
        {"C:\\..", std::nullopt},
        {"\\\\?\\C:\\Windows", fs::path("Windows")},
        {"Z:\\etc\\hostname", fs::path("/etc/hostname")},
        {"z:/", fs::path("/")},
        {"Z:\\..\\etc", std::nullopt},
        {"D:\\data", std::nullopt},          // unknown drive
        {"Windows\\System32", std::nullopt}, // relative
        {"C:Windows", std::nullopt},         // drive-relative
        {"\\\\server\\share\\x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto host = win::ToHostPath(c.windows);
        if (!c.host) {
            EXPECT_FALSE(host) << c.windows << " -> " << (host ? host->string() : "");
            continue;
        }
        ASSERT_TRUE(host) << c.windows;
        // An absolute expectation is used as it stands (drive Z), an empty one means driveC
        // itself, and any other is joined under driveC. Both sides are normalized, so trailing
        // separators do not matter.
        fs::path expected = c.host->is_absolute() ? *c.host
                            : c.host->empty()     ? driveC
                                                  : driveC / *c.host;
        EXPECT_EQ(host->lexically_normal(), expected.lexically_normal()) << c.windows;
    }
}

// "users" takes the spelling of the existing folder "Users". From the first component with no
// existing match onward, the user's own spelling is kept.
TEST_F(PathMapping, NewComponentsKeepTheirSpellingAfterAMissingFolder) {
    auto host = win::ToHostPath("C:\\users\\NoSuchUser\\Desktop\\File.TXT");
    ASSERT_TRUE(host);
    EXPECT_EQ(*host, driveC / "Users" / "NoSuchUser" / "Desktop" / "File.TXT");
}

// Case is ignored for non-ASCII letters too (Ä matches ä), but accents are not folded: "A" does
// not match "Ä". FileExists is false for a folder.
TEST_F(PathMapping, LookupMatchesExistingFilesIgnoringCase) {
    test::WriteFile(driveC / "Users" / "Public" / "Documents" / "Notes Ä.txt", "x");
    EXPECT_TRUE(win::FileExists("C:\\USERS\\public\\documents\\NOTES ä.TXT"));
    EXPECT_FALSE(win::FileExists("C:\\Users\\Public\\Documents\\Notes A.txt"));
    EXPECT_TRUE(win::DirectoryExists("c:\\users\\public"));
    EXPECT_FALSE(win::FileExists("C:\\Users\\Public"));
}

// Paths under driveC map back to C: and all other host paths to Z:, with ".." resolved. The root
// of each drive keeps its trailing backslash.
TEST_F(PathMapping, HostPathsMapBack) {
    EXPECT_EQ(win::ToWindowsPath(driveC / "Users" / "x y"), "C:\\Users\\x y");
    EXPECT_EQ(win::ToWindowsPath(driveC), "C:\\");
    EXPECT_EQ(win::ToWindowsPath("/usr/bin/env"), "Z:\\usr\\bin\\env");
    EXPECT_EQ(win::ToWindowsPath("/"), "Z:\\");
    EXPECT_EQ(win::ToWindowsPath(driveC / "Windows" / ".." / "Users"), "C:\\Users");
    // Round trip through both directions.
    for (const char* p : {"C:\\Program Files\\A B\\c.exe", "Z:\\tmp\\x"})
        EXPECT_EQ(win::ToWindowsPath(win::HostPath(p)), p);
}

// HostPath is the throwing form of ToHostPath: a drive with no mapping raises
// std::invalid_argument.
TEST_F(PathMapping, HostPathThrowsForUnmappablePaths) {
    EXPECT_THROW(win::HostPath("Q:\\x"), std::invalid_argument);
    EXPECT_NO_THROW(win::HostPath("C:\\x"));
}

// Lookup ignores case. Unknown names and unmatched percent signs stay as written. A closing
// percent sign is not reused as the opening one of the next reference, so
// "%NoSuchMurmelVar%%MurmelA%" still expands the second name.
TEST_F(PathMapping, ExpandEnvironmentStringsTable) {
    win::SetEnvironmentVariable("MurmelA", "alpha");
    win::SetEnvironmentVariable("MurmelDir", "C:\\Dir\\");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%MurmelA%", "alpha"},
        {"%murmela%-%MURMELA%", "alpha-alpha"},
        {"x%NoSuchMurmelVar%y", "x%NoSuchMurmelVar%y"},
        {"%NoSuchMurmelVar%%MurmelA%", "%NoSuchMurmelVar%alpha"}, // closing % does not eat the next
        {"100%", "100%"},
        {"%unterminated", "%unterminated"},
        {"%%", "%%"},
        {"%MurmelA", "%MurmelA"},
        {"a%MurmelA%b%MurmelA%c", "aalphabalphac"},
        {"%MurmelDir%file", "C:\\Dir\\file"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::ExpandEnvironmentStrings(c.in), c.out) << c.in;
}

// Windows paths in any case reach the same host files. ForceDirectories creates the whole chain,
// CopyFile with true refuses to overwrite an existing target, RemoveDirectory fails on a folder
// that is not empty, and DeleteFile refuses a folder.
TEST_F(PathMapping, FileOperations) {
    ASSERT_TRUE(win::ForceDirectories("C:\\Work\\a\\b"));
    EXPECT_TRUE(win::DirectoryExists("C:\\work\\A\\B"));
    test::WriteFile(driveC / "Work" / "a" / "f.txt", "data");
    EXPECT_TRUE(win::CopyFile("C:\\Work\\a\\f.txt", "C:\\Work\\a\\b\\g.txt", true));
    EXPECT_FALSE(win::CopyFile("C:\\Work\\a\\f.txt", "C:\\Work\\a\\b\\g.txt", true));
    EXPECT_EQ(test::ReadFile(driveC / "Work" / "a" / "b" / "g.txt"), "data");
    EXPECT_FALSE(win::RemoveDirectory("C:\\Work\\a\\b")); // not empty
    EXPECT_TRUE(win::DeleteFile("C:\\Work\\A\\B\\G.TXT"));
    EXPECT_FALSE(win::DeleteFile("C:\\Work\\a\\b")); // a folder is no file
    EXPECT_TRUE(win::RemoveDirectory("C:\\Work\\a\\b"));
    EXPECT_FALSE(win::DirectoryExists("C:\\Work\\a\\b"));
}

// These are pure string helpers and need no environment root. ExtractFilePath keeps the trailing
// backslash or the bare drive, and ExtractFileExt looks only at the last name and gives only its
// final extension.
TEST(PathStrings, ExtractAndDelimiterHelpers) {
    EXPECT_EQ(win::ExtractFileName("C:\\a\\b.exe"), "b.exe");
    EXPECT_EQ(win::ExtractFileName("b.exe"), "b.exe");
    EXPECT_EQ(win::ExtractFilePath("C:\\a\\b.exe"), "C:\\a\\");
    EXPECT_EQ(win::ExtractFilePath("C:b.exe"), "C:");
    EXPECT_EQ(win::ExtractFileExt("C:\\a.d\\b"), "");
    EXPECT_EQ(win::ExtractFileExt("C:\\a\\b.tar.gz"), ".gz");
    EXPECT_EQ(win::IncludeTrailingPathDelimiter("C:\\a"), "C:\\a\\");
    EXPECT_EQ(win::IncludeTrailingPathDelimiter("C:\\a\\"), "C:\\a\\");
    EXPECT_EQ(win::ExcludeTrailingPathDelimiter("C:\\a\\"), "C:\\a");
}

// The test program lies on the host outside drive C, so its Windows name is on Z:. The name check
// only holds while the binary is called winenv_tests.
TEST(ModuleFileName, IsTheRunningProgramAsAWindowsPath) {
    const std::string self = win::GetModuleFileName();
    EXPECT_TRUE(self.starts_with("Z:\\")) << self;
    EXPECT_EQ(win::ExtractFileName(self), "winenv_tests");
    EXPECT_TRUE(win::FileExists(self));
}
