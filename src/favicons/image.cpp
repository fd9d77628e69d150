// Decoding, Lanczos resampling and PNG encoding of favicons. gdk-pixbuf decodes the formats it has built in (PNG,
// JPEG, GIF, BMP, ICO) and encodes PNG; libwebp decodes WebP. The format is judged from the content, so a page
// cannot make an SVG or another format pass for an icon.
#include "favicons/image.hpp"
#include "favicons/favicons.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

namespace qelapp::favicons {

namespace {

// gdk-pixbuf's objects, held for one call. This library stays below the toolkit, so it has a counted holder of its
// own rather than the toolkit's.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T> using Owned = std::unique_ptr<T, ObjectUnref>;

struct Rgba {
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::vector<uint8_t> pixels; // 4 bytes a pixel, straight alpha
};

enum class Format : uint8_t {
    Png,
    Jpeg,
    Gif,
    Bmp,
    Ico,
    Webp,
};

std::optional<Format> sniff(std::string_view bytes)
{
    auto starts = [&](std::string_view magic) { return bytes.starts_with(magic); };
    if (starts("\x89PNG\r\n\x1a\n"))
        return Format::Png;
    if (starts("\xff\xd8\xff"))
        return Format::Jpeg;
    if (starts("GIF87a") || starts("GIF89a"))
        return Format::Gif;
    if (starts("BM"))
        return Format::Bmp;
    if (bytes.size() >= 6 && starts(std::string_view("\0\0\1\0", 4)))
        return Format::Ico;
    if (bytes.size() >= 12 && starts("RIFF") && bytes.substr(8, 4) == "WEBP")
        return Format::Webp;
    return std::nullopt;
}

bool within_bound(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= max_icon_dimension && height <= max_icon_dimension;
}

uint32_t le16(std::string_view bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8;
}
uint32_t le32(std::string_view bytes, size_t at)
{
    return le16(bytes, at) | le16(bytes, at + 2) << 16;
}
uint32_t be16(std::string_view bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) << 8 | uint32_t(uint8_t(bytes[at + 1]));
}
uint32_t be32(std::string_view bytes, size_t at)
{
    return be16(bytes, at) << 16 | be16(bytes, at + 2);
}

bool png_within_bound(std::string_view bytes)
{
    // The signature, then the IHDR chunk, which must come first: its length, its type, the width and the height.
    return bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR" && within_bound(be32(bytes, 16), be32(bytes, 20));
}

bool jpeg_within_bound(std::string_view bytes)
{
    auto size = image::jpeg_frame_size(bytes);
    return size && within_bound(size->width, size->height);
}

bool gif_within_bound(std::string_view bytes)
{
    // The logical screen, and every frame laid on it: a frame may reach past the screen.
    if (bytes.size() < 13 || !within_bound(le16(bytes, 6), le16(bytes, 8)))
        return false;
    auto color_table = [](uint8_t flags) { return flags & 0x80 ? size_t(3) << ((flags & 7) + 1) : 0; };
    size_t at = 13 + color_table(uint8_t(bytes[10]));
    auto skip_sub_blocks = [&] {
        while (at < bytes.size() && bytes[at] != 0)
            at += 1 + uint8_t(bytes[at]);
        ++at;
    };
    while (at < bytes.size()) {
        uint8_t block = uint8_t(bytes[at]);
        if (block == 0x3b)
            return true;
        if (block == 0x21) {
            at += 2;
            skip_sub_blocks();
        } else if (block == 0x2c) {
            if (at + 10 > bytes.size())
                return true; // a truncated frame does not decode
            uint64_t right = uint64_t(le16(bytes, at + 1)) + le16(bytes, at + 5);
            uint64_t bottom = uint64_t(le16(bytes, at + 3)) + le16(bytes, at + 7);
            if (!within_bound(right, bottom))
                return false;
            at += 10 + color_table(uint8_t(bytes[at + 9])) + 1;
            skip_sub_blocks();
        } else {
            return true; // the decoder stops here
        }
    }
    return true;
}

bool bmp_within_bound(std::string_view bytes)
{
    if (bytes.size() < 26)
        return false;
    if (le32(bytes, 14) == 12)
        return within_bound(le16(bytes, 18), le16(bytes, 20));
    // Rows stored top down have a negative height.
    auto height = int32_t(le32(bytes, 22));
    return within_bound(le32(bytes, 18), uint64_t(std::abs(int64_t(height))));
}

bool ico_within_bound(std::string_view bytes)
{
    // Every entry, by the directory and by the image it points at: the decoder reads the size from the image.
    size_t count = le16(bytes, 4);
    if (count == 0 || bytes.size() < 6 + 16 * count)
        return false;
    for (size_t entry = 0; entry < count; ++entry) {
        size_t offset = le32(bytes, 6 + 16 * entry + 12);
        if (offset >= bytes.size())
            return false;
        std::string_view image = bytes.substr(offset);
        if (image.starts_with("\x89PNG\r\n\x1a\n")) {
            if (!png_within_bound(image))
                return false;
        } else if (image.size() < 12 || !within_bound(le32(image, 4), le32(image, 8) / 2 + le32(image, 8) % 2)) {
            // A bitmap entry's height counts its mask rows too.
            return false;
        }
    }
    return true;
}

// Past the bound, the loader is told the wanted size is 0 × 0: every loader then stops before it allocates the
// image (the convention gdk-pixbuf's own file-info query relies on), and the flag refuses whatever it still gives.
void refuse_oversized(GdkPixbufLoader* loader, int width, int height, gpointer too_large)
{
    if (width > 0 && height > 0 && within_bound(uint32_t(width), uint32_t(height)))
        return;
    *static_cast<bool*>(too_large) = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// The decoded image, or none. The size is bounded where the decoder announces it, whatever the headers said before.
GdkPixbuf* load_bounded(GdkPixbufLoader* loader, std::string_view bytes)
{
    bool too_large = false;
    gulong handler = g_signal_connect(loader, "size-prepared", G_CALLBACK(refuse_oversized), &too_large);
    GError* error = nullptr;
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    g_clear_error(&error);
    bool closed = gdk_pixbuf_loader_close(loader, &error);
    g_clear_error(&error);
    g_signal_handler_disconnect(loader, handler);
    GdkPixbuf* pixbuf = written && closed && !too_large ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pixbuf || !within_bound(uint32_t(gdk_pixbuf_get_width(pixbuf)), uint32_t(gdk_pixbuf_get_height(pixbuf))))
        return nullptr;
    return pixbuf;
}

Owned<GdkPixbufLoader> new_loader(const char* type)
{
    GError* error = nullptr;
    Owned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(type, &error));
    g_clear_error(&error);
    return loader;
}

std::optional<Rgba> decode_with_pixbuf(std::string_view bytes, const char* type)
{
    Owned<GdkPixbufLoader> loader = new_loader(type);
    if (!loader)
        return std::nullopt;
    std::optional<Rgba> image;
    GdkPixbuf* pixbuf = load_bounded(loader.get(), bytes);
    if (pixbuf && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB
        && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
        Rgba rgba;
        rgba.width = uint32_t(gdk_pixbuf_get_width(pixbuf));
        rgba.height = uint32_t(gdk_pixbuf_get_height(pixbuf));
        int channels = gdk_pixbuf_get_n_channels(pixbuf);
        int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
        rgba.pixels.resize(size_t(rgba.width) * rgba.height * 4);
        for (uint32_t y = 0; y < rgba.height; ++y) {
            for (uint32_t x = 0; x < rgba.width; ++x) {
                const guchar* source = data + size_t(y) * size_t(stride) + size_t(x) * size_t(channels);
                uint8_t* target = &rgba.pixels[(size_t(y) * rgba.width + x) * 4];
                target[0] = source[0];
                target[1] = source[1];
                target[2] = source[2];
                target[3] = channels == 4 ? source[3] : 255;
            }
        }
        image = std::move(rgba);
    }
    return image;
}

std::optional<Rgba> decode_webp(std::string_view bytes)
{
    int width = 0;
    int height = 0;
    auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!WebPGetInfo(data, bytes.size(), &width, &height) || !within_bound(uint32_t(width), uint32_t(height)))
        return std::nullopt;
    uint8_t* decoded = WebPDecodeRGBA(data, bytes.size(), &width, &height);
    if (!decoded)
        return std::nullopt;
    Rgba rgba { uint32_t(width), uint32_t(height), {} };
    rgba.pixels.assign(decoded, decoded + size_t(width) * size_t(height) * 4);
    WebPFree(decoded);
    return rgba;
}

// The size the file declares, read before any decoder sees it: a few kilobytes can declare gigabytes of pixels.
bool declared_size_within_bound(std::string_view bytes, Format format)
{
    switch (format) {
    case Format::Png:
        return png_within_bound(bytes);
    case Format::Jpeg:
        return jpeg_within_bound(bytes);
    case Format::Gif:
        return gif_within_bound(bytes);
    case Format::Bmp:
        return bmp_within_bound(bytes);
    case Format::Ico:
        return ico_within_bound(bytes);
    case Format::Webp:
        return true; // its decoder reads the header first
    }
    return false;
}

double lanczos3(double x)
{
    x = std::abs(x);
    if (x < 1e-12)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    double pi_x = std::numbers::pi * x;
    return 3.0 * std::sin(pi_x) * std::sin(pi_x / 3.0) / (pi_x * pi_x);
}

// One axis of a separable Lanczos3 resampling over premultiplied channels. `lines` rows of `from` samples (4 channels
// each, `step` samples apart) become rows of `to` samples.
struct Weights {
    std::vector<std::vector<std::pair<uint32_t, double>>> taps;
};

Weights lanczos_weights(uint32_t from, uint32_t to)
{
    Weights weights;
    weights.taps.resize(to);
    double scale = double(from) / double(to);
    double support = 3.0 * std::max(scale, 1.0);
    double filter_scale = std::max(scale, 1.0);
    for (uint32_t i = 0; i < to; ++i) {
        double center = (double(i) + 0.5) * scale;
        int64_t first = int64_t(std::floor(center - support));
        int64_t last = int64_t(std::ceil(center + support));
        double total = 0.0;
        auto& taps = weights.taps[i];
        for (int64_t j = std::max<int64_t>(first, 0); j < std::min<int64_t>(last, from); ++j) {
            double weight = lanczos3((double(j) + 0.5 - center) / filter_scale);
            if (weight == 0.0)
                continue;
            taps.emplace_back(uint32_t(j), weight);
            total += weight;
        }
        if (total != 0.0) {
            for (auto& tap : taps)
                tap.second /= total;
        }
    }
    return weights;
}

Rgba resize_lanczos3(const Rgba& image, uint32_t width, uint32_t height)
{
    // Premultiplied as it is read, so transparent pixels lend no colour to their neighbours; only the narrowed rows
    // are held, never a second copy of the whole image.
    Weights across = lanczos_weights(image.width, width);
    std::vector<double> rows(size_t(width) * image.height * 4, 0.0);
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            double* target = &rows[(size_t(y) * width + x) * 4];
            for (const auto& [from, weight] : across.taps[x]) {
                const uint8_t* pixel = &image.pixels[(size_t(y) * image.width + from) * 4];
                double alpha = pixel[3] / 255.0;
                for (int c = 0; c < 3; ++c)
                    target[c] += pixel[c] * alpha * weight;
                target[3] += pixel[3] * weight;
            }
        }
    }
    Weights down = lanczos_weights(image.height, height);
    Rgba result { width, height, std::vector<uint8_t>(size_t(width) * height * 4) };
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            std::array<double, 4> sum {};
            for (const auto& [from, weight] : down.taps[y]) {
                for (int c = 0; c < 4; ++c)
                    sum[size_t(c)] += rows[(size_t(from) * width + x) * 4 + size_t(c)] * weight;
            }
            double alpha = std::clamp(sum[3], 0.0, 255.0);
            uint8_t* target = &result.pixels[(size_t(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                double value = alpha > 0.0 ? sum[size_t(c)] / (alpha / 255.0) : 0.0;
                target[c] = uint8_t(std::lround(std::clamp(value, 0.0, 255.0)));
            }
            target[3] = uint8_t(std::lround(alpha));
        }
    }
    return result;
}

std::optional<std::string> encode_png(const Rgba& image)
{
    Owned<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
        int(image.height), int(image.width * 4), nullptr, nullptr));
    if (!pixbuf)
        return std::nullopt;
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &length, "png", &error, nullptr);
    g_clear_error(&error);
    pixbuf.reset();
    if (!saved)
        return std::nullopt;
    std::string png(buffer, length);
    g_free(buffer);
    return png;
}

} // namespace

namespace image {

std::optional<Size> jpeg_frame_size(std::string_view bytes)
{
    if (!bytes.starts_with("\xff\xd8"))
        return std::nullopt;
    size_t at = 2;
    for (;;) {
        // The next marker as the decoder finds it: bytes up to an FF are skipped, then every FF; a zero after them
        // is stuffing, not a marker.
        while (at < bytes.size() && uint8_t(bytes[at]) != 0xff)
            ++at;
        while (at < bytes.size() && uint8_t(bytes[at]) == 0xff)
            ++at;
        if (at >= bytes.size())
            return std::nullopt;
        uint8_t marker = uint8_t(bytes[at++]);
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue;
        // A second start of image, the end of it or a scan before any frame header: the decoder fails.
        if (marker == 0xd8 || marker == 0xd9 || marker == 0xda || at + 2 > bytes.size())
            return std::nullopt;
        bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            // Length, precision, then the height and the width.
            if (at + 7 > bytes.size())
                return std::nullopt;
            return Size { be16(bytes, at + 5), be16(bytes, at + 3) };
        }
        // The length counts its own two bytes; a shorter one skips nothing more.
        at += std::max<uint32_t>(be16(bytes, at), 2);
    }
}

std::optional<Size> decoded_size(std::string_view bytes, const char* type)
{
    Owned<GdkPixbufLoader> loader = new_loader(type);
    GdkPixbuf* pixbuf = loader ? load_bounded(loader.get(), bytes) : nullptr;
    if (!pixbuf)
        return std::nullopt;
    return Size { uint32_t(gdk_pixbuf_get_width(pixbuf)), uint32_t(gdk_pixbuf_get_height(pixbuf)) };
}

bool is_stored_icon(std::string_view bytes)
{
    // The loader gives what it decoded of a file cut short: a whole one ends with its end chunk.
    static constexpr std::string_view end_chunk("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    return sniff(bytes) == Format::Png && bytes.ends_with(end_chunk) && png_within_bound(bytes)
        && decoded_size(bytes, "png") == Size { icon_size, icon_size };
}

} // namespace image

std::optional<std::string> normalize_favicon(std::string_view bytes)
{
    auto format = sniff(bytes);
    if (!format || !declared_size_within_bound(bytes, *format))
        return std::nullopt;
    std::optional<Rgba> image;
    switch (*format) {
    case Format::Png:
        image = decode_with_pixbuf(bytes, "png");
        break;
    case Format::Jpeg:
        image = decode_with_pixbuf(bytes, "jpeg");
        break;
    case Format::Gif:
        image = decode_with_pixbuf(bytes, "gif");
        break;
    case Format::Bmp:
        image = decode_with_pixbuf(bytes, "bmp");
        break;
    case Format::Ico:
        image = decode_with_pixbuf(bytes, "ico");
        break;
    case Format::Webp:
        image = decode_webp(bytes);
        break;
    }
    if (!image)
        return std::nullopt;
    if (image->width != icon_size || image->height != icon_size)
        image = resize_lanczos3(*image, icon_size, icon_size);
    return encode_png(*image);
}

} // namespace qelapp::favicons
