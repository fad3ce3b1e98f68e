#pragma once
// The values a fresh environment's registry starts with: shell folders of the
// user and of all users, the Windows version, theme and accent colour.

#include <filesystem>
#include <string_view>

namespace win {

// Writes a new registry database at `databaseFile` with the seed values. The
// file appears whole or not at all (built beside it, then renamed).
void SeedRegistry(const std::filesystem::path& databaseFile, std::string_view userName);

} // namespace win
