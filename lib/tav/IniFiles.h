#pragma once
// An INI file object over the private-profile functions: every read goes to
// the file, every write reaches it at once. Section and key names match
// without regard to letter case. Arguments come section first, then key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// Numbers as INI files hold them.
//
// Floating point: general format with at most 15 significant digits (1.0 is
// "1", 1e15 is "1E15", 0.00001 is "1E-5"), "NAN", "INF", "-INF".
std::string FloatToStr(double value, char decimalSeparator);
// ... with the decimal separator of the user's locale.
std::string FloatToStr(double value);
// Decimal text with "." or "," as the separator, whichever the locale of the
// writer used, an optional exponent, or "NAN"/"INF"/"-INF"; blanks around
// are ignored. nullopt for anything else (thousands separators included).
std::optional<double> TryStrToFloat(std::string_view text);
// Decimal, or hexadecimal after "$" or "0x", with an optional sign.
std::optional<int64_t> TryStrToInt64(std::string_view text);

// The decimal separator of a Windows locale name ("de-DE" -> ','), and of the
// user's locale.
char LocaleDecimalSeparator(std::string_view localeName);
char UserDecimalSeparator();

class TIniFile {
public:
    explicit TIniFile(std::string FileName);
    virtual ~TIniFile() = default;
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const { return FFileName; }

    // The value, or Default when the key (or file) is missing.
    std::string ReadString(std::string_view Section, std::string_view Ident,
                           std::string_view Default) const;
    // The value, nullopt when the key is missing.
    std::optional<std::string> TryReadString(std::string_view Section,
                                             std::string_view Ident) const;
    // Default also when the value is not a number of the kind asked for.
    int32_t ReadInteger(std::string_view Section, std::string_view Ident, int32_t Default) const;
    int64_t ReadInt64(std::string_view Section, std::string_view Ident, int64_t Default) const;
    bool ReadBool(std::string_view Section, std::string_view Ident, bool Default) const;
    double ReadFloat(std::string_view Section, std::string_view Ident, double Default) const;

    // Writes throw std::runtime_error("Unable to write to <file>") when the
    // file cannot be written; the file then stays as it was.
    void WriteString(std::string_view Section, std::string_view Ident, std::string_view Value);
    void WriteInteger(std::string_view Section, std::string_view Ident, int32_t Value);
    void WriteInt64(std::string_view Section, std::string_view Ident, int64_t Value);
    void WriteBool(std::string_view Section, std::string_view Ident, bool Value); // "1" / "0"
    void WriteFloat(std::string_view Section, std::string_view Ident, double Value);

    std::vector<std::string> ReadSections() const;                        // file order
    std::vector<std::string> ReadSection(std::string_view Section) const; // key names
    // "key=value" for each key, values as ReadString gives them.
    std::vector<std::string> ReadSectionValues(std::string_view Section) const;
    // A section exists while its "[name]" line is in the file, keys or not.
    bool SectionExists(std::string_view Section) const;
    bool ValueExists(std::string_view Section, std::string_view Ident) const;

    void DeleteKey(std::string_view Section, std::string_view Ident);
    void EraseSection(std::string_view Section);

private:
    [[noreturn]] void WriteError() const;
    std::string FFileName;
};

} // namespace tav
