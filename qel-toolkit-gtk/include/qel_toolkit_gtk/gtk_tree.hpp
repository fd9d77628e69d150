// The GTK implementation of the node tree: a generational arena of node records, the roots, the side tables keyed by
// node, the layout pass and the retired widgets. It reaches the toolkit only through `Backend`, one call per
// operation, and never calls the tree accessors: signals fired during an operation arrive as native events later.
// Operations on a dead id do nothing and give the empty answer.
#pragma once

#include "qel_base/slot_map.hpp"
#include "qel_core/tree/native_tree.hpp"
#include "qel_core/tree/view_cells.hpp"
#include "qel_toolkit_gtk/backend.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace qel_toolkit_gtk {

using qel_core::tree::NodeId;
using qel_core::tree::NodeKey;
using qel_core::tree::NodeLayoutRef;
using qel_core::tree::NodeSnapshot;
using LayoutParams = qel_core::tree::LayoutParams;

struct MeasureEntry {
    uint64_t width_key { 0 };
    uint64_t height_key { 0 };
    double width { 0 };
    double height { 0 };
};

struct BaselineCache {
    uint64_t width_key { 0 };
    uint64_t height_key { 0 };
    std::optional<double> result;
};

struct TreeNode {
    std::optional<Rect> frame;
    std::optional<qel_core::layout::Size> content_size;
    std::optional<BaselineCache> baseline_cache;
    std::shared_ptr<qel_core::tree::TransitionSpec> transition;
    std::optional<TextFont> text_style;
    std::string text;
    std::vector<std::string> options;
    double value { 0 };
    int64_t selected { 0 };
    bool flag { false };
    bool enabled { true };
    bool focused { false };
    std::vector<NodeId> children;
    std::vector<MeasureEntry> measure_cache;
    std::optional<std::string> id;
    // The id of a node inside a list or tree cell that is off screen, kept until the cell shows a row again.
    std::optional<std::string> stashed_id;
    qel_core::tree::AccessibleProps accessibility;
    std::string_view kind;
    NodeId parent { NodeId::null() };
    NodeLayoutRef layout;
    NodeKey owner {};
    WidgetRef widget;
    LayoutParams layout_params;
    bool needs_measure { true };
    bool needs_layout { true };
    bool layout_boundary { false };
    bool tweaked { false };
    // The gesture kinds enabled on the node: events of those kinds from nodes below come to it.
    std::vector<qel_core::tree::GestureKind> gestures;
};

struct RootEntry {
    NodeId root;
    double width { 0 };
    double height { 0 };
};

struct RetiredWidget {
    std::string_view kind;
    WidgetRef widget;
};

// A list or tree view's cached row cells. A cell node's widget is the view's row host (its item widget), so a cell
// stays in the host it was built in; a host that moves to another row hands its cell over to that row.
using ViewRowCell = qel_core::tree::ViewCell;

// Which row key each row host of one view's table shows, kept on the hosts themselves; shared with the row source the
// view calls from its signals.
class HostKeys {
public:
    explicit HostKeys(std::shared_ptr<RowHostKeyStore> store);
    std::optional<uint64_t> find(const WidgetRef& host) const;
    void set(const WidgetRef& host, uint64_t row);
    // Takes the host's key off when this table put it there.
    void erase(const WidgetRef& host);

private:
    std::shared_ptr<RowHostKeyStore> m_store;
    uint64_t m_table { 0 };
};

template<typename Spec> struct ViewState {
    using spec_type = Spec;
    std::shared_ptr<Spec> spec;
    qel_core::tree::ViewCells<> cells;
    std::shared_ptr<HostKeys> hosts; // from the first installed spec on
    // Lists: the cells unbound while their host is out of the view, kept with their content for the next row of their
    // kind that the view shows in that host; a departed row does not take them along.
    std::unordered_set<NodeId> kept;
};
using ListViewState = ViewState<qel_core::tree::ListSpec>;
using TreeViewState = ViewState<qel_core::tree::TreeSpec>;

// The size key of a constraint: tenths of a unit, rounded half away from zero, saturated; none gives all ones.
uint64_t size_key(std::optional<double> constraint);

class GtkTree final : public qel_core::tree::NativeTree {
public:
    GtkTree(std::unique_ptr<Backend> backend, WidgetRef main_content, double width, double height);
    ~GtkTree() override;

    // Building and structure.
    NodeId build_piece(std::string_view kind, qel::ErasedRef props, NodeLayoutRef layout, const LayoutParams& params,
        bool realise, bool layout_boundary, NodeKey owner) override;
    void attach_child(NodeId parent, NodeId child) override;
    void attach_child_at(NodeId parent, NodeId child, uint64_t position) override;
    bool reparent(NodeId node, NodeId new_parent) override;
    void reorder_children(NodeId node, std::vector<NodeId> children) override;
    void remove_node(NodeId node) override;
    bool contains(NodeId node) override;
    bool backend_flag_a() override { return false; }
    bool backend_flag_b() override { return true; }
    void group_windows(std::vector<NodeId> roots) override;
    std::vector<NodeId> grouped_windows(NodeId) override { return {}; }

    // Structural queries.
    uint64_t child_count(NodeId node) override;
    std::optional<NodeId> first_child(NodeId node) override;
    std::optional<NodeId> parent(NodeId node) override;
    std::optional<std::string_view> node_kind(NodeId node) override;
    std::optional<NodeId> native_node_below(NodeId node) override;

    // Handlers, event parents and links: what the pump routes by. Key and focus events also reach the widget-less
    // wrappers above a node (its handler chain); a decorated piece's own node links forward to its outermost wrapper.
    void add_node_handler(NodeId node, qel_core::tree::NodeHandler handler) override;
    std::vector<qel_core::tree::NodeHandler> node_handlers(NodeId node) override;
    std::vector<NodeId> handler_chain(NodeId node) override;
    void set_event_parent(NodeId node, NodeId parent) override;
    void link_nodes(NodeId node, NodeId other) override;
    NodeId resolve_link(NodeId node) override;
    void set_node_id(NodeId node, std::string id) override;
    void set_focused(NodeId node, uint8_t focused) override;
    // Merged into the node's record, which then goes whole to its widget (again whenever the widget is replaced).
    void set_accessibility(NodeId node, qel_core::tree::AccessibleProps props) override;
    void announce(std::string_view message, qel_core::tree::AnnouncePriority priority) override;

    // Values and appearance.
    void set_value(NodeId node, qel::ErasedBox value, uint8_t relayout) override;
    void set_selected_index(NodeId node, bool present, int64_t index) override;
    void set_text_and_value(NodeId node, std::string text, double value) override;
    void merge_layout_params(NodeId node, uint64_t packed) override;
    void copy_layout_flag(NodeId node, NodeId source) override;
    void set_transition(NodeId node, std::shared_ptr<qel_core::tree::TransitionSpec> transition) override;
    void animate_opacity(NodeId node, double opacity) override;
    void set_selectable(NodeId node, bool selectable) override;
    void mark_tweaked(NodeId node) override;
    bool is_dark() override;
    qel_core::tree::Rgba system_color(qel_core::tree::PaletteRole role) override;
    bool animations_enabled() override;
    void set_color_scheme(qel_core::tree::ColorScheme scheme) override;
    void set_app_setting(const qel_core::tree::AppSetting& setting) override;
    void set_transform(NodeId node, const qel_core::tree::NodeTransform& transform) override;
    void set_drawing(NodeId node, std::shared_ptr<qel_core::tree::DrawingCommands> drawing) override;
    void configure_text_entry(NodeId node, const qel_core::tree::TextEntrySettings& settings) override;

    // Layout.
    void invalidate(NodeId node) override;
    void request_layout() override { m_layout_requested = true; }
    void invalidate_all() override;
    void run_layout() override;
    void set_main_root_size(double width, double height) override;
    void backend_hint(std::string_view) override { }

    // Windows, roots and the application.
    NodeId main_root() override;
    qel_core::tree::WindowOpened open_window(
        const qel_core::tree::WindowSpec& spec, qel_core::tree::WindowStyle style) override;
    bool adopt_root_view(NodeId node, qel_core::tree::NativeHandle view, double width, double height) override;
    void destroy_root(NodeId node) override;
    void set_root_size(NodeId node, double width, double height) override;
    void set_window_size(NodeId node, double width, double height) override;
    void add_root(NodeId node, double width, double height) override;
    void remove_root(NodeId node) override;
    void close_window(NodeId node) override;
    void quit_application() override;
    void raise_window(NodeId node) override;
    void set_window_title(NodeId node, std::string_view title) override;
    void hold_application(uint8_t hold) override;
    void present_window(NodeId node, const qel_core::tree::PresentationMode& mode) override;
    void set_cursor(NodeId node, qel_core::tree::Cursor cursor) override;
    void focus_node(NodeId node, bool focus) override;
    void set_window_drag_region(NodeId node, bool enabled) override;
    void set_button_menu(NodeId node, qel_core::tree::MenuFn menu) override;
    void install_menu_bar(std::vector<qel_core::tree::MenuEntry> menus) override;
    void set_context_menu(NodeId node, std::vector<qel_core::tree::MenuEntry> entries) override;
    void set_context_menu_fn(NodeId node, qel_core::tree::MenuFn menu) override;
    bool set_header_items(NodeId node, std::shared_ptr<qel_core::tree::HeaderItems> items) override;
    bool apply_toolbar_item(NodeId node, const qel_core::tree::ToolbarItemUpdate& update) override;
    void install_tray(std::shared_ptr<qel_core::tree::TrayDescription> tray) override;
    void set_launcher_progress(uint64_t mode, double fraction) override;
    void present_alert(uint64_t dialog_id, const qel_core::tree::AlertSpec& spec) override;
    void dismiss_dialog(uint64_t dialog_id) override;
    std::vector<qel_core::tree::MonitorRecord> monitor_geometries() override;
    bool supports_lifecycle_phase(qel_core::tree::LifecyclePhase phase) override;
    void open_uri(std::string_view uri) override;
    void run_action(std::move_only_function<void()> action) override { action(); }

    // Queries and capture.
    std::optional<std::string> node_id_text(NodeId node) override;
    qel_core::tree::NativeHandle native_view(NodeId node) override;
    std::optional<Rect> node_frame(NodeId node) override;
    std::optional<NodeSnapshot> node_snapshot(NodeId node) override;
    std::optional<qel_core::tree::AccessibleProps> node_accessibility(NodeId node) override;
    std::optional<NativeState> native_state(NodeId node) override;
    std::vector<qel_core::tree::IdentifiedNode> identified_nodes() override;
    std::optional<NodeId> find_by_id(std::string_view identifier) override;
    [[nodiscard]] ImageResult capture_window_image() override;
    [[nodiscard]] ImageResult capture_root_image() override;
    [[nodiscard]] ImageResult capture_node_image(NodeId node) override;
    qel_core::tree::FeatureSupport supports(qel_core::tree::Feature feature) override;
    qel_core::tree::FeatureSupport announce_supported() override { return supports(qel_core::tree::Feature::Announce); }
    // The formats export_image writes: PNG, JPEG, TIFF, BMP.
    std::vector<qel_spec::ImageFormat> supported_export_formats() override
    {
        using qel_spec::ImageFormat;
        return { ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Tiff, ImageFormat::Bmp };
    }
    void set_visible(NodeId node, bool visible) override;
    bool toggle_sidebar(NodeId node) override;
    [[nodiscard]] std::expected<void, std::string> after_next_paint(
        std::optional<NodeId> node, uint32_t request) override;
    void decode_image(uint64_t request_id, uint64_t handle, qel_core::tree::ImageBytes bytes) override;
    std::optional<qel_core::tree::ImageInfo> decoded_image_info(uint64_t handle) override;
    void release_decoded_image(uint64_t handle) override;
    void export_image(uint64_t request_id, uint64_t handle, const qel_core::tree::ImageExportOptions& options) override;
    void render_to_image(uint64_t request_id, uint64_t handle, const qel_core::tree::DrawingCommands& drawing,
        qel_core::layout::Size size, double scale) override;
    void export_pdf(uint64_t request_id, const qel_core::tree::PdfDocument& document) override;
    std::vector<qel_core::tree::FontFamily> font_families() override;
    std::shared_ptr<qel_core::tree::FontMetrics> font_metrics(
        std::string_view text, const qel_core::tree::FontDescription& font) override;
    void watch_edge_overshoot(NodeId node, uint64_t value) override;
    // Input: gestures enabled on a node take the events of that kind from the nodes below it.
    void enable_gesture(NodeId node, qel_core::tree::GestureKind kind) override;
    std::optional<NodeId> gesture_target(NodeId node, qel_core::tree::GestureKind kind) override;
    void set_focusable(NodeId node, uint8_t focusable) override;

    // Answers fixed on this platform.
    void set_platform_menu(const std::vector<qel_core::tree::MenuEntry>&) override { }
    qel_core::tree::NativeHandle main_window_handle() override { return nullptr; }
    qel_core::tree::NativeHandle window_frame_handle(NodeId) override { return nullptr; }
    bool pop_native_navigation() override { return false; }
    void set_back_enabled(bool) override { }
    bool transitions_settled() override { return true; }
    qel_core::tree::FeatureSupport share_sheet_support() override { return qel_core::tree::FeatureSupport::None; }
    uint32_t present_share_sheet(qel_core::tree::ShareSheet, NodeId) override { return 0; }
    std::vector<std::string> node_ids() override;
    std::optional<qel_core::tree::TickRegistration> add_tick_callback(
        NodeId node, std::move_only_function<void()> callback) override;

    // Scrolling: a "qel.scroll" node's view moves to reveal an edge, a point or a node of its content.
    bool scroll_to(NodeId node, const qel_core::tree::ScrollTarget& target, bool animate) override;
    bool scroll_into_view(NodeId node, bool animate) override;

    // Menus and drag and drop: the nearest button or context menu up a node's parents answers for it.
    void set_drag_source(NodeId node, qel_core::tree::ContentProvider provider) override;
    void set_drop_target(NodeId node, std::shared_ptr<qel_core::tree::DropSpec> spec) override;
    std::optional<qel_core::tree::MenuFn> menu_for_node(NodeId node) override;

    void list_install(NodeId node, std::shared_ptr<qel_core::tree::ListSpec> spec) override;
    qel_core::tree::CellObtained list_obtain_cell(
        NodeId node, uint64_t row_key, qel_core::tree::NativeHandle item_widget, uint8_t header) override;
    void list_register_cell(
        NodeId node, uint64_t row_key, NodeId cell, qel_core::tree::CellContent content, uint8_t header) override;
    void list_measure_row(NodeId node, uint64_t row_key) override;
    void list_set_row_width(NodeId node, uint64_t row_key, double width) override;
    double list_row_height(NodeId node, uint64_t row_key) override;
    std::vector<uint64_t> list_bound_row_keys(NodeId node) override;
    void list_unbind_cell(NodeId node, uint64_t row_key) override;
    void list_remove_cell(NodeId node, uint64_t row_key) override;
    // The row's cell leaves the view with its host: unbound and kept for the next row of its kind shown in that host.
    void list_keep_cell(NodeId node, uint64_t row_key);
    void list_row_departed(NodeId node, uint64_t row_key) override;
    void list_withhold_cell_ids(NodeId node, uint64_t row_key) override;
    void list_rows_changed(NodeId node) override;
    void list_set_rows(NodeId node, qel::ErasedBox rows) override;
    void list_scroll_to_end(NodeId node) override;
    void list_scroll_to_row(NodeId node, uint64_t row) override;
    void list_set_selection(NodeId node, std::vector<uint64_t> rows) override;
    void list_command_flag(NodeId node, uint8_t flag) override;
    std::shared_ptr<qel_core::tree::ListSpec> list_state(NodeId node) override;

    void tree_view_install(NodeId node, std::shared_ptr<qel_core::tree::TreeSpec> spec) override;
    qel_core::tree::CellObtained tree_view_obtain_cell(
        NodeId node, uint64_t row_key, qel_core::tree::NativeHandle item_widget) override;
    void tree_view_register_cell(
        NodeId node, uint64_t row_key, NodeId cell, qel_core::tree::CellContent content) override;
    void tree_view_measure_row(NodeId node, uint64_t row_key) override;
    void tree_view_set_row_width(NodeId node, uint64_t row_key, double width) override;
    void tree_view_set_row_size(NodeId node, uint64_t row_key, double width, double height) override;
    double tree_view_row_height(NodeId node, uint64_t row_key) override;
    void tree_view_unbind_cell(NodeId node, uint64_t row_key) override;
    void tree_view_rows_changed(NodeId node) override;
    void tree_view_set_expanded(NodeId node, uint64_t row_key, bool expanded) override;
    void tree_view_set_selection(NodeId node, std::vector<uint64_t> keys) override;
    void tree_view_scroll_to_key(NodeId node, uint64_t row_key) override;
    std::shared_ptr<qel_core::tree::TreeSpec> tree_view_state(NodeId node) override;

    // The window-open step with the window's options already drawn from its description.
    qel_core::tree::WindowOpened open_window_with(const WindowOptions& options, qel_core::tree::WindowStyle style);
    // Every node and its subtree leave the arena and every side table; widgets are retired (list cells released).
    void purge_subtree(NodeId node);

    // A live node's record, or null; the backend the tree reaches the toolkit through.
    const TreeNode* node(NodeId id) const { return m_arena.get(id); }
    Backend& backend() { return *m_backend; }
    // The live nodes that carry a transition: at none, `animation_for` skips its walk up the parents.
    uint64_t transition_count() const { return m_transition_count; }

    // The shared walks.
    void invalidate_up(NodeId node);
    NodeId native_ancestor(NodeId node);
    std::vector<NodeId> native_descendants(NodeId node);
    std::optional<NodeId> native_view_under(NodeId node);
    // The widget of `native_view_under`, or null.
    WidgetRef widget_under(NodeId node);
    std::vector<NodeId> wrapper_chain(NodeId node);
    Animation animation_for(NodeId node);

    // The layout recursion; public for the layout context.
    qel_core::layout::Size measure_node(NodeId node, const qel_core::layout::ProposedSize& constraints);
    void arrange_node(NodeId node, Rect rect, bool forced, double offset_x, double offset_y);
    std::optional<double> baseline_node(NodeId node, double width, double height);

private:
    static constexpr std::string_view s_log_target = "qel_core::tree";

    void reapply_accessibility(NodeId node);
    // The node itself when it has a widget, else its first widget-bearing descendant; a live node without either
    // has the request named in a warning.
    std::optional<NodeId> context_menu_target(NodeId node, std::string_view request);

    // List and tree rows.
    NodeId new_cell_node(const WidgetRef& host, NodeLayoutRef layout);
    void drop_cell(ViewRowCell cell, HostKeys* hosts);
    void mark_subtree_for_measure(NodeId cell);
    double row_width_for(NodeId view, const ViewRowCell& cell);
    // Lays out again the rows whose cells saw a change inside since the last pass.
    void lay_out_changed_cells();
    // Lays the cell out at the width; answers its new height.
    double lay_out_cell(ViewRowCell& cell, double width, std::optional<double> fixed);
    void send_view_update(NodeId node, qel::ErasedBox value);
    void lay_out_list_row(NodeId node, uint64_t row_key, double width);
    void lay_out_tree_row(NodeId node, uint64_t row_key, double width);
    // What list and tree views share, over either table of view states (defined where lists and trees are).
    struct RowLaidOut {
        std::optional<double> previous;
        double height;
        NodeId cell;
    };
    template<typename State>
    State* install_view(
        std::unordered_map<NodeId, State>& views, NodeId node, std::shared_ptr<typename State::spec_type> spec);
    template<typename State>
    std::optional<qel_core::tree::CellReused> reuse_view_cell(
        State& state, uint64_t row_key, const WidgetRef& host, bool header);
    template<typename State>
    void put_carried_cell(State& state, uint64_t row_key, const WidgetRef& host, ViewRowCell cell);
    bool swap_list_cells(ListViewState& state, uint64_t row_key, const WidgetRef& host);
    template<typename State>
    void register_view_cell(std::unordered_map<NodeId, State>& views, NodeId node, uint64_t row_key, NodeId cell,
        qel_core::tree::CellContent content, bool header);
    template<typename State>
    std::optional<RowLaidOut> lay_out_view_row(
        std::unordered_map<NodeId, State>& views, NodeId node, uint64_t row_key, double width);
    // The list or tree view whose cells hold the cell node.
    std::optional<NodeId> view_holding_cell(NodeId cell);
    // The view states of a purged node go with it: their cells' owners are disposed, their nodes purged.
    std::vector<NodeId> drop_view_states(NodeId node);

    NodeId insert_root_node(WidgetRef widget);
    uint64_t native_position(NodeId ancestor, NodeId target);
    bool subtree_contains(NodeId root, NodeId target);
    void detach_native(NodeId node, NodeId old_parent);
    void release_node_widget(TreeNode& node);
    RootEntry* root_entry(NodeId node);
    bool is_root(NodeId node) const;

    std::unique_ptr<Backend> m_backend;
    qel::SlotMap<TreeNode, NodeId> m_arena;
    std::vector<RootEntry> m_roots;
    std::vector<RetiredWidget> m_retired;
    std::unordered_map<NodeId, std::vector<qel_core::tree::NodeHandler>> m_node_handlers;
    std::unordered_map<NodeId, std::vector<qel_core::tree::GestureKind>> m_gesture_kinds;
    std::unordered_map<NodeId, NodeId> m_event_parents;
    std::unordered_map<NodeId, NodeId> m_node_links;
    // A fixed list of entries, or a function that builds the menu each time it opens.
    using ContextMenu = std::variant<std::vector<qel_core::tree::MenuEntry>, qel_core::tree::MenuFn>;
    std::unordered_map<NodeId, ContextMenu> m_context_menus;
    std::unordered_map<NodeId, qel_core::tree::MenuFn> m_button_menus;
    // The families of the installed menu bar's item ids, and of the ids of each node's header items by item id.
    std::set<std::string, std::less<>> m_menu_bar_ids;
    std::unordered_map<NodeId, std::map<std::string, std::string, std::less<>>> m_header_item_ids;
    std::unordered_map<NodeId, ListViewState> m_list_views;
    std::unordered_map<NodeId, TreeViewState> m_tree_views;
    uint64_t m_transition_count { 0 };
    bool m_layout_requested { true };
    // Row cells with a change inside, in the order they changed: their views lay them out, not a pass over the roots.
    std::vector<NodeId> m_changed_cells;
};

} // namespace qel_toolkit_gtk
