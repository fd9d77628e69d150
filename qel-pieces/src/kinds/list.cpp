/*
 * Holds the steps a list is put together from: reading its events, deciding on reorders and
 * deletions, offering swipe actions, moving the selection and building section headers. Decisions
 * read their flags untracked and put the flag before the guard, so a guard is not called while the
 * feature is off. Work that reaches back into the native list is posted or deferred instead of
 * being done in the middle of the caller's work.
 */
#include "qel_pieces/kinds/list.hpp"

#include "qel_base/saturating_cast.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_reactive/hooks.hpp"

#include <algorithm>
#include <cmath>

namespace qel_pieces::list_detail {

std::optional<uint64_t> first_visible_row(const NodeEventValue& value)
{
    const auto* named = std::get_if<event::Named>(&value);
    if (!named)
        return std::nullopt;
    // The event's name may arrive in the value field; that field counts only when the name is
    // empty.
    std::string_view name = named->name.empty() ? std::string_view(named->value) : named->name;
    if (name != qel_core::list::first_visible_event)
        return std::nullopt;
    double number = named->number;
    // NaN, infinities and negative numbers are turned away before the conversion. What remains
    // loses its fraction, so 7.9 means row 7, and a number too large for the type saturates.
    if (!std::isfinite(number) || number < 0)
        return std::nullopt;
    return qel::saturating_cast<uint64_t>(std::trunc(number));
}

// Gives the row a move should end at, or nothing when it is refused. For a move from 2 to 5, tag 0
// gives 5, tag 1 refuses, and any other tag gives the row in the verdict's value.
std::optional<uint64_t> reorder_target(const ReorderSpec& spec, uint64_t from, uint64_t to)
{
    if (!spec.reorderable.get_untracked())
        return std::nullopt;
    if (!spec.guard)
        return to;
    ReorderVerdict verdict = (*spec.guard)(from, to);
    if (verdict.tag == 0)
        return to;
    if (verdict.tag == 1)
        return std::nullopt;
    return verdict.value;
}

bool delete_allowed(const ListDeletion& deletion, uint64_t index)
{
    if (!deletion.deletable.get_untracked())
        return false;
    return !deletion.guard || (*deletion.guard)(index);
}

// The native side gets no callback, only a null in its place: a choice comes back as a position,
// which perform_swipe_choice looks up. The order must therefore stay that of the provider.
std::vector<qel_core::list::SwipeAction> native_swipe_actions(std::vector<SwipeAction> actions)
{
    std::vector<qel_core::list::SwipeAction> offered;
    offered.reserve(actions.size());
    for (SwipeAction& action : actions)
        offered.push_back({ std::move(action.label), nullptr, action.style, action.symbol });
    return offered;
}

void perform_swipe_choice(const std::optional<SwipeProvider>& provider, uint64_t row, uint64_t position)
{
    if (!provider)
        return;
    // The provider is asked afresh, so the position is matched against the present offer. If that
    // has become shorter, a position past its end does nothing.
    std::vector<SwipeAction> offer = (*provider)(row);
    if (position < offer.size())
        offer[position].action();
}

NodeId create_list_node(const qel_core::tree::ListNodeProps& props, NodeId parent)
{
    return qel_core::tree::build_kind_named<qel_core::tree::kinds::List>(
        parent, props, qel_core::tree::LayoutParams {});
}

void release_departed_rows(NodeId node, const std::vector<uint64_t>& before, const std::vector<uint64_t>& after)
{
    if (before.empty())
        return;
    // Sorted rather than hashed: a reload of a thousand rows makes one allocation here, not one per row.
    std::vector<uint64_t> kept(after);
    std::sort(kept.begin(), kept.end());
    std::vector<uint64_t> gone;
    // The search needs the sorted copy. With keys 1, 2, 3 before and 3, 1 after, only 2 is gone; a
    // mere change of order releases nothing.
    for (uint64_t key : before) {
        if (!std::binary_search(kept.begin(), kept.end(), key))
            gone.push_back(key);
    }
    if (gone.empty())
        return;
    // Deferred like the native list's own release, so a tree access in progress is never entered twice.
    qel_core::tree::run_or_defer([node, gone = std::move(gone)] {
        qel_core::tree::try_tree_access([&](qel_core::tree::NativeTree& tree) {
            for (uint64_t key : gone)
                tree.list_row_departed(node, key);
        });
    });
}

void post_row_selection(NodeId node, std::vector<uint64_t> rows)
{
    qel_reactive::post_to_main(
        [node, rows = std::move(rows)]() mutable { qel_core::list::list_select_rows(node, std::move(rows)); });
}

void post_bound_selection(NodeId node, std::optional<uint64_t> index, bool reveal)
{
    qel_reactive::post_to_main([node, index, reveal] {
        // No index clears the selection. Selecting comes before revealing, and a reveal without an
        // index has no row to go to.
        qel_core::list::list_select_rows(node, index ? std::vector<uint64_t> { *index } : std::vector<uint64_t> {});
        if (reveal && index)
            qel_core::list::list_command_with_value(node, *index);
    });
}

RowContent build_header_row(std::shared_ptr<qel::BorrowCell<std::vector<uint64_t>>> section_keys,
    const qel::SharedFn<PieceBox(const SectionHeaderContext&)>& builder, uint64_t first_row, NodeId cell)
{
    // A row past the end gives key 0 instead of an invalid read. The borrow ends on return, so the
    // cell is free again when the key is written to a signal.
    auto key_of = [](const qel::BorrowCell<std::vector<uint64_t>>& keys, uint64_t row) {
        auto held = keys.borrow();
        return row < held->size() ? (*held)[row] : uint64_t(0);
    };
    SectionHeaderContext context { qel_reactive::create_signal<uint64_t>(key_of(*section_keys, first_row)),
        qel_reactive::create_signal<uint64_t>(first_row) };
    // The header's content is built under an owner of its own, so what the builder creates belongs
    // to this content.
    qel_reactive::NodeKey content_owner = qel_reactive::create_child_owner();
    qel_reactive::with_owner(content_owner, [&] {
        if (PieceBox piece = builder(context))
            build_piece(std::move(piece), cell);
    });
    auto content
        = std::make_shared<HeaderCell>(HeaderCell { context.section_key, context.first_position, section_keys });
    // A reused cell is not rebuilt: its two signals are rewritten, and only on a change. The keys
    // are read from the shared cell each time, so a rebind sees the current sections.
    return RowContent { content, CellRebind([content, key_of](uint64_t row) {
                           signal_write_if_alive_and_changed(content->section_key, key_of(*content->section_keys, row));
                           signal_write_if_alive_and_changed(content->first_position, row);
                       }) };
}

} // namespace qel_pieces::list_detail
