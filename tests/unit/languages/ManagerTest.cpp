/*
 * Tests the language managers over small zip packages built in memory, and the program-wide
 * manager chosen at start. SmallPackage gives each manager a reader through SetReader, then
 * lookups go through S, SN, the ParseStr family and LocalizeProperties. CountingReader wraps that
 * reader to count ReadPage calls, which shows when pages are loaded and cached. The AppLanguage
 * tests change the global AppLanguage, UILanguage and command-line arguments, so each one frees
 * the manager through AppLanguageGuard and resets the arguments before it ends.
 */
#include "LocTestSupport.h"
#include "tav/CommandLine.h"
#include "tav/Languages.AppLocalizations.Global.h"

#include <gtest/gtest.h>

using namespace tav;
using loctest::CountingReader;
using loctest::MakeZip;
using loctest::Page;
using loctest::ReaderOver;

namespace {

// English and German, German lacking one key; a second page only in English.
std::shared_ptr<TLanguageManagerZipReader> SmallPackage() {
    // The root entries "de.locbin" and "en.locbin" mark the languages. "looks_like_marker" stores
    // marker text as its value, and "dup" stores the key "twice" two times.
    return ReaderOver(MakeZip({
        {"de.locbin", {}},
        {"de/mainui.locbin",
         Page({{"caption", "Deinstallation von %s"}, {"btn_close", "Schließen"}})},
        {"en.locbin", {}},
        {"en/mainui.locbin", Page({{"caption", "%s Uninstaller"},
                                   {"btn_close", "Close"},
                                   {"btn_next", "Next"},
                                   {"looks_like_marker", "[[mainui@btn_close]]"}})},
        {"en/extra.locbin", Page({{"only", "English only"}})},
        {"en/dup.locbin", Page({{"twice", "first"}, {"twice", "second"}})},
    }));
}

// Frees the program-wide manager when the scope ends, including after a failed ASSERT, so
// AppLanguage never carries over into the next test.
struct AppLanguageGuard {
    ~AppLanguageGuard() { FreeAppLanguage(); }
};

} // namespace

// A plain manager answers only from its own language. The fallback manager tries German first and
// turns to English for a missing key or a missing page. When neither language has the key, the
// marker is returned unchanged.
TEST(LanguageManager, MarkerGivesTheTextOfTheLanguage) {
    TLanguageManager english(ISO_en);
    english.SetReader(SmallPackage());
    EXPECT_EQ(english.ParseStr("[[mainui@caption]]"), "%s Uninstaller");

    TLanguageManagerWithFallback german(ISO_de, ISO_en);
    german.SetReader(SmallPackage());
    EXPECT_EQ(german.ParseStr("[[mainui@caption]]"), "Deinstallation von %s");
    EXPECT_EQ(german.ParseStr("[[mainui@btn_next]]"), "Next");    // missing in German
    EXPECT_EQ(german.ParseStr("[[extra@only]]"), "English only"); // page missing in German
    EXPECT_EQ(german.ParseStr("[[mainui@nokey]]"), "[[mainui@nokey]]");
    EXPECT_EQ(german.GetLanguage(), ISO_de);
    EXPECT_EQ(german.GetFallbackLanguage(), ISO_en);
}

// When nothing is found, S gives back the "[[page@key]]" marker and SN gives an empty string. A
// plain German manager never consults English, so btn_next is not found there.
TEST(LanguageManager, StrGivesTheMarkerAndStringNNothingWhenMissing) {
    TLanguageManagerWithFallback german(ISO_de, ISO_en);
    german.SetReader(SmallPackage());
    EXPECT_EQ(german.S("nokey", "mainui"), "[[mainui@nokey]]");
    EXPECT_EQ(german.SN("nokey", "mainui"), "");
    EXPECT_EQ(german.SN("btn_next", "mainui"), "Next");
    EXPECT_EQ(german.SN("btn_close", "mainui"), "Schließen");
    EXPECT_EQ(german.S("x", "nopage"), "[[nopage@x]]");

    TLanguageManager plain(ISO_de);
    plain.SetReader(SmallPackage());
    EXPECT_EQ(plain.S("btn_next", "mainui"), "[[mainui@btn_next]]"); // no fallback
    EXPECT_EQ(plain.SN("btn_next", "mainui"), "");
}

// In these cases ParseStrInplace returns true exactly when the text starts with "[[", ends with
// "]]" and has an "@" in between. It rewrites the text only when the whole string is one marker
// whose key is found. ParseStrAll replaces every marker it finds anywhere and leaves unknown ones
// as they are.
TEST(LanguageManager, MarkerForms) {
    TLanguageManager m(ISO_en);
    m.SetReader(SmallPackage());
    struct Case {
        const char* text;
        bool replaced;       // ParseStrInplace's result
        const char* inplace; // the text after ParseStrInplace
        const char* all;     // ParseStrAll
    };
    const Case cases[] = {
        {"[[mainui@btn_close]]", true, "Close", "Close"},
        {"[[caption]]", false, "[[caption]]", "[[caption]]"},
        {"[[@caption]]", true, "[[@caption]]", "[[@caption]]"}, // page "" has nothing
        {"[[mainui@]]", true, "[[mainui@]]", "[[mainui@]]"},
        {"[[@]]", true, "[[@]]", "[[@]]"},
        {"[[]]", false, "[[]]", "[[]]"},
        {"", false, "", ""},
        {"[[mainui@btn_close", false, "[[mainui@btn_close", "[[mainui@btn_close"},
        {"[[mainui@btn_close]", false, "[[mainui@btn_close]", "[[mainui@btn_close]"},
        {"[mainui@btn_close]]", false, "[mainui@btn_close]]", "[mainui@btn_close]]"},
        {" [[mainui@btn_close]]", false, " [[mainui@btn_close]]", " Close"},
        {"Close [[mainui@btn_close]] now", false, "Close [[mainui@btn_close]] now",
         "Close Close now"},
        {"[[mainui@btn_next]] / [[mainui@btn_close]]", true,
         "[[mainui@btn_next]] / [[mainui@btn_close]]", "Next / Close"},
        // The key is everything after the first "@", up to the first "]]".
        {"[[mainui@btn@close]]", true, "[[mainui@btn@close]]", "[[mainui@btn@close]]"},
        // Nested: the outer marker ends at the inner "]]", so the key is
        // "[[mainui@btn_close", which no page has.
        {"[[mainui@[[mainui@btn_close]]]]", true, "[[mainui@[[mainui@btn_close]]]]",
         "[[mainui@[[mainui@btn_close]]]]"},
        {"[[x [[mainui@btn_close]] y", false, "[[x [[mainui@btn_close]] y",
         "[[x [[mainui@btn_close]] y"},
        // Inserted text is not scanned again.
        {"[[mainui@looks_like_marker]]", true, "[[mainui@btn_close]]", "[[mainui@btn_close]]"},
        {"a [[mainui@looks_like_marker]] b", false, "a [[mainui@looks_like_marker]] b",
         "a [[mainui@btn_close]] b"},
    };
    // ParseStrAll is given the original c.text, not the string ParseStrInplace may have changed,
    // so both results start from the same input.
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(m.ParseStrInplace(text), c.replaced) << c.text;
        EXPECT_EQ(text, c.inplace) << c.text;
        EXPECT_EQ(m.ParseStrAll(c.text), c.all) << c.text;
    }
}

// Page and key names are compared as given, so "MAINUI" gets its own cache slot and its own
// ReadPage call. It still reaches the same zip entry, because the zip reader ignores letter case
// in entry names.
TEST(LanguageManager, PageAndKeyNamesAreCaseSensitive) {
    auto counting = std::make_shared<CountingReader>(SmallPackage());
    TLanguageManager m(ISO_en);
    m.SetReader(counting);
    EXPECT_EQ(m.S("caption", "mainui"), "%s Uninstaller");
    EXPECT_EQ(m.S("caption", "MAINUI"), "%s Uninstaller"); // same entry, own cache slot
    EXPECT_EQ(m.S("CAPTION", "mainui"), "[[mainui@CAPTION]]");
    EXPECT_EQ(m.S("CAPTION", "MAINUI"), "[[MAINUI@CAPTION]]");
    ASSERT_EQ(m.Pages().size(), 2u);
    EXPECT_EQ(m.Pages()[0].ID, "mainui");
    EXPECT_EQ(m.Pages()[1].ID, "MAINUI");
    EXPECT_EQ(counting->calls["en/mainui"], 1);
    EXPECT_EQ(counting->calls["en/MAINUI"], 1);
}

// Each page is read from the reader only once. A page the reader lacks is remembered as empty, so
// the second lookup in "nopage" makes no new call.
TEST(LanguageManager, PagesLoadOnceAndMissingPagesAreCachedEmpty) {
    auto counting = std::make_shared<CountingReader>(SmallPackage());
    TLanguageManager m(ISO_en);
    m.SetReader(counting);
    m.S("caption", "mainui");
    m.S("btn_next", "mainui");
    m.S("x", "nopage");
    m.S("y", "nopage");
    EXPECT_EQ(counting->calls, (std::map<std::string, int>{{"en/mainui", 1}, {"en/nopage", 1}}));
}

// "caption" exists in German, so en/mainui stays unread. It is read only when btn_next misses in
// the primary language.
TEST(LanguageManager, FallbackPageLoadsOnlyWhenThePrimaryMisses) {
    auto counting = std::make_shared<CountingReader>(SmallPackage());
    TLanguageManagerWithFallback m(ISO_de, ISO_en);
    m.SetReader(counting);
    EXPECT_EQ(m.S("caption", "mainui"), "Deinstallation von %s");
    EXPECT_EQ(counting->calls.count("en/mainui"), 0u);
    EXPECT_EQ(m.S("btn_next", "mainui"), "Next");
    EXPECT_EQ(counting->calls["en/mainui"], 1);
}

// When "twice" is stored two times in one page, the lookup returns the first value.
TEST(LanguageManager, KeyStoredTwiceGivesTheFirstText) {
    TLanguageManager m(ISO_en);
    m.SetReader(SmallPackage());
    EXPECT_EQ(m.S("twice", "dup"), "first");
}

// Without SetReader every lookup throws runtime_error with this message, and the fallback manager
// throws too, even through SN.
TEST(LanguageManager, WithoutReaderLookupsFail) {
    TLanguageManager m(ISO_en);
    try {
        m.S("caption", "mainui");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "There is no language reader assigned.");
    }
    TLanguageManagerWithFallback f(ISO_de, ISO_en);
    EXPECT_THROW(f.SN("caption", "mainui"), std::runtime_error);
}

// Cutting three bytes off an encoded page makes decoding raise EReadError. The failed page is not
// cached, so the second attempt reads it again, giving two calls, and Pages() stays empty.
TEST(LanguageManager, DamagedPageRaisesAndIsTriedAgain) {
    std::vector<uint8_t> cut = Page({{"caption", "%s Uninstaller"}});
    cut.resize(cut.size() - 3);
    auto counting = std::make_shared<CountingReader>(
        ReaderOver(MakeZip({{"en.locbin", {}}, {"en/mainui.locbin", cut}})));
    TLanguageManager m(ISO_en);
    m.SetReader(counting);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            m.S("caption", "mainui");
            FAIL() << "damaged page was read";
        } catch (const EReadError& e) {
            EXPECT_STREQ(e.what(), "Stream read error");
        }
    }
    EXPECT_EQ(counting->calls["en/mainui"], 2);
    EXPECT_TRUE(m.Pages().empty());
}

// SetReader on the fallback manager hands the same reader to the manager and to both inner
// managers. After the move the managers hold the only owners, so the weak_ptr expires once m is
// destroyed.
TEST(LanguageManager, ReaderIsSharedAndFreedWithTheManager) {
    std::weak_ptr<TLanguageManagerZipReader> watch;
    {
        auto reader = SmallPackage();
        watch = reader;
        TLanguageManagerWithFallback m(ISO_de, ISO_en);
        m.SetReader(std::move(reader));
        EXPECT_EQ(m.Primary().GetReader(), m.GetReader());
        EXPECT_EQ(m.Fallback().GetReader(), m.GetReader());
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

// A property is set only when its whole value is one marker and it has a setter. "caption" is set
// before "Text" even though "T" sorts before "c" in byte order, so the name order used here
// ignores letter case.
TEST(LanguageManager, LocalizePropertiesReplacesWholeMarkersInNameOrder) {
    TLanguageManager m(ISO_en);
    m.SetReader(SmallPackage());
    std::map<std::string, std::string> values = {
        {"Text", "[[mainui@btn_close]]"},           {"caption", "[[mainui@caption]]"},
        {"Hint", "Close [[mainui@btn_close]] now"}, {"Name", "Button1"},
        {"ReadOnly", "[[mainui@btn_next]]"},
    };
    std::vector<std::string> order;
    std::vector<TLocalizableProperty> props;
    for (const char* name : {"Text", "caption", "Hint", "Name", "ReadOnly"}) {
        // Get reads the map each time it is called. Set is left empty for ReadOnly, which is how a
        // property without a setter is represented.
        TLocalizableProperty p{name, [&values, name] { return values[name]; }, {}};
        if (std::string(name) != "ReadOnly")
            p.Set = [&values, &order, name](const std::string& v) {
                values[name] = v;
                order.push_back(name);
            };
        props.push_back(std::move(p));
    }
    LocalizeProperties(props, m);
    EXPECT_EQ(values["Text"], "Close");
    EXPECT_EQ(values["caption"], "%s Uninstaller");
    EXPECT_EQ(values["Hint"], "Close [[mainui@btn_close]] now");
    EXPECT_EQ(values["Name"], "Button1");
    EXPECT_EQ(values["ReadOnly"], "[[mainui@btn_next]]");
    EXPECT_EQ(order, (std::vector<std::string>{"caption", "Text"}));
}

// ---------------------------------------------------------------------------
// The program-wide manager and the choice of the language at start

TEST(AppLanguage, CreateChoosesTheManagerKind) {
    AppLanguageGuard guard;
    CreateAppLanguage(ISO_en, ISO_en, SmallPackage());
    EXPECT_NE(dynamic_cast<TLanguageManager*>(AppLanguage.get()), nullptr);
    // A fallback equal to the language, or the fallback ISO_xx, gives a plain TLanguageManager.
    // Only a real, different fallback gives TLanguageManagerWithFallback.
    CreateAppLanguage(ISO_de, ISO_xx, SmallPackage());
    EXPECT_NE(dynamic_cast<TLanguageManager*>(AppLanguage.get()), nullptr);
    CreateAppLanguage(ISO_de, ISO_en, SmallPackage());
    ASSERT_NE(dynamic_cast<TLanguageManagerWithFallback*>(AppLanguage.get()), nullptr);
    EXPECT_EQ(LocalizedText("btn_next", "mainui"), "Next");
    FreeAppLanguage();
    EXPECT_EQ(AppLanguage, nullptr);
    // With no manager left, LocalizedText returns the marker text instead of a translation.
    EXPECT_EQ(LocalizedText("btn_next", "mainui"), "[[mainui@btn_next]]");
}

// The first --language switch decides the language, whatever the case of the switch name: its
// value's first two characters are used, and only if they are a lower-case code the package has.
// Otherwise the locale's language is used if it ships, else English; Korean and "C" both end in
// en.
TEST(AppLanguage, StartLanguageFromLocaleAndSwitch) {
    struct Case {
        const char* locale;
        std::vector<std::string> args;
        TLanguageISO639 expected;
    };
    const Case cases[] = {
        {"fr_FR.UTF-8", {}, ISO_fr},
        {"fr_FR.UTF-8", {"--language", "de"}, ISO_de},
        {"fr_FR.UTF-8", {"--language", "DE"}, ISO_fr},      // codes are lower case
        {"fr_FR.UTF-8", {"--language", "it"}, ISO_fr},      // not in the package
        {"fr_FR.UTF-8", {"--language"}, ISO_fr},            // switch without value
        {"fr_FR.UTF-8", {"--language", "x"}, ISO_fr},       // too short
        {"fr_FR.UTF-8", {"--LANGUAGE", "ja"}, ISO_ja},      // switch name in any case
        {"fr_FR.UTF-8", {"--language", "deutsch"}, ISO_de}, // first two characters
        {"fr_FR.UTF-8", {"--language", "ro", "--language", "zh"}, ISO_ro}, // first one counts
        {"ko_KR.UTF-8", {}, ISO_en},
        {"en_GB.UTF-8", {}, ISO_en},
        {"de_AT.UTF-8", {}, ISO_de},
        {"pt_BR.UTF-8", {}, ISO_pt},
        {"zh_TW.UTF-8", {}, ISO_zh},
        {"C", {}, ISO_en},
        {"ko_KR.UTF-8", {"--language", "es"}, ISO_es},
    };
    for (const Case& c : cases) {
        AppLanguageGuard guard;
        // Both LC_ALL and LANG are set to the same locale, so the case's locale applies whichever
        // variable is read.
        test::ScopedEnv all("LC_ALL", c.locale);
        test::ScopedEnv lang("LANG", c.locale);
        SetCommandLineArguments(c.args);
        InitializeAppLocalization();
        EXPECT_EQ(UILanguage, c.expected) << c.locale << " " << testing::PrintToString(c.args);
        ASSERT_NE(AppLanguage, nullptr);
        EXPECT_EQ(AppLanguage->GetLanguage(), c.expected);
        // Every run reads the default package, which offers eight languages.
        EXPECT_EQ(PackageLanguages.size(), 8u);
        const bool fallback = dynamic_cast<TLanguageManagerWithFallback*>(AppLanguage.get());
        // A fallback manager is created exactly when the chosen language is not English.
        EXPECT_EQ(fallback, c.expected != ISO_en);
    }
    // Clears the arguments so that later tests see no --language switch.
    SetCommandLineArguments({});
}

TEST(AppLanguage, ShippedTextsThroughTheProgramWideManager) {
    AppLanguageGuard guard;
    test::ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    SetCommandLineArguments({});
    InitializeAppLocalization("LOCALIZATIONS");
    // The German page gives "OK", while the English page has "Ok", so this shows the German text
    // is used. The page name is given in upper case as DIALOGS.
    EXPECT_EQ(LocalizedText("button_ok", "DIALOGS"), "OK");
    EXPECT_EQ(LocalizedText("error", "DIALOGS"), "Fehler");
    EXPECT_EQ(AppLanguage->ParseStr("[[mainui@btn_close]]"), "Schließen");
    EXPECT_EQ(AppLanguage->ParseStr("[[mainui@nokey]]"), "[[mainui@nokey]]");

    SetCommandLineArguments({"--language", "en"});
    // Calling InitializeAppLocalization again replaces the manager; the switch now selects
    // English.
    InitializeAppLocalization();
    EXPECT_EQ(AppLanguage->ParseStr("[[mainui@caption]]"), "%s Uninstaller");
    SetCommandLineArguments({});
}

TEST(AppLanguage, MissingPackageIsReported) {
    AppLanguageGuard guard;
    try {
        InitializeAppLocalization("nolocalizations");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The message puts a CR before the quoted resource name. After the failure AppLanguage is
        // still null.
        EXPECT_STREQ(e.what(), "Language resource could not be opened.\r\"nolocalizations\"");
    }
    EXPECT_EQ(AppLanguage, nullptr);
}
