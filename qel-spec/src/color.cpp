/*
 * Converts HSL colours to RGB, picks black or white text for a background, and writes colours as
 * text. Channels are doubles with a nominal range of 0 to 1; a NaN passes through the clamping. A
 * selection range helper sits beside them.
 */
#include "qel_spec/color.hpp"

#include "qel_base/number_text.hpp"
#include "qel_base/utf8.hpp"

#include <algorithm>
#include <cmath>

namespace qel_spec {

namespace {

// std::clamp would turn NaN into a bound; NaN must stay NaN.
double clamp_unit(double value)
{
    if (value < 0)
        return 0;
    if (value > 1)
        return 1;
    return value;
}

double hue_channel(double p, double q, double t)
{
    // fmod keeps the sign of its input, so blue's offset of minus a third can leave t negative
    // until one is added.
    t = std::fmod(t, 1.0);
    if (t < 0)
        t += 1;
    if (t < 1.0 / 6.0)
        return p + (q - p) * 6 * t;
    if (t < 0.5)
        return q;
    if (t < 2.0 / 3.0)
        return p + (q - p) * (2.0 / 3.0 - t) * 6;
    return p;
}

double linearise(double value)
{
    double v = clamp_unit(value);
    if (v <= 0.04045)
        return v / 12.92;
    return std::pow((v + 0.055) / 1.055, 2.4);
}

} // namespace

Color color_hsla(double hue, double saturation, double lightness, double alpha)
{
    double s = clamp_unit(saturation);
    double l = clamp_unit(lightness);
    if (s == 0)
        return { l, l, l, alpha };
    double h = std::fmod(hue, 360.0);
    if (h < 0)
        h += 360;
    h /= 360;
    // Hue 120 with full saturation and lightness 0.5 gives q = 1 and p = 0, hence pure green.
    // Alpha is passed on unclamped.
    double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    double p = 2 * l - q;
    return { hue_channel(p, q, h + 1.0 / 3.0), hue_channel(p, q, h), hue_channel(p, q, h - 1.0 / 3.0), alpha };
}

Color color_hsl(double hue, double saturation, double lightness)
{
    return color_hsla(hue, saturation, lightness, 1.0);
}

Color contrast_text_color(const Color& background)
{
    double luminance = 0.2126 * linearise(background.red) + 0.7152 * linearise(background.green)
        + 0.0722 * linearise(background.blue);
    // Compares the contrast ratio against black, k / 0.05, with that against white, 1.05 / k. A
    // tie goes to black, and a NaN luminance to white.
    double k = luminance + 0.05;
    if (k / 0.05 >= 1.05 / k)
        return { 0, 0, 0, 1 };
    return { 1, 1, 1, 1 };
}

std::string color_text(const Color& color)
{
    std::string text = qel::format_shortest(color.red);
    for (double channel : { color.green, color.blue, color.alpha }) {
        text.push_back(' ');
        text += qel::format_shortest(channel);
    }
    return text;
}

std::pair<size_t, size_t> clamp_selection_range(size_t start, size_t end, std::string_view text)
{
    // Positions count Unicode scalars, not bytes, and may come reversed: 9 and 2 over five scalars
    // give (2, 5).
    size_t count = qel::utf8::scalar_count(text);
    start = std::min(start, count);
    end = std::min(end, count);
    return { std::min(start, end), std::max(start, end) };
}

} // namespace qel_spec
