// Realising built-in node kinds as GTK widgets and applying their updates: labels with their fonts, colours and
// markup, buttons with styles, tints and content, the display-only and simple interactive leaves, the placeholder for
// kinds without a realisation, and key names. Widget callbacks report only through `toolkit_dispatch_event`.
#pragma once

#include "qel_base/erased.hpp"
#include "qel_toolkit_gtk/node_records.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel_toolkit_gtk {

struct RendererRegistry;

// Labels.
void label_apply_style(GtkLabel* label, std::optional<TextFont> font, std::optional<std::optional<Rgba>> colour);
void label_set_text(GtkLabel* label, std::string_view text, const std::vector<qel_spec::TextRun>& runs);
// The markup the label shows when it holds attributed text; none for plain text or an unknown label.
std::optional<std::string> label_markup(GtkLabel* label);
void label_forget(GtkLabel* label);
// The span around attributed runs for a font and colour (the runs' markup goes between the brackets).
std::string label_span_open(const TextFont& font, const std::optional<Rgba>& colour);
// Size in Pango units and Pango weight of a font.
int text_font_pango_size(const TextFont& font);
int text_font_pango_weight(const TextFont& font);
GtkWidget* placeholder_label(std::string_view kind);

struct MenuShortcutKeys {
    std::string key;
    bool primary { false };
    bool shift { false };
    bool alt { false };
    bool control { false };
};
std::string shortcut_accel_text(const MenuShortcutKeys& shortcut);

// Buttons.
void button_apply_style(GtkButton* button, const ButtonStyle& style);
void button_set_content(
    GtkButton* button, std::string_view label, std::optional<std::string> icon_name, bool icon_only);
void button_set_checked(GtkButton* button, bool checked);
// The lower-case rrggbb of a colour, each channel clamped and truncated.
std::string tint_hex(const Rgba& colour);

// The built-in kind code of a kind name (0 "qel.container" … 24 "qel.list_item"), 255 for others.
uint8_t native_kind_code(std::string_view kind);

// Builds the widget of a node (a new floating reference); never fails: unknown kinds give a placeholder.
GtkWidget* build_node_widget(
    const RendererRegistry& renderers, std::string_view kind, qel::ErasedRef props, uint64_t node_word);
// Applies one update to a node's widget; wrong types are dropped.
void apply_widget_update(
    const RendererRegistry& renderers, GtkWidget* widget, std::string_view kind, qel::ErasedBox& update);

// Key names of key events.
struct KeyDescription {
    std::string key;
    std::optional<std::string> text;
    uint8_t modifiers { 0 };
    friend bool operator==(const KeyDescription&, const KeyDescription&) = default;
};
uint8_t key_modifier_byte(GdkModifierType state);
std::optional<KeyDescription> key_event_from_gdk(guint keyval, GdkModifierType state);
std::optional<std::string> navigation_key_from_gdk(guint keyval, GdkModifierType state);

} // namespace qel_toolkit_gtk
