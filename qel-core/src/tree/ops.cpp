/*
 * Wraps NativeTree calls in free functions, so callers pass node ids and need no tree reference of
 * their own. Each wrapper does its work in a callback that holds the tree; events delivered
 * meanwhile are queued, not handled. Steps that must not have handlers run between them therefore
 * share one callback, as in the variants that change a node, request a layout and run it. The
 * system palette and capture probes use the trying form of access instead and return nullopt when
 * the tree cannot be had.
 */
#include "qel_core/tree/ops.hpp"

#include "core_state.hpp"
#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/announce.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_reactive/owner.hpp"

#include <algorithm>

namespace qel_core::tree {

// Each call makes a new layout object, so two nodes built by tree_build_named do not share one.
NodeLayoutRef plain_layout()
{
    return std::make_shared<layout::SelfMeasuredLayout>();
}

// The owner passed on is whichever reactive owner is current when this runs, so building the same
// piece under another owner ties it to that one. The layout is moved into the tree; the props and
// params are passed as they came.
NodeId tree_build_piece(
    std::string_view kind, qel::ErasedRef props, NodeLayoutRef layout, const LayoutParams& params, bool layout_boundary)
{
    return with_tree([&](NativeTree& tree) {
        return tree.build_piece(
            kind, props, std::move(layout), params, true, layout_boundary, qel_reactive::current_owner());
    });
}

// Same path as tree_build_piece, with a fresh plain layout and the layout boundary fixed to false.
// A caller that needs its own layout or a boundary has to use the other function.
NodeId tree_build_named(std::string_view kind, qel::ErasedRef props, const LayoutParams& params)
{
    return with_tree([&](NativeTree& tree) {
        return tree.build_piece(kind, props, plain_layout(), params, true, false, qel_reactive::current_owner());
    });
}

// Layout nodes have no props, so an empty set goes in under the Layout kind. Note the flag before
// layout_boundary: it is false here and true in the two builders above.
NodeId tree_build_layout_node(NodeLayoutRef layout, const LayoutParams& params, bool layout_boundary)
{
    return with_tree([&](NativeTree& tree) {
        return build_kind_piece<kinds::Layout>(
            tree, EmptyProps {}, std::move(layout), params, false, layout_boundary, qel_reactive::current_owner());
    });
}

void tree_attach_child(NodeId parent, NodeId child)
{
    with_tree([&](NativeTree& tree) { tree.attach_child(parent, child); });
}

void tree_reparent(NodeId node, NodeId new_parent)
{
    with_tree([&](NativeTree& tree) { tree.reparent(node, new_parent); });
}

// No layout is requested here. After removing several nodes, one tree_sync_native call can lay out
// once for the lot; for a single node, tree_remove_node_and_sync does both.
void tree_remove_node(NodeId node)
{
    with_tree([&](NativeTree& tree) { tree.remove_node(node); });
}

void tree_remove_node_and_sync(NodeId node)
{
    // One access covers the removal and the layout, so an event raised by the removal waits in the
    // queue until the layout has run.
    with_tree([&](NativeTree& tree) {
        tree.remove_node(node);
        tree.request_layout();
        tree.run_layout();
    });
}

void tree_add_root(NodeId node)
{
    with_tree([&](NativeTree& tree) { tree.add_root(node, 0.0, 0.0); });
}

// The node is first taken off the roots and then removed, both in one access, so no handler sees
// it as a removed node that is still a root.
void tree_remove_root(NodeId node)
{
    with_tree([&](NativeTree& tree) {
        tree.remove_root(node);
        tree.remove_node(node);
    });
}

void tree_destroy_root(NodeId node)
{
    with_tree([&](NativeTree& tree) { tree.destroy_root(node); });
}

void tree_group_windows(const std::vector<NodeId>& roots)
{
    with_tree([&](NativeTree& tree) { tree.group_windows(roots); });
}

bool tree_contains(NodeId node)
{
    return with_tree([&](NativeTree& tree) { return tree.contains(node); });
}

// False means that the tree reports no kind for the node, which is a different question from the
// one tree_contains asks.
bool tree_has_kind(NodeId node)
{
    return with_tree([&](NativeTree& tree) { return tree.node_kind(node).has_value(); });
}

std::optional<std::string_view> tree_node_kind(NodeId node)
{
    return with_tree([&](NativeTree& tree) { return tree.node_kind(node); });
}

std::optional<NodeId> tree_first_child(NodeId node)
{
    return with_tree([&](NativeTree& tree) { return tree.first_child(node); });
}

uint64_t tree_child_count(NodeId node)
{
    return with_tree([&](NativeTree& tree) { return tree.child_count(node); });
}

std::optional<NodeId> tree_native_node_below(NodeId node)
{
    return with_tree([&](NativeTree& tree) { return tree.native_node_below(node); });
}

NativeHandle tree_native_view(NodeId node)
{
    return with_tree([&](NativeTree& tree) { return tree.native_view(node); });
}

// This is also the node that receives events delivered with no_target, see dispatch_node_event.
NodeId tree_main_root()
{
    return with_tree([&](NativeTree& tree) { return tree.main_root(); });
}

std::optional<Rect> tree_node_frame(NodeId node)
{
    return with_tree([&](NativeTree& tree) { return tree.node_frame(node); });
}

// Measures to the bottom edge of the first child, so the child's offset counts as well as its
// height: a frame with y 12 and height 300 gives 312. Further children are not looked at. The
// result is 0 both when there is no child and when the child has no frame yet.
double tree_content_height(NodeId node)
{
    return with_tree([&](NativeTree& tree) {
        auto child = tree.first_child(node);
        if (!child)
            return 0.0;
        auto frame = tree.node_frame(*child);
        return frame ? frame->y + frame->height : 0.0;
    });
}

// Keeps the width and height of the main root's frame and drops its position. Without a frame the
// answer is nullopt, not a zero size, so callers can tell the two apart.
std::optional<layout::Size> tree_main_root_size()
{
    return with_tree([&](NativeTree& tree) -> std::optional<layout::Size> {
        auto frame = tree.node_frame(tree.main_root());
        if (!frame)
            return std::nullopt;
        return layout::Size { frame->width, frame->height };
    });
}

std::optional<NodeId> tree_find_by_id(const std::vector<std::string>& fields)
{
    return with_tree([&](NativeTree& tree) -> std::optional<NodeId> {
        // Calling front() on an empty vector is undefined behaviour, so an empty list has to leave
        // here. Otherwise the first entry is the id that is looked up.
        if (fields.empty())
            return std::nullopt;
        return tree.find_by_id(fields.front());
    });
}

std::vector<NodeId> tree_grouped_windows(NodeId root)
{
    return with_tree([&](NativeTree& tree) { return tree.grouped_windows(root); });
}

// Requests a layout before running it. tree_run_layout skips the request and leaves it to whatever
// was asked for earlier.
void tree_sync_native()
{
    with_tree([&](NativeTree& tree) {
        tree.request_layout();
        tree.run_layout();
    });
}

void tree_run_layout()
{
    with_tree([&](NativeTree& tree) { tree.run_layout(); });
}

void tree_invalidate(NodeId node)
{
    with_tree([&](NativeTree& tree) { tree.invalidate(node); });
}

void tree_invalidate_and_sync(NodeId node)
{
    // The node is invalidated before the layout is requested and run, so that this very layout
    // already takes the invalidation into account.
    with_tree([&](NativeTree& tree) {
        tree.invalidate(node);
        tree.request_layout();
        tree.run_layout();
    });
}

// Unlike tree_set_root_size, this one lays out at once, in the same access as the size change.
void tree_set_window_size(NodeId node, double width, double height)
{
    with_tree([&](NativeTree& tree) {
        tree.set_window_size(node, width, height);
        tree.request_layout();
        tree.run_layout();
    });
}

// Sets the size and stops there. Use the variant below when the new frames are needed on return,
// for example before reading tree_node_frame.
void tree_set_root_size(NodeId node, double width, double height)
{
    with_tree([&](NativeTree& tree) { tree.set_root_size(node, width, height); });
}

void tree_set_root_size_and_sync(NodeId node, double width, double height)
{
    with_tree([&](NativeTree& tree) {
        tree.set_root_size(node, width, height);
        tree.request_layout();
        tree.run_layout();
    });
}

// The relayout argument goes to the tree unchanged. The two variants below pass 0 for it and
// request the layout themselves.
void tree_set_value(NodeId node, qel::ErasedBox value, uint8_t relayout)
{
    with_tree([&](NativeTree& tree) { tree.set_value(node, std::move(value), relayout); });
}

void tree_set_value_and_sync(NodeId node, qel::ErasedBox value)
{
    with_tree([&](NativeTree& tree) {
        tree.set_value(node, std::move(value), 0);
        tree.request_layout();
        tree.run_layout();
    });
}

// Needed where a new value alone would not mark the node for the layout that follows: value first,
// then the invalidation, then the layout, in one access.
void tree_set_value_and_invalidate(NodeId node, qel::ErasedBox value)
{
    with_tree([&](NativeTree& tree) {
        tree.set_value(node, std::move(value), 0);
        tree.invalidate(node);
        tree.request_layout();
        tree.run_layout();
    });
}

void tree_set_selected_index(NodeId node, std::optional<int64_t> index)
{
    // The optional is split into a flag and a number, because 0 is a valid index. No selection
    // becomes (false, 0), while the first entry becomes (true, 0).
    with_tree([&](NativeTree& tree) { tree.set_selected_index(node, index.has_value(), index.value_or(0)); });
}

void tree_set_drawing(NodeId node, std::shared_ptr<DrawingCommands> drawing)
{
    with_tree([&](NativeTree& tree) { tree.set_drawing(node, std::move(drawing)); });
}

void tree_configure_text_entry(NodeId node, const TextEntrySettings& settings)
{
    with_tree([&](NativeTree& tree) { tree.configure_text_entry(node, settings); });
}

void tree_scroll_to(NodeId node, const ScrollTarget& target)
{
    with_tree([&](NativeTree& tree) { tree.scroll_to(node, target, true); });
}

// Text areas and text fields get a new value built from the given text alone, so it does not add
// to what they hold. A node of another kind, or one with no kind at all, gets a named event
// instead, since comparing an empty optional with a kind name is false.
void tree_type_text(NodeId node, std::string_view text)
{
    with_tree([&](NativeTree& tree) {
        auto kind = tree.node_kind(node);
        if (kind == kinds::TextArea::name) {
            set_kind_value(tree, kind_node<kinds::TextArea>(node), TextAreaValue { std::string(text) }, 0);
        } else if (kind == kinds::TextField::name) {
            set_kind_value(tree, kind_node<kinds::TextField>(node), TextFieldValue { std::string(text), 0 }, 0);
        } else {
            // The tree is held: the event is queued and handled by the pump that ends this access.
            deliver_native_event(node.word(), event::Named { std::string(text), "qel:synthesized-text", 0.0 });
        }
    });
}

void tree_set_node_id(NodeId node, std::string_view id)
{
    with_tree([&](NativeTree& tree) { tree.set_node_id(node, std::string(id)); });
}

void tree_set_node_id(NodeId node, const TextValue& id)
{
    with_tree([&](NativeTree& tree) { tree.set_node_id(node, text_get(id)); });
}

// The link is resolved first, and the id goes on the node that it leads to. With tree_set_node_id
// it would go on the node passed in.
void tree_set_linked_node_id(NodeId node, std::string_view id)
{
    with_tree([&](NativeTree& tree) { tree.set_node_id(tree.resolve_link(node), std::string(id)); });
}

// Handlers added here are the ones that dispatch_node_event collects through node_handlers and
// calls with the payload.
void tree_add_node_handler(NodeId node, NodeHandler handler)
{
    with_tree([&](NativeTree& tree) { tree.add_node_handler(node, std::move(handler)); });
}

// Appends to the caller's list without clearing it, so handlers already there stay in front. The
// new ones follow in the order of the chain, and within one wrapper in that wrapper's own order.
void tree_chain_handlers(NodeId node, std::vector<NodeHandler>& handlers)
{
    with_tree([&](NativeTree& tree) {
        for (NodeId wrapper : tree.handler_chain(node)) {
            for (NodeHandler& handler : tree.node_handlers(wrapper))
                handlers.push_back(std::move(handler));
        }
    });
}

void tree_set_event_parent(NodeId node, NodeId parent)
{
    with_tree([&](NativeTree& tree) { tree.set_event_parent(node, parent); });
}

void tree_copy_layout_flag(NodeId node, NodeId source)
{
    with_tree([&](NativeTree& tree) { tree.copy_layout_flag(node, source); });
}

void tree_enable_gesture(NodeId node, GestureKind kind)
{
    with_tree([&](NativeTree& tree) { tree.enable_gesture(node, kind); });
}

// The focused_node kept in CoreState is not touched here. The pump changes it when it handles a
// Focus event.
void tree_focus_node(NodeId node, bool focus)
{
    with_tree([&](NativeTree& tree) { tree.focus_node(node, focus); });
}

void tree_set_focusable(NodeId node, bool focusable)
{
    with_tree([&](NativeTree& tree) { tree.set_focusable(node, focusable ? 1 : 0); });
}

void tree_announce(std::string_view message, AnnouncePriority priority)
{
    {
        // The capture takes its copy before the tree is asked to announce. The borrow ends with
        // this block, because the tree access below may run handlers that announce again and would
        // then borrow the same record twice.
        auto record = core_state_app().conformance.borrow_mut();
        if (record->second_capture)
            record->second_capture->emplace_back(message);
    }
    with_tree([&](NativeTree& tree) { tree.announce(message, priority); });
}

void tree_mark_tweaked(NodeId node)
{
    with_tree([&](NativeTree& tree) { tree.mark_tweaked(node); });
}

void tree_set_context_menu_fn(NodeId node, MenuFn menu)
{
    with_tree([&](NativeTree& tree) { tree.set_context_menu_fn(node, std::move(menu)); });
}

bool tree_is_dark()
{
    return with_tree([&](NativeTree& tree) { return tree.is_dark(); });
}

void tree_set_color_scheme(ColorScheme scheme)
{
    with_tree([&](NativeTree& tree) { tree.set_color_scheme(scheme); });
}

FeatureSupport tree_supports(Feature feature)
{
    return with_tree([&](NativeTree& tree) { return tree.supports(feature); });
}

bool tree_supports_lifecycle_phase(LifecyclePhase phase)
{
    return with_tree([&](NativeTree& tree) { return tree.supports_lifecycle_phase(phase); });
}

WindowOpened tree_open_native_window(const WindowSpec& spec, WindowStyle style)
{
    return with_tree([&](NativeTree& tree) { return tree.open_window(spec, style); });
}

void tree_close_window(NodeId node)
{
    with_tree([&](NativeTree& tree) { tree.close_window(node); });
}

void tree_raise_window(NodeId node)
{
    with_tree([&](NativeTree& tree) { tree.raise_window(node); });
}

void tree_set_window_title(NodeId node, std::string_view title)
{
    with_tree([&](NativeTree& tree) { tree.set_window_title(node, title); });
}

void tree_present_window(NodeId node, const PresentationMode& mode)
{
    with_tree([&](NativeTree& tree) { tree.present_window(node, mode); });
}

bool tree_toggle_sidebar(NodeId node)
{
    return with_tree([&](NativeTree& tree) { return tree.toggle_sidebar(node); });
}

void tree_install_menu_bar(std::vector<MenuEntry> menus)
{
    with_tree([&](NativeTree& tree) { tree.install_menu_bar(std::move(menus)); });
}

void tree_set_platform_menu(const std::vector<MenuEntry>& entries)
{
    with_tree([&](NativeTree& tree) { tree.set_platform_menu(entries); });
}

bool tree_set_header_items(NodeId node, std::shared_ptr<HeaderItems> items)
{
    return with_tree([&](NativeTree& tree) { return tree.set_header_items(node, std::move(items)); });
}

bool tree_apply_toolbar_item(NodeId node, const ToolbarItemUpdate& update)
{
    return with_tree([&](NativeTree& tree) { return tree.apply_toolbar_item(node, update); });
}

void tree_present_alert(uint64_t dialog_id, const AlertSpec& spec)
{
    with_tree([&](NativeTree& tree) { tree.present_alert(dialog_id, spec); });
}

void tree_dismiss_dialog(uint64_t dialog_id)
{
    with_tree([&](NativeTree& tree) { tree.dismiss_dialog(dialog_id); });
}

void tree_hold_application(uint8_t hold)
{
    with_tree([&](NativeTree& tree) { tree.hold_application(hold); });
}

void tree_quit_application()
{
    with_tree([&](NativeTree& tree) { tree.quit_application(); });
}

// Returned by value, so the list stays valid after the tree is released but does not follow later
// monitor changes.
std::vector<MonitorRecord> tree_monitor_geometries()
{
    return with_tree([&](NativeTree& tree) { return tree.monitor_geometries(); });
}

ImageResult tree_capture_window_image()
{
    return with_tree([&](NativeTree& tree) { return tree.capture_window_image(); });
}

void tree_list_install(NodeId node, std::shared_ptr<ListSpec> spec)
{
    with_tree([&](NativeTree& tree) { tree.list_install(node, std::move(spec)); });
}

// The caller shares ownership of the spec, so holding the pointer keeps the spec alive even if the
// tree lets go of it.
std::shared_ptr<ListSpec> tree_list_state(NodeId node)
{
    return with_tree([&](NativeTree& tree) { return tree.list_state(node); });
}

void tree_list_rows_changed(NodeId node)
{
    with_tree([&](NativeTree& tree) { tree.list_rows_changed(node); });
}

void tree_list_scroll_to_end(NodeId node)
{
    with_tree([&](NativeTree& tree) { tree.list_scroll_to_end(node); });
}

void tree_list_scroll_to_row(NodeId node, uint64_t row)
{
    with_tree([&](NativeTree& tree) { tree.list_scroll_to_row(node, row); });
}

void tree_list_command_flag(NodeId node, uint8_t flag)
{
    with_tree([&](NativeTree& tree) { tree.list_command_flag(node, flag); });
}

void tree_list_set_selection(NodeId node, std::vector<uint64_t> rows)
{
    with_tree([&](NativeTree& tree) { tree.list_set_selection(node, std::move(rows)); });
}

// Measures the row and, when withhold is exactly 1, also withholds its cell ids. Any other value,
// such as 0 or 2, just measures.
void tree_list_measure_row(NodeId node, uint64_t row_key, uint8_t withhold)
{
    with_tree([&](NativeTree& tree) {
        tree.list_measure_row(node, row_key);
        if (withhold == 1)
            tree.list_withhold_cell_ids(node, row_key);
    });
}

// The content is moved into the tree along with the cell's id and row key. The tree view version
// further down takes no header flag.
void tree_list_register_cell(NodeId node, uint64_t row_key, NodeId cell, CellContent content, uint8_t header)
{
    with_tree([&](NativeTree& tree) { tree.list_register_cell(node, row_key, cell, std::move(content), header); });
}

void tree_view_install(NodeId node, std::shared_ptr<TreeSpec> spec)
{
    with_tree([&](NativeTree& tree) { tree.tree_view_install(node, std::move(spec)); });
}

std::shared_ptr<TreeSpec> tree_view_state(NodeId node)
{
    return with_tree([&](NativeTree& tree) { return tree.tree_view_state(node); });
}

void tree_view_rows_changed(NodeId node)
{
    with_tree([&](NativeTree& tree) { tree.tree_view_rows_changed(node); });
}

void tree_view_scroll_to_key(NodeId node, uint64_t key)
{
    with_tree([&](NativeTree& tree) { tree.tree_view_scroll_to_key(node, key); });
}

void tree_view_set_selection(NodeId node, std::vector<uint64_t> keys)
{
    with_tree([&](NativeTree& tree) { tree.tree_view_set_selection(node, std::move(keys)); });
}

// TreeDriver also reaches this tree call, but through the trying form of access, which gives up
// when the tree is busy.
void tree_view_measure_row(NodeId node, uint64_t row_key)
{
    with_tree([&](NativeTree& tree) { tree.tree_view_measure_row(node, row_key); });
}

void tree_view_register_cell(NodeId node, uint64_t row_key, NodeId cell, CellContent content)
{
    with_tree([&](NativeTree& tree) { tree.tree_view_register_cell(node, row_key, cell, std::move(content)); });
}

// The position in the array is the role's number, so colours[3] belongs to PaletteRole(3). Nothing
// is pumped here: a caller that gets colours ends the access itself with finish_tree_access, as
// tree_initial_palette does.
std::optional<std::array<Rgba, palette_role_count>> tree_system_palette()
{
    auto answer = try_with_tree([](NativeTree& tree) {
        std::array<Rgba, palette_role_count> colours;
        // The array starts out uninitialised, so the loop has to cover the whole range from 0 up
        // to palette_role_count.
        for (uint8_t role = 0; role < palette_role_count; ++role)
            colours[role] = tree.system_color(PaletteRole(role));
        return colours;
    });
    if (!answer)
        return std::nullopt;
    return *answer;
}

std::optional<CaptureCapabilities> tree_capture_capabilities()
{
    CoreState& state = core_state_app();
    // Answers from the cache once a probe has succeeded, without touching the tree.
    if (state.capabilities)
        return CaptureCapabilities { state.capabilities->capture, state.capabilities->draw_capture,
            state.capabilities->png_export };
    auto answer = try_with_tree([](NativeTree& tree) {
        FeatureSupport a = tree.supports(Feature::CanvasBitmap);
        FeatureSupport b = tree.supports(Feature::CanvasPdf);
        CaptureCapabilities caps { a != FeatureSupport::None, b != FeatureSupport::None, false };
        // Export formats are asked for just when bitmap capture is there. With no bitmap support
        // and some PDF support the result is {false, true, false}.
        if (a != FeatureSupport::None) {
            auto formats = tree.supported_export_formats();
            caps.png_export = std::find(formats.begin(), formats.end(), qel_spec::ImageFormat::Png) != formats.end();
        }
        return caps;
    });
    // A failed probe is not cached, so the next call tries again instead of reporting missing
    // support for good.
    if (!answer)
        return std::nullopt;
    state.capabilities = CapabilityCache { answer->capture, answer->draw_capture, answer->png_export };
    return *answer;
}

} // namespace qel_core::tree
