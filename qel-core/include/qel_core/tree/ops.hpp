// The public tree operations: everything pieces, effects, core modules and automation do to the node tree goes
// through these. Each is one tree access (take, one operation or a short fixed sequence, release, pump if dirty,
// flush); the few marked non-stopping answer none while the tree is busy or absent. Dead node ids are passed on and
// answer the operation's empty result.
#pragma once

#include "qel_core/text_value.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/native_tree.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_core::tree {

// A new handle to the layout of named nodes: measures the node's own content, places nothing, no baseline.
NodeLayoutRef plain_layout();

// Building nodes: the current owner is read just before the build operation is called.
NodeId tree_build_piece(std::string_view kind, qel::ErasedRef props, NodeLayoutRef layout, const LayoutParams& params,
    bool layout_boundary);
NodeId tree_build_named(std::string_view kind, qel::ErasedRef props, const LayoutParams& params);
NodeId tree_build_layout_node(NodeLayoutRef layout, const LayoutParams& params, bool layout_boundary);

// Structure.
void tree_attach_child(NodeId parent, NodeId child);
void tree_reparent(NodeId node, NodeId new_parent);
void tree_remove_node(NodeId node);
void tree_remove_node_and_sync(NodeId node);
void tree_add_root(NodeId node);
void tree_remove_root(NodeId node);
void tree_destroy_root(NodeId node);
void tree_group_windows(const std::vector<NodeId>& roots);

// Queries.
bool tree_contains(NodeId node);
bool tree_has_kind(NodeId node);
std::optional<std::string_view> tree_node_kind(NodeId node);
std::optional<NodeId> tree_first_child(NodeId node);
uint64_t tree_child_count(NodeId node);
std::optional<NodeId> tree_native_node_below(NodeId node);
NativeHandle tree_native_view(NodeId node);
NodeId tree_main_root();
std::optional<Rect> tree_node_frame(NodeId node);
double tree_content_height(NodeId node);
std::optional<layout::Size> tree_main_root_size();
std::optional<NodeId> tree_find_by_id(const std::vector<std::string>& fields);
std::vector<NodeId> tree_grouped_windows(NodeId root);

// Layout.
void tree_sync_native();
void tree_run_layout();
void tree_invalidate(NodeId node);
void tree_invalidate_and_sync(NodeId node);
void tree_set_window_size(NodeId node, double width, double height);
void tree_set_root_size(NodeId node, double width, double height);
void tree_set_root_size_and_sync(NodeId node, double width, double height);

// Values and widget settings.
void tree_set_value(NodeId node, qel::ErasedBox value, uint8_t relayout);
void tree_set_value_and_sync(NodeId node, qel::ErasedBox value);
void tree_set_value_and_invalidate(NodeId node, qel::ErasedBox value);
void tree_set_selected_index(NodeId node, std::optional<int64_t> index);
void tree_set_drawing(NodeId node, std::shared_ptr<DrawingCommands> drawing);
void tree_configure_text_entry(NodeId node, const TextEntrySettings& settings);
void tree_scroll_to(NodeId node, const ScrollTarget& target);
void tree_type_text(NodeId node, std::string_view text);

// Ids, handlers and input.
void tree_set_node_id(NodeId node, std::string_view id);
// The id is resolved (tracked) while the tree is held, so a computed text must not use the tree.
void tree_set_node_id(NodeId node, const TextValue& id);
void tree_set_linked_node_id(NodeId node, std::string_view id);
void tree_add_node_handler(NodeId node, NodeHandler handler);
void tree_chain_handlers(NodeId node, std::vector<NodeHandler>& handlers);
void tree_set_event_parent(NodeId node, NodeId parent);
void tree_copy_layout_flag(NodeId node, NodeId source);
void tree_enable_gesture(NodeId node, GestureKind kind);
void tree_focus_node(NodeId node, bool focus);
void tree_set_focusable(NodeId node, bool focusable);
void tree_mark_tweaked(NodeId node);
void tree_set_context_menu_fn(NodeId node, MenuFn menu);

// Appearance and capabilities.
bool tree_is_dark();
void tree_set_color_scheme(ColorScheme scheme);
FeatureSupport tree_supports(Feature feature);
bool tree_supports_lifecycle_phase(LifecyclePhase phase);

// Windows and the application.
WindowOpened tree_open_native_window(const WindowSpec& spec, WindowStyle style);
void tree_close_window(NodeId node);
void tree_raise_window(NodeId node);
void tree_set_window_title(NodeId node, std::string_view title);
void tree_present_window(NodeId node, const PresentationMode& mode);
bool tree_toggle_sidebar(NodeId node);
void tree_install_menu_bar(std::vector<MenuEntry> menus);
void tree_set_platform_menu(const std::vector<MenuEntry>& entries);
bool tree_set_header_items(NodeId node, std::shared_ptr<HeaderItems> items);
bool tree_apply_toolbar_item(NodeId node, const ToolbarItemUpdate& update);
void tree_present_alert(uint64_t dialog_id, const AlertSpec& spec);
void tree_dismiss_dialog(uint64_t dialog_id);
void tree_hold_application(uint8_t hold);
void tree_quit_application();
std::vector<MonitorRecord> tree_monitor_geometries();
[[nodiscard]] ImageResult tree_capture_window_image();

// Lists and tree views.
void tree_list_install(NodeId node, std::shared_ptr<ListSpec> spec);
std::shared_ptr<ListSpec> tree_list_state(NodeId node);
void tree_list_rows_changed(NodeId node);
void tree_list_scroll_to_end(NodeId node);
void tree_list_scroll_to_row(NodeId node, uint64_t row);
void tree_list_command_flag(NodeId node, uint8_t flag);
void tree_list_set_selection(NodeId node, std::vector<uint64_t> rows);
void tree_list_measure_row(NodeId node, uint64_t row_key, uint8_t withhold);
void tree_list_register_cell(NodeId node, uint64_t row_key, NodeId cell, CellContent content, uint8_t header);
void tree_view_install(NodeId node, std::shared_ptr<TreeSpec> spec);
std::shared_ptr<TreeSpec> tree_view_state(NodeId node);
void tree_view_rows_changed(NodeId node);
void tree_view_scroll_to_key(NodeId node, uint64_t key);
void tree_view_set_selection(NodeId node, std::vector<uint64_t> keys);
void tree_view_measure_row(NodeId node, uint64_t row_key);
void tree_view_register_cell(NodeId node, uint64_t row_key, NodeId cell, CellContent content);

// Non-stopping: the five system colours (roles 0 to 4) in one access, or none while the tree is busy or absent.
std::optional<std::array<Rgba, palette_role_count>> tree_system_palette();

struct CaptureCapabilities {
    bool capture { false };
    bool draw_capture { false };
    bool png_export { false };
    friend bool operator==(const CaptureCapabilities&, const CaptureCapabilities&) = default;
};
// Non-stopping, cached per thread once the tree answered.
std::optional<CaptureCapabilities> tree_capture_capabilities();

} // namespace qel_core::tree
