// The installed font families and the metrics of a text laid out in a font, without any widget.
#include "service_backend.hpp"

#include "qel_toolkit_gtk/gobject_ptr.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace qel_toolkit_gtk::services {

using namespace qel_core::tree;

// Copies the names into plain strings, so the result holds no Pango objects and stays valid if the
// font map changes.
std::vector<FontFamily> font_families()
{
    std::vector<FontFamily> out;
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoFontFamily** families = nullptr;
    int family_count = 0;
    pango_font_map_list_families(map, &families, &family_count);
    for (int i = 0; i < family_count; ++i) {
        FontFamily entry;
        entry.name = pango_font_family_get_name(families[i]);
        PangoFontFace** faces = nullptr;
        int face_count = 0;
        pango_font_family_list_faces(families[i], &faces, &face_count);
        for (int j = 0; j < face_count; ++j)
            entry.faces.emplace_back(pango_font_face_get_face_name(faces[j]));
        // Only the array is freed: Pango allocates it for the caller, while the faces in it still
        // belong to their family. The same holds for the array of families below.
        g_free(faces);
        out.push_back(std::move(entry));
    }
    g_free(families);
    return out;
}

namespace {

// The toolkit's desktop font ("gtk-font-name"), with the description's size, weight and style.
PangoFontDescription* description_for(const FontDescription& font)
{
    PangoFontDescription* description = nullptr;
    // A named family starts from an empty description. Otherwise the settings string is parsed,
    // with "Sans" standing in when there are no settings or no name. The caller owns the result
    // and must free it.
    if (font.family) {
        description = pango_font_description_new();
        pango_font_description_set_family(description, font.family->c_str());
    } else {
        gchar* name = nullptr;
        if (GtkSettings* settings = gtk_settings_get_default())
            g_object_get(settings, "gtk-font-name", &name, nullptr);
        description = pango_font_description_from_string(name ? name : "Sans");
        g_free(name);
    }
    // A size that is zero, negative, infinite or not a number becomes 13. The size is absolute, in
    // device units and not points, so 13 is stored as 13 × 1024 = 13312 and does not depend on the
    // resolution.
    double size = std::isfinite(font.size) && font.size > 0 ? font.size : 13;
    pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
    // A size, weight or style parsed from the settings string is overwritten by these setters. A
    // weight of 0 becomes 100.
    pango_font_description_set_weight(description, PangoWeight(std::clamp<int>(font.weight, 100, 1000)));
    pango_font_description_set_style(description,
        font.style == 1       ? PANGO_STYLE_ITALIC
            : font.style == 2 ? PANGO_STYLE_OBLIQUE
                              : PANGO_STYLE_NORMAL);
    return description;
}

// Turns Pango's integer units into fractional ones: 13312 gives 13.0 and 13824 gives 13.5.
// Dividing as double keeps the fraction.
double units(int value)
{
    return double(value) / PANGO_SCALE;
}

} // namespace

std::shared_ptr<FontMetrics> font_metrics(std::string_view text, const FontDescription& font)
{
    // Both layouts below share this context and the one description, so the text and the capital H
    // are measured in the same font.
    GObjectPtr<PangoContext> context = adopt_object(pango_font_map_create_context(pango_cairo_font_map_get_default()));
    PangoFontDescription* description = description_for(font);
    auto layout_of = [&](std::string_view content) {
        GObjectPtr<PangoLayout> layout = adopt_object(pango_layout_new(context.get()));
        pango_layout_set_font_description(layout.get(), description);
        // Line breaks in the text do not start new paragraphs, so the extents and the baseline
        // describe a single line.
        pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
        // The length is passed explicitly because a string view need not end in a null character.
        pango_layout_set_text(layout.get(), content.data(), int(content.size()));
        return layout;
    };
    GObjectPtr<PangoLayout> owned_layout = layout_of(text);
    PangoLayout* layout = owned_layout.get();
    PangoRectangle ink, logical;
    // The ink rectangle encloses the drawn glyphs and the logical one the space they take in
    // layout. Ink can start left of the origin, so its x may be negative.
    pango_layout_get_extents(layout, &ink, &logical);
    auto metrics = std::make_shared<FontMetrics>();
    metrics->ink_x = units(ink.x);
    metrics->ink_y = units(ink.y);
    metrics->ink_width = units(ink.width);
    metrics->ink_height = units(ink.height);
    metrics->logical_width = units(logical.width);
    metrics->logical_height = units(logical.height);
    metrics->baseline = units(pango_layout_get_baseline(layout));
    // The cap height: how far a capital H rises above its baseline.
    GObjectPtr<PangoLayout> capital = layout_of("H");
    PangoRectangle capital_ink;
    // The ink's y is measured down from the top of the layout, as is the baseline, so their
    // difference is the height of the letter: a baseline at 15 and ink starting at 5 give 10.
    pango_layout_get_extents(capital.get(), &capital_ink, nullptr);
    metrics->cap_height = units(pango_layout_get_baseline(capital.get()) - capital_ink.y);
    pango_font_description_free(description);
    return metrics;
}

} // namespace qel_toolkit_gtk::services
