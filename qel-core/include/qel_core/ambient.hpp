// Ambient values that pieces adapt to without owning them: per-window size classes and safe area (reactive, one
// record per window), the palette and dark appearance (reactive, per thread), reduced motion and the text direction
// (plain queries). Fed by the window-open sequence, the toolkit's notifications and the localization layer.
#pragma once

#include "qel_core/tree/node_id.hpp"
#include "qel_reactive/node_key.hpp"
#include "qel_reactive/signal.hpp"

#include <array>
#include <string_view>

namespace qel_core {

// A window's ambient signals: size classes as two bytes (width 255: unknown), the effective and the
// last computed ones, the override flag, and the four safe-area insets.
struct AmbientRecord {
    qel_reactive::NodeKey size_classes { 0, 0 };
    qel_reactive::NodeKey raw_size_classes { 0, 0 };
    qel_reactive::NodeKey size_class_override { 0, 0 };
    qel_reactive::NodeKey safe_area { 0, 0 };
};

} // namespace qel_core

namespace qel_core::ambient {

inline constexpr std::string_view log_target = "qel_core";

// Width class 0 to 4, then height class 0 to 2; width 255 means no classes are known.
struct SizeClasses {
    uint8_t width { 255 };
    uint8_t height { 0 };
    bool known() const { return width != 255; }
    friend bool operator==(const SizeClasses&, const SizeClasses&) = default;
    static constexpr std::string_view qel_type_name = "SizeClasses";
};

// Insets of a window's content area, top first.
struct SafeArea {
    std::array<double, 4> insets {};
    friend bool operator==(const SafeArea&, const SafeArea&) = default;
    static constexpr std::string_view qel_type_name = "SafeArea";
};

using tree::PaletteRole;

struct Palette {
    std::array<tree::Rgba, tree::palette_role_count> colours {};
    friend bool operator==(const Palette&, const Palette&) = default;
    static constexpr std::string_view qel_type_name = "Palette";
};

using tree::ColorScheme;

// The colours used when no toolkit answers (the GTK light appearance).
Palette default_palette();

// Size classes.
SizeClasses size_classes_for_size(double width, double height);
SizeClasses current_window_size_classes();
SizeClasses window_size_classes_of(NodeId window);
SizeClasses window_size_classes_untracked(NodeId window);
void set_window_size_classes(NodeId window, uint8_t width_class, uint8_t height_class);
void override_size_classes(uint8_t width_class, uint8_t height_class);
void clear_size_class_override();
void forget_window_ambient(NodeId window);
// The window's record, created on first use under the root owner.
AmbientRecord ambient_for_window(NodeId window);
qel_reactive::Signal<SizeClasses> raw_size_classes_signal(NodeId window);

// Safe area.
void set_pending_safe_area(std::array<double, 4> insets);
void set_window_safe_area(NodeId window, std::array<double, 4> insets);
SafeArea window_safe_area(NodeId window);

// Palette and appearance.
tree::Rgba palette_color(PaletteRole role);
void set_color_scheme(ColorScheme scheme);
void refresh_dark_appearance();

// Reduced motion: forced by "1" in QEL_TEST_FAST or QEL_REDUCE_MOTION (read once), or following the toolkit's
// animation setting (refreshed when it changes).
bool reduce_motion_forced();
bool reduce_motion_enabled();
void refresh_reduce_motion();

// Text direction.
bool is_rtl_language(std::string_view tag);
void set_locale_rtl(bool rtl);
bool locale_is_rtl();
// The stored direction as a byte (1 right to left), derived from QEL_LOCALE while none is stored.
uint8_t locale_rtl_cached();

// Replaces the node's recorded number.
void set_node_number(NodeId node, double value);
std::vector<std::pair<double, NodeId>> node_numbers_snapshot();

} // namespace qel_core::ambient

namespace qel_core {

// The localization layer's name for storing the interface direction in the thread's core state.
void set_layout_rtl(bool rtl);

} // namespace qel_core
