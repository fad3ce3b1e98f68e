/*
 * Serves localized strings from .locbin pages stored in a zip archive, which may be opened from an
 * embedded resource. A manager asks its reader for a page the first time that page is needed,
 * caches the parsed key list sorted by key, and then finds keys by binary search. The fallback
 * manager shares one reader between two plain managers and asks the primary one first. Markers of
 * the form "[[page@key]]" are turned into text through S, which is also how form properties get
 * localized.
 */
#include "tav/Languages.AppLocalizations.h"

#include "win/Resources.h"

#include <algorithm>
#include <stdexcept>

namespace tav {

// ---------------------------------------------------------------------------
// Readers

TLanguageManagerZipReader::TLanguageManagerZipReader()
    : FZipFile(std::make_unique<win::ZipArchive>()) {}

// Page "*" maps to the top-level entry "<code>.locbin"; any other page maps to
// "<code>/<page>.locbin", e.g. "de/main.locbin". A missing entry gives nullptr.
std::unique_ptr<TBytesStream> TLanguageManagerZipReader::ReadPage(const std::string& PageName,
                                                                  TLanguageISO639 Language) {
    const std::string code = LanguageCode(Language);
    std::string entry;
    if (PageName == "*") {
        entry = code + ".locbin";
    } else {
        std::string folder = code + "\\";
        // Archive entries are looked up with forward slashes, so the separator is converted.
        std::replace(folder.begin(), folder.end(), '\\', '/');
        entry = folder + PageName + ".locbin";
    }
    const std::optional<size_t> index = FZipFile->IndexOf(entry);
    if (!index)
        return nullptr;
    return std::make_unique<TBytesStream>(FZipFile->Read(*index));
}

std::vector<TLanguageISO639> TLanguageManagerZipReader::GetLanguages() {
    std::vector<ISO639_LanguageCode> codes;
    // Only top-level entries count. Each distinct two-unit code is kept once, in archive order.
    for (const std::string& name : FZipFile->FileNames()) {
        if (name.find('/') != std::string::npos)
            continue;
        // The file name without its extension; its first two characters.
        const size_t dot = name.rfind('.');
        // Taking the code as UTF-16 units means the two characters are code units, not bytes; e.g.
        // "de.locbin" gives the stem "de" and the code {'d','e'}.
        const std::u16string stem =
            Utf8ToUtf16(dot == std::string::npos ? name : name.substr(0, dot));
        if (stem.size() < 2)
            continue; // matches no language
        const ISO639_LanguageCode code{stem[0], stem[1]};
        if (std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(code);
    }
    return LanguagesFromCodes(codes);
}

TLanguageManagerResourceReader::TLanguageManagerResourceReader(const std::string& ResourceName) {
    const auto resource = win::FindResource(ResourceName);
    if (!resource)
        throw std::runtime_error("Language resource could not be opened.\r\"" + ResourceName +
                                 "\"");
    // The resource stream is kept as a member because the archive goes on reading from it.
    FResStream = *resource;
    FZipFile->Open(FResStream);
}

TLanguageManagerResourceReader::~TLanguageManagerResourceReader() {
    // The archive reads from the resource: close it first.
    FZipFile->Close();
}

// ---------------------------------------------------------------------------
// Markers

std::string MakeMarker(const std::string& Page, const std::string& Key) {
    return "[[" + Page + "@" + Key + "]]";
}

// Only text that is one whole marker is replaced. For "[[main@title]]" the inner part is
// "main@title" and '@' is at 4, giving page "main" and key "title". The split uses the first '@',
// so a key may contain '@' but a page cannot.
bool TLanguageManagerClass::ParseStrInplace(std::string& Text) {
    if (Text.size() < 4 || !Text.starts_with("[[") || !Text.ends_with("]]"))
        return false;
    const std::string inner = Text.substr(2, Text.size() - 4);
    const size_t at = inner.find('@');
    if (at == std::string::npos)
        return false;
    Text = S(inner.substr(at + 1), inner.substr(0, at));
    return true;
}

std::string TLanguageManagerClass::ParseStr(const std::string& Text) {
    std::string result = Text;
    ParseStrInplace(result);
    return result;
}

// The scan resumes after the replaced text, so a translation that itself contains "[[" is not
// scanned again. A bracketed span without '@' is left as it is and skipped.
std::string TLanguageManagerClass::ParseStrAll(const std::string& Text) {
    std::string result = Text;
    size_t start = 0;
    for (;;) {
        const size_t open = result.find("[[", start);
        if (open == std::string::npos)
            return result;
        const size_t close = result.find("]]", open);
        if (close == std::string::npos)
            return result;
        const size_t length = close + 2 - open;
        std::string candidate = result.substr(open, length);
        ParseStrInplace(candidate);
        result.replace(open, length, candidate);
        start = open + candidate.size();
    }
}

// ---------------------------------------------------------------------------
// Pages

void ParsePage(TBytesStream& Stream, TKeyList& Keys) {
    // The stable sort keeps duplicate keys in file order, so the lookup's lower_bound returns the
    // one stored first.
    Keys.clear();
    Stream.SetPosition(0);
    for (auto& [key, value] : ReadLocPage(Stream))
        Keys.push_back({std::move(key), std::move(value)});
    std::stable_sort(Keys.begin(), Keys.end(),
                     [](const auto& a, const auto& b) { return a.ID < b.ID; });
}

namespace {

// This is a linear search over the cached pages; it returns a pointer into the list, which is only
// valid until the list grows.
template <class T> T* FindID(std::vector<TListID<T>>& list, const std::string& id) {
    for (auto& entry : list)
        if (entry.ID == id)
            return &entry.Value;
    return nullptr;
}

} // namespace

TLanguageManager::TLanguageManager(TLanguageISO639 Language) : FLanguage(Language) {}

void TLanguageManager::InitializePage(const std::string& Page) {
    if (!FReader)
        throw std::runtime_error("There is no language reader assigned.");
    TKeyList keys;
    std::unique_ptr<TBytesStream> stream = FReader->ReadPage(Page, FLanguage);
    if (stream && stream->Size() > 0)
        ParsePage(*stream, keys);
    // Cached even when the package lacks the page, so it is asked only once.
    FFile.push_back({Page, std::move(keys)});
}

bool TLanguageManager::TryStringN(const std::string& Key, const std::string& Page,
                                  std::string& Value) {
    Value.clear();
    TKeyList* keys = FindID(FFile, Page);
    // The pointer is taken after InitializePage, since its push_back may move earlier entries; the
    // new page is the last one.
    if (!keys) {
        InitializePage(Page);
        keys = &FFile.back().Value;
    }
    // Sorted and stable: the first equal entry is the one stored first.
    const auto it =
        std::lower_bound(keys->begin(), keys->end(), Key,
                         [](const auto& entry, const std::string& k) { return entry.ID < k; });
    if (it == keys->end() || it->ID != Key)
        return false;
    Value = it->Value;
    return true;
}

// A missing key gives an empty string, the same result as a key stored with an empty value.
std::string TLanguageManager::StringN(const std::string& Key, const std::string& Page) {
    std::string value;
    TryStringN(Key, Page, value);
    return value;
}

std::string TLanguageManager::Str(const std::string& Key, const std::string& Page) {
    std::string value;
    if (TryStringN(Key, Page, value))
        return value;
    return MakeMarker(Page, Key);
}

TLanguageManagerWithFallback::TLanguageManagerWithFallback(TLanguageISO639 Language,
                                                           TLanguageISO639 Fallback)
    : FPrimary(std::make_unique<TLanguageManager>(Language)),
      FFallback(std::make_unique<TLanguageManager>(Fallback)) {}

// Both inner managers share one reader but keep separate page caches, one per language.
void TLanguageManagerWithFallback::SetReader(TLanguageReaderPtr Reader) {
    FReader = std::move(Reader);
    FPrimary->SetReader(FReader);
    FFallback->SetReader(FReader);
}

std::string TLanguageManagerWithFallback::StringN(const std::string& Key, const std::string& Page) {
    std::string value;
    if (FPrimary->TryStringN(Key, Page, value))
        return value;
    if (FFallback->TryStringN(Key, Page, value))
        return value;
    return {};
}

std::string TLanguageManagerWithFallback::Str(const std::string& Key, const std::string& Page) {
    std::string value;
    if (FPrimary->TryStringN(Key, Page, value))
        return value;
    // When both lookups miss, the fallback's Str returns the marker, which is built from page and
    // key only.
    return FFallback->Str(Key, Page);
}

// ---------------------------------------------------------------------------

namespace {

// This is an ASCII-only case-insensitive order. Bytes are compared as unsigned, so UTF-8 bytes
// above 127 sort after all ASCII; "Caption" and "caption" compare equal, and the stable sort keeps
// their original order.
bool LessAsciiText(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
    });
}

} // namespace

void LocalizeProperties(std::vector<TLocalizableProperty> Properties,
                        TLanguageManagerClass& Manager) {
    std::stable_sort(Properties.begin(), Properties.end(),
                     [](const auto& a, const auto& b) { return LessAsciiText(a.Name, b.Name); });
    for (const TLocalizableProperty& property : Properties) {
        // A property is skipped unless it has both a getter and a setter. The setter runs only
        // when the whole value was a marker.
        if (!property.Set || !property.Get)
            continue;
        std::string value = property.Get();
        if (Manager.ParseStrInplace(value))
            property.Set(value);
    }
}

} // namespace tav
