/*
 * Draws GTK labels from a font, an optional colour and optional markup runs that are kept per
 * label in the shared toolkit state. A style change or a new text first updates that entry, copies
 * it, and then renders from the copy. Rendering takes one of two paths: plain text with a Pango
 * attribute list, or one markup string whose outer span carries the same font and colour. Separate
 * helpers build bracketed placeholder labels and accelerator strings for menu shortcuts.
 */
#include "qel_base/color_channel.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_spec/placeholder.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qel_toolkit_gtk {

namespace {

// The size is in points; the weight step is an index into pango_weights, so step 3 means 400.
struct StyleRow {
    double size;
    uint8_t weight_step;
};

// Indexed by the numeric value of the style code, so the order of the rows must follow that enum.
constexpr StyleRow style_rows[] = { { 26, 3 }, { 22, 3 }, { 17, 3 }, { 15, 3 }, { 13, 5 }, { 11, 3 }, { 13, 3 },
    { 12, 3 }, { 10, 3 }, { 10, 3 }, { 10, 3 } };
// Steps 0 to 8 are weights 100 to 900, in order: heavier steps never give lighter type.
constexpr int pango_weights[] = { 100, 200, 300, 400, 500, 600, 700, 800, 900 };

// A named style's row; past them, the last row's weight step.
const StyleRow& style_row(const TextFont& font)
{
    // With eleven rows the index stops at 10: a code of 12 reads the last row.
    return style_rows[std::min<size_t>(size_t(font.style), std::size(style_rows) - 1)];
}

bool has_custom_size(const TextFont& font)
{
    // Relies on the enum's order: CustomSize and the codes after it take their size from
    // custom_size.
    return font.style >= qel_core::tree::TextStyleCode::CustomSize;
}

// The factor scales named and custom sizes alike: 22 points with a factor of 1.5 give 33.
double font_points(const TextFont& font)
{
    double points = has_custom_size(font) ? font.custom_size : style_row(font).size;
    // A factor that is no positive number would make the text vanish: it keeps the size instead.
    if (std::isfinite(font.size_factor) && font.size_factor > 0)
        points *= font.size_factor;
    return points;
}

std::optional<std::string> font_family(const TextFont& font)
{
    // Monospace wins over a custom family. Without either, no family is set and the label keeps
    // the one it inherits.
    if (font.monospace)
        return std::string("monospace");
    if (font.style == qel_core::tree::TextStyleCode::CustomFamily)
        return font.custom_family;
    return std::nullopt;
}

double clamp01(double v)
{
    // NaN needs its own test, since std::clamp would hand it back unchanged.
    return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

// The caller owns the returned list and must unref it. The list takes over the attributes inserted
// into it, and they cover the whole text because no range is set on them.
PangoAttrList* attributes_for(const LabelTextState& state)
{
    PangoAttrList* list = pango_attr_list_new();
    if (auto family = font_family(state.font))
        pango_attr_list_insert(list, pango_attr_family_new(family->c_str()));
    pango_attr_list_insert(list, pango_attr_size_new(text_font_pango_size(state.font)));
    pango_attr_list_insert(list, pango_attr_weight_new(PangoWeight(text_font_pango_weight(state.font))));
    if (state.font.italic)
        pango_attr_list_insert(list, pango_attr_style_new(PANGO_STYLE_ITALIC));
    if (state.font.tabular)
        pango_attr_list_insert(list, pango_attr_font_features_new("tnum 1"));
    if (state.colour) {
        // Pango's channels run from 0 to 65535, so 0.5 becomes 32768.
        auto channel = [](double v) { return guint16(std::round(clamp01(v) * 65535.0)); };
        pango_attr_list_insert(list,
            pango_attr_foreground_new(channel(state.colour->r), channel(state.colour->g), channel(state.colour->b)));
        if (state.colour->a < 1) {
            guint16 alpha = channel(state.colour->a);
            // Pango's renderer takes an alpha of 0 to mean that none is set, so the lowest value
            // given here is 1.
            pango_attr_list_insert(list, pango_attr_foreground_alpha_new(std::max<guint16>(alpha, 1)));
        }
    }
    return list;
}

// The runs are inserted as they are, so they must already be valid, escaped markup.
std::string span_markup(const LabelTextState& state)
{
    return label_span_open(state.font, state.colour) + state.markup_runs.value_or("") + "</span>";
}

// Whether the label's attributes already are those of its state: a new text in the same font needs none set, as each
// setting lays the text out again and asks for a new size, even for an unchanged text.
enum class Attributes : uint8_t {
    Apply,
    Kept,
};

// An empty new_text means that only the style changed. The markup path does not read it, as the
// runs already contain the text.
void render(GtkLabel* label, const LabelTextState& state, std::optional<std::string_view> new_text,
    Attributes attributes = Attributes::Apply)
{
    if (!state.markup_runs) {
        // The view need not end in a null byte, which GTK requires, hence the copy into a string.
        if (new_text && std::string_view(gtk_label_get_text(label)) != *new_text)
            gtk_label_set_text(label, std::string(*new_text).c_str());
        if (attributes == Attributes::Kept)
            return;
        PangoAttrList* list = attributes_for(state);
        gtk_label_set_attributes(label, list);
        // The label holds its own reference by now, so the local one is given up.
        pango_attr_list_unref(list);
        return;
    }
    // GTK merges an attribute list with the attributes from markup, so an earlier list has to go
    // before the span takes over.
    gtk_label_set_attributes(label, nullptr);
    gtk_label_set_markup(label, span_markup(state).c_str());
}

} // namespace

int text_font_pango_size(const TextFont& font)
{
    // Pango counts 1024 units to a point: 13 points give 13312. A plain conversion of a double too
    // large for int would be undefined.
    return qel::saturating_cast<int>(font_points(font) * 1024.0);
}

int text_font_pango_weight(const TextFont& font)
{
    // An explicit weight wins over the style's. Steps above 8 count as 8, so 12 gives 900.
    uint8_t step = font.weight ? *font.weight : style_row(font).weight_step;
    return pango_weights[std::min<size_t>(step, 8)];
}

// Returns just the opening tag; the caller adds the content and the closing tag. It states the
// same properties as attributes_for, so a new font property must be added to both or the two paths
// will differ.
std::string label_span_open(const TextFont& font, const std::optional<Rgba>& colour)
{
    std::string out = "<span";
    if (auto family = font_family(font)) {
        // A family name is the application's text: a quote or bracket in it must not end the attribute.
        char* escaped = g_markup_escape_text(family->c_str(), -1);
        out += fmt::format(" font_family=\"{}\"", escaped);
        g_free(escaped);
    }
    out += fmt::format(" size=\"{}\"", text_font_pango_size(font));
    out += fmt::format(" weight=\"{}\"", text_font_pango_weight(font));
    if (font.italic)
        out += " style=\"italic\"";
    if (font.tabular)
        out += " font_features=\"tnum 1\"";
    if (colour) {
        out += fmt::format(" foreground=\"#{:02x}{:02x}{:02x}\"", qel::color_channel_byte(colour->r),
            qel::color_channel_byte(colour->g), qel::color_channel_byte(colour->b));
        if (colour->a < 1)
            out += fmt::format(" alpha=\"{}\"", std::min(65535, int(clamp01(colour->a) * 65535.0)));
    }
    return out + ">";
}

// An absent argument leaves that part of the style as it was. For the colour, an outer value
// holding an empty inner one removes the colour.
void label_apply_style(GtkLabel* label, std::optional<TextFont> font, std::optional<std::optional<Rgba>> colour)
{
    LabelTextState state;
    toolkit_state().labels.update(label, [&](LabelTextState& entry) {
        if (font)
            entry.font = *font;
        if (colour)
            entry.colour = *colour;
        state = entry;
    });
    render(label, state, std::nullopt);
}

void label_set_text(GtkLabel* label, std::string_view text, const std::vector<qel_spec::TextRun>& runs)
{
    LabelTextState state;
    // A label rendered before in plain text carries its state's attributes, which only a style change alters.
    bool known = toolkit_state().labels.contains(label);
    Attributes attributes = Attributes::Apply;
    toolkit_state().labels.update(label, [&](LabelTextState& entry) {
        // Tested before the runs are reset below: a label coming from markup had its attribute
        // list cleared by render and needs it applied again, which could no longer be told after
        // the reset.
        if (known && runs.empty() && !entry.markup_runs)
            attributes = Attributes::Kept;
        if (runs.empty())
            entry.markup_runs.reset();
        else
            entry.markup_runs = qel_spec::attributed_text_markup(text, runs, font_points(entry.font));
        state = entry;
    });
    render(label, state, text, attributes);
}

std::optional<std::string> label_markup(GtkLabel* label)
{
    // A label without an entry, or one showing plain text, has no markup to report.
    auto state = toolkit_state().labels.get(label);
    if (!state || !state->markup_runs)
        return std::nullopt;
    return span_markup(*state);
}

void label_forget(GtkLabel* label)
{
    // A later label_set_text finds no entry and applies the attributes in full.
    toolkit_state().labels.remove(label);
}

GtkWidget* placeholder_label(std::string_view kind)
{
    // A kind of "map" shows as ⟨map⟩. The text is not parsed as markup, so it needs no escaping.
    return gtk_label_new(fmt::format("\u27e8{}\u27e9", kind).c_str());
}

// Modifiers come first, then the key's GDK name: primary and shift with a comma give
// "<Primary><Shift>comma".
std::string shortcut_accel_text(const qel_core::tree::MenuShortcut& shortcut)
{
    std::string out;
    if (shortcut.primary)
        out += "<Primary>";
    if (shortcut.shift)
        out += "<Shift>";
    if (shortcut.alt)
        out += "<Alt>";
    if (shortcut.control)
        out += "<Control>";
    const std::string& key = shortcut.key;
    // These comparisons are case-sensitive and translate to GDK's spelling, such as "BackSpace"
    // for "Backspace".
    if (key == "Enter" || key == "Return")
        return out + "Return";
    if (key == "Space")
        return out + "space";
    if (key == "Delete")
        return out + "Delete";
    if (key == "Backspace")
        return out + "BackSpace";
    // An empty key counts as no character, so the result is the modifiers alone.
    gunichar c = key.empty() ? 0 : g_utf8_get_char(key.c_str());
    bool one_char = !key.empty() && g_utf8_strlen(key.c_str(), -1) == 1;
    // ASCII letters and digits are their own key names, and longer keys such as "F5" pass through
    // unchanged.
    if (!one_char || (c < 128 && g_ascii_isalnum(char(c))))
        return out + key;
    const char* name = gdk_keyval_name(gdk_unicode_to_keyval(c));
    // The name belongs to GDK and is not freed; without one, the character itself is used.
    return out + (name ? std::string(name) : key);
}

} // namespace qel_toolkit_gtk
