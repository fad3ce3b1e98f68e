// Fuzz target of the localization package: the input is read both as one
// page and as a whole package. Neither may crash, read out of bounds or
// allocate without bound; whatever page the reader accepts must read back
// the same after writing it again.
#include "tav/Languages.AppLocalizations.h"
#include "win/ZipReader.h"

#include <cstdlib>

namespace {

void CheckPage(std::span<const uint8_t> bytes) {
    tav::TLocPage page;
    try {
        page = tav::DecodeLocPage(bytes);
    } catch (const tav::EReadError&) {
        return;
    }
    // Decoding yields valid UTF-8 (bad UTF-16 becomes U+FFFD), so the writer
    // must take it and give back the same pairs.
    if (tav::DecodeLocPage(tav::EncodeLocPage(page)) != page)
        std::abort();
}

void CheckPackage(std::span<const uint8_t> bytes) {
    auto reader = std::make_shared<tav::TLanguageManagerZipReader>();
    try {
        reader->ZipFile().Open(bytes);
    } catch (const win::ZipError&) {
        return;
    }
    win::ZipArchive& zip = reader->ZipFile();
    for (size_t i = 0; i < zip.Count() && i < 64; ++i) {
        try {
            (void)zip.Info(i);
            CheckPage(zip.Read(i));
        } catch (const win::ZipError&) {
        }
    }
    std::vector<tav::TLanguageISO639> languages;
    try {
        languages = reader->GetLanguages();
    } catch (const win::ZipError&) {
        return;
    }
    if (languages.empty())
        return;
    tav::TLanguageManagerWithFallback manager(languages.front(), tav::ISO_en);
    manager.SetReader(reader);
    for (const char* marker : {"[[mainui@caption]]", "[[DIALOGS@button_ok]]", "[[*@x]]"}) {
        try {
            (void)manager.ParseStrAll(marker);
        } catch (const tav::EReadError&) {
        } catch (const win::ZipError&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    CheckPage(bytes);
    CheckPackage(bytes);
    return 0;
}
