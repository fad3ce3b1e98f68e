#pragma once
// A four-part program version (Major.Minor.Maintenance.Build), parsed from
// text and compared part by part as numbers.

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tav {

// Raised when a text cannot be converted to a number.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TVersion {
    std::uint32_t Major = 0;
    std::uint32_t Minor = 0;
    std::uint32_t Maintenance = 0;
    std::uint32_t Build = 0;

    // All parts 0.
    static const TVersion Empty;

    constexpr TVersion() = default;
    constexpr TVersion(std::uint32_t AMajor, std::uint32_t AMinor, std::uint32_t AMaintenance,
                       std::uint32_t ABuild)
        : Major(AMajor), Minor(AMinor), Maintenance(AMaintenance), Build(ABuild) {}
    // As Parse.
    explicit TVersion(std::string_view AString) { Parse(AString); }

    static TVersion Create(std::uint32_t AMajor, std::uint32_t AMinor, std::uint32_t AMaintenance,
                           std::uint32_t ABuild) {
        return {AMajor, AMinor, AMaintenance, ABuild};
    }
    static TVersion Create(std::string_view AString) { return TVersion(AString); }

    void Clear() { *this = TVersion(); }

    // The separator is ".", else ",", else "-" (the first that occurs in the
    // text); without one the whole text is the major part. Parts after the
    // fourth are ignored, missing ones are 0. Each part must be a decimal
    // number from 0 to 4294967295, blanks around it allowed; otherwise
    // EConvertError is raised and the version keeps its previous value.
    void Parse(std::string_view From);

    bool IsEmpty() const { return Major == 0 && Minor == 0 && Maintenance == 0 && Build == 0; }

    // 1 when this version is newer, -1 when older, 0 when equal.
    int CompareTo(const TVersion& Version) const;
    bool NewerThan(const TVersion& Version) const { return CompareTo(Version) == 1; }
    bool OlderThan(const TVersion& Version) const { return CompareTo(Version) == -1; }

    // All four parts, never shortened: "1.0.3.0".
    std::string ToString(std::string_view Separator = ".") const;

    friend bool operator==(const TVersion& a, const TVersion& b) { return a.CompareTo(b) == 0; }
    friend std::strong_ordering operator<=>(const TVersion& a, const TVersion& b) {
        return a.CompareTo(b) <=> 0;
    }
};

inline constexpr TVersion TVersion::Empty{};

} // namespace tav
