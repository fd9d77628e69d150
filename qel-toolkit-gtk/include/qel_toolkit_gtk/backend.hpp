// The backend functions behind the GTK tree: every toolkit call `GtkTree` makes goes through this interface, one call
// per tree operation, so the tree's arena, attach positions, layout and purge logic run against a fake backend without
// a display. The GTK implementation lives beside the shell; this header never includes a toolkit header.
#pragma once

#include "qel_base/erased.hpp"
#include "qel_core/layout/layout_object.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_toolkit_gtk/node_records.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_toolkit_gtk {

using qel_core::tree::ImageResult;
using qel_core::tree::NativeState;
using qel_core::tree::Rect;

// A counted reference to a toolkit widget (for GTK: a GObject reference, dropped with the last copy). Identity is the
// pointer; the backend alone knows what it points to.
using WidgetRef = std::shared_ptr<void>;

// The animation a widget change runs with: a node's transition or the ambient animation; none is immediate.
using Animation = std::shared_ptr<const void>;

// What the backend answers when asked to open a window for a root.
struct WindowContent {
    WidgetRef content;
};
struct WindowPending { };
struct NoApplication { };
using OpenWindowAnswer = std::variant<WindowContent, WindowPending, NoApplication>;

class Backend {
public:
    virtual ~Backend() = default;

    // Nodes and widgets.
    virtual WidgetRef realise_node(std::string_view kind, qel::ErasedRef props, uint64_t node_word) = 0;
    virtual void insert_child_widget(const WidgetRef& parent, const WidgetRef& child, uint64_t position) = 0;
    virtual void remove_child_widget(const WidgetRef& parent, const WidgetRef& child) = 0;
    virtual void place_widget(const WidgetRef& widget, const Rect& frame, const Animation& animation) = 0;
    // Forgets the widget everywhere, detaches it and drops the backend's reference.
    virtual void release_widget(WidgetRef widget) = 0;
    virtual void unmount_renderer(std::string_view kind, const WidgetRef& widget) = 0;
    virtual qel_core::layout::Size measure_widget(
        const WidgetRef& widget, std::string_view kind, const qel_core::layout::ProposedSize& proposal)
        = 0;
    virtual std::optional<double> widget_baseline(const WidgetRef& widget, double width, double height) = 0;
    virtual void set_widget_content_size(const WidgetRef& widget, double width, double height) = 0;
    virtual void apply_widget_update(
        const WidgetRef& widget, std::string_view kind, qel::ErasedBox& value, const Animation& animation)
        = 0;
    virtual void set_widget_opacity(const WidgetRef& widget, double opacity, const Animation& animation) = 0;
    virtual void set_widget_visible(const WidgetRef& widget, bool visible) = 0;
    // Answers a replacement widget when the setting needed a widget of another class.
    virtual WidgetRef set_label_selectable(const WidgetRef& widget, bool selectable) = 0;
    virtual NativeState read_native_state(const WidgetRef& widget, std::string_view kind) = 0;

    // Appearance.
    virtual bool style_is_dark() = 0;
    virtual bool toolkit_animations_enabled() = 0;
    virtual void apply_color_scheme(uint8_t scheme) = 0;

    // Windows and the application.
    virtual OpenWindowAnswer open_window(uint64_t root_word, const WindowOptions& options, uint8_t modal) = 0;
    virtual void close_window(const WidgetRef& content) = 0;
    virtual void raise_window(const WidgetRef& content) = 0;
    virtual void set_window_title(const WidgetRef& content, std::string_view title) = 0;
    virtual void set_default_size(const WidgetRef& content, double width, double height) = 0;
    virtual void quit_application() = 0;
    virtual void hold_application(bool hold) = 0;
    virtual void open_uri(std::string_view uri) = 0;
    virtual std::vector<qel_core::tree::MonitorRecord> monitors() = 0;

    // Capture and capabilities.
    virtual ImageResult capture_main_window() = 0;
    virtual ImageResult capture_root() = 0;
    virtual ImageResult capture_widget(const WidgetRef& widget) = 0;
    // The three features decided at run time: 63 announcements, 81 transparency, 84 the tray.
    virtual bool runtime_feature(uint8_t feature) = 0;
};

} // namespace qel_toolkit_gtk
