#pragma once
// Settings managers: typed reading and writing with defaults on top of an
// INI file. In every two-string operation the key name comes first and the
// section second.
//
// ReadValue<T> returns Default only when the key is missing; a present value
// that cannot be read gives 0, false, 0.0 or "". Kinds of T:
//   integers (not the character types)  decimal text
//   enumerations, bool included          the ordinal as decimal text ("1")
//   floating point                       general format, 15 significant
//                                        digits, the locale's separator;
//                                        read with "." or ","
//   std::string, std::u8string, std::u16string, std::wstring   as is (UTF-8)
// Any other T throws std::runtime_error("Type not supported."); a write then
// writes nothing.

#include "tav/IniFiles.h"

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tav {

namespace detail {

template <class T>
inline constexpr bool kIsCharacter =
    std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

template <class T>
inline constexpr bool kIsInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !kIsCharacter<T>;

template <class T>
inline constexpr bool kIsEnumeration = std::is_same_v<T, bool> || std::is_enum_v<T>;

template <class T>
inline constexpr bool kIsText =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::u8string> ||
    std::is_same_v<T, std::u16string> || std::is_same_v<T, std::wstring>;

[[noreturn]] void ThrowTypeNotSupported();

// UTF-8 to and from the other text kinds.
std::u16string ToUtf16(std::string_view text);
std::wstring ToWide(std::string_view text);
std::string FromUtf16(std::u16string_view text);
std::string FromWide(std::wstring_view text);

template <class T> T TextFromUtf8(const std::string& text) {
    if constexpr (std::is_same_v<T, std::string>)
        return text;
    else if constexpr (std::is_same_v<T, std::u8string>)
        return std::u8string(text.begin(), text.end());
    else if constexpr (std::is_same_v<T, std::u16string>)
        return ToUtf16(text);
    else
        return ToWide(text);
}

template <class T> std::string TextToUtf8(const T& text) {
    if constexpr (std::is_same_v<T, std::string>)
        return text;
    else if constexpr (std::is_same_v<T, std::u8string>)
        return std::string(text.begin(), text.end());
    else if constexpr (std::is_same_v<T, std::u16string>)
        return FromUtf16(text);
    else
        return FromWide(text);
}

} // namespace detail

class TCustomSettingsManager {
public:
    // The file need not exist; it is created by the first write.
    explicit TCustomSettingsManager(std::string SettingPath);
    virtual ~TCustomSettingsManager();
    TCustomSettingsManager(const TCustomSettingsManager&) = delete;
    TCustomSettingsManager& operator=(const TCustomSettingsManager&) = delete;

    TIniFile& Ini() const { return *FMan; }
    const std::string& FilePath() const { return FPath; }

    virtual bool Exists(std::string_view Name, std::string_view Section);
    // "key=value" lines of the section, in file order.
    virtual std::vector<std::string> GetValues(std::string_view Section);
    virtual bool ValueExists(std::string_view Name, std::string_view Section);
    virtual void DeleteValue(std::string_view Name, std::string_view Section);
    virtual std::vector<std::string> GetSections();
    virtual bool SectionExists(std::string_view Section);
    virtual void DeleteSection(std::string_view Section);

    template <class T>
    T ReadValue(std::string_view Name, std::string_view Section, const T& Default);
    template <class T>
    void WriteValue(std::string_view Name, std::string_view Section, const T& Value);

protected:
    std::unique_ptr<TIniFile> FMan;
    std::string FPath;
};

class TSettingsManager : public TCustomSettingsManager {
public:
    using TCustomSettingsManager::TCustomSettingsManager;

    bool Exists(std::string_view Name, std::string_view Section) override;
    std::vector<std::string> GetValues(std::string_view Section) override;
    bool ValueExists(std::string_view Name, std::string_view Section) override;
    void DeleteValue(std::string_view Name, std::string_view Section) override;
    std::vector<std::string> GetSections() override;
    bool SectionExists(std::string_view Section) override;
    void DeleteSection(std::string_view Section) override;
};

// A settings manager bound to one section of its file.
class TSectionSettingsManager : public TCustomSettingsManager {
public:
    TSectionSettingsManager(std::string SettingPath, std::string ASection);

    const std::string& Section() const { return FSection; }
    void SetSection(std::string ASection) { FSection = std::move(ASection); }

    using TCustomSettingsManager::DeleteValue;
    using TCustomSettingsManager::Exists;
    using TCustomSettingsManager::GetValues;
    using TCustomSettingsManager::ReadValue;
    using TCustomSettingsManager::ValueExists;
    using TCustomSettingsManager::WriteValue;

    bool Exists(std::string_view Name);
    std::vector<std::string> GetValues();
    bool ValueExists(std::string_view Name);
    void DeleteValue(std::string_view Name);
    bool SelfExists();
    void DeleteSelf();

    template <class T> T ReadValue(std::string_view Name, const T& Default) {
        return TCustomSettingsManager::ReadValue<T>(Name, FSection, Default);
    }
    template <class T> void WriteValue(std::string_view Name, const T& Value) {
        TCustomSettingsManager::WriteValue<T>(Name, FSection, Value);
    }

protected:
    std::string FSection;
};

template <class T>
T TCustomSettingsManager::ReadValue(std::string_view Name, std::string_view Section,
                                    const T& Default) {
    // One read of the file answers both "is the key there?" and its value.
    const std::optional<std::string> text = FMan->TryReadString(Section, Name);
    if (!text)
        return Default;
    if constexpr (detail::kIsInteger<T> || detail::kIsEnumeration<T>) {
        const auto stored = TryStrToInt64(*text);
        if constexpr (std::is_same_v<T, bool>) {
            // The ordinal's low byte, as a one-byte enumeration holds it.
            return stored && static_cast<uint8_t>(*stored) != 0;
        } else if constexpr (std::is_enum_v<T>) {
            using U = std::make_unsigned_t<std::underlying_type_t<T>>;
            return static_cast<T>(static_cast<U>(stored.value_or(0)));
        } else {
            if (!stored || !std::in_range<T>(*stored))
                return T{0};
            return static_cast<T>(*stored);
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(TryStrToFloat(*text).value_or(0.0));
    } else if constexpr (detail::kIsText<T>) {
        return detail::TextFromUtf8<T>(*text);
    } else {
        detail::ThrowTypeNotSupported();
    }
}

template <class T>
void TCustomSettingsManager::WriteValue(std::string_view Name, std::string_view Section,
                                        const T& Value) {
    if constexpr (detail::kIsInteger<T>) {
        FMan->WriteString(Section, Name, std::to_string(Value));
    } else if constexpr (std::is_same_v<T, bool>) {
        FMan->WriteString(Section, Name, Value ? "1" : "0");
    } else if constexpr (std::is_enum_v<T>) {
        FMan->WriteString(Section, Name,
                          std::to_string(static_cast<std::underlying_type_t<T>>(Value)));
    } else if constexpr (std::is_floating_point_v<T>) {
        FMan->WriteString(Section, Name, FloatToStr(static_cast<double>(Value)));
    } else if constexpr (detail::kIsText<T>) {
        FMan->WriteString(Section, Name, detail::TextToUtf8(Value));
    } else {
        detail::ThrowTypeNotSupported();
    }
}

} // namespace tav
