/*
 * Decodes image files or in-memory bytes with gdk-pixbuf and turns the result into a
 * win::IconImage with tightly packed RGBA rows, giving tests a second reader to check against.
 * Load and LoadBytes both pass a decoded pixbuf through ToImage and send any failure through
 * Report. Report fills the optional error text and frees the GError. MaxDifference then compares
 * two such images channel by channel.
 */
#include "PixbufSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <iterator>

namespace pixbuf {

namespace {

win::IconImage ToImage(GdkPixbuf* pixbuf) {
    // add_alpha returns a new four-channel pixbuf, so RGB inputs gain opaque alpha and existing
    // alpha is kept; the unref below releases that copy, not the caller's pixbuf.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    win::IconImage image;
    image.width = gdk_pixbuf_get_width(rgba);
    image.height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    // Rows are copied one at a time because the rowstride can include padding past width*4; a
    // 3-pixel row keeps only its 12 bytes, whatever the stride is.
    for (int y = 0; y < image.height; ++y)
        image.rgba.insert(image.rgba.end(), pixels + y * stride,
                          pixels + y * stride + image.width * 4);
    g_object_unref(rgba);
    return image;
}

void Report(GError* error, std::string* out) {
    if (out)
        *out = error && error->message ? error->message : "unknown error";
    // Clears the error even when no output string was asked for.
    g_clear_error(&error);
}

} // namespace

std::optional<win::IconImage> Load(const std::filesystem::path& file, std::string* error) {
    GError* err = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &err);
    if (!pixbuf) {
        Report(err, error);
        return std::nullopt;
    }
    win::IconImage image = ToImage(pixbuf);
    g_object_unref(pixbuf);
    return image;
}

std::optional<win::IconImage> LoadBytes(std::span<const uint8_t> bytes, const char* type,
                                        std::string* error) {
    GError* err = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &err);
    if (!loader) {
        Report(err, error);
        return std::nullopt;
    }
    std::optional<win::IconImage> image;
    // Errors in the data can appear at write or at close, so both must succeed before the pixbuf
    // is read.
    if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err) &&
        gdk_pixbuf_loader_close(loader, &err)) {
        // If no pixbuf was produced, image stays nullopt and no error text is set.
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
            image = ToImage(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
        Report(err, error);
    }
    g_object_unref(loader);
    return image;
}

// If the file cannot be opened, the stream yields nothing and the result is empty.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path Fixture(const std::string& name) {
    return std::filesystem::path(APPREG_FIXTURES) / name;
}

int MaxDifference(const win::IconImage& a, const win::IconImage& b) {
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size())
        return 256;
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        worst = std::max(worst, std::abs(a.rgba[i + 3] - b.rgba[i + 3]));
        // Colour under full transparency is invisible, so it is skipped; for example (10,20,30,0)
        // against (200,0,0,0) scores 0. If only one pixel is transparent, the alpha gap already
        // counts and the colours count as well.
        if (a.rgba[i + 3] == 0 && b.rgba[i + 3] == 0)
            continue;
        for (size_t c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(a.rgba[i + c] - b.rgba[i + c]));
    }
    return worst;
}

} // namespace pixbuf
