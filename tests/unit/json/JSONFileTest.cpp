// Loading and saving whole files: byte-order marks, encodings, the
// temporary-file-and-rename save, file errors, Windows paths.
#include "support/TestSupport.h"
#include "tav/JSON.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <system_error>

using namespace tav;
namespace fs = std::filesystem;

namespace {

// Every file SaveToFile writes starts with these three bytes, and the tests prepend them to each
// expected file body; loading strips them again, which is why reloaded text is compared without
// them.
const std::string kBom = "\xEF\xBB\xBF";
// The escaped character and the slash are written back in other forms (see the round-trip table),
// so the save tests compare against v->ToJSON() or v->Format() rather than this literal.
const char kDoc[] =
    R"({"app":"MurmelChat","client-version":"2.11.2.0","list":[1,{"x":"\u20ac/"}]})";

// Names are sorted so that comparing with a vector does not depend on directory iteration order;
// the tests use this to prove that a save leaves no temporary file next to the target.
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Builds UTF-16 file bytes by hand: the optional mark for the chosen order, then each code unit
// split into its two bytes. For example u'[' (0x005B) gives 5B 00 little-endian and 00 5B
// big-endian; characters beyond 0xFFFF already arrive as two units.
std::string Utf16(const std::u16string& text, bool little, bool bom) {
    std::string bytes;
    if (bom)
        bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : text) {
        // char16_t is 16 bits wide, so u >> 8 always fits in one byte.
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        bytes += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return bytes;
}

} // namespace

// The four cases cover every combination of the two flags, and each writes to the same path, so
// cases two to four also replace an existing file.
TEST(JsonFile, SaveWritesBomAndTheChosenForm) {
    test::TempDir dir;
    IJValueRef v = TJValue::ParseJson(kDoc);
    struct Case {
        TJValueWriteToFileFlags flags;
        std::string text;
    } cases[] = {
        {0, v->ToJSON()},
        {FlushFileToDisk, v->ToJSON()},
        {PrettyPrint, v->Format(4, 0)},
        {PrettyPrint | FlushFileToDisk, v->Format(4, 0)},
    };
    for (const auto& c : cases) {
        const fs::path file = dir.path() / "out.json";
        TJValue::SaveToFile(v, file.string(), c.flags);
        EXPECT_EQ(test::ReadFile(file), kBom + c.text) << c.flags;
        // Comparing compact forms makes the check independent of the pretty-printed whitespace.
        EXPECT_EQ(TJValue::LoadFromFile(file.string())->ToJSON(), v->ToJSON());
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"out.json"}); // no temp left
    }
    // Pinning the values shows the flags are distinct bits, so PrettyPrint | FlushFileToDisk is 3
    // and keeps both meanings.
    EXPECT_EQ(static_cast<unsigned>(FlushFileToDisk), 1u);
    EXPECT_EQ(static_cast<unsigned>(PrettyPrint), 2u);
}

TEST(JsonFile, SaveReplacesAFileAndKeepsItsMode) {
    test::TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    test::WriteFile(file, "old");
    // Owner read and write only; the check below fails if the replacement file comes out with
    // different permission bits.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    TJValue::SaveToFile(TJValue::ParseJson("[1]"), file.string(), 0);
    EXPECT_EQ(test::ReadFile(file), kBom + "[1]");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // An empty reference is saved as the JSON literal null, not as an error.
    TJValue::SaveToFile(IJValueRef(), file.string(), 0); // no value: null
    EXPECT_EQ(test::ReadFile(file), kBom + "null");
}

TEST(JsonFile, FailedSaveLeavesTheOldFileWhole) {
    test::TempDir dir;
    const fs::path file = dir.path() / "data.json";
    test::WriteFile(file, kBom + "{\"keep\":true}");

    // Let writes beyond 1000 bytes fail, as on a full disk.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // The array below is 1000 items of 23 letters plus quotes and a comma, about 26000 bytes, so
    // the write must fail well before it completes.
    small.rlim_cur = 1000;
    // Past RLIMIT_FSIZE the default action for SIGXFSZ ends the process; ignoring it makes the
    // write fail with EFBIG instead, which SaveToFile must report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    IJArrayRef big = TJArray::CreateNew();
    for (int i = 0; i < 1000; ++i)
        big->Add("padding padding padding");
    std::string error;
    try {
        TJValue::SaveToFile(big, file.string(), FlushFileToDisk);
    } catch (const std::system_error& e) {
        error = e.what();
        EXPECT_EQ(e.code().value(), EFBIG);
    }
    // Limits and handler are restored before any expectation so the remaining tests run without
    // the 1000-byte cap.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    EXPECT_EQ(test::ReadFile(file), kBom + "{\"keep\":true}");
    // Only the original file remains: the partly written temporary file was removed after the
    // failure.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"data.json"});
}

// Each call must throw std::system_error whose code is the errno value, for both reading and
// writing.
TEST(JsonFile, FileErrorsAreSystemErrors) {
    test::TempDir dir;
    struct Case {
        std::function<void()> call;
        int code;
    } cases[] = {
        {[&] { TJValue::LoadFromFile((dir.path() / "missing.json").string()); }, ENOENT},
        {[&] { TJValue::LoadFromFile(dir.path().string()); }, EISDIR},
        {[&] { TJValue::SaveToFile(TJValue::CreateNew(), (dir.path() / "no/x.json").string(), 0); },
         ENOENT},
        {[&] { TJValue::SaveToFile(TJValue::CreateNew(), dir.path().string(), 0); }, EISDIR},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.code) << e.what();
        }
    }
    // The failed saves left nothing behind in the directory, not even a temporary file.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{});
}

TEST(JsonFile, LoadDecodesByByteOrderMark) {
    test::TempDir dir;
    // One two-byte, one three-byte and one four-byte UTF-8 character; the expected text shows the
    // compact writer keeping the first raw and escaping the other two, the last as a surrogate
    // pair.
    const std::u16string text = u"{\"k\":\"\u00e9\u20ac\U0001F600\"}";
    const std::string expected = R"({"k":"é\u20AC\uD83D\uDE00"})";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"utf8", "{\"k\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}"},
        {"utf8-bom", kBom + "{\"k\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}"},
        {"utf16le", Utf16(text, true, true)},
        {"utf16be", Utf16(text, false, true)},
    };
    for (const auto& c : cases) {
        const fs::path file = dir.path() / c.name;
        test::WriteFile(file, c.bytes);
        EXPECT_EQ(TJValue::LoadFromFile(file.string())->ToJSON(), expected) << c.name;
    }
    // A lone surrogate in a UTF-16 file reads as U+FFFD; so does a torn last
    // unit, which then is text after the end.
    const fs::path torn = dir.path() / "torn";
    // 0xD800 with no following low surrogate is a lone high surrogate.
    test::WriteFile(torn, Utf16(u"[\"\xD800\"]", true, true));
    EXPECT_EQ(TJValue::LoadFromFile(torn.string())->ToJSON(), R"(["\uFFFD"])");
    // One extra byte leaves half a code unit after the closing bracket; it decodes as U+FFFD,
    // which the parser rejects as trailing text.
    test::WriteFile(torn, Utf16(u"[1]", true, true) + "x");
    EXPECT_THROW(TJValue::LoadFromFile(torn.string()), std::runtime_error);
    // Invalid JSON in a file gives the parser's message.
    test::WriteFile(torn, "{\"a\" 1}");
    try {
        TJValue::LoadFromFile(torn.string());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // Position 5 is the index of the 1 where the colon should be.
        EXPECT_STREQ(e.what(), R"(Expected ":" after key at position 5)");
    }
}

// Drive paths are mapped below env.root() as drive_<letter>; the load uses a differently cased
// path and still finds the saved file, while an unmapped drive fails with a system error.
TEST(JsonFile, WindowsPathsGoThroughTheEnvironment) {
    test::ScopedEnvironmentRoot env;
    TJValue::SaveToFile(TJValue::ParseJson("[true]"), "C:\\update.json", PrettyPrint);
    const fs::path host = env.root() / "drive_c" / "update.json";
    // Pretty printing breaks lines with a lone \r and indents by four spaces.
    EXPECT_EQ(test::ReadFile(host), kBom + "[\r    true\r]");
    EXPECT_EQ(TJValue::LoadFromFile("c:\\UPDATE.JSON")->ToJSON(), "[true]");
    EXPECT_THROW(TJValue::LoadFromFile("Q:\\nowhere.json"), std::system_error);
}
