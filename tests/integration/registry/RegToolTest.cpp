// build/bin/reg driven as a child process on a private environment root.

#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/Registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testing::HasSubstr;
using win::RegType;
using win::RegValue;
using win::RootKey;

namespace {

// Exact stderr text, trailing newline included, for a missing key or value; the tests compare it
// as a whole string.
constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.\n";
constexpr const char* kDone = "The operation completed successfully.\n";

// Each test runs on its own environment root, and the reg child reads the same registry that Db()
// writes to, so values set here are what the tool sees and the tool's writes can be read back
// here.
class RegToolTest : public testing::Test {
protected:
    test::ScopedEnvironmentRoot root;

    win::Registry& Db() { return win::Registry::Current(); }

    // Runs the built reg binary; `input` is fed to its stdin as answers to prompts, and `env` adds
    // variables for the child only.
    test::RunResult Reg(std::vector<std::string> args, const std::string& input = {},
                        std::vector<std::pair<std::string, std::string>> env = {}) {
        args.insert(args.begin(), test::BinPath("reg").string());
        return test::Run(args, env, input);
    }

    // Empty both when the key is missing and when the key lacks the value.
    std::optional<RegValue> Value(RootKey rootKey, const std::string& path,
                                  const std::string& name) {
        auto key = Db().OpenKey(rootKey, path);
        return key ? key->QueryValue(name) : std::nullopt;
    }
};

TEST_F(RegToolTest, QueryPrintsKeysAndValues) {
    auto key = Db().CreateKey(RootKey::CurrentUser, "Software\\Murmel");
    // The empty name is the key's default value; query prints it as (Default).
    key.SetValue("", RegValue::String("default text"));
    key.SetValue("Size", RegValue::Dword(42));
    key.SetValue("Data", RegValue::Binary({0x01, 0xAB}));
    key.SetValue("List", RegValue::MultiString({"a", "b"}));
    key.SetValue("Big", RegValue::Qword(0x100000000ull));
    key.SetValue("Path", RegValue::ExpandString("%TEMP%\\x"));
    Db().CreateKey(RootKey::CurrentUser, "Software\\Murmel\\Sub")
        .SetValue("x", RegValue::String("y"));
    Db().CreateKey(RootKey::CurrentUser, "Software\\Murmel\\Another");

    // Expected layout: a blank line, the key with its long root name, its values in the order they
    // were set, then a blank line and the subkeys sorted by name, so Another comes before Sub
    // although it was created after it. DWORD and QWORD print as lowercase hex with 0x, binary as
    // uppercase hex digits, and multi-strings joined by \0.
    auto r = Reg({"query", "HKCU\\Software\\Murmel"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "\nHKEY_CURRENT_USER\\Software\\Murmel\n"
                     "    (Default)    REG_SZ    default text\n"
                     "    Size    REG_DWORD    0x2a\n"
                     "    Data    REG_BINARY    01AB\n"
                     "    List    REG_MULTI_SZ    a\\0b\n"
                     "    Big    REG_QWORD    0x100000000\n"
                     "    Path    REG_EXPAND_SZ    %TEMP%\\x\n"
                     "\n"
                     "HKEY_CURRENT_USER\\Software\\Murmel\\Another\n"
                     "HKEY_CURRENT_USER\\Software\\Murmel\\Sub\n");

    // The command, the root's long form, the switches and the value name are all accepted
    // case-insensitively; the value prints with its stored spelling, Size.
    r = Reg({"QUERY", "HKEY_CURRENT_USER\\Software\\Murmel", "/V", "size"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "\nHKEY_CURRENT_USER\\Software\\Murmel\n    Size    REG_DWORD    0x2a\n\n");

    // A leading dash works like a slash; /ve selects only the default value.
    r = Reg({"query", "HKCU\\Software\\Murmel", "-ve"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "\nHKEY_CURRENT_USER\\Software\\Murmel\n"
                     "    (Default)    REG_SZ    default text\n\n");

    // With /s and no /v there is no closing blank line, unlike the /v query above.
    r = Reg({"query", "HKCU\\Software\\Murmel\\Sub", "/s"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "\nHKEY_CURRENT_USER\\Software\\Murmel\\Sub\n    x    REG_SZ    y\n");

    // /v with /s searches the whole subtree, prints only the keys that hold a match and ends with
    // a match count.
    r = Reg({"query", "HKCU\\Software\\Murmel", "/v", "x", "/s"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "\nHKEY_CURRENT_USER\\Software\\Murmel\\Sub\n    x    REG_SZ    y\n"
                     "\nEnd of search: 1 match(es) found.\n");
}

TEST_F(RegToolTest, QueryOfSomethingMissingFails) {
    Db().CreateKey(RootKey::CurrentUser, "Software\\Murmel");
    // Each case exits 1 with kNotFound on stderr and nothing on stdout; /ve counts as missing
    // because Murmel was created without a default value.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"query", "HKCU\\Software\\Nope"},
          {"query", "HKCU\\Software\\Murmel", "/v", "nope"},
          {"query", "HKCU\\Software\\Murmel", "/ve"},
          {"query", "HKCU\\Software\\Murmel", "/v", "nope", "/s"}}) {
        auto r = Reg(args);
        EXPECT_EQ(r.exitCode, 1) << args.back();
        EXPECT_EQ(r.err, kNotFound);
        EXPECT_EQ(r.out, "");
    }
}

// `options` go after "/v name /f"; `expected` is the value that must then be read back from the
// registry.
struct AddCase {
    std::vector<std::string> options;
    RegValue expected;
};

TEST_F(RegToolTest, AddWritesEachType) {
    // REG_NONE data is given in hex and stored as raw bytes: "beef" becomes 0xBE 0xEF.
    RegValue none;
    none.binary = {0xBE, 0xEF};
    // Without /t the type is REG_SZ, and without /d the data is empty: an empty string, 0 or no
    // bytes. Type names are case-insensitive, DWORD data takes decimal or 0x hex up to 4294967295,
    // and MULTI_SZ splits on \0 unless /s gives another separator.
    const AddCase cases[] = {
        {{"/d", "text"}, RegValue::String("text")},
        {{}, RegValue::String("")},
        {{"/t", "REG_EXPAND_SZ", "/d", "%APPDATA%\\x"}, RegValue::ExpandString("%APPDATA%\\x")},
        {{"/t", "REG_DWORD", "/d", "42"}, RegValue::Dword(42)},
        {{"/t", "reg_dword", "/d", "0x2A"}, RegValue::Dword(42)},
        {{"/t", "REG_DWORD", "/d", "4294967295"}, RegValue::Dword(0xFFFFFFFFu)},
        {{"/t", "REG_DWORD"}, RegValue::Dword(0)},
        {{"/t", "REG_QWORD", "/d", "0x100000000"}, RegValue::Qword(0x100000000ull)},
        {{"/t", "REG_BINARY", "/d", "01ab"}, RegValue::Binary({0x01, 0xAB})},
        {{"/t", "REG_BINARY"}, RegValue::Binary({})},
        {{"/t", "REG_MULTI_SZ", "/d", "a\\0b\\0c"}, RegValue::MultiString({"a", "b", "c"})},
        {{"/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#b"}, RegValue::MultiString({"a", "b"})},
        {{"/t", "REG_NONE", "/d", "beef"}, none},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh name for each case (v0, v1, ...) so no case overwrites another; /f keeps the
        // tool from asking.
        const std::string name = "v" + std::to_string(n++);
        std::vector<std::string> args{"add", "HKCU\\Software\\Added", "/v", name, "/f"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = Reg(args);
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out, kDone);
        EXPECT_EQ(Value(RootKey::CurrentUser, "Software\\Added", name), c.expected) << name;
    }
    // Without /v, add only creates the key.
    auto r = Reg({"add", "HKCU\\Software\\Added\\OnlyKey"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Db().KeyExists(RootKey::CurrentUser, "Software\\Added\\OnlyKey"));
    r = Reg({"add", "HKCU\\Software\\Added", "/ve", "/d", "dflt", "/f"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Value(RootKey::CurrentUser, "Software\\Added", ""), RegValue::String("dflt"));
}

TEST_F(RegToolTest, AddRefusesBadDataAndWritesNothing) {
    // Rejected, in order: empty, non-numeric, 2^32 and negative DWORDs, a bare 0x, an exponent, an
    // odd count of hex digits, a non-hex digit, an unknown type, switches with their argument
    // missing, /ve together with /v, an unknown switch and a repeated /d.
    const std::vector<std::vector<std::string>> cases = {
        {"/t", "REG_DWORD", "/d", ""},
        {"/t", "REG_DWORD", "/d", "abc"},
        {"/t", "REG_DWORD", "/d", "4294967296"},
        {"/t", "REG_DWORD", "/d", "-1"},
        {"/t", "REG_DWORD", "/d", "0x"},
        {"/t", "REG_QWORD", "/d", "1e3"},
        {"/t", "REG_BINARY", "/d", "abc"},
        {"/t", "REG_BINARY", "/d", "zz"},
        {"/t", "REG_FOO", "/d", "1"},
        {"/t"},
        {"/v"},
        {"/ve", "/v", "x"},
        {"/zz"},
        {"/d", "1", "/d", "2"},
    };
    for (const auto& options : cases) {
        std::vector<std::string> args{"add", "HKCU\\Software\\Bad", "/v", "x", "/f"};
        // These cases bring their own name switch, so the base arguments drop "/v x" to keep the
        // case itself the only fault.
        if (options[0] == "/v" || options[0] == "/ve")
            args = {"add", "HKCU\\Software\\Bad", "/f"};
        args.insert(args.end(), options.begin(), options.end());
        auto r = Reg(args);
        EXPECT_EQ(r.exitCode, 1) << testing::PrintToString(options);
        EXPECT_THAT(r.err, HasSubstr("ERROR: Invalid syntax."));
        // Not even the key may be created; the data is checked before anything is written.
        EXPECT_FALSE(Db().KeyExists(RootKey::CurrentUser, "Software\\Bad"))
            << testing::PrintToString(options);
    }
}

TEST_F(RegToolTest, AddAsksBeforeOverwriting) {
    Db().CreateKey(RootKey::CurrentUser, "Software\\Ask").SetValue("v", RegValue::String("old"));
    // The name V matches the stored v regardless of case, which is why the tool asks.
    const std::vector<std::string> args{"add", "HKCU\\Software\\Ask", "/v", "V", "/d", "new"};
    // A no, an empty stdin and an unrecognised answer followed by no all end in a cancel, exit
    // code 1 and the old value kept.
    for (const char* answer : {"n\n", "", "maybe\nno\n"}) {
        auto r = Reg(args, answer);
        EXPECT_EQ(r.exitCode, 1) << answer;
        EXPECT_THAT(r.out, HasSubstr("Value exists, overwrite(Yes/No)?"));
        EXPECT_THAT(r.out, HasSubstr("The operation was cancelled by the user."));
        EXPECT_EQ(Value(RootKey::CurrentUser, "Software\\Ask", "v"), RegValue::String("old"));
    }
    auto r = Reg(args, "Yes\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, HasSubstr(kDone));
    EXPECT_EQ(Value(RootKey::CurrentUser, "Software\\Ask", "v"), RegValue::String("new"));
    // A new value needs no question.
    r = Reg({"add", "HKCU\\Software\\Ask", "/v", "other", "/d", "x"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kDone);
}

TEST_F(RegToolTest, DeleteValuesAndKeys) {
    auto key = Db().CreateKey(RootKey::CurrentUser, "Software\\Del");
    key.SetValue("", RegValue::String("d"));
    key.SetValue("a", RegValue::Dword(1));
    key.SetValue("b", RegValue::Dword(2));
    key.SetValue("c", RegValue::Dword(3));
    Db().CreateKey(RootKey::CurrentUser, "Software\\Del\\Child").SetValue("x", RegValue::Dword(1));

    // A matches a case-insensitively; the y on stdin answers the confirmation.
    auto r = Reg({"delete", "HKCU\\Software\\Del", "/v", "A"}, "y\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Value(RootKey::CurrentUser, "Software\\Del", "a"));
    // With /f nothing is asked, and the second delete of a fails because the value is gone.
    r = Reg({"delete", "HKCU\\Software\\Del", "/v", "a", "/f"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kNotFound);
    r = Reg({"delete", "HKCU\\Software\\Del", "/ve", "/f"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(Value(RootKey::CurrentUser, "Software\\Del", ""));
    // /va empties this key's values but leaves its subkeys, so Child still has x.
    r = Reg({"delete", "HKCU\\Software\\Del", "/va", "/f"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Db().OpenKey(RootKey::CurrentUser, "Software\\Del")->ValueNames().empty());
    EXPECT_TRUE(Value(RootKey::CurrentUser, "Software\\Del\\Child", "x"));

    // Deleting a key asks first; n keeps the whole tree.
    r = Reg({"delete", "HKCU\\Software\\Del"}, "n\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, HasSubstr("Delete the registry key (Yes/No)?"));
    EXPECT_TRUE(Db().KeyExists(RootKey::CurrentUser, "Software\\Del\\Child"));
    // The y answer removes the key together with its subkey.
    r = Reg({"delete", "HKCU\\Software\\Del"}, "y\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(Db().KeyExists(RootKey::CurrentUser, "Software\\Del"));
    r = Reg({"delete", "HKCU\\Software\\Del", "/f"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kNotFound);

    // A root on its own cannot be deleted, even with /f.
    r = Reg({"delete", "HKCU", "/f"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Db().KeyExists(RootKey::CurrentUser, "Software"));
}

// Without WINENV_ELEVATED=1 in the tool's environment, adds and deletes under HKLM fail with
// access denied and change nothing.
TEST_F(RegToolTest, MachineWritesNeedAnElevatedProcess) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", "HKLM\\SOFTWARE\\Murmel", "/v", "x", "/d", "1", "/f"},
          {"add", "HKLM\\SOFTWARE\\Murmel"},
          {"delete", "HKLM\\SOFTWARE\\Microsoft", "/f"}}) {
        auto r = Reg(args);
        EXPECT_EQ(r.exitCode, 1) << args[1];
        EXPECT_EQ(r.err, "ERROR: Access is denied.\n");
    }
    EXPECT_FALSE(Db().KeyExists(RootKey::LocalMachine, "SOFTWARE\\Murmel"));
    // A fresh environment root already holds SOFTWARE\Microsoft, so the refused delete above is
    // shown to have removed nothing.
    EXPECT_TRUE(Db().KeyExists(RootKey::LocalMachine, "SOFTWARE\\Microsoft"));
    // Reading the machine is always allowed.
    auto r = Reg(
        {"query", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "/v", "CurrentBuild"});
    EXPECT_EQ(r.exitCode, 0) << r.err;

    // The same add succeeds once the variable is set for the child.
    r = Reg({"add", "HKLM\\SOFTWARE\\Murmel", "/v", "x", "/d", "1", "/f"}, "",
            {{"WINENV_ELEVATED", "1"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Without /t the data "1" is stored as the string "1", not as a number.
    EXPECT_EQ(Value(RootKey::LocalMachine, "SOFTWARE\\Murmel", "x"), RegValue::String("1"));
}

TEST_F(RegToolTest, ExportAndImportThroughWindowsAndHostPaths) {
    auto key = Db().CreateKey(RootKey::CurrentUser, "Software\\Trip");
    key.SetValue("s", RegValue::String("text"));
    key.SetValue("m", RegValue::MultiString({"x", "y"}));
    Db().CreateKey(RootKey::CurrentUser, "Software\\Trip\\Sub").SetValue("d", RegValue::Dword(7));

    // A Windows-style path; win::HostPath gives the host file the tool must have written.
    const std::string windowsFile = "C:\\Users\\Public\\trip.reg";
    auto r = Reg({"export", "HKCU\\Software\\Trip", windowsFile});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    const fs::path hostFile = win::HostPath(windowsFile);
    ASSERT_TRUE(fs::exists(hostFile));
    const std::string bytes = test::ReadFile(hostFile);
    // The file starts with the UTF-16LE byte order mark FF FE, then W as a 16-bit code unit.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFEW\0", 4));

    // An existing file is kept unless the user agrees or /y is given.
    r = Reg({"export", "HKCU\\Software\\Trip\\Sub", windowsFile}, "n\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, HasSubstr("already exists. Overwrite (Yes/No)?"));
    EXPECT_EQ(test::ReadFile(hostFile), bytes);
    const fs::path other = root.root() / "sub.reg";
    // A host path works as well, and /y overwrites without asking; the second export proves it on
    // an existing file.
    r = Reg({"export", "HKCU\\Software\\Trip\\Sub", other.string(), "/y"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = Reg({"export", "HKCU\\Software\\Trip\\Sub", other.string(), "/y"});
    EXPECT_EQ(r.exitCode, 0) << r.err;

    // Removes the tree so the import below has to recreate both keys.
    ASSERT_TRUE(Db().DeleteTree(RootKey::CurrentUser, "Software\\Trip"));
    r = Reg({"import", windowsFile});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    EXPECT_EQ(Value(RootKey::CurrentUser, "Software\\Trip", "m"),
              RegValue::MultiString({"x", "y"}));
    EXPECT_EQ(Value(RootKey::CurrentUser, "Software\\Trip\\Sub", "d"), RegValue::Dword(7));

    r = Reg({"export", "HKCU\\Software\\Nope", other.string(), "/y"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kNotFound);
}

TEST_F(RegToolTest, MalformedImportNamesTheLineAndWritesNothing) {
    const fs::path file = root.root() / "bad.reg";
    test::WriteFile(file, "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Half]\r\n"
                          "\"ok\"=dword:00000001\r\n"
                          "\"bad\"=dword:zz\r\n");
    auto r = Reg({"import", file.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("line 5"));
    EXPECT_FALSE(Db().KeyExists(RootKey::CurrentUser, "Software\\Half"));

    r = Reg({"import", (root.root() / "missing.reg").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("ERROR:"));

    // Importing into HKLM needs elevation just as add does, and nothing is written.
    test::WriteFile(file, "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Murmel]\r\n\"v\"=\"x\"\r\n");
    r = Reg({"import", file.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: Access is denied.\n");
    EXPECT_FALSE(Db().KeyExists(RootKey::LocalMachine, "SOFTWARE\\Murmel"));
}

TEST_F(RegToolTest, UsageAndSyntaxErrors) {
    // /? prints usage and exits 0, both on its own and after each command.
    auto r = Reg({"/?"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, HasSubstr("REG Operation [Parameter List]"));
    for (const char* command : {"query", "ADD", "delete", "import", "export"}) {
        r = Reg({command, "/?"});
        EXPECT_EQ(r.exitCode, 0) << command;
        EXPECT_THAT(r.out, HasSubstr("REG ")) << command;
    }
    // An unknown command prints usage on stdout and the error on stderr.
    r = Reg({"frobnicate"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, HasSubstr("REG Operation [Parameter List]"));
    EXPECT_THAT(r.err, HasSubstr("ERROR: Invalid syntax."));

    // Rejected: no arguments, a missing key, export without a file, import without one, an unknown
    // switch, an extra argument, an unknown root, a remote machine, an empty path segment, a
    // separator longer than one character, /v with /va, a drive-relative path with .., and /?
    // combined with another switch.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"query"},
        {"export", "HKCU\\Software"},
        {"import"},
        {"query", "HKCU\\Software", "/zz"},
        {"query", "HKCU\\Software", "extra"},
        {"query", "HKXX\\Software"},
        {"query", "\\\\remote\\HKLM\\Software"},
        {"add", "HKCU\\a\\\\b", "/f"},
        {"add", "HKCU\\x", "/s", "ab", "/t", "REG_MULTI_SZ"},
        {"delete", "HKCU\\Software", "/v", "x", "/va"},
        {"import", "C:relative\\..\\..\\..\\x.reg"},
        {"query", "HKCU\\Software", "/?", "/s"},
    };
    for (const auto& args : bad) {
        r = Reg(args);
        EXPECT_EQ(r.exitCode, 1) << testing::PrintToString(args) << r.err;
        EXPECT_THAT(r.err, HasSubstr("ERROR:")) << testing::PrintToString(args);
    }
}

TEST_F(RegToolTest, UnreadableDatabaseIsReportedAndKept) {
    // Not opened in this process: only the child meets the broken file.
    const fs::path db = win::Environment().registryDb;
    // The environment's registry file is replaced with plain text before anything opens it.
    test::WriteFile(db, "this is not a database at all, just some text that is long enough");
    const std::string before = test::ReadFile(db);
    auto r = Reg({"query", "HKCU\\Software"});
    EXPECT_EQ(r.exitCode, 1);
    // The error names the file's path, and the broken file is left exactly as it was.
    EXPECT_THAT(r.err, HasSubstr("Registry database " + db.string() + " is unreadable"));
    EXPECT_EQ(test::ReadFile(db), before);
}

} // namespace
