/*
 * Turns a picture file into a round PNG logo and caches it on disk. CircleLogoPng checks the
 * source and derives the file name with CacheName. If that file already exists it is returned at
 * once. Otherwise the picture is loaded shrunk to about kLogoSize, converted by SurfaceFromPixbuf
 * into a cairo surface, and its centred square is painted through a circular clip. The PNG is
 * written under a temporary name and then renamed into place. LogoFolder gives the folder callers
 * usually pass in.
 */
#include "winrt/LogoImage.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <system_error>
#include <unistd.h>

namespace winrt::detail {

namespace {

// The key joins the path, the byte size and the modification tick count with newlines, so a change
// to the file's size or time gives a new name. The SHA-256 hex digest is cut to its first 32
// characters, which gives names of the form logo-<32 hex digits>.png.
std::string CacheName(const std::filesystem::path& source) {
    std::error_code ec;
    auto size = std::filesystem::file_size(source, ec);
    auto time = std::filesystem::last_write_time(source, ec).time_since_epoch().count();
    std::string key = source.string() + '\n' + std::to_string(size) + '\n' + std::to_string(time);
    // The checksum comes back as newly allocated hex text, which is why it is released with g_free
    // once copied.
    gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, key.c_str(),
                                               static_cast<gssize>(key.size()));
    std::string name = std::string("logo-") + std::string(sum).substr(0, 32) + ".png";
    g_free(sum);
    return name;
}

// The picture as a premultiplied ARGB32 surface, as cairo wants it.
cairo_surface_t* SurfaceFromPixbuf(GdkPixbuf* pixbuf) {
    // The copy always has 4 bytes per pixel, R G B A, whether or not the source had alpha, so the
    // loop below can always step 4 bytes. FALSE means no colour is turned transparent.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    if (!rgba)
        return nullptr;
    const int width = gdk_pixbuf_get_width(rgba), height = gdk_pixbuf_get_height(rgba);
    const int srcStride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* src = gdk_pixbuf_read_pixels(rgba);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // On failure the error surface itself is returned; the caller checks its status and destroys
    // it.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        g_object_unref(rgba);
        return surface;
    }
    // Flush before touching the pixel data directly and mark it dirty afterwards, as cairo
    // requires around direct access.
    cairo_surface_flush(surface);
    unsigned char* dst = cairo_image_surface_get_data(surface);
    const int dstStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const guchar* s = src + static_cast<std::ptrdiff_t>(y) * srcStride;
        auto* d =
            reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * dstStride);
        for (int x = 0; x < width; ++x, s += 4) {
            const unsigned a = s[3];
            // Each colour is premultiplied by alpha with rounding: c=200, a=128 gives
            // (25600+127)/255 = 100.
            auto mul = [a](unsigned c) { return (c * a + 127) / 255; };
            // One native-endian 32-bit word with alpha on top, then red, green, blue: cairo's
            // ARGB32 layout on either byte order.
            d[x] = (a << 24) | (mul(s[0]) << 16) | (mul(s[1]) << 8) | mul(s[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    g_object_unref(rgba);
    return surface;
}

} // namespace

// The runtime folder is used only when it is set, non-empty and absolute; otherwise GLib's
// temporary folder is used.
std::filesystem::path LogoFolder() {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    std::filesystem::path base =
        runtime && *runtime && runtime[0] == '/' ? runtime : g_get_tmp_dir();
    return base / "murmel-notify";
}

std::optional<std::filesystem::path> CircleLogoPng(const std::filesystem::path& source,
                                                   const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec))
        return std::nullopt;
    // A file drawn earlier from the same path, size and time is returned without decoding
    // anything.
    std::filesystem::path target = folder / CacheName(source);
    if (std::filesystem::is_regular_file(target, ec))
        return target;

    int width = 0, height = 0;
    // Only the header is read here, so unreadable, empty or oversized pictures are rejected before
    // any decoding.
    if (!gdk_pixbuf_get_file_info(source.c_str(), &width, &height) || width <= 0 || height <= 0 ||
        width > kMaxLogoSourceSide || height > kMaxLogoSourceSide)
        return std::nullopt;
    // Read at about the size drawn: the shorter side kLogoSize at most.
    const double shrink = std::min(1.0, static_cast<double>(kLogoSize) / std::min(width, height));
    GError* error = nullptr;
    // For a 1000×500 picture, shrink is 256/500 = 0.512 and it loads at 512×256. A picture whose
    // shorter side is under 256 loads at full size. Both sides share one factor, so the aspect
    // ratio stays about the same.
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_scale(
        source.c_str(), std::max(1, static_cast<int>(std::ceil(width * shrink))),
        std::max(1, static_cast<int>(std::ceil(height * shrink))), FALSE, &error);
    if (!loaded) {
        g_clear_error(&error);
        return std::nullopt;
    }
    width = gdk_pixbuf_get_width(loaded);
    height = gdk_pixbuf_get_height(loaded);
    // The sizes are read back because the loader may round. size is kLogoSize unless the picture
    // is smaller.
    const int side = std::min(width, height);
    const int size = std::min(side, kLogoSize);

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    // The clip is set before painting, so everything outside the inscribed circle stays
    // transparent in the new surface, which starts all zero.
    cairo_arc(cr, size / 2.0, size / 2.0, size / 2.0, 0, 2 * M_PI);
    cairo_clip(cr);
    // This maps the square's side onto size; for a 512×256 load, side is 256 and the scale is 1.
    const double scale = static_cast<double>(size) / side;
    cairo_scale(cr, scale, scale);
    cairo_surface_t* picture = SurfaceFromPixbuf(loaded);
    g_object_unref(loaded);
    // If the conversion failed, nothing is painted and no file is written.
    const bool drawn = picture && cairo_surface_status(picture) == CAIRO_STATUS_SUCCESS;
    if (drawn) {
        // The offset centres the square: for 512×256, x is -128, so source columns 128 to 383 land
        // in the circle.
        cairo_set_source_surface(cr, picture, -(width - side) / 2.0, -(height - side) / 2.0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
    }
    if (picture)
        cairo_surface_destroy(picture);
    cairo_destroy(cr);

    std::optional<std::filesystem::path> result;
    std::filesystem::create_directories(folder, ec);
    // The process id and the surface address make the temporary name unique to this writer. The
    // rename then replaces the target in one step, so readers never see a half-written PNG.
    std::filesystem::path temporary =
        folder / (target.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
                  std::to_string(reinterpret_cast<std::uintptr_t>(surface)));
    if (drawn && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_write_to_png(surface, temporary.c_str()) == CAIRO_STATUS_SUCCESS) {
        std::filesystem::rename(temporary, target, ec);
        if (!ec)
            result = target;
    }
    // Any failure removes the temporary file; if it was never written, the remove only sets ec.
    if (!result)
        std::filesystem::remove(temporary, ec);
    cairo_surface_destroy(surface);
    return result;
}

} // namespace winrt::detail
