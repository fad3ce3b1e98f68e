/*
 * Tests the PNG decoder, the ICO encoder and decoder, the scaler and saving and loading through
 * Windows paths, mostly against gdk-pixbuf as an independent reader. Small PNGs are built by hand
 * from a PngSpec: stored zlib blocks need no compressor, and Chunk writes correct CRCs, so each
 * case damages exactly one property. Images are RGBA, row by row from the top, four bytes per
 * pixel, as Pixel indexes them.
 */
#include "win/IconFile.h"

#include "PixbufSupport.h"
#include "support/TestSupport.h"
#include "win/Paths.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace {

using Bytes = std::vector<uint8_t>;

// PNG stores integers big-endian, ICO and BMP little-endian, hence the separate writers.
void PutBE32(Bytes& out, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}
void PutLE16(Bytes& out, unsigned v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void PutLE32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Bitwise CRC over data[from..]. PNG's chunk CRC covers type and data but not the length, so Chunk
// passes the offset after the length.
uint32_t Crc(const Bytes& data, size_t from) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < data.size(); ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// A zlib stream of stored blocks: no compressor needed to make test input.
Bytes StoredZlib(const Bytes& raw) {
    // zlib header, then stored blocks of at most 65535 bytes. Each block is a final-flag byte, LEN
    // and its complement NLEN, then the raw bytes. The do-while makes empty input one empty final
    // block. Worked example: 9 bytes give one block 01, 09 00, F6 FF, then the data.
    Bytes out = {0x78, 0x01};
    size_t pos = 0;
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        out.push_back(pos + n == raw.size() ? 1 : 0);
        PutLE16(out, unsigned(n));
        PutLE16(out, unsigned(~n & 0xFFFF));
        out.insert(out.end(), raw.begin() + long(pos), raw.begin() + long(pos + n));
        pos += n;
    } while (pos < raw.size());
    // The Adler-32 of the uncompressed bytes, written big-endian after the last block as zlib
    // requires.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    PutBE32(out, b << 16 | a);
    return out;
}

// breakCrc flips the lowest CRC bit, so only the checksum is wrong.
void Chunk(Bytes& png, const char* type, const Bytes& data, bool breakCrc = false) {
    PutBE32(png, uint32_t(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBE32(png, Crc(png, start) ^ (breakCrc ? 1u : 0u));
}

// The default is a 2x1 RGBA image of 8-bit samples. rows holds one filter byte per scanline, so 1
// + 2*4 = 9 bytes.
struct PngSpec {
    uint32_t width = 2;
    uint32_t height = 1;
    uint8_t depth = 8;
    uint8_t colorType = 6;
    Bytes rows; // scanlines with their filter bytes
    Bytes palette;
    bool breakHeaderCrc = false;
    bool withData = true;
    std::optional<Bytes> idat; // raw IDAT payload instead of the stored stream
};

// Compression, filter and interlace method are all 0. PLTE is written only when a palette is
// given, and IDAT can be left out.
Bytes MakePng(const PngSpec& s) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    PutBE32(ihdr, s.width);
    PutBE32(ihdr, s.height);
    ihdr.insert(ihdr.end(), {s.depth, s.colorType, 0, 0, 0});
    Chunk(png, "IHDR", ihdr, s.breakHeaderCrc);
    if (!s.palette.empty())
        Chunk(png, "PLTE", s.palette);
    if (s.withData)
        Chunk(png, "IDAT", s.idat ? *s.idat : StoredZlib(s.rows));
    Chunk(png, "IEND", {});
    return png;
}

win::IconImage Solid(int w, int h, std::array<uint8_t, 4> color) {
    win::IconImage image{w, h, {}};
    for (int i = 0; i < w * h; ++i)
        image.rgba.insert(image.rgba.end(), color.begin(), color.end());
    return image;
}

const uint8_t* Pixel(const win::IconImage& image, int x, int y) {
    // size_t keeps the row offset from overflowing int for large images.
    return &image.rgba[(size_t(y) * image.width + x) * 4];
}

} // namespace

// For every colour type, bit depth, transparency and interlacing, our decoder must match
// gdk-pixbuf in size and within 1 per channel.
TEST(IconFile, DecodesEveryKindOfPngAsGdkPixbufDoes) {
    const char* fixtures[] = {
        "gray1.png",
        "gray4.png",
        "gray16.png",
        "gray8_trns.png",
        "graya8.png",
        "rgb16.png",
        "rgb8_trns.png",
        "rgb8_interlaced.png",
        "rgba16.png",
        "rgba8_interlaced.png",
        "palette2.png",
        "palette8.png",
        "palette4_interlaced.png",
        "mainicon.png",
    };
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        const auto file = pixbuf::Fixture(name);
        const auto expected = pixbuf::Load(file);
        ASSERT_TRUE(expected);
        const win::IconImage ours = win::DecodePng(pixbuf::ReadBytes(file));
        ASSERT_EQ(ours.width, expected->width);
        ASSERT_EQ(ours.height, expected->height);
        // 16-bit samples may round to the other neighbour of a byte.
        EXPECT_LE(pixbuf::MaxDifference(ours, *expected), 1);
    }
}

TEST(IconFile, PngSamplesLandWhereTheyBelong) {
    // Filter 0 passes the bytes through, so the RGBA bytes equal the row after its filter byte.
    PngSpec spec;
    spec.rows = {0, 10, 20, 30, 40, 50, 60, 70, 80};
    const auto image = win::DecodePng(MakePng(spec));
    EXPECT_EQ(image, (win::IconImage{2, 1, {10, 20, 30, 40, 50, 60, 70, 80}}));

    // Sub filter over a palette image of two bits per pixel.
    PngSpec palette;
    palette.width = 4;
    palette.depth = 2;
    palette.colorType = 3;
    palette.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    // At 2 bits, indices are read from the high bits first: 00, 01, 10, 11 give palette entries 0
    // to 3, and without tRNS every alpha is 255.
    palette.rows = {0, 0b00011011};
    const auto four = win::DecodePng(MakePng(palette));
    EXPECT_EQ(four.rgba, (Bytes{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255}));
}

TEST(IconFile, MalformedPngIsRefusedWithAReason) {
    struct Case {
        const char* name;
        PngSpec spec;
        const char* reason;
    };
    // Each case starts from the valid 2x1 image and changes one property, and the error text must
    // contain the expected reason.
    auto spec = [](auto change) {
        PngSpec s;
        s.rows = {0, 1, 2, 3, 4, 5, 6, 7, 8};
        change(s);
        return s;
    };
    const Case cases[] = {
        {"header CRC", spec([](PngSpec& s) { s.breakHeaderCrc = true; }), "CRC"},
        {"huge", spec([](PngSpec& s) { s.width = s.height = 100000; }), "too large"},
        {"too many pixels", spec([](PngSpec& s) { s.width = s.height = 4096; }), "too large"},
        {"zero width", spec([](PngSpec& s) { s.width = 0; }), "empty"},
        {"bad depth", spec([](PngSpec& s) { s.depth = 4; }), "bit depth"},
        {"filter 5", spec([](PngSpec& s) { s.rows[0] = 5; }), "filter"},
        {"no data", spec([](PngSpec& s) { s.withData = false; }), "no image data"},
        {"short data", spec([](PngSpec& s) { s.rows.resize(5); }), "truncated"},
        {"not zlib", spec([](PngSpec& s) { s.idat = Bytes(40, 0xAB); }), "image data"},
        {"palette index", spec([](PngSpec& s) {
             // With one palette entry, index 1 lies outside the palette.
             s.colorType = 3;
             s.palette = {1, 2, 3};
             s.rows = {0, 0, 1};
         }),
         "palette index"},
        {"palette missing", spec([](PngSpec& s) {
             s.colorType = 3;
             s.rows = {0, 0, 0};
         }),
         "without palette"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            win::DecodePng(MakePng(c.spec));
            // An accepted input fails the case. An exception of another type escapes the try and
            // fails the test.
            ADD_FAILURE() << "accepted";
        } catch (const win::IconFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// Every prefix of a valid file, including the empty one, must throw IconFileError rather than read
// past the end.
TEST(IconFile, DamagedFilesNeverReadOutOfBounds) {
    const Bytes good = pixbuf::ReadBytes(pixbuf::Fixture("rgba8_interlaced.png"));
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_THROW(win::DecodePng(std::span(good.data(), n)), win::IconFileError) << n;
    // Flipped bits inside each chunk, its CRC made to match, so the damage
    // reaches the header fields and the compressed data: refused or decoded
    // whole; the sanitizer build checks the memory accesses.
    for (size_t start = 8; start + 12 <= good.size();) {
        const size_t length = size_t(good[start]) << 24 | size_t(good[start + 1]) << 16 |
                              size_t(good[start + 2]) << 8 | good[start + 3];
        for (size_t i = start + 8; i < start + 8 + length; ++i)
            for (uint8_t mask : {0x01, 0x10, 0x80}) {
                Bytes bad = good;
                bad[i] ^= mask;
                // The CRC is recomputed over type and data and written back big-endian, so the
                // flipped bit gets past the CRC check.
                Bytes typeAndData(bad.begin() + long(start + 4),
                                  bad.begin() + long(start + 8 + length));
                const uint32_t crc = Crc(typeAndData, 0);
                for (int k = 0; k < 4; ++k)
                    bad[start + 8 + length + k] = uint8_t(crc >> (24 - 8 * k));
                try {
                    const auto image = win::DecodePng(bad);
                    // A file that decodes must give a buffer of exactly width*height*4 bytes.
                    EXPECT_EQ(image.rgba.size(), size_t(image.width) * image.height * 4);
                } catch (const win::IconFileError&) {
                }
            }
        start += 12 + length;
    }
    const Bytes ico = win::EncodeIco(Solid(5, 5, {1, 2, 3, 255}));
    // Every 7th prefix of an ICO. Throwing is allowed; only an out-of-bounds read would be wrong.
    for (size_t n = 0; n < ico.size(); n += 7)
        try {
            win::DecodeIco(std::span(ico.data(), n));
        } catch (const win::IconFileError&) {
        }
}

// The default EncodeIco writes entries of 16, 32, 48 and 256 pixels. The header has type 1 at byte
// 2 and the count at byte 4, followed by 16-byte directory entries. 256 is stored as 0 in the
// one-byte width and height, hence "% 256".
TEST(IconFile, WrittenIcoHoldsEachSizeAndGdkPixbufReadsThem) {
    const win::IconImage source =
        win::DecodePng(pixbuf::ReadBytes(pixbuf::Fixture("mainicon.png")));
    const Bytes ico = win::EncodeIco(source);

    ASSERT_GE(ico.size(), 6u + 4 * 16);
    EXPECT_EQ(ico[2], 1);
    ASSERT_EQ(ico[4], 4);
    const int sizes[] = {16, 32, 48, 256};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(sizes[i]);
        const uint8_t* entry = &ico[6 + 16 * i];
        EXPECT_EQ(entry[0], sizes[i] % 256);
        EXPECT_EQ(entry[1], sizes[i] % 256);
        EXPECT_EQ(entry[6] | entry[7] << 8, 32);
        const uint32_t size =
            entry[8] | entry[9] << 8 | entry[10] << 16 | uint32_t(entry[11]) << 24;
        const uint32_t offset =
            entry[12] | entry[13] << 8 | entry[14] << 16 | uint32_t(entry[15]) << 24;
        ASSERT_LE(size_t(offset) + size, ico.size());

        // Each entry on its own, as gdk-pixbuf reads it.
        Bytes single = {0, 0, 1, 0, 1, 0};
        single.insert(single.end(), entry, entry + 12);
        PutLE32(single, 22);
        single.insert(single.end(), ico.begin() + offset, ico.begin() + offset + size);
        std::string error;
        const auto read = pixbuf::LoadBytes(single, "ico", &error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(read->width, sizes[i]);
        EXPECT_EQ(read->height, sizes[i]);
        EXPECT_LE(pixbuf::MaxDifference(*read, win::ScaleIconImage(source, sizes[i])), 1);
    }

    std::string error;
    const auto whole = pixbuf::LoadBytes(ico, "ico", &error);
    ASSERT_TRUE(whole) << error;
    EXPECT_EQ(whole->width, 256);
    EXPECT_EQ(whole->height, 256);

    // Our own reader takes the largest entry.
    EXPECT_EQ(win::DecodeIco(ico), win::ScaleIconImage(source, 256));
}

TEST(IconFile, ReadsIcoWithPngAndPaletteEntries) {
    // A PNG entry (as icon editors write for 256 pixels) beside a BMP one.
    const Bytes png = pixbuf::ReadBytes(pixbuf::Fixture("mainicon.png"));
    // A one-size ICO whose BMP entry and first 8 directory bytes are reused.
    const Bytes bmpIco = win::EncodeIco(Solid(4, 4, {0, 0, 0, 255}), std::array{16});
    Bytes mixed = {0, 0, 1, 0, 2, 0};
    mixed.insert(mixed.end(), {96, 96, 0, 0, 1, 0, 32, 0});
    PutLE32(mixed, uint32_t(png.size()));
    // The PNG data starts after the 6-byte header and two 16-byte entries, at 38, with the BMP
    // data right after it. Size minus 22 removes that file's own header and directory.
    PutLE32(mixed, 6 + 32);
    mixed.insert(mixed.end(), bmpIco.begin() + 6, bmpIco.begin() + 14);
    PutLE32(mixed, uint32_t(bmpIco.size() - 22));
    PutLE32(mixed, uint32_t(6 + 32 + png.size()));
    mixed.insert(mixed.end(), png.begin(), png.end());
    mixed.insert(mixed.end(), bmpIco.begin() + 22, bmpIco.end());
    // The 96-pixel PNG entry is larger than the 16-pixel BMP, so DecodeIco returns it.
    EXPECT_EQ(win::DecodeIco(mixed), win::DecodePng(png));

    // 3x2 pixels of 4 bits with a palette; the AND mask clears one pixel.
    Bytes bmp;
    PutLE32(bmp, 40);
    PutLE32(bmp, 3);
    // Height 4 for 2 rows: the BMP in an icon counts the colour rows and the mask rows together.
    PutLE32(bmp, 4);
    PutLE16(bmp, 1);
    PutLE16(bmp, 4);
    for (int i = 0; i < 6; ++i)
        PutLE32(bmp, 0);
    for (int i = 0; i < 16; ++i) // palette as BGRX: index i = (i*10, i*20, i*5)
        bmp.insert(bmp.end(), {uint8_t(i * 5), uint8_t(i * 20), uint8_t(i * 10), 0});
    // Rows run bottom-up, each padded to 4 bytes; 4-bit pixels are read from the high nibble
    // first.
    bmp.insert(bmp.end(), {0x45, 0x60, 0, 0}); // bottom row: 4 5 6
    bmp.insert(bmp.end(), {0x12, 0x30, 0, 0}); // top row: 1 2 3
    bmp.insert(bmp.end(), {0, 0, 0, 0});       // bottom mask: opaque
    // Mask bits are read from the high bit: 0x40 is the second bit, so pixel x=1 of the top row
    // becomes transparent.
    bmp.insert(bmp.end(), {0x40, 0, 0, 0});    // top mask: middle pixel clear
    // Directory entry: 3x2 pixels, 16 colours, one plane, 4 bits, then size and offset 22.
    Bytes ico = {0, 0, 1, 0, 1, 0, 3, 2, 16, 0, 1, 0, 4, 0};
    PutLE32(ico, uint32_t(bmp.size()));
    PutLE32(ico, 22);
    ico.insert(ico.end(), bmp.begin(), bmp.end());

    const win::IconImage image = win::DecodeIco(ico);
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 2);
    auto expect = [&](int x, int y, int index, int alpha) {
        const uint8_t* p = Pixel(image, x, y);
        EXPECT_EQ((std::array{p[0], p[1], p[2], p[3]}),
                  (std::array<uint8_t, 4>{uint8_t(index * 10), uint8_t(index * 20),
                                          uint8_t(index * 5), uint8_t(alpha)}))
            << x << "," << y;
    };
    expect(0, 0, 1, 255);
    expect(1, 0, 2, 0);
    expect(2, 0, 3, 255);
    expect(0, 1, 4, 255);
    expect(2, 1, 6, 255);
    const auto read = pixbuf::LoadBytes(ico, "ico");
    ASSERT_TRUE(read);
    // gdk-pixbuf must agree exactly, palette and mask included.
    EXPECT_EQ(pixbuf::MaxDifference(image, *read), 0);
}

TEST(IconFile, MalformedIcoIsRefused) {
    // The entry claims 1000 bytes at offset 22 of a 22-byte file.
    Bytes outside = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0};
    PutLE32(outside, 1000);
    PutLE32(outside, 22);
    const Bytes deep = [] {
        Bytes b = {0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 16, 0};
        PutLE32(b, 44);
        PutLE32(b, 22);
        PutLE32(b, 40);
        PutLE32(b, 1);
        PutLE32(b, 2);
        PutLE16(b, 1);
        PutLE16(b, 16); // 16 bits per pixel: not an icon format we read
        // Pads to exactly the 44 bytes the entry claims, so the input is refused for its pixel
        // format alone.
        b.resize(22 + 44, 0);
        return b;
    }();
    const Bytes cases[] = {
        {},
        {0, 0, 1, 0, 0, 0},         // no entries
        {0, 0, 1, 0, 200, 0, 1, 2}, // directory longer than the file
        outside,
        deep,
    };
    for (const auto& c : cases)
        EXPECT_THROW(win::DecodeIco(c), win::IconFileError);
    // DecodeIconImage refuses bytes that start like a GIF.
    EXPECT_THROW(win::DecodeIconImage(Bytes{'G', 'I', 'F', '8'}), win::IconFileError);
}

TEST(IconFile, ScalingKeepsAspectAndDoesNotDarkenEdges) {
    // Wide image: centred band, transparent above and below.
    const auto band = win::ScaleIconImage(Solid(40, 20, {200, 100, 50, 255}), 32);
    ASSERT_EQ(band.width, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const uint8_t* p = Pixel(band, x, y);
            if (y < 8 || y >= 24)
                EXPECT_EQ(p[3], 0) << x << "," << y;
            else
                EXPECT_EQ((std::array{p[0], p[1], p[2], p[3]}),
                          (std::array<uint8_t, 4>{200, 100, 50, 255}))
                    << x << "," << y;
        }

    // Transparent black beside opaque red: filtered pixels stay pure red.
    win::IconImage half = Solid(64, 64, {0, 0, 0, 0});
    for (int y = 0; y < 64; ++y)
        for (int x = 32; x < 64; ++x)
            half.rgba[(size_t(y) * 64 + x) * 4] = 255,
                                             half.rgba[(size_t(y) * 64 + x) * 4 + 3] = 255;
    const auto small = win::ScaleIconImage(half, 16);
    bool sawBlend = false;
    // The colour of transparent pixels must not leak into blended edges: every visible pixel stays
    // pure red, whatever its alpha.
    for (size_t i = 0; i < small.rgba.size(); i += 4) {
        if (small.rgba[i + 3] == 0)
            continue;
        sawBlend = sawBlend || small.rgba[i + 3] < 255;
        EXPECT_EQ(small.rgba[i], 255);
        EXPECT_EQ(small.rgba[i + 1], 0);
    }
    EXPECT_TRUE(sawBlend); // the edge pixels are part transparent

    // Upscaling a single pixel fills the square.
    EXPECT_EQ(win::ScaleIconImage(Solid(1, 1, {9, 8, 7, 255}), 256),
              Solid(256, 256, {9, 8, 7, 255}));

    // An empty image, and an RGBA buffer shorter than width*height*4 (3 bytes for 4 pixels), are
    // refused; so are ICO sizes 0 and 257.
    EXPECT_THROW(win::ScaleIconImage(win::IconImage{}, 16), win::IconFileError);
    EXPECT_THROW(win::ScaleIconImage(win::IconImage{2, 2, {1, 2, 3}}, 16), win::IconFileError);
    EXPECT_THROW(win::EncodeIco(Solid(2, 2, {}), std::array{257}), win::IconFileError);
    EXPECT_THROW(win::EncodeIco(Solid(2, 2, {}), std::array{0}), win::IconFileError);
}

TEST(IconFile, SavesThroughAWindowsPathAndReadsBack) {
    test::ScopedEnvironmentRoot root;
    ASSERT_TRUE(win::ForceDirectories("C:\\Icons"));
    const auto source = Solid(10, 10, {1, 2, 3, 255});
    // Saving again to the same path replaces the file.
    win::SaveIconFile(source, "C:\\Icons\\a.ico");
    win::SaveIconFile(Solid(10, 10, {4, 5, 6, 255}), "C:\\Icons\\a.ico"); // replaces
    // A different letter case still finds the file, and loading returns the largest, 256-pixel
    // entry.
    EXPECT_EQ(win::LoadIconFile("C:\\icons\\A.ICO"), Solid(256, 256, {4, 5, 6, 255}));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator(win::HostPath("C:\\Icons")))
        ++entries;
    EXPECT_EQ(entries, 1u); // no temporary file left

    // A missing folder, a relative path and a missing file all throw IconFileError.
    EXPECT_THROW(win::SaveIconFile(source, "C:\\NoSuchFolder\\a.ico"), win::IconFileError);
    EXPECT_THROW(win::SaveIconFile(source, "relative.ico"), win::IconFileError);
    EXPECT_THROW(win::LoadIconFile("C:\\Icons\\missing.ico"), win::IconFileError);
}
