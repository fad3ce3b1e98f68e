/*
 * Checks the language table, which is indexed by the values of TLanguageISO639 and holds each
 * language's two-letter code and its English and native names. It also checks the lookups built on
 * that table: from text, from pairs of 16-bit characters, from locale names and from the user's
 * locale environment. Unknown input maps to ISO_xx, the "No Language" row at index 0.
 */
#include "tav/Languages.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <set>

using namespace tav;

TEST(LanguageTable, HoldsTheCodesInDeclarationOrder) {
    const std::string expected =
        "xx aa af ak an as av ae ay az ba bm bi bo br ca cs ce cu cv kw co cr cy da de dv dz eo "
        "et eu fo fj fi fr fy ff gd ga gl gv gn gu ht ha sh hz ho hr hu ig io ii iu ie ia id ik "
        "is it jv ja kl kn ks kr kk km ki rw ky kv kg ko kj ku lo la lv li ln lt lb lu lg mh ml "
        "mr mg mt mo mn mi ms my na nv nr nd ng ne nl nn nb no ny oc oj or om os pi pl pt qu rm "
        "ro rn ru sg sa si sk sl se sm sn sd so st es sq sc sr ss su sw sv ty ta tt te tg tl th "
        "ti to tn ts tk tr tw ug uk ur uz ve vi vo wa wo xh yi za zu ab zh ps am ar bg cn mk el "
        "fa he hi hy en ee ka pa bn bs ch be yo";
    std::string actual;
    // Every enum value from 0 to LanguageCount − 1 is turned into its code, so the string also
    // checks that the values are contiguous.
    for (size_t i = 0; i < LanguageCount; ++i)
        actual += (i ? " " : "") + LanguageCode(static_cast<TLanguageISO639>(i));
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(LanguageCount, 187u);
    EXPECT_EQ(static_cast<int>(ISO_xx), 0);
    EXPECT_EQ(static_cast<int>(ISO_en), 178);
    // The enum is stored in one byte.
    EXPECT_EQ(sizeof(TLanguageISO639), 1u);
}

TEST(LanguageTable, EveryCodeFindsItsOwnRow) {
    // A duplicate code would make the later row unreachable.
    for (size_t i = 0; i < LanguageCount; ++i) {
        const auto language = static_cast<TLanguageISO639>(i);
        EXPECT_EQ(LanguageFromCode(LanguageInfo(language).Code), language)
            << LanguageCode(language);
    }
}

TEST(LanguageTable, NamesOfTheShippedLanguages) {
    struct Row {
        TLanguageISO639 language;
        const char* english;
        const char* native;
    };
    const Row rows[] = {
        {ISO_de, "German", "Deutsch"},
        {ISO_en, "English", "English"},
        {ISO_es, "Spanish", "Español"},
        {ISO_fr, "French", "Français"},
        {ISO_ja, "Japanese", "日本語"},
        {ISO_pt, "Portuguese", "Português"},
        {ISO_ro, "Romanian", "Română"},
        {ISO_zh, "Mandarin", "普通话"},
        {ISO_xx, "No Language", "No Language"},
        {ISO_cn, "Cantonese", "广州话 / 廣州話"},
        {ISO_sh, "Serbo-Croatian", "Srpskohrvatski"},
        {ISO_mo, "Moldavian", ""},
    };
    for (const Row& row : rows) {
        EXPECT_STREQ(LanguageInfo(row.language).EnglishName, row.english);
        EXPECT_STREQ(LanguageInfo(row.language).NativeName, row.native);
    }
    int native = 0;
    // Every row needs an English name, while native names may be empty; 79 rows have one.
    for (const TLanguageInfo& info : LanguageTable) {
        EXPECT_STRNE(info.EnglishName, "");
        native += *info.NativeName != '\0';
    }
    EXPECT_EQ(native, 79);
}

TEST(LanguageCodes, FromText) {
    const std::pair<const char*, TLanguageISO639> cases[] = {
        {"de", ISO_de},    {"en", ISO_en}, {"deu", ISO_de}, // the first two characters count
        {"zh-TW", ISO_zh}, {"DE", ISO_xx},                  // letter case matters
        {"De", ISO_xx},    {"d", ISO_xx},  {"", ISO_xx},    {"zz", ISO_xx},
        {"xx", ISO_xx},    {"é", ISO_xx},  {"or", ISO_or},  {"yo", ISO_yo},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(LanguageFromCode(std::string_view(text)), expected) << text;
}

TEST(LanguageCodes, FromCodesKeepsOrderAndDropsUnknown) {
    // Pairs that map to ISO_xx, whether unknown, uppercase or "xx" itself, are left out, and the
    // rest keep their input order.
    const std::vector<ISO639_LanguageCode> codes = {{u'z', u'h'}, {u'x', u'y'}, {u'd', u'e'},
                                                    {u'x', u'x'}, {u'E', u'N'}, {u'e', u'n'}};
    EXPECT_EQ(LanguagesFromCodes(codes), (std::vector<TLanguageISO639>{ISO_zh, ISO_de, ISO_en}));
}

TEST(LanguageCodes, FromLocaleNameLowersTheFirstTwoCharacters) {
    EXPECT_EQ(LanguageFromLocaleName("de-AT"), ISO_de);
    // The first two characters are lowercased, so "FR" matches "fr".
    EXPECT_EQ(LanguageFromLocaleName("FR-fr"), ISO_fr);
    EXPECT_EQ(LanguageFromLocaleName("en-GB"), ISO_en);
    EXPECT_EQ(LanguageFromLocaleName("k"), ISO_xx);
    EXPECT_EQ(LanguageFromLocaleName(""), ISO_xx);
    EXPECT_EQ(LanguageFromLocaleName("qq-QQ"), ISO_xx);
}

TEST(LanguageCodes, SystemLanguageFollowsTheUserLocale) {
    const std::pair<const char*, TLanguageISO639> cases[] = {
        {"de_AT.UTF-8", ISO_de}, {"ja_JP.UTF-8", ISO_ja},
        {"en_GB", ISO_en},       {"C", ISO_en}, // no language named: the system's default, en-US
        {"ko_KR.UTF-8", ISO_ko},
    };
    for (const auto& [locale, expected] : cases) {
        // LC_ALL and LANG are both set to the same locale, so the result does not depend on which
        // one the lookup reads.
        test::ScopedEnv all("LC_ALL", locale);
        test::ScopedEnv lang("LANG", locale);
        EXPECT_EQ(SystemLanguage(), expected) << locale;
    }
}
