/*
 * Keeps a picture as a Cairo ARGB32 image surface with premultiplied alpha, and converts to and
 * from gdk-pixbuf for loading, saving, screen capture and GTK. SetSize, the loaders, CopyFrom and
 * AssignPixbuf all install their new surface through Replace, which rebinds an open canvas and
 * calls Changed. Direct pixel reads and ScanLine flush Cairo first. After writing through
 * ScanLine, call Modified so Cairo drops cached state and listeners are told. TBitmap, TPngImage
 * and TIcon clone by copying the surface through CopyFrom.
 */
#include "ui/Bitmap.h"

#include "ui/Internal.h"

#include <cairo.h>
#include <cstdio>
#include <fstream>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <iterator>
#include <unistd.h>

namespace ui {

namespace {

// Negative sizes clamp to 0, so a 0 x 0 surface stands for an empty picture; on failure Cairo
// returns an error surface, which SetSize checks.
cairo_surface_t* NewSurface(int w, int h) {
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(0, w), std::max(0, h));
}

// gdk-pixbuf rows (RGB or RGBA, not premultiplied) to Cairo's premultiplied ARGB.
cairo_surface_t* SurfaceFromPixbuf(GdkPixbuf* pb) {
    // Premultiplies with rounding, e.g. a = 128, c = 200 gives (200*128+127)/255 = 100; without
    // alpha a is 255 and every channel passes unchanged.
    const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const bool alpha = gdk_pixbuf_get_has_alpha(pb);
    const guchar* src = gdk_pixbuf_read_pixels(pb);
    cairo_surface_t* s = NewSurface(w, h);
    // The data is written directly, so Cairo must flush before and be told with mark_dirty after.
    cairo_surface_flush(s);
    uint8_t* dst = cairo_image_surface_get_data(s);
    const int dstride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        const guchar* p = src + y * stride;
        uint32_t* q = reinterpret_cast<uint32_t*>(dst + y * dstride);
        for (int x = 0; x < w; ++x, p += n) {
            const uint32_t a = alpha ? p[3] : 255;
            auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
            q[x] = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

// PNG stream callback: appends each chunk to the vector passed as closure and never reports
// failure.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

TRasterImage::TRasterImage() : FSurface(NewSurface(0, 0)) {}

TRasterImage::~TRasterImage() {
    FCanvas.reset();
    cairo_surface_destroy(FSurface);
}

// Takes ownership of s and destroys the old surface; the canvas is detached first so it never
// draws into the freed surface, then given a context on the new one.
void TRasterImage::Replace(cairo_surface_t* s) {
    if (FCanvas)
        FCanvas->SetHandle(nullptr);
    cairo_surface_destroy(FSurface);
    FSurface = s;
    FWidth = cairo_image_surface_get_width(s);
    FHeight = cairo_image_surface_get_height(s);
    if (FCanvas) {
        cairo_t* cr = cairo_create(FSurface);
        FCanvas->SetHandle(cr);
        cairo_destroy(cr);
    }
    Changed();
}

// Keeps the overlapping top-left pixels, and a new image surface starts cleared, so growing from
// 10 x 10 to 20 x 5 keeps rows 0 to 4 of the old picture and leaves the rest transparent.
void TRasterImage::SetSize(int AWidth, int AHeight) {
    AWidth = std::max(0, AWidth);
    AHeight = std::max(0, AHeight);
    if (AWidth == FWidth && AHeight == FHeight)
        return;
    cairo_surface_t* s = NewSurface(AWidth, AHeight);
    // Checked before the old surface is touched, so on failure the picture stays as it was.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        throw EOutOfResources("Not enough storage is available to process this command.");
    }
    if (FWidth > 0 && FHeight > 0 && AWidth > 0 && AHeight > 0) {
        cairo_t* cr = cairo_create(s);
        // SOURCE copies alpha as well instead of blending onto the cleared surface.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, FSurface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    Replace(s);
}

TCanvas* TRasterImage::Canvas() {
    if (!FCanvas) {
        FCanvas = std::make_unique<TCanvas>();
        cairo_t* cr = cairo_create(FSurface);
        FCanvas->SetHandle(cr);
        cairo_destroy(cr);
    }
    return FCanvas.get();
}

// Paints into Rect, clipped to it and scaled when sizes differ, e.g. a 10 x 10 picture into a 20 x
// 10 rectangle scales by 2 and 1.
void TRasterImage::Draw(TCanvas& ACanvas, const TRect& Rect, uint8_t Opacity) const {
    cairo_t* cr = ACanvas.Handle();
    if (!cr || FWidth == 0 || FHeight == 0 || Rect.IsEmpty())
        return;
    cairo_surface_flush(FSurface);
    cairo_surface_t* src = FSurface;
    cairo_surface_t* opaque = nullptr;
    // afIgnored reads the same bytes as RGB24, so the alpha byte is ignored; the wrapper shares
    // the data and is destroyed after painting.
    if (FAlphaFormat == afIgnored) {
        opaque = cairo_image_surface_create_for_data(cairo_image_surface_get_data(FSurface),
                                                     CAIRO_FORMAT_RGB24, FWidth, FHeight,
                                                     cairo_image_surface_get_stride(FSurface));
        src = opaque;
    }
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, Rect.Left, Rect.Top, Rect.Width(), Rect.Height());
    cairo_clip(cr);
    cairo_translate(cr, Rect.Left, Rect.Top);
    const bool scaled = Rect.Width() != FWidth || Rect.Height() != FHeight;
    if (scaled)
        cairo_scale(cr, static_cast<double>(Rect.Width()) / FWidth,
                    static_cast<double>(Rect.Height()) / FHeight);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), scaled ? CAIRO_FILTER_GOOD : CAIRO_FILTER_FAST);
    // PAD repeats the edge pixels, so filtering does not fade the borders of a scaled picture.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    if (Opacity == 255)
        cairo_paint(cr);
    else
        cairo_paint_with_alpha(cr, Opacity / 255.0);
    cairo_restore(cr);
    if (opaque)
        cairo_surface_destroy(opaque);
}

void TRasterImage::LoadFromBytes(const void* data, size_t size) {
    if (!data || size == 0)
        throw Exception("Unsupported image format.");
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* err = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(data), size, &err);
    // The error pointer is passed to close only if write succeeded, so err is never set twice.
    ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok;
    GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (err)
        g_error_free(err);
    if (!pb) {
        g_object_unref(loader);
        throw Exception("Unsupported image format.");
    }
    // The pixbuf belongs to the loader, so it is converted before the loader is released.
    cairo_surface_t* s = SurfaceFromPixbuf(pb);
    g_object_unref(loader);
    Replace(s);
}

void TRasterImage::LoadFromStream(std::istream& stream) {
    // Reads the whole stream into memory before decoding.
    std::vector<char> bytes((std::istreambuf_iterator<char>(stream)),
                            std::istreambuf_iterator<char>());
    LoadFromBytes(bytes.data(), bytes.size());
}

void TRasterImage::LoadFromFile(const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    if (!in)
        throw Exception("Cannot open file \"" + FileName + "\". No such file or directory.");
    LoadFromStream(in);
}

std::vector<uint8_t> TRasterImage::SaveToBytes() const {
    std::vector<uint8_t> out;
    cairo_surface_flush(FSurface);
    // An empty picture saves as a 1 x 1 transparent PNG.
    if (FWidth == 0 || FHeight == 0) {
        // Cairo will not write an empty PNG; a 1 x 1 transparent one stands in.
        cairo_surface_t* one = NewSurface(1, 1);
        cairo_surface_write_to_png_stream(one, AppendBytes, &out);
        cairo_surface_destroy(one);
        return out;
    }
    if (cairo_surface_write_to_png_stream(FSurface, AppendBytes, &out) != CAIRO_STATUS_SUCCESS)
        throw Exception("Cannot encode the picture as PNG.");
    return out;
}

void TRasterImage::SaveToFile(const std::string& FileName) const {
    auto bytes = SaveToBytes();
    detail::WriteFileAtomically(FileName, bytes.data(), bytes.size());
}

// Also copies the alpha format; Assign skips copying onto itself.
void TRasterImage::CopyFrom(const TRasterImage& s) {
    cairo_surface_flush(s.FSurface);
    cairo_surface_t* copy = NewSurface(s.FWidth, s.FHeight);
    if (s.FWidth > 0 && s.FHeight > 0) {
        cairo_t* cr = cairo_create(copy);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, s.FSurface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    FAlphaFormat = s.FAlphaFormat;
    Replace(copy);
}

void TRasterImage::Assign(const TRasterImage& Source) {
    if (&Source != this)
        CopyFrom(Source);
}

// Out of range and fully transparent pixels give clBlack; the rest are unpremultiplied, e.g.
// stored 100 with a = 128 gives (25500+64)/128 = 199, so 200 does not round-trip exactly.
TColor TRasterImage::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight)
        return clBlack;
    cairo_surface_flush(FSurface);
    const uint8_t* row =
        cairo_image_surface_get_data(FSurface) + y * cairo_image_surface_get_stride(FSurface);
    const uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
    const uint32_t a = v >> 24;
    if (a == 0)
        return clBlack;
    auto un = [a](uint32_t c) {
        return static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
    };
    return RGB(un((v >> 16) & 0xFF), un((v >> 8) & 0xFF), un(v & 0xFF));
}

uint8_t TRasterImage::PixelAlpha(int x, int y) const {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight)
        return 0;
    cairo_surface_flush(FSurface);
    const uint8_t* row =
        cairo_image_surface_get_data(FSurface) + y * cairo_image_surface_get_stride(FSurface);
    return static_cast<uint8_t>(reinterpret_cast<const uint32_t*>(row)[x] >> 24);
}

// Returns a row of Stride bytes holding FWidth native 32-bit premultiplied pixels, or nullptr
// outside the picture.
uint8_t* TRasterImage::ScanLine(int y) {
    if (y < 0 || y >= FHeight)
        return nullptr;
    cairo_surface_flush(FSurface);
    return cairo_image_surface_get_data(FSurface) + y * cairo_image_surface_get_stride(FSurface);
}

int TRasterImage::Stride() const {
    return cairo_image_surface_get_stride(FSurface);
}

void TRasterImage::Modified() {
    cairo_surface_mark_dirty(FSurface);
    Changed();
}

// Returns a new RGBA pixbuf owned by the caller, or nullptr when empty; fully transparent pixels
// become 0, 0, 0, 0.
GdkPixbuf* TRasterImage::ToPixbuf() const {
    if (FWidth == 0 || FHeight == 0)
        return nullptr;
    cairo_surface_flush(FSurface);
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, FWidth, FHeight);
    const int stride = gdk_pixbuf_get_rowstride(pb);
    guchar* dst = gdk_pixbuf_get_pixels(pb);
    const uint8_t* src = cairo_image_surface_get_data(FSurface);
    const int sstride = cairo_image_surface_get_stride(FSurface);
    for (int y = 0; y < FHeight; ++y) {
        const uint32_t* p = reinterpret_cast<const uint32_t*>(src + y * sstride);
        guchar* q = dst + y * stride;
        for (int x = 0; x < FWidth; ++x, q += 4) {
            const uint32_t v = p[x], a = v >> 24;
            auto un = [a](uint32_t c) -> guchar {
                return a ? static_cast<guchar>(std::min<uint32_t>(255, (c * 255 + a / 2) / a)) : 0;
            };
            q[0] = un((v >> 16) & 0xFF);
            q[1] = un((v >> 8) & 0xFF);
            q[2] = un(v & 0xFF);
            q[3] = static_cast<guchar>(a);
        }
    }
    return pb;
}

// A null pixbuf empties the picture.
void TRasterImage::AssignPixbuf(GdkPixbuf* pixbuf) {
    if (!pixbuf) {
        Replace(NewSurface(0, 0));
        return;
    }
    Replace(SurfaceFromPixbuf(pixbuf));
}

std::unique_ptr<TGraphic> TBitmap::Clone() const {
    auto b = std::make_unique<TBitmap>();
    b->CopyFrom(*this);
    return b;
}

std::unique_ptr<TGraphic> TPngImage::Clone() const {
    auto b = std::make_unique<TPngImage>();
    b->CopyFrom(*this);
    return b;
}

std::unique_ptr<TGraphic> TIcon::Clone() const {
    auto b = std::make_unique<TIcon>();
    b->CopyFrom(*this);
    return b;
}

std::unique_ptr<TBitmap> CaptureScreen(const TRect& r) {
    // The bitmap always has r's size, even when nothing can be captured; only X11 displays are
    // read, elsewhere it stays transparent.
    auto bmp = std::make_unique<TBitmap>(std::max(0, r.Width()), std::max(0, r.Height()));
    if (r.IsEmpty() || !detail::EnsureGtk())
        return bmp;
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        GdkWindow* root = gdk_get_default_root_window();
        // Clip to the root window; the rest stays transparent.
        const int rw = gdk_window_get_width(root), rh = gdk_window_get_height(root);
        // E.g. r = (-10, 0, 90, 50) captures (0, 0, 90, 50) and draws it at (10, 0).
        TRect src = r.Intersect(TRect(0, 0, rw, rh));
        if (!src.IsEmpty()) {
            GdkPixbuf* pb =
                gdk_pixbuf_get_from_window(root, src.Left, src.Top, src.Width(), src.Height());
            if (pb) {
                TBitmap part;
                part.AssignPixbuf(pb);
                g_object_unref(pb);
                bmp->Canvas()->Draw(src.Left - r.Left, src.Top - r.Top, &part);
            }
        }
    }
#endif
    return bmp;
}

} // namespace ui
