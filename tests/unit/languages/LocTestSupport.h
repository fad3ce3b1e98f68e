#pragma once
// Small packages built in memory for the localization tests.

#include "support/TestSupport.h"
#include "tav/Languages.AppLocalizations.h"
#include "win/ZipReader.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace loctest {

using Entries = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// A zip archive of the entries, in the order given.
inline std::vector<uint8_t> MakeZip(const Entries& entries) {
    test::TempDir dir;
    const auto file = dir.path() / "package.zip";
    win::ZipWriter writer(file.string());
    for (const auto& [name, data] : entries)
        writer.Add(name, data);
    writer.Commit();
    const std::string bytes = test::ReadFile(file);
    return {bytes.begin(), bytes.end()};
}

inline std::vector<uint8_t> Page(const tav::TLocPage& pairs) {
    return tav::EncodeLocPage(pairs);
}

inline std::shared_ptr<tav::TLanguageManagerZipReader> ReaderOver(std::vector<uint8_t> zip) {
    auto reader = std::make_shared<tav::TLanguageManagerZipReader>();
    reader->ZipFile().Open(std::move(zip));
    return reader;
}

// Passes calls on and counts them, so tests can see what is loaded when.
class CountingReader : public tav::TLanguageManagerReader {
public:
    explicit CountingReader(std::shared_ptr<tav::TLanguageManagerReader> inner)
        : inner_(std::move(inner)) {}
    std::unique_ptr<tav::TBytesStream> ReadPage(const std::string& page,
                                                tav::TLanguageISO639 language) override {
        ++calls[tav::LanguageCode(language) + "/" + page];
        return inner_->ReadPage(page, language);
    }
    std::vector<tav::TLanguageISO639> GetLanguages() override { return inner_->GetLanguages(); }

    std::map<std::string, int> calls;

private:
    std::shared_ptr<tav::TLanguageManagerReader> inner_;
};

} // namespace loctest
