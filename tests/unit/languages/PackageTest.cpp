// The built package (embedded into this test program as the program embeds
// it) and the readers over it and over small hand-made archives.
#include "LocSource.h"
#include "LocTestSupport.h"
#include "tav/Languages.AppLocalizations.h"
#include "win/Resources.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

using namespace tav;
using loctest::MakeZip;
using loctest::Page;
using loctest::ReaderOver;

namespace {

// The languages in the order the package stores them, which GetLanguages must reproduce.
const std::vector<TLanguageISO639> kShipped = {ISO_de, ISO_en, ISO_es, ISO_fr,
                                               ISO_ja, ISO_pt, ISO_ro, ISO_zh};

const std::map<std::string, std::string> kEnglishMainUI = {
    {"caption", "%s Uninstaller"},
    {"btn_next", "Next"},
    {"btn_close", "Close"},
    {"btn_uninstall", "Uninstall"},
    {"welcome_title", "Welcome to the %s uninstaller"},
    {"welcome_text", "This application will help you uninstall this program from your computer "
                     "and automatically remove any leftover files. To continue press uninstall."},
    {"remove_settings_data", "Remove program settings and data"},
    {"processes_title", "The following processes need to be closed"},
    {"processes_text", "The following processes are interrupting the installation. Please save "
                       "any work you may have, and close the applications."},
    {"processes_killall", "Terminate All"},
    {"installing_title", "Uninstalling..."},
    {"installing_waitingforexit", "Waiting for program to exit..."},
    {"installing_s1", "Prepare"},
    {"installing_s2", "Delete files"},
    {"installing_s3", "Remove config"},
    {"installing_s4", "Finishing up"},
    {"success_title", "The application was successfully uninstalled"},
    {"success_text", "The application has been successfully removed from your computer! You may "
                     "now close this window."},
    {"error_title", "The uninstallation process has failed\r\n"},
    {"error_text", "Try checking if any of the files are open and close them if they are. Than "
                   "retry the uninstall process. If that still doesn't work, please restart your "
                   "computer and try again."},
};

const std::map<std::string, std::string> kEnglishDialogs = {
    {"areyousure", "Are you sure?"},
    {"error", "Error"},
    {"noversioninstalled_text", "There is no version of this software installed."},
    {"button_yes", "Yes"},
    {"button_no", "No"},
    {"button_ok", "Ok"},
    {"button_cancel", "Cancel"},
    {"button_abort", "Abort"},
    {"button_retry", "Retry"},
    {"button_ignore", "Ignore"},
    {"button_all", "All"},
    {"button_no_to_all", "No to All"},
    {"button_yes_to_all", "Yes to All"},
    {"button_help", "Help"},
    {"button_close", "Close"},
    {"invalidinstallconfig_text", "Invalid installer configuration."},
    {"silentonly_text", "Only the silent mode is available in this version. Start the "
                        "uninstaller with --silent to remove the program."},
};

// Reads one page into a map, giving an empty map when the reader has no such page. A key that
// appears twice fails the test, because emplace keeps the first value and reports the clash.
std::map<std::string, std::string> ReadPageMap(TLanguageManagerReader& reader,
                                               const std::string& page, TLanguageISO639 lang) {
    std::map<std::string, std::string> out;
    auto stream = reader.ReadPage(page, lang);
    if (!stream)
        return out;
    for (auto& [key, value] : ReadLocPage(*stream))
        EXPECT_TRUE(out.emplace(key, value).second) << "key twice: " << key;
    return out;
}

// Returns a span over the package embedded in this test binary as resource "LOCALIZATIONS". It
// throws if the resource is missing, so every caller fails clearly.
std::span<const uint8_t> Package() {
    const auto resource = win::FindResource("LOCALIZATIONS");
    if (!resource)
        throw std::runtime_error("the test program lacks the package");
    return *resource;
}

} // namespace

// For each language, in code order, the archive holds the root entry, then DIALOGS, then mainui.
// Every entry must use method 8, and root entries must hold no bytes.
TEST(Package, ListsTheShippedEntriesInOrder) {
    win::ZipArchive zip;
    zip.Open(Package());
    std::vector<std::string> expected;
    for (const char* code : {"de", "en", "es", "fr", "ja", "pt", "ro", "zh"}) {
        expected.push_back(std::string(code) + ".locbin");
        expected.push_back(std::string(code) + "/DIALOGS.locbin");
        expected.push_back(std::string(code) + "/mainui.locbin");
    }
    EXPECT_EQ(zip.FileNames(), expected);
    for (size_t i = 0; i < zip.Count(); ++i) {
        const win::ZipEntryInfo info = zip.Info(i);
        EXPECT_EQ(info.Method, 8) << info.Name << " is not deflated";
        if (info.Name.find('/') == std::string::npos)
            EXPECT_TRUE(zip.Read(i).empty()) << info.Name << ": markers are empty";
    }
}

TEST(Package, ResourceReaderOffersTheShippedLanguages) {
    // The resource is named here in lower case and still found.
    TLanguageManagerResourceReader reader("localizations");
    EXPECT_EQ(reader.GetLanguages(), kShipped);
}

TEST(Package, EnglishTextsAreExact) {
    TLanguageManagerResourceReader reader("localizations");
    EXPECT_EQ(ReadPageMap(reader, "mainui", ISO_en), kEnglishMainUI);
    EXPECT_EQ(ReadPageMap(reader, "DIALOGS", ISO_en), kEnglishDialogs);
}

// For every page and shipped language, the key count must equal the English count, and each
// English key must exist, be non-empty and carry the same placeholder list as in English.
TEST(Package, EveryLanguageHasEveryKeyWithTheEnglishPlaceholders) {
    TLanguageManagerResourceReader reader("localizations");
    for (const auto& [page, english] :
         {std::pair{"mainui", kEnglishMainUI}, std::pair{"DIALOGS", kEnglishDialogs}}) {
        for (TLanguageISO639 lang : kShipped) {
            const std::string where = LanguageCode(lang) + "/" + page;
            const auto texts = ReadPageMap(reader, page, lang);
            ASSERT_EQ(texts.size(), english.size()) << where;
            for (const auto& [key, text] : english) {
                const auto it = texts.find(key);
                ASSERT_NE(it, texts.end()) << where << " lacks " << key;
                EXPECT_FALSE(it->second.empty()) << where << " " << key;
                EXPECT_EQ(locpack::Placeholders(it->second), locpack::Placeholders(text))
                    << where << " " << key;
                // The error title ends in a line break in every language.
                if (key == "error_title")
                    EXPECT_TRUE(it->second.ends_with("\r\n")) << where;
            }
        }
    }
}

TEST(Package, TranslationsAreNotEnglishLeftovers) {
    // Short captions may well be spelled the same ("Error", "No", "OK");
    // long texts never are.
    TLanguageManagerResourceReader reader("localizations");
    for (TLanguageISO639 lang : kShipped) {
        if (lang == ISO_en)
            continue;
        const auto texts = ReadPageMap(reader, "mainui", lang);
        for (const char* key : {"welcome_text", "processes_text", "success_text", "error_text"})
            EXPECT_NE(texts.at(key), kEnglishMainUI.at(key)) << LanguageCode(lang) << " " << key;
    }
}

// "*" asks for the language's root entry, which exists and is empty. Italian is not shipped, so
// both its page and its root give null.
TEST(ZipReader, ReadPageIgnoresLetterCaseOfTheEntry) {
    TLanguageManagerResourceReader reader("LocaLizations");
    auto upper = reader.ReadPage("DIALOGS", ISO_de);
    auto lower = reader.ReadPage("dialogs", ISO_de);
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(upper->Bytes(), lower->Bytes());
    EXPECT_GT(upper->Size(), 0u);
    auto root = reader.ReadPage("*", ISO_fr);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Size(), 0u);
    EXPECT_EQ(reader.ReadPage("nosuchpage", ISO_de), nullptr);
    EXPECT_EQ(reader.ReadPage("mainui", ISO_it), nullptr);
    EXPECT_EQ(reader.ReadPage("*", ISO_it), nullptr);
}

// Only root entries name languages, read from the name before the first "." and kept only for a
// known lower-case two-letter code. Archive order is kept, "en-GB" does not add a second en, and
// "pt" with no extension still counts.
TEST(ZipReader, LanguagesComeFromRootEntriesOnly) {
    const auto page = Page({{"k", "v"}});
    struct Case {
        const char* name;
        loctest::Entries entries;
        std::vector<TLanguageISO639> expected;
    };
    const Case cases[] = {
        {"regional marker counts once",
         {{"en-GB.locbin", {}}, {"en.locbin", {}}, {"en/mainui.locbin", page}},
         {ISO_en}},
        {"unknown code dropped", {{"xy.locbin", {}}, {"de.locbin", {}}}, {ISO_de}},
        {"pages without marker", {{"it/mainui.locbin", page}, {"fr.locbin", {}}}, {ISO_fr}},
        {"archive order kept",
         {{"zh.locbin", {}}, {"de.locbin", {}}, {"ja.locbin", {}}},
         {ISO_zh, ISO_de, ISO_ja}},
        {"too short and upper case", {{"e.locbin", {}}, {"DE.locbin", {}}, {".locbin", {}}}, {}},
        {"any extension or none", {{"pt", {}}, {"ro.txt", {}}}, {ISO_pt, ISO_ro}},
    };
    for (const Case& c : cases) {
        auto reader = ReaderOver(MakeZip(c.entries));
        EXPECT_EQ(reader->GetLanguages(), c.expected) << c.name;
    }
}

// A zero-byte page entry gives a stream of size 0, not null, so the reader treats it as a page
// without keys.
TEST(ZipReader, EmptyPageEntryIsAPageWithoutKeys) {
    auto reader = ReaderOver(MakeZip({{"de.locbin", {}}, {"de/empty.locbin", {}}}));
    auto stream = reader->ReadPage("empty", ISO_de);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Size(), 0u);
}

TEST(ZipReader, MissingResourceGivesTheDocumentedMessage) {
    try {
        TLanguageManagerResourceReader reader("nosuchresource");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Language resource could not be opened.\r\"nosuchresource\"");
    }
}

// Every damaged archive must throw a ZipError with the common prefix and leave the archive closed,
// with no entries.
TEST(ZipReader, DamagedArchivesAreRefusedCleanly) {
    const std::vector<uint8_t> good(Package().begin(), Package().end());
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"text", {'n', 'o', 't', ' ', 'z', 'i', 'p'}},
        {"first half", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}},
        {"without the last byte", {good.begin(), good.end() - 1}},
    };
    {
        // The central directory says where the entries lie; point one away.
        std::vector<uint8_t> b = good;
        const size_t cd = b.size() - 22; // end record without comment
        ASSERT_EQ(b[cd], 'P');
        // The central directory offset is the four-byte field at offset 16 of the end record.
        // Flipping bit 6 of its lowest byte moves the offset by 64 bytes.
        b[cd + 16] ^= 0x40;
        cases.push_back({"directory offset moved", b});
    }
    for (const auto& [name, bytes] : cases) {
        win::ZipArchive zip;
        try {
            zip.Open(bytes);
            ADD_FAILURE() << name << ": opened";
        } catch (const win::ZipError& e) {
            EXPECT_THAT(e.what(), testing::StartsWith("Zip archive could not be opened: ")) << name;
            EXPECT_FALSE(zip.IsOpen());
            EXPECT_EQ(zip.Count(), 0u);
        }
    }
    win::ZipArchive zip;
    try {
        // Two bytes are too short to be an archive, which gives the "Not a zip archive" reason.
        zip.Open(std::vector<uint8_t>{'n', 'o'});
    } catch (const win::ZipError& e) {
        EXPECT_STREQ(e.what(), "Zip archive could not be opened: Not a zip archive");
    }
}

TEST(ZipReader, DamagedEntryDataIsAnErrorOfThatEntry) {
    // 4000 bytes of "localization" repeated compress well but still leave enough compressed data
    // to damage its middle.
    std::vector<uint8_t> text(4000);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<uint8_t>("localization"[i % 12]);
    std::vector<uint8_t> zip = MakeZip({{"de.locbin", {}}, {"de/mainui.locbin", text}});
    // Flip bits in the middle of the second entry's compressed data, found
    // through its local header (30 bytes, then name and extra field).
    win::ZipArchive probe;
    probe.Open(zip);
    const auto info = probe.Info(1);
    ASSERT_GT(info.CompressedSize, 8u);
    const std::string name = "de/mainui.locbin";
    // Local headers come before the central directory, so the first match of the name is the copy
    // right after the entry's fixed 30-byte local header.
    const auto at = std::search(zip.begin(), zip.end(), name.begin(), name.end());
    ASSERT_NE(at, zip.end());
    const size_t header = static_cast<size_t>(at - zip.begin()) - 30;
    // The extra field length is a little-endian 16-bit value at bytes 28 and 29 of the local
    // header.
    const size_t extra = zip[header + 28] | zip[header + 29] << 8;
    // The data starts after the header, the name and the extra field; adding half of
    // CompressedSize lands in the middle of it.
    const size_t data = header + 30 + name.size() + extra + info.CompressedSize / 2;
    zip[data] ^= 0xFF;
    zip[data + 1] ^= 0x55;
    auto reader = ReaderOver(zip);
    // The undamaged root entry still reads as empty, so the damage is reported only for the entry
    // that has it.
    EXPECT_EQ(reader->ReadPage("*", ISO_de)->Size(), 0u);
    try {
        reader->ReadPage("mainui", ISO_de);
        FAIL() << "damaged entry was read";
    } catch (const win::ZipError& e) {
        EXPECT_THAT(e.what(),
                    testing::StartsWith("Zip entry \"de/mainui.locbin\" could not be read: "));
    }
}

TEST(ZipReader, OversizedEntryIsRefusedNotAllocated) {
    // Deflate packs zeros about a thousand to one: a small archive that
    // would unpack past the limit.
    std::vector<uint8_t> zeros(win::ZipArchive::MaxEntrySize + 1);
    auto zip = MakeZip({{"big.locbin", std::move(zeros)}});
    EXPECT_LT(zip.size(), 200000u);
    win::ZipArchive archive;
    archive.Open(std::move(zip));
    try {
        // Read refuses the entry by its size with "is too large" instead of unpacking it.
        archive.Read(0);
        FAIL() << "read an oversized entry";
    } catch (const win::ZipError& e) {
        EXPECT_STREQ(e.what(), "Zip entry \"big.locbin\" is too large.");
    }
}

// Open accepts a borrowed span, and opening again replaces the entries. IndexOf ignores letter
// case but needs the whole name, Read past the last entry throws, and Close leaves no entries.
TEST(ZipReader, OpensOverABorrowedSpanAndReopens) {
    const std::vector<uint8_t> a = MakeZip({{"de.locbin", {}}});
    const std::vector<uint8_t> b = MakeZip({{"fr.locbin", {}}, {"ja.locbin", {}}});
    win::ZipArchive zip;
    zip.Open(std::span<const uint8_t>(a));
    EXPECT_EQ(zip.FileNames(), std::vector<std::string>{"de.locbin"});
    zip.Open(std::span<const uint8_t>(b));
    EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"fr.locbin", "ja.locbin"}));
    EXPECT_EQ(zip.IndexOf("JA.LOCBIN"), 1u);
    EXPECT_EQ(zip.IndexOf("ja.locbi"), std::nullopt);
    EXPECT_THROW(zip.Read(2), win::ZipError);
    zip.Close();
    EXPECT_EQ(zip.Count(), 0u);
    EXPECT_EQ(zip.IndexOf("ja.locbin"), std::nullopt);
}
