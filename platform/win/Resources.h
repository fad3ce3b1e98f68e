#pragma once
// Resources compiled into the executable (the RCDATA of the programs), found
// by name without regard to letter case. Programs embed them with the CMake
// function murmel_embed_resources() (cmake/EmbedResources.cmake).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace win {

// The bytes of the resource of that name (ASCII letters match in any case);
// nullopt when the executable has none. The span stays valid for the life of
// the process. Complete from main() on; a static initializer of another file
// may run before the entries are registered.
std::optional<std::span<const uint8_t>> FindResource(std::string_view name);

// Names of all embedded resources as they were given, sorted.
std::vector<std::string> ResourceNames();

namespace detail {
// Called by the generated code before main(). A name given twice keeps its
// first bytes; the CMake function refuses that case already.
void RegisterResource(std::string_view name, const unsigned char* begin, const unsigned char* end);
} // namespace detail

} // namespace win
