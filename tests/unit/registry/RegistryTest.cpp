/*
 * Unit tests for win::Registry, a registry of keys and typed values stored in a database file. The
 * RegistryTest fixture gives each test a fresh temporary file and one open connection, which
 * Reopen closes and reopens to prove data survives on disk. ClassesRootTest and AccessTest first
 * build machine and user keys with system access, then drop to plain access before each test runs.
 * ErrorCode converts a thrown RegistryError into its code so that checks can compare plain
 * integers. Some tests open a second connection on the same file, or write corrupt bytes into it,
 * to check what other processes would see.
 */
#include "win/Registry.h"

#include "support/TestSupport.h"
#include "win/Environment.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <random>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using win::KeyAllAccess;
using win::KeyRead;
using win::KeyWrite;
using win::RegistryError;
using win::RegType;
using win::RegValue;
using win::RootKey;

namespace {

// Runs `f` and returns the code of the RegistryError it throws (0: none).
template <class F> int ErrorCode(F&& f) {
    // Only RegistryError is caught here; any other exception escapes to the test, so a wrong
    // exception type fails loudly instead of reading as a code.
    try {
        f();
    } catch (const RegistryError& e) {
        return e.code();
    }
    return 0;
}

// Each test gets its own temporary directory, so no keys carry over between tests; reg is optional
// so a test can close the connection and open it again.
class RegistryTest : public testing::Test {
protected:
    test::TempDir dir;
    fs::path file = dir.path() / "r.db";
    // Declared after dir and file, so both are initialised before the connection opens on the
    // file.
    std::optional<win::Registry> reg{std::in_place, file};

    // The old connection is reset before emplace, so it is gone before a new one opens the same
    // file; systemAccess picks whether the new connection may write machine keys.
    void Reopen(bool systemAccess = false) {
        reg.reset();
        reg.emplace(file, systemAccess);
    }
};

// ---- paths and names ---------------------------------------------------------

TEST_F(RegistryTest, KeyPathsIgnoreCaseAndOuterBackslashes) {
    // Only the mixed-case spelling is created; every lookup below has to find or reject it by
    // matching rules alone.
    reg->CreateKey(RootKey::CurrentUser, "Software\\Murmel\\Settings");
    for (const char* spelling :
         {"Software\\Murmel\\Settings", "software\\murmel\\settings", "SOFTWARE\\MURMEL\\SETTINGS",
          "\\Software\\Murmel\\Settings", "Software\\Murmel\\Settings\\",
          "\\\\Software\\Murmel\\Settings\\\\"})
        EXPECT_TRUE(reg->KeyExists(RootKey::CurrentUser, spelling)) << spelling;
    // Near misses: one letter short, one level deeper, a space instead of a backslash, and a path
    // missing its first segment.
    for (const char* other : {"Software\\Murmel\\Setting", "Software\\Murmel\\Settings\\x",
                              "Software\\Murmel Settings", "Murmel\\Settings"})
        EXPECT_FALSE(reg->KeyExists(RootKey::CurrentUser, other)) << other;
    // The same path under another root is a different key.
    EXPECT_FALSE(reg->KeyExists(RootKey::LocalMachine, "Software\\Murmel\\Settings"));
}

TEST_F(RegistryTest, NonAsciiNamesIgnoreCase) {
    reg->CreateKey(RootKey::CurrentUser, "Software\\Ärger\\Δέλτα")
        .SetValue("Größe", RegValue::Dword(1));
    // Lookup folds case beyond ASCII: Ä against ä, and Greek capitals with their accents against
    // the lower-case spelling.
    auto key = reg->OpenKey(RootKey::CurrentUser, "software\\ÄRGER\\ΔΈΛΤΑ");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadDword("GRÖSSE", 7), 7u) << "no ß -> SS folding";
    EXPECT_EQ(key->ReadDword("GRÖßE"), 1u);
}

TEST_F(RegistryTest, InvalidPathsAreRefused) {
    // One unit over the 255 limit that the check below accepts.
    const std::string longName(256, 'k');
    // Each bad path breaks a different rule: an empty segment between two backslashes, an overlong
    // segment, a control character, and invalid UTF-8.
    for (const std::string& bad : {std::string("Software\\\\Murmel"), "a\\" + longName,
                                   std::string("a\nb"), std::string("bad\xff utf8")}) {
        // Creating throws, but the three read-style calls below must return false or empty instead
        // of throwing.
        EXPECT_EQ(ErrorCode([&] { reg->CreateKey(RootKey::CurrentUser, bad); }), 87) << bad;
        EXPECT_FALSE(reg->KeyExists(RootKey::CurrentUser, bad));
        EXPECT_FALSE(reg->OpenKey(RootKey::CurrentUser, bad));
        EXPECT_FALSE(reg->DeleteTree(RootKey::CurrentUser, bad));
    }
    // 255 characters is the limit, counted in UTF-16 units.
    EXPECT_NO_THROW(reg->CreateKey(RootKey::CurrentUser, std::string(255, 'k')));
    // 128 emoji are 512 bytes but 256 UTF-16 units, one over the limit, so the length is counted
    // in units, not in bytes or code points.
    std::string wide;
    for (int i = 0; i < 128; ++i)
        wide += "\xF0\x9F\x98\x80"; // U+1F600: two units each
    EXPECT_EQ(ErrorCode([&] { reg->CreateKey(RootKey::CurrentUser, wide); }), 87);
}

TEST_F(RegistryTest, FirstSpellingOfANameIsKept) {
    reg->CreateKey(RootKey::CurrentUser, "Software\\MixedCase");
    // Starts true so that the false checked below can only come from CreateKey reporting that the
    // key already existed.
    bool created = true;
    auto key = reg->CreateKey(RootKey::CurrentUser, "SOFTWARE\\MIXEDCASE", KeyAllAccess, &created);
    EXPECT_FALSE(created);
    reg->CreateKey(RootKey::CurrentUser, "software\\mixedcase\\Child", KeyAllAccess, &created);
    EXPECT_TRUE(created);
    // Creating through upper- and lower-case spellings leaves a single child that keeps the
    // spelling it was first created with.
    EXPECT_THAT(reg->OpenKey(RootKey::CurrentUser, "Software")->SubKeyNames(),
                ElementsAre("MixedCase"));

    key.SetValue("ValueName", RegValue::String("one"));
    // The second write differs only in case, so it replaces the data but keeps the stored name.
    key.SetValue("VALUENAME", RegValue::String("two"));
    EXPECT_THAT(key.ValueNames(), ElementsAre("ValueName"));
    EXPECT_EQ(key.ReadString("valuename"), "two");
}

// ---- values ------------------------------------------------------------------

TEST_F(RegistryTest, EveryValueTypeRoundTripsThroughTheFile) {
    RegValue none;
    none.binary = {0, 1, 2};
    RegValue bigEndian; // a type without a field of its own keeps raw bytes
    bigEndian.type = static_cast<RegType>(5);
    bigEndian.binary = {0, 0, 0, 42};
    // Covers empty, maximal and embedded-NUL cases for each type, plus the empty name, which is
    // the key's default value.
    const std::pair<const char*, RegValue> cases[] = {
        {"sz", RegValue::String("plain text")},
        {"sz-empty", RegValue::String("")},
        {"sz-unicode", RegValue::String("Grüße, 世界 😀")},
        {"sz-nul", RegValue::String(std::string("a\0b", 3))},
        {"expand", RegValue::ExpandString("%APPDATA%\\Murmel")},
        {"dword", RegValue::Dword(42)},
        {"dword-max", RegValue::Dword(0xFFFFFFFFu)},
        {"qword", RegValue::Qword(0x0123456789ABCDEFull)},
        {"qword-max", RegValue::Qword(~0ull)},
        {"binary", RegValue::Binary({0x00, 0xFF, 0x7F, 0x80})},
        {"binary-empty", RegValue::Binary({})},
        {"multi", RegValue::MultiString({"one", "two", "three"})},
        {"multi-gaps", RegValue::MultiString({"", "mid", ""})},
        {"multi-empty", RegValue::MultiString({})},
        {"none", none},
        {"type5", bigEndian},
        {"", RegValue::String("the default value")},
    };
    {
        auto key = reg->CreateKey(RootKey::CurrentUser, "Software\\Types");
        for (const auto& [name, value] : cases)
            key.SetValue(name, value);
    }
    // Reading back after Reopen proves the values went through the file, not a cache held by the
    // connection.
    Reopen();
    auto key = reg->OpenKey(RootKey::CurrentUser, "Software\\Types");
    ASSERT_TRUE(key);
    for (const auto& [name, value] : cases) {
        auto read = key->QueryValue(name);
        ASSERT_TRUE(read) << name;
        // Compares whole RegValues, so type, text, number and raw bytes must all survive the round
        // trip.
        EXPECT_EQ(*read, value) << name;
    }
    EXPECT_FALSE(key->QueryValue("missing"));
}

TEST_F(RegistryTest, ValuesTheRegistryCannotHoldAreRefused) {
    auto key = reg->CreateKey(RootKey::CurrentUser, "Software\\Bad");
    RegValue wideDword = RegValue::Dword(1);
    // 0x100000000 is 2^32, one more than a DWORD can hold, so the number field must be
    // range-checked on write.
    wideDword.number = 0x100000000ull;
    // Refused are: a NUL inside a multi-string element, a truncated UTF-8 sequence in data, and
    // names with a newline, a NUL, or invalid UTF-8.
    const std::pair<std::string, RegValue> cases[] = {
        {"dword", wideDword},
        {"multi", RegValue::MultiString({std::string("a\0b", 3)})},
        {"sz", RegValue::String("bad \xC3")},
        {"line\nbreak", RegValue::String("x")},
        {std::string("nul\0name", 8), RegValue::String("x")},
        {"bad \xff name", RegValue::String("x")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorCode([&] { key.SetValue(c.first, c.second); }), 87) << c.first;
    // A refused write stores nothing, not even the name.
    EXPECT_TRUE(key.ValueNames().empty());
}

TEST_F(RegistryTest, ValuesEnumerateInTheOrderFirstWritten) {
    // Writes names in an order that is neither alphabetical nor case-sorted, so only first-write
    // order can yield the expected list.
    auto key = reg->CreateKey(RootKey::CurrentUser, "Software\\Order");
    for (const char* name : {"zeta", "alpha", "Mid", "beta"})
        key.SetValue(name, RegValue::Dword(1));
    key.SetValue("ALPHA", RegValue::Dword(2)); // overwriting keeps the place
    EXPECT_TRUE(key.DeleteValue("mid"));
    // A second delete of the same name returns false rather than throwing.
    EXPECT_FALSE(key.DeleteValue("mid"));
    key.SetValue("mid", RegValue::Dword(3)); // written anew: goes last
    // Only mid moved, because it was deleted and written again; ALPHA overwrote alpha in place.
    EXPECT_THAT(key.ValueNames(), ElementsAre("zeta", "alpha", "beta", "mid"));
    EXPECT_EQ(key.ReadDword("alpha"), 2u);
}

TEST_F(RegistryTest, SubKeysEnumerateSortedIgnoringCase) {
    for (const char* name : {"beta", "Alpha", "gamma", "ALPHA2", "_under", "Zulu", "10", "9"})
        reg->CreateKey(RootKey::CurrentUser, std::string("Software\\Sort\\") + name);
    // A grandchild must not show up in its grandparent's list of subkeys.
    reg->CreateKey(RootKey::CurrentUser, "Software\\Sort\\beta\\nested");
    // The order is character by character with case folded to upper: "10" comes before "9" because
    // '1' < '9', and "_under" (0x5F) comes after "Zulu" (0x5A), which a lower-case fold would not
    // give.
    EXPECT_THAT(reg->OpenKey(RootKey::CurrentUser, "Software\\Sort")->SubKeyNames(),
                ElementsAre("10", "9", "Alpha", "ALPHA2", "beta", "gamma", "Zulu", "_under"));
}

TEST_F(RegistryTest, ReadersReturnDefaultsForMissingOrOtherTypes) {
    auto key = reg->CreateKey(RootKey::CurrentUser, "Software\\Read");
    key.WriteString("s", "text");
    key.WriteDword("d", 7);
    // A value of another type counts as missing, so the reader returns the caller's default.
    EXPECT_EQ(key.ReadString("d", "def"), "def");
    EXPECT_EQ(key.ReadDword("s", 9), 9u);
    // The qword reader accepts a DWORD and widens it, so 7 comes back.
    EXPECT_EQ(key.ReadQword("d"), 7u);
    EXPECT_EQ(key.ReadString("missing", "x"), "x");
}

// ---- deleting keys -------------------------------------------------------------

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubkeysDeleteTreeTakesAll) {
    // Builds a three-level chain with values at the top and at the bottom.
    reg->CreateKey(RootKey::CurrentUser, "Software\\Tree\\Child\\Grandchild")
        .SetValue("v", RegValue::Dword(1));
    reg->CreateKey(RootKey::CurrentUser, "Software\\Tree").SetValue("top", RegValue::Dword(1));

    // DeleteKey reports failure with false rather than throwing, and removes nothing, while any
    // subkey exists.
    EXPECT_FALSE(reg->DeleteKey(RootKey::CurrentUser, "Software\\Tree"));
    EXPECT_TRUE(reg->KeyExists(RootKey::CurrentUser, "Software\\Tree\\Child\\Grandchild"));
    EXPECT_TRUE(reg->DeleteKey(RootKey::CurrentUser, "Software\\Tree\\Child\\Grandchild"));
    EXPECT_FALSE(reg->DeleteKey(RootKey::CurrentUser, "Software\\Tree\\Child\\Grandchild"));

    reg->CreateKey(RootKey::CurrentUser, "Software\\Tree\\Child\\Again");
    // DeleteTree matches case-insensitively and removes the key, every descendant and their
    // values.
    EXPECT_TRUE(reg->DeleteTree(RootKey::CurrentUser, "software\\tree"));
    EXPECT_FALSE(reg->KeyExists(RootKey::CurrentUser, "Software\\Tree"));
    EXPECT_FALSE(reg->KeyExists(RootKey::CurrentUser, "Software\\Tree\\Child"));
    // A second DeleteTree on a key that no longer exists returns false.
    EXPECT_FALSE(reg->DeleteTree(RootKey::CurrentUser, "Software\\Tree"));
    // Recreated, the key starts empty.
    auto again = reg->CreateKey(RootKey::CurrentUser, "Software\\Tree");
    EXPECT_TRUE(again.ValueNames().empty());
    EXPECT_TRUE(again.SubKeyNames().empty());
}

TEST_F(RegistryTest, DeleteTreeSparesSiblingsWithSimilarNames) {
    // Names that sort right beside "Tree\" in the stored paths.
    const char* siblings[] = {"Tree2", "Tree]", "Tree[", "Tree!", "Tree ", "TreeZ", "Tre"};
    for (const char* s : siblings)
        reg->CreateKey(RootKey::CurrentUser, std::string("Software\\") + s + "\\inner");
    reg->CreateKey(RootKey::CurrentUser, "Software\\Tree\\a\\b");
    EXPECT_TRUE(reg->DeleteTree(RootKey::CurrentUser, "Software\\Tree"));
    for (const char* s : siblings)
        EXPECT_TRUE(reg->KeyExists(RootKey::CurrentUser, std::string("Software\\") + s + "\\inner"))
            << s;
}

TEST_F(RegistryTest, RootKeysCannotBeDeleted) {
    reg->CreateKey(RootKey::CurrentUser, "Software");
    // Both the empty path and a lone backslash name the root, since outer backslashes are trimmed;
    // the root survives both calls.
    EXPECT_FALSE(reg->DeleteTree(RootKey::CurrentUser, ""));
    EXPECT_FALSE(reg->DeleteKey(RootKey::CurrentUser, "\\"));
    EXPECT_TRUE(reg->KeyExists(RootKey::CurrentUser, "Software"));
    EXPECT_TRUE(reg->KeyExists(RootKey::CurrentUser, ""));
}

TEST_F(RegistryTest, WritingToAKeyDeletedElsewhereFailsWithKeyDeleted) {
    // This handle stays open while another connection deletes its key.
    auto key = reg->CreateKey(RootKey::CurrentUser, "Software\\Doomed");
    key.SetValue("v", RegValue::Dword(1));
    {
        win::Registry other(file); // another connection, as another process would have
        // The delete commits on the other connection before key is used again.
        EXPECT_TRUE(other.DeleteTree(RootKey::CurrentUser, "Software\\Doomed"));
    }
    EXPECT_EQ(ErrorCode([&] { key.SetValue("v", RegValue::Dword(2)); }), 1018);
    EXPECT_EQ(ErrorCode([&] { key.DeleteValue("v"); }), 1018);
    // Reading through the dead handle returns empty instead of throwing.
    EXPECT_FALSE(key.QueryValue("v"));
    // A new key of the same name is not the old handle's key.
    reg->CreateKey(RootKey::CurrentUser, "Software\\Doomed");
    // The handle is still tied to the deleted key, not to its name, so recreating the name does
    // not revive it.
    EXPECT_EQ(ErrorCode([&] { key.SetValue("v", RegValue::Dword(3)); }), 1018);
    // The failed write also must not land in the new key of the same name.
    EXPECT_FALSE(reg->OpenKey(RootKey::CurrentUser, "Software\\Doomed")->ValueExists("v"));
}

// ---- HKEY_CLASSES_ROOT ---------------------------------------------------------

class ClassesRootTest : public RegistryTest {
protected:
    void SetUp() override {
        // Machine keys can only be created with system access, so setup opens that way first.
        Reopen(/*systemAccess=*/true);
        auto m = reg->CreateKey(RootKey::LocalMachine, "SOFTWARE\\Classes\\.txt");
        m.SetValue("", RegValue::String("txtfile"));
        m.SetValue("Shared", RegValue::String("machine"));
        m.SetValue("MachineOnly", RegValue::Dword(1));
        reg->CreateKey(RootKey::LocalMachine, "SOFTWARE\\Classes\\.txt\\ShellNew");
        reg->CreateKey(RootKey::LocalMachine, "SOFTWARE\\Classes\\.mach");
        // The user key is spelled .TXT while the machine key is .txt, so the merged view must
        // match across case.
        auto u = reg->CreateKey(RootKey::CurrentUser, "Software\\Classes\\.TXT");
        u.SetValue("Shared", RegValue::String("user"));
        u.SetValue("UserOnly", RegValue::Dword(2));
        // The lowercase path reaches the existing .TXT user key and adds a child under it.
        reg->CreateKey(RootKey::CurrentUser, "Software\\Classes\\.txt\\OpenWithList");
        reg->CreateKey(RootKey::CurrentUser, "Software\\Classes\\.usr");
        // Tests then run as a plain user with no system access.
        Reopen(/*systemAccess=*/false);
    }
};

TEST_F(ClassesRootTest, ReadsSeeTheUserOverTheMachine) {
    auto key = reg->OpenKey(RootKey::ClassesRoot, ".txt");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadString("Shared"), "user");
    EXPECT_EQ(key->ReadString(""), "txtfile");
    EXPECT_EQ(key->ReadDword("MachineOnly"), 1u);
    // The user's values come first, then machine values not hidden by a user value of the same
    // name; the machine's Shared is hidden.
    EXPECT_THAT(key->ValueNames(), ElementsAre("Shared", "UserOnly", "", "MachineOnly"));
    // Subkeys from both sides are merged into one sorted list.
    EXPECT_THAT(key->SubKeyNames(), ElementsAre("OpenWithList", "ShellNew"));
    // .txt exists on both sides and is listed once, with the user's spelling.
    EXPECT_THAT(reg->OpenKey(RootKey::ClassesRoot, "")->SubKeyNames(),
                ElementsAre(".mach", ".TXT", ".usr"));
    for (const char* k : {".txt", ".mach", ".usr", ".txt\\ShellNew", ".TXT\\openwithlist"})
        EXPECT_TRUE(reg->KeyExists(RootKey::ClassesRoot, k)) << k;
    EXPECT_FALSE(reg->KeyExists(RootKey::ClassesRoot, ".none"));
    EXPECT_FALSE(reg->OpenKey(RootKey::ClassesRoot, ".none"));
}

TEST_F(ClassesRootTest, WritesGoToTheUserUnlessTheKeyIsMachineOnly) {
    // The key exists on both sides, so the write goes to the user's copy and the machine's copy
    // stays the same.
    reg->OpenKey(RootKey::ClassesRoot, ".txt", KeyAllAccess)
        ->SetValue("", RegValue::String("userfile"));
    EXPECT_EQ(reg->OpenKey(RootKey::CurrentUser, "Software\\Classes\\.txt")->ReadString(""),
              "userfile");
    EXPECT_EQ(reg->OpenKey(RootKey::LocalMachine, "SOFTWARE\\Classes\\.txt")->ReadString(""),
              "txtfile");
    EXPECT_EQ(reg->OpenKey(RootKey::ClassesRoot, ".txt")->ReadString(""), "userfile");

    bool created = false;
    // A class that exists nowhere is created under the user's classes only.
    reg->CreateKey(RootKey::ClassesRoot, "MurmelChat.Link\\shell", KeyAllAccess, &created)
        .SetValue("", RegValue::String("open"));
    EXPECT_TRUE(created);
    EXPECT_TRUE(reg->KeyExists(RootKey::CurrentUser, "Software\\Classes\\MurmelChat.Link\\shell"));
    EXPECT_FALSE(reg->KeyExists(RootKey::LocalMachine, "SOFTWARE\\Classes\\MurmelChat.Link"));

    // A machine-only class is the machine's to change: refused for a user ...
    EXPECT_EQ(ErrorCode([&] { reg->OpenKey(RootKey::ClassesRoot, ".mach", KeyWrite); }), 5);
    EXPECT_EQ(ErrorCode([&] { reg->CreateKey(RootKey::ClassesRoot, ".mach"); }), 5);
    EXPECT_EQ(ErrorCode([&] { reg->DeleteTree(RootKey::ClassesRoot, ".mach"); }), 5);
    // ... and written there when elevated.
    test::ScopedEnv elevated("WINENV_ELEVATED", "1");
    // With the elevation variable set, writes to a machine-only class go to the machine side and
    // create no user copy.
    reg->OpenKey(RootKey::ClassesRoot, ".mach", KeyAllAccess)->SetValue("v", RegValue::Dword(5));
    EXPECT_EQ(reg->OpenKey(RootKey::LocalMachine, "Software\\Classes\\.mach")->ReadDword("v"), 5u);
    EXPECT_FALSE(reg->KeyExists(RootKey::CurrentUser, "Software\\Classes\\.mach"));
}

TEST_F(ClassesRootTest, DeletingRemovesTheUsersKeyFirst) {
    // Deleting through the merged view removes the user's key and leaves the machine's.
    EXPECT_TRUE(reg->DeleteTree(RootKey::ClassesRoot, ".txt"));
    EXPECT_FALSE(reg->KeyExists(RootKey::CurrentUser, "Software\\Classes\\.txt"));
    // The machine's class shows through again.
    EXPECT_EQ(reg->OpenKey(RootKey::ClassesRoot, ".txt")->ReadString("Shared"), "machine");
}

// ---- access rules --------------------------------------------------------------

struct AccessCase {
    // Text printed with a failed expectation, naming the case.
    const char* what;
    // Performs the single machine write that the case is about.
    std::function<void(win::Registry&)> run;
};

// Each case needs write access to machine keys; the last one also makes a user write in the same
// batch, so a refused batch must undo that user write too.
std::vector<AccessCase> MachineWrites() {
    return {
        {"open HKLM for writing",
         [](win::Registry& r) {
             r.OpenKey(RootKey::LocalMachine, "SOFTWARE\\Existing", KeyWrite);
         }},
        {"create an HKLM key",
         [](win::Registry& r) { r.CreateKey(RootKey::LocalMachine, "SOFTWARE\\New"); }},
        {"create an existing HKLM key for writing",
         [](win::Registry& r) { r.CreateKey(RootKey::LocalMachine, "SOFTWARE\\Existing"); }},
        {"delete an HKLM key",
         [](win::Registry& r) { r.DeleteKey(RootKey::LocalMachine, "SOFTWARE\\Existing\\Leaf"); }},
        {"delete an HKLM tree",
         [](win::Registry& r) { r.DeleteTree(RootKey::LocalMachine, "SOFTWARE\\Existing"); }},
        {"batch with an HKLM write",
         [](win::Registry& r) {
             r.Batch([&] {
                 r.CreateKey(RootKey::CurrentUser, "Software\\FromBatch");
                 r.CreateKey(RootKey::LocalMachine, "SOFTWARE\\FromBatch");
             });
         }},
    };
}

// Setup creates SOFTWARE\Existing with a Leaf child and a value, using system access, so the write
// cases have something to open or delete.
class AccessTest : public RegistryTest {
protected:
    void SetUp() override {
        Reopen(true);
        reg->CreateKey(RootKey::LocalMachine, "SOFTWARE\\Existing\\Leaf");
        reg->CreateKey(RootKey::LocalMachine, "SOFTWARE\\Existing")
            .SetValue("v", RegValue::String("machine"));
    }
};

TEST_F(AccessTest, MachineWritesNeedElevation) {
    // A fresh plain connection for each case, so no case sees another case's handles.
    for (const auto& c : MachineWrites()) {
        Reopen(false);
        EXPECT_EQ(ErrorCode([&] { c.run(*reg); }), 5) << c.what;
        EXPECT_TRUE(reg->KeyExists(RootKey::LocalMachine, "SOFTWARE\\Existing\\Leaf")) << c.what;
        EXPECT_FALSE(reg->KeyExists(RootKey::LocalMachine, "SOFTWARE\\New")) << c.what;
        // Proves the batch case rolled back its user-side write when the machine write was
        // refused.
        EXPECT_FALSE(reg->KeyExists(RootKey::CurrentUser, "Software\\FromBatch")) << c.what;
    }
    try {
        reg->CreateKey(RootKey::LocalMachine, "SOFTWARE\\New");
        FAIL();
    } catch (const RegistryError& e) {
        // The refusal's message text is checked as well as its code.
        EXPECT_STREQ(e.what(), "Access is denied.");
    }
    // Reading is always allowed, so is opening an existing key read-only.
    auto key = reg->OpenKey(RootKey::LocalMachine, "SOFTWARE\\Existing", KeyRead);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadString("v"), "machine");
    // Asking for KeyRead on an existing key needs no write access, so even CreateKey succeeds
    // here.
    EXPECT_NO_THROW(reg->CreateKey(RootKey::LocalMachine, "SOFTWARE\\Existing", KeyRead));
    // The read-only handle from OpenKey refuses writes, even for a caller that may read the key.
    EXPECT_EQ(ErrorCode([&] { key->SetValue("v", RegValue::String("x")); }), 5);
}

TEST_F(AccessTest, ElevatedOrSystemAccessMayWriteTheMachine) {
    for (bool elevated : {true, false}) {
        for (const auto& c : MachineWrites()) {
            // Each pass allows machine writes by exactly one route: the environment marker when
            // elevated, system access otherwise.
            Reopen(/*systemAccess=*/!elevated);
            std::optional<test::ScopedEnv> marker;
            if (elevated)
                marker.emplace("WINENV_ELEVATED", "1");
            EXPECT_EQ(ErrorCode([&] { c.run(*reg); }), 0) << c.what << " elevated=" << elevated;
            // SetUp reopens with system access and recreates Existing and Leaf after the delete
            // cases; it does not remove New or FromBatch.
            SetUp(); // put back what a case removed
        }
    }
    // Both keys written by the create cases remain at the end, since SetUp does not remove them.
    EXPECT_TRUE(reg->KeyExists(RootKey::LocalMachine, "SOFTWARE\\New"));
    EXPECT_TRUE(reg->KeyExists(RootKey::LocalMachine, "SOFTWARE\\FromBatch"));
}

TEST_F(AccessTest, OnlyTheValueOneMarksElevation) {
    Reopen(false);
    // Any value other than "1", here "0", does not count as elevated.
    test::ScopedEnv marker("WINENV_ELEVATED", "0");
    EXPECT_EQ(ErrorCode([&] { reg->CreateKey(RootKey::LocalMachine, "SOFTWARE\\New"); }), 5);
}

TEST_F(AccessTest, ReadOnlyHandlesRefuseWrites) {
    Reopen(false);
    auto key = reg->CreateKey(RootKey::CurrentUser, "Software\\Mine");
    key.SetValue("v", RegValue::Dword(1));
    auto readOnly = reg->OpenKey(RootKey::CurrentUser, "Software\\Mine", KeyRead);
    ASSERT_TRUE(readOnly);
    // Writing and deleting through the KeyRead handle are both refused, and the value stays 1.
    EXPECT_EQ(ErrorCode([&] { readOnly->SetValue("v", RegValue::Dword(2)); }), 5);
    EXPECT_EQ(ErrorCode([&] { readOnly->DeleteValue("v"); }), 5);
    EXPECT_EQ(readOnly->ReadDword("v"), 1u);
    // The user's own tree is writable without elevation.
    EXPECT_NO_THROW(reg->OpenKey(RootKey::CurrentUser, "Software\\Mine", KeyWrite)
                        ->SetValue("v", RegValue::Dword(3)));
}

// ---- transactions -----------------------------------------------------------

TEST_F(RegistryTest, BatchAppliesAllOrNothing) {
    // The lambda throws a non-registry exception after 51 writes; Batch lets it through unchanged
    // and keeps none of the writes.
    EXPECT_THROW(reg->Batch([&] {
        auto key = reg->CreateKey(RootKey::CurrentUser, "Software\\Batch");
        for (int i = 0; i < 50; ++i)
            key.SetValue("v" + std::to_string(i), RegValue::Dword(static_cast<uint32_t>(i)));
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_FALSE(reg->KeyExists(RootKey::CurrentUser, "Software\\Batch"));

    // Batch also accepts a callable that takes the Registry.
    reg->Batch([](win::Registry& r) {
        auto key = r.CreateKey(RootKey::CurrentUser, "Software\\Batch");
        for (int i = 0; i < 50; ++i)
            key.SetValue("v" + std::to_string(i), RegValue::Dword(static_cast<uint32_t>(i)));
        // A nested batch that fails is undone alone when its error is handled.
        try {
            r.Batch([&] {
                key.SetValue("nested", RegValue::Dword(1));
                // The embedded NUL is refused, so the nested batch throws after writing "nested".
                key.SetValue("bad", RegValue::MultiString({std::string("\0", 1)}));
            });
        } catch (const RegistryError&) {
        }
    });
    auto key = reg->OpenKey(RootKey::CurrentUser, "Software\\Batch");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ValueNames().size(), 50u);
    EXPECT_FALSE(key->ValueExists("nested"));
}

TEST_F(RegistryTest, ASecondConnectionSeesCommittedWritesOnly) {
    win::Registry other(file);
    // Inside the batch, the second connection must not see the uncommitted key yet.
    reg->Batch([&] {
        reg->CreateKey(RootKey::CurrentUser, "Software\\Pending");
        EXPECT_FALSE(other.KeyExists(RootKey::CurrentUser, "Software\\Pending"));
    });
    EXPECT_TRUE(other.KeyExists(RootKey::CurrentUser, "Software\\Pending"));
}

// ---- the database file ----------------------------------------------------------

TEST_F(RegistryTest, CorruptFileGivesAClearErrorAndStaysAsItWas) {
    // Closes the fixture's connection so that only the broken file is on disk.
    reg.reset();
    // A fixed seed makes the random bytes the same on every run.
    std::mt19937 rng(1234);
    // Sizes from a single byte up to tens of kilobytes, so more than one check of the file's
    // format has to reject them.
    for (size_t size : {1u, 100u, 600u, 4096u, 70000u}) {
        std::string junk(size, '\0');
        for (auto& c : junk)
            c = static_cast<char>(rng());
        test::WriteFile(file, junk);
        try {
            win::Registry broken(file);
            ADD_FAILURE() << "opened a file of random bytes, size " << size;
        } catch (const RegistryError& e) {
            EXPECT_EQ(e.code(), 1009);
            EXPECT_THAT(e.what(),
                        HasSubstr("Registry database " + file.string() + " is unreadable: "));
        }
        // A failed open must neither repair nor rewrite the file, nor leave a -wal log file beside
        // it.
        EXPECT_TRUE(test::ReadFile(file) == junk) << "changed the file of size " << size;
        EXPECT_FALSE(fs::exists(file.string() + "-wal"));
    }
}

TEST_F(RegistryTest, DatabaseOfAnotherKindIsNotTakenOver) {
    reg->CreateKey(RootKey::CurrentUser, "Software\\X");
    reg.reset();
    // A sound SQLite file whose application id (offset 68) is not ours.
    std::string foreign = test::ReadFile(file);
    ASSERT_GT(foreign.size(), 100u);
    foreign[68] = 'X';
    test::WriteFile(file, foreign);
    try {
        win::Registry r(file);
        ADD_FAILURE() << "opened a database of another kind";
    } catch (const RegistryError& e) {
        EXPECT_EQ(e.code(), 1009);
        EXPECT_THAT(e.what(), HasSubstr("not a registry database"));
    }
    EXPECT_TRUE(test::ReadFile(file) == foreign) << "changed the file";
}

TEST_F(RegistryTest, TruncatedDatabaseReportsUnreadable) {
    {
        auto key = reg->CreateKey(RootKey::CurrentUser, "Software\\Big");
        // 2000 values of 100 characters, written in one batch, make a file that spans many pages.
        reg->Batch([&] {
            for (int i = 0; i < 2000; ++i)
                key.SetValue("value" + std::to_string(i), RegValue::String(std::string(100, 'x')));
        });
    }
    reg.reset(); // the last connection folds the log into the file
    ASSERT_FALSE(fs::exists(file.string() + "-wal"));
    std::string bytes = test::ReadFile(file);
    // The size check makes sure that cutting the file to a third removes real data, not just free
    // space.
    ASSERT_GT(bytes.size(), 40000u);
    bytes.resize(bytes.size() / 3);
    test::WriteFile(file, bytes);
    // Open, read, write and integrity check are tried in turn; the first one to notice the damage
    // must report code 1009.
    int code = ErrorCode([&] {
        win::Registry r(file);
        auto key = r.OpenKey(RootKey::CurrentUser, "Software\\Big");
        if (key)
            for (const auto& n : key->ValueNames())
                key->QueryValue(n);
        r.CreateKey(RootKey::CurrentUser, "Software\\Big\\More");
        // A result other than ok is turned into the same error, so damage that no earlier step
        // hits still counts.
        if (r.CheckIntegrity() != "ok")
            throw RegistryError(1009, "integrity");
    });
    EXPECT_EQ(code, 1009);
}

TEST_F(RegistryTest, MissingFolderIsCreated) {
    // The folders a and b do not exist yet; opening the registry creates them.
    win::Registry deep(dir.path() / "a" / "b" / "reg.db");
    deep.CreateKey(RootKey::CurrentUser, "Software\\X");
    EXPECT_TRUE(fs::exists(dir.path() / "a" / "b" / "reg.db"));
    EXPECT_EQ(deep.CheckIntegrity(), "ok");
}

// ---- the environment's registry -------------------------------------------------

TEST(RegistryCurrent, FollowsTheEnvironmentRoot) {
    // Current() must use the registry file of whichever environment root is in scope.
    test::ScopedEnvironmentRoot first;
    auto& reg = win::Registry::Current();
    EXPECT_EQ(reg.File(), win::Environment().registryDb);
    reg.CreateKey(RootKey::CurrentUser, "Software\\OnlyInFirst");
    {
        test::ScopedEnvironmentRoot second;
        auto& again = win::Registry::Current();
        EXPECT_EQ(again.File(), win::Environment().registryDb);
        // The second root is a different folder, so it has a separate, empty registry.
        EXPECT_NE(again.File().parent_path(), first.root());
        EXPECT_FALSE(again.KeyExists(RootKey::CurrentUser, "Software\\OnlyInFirst"));
    }
    // When the inner root goes out of scope, Current() returns to the first file and its key.
    EXPECT_TRUE(win::Registry::Current().KeyExists(RootKey::CurrentUser, "Software\\OnlyInFirst"));
    // Current() is not allowed past the token either.
    EXPECT_EQ(ErrorCode([] {
                  win::Registry::Current().CreateKey(RootKey::LocalMachine, "SOFTWARE\\Nope");
              }),
              5);
}

} // namespace
