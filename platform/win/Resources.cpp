/*
 * Keeps a process-wide map from resource name to embedded bytes. RegisterResource fills it before
 * main, FindResource looks names up with ASCII case folded, and ResourceNames lists the stored
 * spellings.
 */
#include "win/Resources.h"

#include <algorithm>
#include <map>

namespace win {
namespace {

// Folds only A to Z to lower case, so "Icon.PNG" and "icon.png" are one key, while other bytes
// compare as unsigned values. is_transparent lets find take a string_view without building a
// string.
struct FoldedLess {
    using is_transparent = void;
    static unsigned char Fold(char c) {
        auto u = static_cast<unsigned char>(c);
        return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
    }
    bool operator()(std::string_view a, std::string_view b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return Fold(x) < Fold(y); });
    }
};

struct Entry {
    std::string name;
    std::span<const uint8_t> bytes;
};

// Built during static initialization of other translation units, so it must
// exist before the first registration whatever the order of initializers.
std::map<std::string, Entry, FoldedLess>& Registry() {
    static std::map<std::string, Entry, FoldedLess> registry;
    return registry;
}

} // namespace

namespace detail {
void RegisterResource(std::string_view name, const unsigned char* begin, const unsigned char* end) {
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(begin),
                                   static_cast<size_t>(end - begin));
    // try_emplace leaves an existing entry untouched, so a later name that is equal after folding
    // keeps the first bytes and spelling.
    Registry().try_emplace(std::string(name), Entry{std::string(name), bytes});
}
} // namespace detail

std::optional<std::span<const uint8_t>> FindResource(std::string_view name) {
    auto& registry = Registry();
    auto it = registry.find(name);
    if (it == registry.end())
        return std::nullopt;
    return it->second.bytes;
}

std::vector<std::string> ResourceNames() {
    std::vector<std::string> names;
    for (const auto& [key, entry] : Registry())
        names.push_back(entry.name);
    // Sorted byte-wise with case, unlike the map's folded order, so "Zeta" comes before "alpha".
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace win
