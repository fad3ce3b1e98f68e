/*
 * Implements the non-template parts of the settings managers: conversions between UTF-8 and UTF-16
 * or wide text used by ReadValue and WriteValue, and the section and key operations. Each
 * operation passes straight to the owned TIniFile, swapping the key-then-section arguments into
 * the file's section-first order. TSettingsManager's overrides only call the base versions, and
 * TSectionSettingsManager supplies its stored section on each call.
 */
#include "tav/IniSettings.h"

#include "win/Unicode.h"

namespace tav {

namespace detail {

void ThrowTypeNotSupported() {
    throw std::runtime_error("Type not supported.");
}

std::u16string ToUtf16(std::string_view text) {
    return win::Utf8ToUtf16(text);
}

// A two-byte wchar_t holds UTF-16 code units, so the UTF-16 text is copied unit by unit. Otherwise
// each wchar_t takes one whole code point, and the loop relies on NextCodePoint moving i past the
// bytes it decodes.
std::wstring ToWide(std::string_view text) {
    std::wstring out;
    if constexpr (sizeof(wchar_t) == 2) {
        for (char16_t u : ToUtf16(text))
            out += static_cast<wchar_t>(u);
    } else {
        for (size_t i = 0; i < text.size();)
            out += static_cast<wchar_t>(win::NextCodePoint(text, i));
    }
    return out;
}

std::string FromUtf16(std::u16string_view text) {
    return win::Utf16ToUtf8Lossy(text);
}

std::string FromWide(std::wstring_view text) {
    if constexpr (sizeof(wchar_t) == 2) {
        // Copies the two-byte units into a u16string so wide text goes through the same lossy
        // UTF-16 decoding.
        return FromUtf16(std::u16string(text.begin(), text.end()));
    } else {
        std::string out;
        for (wchar_t c : text)
            win::AppendUtf8(out, static_cast<char32_t>(c)); // invalid ones become U+FFFD
        return out;
    }
}

} // namespace detail

// ---- TCustomSettingsManager ----

TCustomSettingsManager::TCustomSettingsManager(std::string SettingPath)
    : FMan(std::make_unique<TIniFile>(SettingPath)), FPath(std::move(SettingPath)) {}

TCustomSettingsManager::~TCustomSettingsManager() = default;

// Exists and ValueExists make the same call and give the same answer.
bool TCustomSettingsManager::Exists(std::string_view Name, std::string_view Section) {
    return FMan->ValueExists(Section, Name);
}

std::vector<std::string> TCustomSettingsManager::GetValues(std::string_view Section) {
    return FMan->ReadSectionValues(Section);
}

bool TCustomSettingsManager::ValueExists(std::string_view Name, std::string_view Section) {
    return FMan->ValueExists(Section, Name);
}

void TCustomSettingsManager::DeleteValue(std::string_view Name, std::string_view Section) {
    FMan->DeleteKey(Section, Name);
}

std::vector<std::string> TCustomSettingsManager::GetSections() {
    return FMan->ReadSections();
}

bool TCustomSettingsManager::SectionExists(std::string_view Section) {
    return FMan->SectionExists(Section);
}

void TCustomSettingsManager::DeleteSection(std::string_view Section) {
    FMan->EraseSection(Section);
}

// ---- TSettingsManager ----

bool TSettingsManager::Exists(std::string_view Name, std::string_view Section) {
    // The qualified call skips virtual dispatch and runs the base body directly; each override
    // below does the same.
    return TCustomSettingsManager::Exists(Name, Section);
}

std::vector<std::string> TSettingsManager::GetValues(std::string_view Section) {
    return TCustomSettingsManager::GetValues(Section);
}

bool TSettingsManager::ValueExists(std::string_view Name, std::string_view Section) {
    return TCustomSettingsManager::ValueExists(Name, Section);
}

void TSettingsManager::DeleteValue(std::string_view Name, std::string_view Section) {
    TCustomSettingsManager::DeleteValue(Name, Section);
}

std::vector<std::string> TSettingsManager::GetSections() {
    return TCustomSettingsManager::GetSections();
}

bool TSettingsManager::SectionExists(std::string_view Section) {
    return TCustomSettingsManager::SectionExists(Section);
}

void TSettingsManager::DeleteSection(std::string_view Section) {
    TCustomSettingsManager::DeleteSection(Section);
}

// ---- TSectionSettingsManager ----

TSectionSettingsManager::TSectionSettingsManager(std::string SettingPath, std::string ASection)
    : TCustomSettingsManager(std::move(SettingPath)), FSection(std::move(ASection)) {}

// Calls the two-argument virtual, so a derived override still applies. FSection is read on each
// call, so SetSection retargets every later operation.
bool TSectionSettingsManager::Exists(std::string_view Name) {
    return Exists(Name, FSection);
}

std::vector<std::string> TSectionSettingsManager::GetValues() {
    return GetValues(FSection);
}

bool TSectionSettingsManager::ValueExists(std::string_view Name) {
    return ValueExists(Name, FSection);
}

void TSectionSettingsManager::DeleteValue(std::string_view Name) {
    DeleteValue(Name, FSection);
}

bool TSectionSettingsManager::SelfExists() {
    return SectionExists(FSection);
}

// Removes the whole section from the file; the manager keeps its FSection name afterwards.
void TSectionSettingsManager::DeleteSelf() {
    DeleteSection(FSection);
}

} // namespace tav
