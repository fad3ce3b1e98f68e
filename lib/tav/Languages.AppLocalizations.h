#pragma once
// The localization package (a zip archive of ".locbin" pages, one folder per
// language, and an empty "<code>.locbin" at the root for each language it
// offers), the readers over it, and the language managers that answer for
// the text of a key on a page.

#include "tav/Languages.h"
#include "win/ZipReader.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// ---------------------------------------------------------------------------
// Readers

class TLanguageManagerReader {
public:
    virtual ~TLanguageManagerReader() = default;
    // The page's bytes, or nullptr when the package has no such page. The
    // page name "*" is the language's root entry.
    virtual std::unique_ptr<TBytesStream> ReadPage(const std::string& PageName,
                                                   TLanguageISO639 Language) = 0;
    // The languages the package offers, in package order.
    virtual std::vector<TLanguageISO639> GetLanguages() = 0;
};

// Reads from FZipFile, which someone else opens (see the resource reader).
class TLanguageManagerZipReader : public TLanguageManagerReader {
public:
    TLanguageManagerZipReader();
    std::unique_ptr<TBytesStream> ReadPage(const std::string& PageName,
                                           TLanguageISO639 Language) override;
    std::vector<TLanguageISO639> GetLanguages() override;

    win::ZipArchive& ZipFile() { return *FZipFile; }

protected:
    std::unique_ptr<win::ZipArchive> FZipFile;
};

// The package embedded in the program as a raw-data resource.
class TLanguageManagerResourceReader : public TLanguageManagerZipReader {
public:
    // Throws std::runtime_error "Language resource could not be opened.\r\"<name>\""
    // when the program has no such resource, and win::ZipError when the
    // resource is not a zip archive.
    explicit TLanguageManagerResourceReader(const std::string& ResourceName);
    ~TLanguageManagerResourceReader() override;

private:
    std::span<const uint8_t> FResStream; // lives as long as the process
};

// ---------------------------------------------------------------------------
// Managers

template <class T> struct TListID {
    std::string ID;
    T Value;
};
using TKeyList = std::vector<TListID<std::string>>;
using TPageList = std::vector<TListID<TKeyList>>;

// Readers are shared: a manager with fallback hands its reader to both inner
// managers, and it lives as long as any of them.
using TLanguageReaderPtr = std::shared_ptr<TLanguageManagerReader>;

class TLanguageManagerClass {
public:
    virtual ~TLanguageManagerClass() = default;

    virtual void SetReader(TLanguageReaderPtr Reader) = 0;
    virtual TLanguageReaderPtr GetReader() const = 0;
    virtual TLanguageISO639 GetLanguage() const = 0;
    // The text, or an empty string when no language has it.
    virtual std::string StringN(const std::string& Key, const std::string& Page) = 0;
    // The text, or the marker "[[page@key]]" when no language has it.
    virtual std::string Str(const std::string& Key, const std::string& Page) = 0;

    std::string S(const std::string& Key, const std::string& Page) { return Str(Key, Page); }
    std::string SN(const std::string& Key, const std::string& Page) { return StringN(Key, Page); }

    // When the whole text is a marker ("[[page@key]]"), replaces it by the
    // key's text (or leaves the marker when there is none) and returns true;
    // otherwise leaves it and returns false.
    bool ParseStrInplace(std::string& Text);
    std::string ParseStr(const std::string& Text);
    // Replaces every marker inside the text; inserted texts are not scanned
    // again.
    std::string ParseStrAll(const std::string& Text);
};

class TLanguageManager : public TLanguageManagerClass {
public:
    explicit TLanguageManager(TLanguageISO639 Language);

    void SetReader(TLanguageReaderPtr Reader) override { FReader = std::move(Reader); }
    TLanguageReaderPtr GetReader() const override { return FReader; }
    TLanguageISO639 GetLanguage() const override { return FLanguage; }
    std::string StringN(const std::string& Key, const std::string& Page) override;
    std::string Str(const std::string& Key, const std::string& Page) override;

    // Loads the page on first use. Page and key names are case-sensitive.
    // Throws std::runtime_error without a reader, EReadError for a damaged
    // page (which is then not cached, so a later lookup tries again).
    bool TryStringN(const std::string& Key, const std::string& Page, std::string& Value);
    void InitializePage(const std::string& Page);

    const TPageList& Pages() const { return FFile; }

private:
    TLanguageISO639 FLanguage;
    TLanguageReaderPtr FReader;
    TPageList FFile;
};

// Answers from the primary language and, key by key, from the fallback.
class TLanguageManagerWithFallback : public TLanguageManagerClass {
public:
    TLanguageManagerWithFallback(TLanguageISO639 Language, TLanguageISO639 Fallback);

    void SetReader(TLanguageReaderPtr Reader) override;
    TLanguageReaderPtr GetReader() const override { return FReader; }
    TLanguageISO639 GetLanguage() const override { return FPrimary->GetLanguage(); }
    TLanguageISO639 GetFallbackLanguage() const { return FFallback->GetLanguage(); }
    std::string StringN(const std::string& Key, const std::string& Page) override;
    std::string Str(const std::string& Key, const std::string& Page) override;

    TLanguageManager& Primary() { return *FPrimary; }
    TLanguageManager& Fallback() { return *FFallback; }

private:
    std::unique_ptr<TLanguageManager> FPrimary;
    std::unique_ptr<TLanguageManager> FFallback;
    TLanguageReaderPtr FReader;
};

// Reads the page into a key list sorted by key (a key stored twice keeps
// the text stored first). Throws EReadError for a damaged page.
void ParsePage(TBytesStream& Stream, TKeyList& Keys);

// The marker of a key on a page: "[[page@key]]".
std::string MakeMarker(const std::string& Page, const std::string& Key);

// ---------------------------------------------------------------------------
// Walking a form's string properties

// One writable string property of a component, as the walk sees it.
struct TLocalizableProperty {
    std::string Name;
    std::function<std::string()> Get;
    std::function<void(const std::string&)> Set; // empty: read-only
};

// Replaces every property value that is a whole marker by its text, in the
// order of the property names (ASCII letter case ignored). Text with a
// marker inside other text is left as it is.
void LocalizeProperties(std::vector<TLocalizableProperty> Properties,
                        TLanguageManagerClass& Manager);

} // namespace tav
