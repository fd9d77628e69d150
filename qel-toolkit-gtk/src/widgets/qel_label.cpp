#include "qel_toolkit_gtk/qel_label.hpp"

#include "qel_process/ffi_guard.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/static_type.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

namespace qel_toolkit_gtk {

namespace {

GtkWidgetClass* s_label_parent_class = nullptr;

// Characters of the text's start laid out for the narrowest size: cut at no width, any text ends as the ellipsis alone,
// drawn with the attributes the text starts with, so a short start gives the size the whole text would.
constexpr int narrowest_prefix_chars = 8;
// Styles of label text seen at once are few; past this many the widths are measured afresh.
constexpr size_t ellipsis_cache_limit = 64;

// One measurement of one layout of the label: GTK's label makes a new layout whenever its text, attributes or style
// change, and its context's serial tells a change of the fonts it draws with.
struct LabelSizes {
    GObjectPtr<PangoLayout> layout;
    guint context_serial { 0 };
    int narrowest_width { 0 };
    int widest_width { 0 };
    int height { 0 };
    int baseline { 0 };
    // The style the text was last laid out in, as a key of the ellipsis widths, and what it was made from: each new
    // layout of the label comes with attributes and context of its own, most often the same as the last one's.
    std::string style_key;
    GObjectPtr<PangoContext> key_context;
    guint key_serial { 0 };
    std::unique_ptr<PangoAttrList, decltype(&pango_attr_list_unref)> key_attributes { nullptr, pango_attr_list_unref };
};

GQuark label_sizes_quark()
{
    static const GQuark quark = g_quark_from_static_string("qel-label-sizes");
    return quark;
}

void destroy_label_sizes(gpointer data) noexcept
{
    delete static_cast<LabelSizes*>(data);
}

// Text on one line, cut at its end, with no width in characters asked: the case measured here. Anything else (wrapped
// text, several paragraphs, widths in characters) is GTK's to measure.
bool measured_here(GtkLabel* label, const char* text)
{
    if (gtk_label_get_wrap(label) || gtk_label_get_ellipsize(label) != PANGO_ELLIPSIZE_END
        || gtk_label_get_width_chars(label) >= 0 || gtk_label_get_max_width_chars(label) >= 0
        || gtk_label_get_lines(label) >= 0)
        return false;
    std::string_view shown(text);
    // Line and paragraph breaks: newline, carriage return, U+2028, U+2029.
    return shown.find_first_of("\n\r") == std::string_view::npos && shown.find("\u2028") == std::string_view::npos
        && shown.find("\u2029") == std::string_view::npos;
}

std::string taken_text(char* text)
{
    std::string copy(text ? text : "");
    g_free(text);
    return copy;
}

// The font, language, direction and attributes the layout draws with, as text. A context's serial changes with any of
// the first three; the attributes are compared as they are.
const std::string& style_key(LabelSizes& sizes, PangoLayout* own)
{
    PangoContext* context = pango_layout_get_context(own);
    guint serial = pango_context_get_serial(context);
    PangoAttrList* attributes = pango_layout_get_attributes(own);
    PangoAttrList* key_attributes = sizes.key_attributes.get();
    bool same_attributes = key_attributes == attributes
        || (key_attributes && attributes && pango_attr_list_equal(key_attributes, attributes));
    if (sizes.key_context.get() == context && sizes.key_serial == serial && same_attributes)
        return sizes.style_key;
    sizes.style_key = fmt::format("{}|{}|{}|{}",
        taken_text(pango_font_description_to_string(pango_context_get_font_description(context))),
        pango_language_to_string(pango_context_get_language(context)), int(pango_context_get_base_dir(context)),
        attributes ? taken_text(pango_attr_list_to_string(attributes)) : std::string());
    sizes.key_context = GObjectPtr<PangoContext>::ref(context);
    sizes.key_serial = serial;
    sizes.key_attributes.reset(attributes ? pango_attr_list_ref(attributes) : nullptr);
    return sizes.style_key;
}

// The width of the text cut at no width: the ellipsis alone, drawn with the attributes and font the text starts
// with, whatever text follows. Kept per style: laying even a short text out costs about as much as a long one. Which
// ellipsis Pango draws depends on the first character too: after a wide one (CJK, full-width forms, most emoji) it is
// the midline ellipsis U+22EF, and "..." in a font that lacks that (Noto Sans Mono, DejaVu Serif), so wide starts are
// kept apart.
int ellipsis_width(PangoLayout* own, const char* text, const std::string& key)
{
    static thread_local std::unordered_map<std::string, int> kept[2];
    auto& widths = kept[*text && g_unichar_iswide(g_utf8_get_char(text)) ? 1 : 0];
    if (auto found = widths.find(key); found != widths.end())
        return found->second;

    size_t length = std::strlen(text);
    const char* cut = text;
    for (int i = 0; i < narrowest_prefix_chars && *cut; ++i)
        cut = g_utf8_next_char(cut);
    GObjectPtr<PangoLayout> narrowest = adopt_object(pango_layout_copy(own));
    pango_layout_set_text(narrowest.get(), text, int(cut - text));
    pango_layout_set_width(narrowest.get(), 0);
    bool cut_short = pango_layout_is_ellipsized(narrowest.get());
    // A start too narrow to be cut is not what the whole text gives: that text is laid out whole.
    if (!cut_short && size_t(cut - text) < length) {
        pango_layout_set_text(narrowest.get(), text, int(length));
        cut_short = pango_layout_is_ellipsized(narrowest.get());
    }
    PangoRectangle rect;
    pango_layout_get_extents(narrowest.get(), nullptr, &rect);
    int width = PANGO_PIXELS_CEIL(rect.width);
    // Only a text that was cut shows the ellipsis alone; a text too narrow to cut is its own narrowest size.
    if (cut_short) {
        if (widths.size() >= ellipsis_cache_limit)
            widths.clear();
        widths.emplace(key, width);
    }
    return width;
}

const LabelSizes* label_sizes(GtkLabel* label)
{
    PangoLayout* own = gtk_label_get_layout(label);
    const char* text = pango_layout_get_text(own);
    if (!measured_here(label, text))
        return nullptr;
    guint serial = pango_context_get_serial(pango_layout_get_context(own));
    auto* sizes = static_cast<LabelSizes*>(g_object_get_qdata(G_OBJECT(label), label_sizes_quark()));
    if (sizes && sizes->layout.get() == own && sizes->context_serial == serial)
        return sizes;
    bool new_layout = !sizes || sizes->layout.get() != own;
    if (!sizes) {
        sizes = new LabelSizes;
        g_object_set_qdata_full(G_OBJECT(label), label_sizes_quark(), sizes, destroy_label_sizes);
    }
    // Held, so that a later layout cannot take this one's address while the sizes are kept.
    sizes->layout = GObjectPtr<PangoLayout>::ref(own);
    sizes->context_serial = serial;

    // A new layout (GTK's label makes one for a new text, attributes or style, and lays itself out again) is measured
    // in place at no width: where the text fits the width it is given next, on its one line from the left, these
    // lines are the ones drawn (see `label_size_allocate`), and the text is laid out once. A layout already laid out at
    // its width is measured from a copy.
    GObjectPtr<PangoLayout> widest
        = new_layout ? GObjectPtr<PangoLayout>::ref(own) : adopt_object(pango_layout_copy(own));
    pango_layout_set_width(widest.get(), -1);
    PangoRectangle widest_rect;
    pango_layout_get_extents(widest.get(), nullptr, &widest_rect);
    sizes->widest_width = PANGO_PIXELS_CEIL(widest_rect.width);
    sizes->height = PANGO_PIXELS_CEIL(widest_rect.height);
    sizes->baseline = PANGO_PIXELS_CEIL(pango_layout_get_baseline(widest.get()));

    sizes->narrowest_width = std::min(ellipsis_width(own, text, style_key(*sizes, own)), sizes->widest_width);
    return sizes;
}

void label_measure(GtkWidget* widget, GtkOrientation orientation, int for_size, int* minimum, int* natural,
    int* minimum_baseline, int* natural_baseline)
{
    const LabelSizes* sizes = nullptr;
    qel_process::ffi_guard([&] { sizes = label_sizes(GTK_LABEL(widget)); });
    if (!sizes) {
        s_label_parent_class->measure(
            widget, orientation, for_size, minimum, natural, minimum_baseline, natural_baseline);
        return;
    }
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
        *minimum = sizes->narrowest_width;
        *natural = sizes->widest_width;
        *minimum_baseline = *natural_baseline = -1;
    } else {
        *minimum = *natural = sizes->height;
        *minimum_baseline = *natural_baseline = sizes->baseline;
    }
}

// Whether the text, laid out at no width when it was measured, fits the width given on its one line from the left: laid
// out at that width it would come out the same, glyph for glyph and at the same place, so it stays as it is.
bool fits_as_measured(GtkLabel* label, int width)
{
    const auto* sizes = static_cast<const LabelSizes*>(g_object_get_qdata(G_OBJECT(label), label_sizes_quark()));
    PangoLayout* own = gtk_label_get_layout(label);
    if (!sizes || sizes->layout.get() != own || pango_layout_get_width(own) != -1 || sizes->widest_width > width
        || pango_layout_get_alignment(own) != PANGO_ALIGN_LEFT || pango_layout_get_justify(own)
        || pango_layout_get_line_count(own) != 1)
        return false;
    PangoLayoutLine* line = pango_layout_get_line_readonly(own, 0);
    return line && line->resolved_dir == PANGO_DIRECTION_LTR;
}

// GTK's label sets the width it is given on its layout, which lays the text out again even when nothing is cut: a text
// that fits keeps the lines it was measured with. A label showing its context menu is left to GTK, which places it.
void label_size_allocate(GtkWidget* widget, int width, int height, int baseline)
{
    bool keep = false;
    qel_process::ffi_guard(
        [&] { keep = !gtk_widget_get_first_child(widget) && fits_as_measured(GTK_LABEL(widget), width); });
    if (!keep)
        s_label_parent_class->size_allocate(widget, width, height, baseline);
}

void label_class_init(gpointer klass, gpointer)
{
    s_label_parent_class = GTK_WIDGET_CLASS(g_type_class_peek_parent(klass));
    GTK_WIDGET_CLASS(klass)->measure = label_measure;
    GTK_WIDGET_CLASS(klass)->size_allocate = label_size_allocate;
}

} // namespace

GType qel_label_get_type()
{
    static GType type = register_static_type(GTK_TYPE_LABEL, "QelLabel", label_class_init, nullptr);
    return type;
}

GtkWidget* qel_label_new(const char* text)
{
    return GTK_WIDGET(g_object_new(qel_label_get_type(), "label", text, nullptr));
}

} // namespace qel_toolkit_gtk
