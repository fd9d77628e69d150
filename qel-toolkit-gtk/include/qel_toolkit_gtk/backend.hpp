// The backend functions behind the GTK tree: every toolkit call `GtkTree` makes goes through this interface, one call
// per tree operation, so the tree's arena, attach positions, layout and purge logic run against a fake backend without
// a display. The GTK implementation lives beside the shell; this header never includes a toolkit header.
#pragma once

#include "qel_base/erased.hpp"
#include "qel_core/layout/layout_object.hpp"
#include "qel_core/tree/app_setting.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_toolkit_gtk/row_sources.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_toolkit_gtk {

using qel_core::tree::ButtonProps;
using qel_core::tree::ButtonStyle;
using qel_core::tree::ButtonStyleKind;
using qel_core::tree::ButtonValue;
using qel_core::tree::ContainerSurface;
using qel_core::tree::DividerProps;
using qel_core::tree::ImageProps;
using qel_core::tree::LabelProps;
using qel_core::tree::LabelValue;
using qel_core::tree::ListItemProps;
using qel_core::tree::ListNodeProps;
using qel_core::tree::NavMenuProps;
using qel_core::tree::NavMenuValue;
using qel_core::tree::PickerProps;
using qel_core::tree::PickerValue;
using qel_core::tree::ProgressProps;
using qel_core::tree::ProgressValue;
using qel_core::tree::Rgba;
using qel_core::tree::ScrollProps;
using qel_core::tree::SliderProps;
using qel_core::tree::SliderValue;
using qel_core::tree::TextAreaProps;
using qel_core::tree::TextAreaUpdate;
using qel_core::tree::TextFieldChange;
using qel_core::tree::TextFieldProps;
using qel_core::tree::TextFont;
using qel_core::tree::ToggleProps;
using qel_core::tree::ToggleValue;
using qel_core::tree::TreeNodeProps;
using qel_core::tree::WindowOptions;

using qel_core::tree::ImageResult;
using qel_core::tree::NativeState;
using qel_core::tree::Rect;

// A counted reference to a toolkit widget (for GTK: a GObject reference, dropped with the last copy). Identity is the
// pointer; the backend alone knows what it points to. (Declared in row_sources.hpp.)

// The animation a widget change runs with: a node's transition or the ambient animation; none is immediate.
using Animation = std::shared_ptr<const qel_core::tree::TransitionSpec>;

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
    virtual void apply_color_scheme(qel_core::tree::ColorScheme scheme) = 0;
    // Hands an application-wide setting to the toolkit; a name or a value the toolkit does not take is reported and
    // not applied.
    virtual void apply_app_setting(const qel_core::tree::AppSetting&) { }

    // Windows and the application.
    virtual OpenWindowAnswer open_window(
        uint64_t root_word, const WindowOptions& options, qel_core::tree::WindowStyle style)
        = 0;
    virtual void close_window(const WidgetRef& content) = 0;
    virtual void raise_window(const WidgetRef& content) = 0;
    virtual void set_window_title(const WidgetRef& content, std::string_view title) = 0;
    virtual void set_default_size(const WidgetRef& content, double width, double height) = 0;
    virtual void quit_application() = 0;
    virtual void hold_application(bool hold) = 0;
    virtual void open_uri(std::string_view uri) = 0;
    virtual std::vector<qel_core::tree::MonitorRecord> monitors() = 0;

    // Capture and capabilities.
    [[nodiscard]] virtual ImageResult capture_main_window() = 0;
    [[nodiscard]] virtual ImageResult capture_root() = 0;
    [[nodiscard]] virtual ImageResult capture_widget(const WidgetRef& widget) = 0;
    // The three features decided at run time: announcements, transparent windows and the tray.
    virtual bool runtime_feature(qel_core::tree::Feature feature) = 0;

    // Window shell services (the empty answer by default, so fakes override what they use).
    // Applies a presentation (normal, maximised, minimised, full screen) to the window whose content this is.
    virtual void present_window(const WidgetRef&, const qel_core::tree::PresentationMode&) { }
    virtual void set_widget_cursor(const WidgetRef&, const qel_core::tree::Cursor&) { }
    virtual void set_widget_focus(const WidgetRef&, bool /*focused*/) { }
    // Dragging the widget moves its window; double and secondary clicks act as on a title bar.
    virtual void set_window_drag_region(const WidgetRef&, bool /*enabled*/) { }
    // A copy drag source whose transfer the provider answers; a drop target that asks the node's spec.
    virtual void set_drag_source(const WidgetRef&, const qel_core::tree::ContentProvider&) { }
    virtual void set_drop_target(const WidgetRef&, std::shared_ptr<qel_core::tree::DropSpec>) { }
    // A button with a menu opens it when clicked instead of reporting the click.
    virtual void set_button_menu(const WidgetRef&, const qel_core::tree::MenuFn&) { }
    // The application menu, shown in the main window and acting in every window.
    virtual void install_menu_bar(std::vector<qel_core::tree::MenuEntry>) { }
    // A fixed context menu for the widget (no entries: none), or a provider asked each time the menu opens.
    virtual void set_context_menu(const WidgetRef&, const std::vector<qel_core::tree::MenuEntry>&) { }
    virtual void set_context_menu_provider(const WidgetRef&, const qel_core::tree::MenuFn&) { }
    // Applies toolbar changes to the header bar of the window holding the widget; false when it has none.
    virtual bool pack_header_items(const WidgetRef&, const qel_core::tree::HeaderItems&) { return false; }
    // Applies an item update to the toolbar of the window holding the widget.
    virtual void apply_toolbar_update(const WidgetRef&, const qel_core::tree::ToolbarItemUpdate&) { }
    virtual void install_tray(std::shared_ptr<qel_core::tree::TrayDescription>) { }
    virtual void set_launcher_progress(uint64_t /*kind*/, double /*value*/) { }
    // Shows the dialog over the active window; its answer comes back as a dialog-result event.
    virtual void present_alert(uint64_t /*dialog_id*/, const qel_core::tree::AlertSpec&) { }
    // Answers a pending dialog as dismissed and forgets it.
    virtual void dismiss_dialog(uint64_t /*dialog_id*/) { }

    // Widgets: transforms, drawings and entry settings (the empty answer by default, so fakes override what they use).
    // Applies the transform inside the widget's fixed parent; sizes not above 0 mean the widget's allocated size.
    virtual void set_widget_transform(
        const WidgetRef&, const qel_core::tree::NodeTransform&, const Animation&, double /*width*/, double /*height*/)
    { }
    virtual void set_widget_drawing(
        const WidgetRef&, const qel_core::tree::DrawingCommands&, double /*width*/, double /*height*/)
    { }
    // Answers a replacement widget when the settings needed a widget of another class.
    virtual WidgetRef configure_entry(const WidgetRef&, const qel_core::tree::TextEntrySettings&) { return nullptr; }
    // Runs the callback once at the widget's next frame; the registration takes it back before that.
    virtual std::optional<qel_core::tree::TickRegistration> add_tick_callback(
        const WidgetRef&, std::move_only_function<void()>)
    {
        return std::nullopt;
    }

    // Queries, capture and export. Each has a body giving the empty answer, so fakes override only what they use.
    // Shows or hides the sidebar of the split view registered for the widget; false when there is none.
    virtual bool toggle_sidebar(const WidgetRef&) { return false; }
    // Reports `request` once the widget (null: the main window) has painted its next frame.
    [[nodiscard]] virtual std::expected<void, std::string> after_next_paint(const WidgetRef&, uint32_t) { return {}; }
    // The image table: decoding and drawing keep an image under the handle, and they and the exports answer with an
    // event for the request id (see NativeTree).
    virtual void decode_image(uint64_t /*request_id*/, uint64_t /*handle*/, qel_core::tree::ImageBytes) { }
    virtual void render_canvas_bitmap(uint64_t /*request_id*/, uint64_t /*handle*/,
        const qel_core::tree::DrawingCommands&, double /*width*/, double /*height*/, double /*scale*/)
    { }
    virtual std::optional<qel_core::tree::ImageInfo> image_info(uint64_t /*handle*/) { return std::nullopt; }
    virtual void release_image(uint64_t /*handle*/) { }
    virtual void export_image(uint64_t /*request_id*/, uint64_t /*handle*/, const qel_core::tree::ImageExportOptions&)
    { }
    virtual void export_pdf(uint64_t /*request_id*/, const qel_core::tree::PdfDocument&) { }
    virtual std::vector<qel_core::tree::FontFamily> font_families() { return {}; }
    virtual std::shared_ptr<qel_core::tree::FontMetrics> font_metrics(
        std::string_view, const qel_core::tree::FontDescription&)
    {
        return nullptr;
    }
    // The row source of a list or tree view (the node's widget), replacing the one before; the view reloads its rows
    // from it. A widget that is no such view drops it.
    virtual void store_list_source(const WidgetRef&, std::shared_ptr<const ListRowSource>) { }
    virtual void store_tree_source(const WidgetRef&, std::shared_ptr<const TreeRowSource>) { }
    // Where the views' row hosts keep their row keys; it may outlive the backend.
    virtual std::shared_ptr<RowHostKeyStore> row_host_keys() = 0;

    // Input: a recogniser of the gesture kind on the widget (once per kind), and the widget's focusability with its
    // focus and key reports.
    virtual void attach_gesture(const WidgetRef&, uint64_t /*node*/, qel_core::tree::GestureKind) { }
    virtual void set_focusable(const WidgetRef&, uint64_t /*node*/, bool /*on*/) { }

    // Moves a scrolled widget's view so that the rectangle, in its content's coordinates, becomes visible (its leading
    // edge when it is larger than the view); any other widget is left alone.
    virtual void scroll_rect_into_view(const WidgetRef&, const Rect&, bool /*animate*/) { }

    // Reports `value` to the node when the widget, a scrolled window, overshoots an edge.
    virtual void watch_edge_overshoot(const WidgetRef&, uint64_t, uint64_t) { }

    // Accessibility: applies a node's whole (merged) record to its widget, and speaks a text (priority 0 normal,
    // 1 urgent) where the toolkit can.
    virtual void apply_accessibility(const WidgetRef&, const qel_core::tree::AccessibleProps&) { }
    virtual void announce(std::string_view, qel_core::tree::AnnouncePriority) { }
};

} // namespace qel_toolkit_gtk
