// Decoding, Lanczos resampling and PNG encoding of favicons. gdk-pixbuf decodes the formats it has built in (PNG,
// JPEG, GIF, BMP, ICO) and encodes PNG; libwebp decodes WebP. The format is judged from the content, so a page
// cannot make an SVG or another format pass for an icon.
#include "favicons/favicons.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/decode.h>

#include <array>
#include <cmath>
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

struct Refusal {
    bool too_large { false };
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data)
{
    if (width <= 0 || height <= 0 || uint32_t(width) > max_icon_dimension || uint32_t(height) > max_icon_dimension) {
        static_cast<Refusal*>(data)->too_large = true;
        // Keep the refused image from being allocated at its claimed size.
        gdk_pixbuf_loader_set_size(loader, 1, 1);
    }
}

std::optional<Rgba> decode_with_pixbuf(std::string_view bytes, const char* type)
{
    GError* error = nullptr;
    Owned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(type, &error));
    if (!loader) {
        g_clear_error(&error);
        return std::nullopt;
    }
    Refusal refusal;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &refusal);
    bool written
        = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    g_clear_error(&error);
    bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    g_clear_error(&error);
    std::optional<Rgba> image;
    GdkPixbuf* pixbuf = written && closed && !refusal.too_large ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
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
    if (!WebPGetInfo(data, bytes.size(), &width, &height) || width <= 0 || height <= 0
        || uint32_t(width) > max_icon_dimension || uint32_t(height) > max_icon_dimension)
        return std::nullopt;
    uint8_t* decoded = WebPDecodeRGBA(data, bytes.size(), &width, &height);
    if (!decoded)
        return std::nullopt;
    Rgba rgba { uint32_t(width), uint32_t(height), {} };
    rgba.pixels.assign(decoded, decoded + size_t(width) * size_t(height) * 4);
    WebPFree(decoded);
    return rgba;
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
    // Premultiplied, so transparent pixels lend no colour to their neighbours.
    std::vector<double> source(size_t(image.width) * image.height * 4);
    for (size_t p = 0; p < size_t(image.width) * image.height; ++p) {
        double alpha = image.pixels[p * 4 + 3] / 255.0;
        for (int c = 0; c < 3; ++c)
            source[p * 4 + size_t(c)] = image.pixels[p * 4 + size_t(c)] * alpha;
        source[p * 4 + 3] = image.pixels[p * 4 + 3];
    }
    Weights across = lanczos_weights(image.width, width);
    std::vector<double> rows(size_t(width) * image.height * 4, 0.0);
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (const auto& [from, weight] : across.taps[x]) {
                for (int c = 0; c < 4; ++c)
                    rows[(size_t(y) * width + x) * 4 + size_t(c)]
                        += source[(size_t(y) * image.width + from) * 4 + size_t(c)] * weight;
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

std::optional<std::string> normalize_favicon(std::string_view bytes)
{
    auto format = sniff(bytes);
    if (!format)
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
