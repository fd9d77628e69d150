// The list's build: one "qel.list" node whose rows stay in a keyed model on the interface thread. The native list
// gets a payload of closures (row count, row keys, the row factory, reorder, delete and swipe steps, sections) and
// builds only the rows it shows; what the user does comes back as node events, which the handlers here turn from row
// indices into the application's key values. Effects keep the native list in step with the source, the bound
// selection, the scroll requests and the mode flag. A move or delete made in the native list changes the model at
// once and is remembered as the expected keys, so the reload that follows when the application catches up is not
// announced a second time. Never calls the toolkit.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_core/list.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_pieces/kinds/list.hpp"
#include "qel_pieces/row_model.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qel_pieces {

namespace list_detail {

using qel_core::list::RowContent;
using qel_core::tree::CellRebind;
using qel_core::tree::NodeEventValue;
namespace event = qel_core::tree::event;

// The row a first-visible report names: a named event "qel-list-first-visible" (its static name, or its value text
// when that is empty) whose number is finite and not negative, truncated and saturated to 64 bits.
std::optional<uint64_t> first_visible_row(const NodeEventValue& event);
// Where a drag from `from` to `to` may end: denied (none) while reordering is off or the guard refuses, the guard's
// other index when it redirects, else `to`.
std::optional<uint64_t> reorder_target(const ReorderSpec& spec, uint64_t from, uint64_t to);
bool delete_allowed(const ListDeletion& deletion, uint64_t index);
std::vector<qel_core::list::SwipeAction> native_swipe_actions(std::vector<SwipeAction> actions);
// Runs the action at `position` of the edge's offer for the row, when there is one.
void perform_swipe_choice(const std::optional<SwipeProvider>& provider, uint64_t row, uint64_t position);
NodeId create_list_node(const qel_core::tree::ListNodeProps& props, NodeId parent);
// Lets the native list drop the cells of the rows whose keys were in `before` and are not in `after`: a removed row's
// owner, with the signals and effects its piece made, goes with the row instead of waiting in the native list's cell
// cache, unless the list hands the cell of a row it shows to the next row of the same host.
void release_departed_rows(NodeId node, const std::vector<uint64_t>& before, const std::vector<uint64_t>& after);
// Posts a task that selects the rows (a list's row indices) once the current turn is over.
void post_row_selection(NodeId node, std::vector<uint64_t> rows);
// Posts a task that selects the row, or clears the selection, and scrolls to it when `reveal` is set.
void post_bound_selection(NodeId node, std::optional<uint64_t> index, bool reveal);
// What the list itself last reported of a bound selection: unset, none, or a value.
using ReportedSelection = std::optional<std::optional<uint64_t>>;

template<typename Row, typename Key> struct ListState {
    NodeId node;
    std::shared_ptr<ListModel<Row, Key>> model;
    std::shared_ptr<qel::BorrowCell<std::vector<uint64_t>>> section_keys;
    std::optional<qel::SharedFn<uint64_t(uint64_t)>> section_of;
    qel::BorrowCell<std::optional<std::vector<uint64_t>>> pending_keys;
    qel::BorrowCell<ReportedSelection> reported;
    bool reveal_pending { false };
    bool follow_end { false };
    std::optional<qel::SharedFn<void()>> reapply_selection;

    ListReloadContext<Row, Key> reload_context() const { return { model, section_keys, section_of }; }
    // The key value of the row at the index; none when the index names no row.
    std::optional<Key> id_at(uint64_t index) const { return model->key_value_at(index); }
    void expect_keys() { *pending_keys.borrow_mut() = model->keys(); }
};

// What a row cell holds: the model and the row's signals, which the refresher moves to another row.
template<typename Row, typename Key> struct ListRowCell {
    std::shared_ptr<ListModel<Row, Key>> model;
    RowState<Row, Key> state;
};

struct HeaderCell {
    qel_reactive::Signal<uint64_t> section_key;
    qel_reactive::Signal<uint64_t> first_position;
    std::shared_ptr<qel::BorrowCell<std::vector<uint64_t>>> section_keys;
};

// The row factory: called by the native list with the cell's owner current; the row's signals belong to that owner,
// the row's piece to a content owner below it.
template<typename Row, typename Key>
RowContent build_list_row(const std::shared_ptr<ListModel<Row, Key>>& model,
    const qel::SharedFn<PieceBox(const CellRecord<Row, Key>&)>& builder, uint64_t index, NodeId cell)
{
    std::optional<RowState<Row, Key>> state = list_row_signals(*model, index);
    if (!state)
        return RowContent { nullptr, CellRebind([](uint64_t) {}) };
    qel_reactive::NodeKey content_owner = qel_reactive::create_child_owner();
    qel_reactive::with_owner(content_owner, [&] {
        if (PieceBox piece = builder(*state))
            build_piece(std::move(piece), cell);
    });
    auto content = std::make_shared<ListRowCell<Row, Key>>(ListRowCell<Row, Key> { model, *state });
    return RowContent { content,
        CellRebind([content](uint64_t row) { list_publish_row(*content->model, content->state, row); }) };
}

RowContent build_header_row(std::shared_ptr<qel::BorrowCell<std::vector<uint64_t>>> section_keys,
    const qel::SharedFn<PieceBox(const SectionHeaderContext&)>& builder, uint64_t first_row, NodeId cell);

template<typename Row, typename Key>
void attach_list_handlers(const std::shared_ptr<ListState<Row, Key>>& state, List<Row, Key>& props)
{
    NodeId node = state->node;
    if (props.on_activate) {
        attach_node_handler(node, [state, activate = *props.on_activate](NodeEventValue& value) {
            if (auto* e = std::get_if<event::ActivateIndex>(&value)) {
                if (std::optional<Key> id = state->id_at(e->index))
                    activate(*id);
            }
        });
    }
    if (props.on_select || props.on_selection_change) {
        attach_node_handler(
            node, [state, select = props.on_select, change = props.on_selection_change](NodeEventValue& value) {
                if (auto* e = std::get_if<event::SelectIndex>(&value)) {
                    std::optional<Key> id = state->id_at(e->index);
                    if (id && select)
                        (*select)(*id);
                    if (change)
                        (*change)(id ? std::vector<Key> { *id } : std::vector<Key> {});
                } else if (auto* set = std::get_if<event::SelectionSet>(&value)) {
                    if (!change)
                        return;
                    std::vector<Key> ids;
                    for (uint64_t index : set->indexes) {
                        if (std::optional<Key> id = state->id_at(index))
                            ids.push_back(std::move(*id));
                    }
                    (*change)(ids);
                }
            });
    }
    if (props.selection_binding) {
        attach_node_handler(node, [state, binding = *props.selection_binding](NodeEventValue& value) {
            std::optional<uint64_t> index;
            if (auto* e = std::get_if<event::SelectIndex>(&value))
                index = e->index;
            else if (auto* set = std::get_if<event::SelectionSet>(&value)) {
                if (!set->indexes.empty())
                    index = set->indexes.front();
            } else {
                return;
            }
            std::optional<Key> id = index ? state->id_at(*index) : std::nullopt;
            std::optional<uint64_t> bound = id ? std::optional<uint64_t>(binding.value_of_id(*id)) : std::nullopt;
            *state->reported.borrow_mut() = ReportedSelection(bound);
            binding.write(bound);
        });
    }
    if (props.deletion) {
        attach_node_handler(node, [handler = props.deletion->handler](NodeEventValue& value) {
            if (auto* e = std::get_if<event::RowDeleted>(&value))
                handler(e->index);
        });
    }
    if (props.reorder) {
        attach_node_handler(node, [handler = props.reorder->handler](NodeEventValue& value) {
            if (auto* e = std::get_if<event::RowMoved>(&value))
                handler(e->from, e->to);
        });
    }
    if (props.leading_swipe_actions || props.trailing_swipe_actions) {
        attach_node_handler(node,
            [leading = props.leading_swipe_actions, trailing = props.trailing_swipe_actions](NodeEventValue& value) {
                if (auto* e = std::get_if<event::RowMenuItem>(&value))
                    perform_swipe_choice(e->secondary ? trailing : leading, e->row, e->item);
            });
    }
    if (props.first_visible) {
        attach_node_handler(node, [signal = *props.first_visible](NodeEventValue& value) {
            if (std::optional<uint64_t> row = first_visible_row(value))
                signal.set_if_changed(*row);
        });
    }
}

template<typename Row, typename Key>
qel_core::list::ListPayload list_payload(const std::shared_ptr<ListState<Row, Key>>& state, const List<Row, Key>& props)
{
    qel_core::list::ListPayload payload;
    if (props.row_height.tag == 0)
        payload.hint = props.row_height.value;
    std::shared_ptr<ListModel<Row, Key>> model = state->model;
    payload.row_count = [model] { return model->row_count(); };
    payload.row_id = [model](uint64_t row) { return model->key_at(row); };
    payload.build_row = [model, builder = props.row_builder](
                            uint64_t row, NodeId cell) { return build_list_row(model, builder, row, cell); };
    payload.reorder = [state](uint64_t from, uint64_t to) {
        if (!state->model->move_row(from, to))
            return;
        {
            auto sections = state->section_keys->borrow_mut();
            if (from < sections->size() && to < sections->size())
                ListModel<Row, Key>::move_element(*sections, from, to);
        }
        state->expect_keys();
        qel_core::tree::deliver_native_event(state->node.word(), event::RowMoved { from, to });
    };
    if (props.reorder) {
        payload.reorder_guard = [spec = *props.reorder](uint64_t from, uint64_t to) -> int64_t {
            std::optional<uint64_t> target = reorder_target(spec, from, to);
            return target ? int64_t(std::min<uint64_t>(*target, uint64_t(INT64_MAX))) : -1;
        };
    }
    payload.remove = [state](uint64_t index) {
        if (!state->model->delete_row(index))
            return;
        {
            auto sections = state->section_keys->borrow_mut();
            if (index < sections->size())
                sections->erase(sections->begin() + int64_t(index));
        }
        state->expect_keys();
        qel_core::tree::deliver_native_event(state->node.word(), event::RowDeleted { index });
    };
    if (props.deletion) {
        payload.delete_guard = [deletion = *props.deletion](uint64_t index) { return delete_allowed(deletion, index); };
    }
    payload.swipe = [state](uint64_t row, uint8_t edge, uint64_t action) {
        if (row >= state->model->row_count())
            return;
        qel_core::tree::deliver_native_event(state->node.word(), event::RowMenuItem { row, action, edge });
    };
    if (props.leading_swipe_actions || props.trailing_swipe_actions) {
        payload.swipe_actions = [leading = props.leading_swipe_actions, trailing = props.trailing_swipe_actions](
                                    uint64_t row, uint8_t edge) {
            const std::optional<SwipeProvider>& provider = edge ? trailing : leading;
            if (!provider)
                return std::vector<qel_core::list::SwipeAction> {};
            return native_swipe_actions((*provider)(row));
        };
    }
    if (props.sections) {
        auto section_keys = state->section_keys;
        payload.section_key = [section_keys](uint64_t row) {
            auto keys = section_keys->borrow();
            return row < keys->size() ? (*keys)[row] : uint64_t(0);
        };
        payload.build_header = [section_keys, builder = props.sections->header](uint64_t first_row, NodeId cell) {
            return build_header_row(section_keys, builder, first_row, cell);
        };
    }
    payload.report_first_visible = props.first_visible ? 1 : 0;
    return payload;
}

// The bound selection applied to the native list: its row when the model holds it (scrolled to when a reveal is
// pending), else no row. Posted, so that it acts after the current flush, on the rows that flush produced.
template<typename Row, typename Key>
void reapply_bound_selection(ListState<Row, Key>& state, const SelectionBinding<Key>& binding)
{
    std::optional<uint64_t> wanted = qel_reactive::untrack([&] { return binding.read(); });
    std::optional<uint64_t> index = wanted ? state.model->index_of_key(*wanted) : std::nullopt;
    bool reveal = false;
    if (index)
        reveal = std::exchange(state.reveal_pending, false);
    post_bound_selection(state.node, index, reveal);
}

template<typename Row, typename Key>
void create_list_effects(std::shared_ptr<ListState<Row, Key>> state, List<Row, Key>& props)
{
    NodeId node = state->node;
    // The reload effect: its first run (made now) only subscribes; later runs announce the new rows unless they are
    // exactly the keys the list's own last move or delete left.
    qel_reactive::create_effect(
        [state, first = true]() mutable {
            std::vector<uint64_t> before = first ? std::vector<uint64_t> {} : state->model->keys();
            list_reload_with_sections(state->reload_context());
            if (std::exchange(first, false))
                return;
            qel_reactive::untrack([&] {
                std::optional<std::vector<uint64_t>> pending = std::exchange(*state->pending_keys.borrow_mut(), {});
                if (pending && state->model->keys_equal(*pending))
                    return;
                qel_core::list::list_notify_changed(state->node);
                release_departed_rows(state->node, before, state->model->keys());
                if (!pending && state->follow_end)
                    qel_core::list::list_command_plain(state->node);
                if (state->reapply_selection)
                    (*state->reapply_selection)();
            });
        },
        1);
    if (props.scroll_to_end) {
        qel_reactive::create_effect(
            [node, trigger = *props.scroll_to_end, first = true]() mutable {
                qel_reactive::track_read(trigger);
                if (std::exchange(first, false))
                    return;
                qel_reactive::untrack([&] { qel_core::list::list_command_plain(node); });
            },
            1);
    }
    if (props.scroll_to_row) {
        qel_reactive::create_effect(
            [node, position = *props.scroll_to_row, first = true]() mutable {
                std::optional<uint64_t> row = position.get();
                if (std::exchange(first, false) || !row)
                    return;
                qel_reactive::untrack([&] { qel_core::list::list_command_with_value(node, *row); });
            },
            1);
    }
    if (props.mode_flag.is_computed()) {
        qel_reactive::create_effect(
            [node, flag = props.mode_flag, first = true]() mutable {
                bool value = flag.get();
                if (std::exchange(first, false))
                    return;
                qel_reactive::untrack([&] { qel_core::list::list_command_flag(node, value ? 1 : 0); });
            },
            1);
    }
    if (props.selection_binding) {
        // Follows the bound value; a value the list itself just reported is selected without scrolling to it.
        qel_reactive::create_effect(
            [state, binding = *props.selection_binding, seen = ReportedSelection(), first = true]() mutable {
                std::optional<uint64_t> value = binding.read();
                if (seen && *seen == value)
                    return;
                bool first_run = std::exchange(first, false);
                ReportedSelection reported = std::exchange(*state->reported.borrow_mut(), ReportedSelection());
                state->reveal_pending = !first_run && value && !(reported && *reported == value);
                qel_reactive::untrack([&] { reapply_bound_selection(*state, binding); });
                seen = ReportedSelection(value);
            },
            0);
    }
    if (props.selected_indices) {
        qel_reactive::create_effect(
            [node, source = *props.selected_indices, last = std::optional<std::vector<uint64_t>>()]() mutable {
                std::vector<uint64_t> rows = source();
                if (last && *last == rows)
                    return;
                last = rows;
                qel_reactive::untrack([&] { post_row_selection(node, std::move(rows)); });
            },
            0);
    }
}

} // namespace list_detail

// Builds the list under the parent and answers its node. Consumes the props; props whose source was taken already
// stop the program with "List built once" (after the node exists).
template<typename Row, typename Key> NodeId kind_build(List<Row, Key> props, NodeId parent)
{
    using namespace list_detail;
    qel_core::tree::ListNodeProps node_props;
    node_props.row_height_tag = props.row_height.tag;
    node_props.row_height = props.row_height.value;
    if (props.reorder && props.reorder->label)
        node_props.reorder_label = qel_core::text_get_untracked(*props.reorder->label);
    node_props.activatable = props.on_activate.has_value();
    node_props.selectable
        = props.on_select || props.on_selection_change || props.selection_binding || props.on_activate;
    node_props.native_flag_a = props.native_flag_a;
    node_props.deletable = props.deletion.has_value();
    node_props.reorderable = props.reorder && !props.sections;
    node_props.swipeable = props.leading_swipe_actions || props.trailing_swipe_actions;
    node_props.mode_flag = props.mode_flag.get_untracked();
    node_props.sectioned = props.sections.has_value();
    node_props.native_flag_b = props.native_flag_b;
    node_props.separators = props.separators != 0;
    NodeId node = create_list_node(node_props, parent);

    std::optional<ListSource<Row, Key>> source = std::exchange(props.source, std::nullopt);
    if (!source)
        qel::panic("List built once");
    auto state = std::make_shared<ListState<Row, Key>>();
    state->node = node;
    state->model = std::make_shared<ListModel<Row, Key>>(std::move(source->rows), std::move(source->key));
    state->section_keys = std::make_shared<qel::BorrowCell<std::vector<uint64_t>>>();
    if (props.sections)
        state->section_of = props.sections->key;
    state->follow_end = props.follow_end != 0;

    attach_list_handlers(state, props);
    if (props.selection_binding) {
        std::weak_ptr<ListState<Row, Key>> weak = state;
        state->reapply_selection = [weak, binding = *props.selection_binding] {
            if (std::shared_ptr<ListState<Row, Key>> held = weak.lock())
                reapply_bound_selection(*held, binding);
        };
    }
    qel_core::list::list_set_node_payload(node, list_payload(state, props));
    qel_reactive::untrack([&] { list_reload_with_sections(state->reload_context()); });
    qel_core::list::list_notify_changed(node);
    create_list_effects(state, props);
    return node;
}

} // namespace qel_pieces
