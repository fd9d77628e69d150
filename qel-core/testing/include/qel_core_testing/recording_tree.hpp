// A NativeTree that keeps everything it is told, for tests of everything above the tree: the node arena with kinds,
// props types, layouts and options, child order and links, handlers, ids, every value set, list and tree specs. It
// answers `supports` as the GTK backend does (run-time codes answer "none"), settable per test. Never linked into
// the application.
#pragma once

#include "qel_base/panic.hpp"
#include "qel_base/slot_map.hpp"
#include "qel_base/type_id.hpp"
#include "qel_core/tree/native_tree.hpp"
#include "qel_core/tree/node_kinds.hpp"
#include "qel_core/tree/view_cells.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace qel_core::testing {

using tree::NodeId;

struct RecordedNode {
    std::string_view kind;
    qel::TypeId props_type;
    tree::NodeLayoutRef layout;
    tree::LayoutParams params;
    bool realised { false };
    bool layout_boundary { false };
    tree::NodeKey owner {};
    NodeId parent {};
    std::vector<NodeId> children;
    std::vector<tree::NodeHandler> handlers;
    std::optional<std::string> id;
    std::vector<qel::ErasedBox> values;
    NodeId event_parent {};
    NodeId link {};
    std::set<tree::GestureKind> gestures;
    uint8_t focused { 0 };
    // What `set_focusable` last asked for the node, if anything.
    std::optional<bool> focusable;
    tree::AccessibleProps accessibility;
    std::optional<tree::Rect> frame;
    std::optional<std::string> text;
    double number { 0 };
    int64_t selected { -1 };
    std::optional<tree::MenuFn> context_menu;
    std::optional<std::vector<tree::MenuEntry>> context_entries;
    std::optional<tree::MenuFn> button_menu;
    // An id taken off while the list or tree cell holding the node is off screen.
    std::optional<std::string> stashed_id;
    // How often a list or tree row layout marked the node for measuring.
    uint32_t measure_marks { 0 };

    // The values of one of the kind's value types the node was sent, in order. A node of another kind stops rather
    // than reading as having none.
    template<tree::NodeKind K, tree::UpdateOf<K> V> std::vector<const V*> kind_values() const
    {
        expect_kind(K::name);
        std::vector<const V*> out;
        for (const qel::ErasedBox& value : values)
            if (const V* typed = value.downcast<V>())
                out.push_back(typed);
        return out;
    }

    // Hands every value the node was sent that is one of the kind's value types to `visitor`, as that type, in order.
    template<tree::NodeKind K, typename F> void visit_kind_values(F&& visitor) const
    {
        expect_kind(K::name);
        for (const qel::ErasedBox& value : values)
            visit_one(value, visitor, typename K::Updates {});
    }

private:
    void expect_kind(std::string_view read_as) const
    {
        if (kind != read_as)
            qel::panic("recording tree: a " + std::string(kind) + " node read as " + std::string(read_as));
    }
    template<typename F, typename... Ts>
    static void visit_one(const qel::ErasedBox& value, F& visitor, tree::TypeList<Ts...>)
    {
        (void)([&] {
            if (const Ts* typed = value.downcast<Ts>()) {
                visitor(*typed);
                return true;
            }
            return false;
        }() || ...);
    }
};

// What the framework services ask of the tree: menus, toolbars, dialogs, back interception, appearance and list
// commands, kept for inspection; the answers are settable.
struct RecordedServices {
    std::vector<std::vector<tree::MenuEntry>> menu_bars;
    std::vector<std::vector<tree::MenuEntry>> launcher_menus;
    std::vector<std::pair<NodeId, std::shared_ptr<tree::HeaderItems>>> header_items;
    std::vector<std::pair<NodeId, tree::ToolbarItemUpdate>> toolbar_updates;
    // Whether toolbar targets have a native view.
    bool toolbar_views { true };
    std::vector<bool> back_enabled;
    std::vector<uint64_t> presented_dialogs;
    std::vector<uint64_t> dismissed_dialogs;
    std::vector<tree::ColorScheme> color_schemes;
    std::optional<std::vector<tree::Rgba>> palette;
    bool animations { true };
    std::vector<std::string> hints;
    // List and tree commands, as "name node-word argument".
    std::vector<std::string> list_commands;
};

// A list or tree cell the tree keeps per (view node, row key), as the toolkit's views cache them, with the number of
// times its row was laid out.
struct RecordedCell : tree::ViewCell {
    uint32_t layouts { 0 };
};
using RecordedCells = tree::ViewCells<RecordedCell, std::map<uint64_t, RecordedCell>>;

// What the native list widget of a list node was last told, as the GTK list would keep it.
struct RecordedListWidget {
    std::vector<uint64_t> selection;
    std::optional<uint64_t> scrolled_to;
    uint32_t reloads { 0 };
};

// What the native tree widget of a tree node keeps: its expanded keys, selection and reveal target.
struct RecordedTreeWidget {
    std::set<uint64_t> expanded;
    std::vector<uint64_t> selection;
    std::optional<uint64_t> revealed;
    uint32_t refreshes { 0 };
};

class RecordingTree : public tree::NativeTreeDefaults {
public:
    RecordingTree();
    ~RecordingTree() override;

    // Inspection and set-up for tests.
    const RecordedNode* node(NodeId id) const;
    RecordedNode* node(NodeId id);
    const std::vector<std::string>& calls() const { return m_calls; }
    void clear_calls() { m_calls.clear(); }
    void set_support(tree::Feature feature, tree::FeatureSupport level) { m_support[feature] = level; }
    void set_dark(bool dark) { m_dark = dark; }
    void set_frame(NodeId id, tree::Rect frame);
    // Runs once inside the next tree operation whose name matches, while the tree is held.
    void during_next(std::string op, std::function<void()> action);
    const std::vector<std::string>& opened_uris() const { return m_opened_uris; }
    const std::vector<NodeId>& roots() const { return m_roots; }
    std::shared_ptr<tree::ListSpec> list_spec(NodeId id) const;
    std::shared_ptr<tree::TreeSpec> tree_spec(NodeId id) const;
    size_t live_nodes() const { return m_arena.size(); }
    // The cached cell of a list (or tree) row, when there is one.
    const RecordedCell* list_cell(NodeId list, uint64_t row_key) const;
    const RecordedCell* tree_cell(NodeId tree_node, uint64_t row_key) const;
    size_t list_cell_count(NodeId list) const;
    size_t tree_cell_count(NodeId tree_node) const;
    const RecordedListWidget* list_widget(NodeId list) const;
    const RecordedTreeWidget* tree_widget(NodeId tree_node) const;
    // A node of the kind with default options, attached under the parent when one is given; for test set-up only
    // (no tree access).
    NodeId add(std::string_view kind, NodeId parent = {}, bool realised = true);

    // Building and structure.
    NodeId build_piece(std::string_view kind, qel::ErasedRef props, tree::NodeLayoutRef layout,
        const tree::LayoutParams& params, bool realise, bool layout_boundary, tree::NodeKey owner) override;
    void attach_child(NodeId parent, NodeId child) override;
    bool reparent(NodeId node, NodeId new_parent) override;
    bool backend_flag_b() override { return true; }
    void attach_child_at(NodeId parent, NodeId child, uint64_t position) override;
    void reorder_children(NodeId node, std::vector<NodeId> children) override;
    void remove_node(NodeId node) override;
    bool contains(NodeId node) override;

    bool is_dark() override;
    tree::Rgba system_color(tree::PaletteRole role) override;
    bool animations_enabled() override { return services.animations; }

    void add_node_handler(NodeId node, tree::NodeHandler handler) override;
    std::vector<tree::NodeHandler> node_handlers(NodeId node) override;
    std::optional<NodeId> native_node_below(NodeId node) override;
    std::vector<NodeId> handler_chain(NodeId node) override;
    std::optional<NodeId> gesture_target(NodeId node, tree::GestureKind kind) override;
    void set_event_parent(NodeId node, NodeId parent) override;
    void link_nodes(NodeId node, NodeId other) override;
    NodeId resolve_link(NodeId node) override;

    void set_node_id(NodeId node, std::string id) override;
    std::vector<std::string> node_ids() override;
    void set_accessibility(NodeId node, tree::AccessibleProps props) override;

    void enable_gesture(NodeId node, tree::GestureKind kind) override;
    void focus_node(NodeId node, bool focus) override;
    void set_focusable(NodeId node, uint8_t focusable) override;
    void set_focused(NodeId node, uint8_t focused) override;

    void set_selected_index(NodeId node, bool present, int64_t index) override;
    void set_text_and_value(NodeId node, std::string text, double value) override;
    void set_value(NodeId node, qel::ErasedBox value, uint8_t relayout) override;

    void invalidate(NodeId node) override;
    void request_layout() override;
    void run_layout() override;

    uint64_t child_count(NodeId node) override;
    std::optional<NodeId> first_child(NodeId node) override;
    std::optional<NodeId> parent(NodeId node) override;
    std::optional<std::string_view> node_kind(NodeId node) override;

    std::optional<std::string> node_id_text(NodeId node) override;
    std::optional<tree::Rect> node_frame(NodeId node) override;
    std::optional<tree::NodeSnapshot> node_snapshot(NodeId node) override;
    std::optional<tree::AccessibleProps> node_accessibility(NodeId node) override;
    std::optional<NodeId> find_by_id(std::string_view identifier) override;
    std::vector<qel_spec::ImageFormat> supported_export_formats() override
    {
        using qel_spec::ImageFormat;
        return { ImageFormat::Png, ImageFormat::Heif, ImageFormat::Tiff, ImageFormat::Bmp };
    }
    tree::FeatureSupport announce_supported() override { return supports(tree::Feature::Announce); }
    NodeId main_root() override;

    void destroy_root(NodeId node) override;
    void add_root(NodeId node, double width, double height) override;
    void remove_root(NodeId node) override;
    tree::FeatureSupport supports(tree::Feature feature) override;
    void open_uri(std::string_view uri) override;

    void list_install(NodeId node, std::shared_ptr<tree::ListSpec> spec) override;
    std::shared_ptr<tree::ListSpec> list_state(NodeId node) override;
    void tree_view_install(NodeId node, std::shared_ptr<tree::TreeSpec> spec) override;
    std::shared_ptr<tree::TreeSpec> tree_view_state(NodeId node) override;

    void set_context_menu(NodeId node, std::vector<tree::MenuEntry> entries) override;
    void set_context_menu_fn(NodeId node, tree::MenuFn menu) override;
    void set_button_menu(NodeId node, tree::MenuFn menu) override;
    std::optional<tree::MenuFn> menu_for_node(NodeId node) override;

    RecordedServices services;
    void install_menu_bar(std::vector<tree::MenuEntry> menus) override;
    void set_platform_menu(const std::vector<tree::MenuEntry>& entries) override;
    bool set_header_items(NodeId node, std::shared_ptr<tree::HeaderItems> items) override;
    bool apply_toolbar_item(NodeId node, const tree::ToolbarItemUpdate& update) override;
    void set_back_enabled(bool enabled) override;
    bool supports_lifecycle_phase(tree::LifecyclePhase phase) override;
    void present_alert(uint64_t dialog_id, const tree::AlertSpec& spec) override;
    void dismiss_dialog(uint64_t dialog_id) override;
    void set_color_scheme(tree::ColorScheme scheme) override;
    void backend_hint(std::string_view text) override;
    tree::CellObtained list_obtain_cell(
        NodeId node, uint64_t row_key, tree::NativeHandle item_widget, uint8_t header) override;
    void list_register_cell(
        NodeId node, uint64_t row_key, NodeId cell, tree::CellContent content, uint8_t header) override;
    void list_measure_row(NodeId node, uint64_t row_key) override;
    void list_set_row_width(NodeId node, uint64_t row_key, double width) override;
    double list_row_height(NodeId node, uint64_t row_key) override;
    std::vector<uint64_t> list_bound_row_keys(NodeId node) override;
    void list_withhold_cell_ids(NodeId node, uint64_t row_key) override;
    void list_unbind_cell(NodeId node, uint64_t row_key) override;
    void list_remove_cell(NodeId node, uint64_t row_key) override;
    tree::CellObtained tree_view_obtain_cell(NodeId node, uint64_t row_key, tree::NativeHandle item_widget) override;
    void tree_view_register_cell(NodeId node, uint64_t row_key, NodeId cell, tree::CellContent content) override;
    void tree_view_measure_row(NodeId node, uint64_t row_key) override;
    void tree_view_set_row_width(NodeId node, uint64_t row_key, double width) override;
    void tree_view_set_row_size(NodeId node, uint64_t row_key, double width, double height) override;
    double tree_view_row_height(NodeId node, uint64_t row_key) override;
    void tree_view_unbind_cell(NodeId node, uint64_t row_key) override;
    void list_rows_changed(NodeId node) override;
    void list_set_rows(NodeId node, qel::ErasedBox rows) override;
    void list_scroll_to_end(NodeId node) override;
    void list_scroll_to_row(NodeId node, uint64_t row) override;
    void list_set_selection(NodeId node, std::vector<uint64_t> rows) override;
    void list_command_flag(NodeId node, uint8_t flag) override;
    void tree_view_rows_changed(NodeId node) override;
    void tree_view_set_expanded(NodeId node, uint64_t row_key, bool expanded) override;
    void tree_view_set_selection(NodeId node, std::vector<uint64_t> keys) override;
    void tree_view_scroll_to_key(NodeId node, uint64_t row_key) override;

private:
    struct ListView {
        std::shared_ptr<tree::ListSpec> spec;
        RecordedCells cells;
        RecordedListWidget widget;
    };
    struct TreeView {
        std::shared_ptr<tree::TreeSpec> spec;
        RecordedCells cells;
        RecordedTreeWidget widget;
    };

    void note(std::string op);
    // Takes the nodes out of the arena and every table, with the cells of their list and tree views, disposing the
    // cells' owners (the node purge).
    void purge_subtree(NodeId node);
    // A cell that leaves its view: its owner disposed, its node purged.
    void drop_cell(RecordedCell& cell);
    void drop_cells(RecordedCells& cells);
    void detach_from_parent(NodeId node);
    void mark_subtree_for_measure(NodeId cell);
    // What list and tree views share, over either table of views.
    template<typename View, typename Spec>
    void install_view(std::unordered_map<NodeId, View>& views, NodeId view, std::shared_ptr<Spec> spec);
    template<typename View>
    tree::CellObtained obtain_cell(std::unordered_map<NodeId, View>& views, NodeId view, uint64_t row_key, bool header);
    template<typename View>
    void register_cell(std::unordered_map<NodeId, View>& views, NodeId view, uint64_t row_key, NodeId cell,
        tree::CellContent content, bool header);
    // Lays the row out at the width; answers whether its height changed enough to tell the view.
    template<typename View>
    bool lay_out_row(std::unordered_map<NodeId, View>& views, NodeId view, uint64_t row_key, double width);
    void list_set_row_layout(NodeId list, uint64_t row_key, double width);
    double width_for(NodeId view, const RecordedCell& cell);
    auto node_access()
    {
        return [this](NodeId id) { return node(id); };
    }
    void record_command(std::string text) { services.list_commands.push_back(std::move(text)); }

    qel::SlotMap<RecordedNode, NodeId> m_arena;
    std::vector<NodeId> m_roots;
    std::vector<std::string> m_calls;
    std::map<tree::Feature, tree::FeatureSupport> m_support;
    std::vector<std::pair<std::string, std::function<void()>>> m_during;
    std::vector<std::string> m_opened_uris;
    std::unordered_map<NodeId, ListView> m_list_views;
    std::unordered_map<NodeId, TreeView> m_tree_views;
    bool m_dark { false };
};

} // namespace qel_core::testing
