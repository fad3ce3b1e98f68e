#include "tav/IniSettings.h"

namespace tav {

namespace detail {

void ThrowTypeNotSupported() {
    throw std::runtime_error("Type not supported.");
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8; a byte that starts no well-formed sequence becomes U+FFFD.
template <class Sink> void DecodeUtf8(std::string_view s, Sink&& sink) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80                 ? 1
                     : c >= 0xC2 && c <= 0xDF ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len != 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            ok = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
            ok = false;
        if (!ok) {
            sink(kReplacement);
            ++i;
            continue;
        }
        sink(cp);
        i += len;
    }
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::u16string ToUtf16(std::string_view text) {
    std::u16string out;
    DecodeUtf8(text, [&](char32_t cp) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    });
    return out;
}

std::wstring ToWide(std::string_view text) {
    std::wstring out;
    if constexpr (sizeof(wchar_t) == 2) {
        for (char16_t u : ToUtf16(text))
            out += static_cast<wchar_t>(u);
    } else {
        DecodeUtf8(text, [&](char32_t cp) { out += static_cast<wchar_t>(cp); });
    }
    return out;
}

std::string FromUtf16(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            AppendUtf8(out, u); // a lone surrogate becomes U+FFFD
        }
    }
    return out;
}

std::string FromWide(std::wstring_view text) {
    if constexpr (sizeof(wchar_t) == 2) {
        return FromUtf16(std::u16string(text.begin(), text.end()));
    } else {
        std::string out;
        for (wchar_t c : text)
            AppendUtf8(out, static_cast<char32_t>(c));
        return out;
    }
}

} // namespace detail

// ---- TCustomSettingsManager ----

TCustomSettingsManager::TCustomSettingsManager(std::string SettingPath)
    : FMan(std::make_unique<TIniFile>(SettingPath)), FPath(std::move(SettingPath)) {}

TCustomSettingsManager::~TCustomSettingsManager() = default;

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

void TSectionSettingsManager::DeleteSelf() {
    DeleteSection(FSection);
}

} // namespace tav
