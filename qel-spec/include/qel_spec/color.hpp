// Colours as pieces hand them to the toolkit, and the small pure operations on them: HSL construction, the text
// colour that contrasts with a background, the colour's text form, and clamping a text selection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace qel_spec {

// Channels nominally 0 to 1; nothing clamps them at construction.
struct Color {
    double red { 0 };
    double green { 0 };
    double blue { 0 };
    double alpha { 1 };
    friend bool operator==(const Color&, const Color&) = default;
};

Color color_hsla(double hue, double saturation, double lightness, double alpha);
Color color_hsl(double hue, double saturation, double lightness);

// Opaque black or white, whichever contrasts more with the background (alpha ignored).
Color contrast_text_color(const Color& background);

// "r g b a", each in its shortest round-trip decimal form.
std::string color_text(const Color& color);

// Positions count Unicode scalar values; both are clamped to the text's length and returned in ascending order.
std::pair<size_t, size_t> clamp_selection_range(size_t start, size_t end, std::string_view text);

} // namespace qel_spec
