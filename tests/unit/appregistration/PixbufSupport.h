#pragma once
// Reading images back with gdk-pixbuf, a reader independent of ours.

#include "win/IconFile.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pixbuf {

// The image as gdk-pixbuf reads it, as RGBA; nullopt (and `error`) when it
// cannot.
std::optional<win::IconImage> Load(const std::filesystem::path& file, std::string* error = nullptr);
std::optional<win::IconImage> LoadBytes(std::span<const uint8_t> bytes, const char* type,
                                        std::string* error = nullptr);

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file);
std::filesystem::path Fixture(const std::string& name);

// Largest difference of any channel; for alpha 0 pixels only alpha counts.
int MaxDifference(const win::IconImage& a, const win::IconImage& b);

} // namespace pixbuf
