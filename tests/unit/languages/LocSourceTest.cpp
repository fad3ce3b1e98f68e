// The text sources of the package and the tool that packs them.
#include "LocSource.h"

#include "support/TestSupport.h"
#include "win/ZipReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using locpack::ParseSource;
using locpack::Placeholders;

// One source mixes a comment line, a blank line, CR LF and LF endings, escapes and a last line
// without a newline. Comment and blank lines give no pair. Everything after the first "=" is the
// value, so the "=1" inside the path and the spaces around " kept " stay.
TEST(LocSource, ParsesPairsEscapesAndLineEnds) {
    // The escaped "\\r\\n" becomes a real CR LF inside the value, while the CR LF that ends the
    // source line is dropped; "\\\\" gives one backslash and "\\t" a tab.
    const std::string text = "\xEF\xBB\xBF# comment\r\n"
                             "\n"
                             "title=Failed\\r\\n\r\n"
                             "path=C:\\\\Temp\\tx=1\n"
                             "empty=\n"
                             "spaces= kept \n"
                             "last=no newline";
    const tav::TLocPage expected = {{"title", "Failed\r\n"},
                                    {"path", "C:\\Temp\tx=1"},
                                    {"empty", ""},
                                    {"spaces", " kept "},
                                    {"last", "no newline"}};
    EXPECT_EQ(ParseSource(text), expected);
}

TEST(LocSource, ErrorsNameTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"a=1\nno equals sign\n", "line 2: expected key=value"},
        {"=value\n", "line 1: empty key"},
        {"key =value\n", "line 1: white space or control character in key \"key \""},
        {"a=1\nb=2\na=3\n", "line 3: key \"a\" given twice"},
        {"a=bad \\x escape\n", "line 1: unknown escape \\x"},
        {"a=ends in \\\n", "line 1: backslash at the end of the line"},
        {"a=\xC3(\n", "line 1: not valid UTF-8"},
    };
    // A source that parses without throwing counts as a failure. ADD_FAILURE lets the loop go on
    // to the remaining cases instead of stopping.
    for (const auto& [text, message] : cases) {
        try {
            ParseSource(text);
            ADD_FAILURE() << text << ": accepted";
        } catch (const locpack::SourceError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

// Placeholders lists the printf-style conversions in order, with flags, width and precision kept.
// "%%" counts as a literal percent, and a "%" that forms no conversion, as in "50% off" or a
// trailing "%", adds nothing.
TEST(LocSource, Placeholders) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Placeholders("%s Uninstaller"), V{"%s"});
    EXPECT_EQ(Placeholders("%s of %d, %5.2f%%"), (V{"%s", "%d", "%5.2f"}));
    EXPECT_EQ(Placeholders("100%% sure, 50% off"), V{});
    EXPECT_EQ(Placeholders("%-10s|%"), V{"%-10s"});
}

namespace {

// Keeps the zip path the tool was told to write next to its result, so callers can check whether
// the file exists after a failed run.
struct ToolRun {
    test::RunResult result;
    std::filesystem::path zip;
};

// Runs the built locpack binary over dir/src with the fixed pages "one" and "two", writing
// dir/out/package.zip. The languages argument is passed through unchanged as a comma-separated
// list.
ToolRun RunLocpack(const test::TempDir& dir, const std::string& languages) {
    const auto zip = dir.path() / "out" / "package.zip";
    auto result =
        test::Run({test::BinPath("locpack").string(), "--source", (dir.path() / "src").string(),
                   "--output", zip.string(), "--languages", languages, "--pages", "one,two"});
    return {result, zip};
}

// Creates src/<lang> first, because writing <page>.txt there would fail if the directory did not
// exist.
void Source(const test::TempDir& dir, const std::string& lang, const std::string& page,
            const std::string& text) {
    std::filesystem::create_directories(dir.path() / "src" / lang);
    test::WriteFile(dir.path() / "src" / lang / (page + ".txt"), text);
}

} // namespace

// The sources are created in the order en, ro, de, but the tool is given ro,de,en, so the archive
// has to follow the --languages order. Each language contributes a root entry "<code>.locbin"
// followed by its pages.
TEST(Locpack, PacksLanguagesInTheOrderGiven) {
    test::TempDir dir;
    for (const char* lang : {"en", "ro", "de"}) {
        Source(dir, lang, "one", "a=%s A\nb=B\n");
        Source(dir, lang, "two", "c=C\\r\\n\n");
    }
    const ToolRun run = RunLocpack(dir, "ro,de,en");
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    win::ZipArchive zip;
    const std::string bytes = test::ReadFile(run.zip);
    zip.Open(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(zip.FileNames(),
              (std::vector<std::string>{"ro.locbin", "ro/one.locbin", "ro/two.locbin", "de.locbin",
                                        "de/one.locbin", "de/two.locbin", "en.locbin",
                                        "en/one.locbin", "en/two.locbin"}));
    // Decoding de/two shows that the "\\r\\n" escape in the source was packed as a real CR LF.
    EXPECT_EQ(tav::DecodeLocPage(zip.Read(*zip.IndexOf("de/two.locbin"))),
              (tav::TLocPage{{"c", "C\r\n"}}));
}

// Each German page is checked against its English counterpart: the key sets must match and every
// key must have the same placeholders. On any mismatch or parse error the tool exits with 1 and
// writes no zip.
TEST(Locpack, RefusesPagesThatDoNotMatchEnglish) {
    struct Case {
        const char* german;
        const char* message;
    };
    // "a=A" drops the %s and "a=%s %s" adds one; both are reported as differing placeholders.
    const Case cases[] = {
        {"a=%s A\n", "key \"b\" is missing"},
        {"a=%s A\nb=B\nz=extra\n", "key \"z\" is not in the en page"},
        {"a=A\nb=B\n", "placeholders of \"a\" differ from en"},
        {"a=%s %s\nb=B\n", "placeholders of \"a\" differ from en"},
        {"a=%s\nb=\\q\n", "line 2: unknown escape \\q"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        Source(dir, "en", "one", "a=%s A\nb=B\n");
        Source(dir, "en", "two", "c=C\n");
        Source(dir, "de", "one", c.german);
        Source(dir, "de", "two", "c=C\n");
        const ToolRun run = RunLocpack(dir, "de,en");
        EXPECT_EQ(run.result.exitCode, 1) << c.german;
        EXPECT_THAT(run.result.err, testing::HasSubstr(c.message)) << c.german;
        EXPECT_FALSE(std::filesystem::exists(run.zip)) << c.german;
    }
}

TEST(Locpack, RefusesMissingFilesAndUnknownCodes) {
    test::TempDir dir;
    Source(dir, "en", "one", "a=A\n");
    EXPECT_EQ(RunLocpack(dir, "en").result.exitCode, 1); // page "two" is missing
    Source(dir, "en", "two", "c=C\n");
    EXPECT_EQ(RunLocpack(dir, "en").result.exitCode, 0);
    // An unknown code anywhere in the list fails the whole run. Codes are also matched only in
    // lower case, so "EN" is refused just like "qq".
    EXPECT_EQ(RunLocpack(dir, "en,qq").result.exitCode, 1);
    EXPECT_EQ(RunLocpack(dir, "EN").result.exitCode, 1);
}
