/*
 * Builds page nodes that redo their layout when a resize brings a size other than the one stored
 * for them, and counts the holds on a navigation scope, telling its node only when the first
 * begins or the last ends.
 */
#include "qel_pieces/kinds/nav_page.hpp"

#include "leaf_support.hpp"
#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_pieces/guarded_handler.hpp"

namespace qel_pieces {

namespace tree = qel_core::tree;
namespace layout = qel_core::layout;
namespace event = qel_core::tree::event;

NodeId nav_page_build(NodeId parent, NavPageProps props, PageSizes sizes)
{
    NodeId page = tree::build_kind<tree::kinds::NavPage>(parent, props,
        std::make_shared<layout::PassThroughLayout>(layout::PassThrough::Plain), tree::LayoutParams {}, 1);
    attach_node_handler(page, [sizes = std::move(sizes), page](tree::NodeEventValue& payload) {
        auto* resize = std::get_if<event::Resize>(&payload);
        if (!resize)
            return;
        {
            // This borrow has to end with the block, before the same cell is borrowed for writing.
            // A page's first resize finds no entry and goes on to the layout.
            auto known = sizes->borrow();
            auto it = known->find(page);
            // A NaN never equals, so such a size relayouts every time.
            if (it != known->end() && it->second.width == resize->width && it->second.height == resize->height)
                return;
        }
        (*sizes->borrow_mut())[page] = { resize->width, resize->height };
        tree::tree_invalidate_and_relayout(page);
        tree::tree_run_layout();
    });
    return page;
}

void node_hold_adjust(const NavScope& scope, bool held)
{
    if (!scope.hold_count)
        return;
    uint64_t before = *scope.hold_count;
    // A release at zero stays at zero instead of wrapping round. Two holds and two releases count
    // 1, 2, 1, 0, and only the first and last steps are pushed.
    uint64_t after = held ? before + 1 : (before == 0 ? 0 : before - 1);
    *scope.hold_count = after;
    if ((before == 0) == (after == 0))
        return;
    leaf::push(tree::kind_node<tree::kinds::Nav>(scope.node), NavHoldValue { uint8_t(after != 0 ? 1 : 0) },
        leaf::relayout_none);
}

} // namespace qel_pieces
