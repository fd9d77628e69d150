/*
 * Builds the set of callbacks through which a native tree widget asks for rows and reports sizes.
 * Data questions go to the shared payload, while sizes and cells go to the node tree. Calls that
 * find the tree busy give up instead of waiting.
 */
#include "qel_core/tree_driver.hpp"

#include "qel_core/tree/access.hpp"
#include "qel_reactive/effect.hpp"

namespace qel_core::tree_driver {

namespace {

// A node-tree operation that does nothing while the tree is busy or absent; pumps and flushes after a call.
template<typename F> auto when_tree_free(F&& op)
{
    auto answer = tree::try_with_tree(std::forward<F>(op));
    // Runs just after a successful access. If the tree was not obtained, there is nothing to
    // finish.
    if (answer)
        tree::finish_tree_access();
    return answer;
}

void bind_item(NodeId node, const TreePayload& payload, ItemId item, const tree::NativeHandle& widget)
{
    auto obtained
        = tree::try_tree_access([&](tree::NativeTree& tree) { return tree.tree_view_obtain_cell(node, item, widget); });
    if (!obtained)
        return;
    // An id comes back when a cell still needs content; it is then built and registered. Otherwise
    // the step is skipped.
    if (std::optional<NodeId> created = tree::rebind_or_new_cell(obtained, item)) {
        NodeId cell = *created;
        ItemContent content = payload.new_item_owner(item, cell);
        tree::with_tree([&](tree::NativeTree& tree) {
            tree.tree_view_register_cell(node, item, cell,
                tree::CellContent { content.owner, std::move(content.content), std::move(content.rebind) });
        });
    }
    // Lets pending reactive work settle first, so the row is measured with its new content.
    qel_reactive::run_reactive_turn();
    tree::try_tree_access([&](tree::NativeTree& tree) { tree.tree_view_measure_row(node, item); });
}

} // namespace

// With both move hooks and no context menu the count is 13; with the menu it is 14.
size_t TreeDriver::entry_count() const
{
    // Entries 1 to 11, then the optional ones.
    return 11 + (has_context_menu() ? 1 : 0) + (move_refusal ? 1 : 0) + (move_item ? 1 : 0);
}

std::shared_ptr<TreeDriver> tree_driver_new(NodeId node, std::shared_ptr<TreePayload> payload)
{
    // The callbacks hold the payload by shared pointer, so it lives at least as long as the
    // driver.
    auto driver = std::make_shared<TreeDriver>();
    driver->child_count = [payload](ParentId parent) { return payload->child_count(parent); };
    driver->child_id = [payload](ParentId parent, uint64_t index) { return payload->child_id(parent, index); };
    driver->item_hook_1 = [payload](ItemId item, uint64_t a, uint64_t b) { payload->item_hook_1(item, a, b); };
    driver->item_hook_2 = [payload](ItemId item, uint64_t a, uint64_t b) { payload->item_hook_2(item, a, b); };
    driver->item_answer = [payload](ItemId item) { return payload->row_flags(item); };
    driver->bind = [node, payload](ItemId item, tree::NativeHandle widget) { bind_item(node, *payload, item, widget); };
    driver->invalidate_layout = [node](ItemId item) {
        when_tree_free([&](tree::NativeTree& tree) { tree.tree_view_measure_row(node, item); });
    };
    driver->record_size = [node](ItemId item, double size) {
        when_tree_free([&](tree::NativeTree& tree) { tree.tree_view_set_row_width(node, item, size); });
    };
    driver->record_sizes = [node](ItemId item, double first, double second) {
        when_tree_free([&](tree::NativeTree& tree) { tree.tree_view_set_row_size(node, item, first, second); });
    };
    // Gives 0 when the tree is busy, which callers cannot tell from a recorded height of 0.
    driver->recorded_size = [node](ItemId item) {
        return when_tree_free([&](tree::NativeTree& tree) {
            return tree.tree_view_row_height(node, item);
        }).value_or(0.0);
    };
    driver->extra_items = [payload](ItemId item) { return payload->row_text(item); };
    if (payload->has_context_menu())
        driver->optional_hook = [payload](ItemId item) { return payload->context_menu(item); };
    // Both move hooks are installed together or not at all, and the payload's move_refusal decides
    // for the pair.
    if (payload->move_refusal) {
        driver->move_refusal = [payload](ItemId item, bool has_parent, ItemId parent, bool has_index, uint64_t index) {
            return (*payload->move_refusal)(item, has_parent, parent, has_index, index);
        };
        driver->move_item = [payload](ItemId item, bool has_parent, ItemId parent, bool has_index, uint64_t index) {
            return payload->move_item(item, has_parent, parent, has_index, index);
        };
    }
    return driver;
}

} // namespace qel_core::tree_driver
