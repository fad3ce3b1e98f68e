// The private-profile functions on files of the environment: reading rules,
// listings, in-place edits, encodings, refusals, and whole-file replacement.

#include "win/PrivateProfile.h"

#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using win::GetPrivateProfileString;
using win::WritePrivateProfileString;

namespace {

// UTF-8 text as the bytes of a UTF-16LE file with BOM.
std::string Utf16LeFile(std::string_view utf8) {
    // Starts with the BOM bytes, then writes each UTF-16 unit low byte first.
    std::string out = "\xFF\xFE";
    auto put = [&](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The sequence length comes from the lead byte alone, so the input must be well-formed
        // UTF-8; continuation bytes are not checked.
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The lead byte is masked down to its payload bits, and each continuation byte adds six
        // more.
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        // Code points above U+FFFF become a surrogate pair. For U+1F600: 0x1F600 - 0x10000 =
        // 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 =
        // 0xDE00.
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
        i += len;
    }
    return out;
}

// The folder's entries whose names look like our temporary files.
std::vector<std::string> Temporaries(const fs::path& dir) {
    // Matches only names that start with '.' and end in ".tmp".
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.front() == '.' && name.ends_with(".tmp"))
            found.push_back(name);
    }
    return found;
}

// Runs `body` without root's rights (in a child as nobody when we are root,
// since root reads and writes any file); returns what body returns.
int RunUnprivileged(const std::function<int()>& body) {
    // A user without root rights is already refused access to the protected file, so body runs in
    // this process.
    if (::geteuid() != 0)
        return body();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group is dropped before the user, because once setuid has given up root, setgid
        // would no longer be permitted. If either call fails, the child exits with 99 instead of
        // running body.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only the exit status carries body's result, since GoogleTest expectations failing in the
    // child are not seen by the parent. An abnormal end gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Fixture: paths are Windows-style inside the user's roaming profile, and Host maps them to the
// host file system.
class PrivateProfile : public ::testing::Test {
protected:
    test::ScopedEnvironmentRoot scoped;
    std::string folder = "C:\\Users\\" + win::Environment().userName + "\\AppData\\Roaming\\Ini";
    std::string file = folder + "\\test.ini";

    // Each test starts with the folder present.
    void SetUp() override { ASSERT_TRUE(win::ForceDirectories(folder)); }
    fs::path Host(const std::string& p = {}) const { return win::HostPath(p.empty() ? file : p); }
    void Put(const std::string& bytes) const { test::WriteFile(Host(), bytes); }
    std::string Bytes() const { return test::ReadFile(Host()); }
    // The "<default>" default lets a test tell a missing key apart from an empty value.
    std::string Get(std::string_view section, std::string_view key,
                    std::string_view def = "<default>") const {
        return GetPrivateProfileString(section, key, def, file);
    }
};

// The sample covers a comment line and a key before any section, padding, matched and unmatched
// quotes, '=' and ';' inside values, an empty value, a key with no '=', a commented-out key, a key
// with inner spaces, a padded section name and non-ASCII names.
const std::string kSample = "; settings of the test\n"
                            "stray=before any section\n"
                            "[General]\n"
                            "plain=value\n"
                            "  spaced   =   padded value   \n"
                            "dq=\"  inner blanks kept  \"\n"
                            "sq='single'\n"
                            "lonequote=\"open\n"
                            "mixed=\"a'\n"
                            "eq=a=b=c\n"
                            "semi=a;b ; not a comment\n"
                            "empty=\n"
                            "bare\n"
                            ";commented=1\n"
                            "Key With Spaces = v\n"
                            "\n"
                            "[ Other ]\n"
                            "plain=other\n"
                            "[Ärger]\n"
                            "Öl=1\n";

struct ReadCase {
    std::string section, key, expected;
};

// Names are trimmed and matched without regard to case, non-ASCII ones too. Values are trimmed,
// and a matching pair of quotes is stripped while the blanks inside it are kept; unmatched quotes
// stay. ';' starts a comment only at the start of a line, a bare key reads as empty, and a key
// before the first section cannot be reached.
const ReadCase kReadCases[] = {
    {"General", "plain", "value"},
    {"GENERAL", "PLAIN", "value"},
    {" general ", " plain ", "value"},
    {"General", "spaced", "padded value"},
    {"General", "dq", "  inner blanks kept  "},
    {"General", "sq", "single"},
    {"General", "lonequote", "\"open"},
    {"General", "mixed", "\"a'"},
    {"General", "eq", "a=b=c"},
    {"General", "semi", "a;b ; not a comment"},
    {"General", "empty", ""},
    {"General", "bare", ""},
    {"General", "key with spaces", "v"},
    {"General", ";commented", "<default>"},
    {"General", "missing", "<default>"},
    {"General", "stray", "<default>"},
    {"Other", "plain", "other"},
    {"other", "PLAIN", "other"},
    {"ärger", "öl", "1"},
    {"Missing", "plain", "<default>"},
};

TEST_F(PrivateProfile, ReadsValuesInEveryEncodingAndLineEnd) {
    std::string crlf;
    // Builds the CRLF variant by replacing each LF with CRLF.
    for (char c : kSample)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::pair<const char*, std::string> files[] = {
        {"UTF-8 LF", kSample},
        {"UTF-8 CRLF", crlf},
        {"UTF-8 BOM", "\xEF\xBB\xBF" + crlf},
        {"UTF-16LE BOM", Utf16LeFile(crlf)},
    };
    // All four encodings of the same sample must give the same reads and the same section list.
    for (const auto& [name, bytes] : files) {
        Put(bytes);
        for (const auto& c : kReadCases)
            EXPECT_EQ(Get(c.section, c.key), c.expected)
                << name << ": [" << c.section << "] " << c.key;
        // Section names keep their spelling, with the padding inside the brackets trimmed, so "[
        // Other ]" is listed as "Other".
        EXPECT_EQ(win::GetPrivateProfileSectionNames(file),
                  (std::vector<std::string>{"General", "Other", "Ärger"}))
            << name;
    }
}

TEST_F(PrivateProfile, MissingFileSectionOrKeyGivesTheDefault) {
    // With no file at all, every listing is empty and the default is returned.
    EXPECT_EQ(Get("General", "plain"), "<default>");
    // The default itself has its trailing blanks trimmed.
    EXPECT_EQ(Get("General", "plain", "trailing blanks   "), "trailing blanks");
    EXPECT_EQ(Get("General", "plain", ""), "");
    EXPECT_TRUE(win::GetPrivateProfileSectionNames(file).empty());
    EXPECT_TRUE(win::GetPrivateProfileKeyNames("General", file).empty());
    EXPECT_FALSE(win::PrivateProfileSectionExists("General", file));
    // Not a path of the environment.
    EXPECT_EQ(GetPrivateProfileString("s", "k", "d", "relative\\test.ini"), "d");
    // A folder where the file should be reads as missing too.
    ASSERT_TRUE(win::ForceDirectories(folder + "\\dir.ini"));
    // A folder where the file should be reads as missing too.
    EXPECT_EQ(GetPrivateProfileString("s", "k", "d", folder + "\\dir.ini"), "d");
}

// The file is still found after a case-only rename, and a rewrite is read again rather than served
// from the earlier content. Once the file is removed, the default comes back.
TEST_F(PrivateProfile, FindsTheFileAgainWhenItsNameChangesCase) {
    const fs::path lower = Host(folder) / "test.ini", upper = Host(folder) / "TEST.INI";
    test::WriteFile(lower, "[s]\nk=1\n");
    EXPECT_EQ(Get("s", "k"), "1");
    fs::rename(lower, upper);
    EXPECT_EQ(Get("s", "k"), "1");
    test::WriteFile(upper, "[s]\nk=2\n");
    EXPECT_EQ(Get("s", "k"), "2");
    fs::remove(upper);
    EXPECT_EQ(Get("s", "k"), "<default>");
}

TEST_F(PrivateProfile, ListingsKeepFileOrderAndNameEachOnce) {
    // Each section is listed once, in order of first appearance and with its first spelling. "[]"
    // is a real section with an empty name.
    Put("[b]\nz=1\na=2\n[a]\nk=1\n[B]\nm=3\nZ=4\n[]\nnoname=1\n");
    EXPECT_EQ(win::GetPrivateProfileSectionNames(file), (std::vector<std::string>{"b", "a", ""}));
    // A section written twice is one section, its parts in file order; the
    // first entry of a key is the one read.
    EXPECT_EQ(win::GetPrivateProfileKeyNames("B", file), (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(Get("b", "z"), "1");
    EXPECT_EQ(Get("b", "m"), "3");
    EXPECT_EQ(Get("", "noname"), "1");
    Put(kSample);
    EXPECT_EQ(win::GetPrivateProfileKeyNames("general", file),
              (std::vector<std::string>{"plain", "spaced", "dq", "sq", "lonequote", "mixed", "eq",
                                        "semi", "empty", "bare", "Key With Spaces"}));
    // Entries are key=value with names and values trimmed but quotes kept. A bare key appears
    // without '=', and comment and blank lines are left out.
    EXPECT_EQ(win::GetPrivateProfileSection("general", file),
              (std::vector<std::string>{
                  "plain=value", "spaced=padded value", "dq=\"  inner blanks kept  \"",
                  "sq='single'", "lonequote=\"open", "mixed=\"a'", "eq=a=b=c",
                  "semi=a;b ; not a comment", "empty=", "bare", "Key With Spaces=v"}));
    // A key with an empty value still exists.
    EXPECT_TRUE(win::PrivateProfileKeyExists("GENERAL", "Empty", file));
    EXPECT_FALSE(win::PrivateProfileKeyExists("General", "missing", file));
}

// The size counts UTF-16 units including the terminator, so a size of 5 holds four characters.
// Sizes 0 and 1 both give an empty result.
TEST_F(PrivateProfile, BufferSizeCutsLikeTheCallersBuffer) {
    Put("[s]\nk=abcdefghij\nwide=ab\xF0\x9F\x98\x80"
        "cd\n");
    EXPECT_EQ(GetPrivateProfileString("s", "k", "", file, 5), "abcd");
    EXPECT_EQ(GetPrivateProfileString("s", "k", "", file, 11), "abcdefghij");
    EXPECT_EQ(GetPrivateProfileString("s", "k", "", file, 1), "");
    EXPECT_EQ(GetPrivateProfileString("s", "k", "", file, 0), "");
    // The emoji takes two UTF-16 units and is never split.
    EXPECT_EQ(GetPrivateProfileString("s", "wide", "", file, 4), "ab");
    // A size of 5 fits "ab" plus the two-unit emoji, four units, and the terminator.
    EXPECT_EQ(GetPrivateProfileString("s", "wide", "", file, 5), "ab\xF0\x9F\x98\x80");
    // The default is cut by the same rule.
    EXPECT_EQ(GetPrivateProfileString("s", "missing", "default", file, 4), "def");
    const std::string longValue(40000, 'x');
    ASSERT_TRUE(WritePrivateProfileString("s", "long", longValue, file));
    // With no size given, kDefaultProfileBufferSize applies, and it is smaller than the 40000
    // characters written.
    EXPECT_EQ(GetPrivateProfileString("s", "long", "", file).size(),
              win::kDefaultProfileBufferSize - 1);
    EXPECT_EQ(GetPrivateProfileString("s", "long", "", file, 50000), longValue);
}

// A write creates the missing folders and a new file with CRLF line ends and no BOM, and leaves no
// temporary behind.
TEST_F(PrivateProfile, WriteCreatesTheFileAndItsFolders) {
    const std::string deep = folder + "\\New Folder\\Sub\\settings.ini";
    ASSERT_FALSE(win::DirectoryExists(folder + "\\New Folder"));
    ASSERT_TRUE(WritePrivateProfileString("check-updates", "app", "1", deep));
    ASSERT_TRUE(WritePrivateProfileString("general", "minimize-to-tray", "0", deep));
    EXPECT_EQ(test::ReadFile(win::HostPath(deep)),
              "[check-updates]\r\napp=1\r\n[general]\r\nminimize-to-tray=0\r\n");
    EXPECT_TRUE(Temporaries(win::HostPath(deep).parent_path()).empty());
}

// An updated key keeps its place and the file's spelling ("Zoom"), but is rewritten as unpadded
// key=value. A new key goes after the section's last key, ahead of the blank line and comment that
// come before the next section. A new section is appended at the end, and every line comes back
// with CRLF.
TEST_F(PrivateProfile, UpdatesInPlaceAndKeepsTheRestOfTheFile) {
    Put("; header comment\n"
        "\n"
        "[General]\n"
        "  Zoom = 1 \n"
        "; about the next key\n"
        "other=x\n"
        "\n"
        "; the section below\n"
        "[Next]\n"
        "a=1\n");
    ASSERT_TRUE(WritePrivateProfileString("general", "ZOOM", "1.5", file));
    ASSERT_TRUE(WritePrivateProfileString("GENERAL", "added", "new", file));
    ASSERT_TRUE(WritePrivateProfileString("Appended", "k", "v=1;x", file));
    EXPECT_EQ(Bytes(), "; header comment\r\n"
                       "\r\n"
                       "[General]\r\n"
                       "Zoom=1.5\r\n"
                       "; about the next key\r\n"
                       "other=x\r\n"
                       "added=new\r\n"
                       "\r\n"
                       "; the section below\r\n"
                       "[Next]\r\n"
                       "a=1\r\n"
                       "[Appended]\r\n"
                       "k=v=1;x\r\n");
    EXPECT_EQ(Get("Appended", "k"), "v=1;x");
    // Writing what is there already leaves the file as it is.
    const auto before = fs::last_write_time(Host());
    ASSERT_TRUE(WritePrivateProfileString("General", "other", "x", file));
    // The modification time is unchanged, so the file was not even rewritten.
    EXPECT_EQ(fs::last_write_time(Host()), before);
}

TEST_F(PrivateProfile, DeletesKeysAndSections) {
    Put("[a]\nx=1\n; about y\ny=2\n[b]\nx=3\n[A]\nx=4\nz=5\n");
    // The key is removed from every part of the section, [a] and [A] alike, while the comment
    // above y stays.
    ASSERT_TRUE(WritePrivateProfileString("A", "X", std::nullopt, file));
    EXPECT_EQ(Bytes(), "[a]\r\n; about y\r\ny=2\r\n[b]\r\nx=3\r\n[A]\r\nz=5\r\n");
    EXPECT_EQ(Get("a", "x"), "<default>");
    // A null key deletes every part of the section together with its lines, the comment included.
    ASSERT_TRUE(WritePrivateProfileString("a", std::nullopt, std::nullopt, file));
    EXPECT_EQ(Bytes(), "[b]\r\nx=3\r\n");
    EXPECT_FALSE(win::PrivateProfileSectionExists("a", file));
    // Deleting what is not there succeeds and changes nothing.
    ASSERT_TRUE(WritePrivateProfileString("b", "nope", std::nullopt, file));
    ASSERT_TRUE(WritePrivateProfileString("nope", std::nullopt, std::nullopt, file));
    EXPECT_EQ(Bytes(), "[b]\r\nx=3\r\n");
    // ... and creates neither a file nor a folder.
    const std::string absent = folder + "\\Absent\\x.ini";
    EXPECT_TRUE(WritePrivateProfileString("s", "k", std::nullopt, absent));
    EXPECT_TRUE(WritePrivateProfileString("s", std::nullopt, std::nullopt, absent));
    EXPECT_FALSE(win::DirectoryExists(folder + "\\Absent"));
    // Deleting the last key keeps the (now empty) section.
    ASSERT_TRUE(WritePrivateProfileString("b", "x", std::nullopt, file));
    EXPECT_EQ(Bytes(), "[b]\r\n");
    EXPECT_TRUE(win::PrivateProfileSectionExists("B", file));
}

// A UTF-16LE file stays UTF-16LE after the rewrite, the emoji included.
TEST_F(PrivateProfile, RewritesKeepTheFileEncoding) {
    Put(Utf16LeFile("[s]\r\nk=old\r\n"));
    const std::string value = "n\xC3\xA9w \xF0\x9F\x98\x80";
    ASSERT_TRUE(WritePrivateProfileString("s", "k", value, file));
    EXPECT_EQ(Bytes(), Utf16LeFile("[s]\r\nk=" + value + "\r\n"));
    EXPECT_EQ(Get("s", "k"), value);

    Put("\xEF\xBB\xBF[s]\nk=old\n");
    ASSERT_TRUE(WritePrivateProfileString("s", "k", "new", file));
    // A UTF-8 BOM is kept, and LF line ends become CRLF.
    EXPECT_EQ(Bytes(), "\xEF\xBB\xBF[s]\r\nk=new\r\n");

    Put("[s]\nk=old"); // no BOM, no final line end
    ASSERT_TRUE(WritePrivateProfileString("s", "k2", "x", file));
    // A file without a final line end gets one before the new key is appended.
    EXPECT_EQ(Bytes(), "[s]\r\nk=old\r\nk2=x\r\n");
}

// Each refused write returns false and leaves the file as it was. Values may not hold a line break
// or a NUL. Section names may not hold ']' or a line break. Keys may not hold '=' or a line break,
// start with '[' or ';', or be empty or blank.
TEST_F(PrivateProfile, RefusesWhatAnIniFileCannotHold) {
    Put("[s]\nk=v\n");
    const std::string before = Bytes();
    struct Case {
        std::string section, key, value;
    } cases[] = {
        {"s", "k", "two\nlines"}, {"s", "k", "cr\rhere"}, {"s", "k", std::string("n\0l", 3)},
        {"s]x", "k", "v"},        {"s\n[t", "k", "v"},    {"s", "a=b", "v"},
        {"s", "[t]", "v"},        {"s", ";k", "v"},       {"s", "  ", "v"},
        {"s", "", "v"},           {"s", "k\nx", "v"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, file))
            << c.section << "/" << c.key << "/" << c.value;
    EXPECT_EQ(Bytes(), before);
    // Path refusals: a relative path, another drive, and a path that ends in a separator, with no
    // file name.
    EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", "relative\\x.ini"));
    EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", "D:\\x.ini"));
    EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", folder + "\\"));
}

// Every folder from the test folder up to the scoped root gets read and search rights for others,
// so the unprivileged child can reach the file.
TEST_F(PrivateProfile, UnreadableOrReadOnlyFileIsNeverReplaced) {
    // The folder is open to everyone, so only the file's own rights count.
    for (fs::path p = Host(folder); p != scoped.root().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    // The test folder is fully open, so a replacement by a new file would be allowed; any refusal
    // must come from the file's own mode.
    fs::permissions(Host(folder), fs::perms::all);
    Put("[s]\nk=v\nother=keep\n");
    const std::string before = Bytes();

    // With no rights at all, the child cannot read the file, and the write must fail rather than
    // replace the file with one built from nothing.
    fs::permissions(Host(), fs::perms::none);
    EXPECT_EQ(
        RunUnprivileged([&] { return WritePrivateProfileString("s", "k", "x", file) ? 1 : 0; }), 0);
    // Rights are restored so this process can read the file back and compare it.
    fs::permissions(Host(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Bytes(), before);

    // The file is read-only for everyone: the child can read it but its write still fails.
    fs::permissions(Host(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(
        RunUnprivileged([&] { return WritePrivateProfileString("s", "k", "x", file) ? 1 : 0; }), 0);
    EXPECT_EQ(Bytes(), before);
    // The read-only attribute holds for every user.
    EXPECT_FALSE(WritePrivateProfileString("s", "k", "x", file));
    // A section deletion is refused too, even in this process, root or not.
    EXPECT_FALSE(WritePrivateProfileString("s", std::nullopt, std::nullopt, file));
    EXPECT_EQ(Bytes(), before);
    // None of the refused writes left a temporary behind.
    EXPECT_TRUE(Temporaries(Host(folder)).empty());
}

// A replacement keeps the original file's owner-only mode rather than the mode a new file would
// get.
TEST_F(PrivateProfile, ReplacementKeepsModeAndLinks) {
    Put("[s]\nk=1\n");
    fs::permissions(Host(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(WritePrivateProfileString("s", "k", "2", file));
    EXPECT_EQ(fs::status(Host()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A link stays a link; the file it points to gets the change.
    const fs::path target = Host(folder) / "real.ini";
    test::WriteFile(target, "[s]\nk=1\n");
    // The link target is relative, so it resolves against the link's own folder.
    fs::create_symlink("real.ini", Host(folder) / "link.ini");
    ASSERT_TRUE(WritePrivateProfileString("s", "k", "3", folder + "\\link.ini"));
    EXPECT_TRUE(fs::is_symlink(Host(folder) / "link.ini"));
    EXPECT_EQ(test::ReadFile(target), "[s]\r\nk=3\r\n");
}

// Temporaries are named after their file and the writer's pid. A write removes the stale ones of
// its own file whose pid has ended, and keeps those of a living pid and those of other files.
TEST_F(PrivateProfile, StaleTemporariesOfDeadWritersAreRemoved) {
    // A pid that has surely ended: a child we reaped.
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const fs::path dir = Host(folder);
    const std::string stale = ".test.ini.tmp-" + std::to_string(dead) + "-0";
    // getppid is this test process's parent, which stays alive while the test runs.
    const std::string live = ".test.ini.tmp-" + std::to_string(::getppid()) + "-0";
    const std::string foreign = ".other.ini.tmp-" + std::to_string(dead) + "-0";
    for (const auto& name : {stale, live, foreign})
        test::WriteFile(dir / name, "half a fi");
    ASSERT_TRUE(WritePrivateProfileString("s", "k", "v", file));
    EXPECT_FALSE(fs::exists(dir / stale));
    EXPECT_TRUE(fs::exists(dir / live));    // its writer may still be busy
    EXPECT_TRUE(fs::exists(dir / foreign)); // another file's business
}

// Three threads each write their own key 150 times into one file. A lost update would leave some
// key below 150 at the end, and a failed write stops that writer early, which also shows up as a
// lower value.
TEST_F(PrivateProfile, ConcurrentWritersLoseNoUpdate) {
    constexpr int kRounds = 150;
    auto writer = [&](const std::string& key) {
        for (int i = 1; i <= kRounds; ++i)
            if (!WritePrivateProfileString("s", key, std::to_string(i), file))
                return;
    };
    std::thread a(writer, "a"), b(writer, "b"), c(writer, "c");
    a.join();
    b.join();
    c.join();
    for (const char* key : {"a", "b", "c"})
        EXPECT_EQ(Get("s", key), std::to_string(kRounds)) << key;
}

TEST(ProfileDocument, SerializeParsesBackToTheSameSettings) {
    // Parse keeps the lines as written, including a line before any section, padding, quotes and
    // comments.
    auto doc = win::ProfileDocument::Parse("x\r\n[s]\r\nk = \"v\" \r\n;c\r\n[t]\nq");
    // Serialize changes only the line ends, to CRLF, and adds a final one.
    EXPECT_EQ(doc.Serialize(), "x\r\n[s]\r\nk = \"v\" \r\n;c\r\n[t]\r\nq\r\n");
    // SetValue updates an existing key, or appends a new section when none matches.
    EXPECT_TRUE(doc.SetValue("t", "q", "1"));
    EXPECT_TRUE(doc.SetValue("u", "k", "2"));
    const auto again = win::ProfileDocument::Parse(doc.Serialize());
    EXPECT_EQ(again.SectionNames(), (std::vector<std::string>{"s", "t", "u"}));
    // Value strips the quotes that the serialized line still holds.
    EXPECT_EQ(again.Value("s", "k"), "v");
    EXPECT_EQ(again.Value("t", "q"), "1");
    EXPECT_EQ(again.Value("u", "k"), "2");
    // Broken UTF-16 becomes U+FFFD instead of failing.
    const auto broken =
        win::ProfileDocument::Parse(std::string("\xFF\xFE[\0s\0]\0\n\0k\0=\0\x00\xD8", 16));
    EXPECT_EQ(broken.encoding(), win::ProfileDocument::Encoding::Utf16LeBom);
    EXPECT_EQ(broken.Value("s", "k"), "\xEF\xBF\xBD");
}

} // namespace
