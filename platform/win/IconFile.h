#pragma once
// Icons as the shell keeps them: reading PNG and ICO images into RGBA
// pixels, and writing .ico files with the sizes the shell and the
// notification service pick from. See docs/app-registration.md.

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace win {

// An image in 8-bit RGBA, rows top to bottom, alpha not premultiplied.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // width * height * 4 bytes
    bool operator==(const IconImage&) const = default;
};

class IconFileError : public std::runtime_error {
    using runtime_error::runtime_error;
};

// Largest image accepted from a file, in pixels (width times height); also
// no side may exceed kMaxIconSide.
inline constexpr int kMaxIconSide = 4096;
inline constexpr int64_t kMaxIconPixels = int64_t(2048) * 2048;

// The sizes an .ico written by SaveIconFile holds.
inline constexpr int kIconFileSizes[] = {16, 32, 48, 256};

// Decoders. They accept every color type and bit depth of PNG (interlaced
// too) and the BMP (1, 4, 8, 24, 32 bits with the AND mask) and PNG entries
// of an .ico; of an .ico the largest entry is taken. Throw IconFileError on
// malformed or oversized input; never read outside `bytes`.
IconImage DecodePng(std::span<const uint8_t> bytes);
IconImage DecodeIco(std::span<const uint8_t> bytes);
// PNG or ICO, told apart by their signatures.
IconImage DecodeIconImage(std::span<const uint8_t> bytes);
bool IsPng(std::span<const uint8_t> bytes);
bool IsIco(std::span<const uint8_t> bytes);

// The image scaled to fit a size x size square (aspect kept, centred on
// transparent pixels), filtered in premultiplied alpha.
IconImage ScaleIconImage(const IconImage& image, int size);

// The bytes of an .ico holding the image at each of `sizes` (1..256) as a
// 32-bit BMP entry with its AND mask. Throws IconFileError for an empty image
// or a size out of range.
std::vector<uint8_t> EncodeIco(const IconImage& image, std::span<const int> sizes = kIconFileSizes);

// Reads the image file at a Windows path of the environment (PNG or ICO).
// Throws IconFileError naming the file.
IconImage LoadIconFile(std::string_view windowsPath);

// Writes EncodeIco(image) to a Windows path through a temporary file and a
// rename, replacing what was there. The folder must exist. Throws
// IconFileError naming the file.
void SaveIconFile(const IconImage& image, std::string_view windowsPath);

} // namespace win
