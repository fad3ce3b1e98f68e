#pragma once
// The app logo of a toast as the notification service gets it: a picture
// cropped to a circle (hint-crop="circle") is drawn into a PNG of its own.

#include <filesystem>
#include <optional>
#include <string>

namespace winrt::detail {

// Largest side of the drawn logo, in pixels.
inline constexpr int kLogoSize = 256;
// Pictures larger than this a side are not read.
inline constexpr int kMaxLogoSourceSide = 4096;

// Draws the centred square of the picture at source, scaled to at most
// kLogoSize a side, clipped to a circle with transparent corners, into a PNG
// in folder (created when missing); returns its path. The file is named by
// the source's path, size and modification time, so an unchanged source is
// drawn once. nullopt when the picture cannot be read or written.
std::optional<std::filesystem::path> CircleLogoPng(const std::filesystem::path& source,
                                                   const std::filesystem::path& folder);

// Where the drawn logos go: $XDG_RUNTIME_DIR/murmel-notify (the temporary
// folder when there is no runtime folder).
std::filesystem::path LogoFolder();

} // namespace winrt::detail
