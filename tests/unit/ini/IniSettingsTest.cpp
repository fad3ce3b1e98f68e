// The settings managers over the chat program's settings files, and the
// number texts they read and write.

#include "tav/IniSettings.h"

#include "support/TestSupport.h"
#include "tav/IniFiles.h"
#include "tav/Paths.h"
#include "win/Paths.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// Fixture for the settings-manager tests. Members are built in declaration order, so scoped and
// lcAll are in place before GetAppDataFolder runs. settingsFile and statusFile append a bare file
// name to appData, so the returned folder is expected to end with its separator.
class Settings : public ::testing::Test {
protected:
    test::ScopedEnvironmentRoot scoped;
    // Pins a locale whose decimal separator is a point. The byte comparisons of written doubles
    // such as "zoom=1.5" rely on it, and tests that need a comma override it with a nested
    // ScopedEnv.
    test::ScopedEnv lcAll{"LC_ALL", "en_US.UTF-8"};
    std::string appData = tav::GetAppDataFolder("MurmelChat Desktop", "Tavrin Software",
                                                tav::AppDataKind::Roaming, false);
    std::string settingsFile = appData + "settings.ini";
    std::string statusFile = appData + "status.ini";

    // Reads raw bytes through the host path, so tests can compare exact line ends and encodings.
    std::string Bytes(const std::string& file) const { return test::ReadFile(win::HostPath(file)); }
    // The folder is created first because the app-data folder may not exist yet. A failing ASSERT
    // here only returns from this helper and does not end the calling test.
    void Put(const std::string& file, const std::string& bytes) const {
        ASSERT_TRUE(win::ForceDirectories(appData));
        test::WriteFile(win::HostPath(file), bytes);
    }
};

TEST_F(Settings, WithoutAFileEverySettingTakesItsDefault) {
    tav::TSettingsManager settings(settingsFile);
    tav::TSectionSettingsManager status(statusFile, "status");
    EXPECT_TRUE(settings.ReadValue<bool>("minimize-to-tray", "general", true));
    // The argument order is key first, section second, so "app" is the key here and
    // "check-updates" the section.
    EXPECT_TRUE(settings.ReadValue<bool>("app", "check-updates", true));
    EXPECT_TRUE(settings.ReadValue<bool>("start-minimized", "startup", true));
    EXPECT_EQ(settings.ReadValue<double>("zoom", "accessibility", 1.0), 1.0);
    EXPECT_EQ(status.ReadValue<double>("last-update-check", 0), 0.0);
    EXPECT_FALSE(settings.ReadValue<bool>("minimize-to-tray", "general", false));
    EXPECT_TRUE(settings.GetSections().empty());
    EXPECT_FALSE(status.SelfExists());
    EXPECT_FALSE(win::FileExists(settingsFile)); // reading creates nothing
}

// The block ends the manager's life before the bytes are checked.
TEST_F(Settings, WrittenFileHoldsTheDocumentedLines) {
    {
        tav::TSettingsManager settings(settingsFile);
        settings.WriteValue("app", "check-updates", true);
        settings.WriteValue("minimize-to-tray", "general", false);
        settings.WriteValue("zoom", "accessibility", 1.5);
        EXPECT_EQ(settings.FilePath(), settingsFile);
        EXPECT_EQ(settings.Ini().FileName(), settingsFile);
    }
    // Sections appear in the order they were first written, lines end in CRLF, booleans are stored
    // as 1 or 0, and the double in its shortest form.
    EXPECT_EQ(Bytes(settingsFile), "[check-updates]\r\napp=1\r\n"
                                   "[general]\r\nminimize-to-tray=0\r\n"
                                   "[accessibility]\r\nzoom=1.5\r\n");
    // A new manager over the same path reads the stored values back. start-minimized was never
    // written, so it still gives its default.
    tav::TSettingsManager fresh(settingsFile);
    EXPECT_TRUE(fresh.ReadValue<bool>("app", "check-updates", false));
    EXPECT_FALSE(fresh.ReadValue<bool>("minimize-to-tray", "general", true));
    EXPECT_EQ(fresh.ReadValue<double>("zoom", "accessibility", 1.0), 1.5);
    EXPECT_TRUE(fresh.ReadValue<bool>("start-minimized", "startup", true));
}

// A key that exists but whose text does not convert to the requested type gives zero (false, or ""
// for text), never the default. Only a missing key gives the default.
TEST_F(Settings, PresentButUnreadableValuesAreZeroNotTheDefault) {
    Put(settingsFile, "[accessibility]\nzoom=\nbad=1.5x\n"
                      "[general]\nminimize-to-tray=\nflag=yes\n"
                      "[numbers]\nn=12abc\nbig=99999999999\ntext=\n");
    tav::TSettingsManager s(settingsFile);
    EXPECT_EQ(s.ReadValue<double>("zoom", "accessibility", 1.0), 0.0);
    EXPECT_EQ(s.ReadValue<double>("bad", "accessibility", 1.0), 0.0);
    EXPECT_FALSE(s.ReadValue<bool>("minimize-to-tray", "general", true));
    EXPECT_FALSE(s.ReadValue<bool>("flag", "general", true));
    // "12abc" has trailing letters, so it is not an integer and reads as 0, not 7.
    EXPECT_EQ(s.ReadValue<int>("n", "numbers", 7), 0);
    EXPECT_EQ(s.ReadValue<int>("big", "numbers", 7), 0); // past 32 bits
    // 99999999999 overflows a 32-bit int but fits in int64_t, so the wider type reads it.
    EXPECT_EQ(s.ReadValue<int64_t>("big", "numbers", 7), 99999999999);
    // An empty value is still present, so it reads as "" rather than "default".
    EXPECT_EQ(s.ReadValue<std::string>("text", "numbers", "default"), "");
}

// Lookups ignore case in both section and key names. A write over an existing key keeps the file's
// own spelling ("ACCESSIBILITY", "Zoom") and replaces only the value, and the whole file comes
// back with CRLF line ends.
TEST_F(Settings, NamesMatchWithoutRegardToCase) {
    Put(settingsFile, "[General]\nMinimize-To-Tray=0\n[ACCESSIBILITY]\nZoom=2\n");
    tav::TSettingsManager s(settingsFile);
    EXPECT_FALSE(s.ReadValue<bool>("minimize-to-tray", "general", true));
    EXPECT_EQ(s.ReadValue<double>("zoom", "accessibility", 1.0), 2.0);
    s.WriteValue("ZOOM", "Accessibility", 3.0);
    EXPECT_EQ(Bytes(settingsFile),
              "[General]\r\nMinimize-To-Tray=0\r\n[ACCESSIBILITY]\r\nZoom=3\r\n");
}

// A type with no conversion, used to reach the "Type not supported." error.
struct Unsupported {
    int x = 0;
};

TEST_F(Settings, OtherTypesAreNotSupported) {
    Put(settingsFile, "[s]\nk=1\n");
    const std::string before = Bytes(settingsFile);
    tav::TSettingsManager s(settingsFile);
    // Fails the test if the call returns normally and checks the message of the runtime_error. Any
    // other exception type escapes to GoogleTest and fails the test from there.
    auto expectUnsupported = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Type not supported.");
        }
    };
    expectUnsupported([&] { s.ReadValue<Unsupported>("k", "s", Unsupported{}); });
    // char is refused even though it is integral, so not every integral type is accepted.
    expectUnsupported([&] { s.ReadValue<char>("k", "s", 'x'); });
    expectUnsupported([&] { s.WriteValue("new", "s", Unsupported{}); });
    expectUnsupported([&] { s.WriteValue("new", "s", 'c'); });
    // The explicit template argument pins the type to const char*, which is refused even though
    // std::string is accepted.
    expectUnsupported([&] { s.WriteValue<const char*>("new", "s", "text"); });
    // The section "other" does not exist, so the type must be rejected before any section is
    // created.
    expectUnsupported([&] { s.WriteValue("new", "other", std::optional<int>(1)); });
    // None of the refused writes changed the file.
    EXPECT_EQ(Bytes(settingsFile), before); // nothing written
    // A missing key gives the default before the type is looked at.
    EXPECT_EQ(s.ReadValue<Unsupported>("missing", "s", Unsupported{5}).x, 5);
}

// Doubles are written with the current user's decimal separator but read back with either
// separator.
TEST_F(Settings, DecimalsReadWhicheverSeparatorWroteThem) {
    {
        // Inside this block the German locale makes the separator a comma.
        test::ScopedEnv german("LC_ALL", "de_DE.UTF-8");
        tav::TSettingsManager s(settingsFile);
        s.WriteValue("zoom", "accessibility", 1.5);
        EXPECT_EQ(Bytes(settingsFile), "[accessibility]\r\nzoom=1,5\r\n");
        EXPECT_EQ(s.ReadValue<double>("zoom", "accessibility", 1.0), 1.5);
    }
    // Back under the fixture's point locale, the comma text written earlier still parses as 1.5.
    tav::TSettingsManager s(settingsFile);
    EXPECT_EQ(s.ReadValue<double>("zoom", "accessibility", 1.0), 1.5);
    // Reading leaves the file as written.
    EXPECT_EQ(Bytes(settingsFile), "[accessibility]\r\nzoom=1,5\r\n");
    // A write under the point locale replaces the comma text with the point form.
    s.WriteValue("zoom", "accessibility", 2.25);
    EXPECT_EQ(Bytes(settingsFile), "[accessibility]\r\nzoom=2.25\r\n");
    // Switching to another comma locale after the write still reads 2.25, so parsing does not
    // follow the current locale.
    test::ScopedEnv french("LC_ALL", "fr_FR.UTF-8");
    EXPECT_EQ(s.ReadValue<double>("zoom", "accessibility", 1.0), 2.25);
}

// A one-byte and a four-byte enumeration. Both are stored as their integer values. Big = 100000
// does not fit in a byte, which shows that wider enumerations are not cut to their low byte.
enum class Mode : uint8_t { Default, Light, Dark };
enum class Wide : int32_t { Default, Big = 100000 };

TEST_F(Settings, IntegersEnumerationsAndTextRoundTrip) {
    tav::TSettingsManager s(settingsFile);
    s.WriteValue("i", "n", -42);
    s.WriteValue("u8", "n", static_cast<uint8_t>(200));
    s.WriteValue("i64", "n", int64_t{-9000000000});
    s.WriteValue("mode", "n", Mode::Dark);
    s.WriteValue("wide", "n", Wide::Big);
    // The float is formatted with 15 significant digits of its double value, so its binary error
    // shows: 0.100000001490116.
    s.WriteValue("f", "n", 0.1f);
    // The text holds '=', ';' and quotes and is stored raw. It does not start with a quote, so
    // nothing is stripped when it is read back.
    s.WriteValue("text", "t", std::string("a=b; \"c\""));
    // UTF-16, wide and UTF-8 character strings are all stored as UTF-8 text. The emoji is stored
    // as a single four-byte sequence, not as two surrogate halves.
    s.WriteValue("u16", "t", std::u16string(u"Gr\u00FC\u00DFe \U0001F600"));
    s.WriteValue("wide", "t", std::wstring(L"\u00E9t\u00E9"));
    s.WriteValue("u8", "t", std::u8string(u8"\u00F8"));
    EXPECT_EQ(Bytes(settingsFile),
              "[n]\r\ni=-42\r\nu8=200\r\ni64=-9000000000\r\nmode=2\r\n"
              "wide=100000\r\nf=0.100000001490116\r\n"
              "[t]\r\ntext=a=b; \"c\"\r\nu16=Gr\xC3\xBC\xC3\x9F"
              "e \xF0\x9F\x98\x80\r\nwide=\xC3\xA9t\xC3\xA9\r\nu8=\xC3\xB8\r\n");
    EXPECT_EQ(s.ReadValue<int>("i", "n", 0), -42);
    EXPECT_EQ(s.ReadValue<uint8_t>("u8", "n", 0), 200);
    // 200 is above int8_t's maximum of 127.
    EXPECT_EQ(s.ReadValue<int8_t>("u8", "n", 0), 0); // out of range reads as unreadable
    EXPECT_EQ(s.ReadValue<int64_t>("i64", "n", 0), -9000000000);
    EXPECT_EQ(s.ReadValue<Mode>("mode", "n", Mode::Default), Mode::Dark);
    EXPECT_EQ(s.ReadValue<Wide>("wide", "n", Wide::Default), Wide::Big);
    EXPECT_FLOAT_EQ(s.ReadValue<float>("f", "n", 0), 0.1f);
    EXPECT_EQ(s.ReadValue<std::string>("text", "t", ""), "a=b; \"c\"");
    EXPECT_EQ(s.ReadValue<std::u16string>("u16", "t", u""), u"Gr\u00FC\u00DFe \U0001F600");
    EXPECT_EQ(s.ReadValue<std::wstring>("wide", "t", L""), L"\u00E9t\u00E9");
    // (the installed GoogleTest cannot print char8_t strings)
    EXPECT_TRUE(s.ReadValue<std::u8string>("u8", "t", u8"") == u8"\u00F8");

    // Booleans and one-byte enumerations take the ordinal's low byte.
    Put(settingsFile, "[b]\ntwo=2\nbyte=256\nhex=$1F\nmode=258\nneg=-1\n");
    // 2 has a nonzero low byte, so it reads as true. 256 has a low byte of 0, so it reads as
    // false.
    EXPECT_TRUE(s.ReadValue<bool>("two", "b", false));
    EXPECT_FALSE(s.ReadValue<bool>("byte", "b", true));
    // A '$' prefix marks hexadecimal: $1F is 31.
    EXPECT_EQ(s.ReadValue<int>("hex", "b", 0), 31);
    // 258 is 0x102, whose low byte 2 is Mode::Dark.
    EXPECT_EQ(s.ReadValue<Mode>("mode", "b", Mode::Default), Mode::Dark);
    // -1 has no unsigned value, so it counts as unreadable and gives 0 rather than 5.
    EXPECT_EQ(s.ReadValue<unsigned>("neg", "b", 5), 0u);
}

// The section manager is bound to "status" at construction, and its one-argument forms all act on
// that section.
TEST_F(Settings, SectionManagerWorksOnItsOwnSection) {
    tav::TSectionSettingsManager status(statusFile, "status");
    EXPECT_EQ(status.Section(), "status");
    status.WriteValue("last-update-check", 45000.75);
    EXPECT_EQ(Bytes(statusFile), "[status]\r\nlast-update-check=45000.75\r\n");
    EXPECT_TRUE(status.SelfExists());
    // The one-argument Exists matches the key without regard to case.
    EXPECT_TRUE(status.Exists("LAST-UPDATE-CHECK"));
    EXPECT_TRUE(status.ValueExists("last-update-check"));
    EXPECT_FALSE(status.ValueExists("other"));
    EXPECT_EQ(status.ReadValue<double>("last-update-check", 0), 45000.75);
    status.WriteValue("note", std::string("\"quoted\""));
    // The written value had surrounding double quotes; GetValues reports it without them, as
    // "note=quoted".
    EXPECT_EQ(status.GetValues(),
              (std::vector<std::string>{"last-update-check=45000.75", "note=quoted"}));
    // The two-argument forms of the base stay reachable.
    status.WriteValue("k", "elsewhere", 1);
    EXPECT_TRUE(status.Exists("k", "elsewhere"));
    status.DeleteValue("note");
    EXPECT_FALSE(status.ValueExists("note"));
    status.DeleteSelf();
    EXPECT_FALSE(status.SelfExists());
    // DeleteSelf removed only the bound section, so [elsewhere] is all that is left.
    EXPECT_EQ(Bytes(statusFile), "[elsewhere]\r\nk=1\r\n");
}

// Listing, lookup and deletion are called through a TCustomSettingsManager reference.
TEST_F(Settings, ManagerOperationsThroughTheBaseClass) {
    Put(settingsFile, "[startup]\nstart-minimized=1\n[general]\nminimize-to-tray=0\n"
                      "[Empty]\n[check-updates]\napp=1\n");
    tav::TSettingsManager concrete(settingsFile);
    tav::TCustomSettingsManager& s = concrete;
    // Section names come in file order, spelled as in the file.
    EXPECT_EQ(s.GetSections(),
              (std::vector<std::string>{"startup", "general", "Empty", "check-updates"}));
    EXPECT_TRUE(s.SectionExists("GENERAL"));
    EXPECT_TRUE(s.SectionExists("empty")); // a section without keys still exists
    EXPECT_FALSE(s.SectionExists("accessibility"));
    EXPECT_TRUE(s.Exists("app", "check-updates"));
    EXPECT_FALSE(s.Exists("check-updates", "app")); // key first, section second
    EXPECT_EQ(s.GetValues("general"), (std::vector<std::string>{"minimize-to-tray=0"}));
    s.DeleteValue("start-minimized", "startup");
    EXPECT_FALSE(s.ValueExists("start-minimized", "startup"));
    // The deleted key is now missing, so the read falls back to the default.
    EXPECT_TRUE(s.ReadValue<bool>("start-minimized", "startup", true));
    s.DeleteSection("general");
    // Deleting the only key of [startup] leaves its header behind. DeleteSection removes both the
    // header and its keys, and the rewrite turns LF line ends into CRLF.
    EXPECT_EQ(Bytes(settingsFile), "[startup]\r\n[Empty]\r\n[check-updates]\r\napp=1\r\n");
}

TEST_F(Settings, FailedWritesThrowAndChangeNothing) {
    // A file where the company folder should be: the folder cannot be made.
    const std::string roaming = appData.substr(0, appData.find("\\Tavrin Software"));
    // A plain file under the company folder's name blocks creating that folder, so the write to
    // settingsFile cannot succeed.
    test::WriteFile(win::HostPath(roaming + "\\Tavrin Software"), "in the way");
    tav::TSettingsManager blocked(settingsFile);
    try {
        blocked.WriteValue("app", "check-updates", true);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // The error message names the full path of the settings file.
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + settingsFile);
    }
    // The failed write left the blocking file as it was.
    EXPECT_EQ(test::ReadFile(win::HostPath(roaming + "\\Tavrin Software")), "in the way");

    // ok.ini goes straight into roaming, which exists, so only the value can make this write fail.
    tav::TSettingsManager s(roaming + "\\ok.ini");
    // A line break cannot be held in a one-line value, so the write throws. The file did not exist
    // before and still does not.
    EXPECT_THROW(s.WriteValue("k", "s", std::string("two\nlines")), std::runtime_error);
    EXPECT_FALSE(win::FileExists(roaming + "\\ok.ini"));
}

// ---- number texts ----

TEST(NumberText, FloatToStrUsesGeneralFormatWith15Digits) {
    // Values are formatted with 15 significant digits. Exponent form with "E" is used once the
    // decimal exponent reaches 15 or drops below -4 (0.0001 stays fixed, 0.00001 becomes 1E-5).
    // Trailing zeros are dropped, and 0.1 + 0.2 rounds to "0.3". Negative zero prints as "0", and
    // infinities and NaN print as INF, -INF and NAN.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {-2.5, "-2.5"},
        {45000.75, "45000.75"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1234567890123456.0, "1.23456789012346E15"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {1e100, "1E100"},
        {0.0, "0"},
        {-0.0, "0"},
        {100.0, "100"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tav::FloatToStr(c.value, '.'), c.text) << c.text;
    // The separator argument replaces only the decimal point, in exponent form too.
    EXPECT_EQ(tav::FloatToStr(1.5, ','), "1,5");
    EXPECT_EQ(tav::FloatToStr(1.5e-7, ','), "1,5E-7");
}

// Parsing trims blanks and accepts an optional sign, a point or a comma, an exponent, and a
// leading or trailing separator. It rejects empty text, two separators (so "1,234.5" fails), a
// bare exponent, a lone separator, inner blanks and hexadecimal. "1e999" overflows and is
// rejected, while the literal INF text is accepted.
TEST(NumberText, TryStrToFloatAcceptsEitherSeparator) {
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"1.5", 1.5},
        {"1,5", 1.5},
        {" 2 ", 2.0},
        {"-0,25", -0.25},
        {"+3", 3.0},
        {"1E15", 1e15},
        {"1e-5", 1e-5},
        {"1,5E3", 1500.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"45000,75", 45000.75},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1,234.5", std::nullopt},
        {"1e", std::nullopt},
        {".", std::nullopt},
        {"1 5", std::nullopt},
        {"0x10", std::nullopt},
        {"1e999", std::nullopt},
        {"INF", std::numeric_limits<double>::infinity()},
        {"-inf", -std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tav::TryStrToFloat(c.text), c.value) << c.text;
    // NaN never compares equal to itself, so it is checked with isnan instead of EXPECT_EQ.
    const auto nan = tav::TryStrToFloat("NAN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
    // Every text FloatToStr makes reads back to the same number.
    for (double v : {1.0 / 3, 1e-300, 6.02214076e23, -123.456, 45000.75})
        for (char sep : {'.', ','})
            EXPECT_NEAR(*tav::TryStrToFloat(tav::FloatToStr(v, sep)), v, std::abs(v) * 1e-14);
}

// Parsing trims blanks and accepts "$" and "0x" hexadecimal prefixes. The full int64 range is
// accepted: the minimum parses, but one past the maximum does not. Decimals, a doubled sign, empty
// text and a bare prefix give nullopt.
TEST(NumberText, TryStrToInt64) {
    EXPECT_EQ(tav::TryStrToInt64("42"), 42);
    EXPECT_EQ(tav::TryStrToInt64(" -7 "), -7);
    EXPECT_EQ(tav::TryStrToInt64("$ff"), 255);
    EXPECT_EQ(tav::TryStrToInt64("0x10"), 16);
    EXPECT_EQ(tav::TryStrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(tav::TryStrToInt64("9223372036854775808"), std::nullopt);
    EXPECT_EQ(tav::TryStrToInt64("1.5"), std::nullopt);
    EXPECT_EQ(tav::TryStrToInt64("--1"), std::nullopt);
    EXPECT_EQ(tav::TryStrToInt64(""), std::nullopt);
    EXPECT_EQ(tav::TryStrToInt64("$"), std::nullopt);
}

// The result depends on the language and the region. de-CH and es-MX take a point while de and
// es-ES take a comma, matching ignores case ("DE-de"), and an empty name gives a point.
TEST(NumberText, DecimalSeparatorOfTheLocale) {
    struct Case {
        const char* locale;
        char separator;
    } cases[] = {
        {"de-DE", ','}, {"fr-FR", ','},      {"ru-RU", ','}, {"es-ES", ','}, {"pt-BR", ','},
        {"nl-NL", ','}, {"sr-Latn-RS", ','}, {"de", ','},    {"en-US", '.'}, {"en-GB", '.'},
        {"ja-JP", '.'}, {"de-CH", '.'},      {"es-MX", '.'}, {"", '.'},      {"DE-de", ','},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tav::LocaleDecimalSeparator(c.locale), c.separator) << c.locale;
    // UserDecimalSeparator follows the LC_ALL set here, and the one-argument FloatToStr uses that
    // separator.
    test::ScopedEnv ru("LC_ALL", "ru_RU.UTF-8");
    EXPECT_EQ(tav::UserDecimalSeparator(), ',');
    EXPECT_EQ(tav::FloatToStr(0.5), "0,5");
}

} // namespace
