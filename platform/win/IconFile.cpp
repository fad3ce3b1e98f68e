/*
 * Decodes PNG and ICO icons into RGBA images, scales them, and writes multi-size ICO files.
 * DecodeIconImage picks a decoder by signature. DecodeIco tries its entries largest first, hands
 * each to DecodePng or the bitmap decoder, and reports the first error only if none succeeds.
 * DecodePng checks chunk CRCs, gathers palette, transparency and compressed data, inflates exactly
 * the size the header implies, and unfilters rows pass by pass into the output. ScaleIconImage
 * resamples with premultiplied alpha into a centred square, which EncodeIco uses for each size it
 * writes; LoadIconFile and SaveIconFile map Windows paths to host files and add the path to any
 * failure.
 */
#include "win/IconFile.h"

#include "win/AtomicFile.h"
#include "win/Paths.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gio/gio.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace win {

namespace {

// Every decoding and encoding failure leaves through this throw, so callers need to catch only
// IconFileError.
[[noreturn]] void Fail(const std::string& why) {
    throw IconFileError(why);
}

// PNG lengths and CRCs are big-endian, while the ICO and bitmap fields below are little-endian.
uint32_t BE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// The bytes are promoted to int before shifting, so p[1] << 8 keeps its bits until the final
// narrowing.
uint16_t LE16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t LE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes the low byte first; bits above 16 are dropped.
void PutLE16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The 64-bit arguments keep width * height from overflowing before the comparison. Zero or
// negative sides are rejected, for example a bitmap whose height field is negative.
void CheckDimensions(int64_t width, int64_t height, const char* what) {
    if (width <= 0 || height <= 0)
        Fail(std::string(what) + ": empty image");
    if (width > kMaxIconSide || height > kMaxIconSide || width * height > kMaxIconPixels)
        Fail(std::string(what) + ": image of " + std::to_string(width) + "x" +
             std::to_string(height) + " pixels is too large");
}

// Built once on first use; the language makes initialising this local static thread-safe. Entry n
// is byte n after eight shift-and-xor steps, the table form of the CRC-32 that PNG chunks carry.
const std::array<uint32_t, 256>& CrcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Starts and ends with all bits inverted, as the PNG chunk CRC requires. Callers pass the chunk
// type and data together.
uint32_t Crc32(const uint8_t* data, size_t size) {
    const auto& table = CrcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Inflates a zlib stream into exactly `expected` bytes; data past them is
// ignored, as PNG decoders do. The buffer grows with the data, so a small
// file cannot make us reserve what its header merely claims.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& input, size_t expected) {
    // The output grows in 1 MiB steps, capped at expected. For expected 2,621,440 bytes the buffer
    // is sized 1,048,576, then 2,097,152, then 2,621,440.
    constexpr size_t kStep = 1 << 20;
    std::vector<uint8_t> out;
    GZlibDecompressor* inflater = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB);
    size_t read = 0;
    size_t written = 0;
    std::string error;
    while (written < expected) {
        out.resize(std::min(expected, written + kStep));
        gsize n_in = 0;
        gsize n_out = 0;
        GError* err = nullptr;
        // G_CONVERTER_INPUT_AT_END is passed because the whole compressed stream is already in
        // memory.
        const GConverterResult result = g_converter_convert(
            G_CONVERTER(inflater), input.data() + read, input.size() - read, out.data() + written,
            out.size() - written, G_CONVERTER_INPUT_AT_END, &n_in, &n_out, &err);
        if (result == G_CONVERTER_ERROR) {
            error = err && err->message ? err->message : "inflate failed";
            g_clear_error(&err);
            break;
        }
        read += n_in;
        written += n_out;
        // Stops at the end of the zlib stream, or when a call makes no progress; without that
        // check, input that runs out early would loop forever.
        if (result == G_CONVERTER_FINISHED || (n_in == 0 && n_out == 0))
            break;
    }
    g_object_unref(inflater);
    // Short output is reported as truncation unless zlib supplied an error message.
    if (written < expected)
        Fail("PNG: image data " +
             (error.empty() ? std::string("is truncated") : "is corrupt (" + error + ")"));
    return out;
}

// Picks whichever of left, up and upper-left is nearest to a + b - c, preferring left and then up
// on ties. For a=10, b=20, c=15, p is 15, pa=5, pb=5 and pc=0, so 15 is chosen.
uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

struct PngHeader {
    int width = 0;
    int height = 0;
    int depth = 0;
    int colorType = 0;
    int interlace = 0;
    // Derived from colorType by ChannelsOf, not read from the file.
    int channels = 0;
};

struct PngColors {
    std::vector<std::array<uint8_t, 3>> palette;
    std::vector<uint8_t> paletteAlpha;
    bool hasKey = false;
    // Holds raw samples at the image's own depth, so the comparison happens before scaling to 8
    // bits.
    uint16_t key[3] = {0, 0, 0}; // tRNS of gray (key[0]) or RGB images
};

// Unknown colour types give 0, but DepthAllowed rejects them in IHDR, so channels is never 0
// afterwards.
int ChannelsOf(int colorType) {
    switch (colorType) {
    case 0:
        return 1;
    case 2:
        return 3;
    case 3:
        return 1;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 0;
    }
}

bool DepthAllowed(int colorType, int depth) {
    switch (colorType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// Rounds up to whole bytes. A 10-pixel 1-bit gray row needs (10+7)/8 = 2 bytes, and a 3-pixel
// 16-bit RGBA row needs 24.
size_t RowBytes(const PngHeader& h, int width) {
    return (size_t(width) * size_t(h.channels * h.depth) + 7) / 8;
}

// First pixel and step of one interlace pass, in full-image coordinates.
struct Pass {
    int x0, y0, dx, dy;
};
constexpr Pass kSinglePass[] = {{0, 0, 1, 1}};
constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Pixels a pass covers along one axis. Width 10, start 4 and step 8 give (10-4+7)/8 = 1; width 3
// with start 4 gives 0, so that pass is skipped.
int PassExtent(int size, int start, int step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

// One pixel of an unfiltered row as RGBA.
void PixelOf(const PngHeader& h, const PngColors& colors, const uint8_t* row, int x,
             uint8_t* rgba) {
    // Samples below 8 bits are packed from the high bit down. At depth 2, sample 3 is bit offset 6
    // of byte 0, so the shift is 8-2-6 = 0.
    auto sample = [&](int channel) -> unsigned {
        const size_t index = size_t(x) * h.channels + channel;
        if (h.depth == 16)
            return unsigned(row[2 * index]) << 8 | row[2 * index + 1];
        if (h.depth == 8)
            return row[index];
        const size_t bit = index * h.depth;
        const int shift = 8 - h.depth - int(bit % 8);
        return (row[bit / 8] >> shift) & ((1u << h.depth) - 1);
    };
    // Low depths are stretched to the full range, so a 2-bit value 2 becomes 2*255/3 = 170. 16-bit
    // samples keep only their high byte.
    auto to8 = [&](unsigned v) -> uint8_t {
        if (h.depth == 16)
            return uint8_t(v >> 8);
        if (h.depth == 8)
            return uint8_t(v);
        return uint8_t(v * 255 / ((1u << h.depth) - 1));
    };
    switch (h.colorType) {
    case 0: {
        const unsigned g = sample(0);
        rgba[0] = rgba[1] = rgba[2] = to8(g);
        // Transparent only on an exact match with the tRNS key; every other pixel is opaque.
        rgba[3] = colors.hasKey && g == colors.key[0] ? 0 : 255;
        break;
    }
    case 2: {
        const unsigned r = sample(0), g = sample(1), b = sample(2);
        rgba[0] = to8(r);
        rgba[1] = to8(g);
        rgba[2] = to8(b);
        rgba[3] = colors.hasKey && r == colors.key[0] && g == colors.key[1] && b == colors.key[2]
                      ? 0
                      : 255;
        break;
    }
    case 3: {
        const unsigned index = sample(0);
        // One out-of-range index fails the whole decode.
        if (index >= colors.palette.size())
            Fail("PNG: palette index " + std::to_string(index) + " out of range");
        rgba[0] = colors.palette[index][0];
        rgba[1] = colors.palette[index][1];
        rgba[2] = colors.palette[index][2];
        // Palette entries beyond the tRNS list are opaque.
        rgba[3] = index < colors.paletteAlpha.size() ? colors.paletteAlpha[index] : 255;
        break;
    }
    case 4:
        rgba[0] = rgba[1] = rgba[2] = to8(sample(0));
        rgba[3] = to8(sample(1));
        break;
    // Only colour type 6 can reach this branch, since DepthAllowed has rejected every other value.
    default: // 6
        for (int c = 0; c < 4; ++c)
            rgba[c] = to8(sample(c));
        break;
    }
}

// The source pixels one output pixel draws on: their first index and one normalised weight each.
struct Resample {
    int first = 0;
    std::vector<float> weights;
};

// Triangle filter whose support widens with the reduction, so a downscale
// averages every source pixel it covers and an upscale interpolates.
std::vector<Resample> ResampleWeights(int from, int to) {
    std::vector<Resample> result(to);
    // A scale above 1 means shrinking. The radius is at least 1, so enlarging blends the two
    // nearest source pixels.
    const double scale = double(from) / to;
    const double radius = std::max(1.0, scale);
    for (int i = 0; i < to; ++i) {
        // Maps the output pixel's centre into source coordinates. For 64 to 16, output 0 has
        // centre 1.5 and radius 4, covering j=0..5 with weights 0.625, 0.875, 0.875, 0.625, 0.375
        // and 0.125.
        const double center = (i + 0.5) * scale - 0.5;
        int lo = std::max(0, int(std::ceil(center - radius)));
        int hi = std::min(from - 1, int(std::floor(center + radius)));
        Resample& r = result[i];
        r.first = lo;
        double sum = 0;
        for (int j = lo; j <= hi; ++j) {
            const double w = std::max(0.0, 1.0 - std::abs(j - center) / radius);
            r.weights.push_back(float(w));
            sum += w;
        }
        if (sum <= 0) { // cannot happen: the nearest pixel is always within reach
            r.first = std::clamp(int(std::lround(center)), 0, from - 1);
            r.weights.assign(1, 1.0f);
            sum = 1;
        }
        // Dividing by the sum makes the weights add up to 1, so a flat area keeps its value (the
        // 3.5 in the example above).
        for (auto& w : r.weights)
            w = float(w / sum);
    }
    return result;
}

// Reads an uncompressed bitmap entry: the header fields at fixed offsets, an optional palette,
// bottom-up colour rows, then an optional 1-bit AND mask.
IconImage DecodeBmpEntry(std::span<const uint8_t> data) {
    if (data.size() < 40)
        Fail("ICO: bitmap header is truncated");
    const uint32_t headerSize = LE32(&data[0]);
    if (headerSize < 40 || headerSize > data.size())
        Fail("ICO: bad bitmap header size");
    // Cast through int32_t so a negative (top-down) height fails CheckDimensions instead of
    // becoming huge.
    const int64_t width = int32_t(LE32(&data[4]));
    const int64_t fullHeight = int32_t(LE32(&data[8]));
    const unsigned bpp = LE16(&data[14]);
    const uint32_t compression = LE32(&data[16]);
    const uint32_t colorsUsed = LE32(&data[32]);
    if (compression != 0)
        Fail("ICO: compressed bitmaps are not supported");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        Fail("ICO: bitmaps of " + std::to_string(bpp) + " bits are not supported");
    // The height field also counts the mask rows, so a 32x32 entry stores 64.
    const int64_t height = fullHeight / 2; // the AND mask is counted in
    CheckDimensions(width, height, "ICO");

    size_t offset = headerSize;
    std::vector<std::array<uint8_t, 3>> palette;
    if (bpp <= 8) {
        // A count of 0 means a full palette of 2^bpp entries. Each entry is 4 bytes, stored blue,
        // green, red, unused.
        const uint32_t count = colorsUsed ? colorsUsed : (1u << bpp);
        if (count > 256 || offset + size_t(count) * 4 > data.size())
            Fail("ICO: bad palette");
        for (uint32_t i = 0; i < count; ++i, offset += 4)
            palette.push_back({data[offset + 2], data[offset + 1], data[offset]});
    }
    const size_t w = size_t(width);
    const size_t h = size_t(height);
    // Rows are padded to 4 bytes. A 24-bit row 5 pixels wide takes (120+31)/32*4 = 16 bytes, and
    // its mask row takes 4.
    const size_t xorStride = (w * bpp + 31) / 32 * 4;
    const size_t andStride = (w + 31) / 32 * 4;
    if (offset + xorStride * h > data.size())
        Fail("ICO: bitmap is truncated");
    const uint8_t* xorBits = &data[offset];
    offset += xorStride * h;
    // Some writers leave out the mask of 32-bit entries; alpha serves then.
    const uint8_t* andBits = offset + andStride * h <= data.size() ? &data[offset] : nullptr;

    IconImage image;
    image.width = int(width);
    image.height = int(height);
    image.rgba.resize(w * h * 4);
    bool anyAlpha = false;
    for (size_t y = 0; y < h; ++y) {
        // Rows are stored bottom-up, so output row y reads stored row h-1-y.
        const uint8_t* row = xorBits + (h - 1 - y) * xorStride;
        uint8_t* out = &image.rgba[y * w * 4];
        for (size_t x = 0; x < w; ++x, out += 4) {
            if (bpp == 32) {
                out[0] = row[x * 4 + 2];
                out[1] = row[x * 4 + 1];
                out[2] = row[x * 4];
                out[3] = row[x * 4 + 3];
                anyAlpha = anyAlpha || out[3] != 0;
            } else if (bpp == 24) {
                out[0] = row[x * 3 + 2];
                out[1] = row[x * 3 + 1];
                out[2] = row[x * 3];
                out[3] = 255;
            } else {
                const size_t bit = x * bpp;
                const unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                if (index >= palette.size())
                    Fail("ICO: palette index out of range");
                out[0] = palette[index][0];
                out[1] = palette[index][1];
                out[2] = palette[index][2];
                out[3] = 255;
            }
        }
    }
    // A 32-bit entry with any nonzero alpha keeps its alpha, and the mask is ignored.
    if (bpp == 32 && anyAlpha)
        return image;
    if (!andBits) {
        // A 32-bit entry with all-zero alpha and no mask would otherwise be fully invisible.
        if (bpp == 32) // no alpha and no mask: opaque
            for (size_t i = 3; i < image.rgba.size(); i += 4)
                image.rgba[i] = 255;
        return image;
    }
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = andBits + (h - 1 - y) * andStride;
        for (size_t x = 0; x < w; ++x) {
            // A mask bit of 1 means transparent; bits run from the high bit of each byte.
            const bool transparent = (row[x / 8] >> (7 - x % 8)) & 1;
            image.rgba[(y * w + x) * 4 + 3] = transparent ? 0 : 255;
        }
    }
    return image;
}

// Refuses anything that is not a regular file or is over 64 MiB (64 << 20) before allocating.
// Reads to end of file and retries on EINTR; a read error or a file shorter than fstat reported
// simply returns fewer bytes.
std::vector<uint8_t> ReadHostFile(const std::filesystem::path& file, const std::string& name) {
    constexpr off_t kMaxFile = 64 << 20;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("Cannot read icon " + name + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFile) {
        ::close(fd);
        Fail("Cannot read icon " + name + ": not a file of at most 64 MB");
    }
    std::vector<uint8_t> bytes(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

} // namespace

// Compares the first eight bytes with the PNG file signature.
bool IsPng(std::span<const uint8_t> bytes) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return bytes.size() >= 8 && std::equal(kSignature, kSignature + 8, bytes.begin());
}

// Checks the directory header: reserved field 0, type 1, and a nonzero count. Only type 1 is
// recognised here, although DecodeIco itself also accepts type 2.
bool IsIco(std::span<const uint8_t> bytes) {
    return bytes.size() >= 6 && LE16(&bytes[0]) == 0 && LE16(&bytes[2]) == 1 && LE16(&bytes[4]) > 0;
}

IconImage DecodePng(std::span<const uint8_t> bytes) {
    if (!IsPng(bytes))
        Fail("PNG: no PNG signature");
    PngHeader h;
    PngColors colors;
    std::vector<uint8_t> compressed;
    bool haveHeader = false;
    size_t pos = 8;
    while (true) {
        // The length check below keeps pos within the data, so this subtraction cannot wrap. Each
        // chunk needs 12 bytes for its length, type and CRC.
        if (bytes.size() - pos < 12)
            Fail("PNG: file is truncated");
        const uint32_t length = BE32(&bytes[pos]);
        const uint8_t* type = &bytes[pos + 4];
        // Compared against the remaining size rather than pos + length, so a huge length cannot
        // overflow.
        if (length > bytes.size() - pos - 12)
            Fail("PNG: chunk runs past the end of the file");
        const uint8_t* data = type + 4;
        // A clear bit 5 in the first type byte (an upper-case letter) marks a critical chunk.
        const bool critical = !(type[0] & 0x20);
        const bool crcGood = Crc32(type, length + 4) == BE32(data + length);
        pos += 12 + size_t(length);
        const std::string name(reinterpret_cast<const char*>(type), 4);
        if (!crcGood) {
            if (critical)
                Fail("PNG: CRC error in chunk " + name);
            // An ancillary chunk with a bad CRC is skipped rather than failing the image.
            continue;
        }
        if (!haveHeader && name != "IHDR")
            Fail("PNG: IHDR is not the first chunk");
        if (name == "IHDR") {
            if (haveHeader || length != 13)
                Fail("PNG: bad IHDR");
            const uint32_t width = BE32(data);
            const uint32_t height = BE32(data + 4);
            CheckDimensions(width, height, "PNG");
            h.width = int(width);
            h.height = int(height);
            h.depth = data[8];
            h.colorType = data[9];
            h.interlace = data[12];
            h.channels = ChannelsOf(h.colorType);
            if (!DepthAllowed(h.colorType, h.depth))
                Fail("PNG: bad color type or bit depth");
            // Compression and filter methods must be 0, and interlace must be 0 (none) or 1
            // (Adam7).
            if (data[10] != 0 || data[11] != 0 || h.interlace > 1)
                Fail("PNG: unknown compression, filter or interlace method");
            haveHeader = true;
        } else if (name == "PLTE") {
            // Allows 1 to 256 entries of 3 bytes each. A later PLTE replaces an earlier one.
            if (length % 3 != 0 || length == 0 || length > 768)
                Fail("PNG: bad palette");
            colors.palette.clear();
            for (uint32_t i = 0; i < length; i += 3)
                colors.palette.push_back({data[i], data[i + 1], data[i + 2]});
        } else if (name == "tRNS") {
            // Chooses by the colour type from IHDR: palette images get one alpha byte per entry
            // (at most 256), while gray and RGB keys that are too short are ignored.
            if (h.colorType == 3) {
                colors.paletteAlpha.assign(data, data + std::min<uint32_t>(length, 256));
            } else if (h.colorType == 0 && length >= 2) {
                colors.hasKey = true;
                colors.key[0] = uint16_t(data[0] << 8 | data[1]);
            } else if (h.colorType == 2 && length >= 6) {
                colors.hasKey = true;
                for (int c = 0; c < 3; ++c)
                    colors.key[c] = uint16_t(data[2 * c] << 8 | data[2 * c + 1]);
            }
        } else if (name == "IDAT") {
            // The data of all IDAT chunks forms one zlib stream, so they are concatenated in
            // order.
            compressed.insert(compressed.end(), data, data + length);
        } else if (name == "IEND") {
            break;
        } else if (critical) {
            Fail("PNG: unknown critical chunk " + name);
        }
    }
    if (h.colorType == 3 && colors.palette.empty())
        Fail("PNG: palette image without palette");
    if (compressed.empty())
        Fail("PNG: no image data");

    const std::span<const Pass> passes =
        h.interlace ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kSinglePass);
    // Each row of every nonempty pass carries one extra filter byte. A non-interlaced 16x16 8-bit
    // RGBA image expects 16 * (64 + 1) = 1040 bytes.
    size_t expected = 0;
    for (const auto& p : passes) {
        const int pw = PassExtent(h.width, p.x0, p.dx);
        const int ph = PassExtent(h.height, p.y0, p.dy);
        if (pw && ph)
            expected += size_t(ph) * (RowBytes(h, pw) + 1);
    }
    std::vector<uint8_t> raw = Inflate(compressed, expected);

    IconImage image;
    image.width = h.width;
    image.height = h.height;
    image.rgba.resize(size_t(h.width) * h.height * 4);
    // The filters' distance to the left neighbour in bytes, at least 1 for sub-byte depths: 6 for
    // 16-bit RGB, 1 for 1-bit gray.
    const size_t bpp = std::max<size_t>(1, size_t(h.channels * h.depth) / 8);
    size_t at = 0;
    for (const auto& p : passes) {
        const int pw = PassExtent(h.width, p.x0, p.dx);
        const int ph = PassExtent(h.height, p.y0, p.dy);
        if (!pw || !ph)
            continue;
        const size_t rowBytes = RowBytes(h, pw);
        // Reset to zeros at the start of every pass, since the filters treat the row above a
        // pass's first row as zero.
        std::vector<uint8_t> previous(rowBytes, 0);
        for (int y = 0; y < ph; ++y) {
            const uint8_t filter = raw[at];
            uint8_t* row = &raw[at + 1];
            // raw holds exactly expected bytes, and this walk consumes the same rows that expected
            // counted.
            at += rowBytes + 1;
            for (size_t i = 0; i < rowBytes; ++i) {
                const int left = i >= bpp ? row[i - bpp] : 0;
                const int up = previous[i];
                const int upLeft = i >= bpp ? previous[i - bpp] : 0;
                switch (filter) {
                case 0:
                    break;
                case 1:
                    row[i] = uint8_t(row[i] + left);
                    break;
                case 2:
                    row[i] = uint8_t(row[i] + up);
                    break;
                case 3:
                    // The sum is formed in int and halved with truncation, so (255+255)/2 gives
                    // 255 without wrapping.
                    row[i] = uint8_t(row[i] + (left + up) / 2);
                    break;
                case 4:
                    row[i] = uint8_t(row[i] + Paeth(left, up, upLeft));
                    break;
                default:
                    Fail("PNG: unknown filter type " + std::to_string(filter));
                }
            }
            // The next row's up and upper-left values must be the unfiltered bytes, so the row is
            // saved after decoding.
            std::copy(row, row + rowBytes, previous.begin());
            // Pass pixel (x, y) lands at (x0 + x*dx, y0 + y*dy) in the full image.
            const size_t outY = size_t(p.y0) + size_t(y) * p.dy;
            for (int x = 0; x < pw; ++x) {
                const size_t outX = size_t(p.x0) + size_t(x) * p.dx;
                PixelOf(h, colors, row, x, &image.rgba[(outY * h.width + outX) * 4]);
            }
        }
    }
    return image;
}

IconImage DecodeIco(std::span<const uint8_t> bytes) {
    if (bytes.size() < 6 || LE16(&bytes[0]) != 0 || (LE16(&bytes[2]) != 1 && LE16(&bytes[2]) != 2))
        Fail("ICO: not an icon file");
    const size_t count = LE16(&bytes[4]);
    if (count == 0 || 6 + 16 * count > bytes.size())
        Fail("ICO: directory is truncated");
    struct Entry {
        int size;
        int bits;
        std::span<const uint8_t> data;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = &bytes[6 + 16 * i];
        // A stored width or height of 0 stands for 256.
        const int w = e[0] ? e[0] : 256;
        const int h = e[1] ? e[1] : 256;
        const uint32_t size = LE32(e + 8);
        const uint32_t offset = LE32(e + 12);
        // Entries that are empty or lie partly outside the file are skipped. The size is compared
        // with the remaining bytes so offset + size cannot overflow.
        if (offset > bytes.size() || size > bytes.size() - offset || size == 0)
            continue;
        // The span points into bytes, so entries are valid only while the caller's buffer is.
        entries.push_back({w * h, LE16(e + 6), bytes.subspan(offset, size)});
    }
    if (entries.empty())
        Fail("ICO: no entry lies within the file");
    // Largest area first, then higher bit count. The stable sort keeps directory order among equal
    // entries.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.size != b.size ? a.size > b.size : a.bits > b.bits;
    });
    std::string error;
    // The first entry that decodes is returned. Failures move on to the next entry, and only the
    // first error message is kept.
    for (const auto& entry : entries) {
        try {
            return IsPng(entry.data) ? DecodePng(entry.data) : DecodeBmpEntry(entry.data);
        } catch (const IconFileError& e) {
            if (error.empty())
                error = e.what();
        }
    }
    Fail(error);
}

IconImage DecodeIconImage(std::span<const uint8_t> bytes) {
    if (IsPng(bytes))
        return DecodePng(bytes);
    if (IsIco(bytes))
        return DecodeIco(bytes);
    Fail("Not a PNG or ICO image");
}

// Keeps the aspect ratio inside a square of `size`. For a 100x50 image scaled to 32, dw is 32 and
// dh is 16, centred with top = 8.
IconImage ScaleIconImage(const IconImage& image, int size) {
    if (size <= 0 || size > kMaxIconSide)
        Fail("Icon size " + std::to_string(size) + " is out of range");
    CheckDimensions(image.width, image.height, "Icon");
    const size_t sw = size_t(image.width);
    const size_t sh = size_t(image.height);
    if (image.rgba.size() != sw * sh * 4)
        Fail("Icon: pixel data does not match the size");
    int dw = size;
    int dh = size;
    if (image.width > image.height)
        dh = std::max(1, int(std::lround(double(image.height) * size / image.width)));
    else if (image.height > image.width)
        dw = std::max(1, int(std::lround(double(image.width) * size / image.height)));

    // Colours are premultiplied by alpha, so colours hidden under transparent pixels do not bleed
    // into visible ones.
    std::vector<float> source(sw * sh * 4);
    for (size_t i = 0; i < sw * sh; ++i) {
        const float a = image.rgba[i * 4 + 3] / 255.0f;
        for (int c = 0; c < 3; ++c)
            source[i * 4 + c] = image.rgba[i * 4 + c] * a;
        source[i * 4 + 3] = image.rgba[i * 4 + 3];
    }
    const auto across = ResampleWeights(image.width, dw);
    const auto down = ResampleWeights(image.height, dh);
    // Resamples in two passes: horizontally into dw x sh rows, then vertically from those rows.
    std::vector<float> rows(size_t(dw) * sh * 4, 0.0f);
    for (size_t y = 0; y < sh; ++y)
        for (int x = 0; x < dw; ++x) {
            const Resample& r = across[x];
            float* out = &rows[(y * dw + x) * 4];
            for (size_t k = 0; k < r.weights.size(); ++k) {
                const float* in = &source[(y * sw + r.first + k) * 4];
                for (int c = 0; c < 4; ++c)
                    out[c] += in[c] * r.weights[k];
            }
        }

    IconImage result;
    result.width = size;
    result.height = size;
    result.rgba.assign(size_t(size) * size * 4, 0);
    // The margins around a non-square image stay fully transparent zeros.
    const int left = (size - dw) / 2;
    const int top = (size - dh) / 2;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const Resample& r = down[y];
            for (size_t k = 0; k < r.weights.size(); ++k) {
                const float* in = &rows[((r.first + k) * dw + x) * 4];
                for (int c = 0; c < 4; ++c)
                    acc[c] += in[c] * r.weights[k];
            }
            uint8_t* out = &result.rgba[((size_t(top) + y) * size + left + x) * 4];
            const long alpha = std::clamp(std::lround(acc[3]), 0L, 255L);
            out[3] = uint8_t(alpha);
            // Fully transparent output pixels keep zero colour, which also avoids dividing by
            // zero.
            if (alpha == 0)
                continue;
            for (int c = 0; c < 3; ++c)
                out[c] = uint8_t(std::clamp(std::lround(acc[c] * 255.0f / acc[3]), 0L, 255L));
        }
    return result;
}

std::vector<uint8_t> EncodeIco(const IconImage& image, std::span<const int> sizes) {
    // The directory count is a 16-bit field, which limits the number of sizes.
    if (sizes.empty() || sizes.size() > 0xFFFF)
        Fail("ICO: no sizes to write");
    for (int s : sizes)
        if (s < 1 || s > 256)
            Fail("ICO: entries are 1 to 256 pixels wide, not " + std::to_string(s));
    std::vector<std::vector<uint8_t>> bitmaps;
    for (int s : sizes) {
        // Every size is written as a 32-bit bitmap with an AND mask, rescaled from the source
        // image.
        const IconImage scaled = ScaleIconImage(image, s);
        const size_t n = size_t(s);
        const size_t andStride = (n + 31) / 32 * 4;
        std::vector<uint8_t> bmp;
        bmp.reserve(40 + n * n * 4 + andStride * n);
        PutLE32(bmp, 40);              // biSize
        PutLE32(bmp, uint32_t(s));     // biWidth
        // The height field counts the mask rows too, which is why DecodeBmpEntry halves it.
        PutLE32(bmp, uint32_t(2 * s)); // biHeight: colour bits and mask
        PutLE16(bmp, 1);               // biPlanes
        PutLE16(bmp, 32);              // biBitCount
        PutLE32(bmp, 0);               // BI_RGB
        PutLE32(bmp, uint32_t(n * n * 4 + andStride * n));
        for (int i = 0; i < 4; ++i)
            PutLE32(bmp, 0); // resolution, colours used and important
        // Rows go bottom-up, each pixel stored blue, green, red, alpha.
        for (size_t y = n; y-- > 0;)
            for (size_t x = 0; x < n; ++x) {
                const uint8_t* p = &scaled.rgba[(y * n + x) * 4];
                bmp.insert(bmp.end(), {p[2], p[1], p[0], p[3]});
            }
        // The mask marks fully transparent pixels for readers without alpha.
        for (size_t y = n; y-- > 0;) {
            std::vector<uint8_t> row(andStride, 0);
            for (size_t x = 0; x < n; ++x)
                if (scaled.rgba[(y * n + x) * 4 + 3] == 0)
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
            bmp.insert(bmp.end(), row.begin(), row.end());
        }
        bitmaps.push_back(std::move(bmp));
    }

    std::vector<uint8_t> out;
    PutLE16(out, 0);
    PutLE16(out, 1); // icon
    PutLE16(out, unsigned(sizes.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per size; three sizes start
    // at 54.
    size_t offset = 6 + 16 * sizes.size();
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int s = sizes[i];
        // 256 does not fit in a byte and is stored as 0.
        out.push_back(uint8_t(s == 256 ? 0 : s));
        out.push_back(uint8_t(s == 256 ? 0 : s));
        out.push_back(0); // no palette
        out.push_back(0);
        PutLE16(out, 1);
        PutLE16(out, 32);
        PutLE32(out, uint32_t(bitmaps[i].size()));
        PutLE32(out, uint32_t(offset));
        offset += bitmaps[i].size();
    }
    for (const auto& bmp : bitmaps)
        out.insert(out.end(), bmp.begin(), bmp.end());
    return out;
}

IconImage LoadIconFile(std::string_view windowsPath) {
    const std::string name(windowsPath);
    // Only absolute paths inside the environment map to a host file; anything else fails.
    const auto host = ToHostPath(windowsPath);
    if (!host)
        Fail("Cannot read icon " + name + ": not an absolute path of the environment");
    const std::vector<uint8_t> bytes = ReadHostFile(*host, name);
    // Decoding errors are rethrown with the icon's Windows path in front.
    try {
        return DecodeIconImage(bytes);
    } catch (const IconFileError& e) {
        Fail("Cannot read icon " + name + ": " + e.what());
    }
}

void SaveIconFile(const IconImage& image, std::string_view windowsPath) {
    const std::string name(windowsPath);
    // Encodes first, so an encoding failure is reported before the path is checked.
    const std::vector<uint8_t> bytes = EncodeIco(image);
    const auto host = ToHostPath(windowsPath);
    if (!host || host->filename().empty())
        Fail("Cannot write icon " + name + ": not a file path of the environment");
    try {
        // The file is written through WriteFileAtomic. A system_error from it is turned into an
        // IconFileError that names the path and the system's reason.
        WriteFileAtomic(
            *host, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const std::system_error& e) {
        Fail("Cannot write icon " + name + ": " + std::strerror(e.code().value()));
    }
}

} // namespace win
