// The tree's build. It first asks the node tree how the toolkit supports trees: with native support the tree is one
// "qel.tree" node fed with a payload of closures (children by parent key, row flags, the row factory, row texts,
// labels, menus and moves) and kept in step with its rows, expansion, selection and reveal requests by effects;
// otherwise it is shown as a list of its visible rows (the list form, tree_list_form.hpp). Rows are known by their id
// texts and by the 64-bit row keys of those ids. Never calls the toolkit.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_core/list.hpp"
#include "qel_core/tree/feature.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_core/tree_driver.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_pieces/kinds/tree_piece.hpp"
#include "qel_pieces/menus.hpp"
#include "qel_pieces/node_ops.hpp"
#include "qel_pieces/row_model.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel_pieces {

namespace tree_detail {

using qel_core::tree::CellRebind;
using qel_core::tree::NodeEventValue;
namespace event = qel_core::tree::event;

// The feature a tree needs of the toolkit: section headers when the tree makes them itself, else the plain tree.
qel_core::tree::Feature tree_feature(bool sections, bool multiple_selection);
bool tree_supported_natively(qel_core::tree::Feature feature);
NodeId create_tree_node(const qel_core::tree::TreeNodeProps& props, NodeId parent);
void set_row_label(NodeId node, std::string label);

// An insertion-ordered set of row keys: expansion is restored in the order keys were expanded when depths tie.
class KeyList {
public:
    // A linear search, so insert, which calls it, costs time in proportion to the number of keys
    // held.
    bool contains(uint64_t key) const { return std::find(m_keys.begin(), m_keys.end(), key) != m_keys.end(); }
    // A key already present keeps its place and the answer is false. Inserting 5, 9, 5 leaves 5,
    // 9.
    bool insert(uint64_t key)
    {
        if (contains(key))
            return false;
        m_keys.push_back(key);
        return true;
    }
    bool erase(uint64_t key) { return std::erase(m_keys, key) != 0; }
    const std::vector<uint64_t>& keys() const { return m_keys; }
    // Takes the list as it comes, without looking for repeats, so the caller must pass distinct
    // keys in the order they are to be kept.
    void assign(std::vector<uint64_t> keys) { m_keys = std::move(keys); }

private:
    std::vector<uint64_t> m_keys;
};

// What both forms share: the model and the questions asked about its rows.
template<typename Row> struct TreeCore {
    NodeId node;
    std::shared_ptr<TreeModel<Row>> model;
    // When set, this callback alone decides whether a row can expand, so a row can be expandable
    // before the model holds a child for it. When absent, the child count decides.
    std::optional<qel::SharedFn<bool(const std::string&)>> has_children;
    std::optional<qel::SharedFn<std::string(const Row&)>> row_label;
    std::optional<TreeMoveGuard<Row>> move_guard;
    bool sections { false };

    // With the callback, a key the model has no id for cannot expand, and the callback is not run
    // for it.
    bool is_expandable(uint64_t key) const
    {
        if (has_children) {
            std::optional<std::string> id = model->id_for_key(key);
            return id && (*has_children)(*id);
        }
        return model->child_count(key) > 0;
    }
    // Needs all three conditions: a tree with sections, a row at the top level, and one that can
    // expand. A top-level row without children, when no callback says otherwise, is therefore an
    // ordinary row and can be selected.
    bool is_section_header(uint64_t key) const
    {
        return sections && model->parent_of(key).kind == ParentAnswer::Kind::Root && is_expandable(key);
    }
    std::optional<std::string> label_of(uint64_t key) const
    {
        if (!row_label)
            return std::nullopt;
        std::optional<Row> row = model->row_for_key(key);
        if (!row)
            return std::nullopt;
        return (*row_label)(*row);
    }
    // The first row, in row order, whose label is the text byte for byte.
    std::optional<uint64_t> key_for_label(std::string_view text) const
    {
        if (!row_label)
            return std::nullopt;
        // Labels are computed row by row until one matches, so a text no row has costs a label
        // call for every row. When two rows share a label, the later one cannot be found this way.
        for (uint64_t key : model->order()) {
            if (std::optional<std::string> label = label_of(key); label && *label == text)
                return key;
        }
        return std::nullopt;
    }
    // True refuses: a row without a row, a move under itself or its own subtree, under a row that cannot expand or
    // has no row, or one the guard refuses.
    bool refuses_move(uint64_t key, bool has_parent, uint64_t parent, std::optional<uint64_t> position) const
    {
        std::optional<Row> row = model->row_for_key(key);
        if (!row)
            return true;
        std::optional<Row> parent_row;
        if (has_parent) {
            // These two cheap tests come before the walk up the tree. They also settle the case of
            // a row dropped on itself.
            if (parent == key || !is_expandable(parent))
                return true;
            // The new parent must not lie below the moved row, or the tree would contain a cycle.
            // With A over B over C, moving A under C finds A among the ancestors of C and is
            // refused.
            std::vector<uint64_t> above = model->ancestors(parent);
            if (std::find(above.begin(), above.end(), key) != above.end())
                return true;
            parent_row = model->row_for_key(parent);
            if (!parent_row)
                return true;
        }
        if (!move_guard)
            return false;
        // The guard runs last, so it sees only moves that are structurally possible. A null parent
        // tells it that the row would go to the top level.
        return (*move_guard)(*row, parent_row ? &*parent_row : nullptr, position);
    }
};

// Turns the flag-and-value pairs of the payload's interface into optionals and sends the move as
// an event to the node. The node's handler then passes it to run_tree_move, and the model itself
// is not changed here.
template<typename Row>
void deliver_tree_move(NodeId node, uint64_t key, bool has_parent, uint64_t parent, bool has_index, uint64_t index)
{
    qel_core::tree::deliver_native_event(node.word(),
        event::TreeDrop { key, has_parent ? std::optional<uint64_t>(parent) : std::nullopt,
            has_index ? std::optional<uint64_t>(index) : std::nullopt });
}

// The move handler: the moved row, the new parent's row (none at the top level or when it has no row), the position.
template<typename Row>
void run_tree_move(
    const TreeModel<Row>& model, const std::optional<TreeMoveHandler<Row>>& handler, const event::TreeDrop& drop)
{
    // Without a handler the drop has no effect, even though move_item has already answered true
    // for it.
    if (!handler)
        return;
    std::optional<Row> row = model.row_for_key(drop.dragged);
    if (!row)
        return;
    // A parent key whose row has gone gives the same null pointer as a drop at the top level, so
    // the handler cannot tell the two apart.
    std::optional<Row> parent = drop.new_parent ? model.row_for_key(*drop.new_parent) : std::nullopt;
    (*handler)(*row, parent ? &*parent : nullptr, drop.position);
}

// A row cell of the native tree: the model and the row's signals, moved to another key when the cell is reused.
template<typename Row> struct TreeRowCell {
    // The rebind closure of the cell holds this record, which keeps the core and the row's signals
    // alive for as long as the cell can be reused.
    std::shared_ptr<TreeCore<Row>> core;
    RowState<Row, std::string> state;
    NodeId built;
};

// The payload closures, the event handler and the effects of one native tree share this state.
// expanded_keys records the expansions sent to the tree. When expanded_ids is present, that signal
// is the authority and expanded_keys follows it.
template<typename Row> struct NativeTreeState {
    std::shared_ptr<TreeCore<Row>> core;
    qel::BorrowCell<KeyList> expanded_keys;
    std::optional<qel_reactive::DerivedValue<qel_reactive::KeySet>> expanded_ids;
    std::optional<qel::SharedFn<std::vector<std::string>()>> selected_ids;
    std::optional<qel_reactive::NodeKey> menu_owner;

    NodeId node() const { return core->node; }
    bool is_expanded(uint64_t key) const { return expanded_keys.borrow()->contains(key); }
};

// The native tree never calls the payload's two item hooks: the piece has nothing to do there.
inline void ignore_item_hooks(qel_core::tree_driver::TreePayload& payload)
{
    payload.item_hook_1 = [](uint64_t, uint64_t, uint64_t) {};
    payload.item_hook_2 = [](uint64_t, uint64_t, uint64_t) {};
}

// Keeps the order of the ids and does not ask the model, so a key may come out for an id that has
// no row. Callers that need existing rows filter afterwards, as by_depth does.
inline std::vector<uint64_t> keys_of_ids(const std::vector<std::string>& ids)
{
    std::vector<uint64_t> keys;
    keys.reserve(ids.size());
    for (const std::string& id : ids)
        keys.push_back(row_key(id));
    return keys;
}

inline std::vector<uint64_t> keys_of_ids(const qel_reactive::KeySet& ids)
{
    std::vector<uint64_t> keys;
    keys.reserve(ids.size());
    for (const std::string& id : ids)
        keys.push_back(row_key(id));
    return keys;
}

// The keys the model holds, parents before children (a stable sort by depth).
template<typename Row> std::vector<uint64_t> by_depth(const TreeModel<Row>& model, std::vector<uint64_t> keys)
{
    // Keys without a row go first, so that a depth is asked only of rows the model knows.
    std::erase_if(keys, [&](uint64_t key) { return !model.contains(key); });
    std::vector<std::pair<uint64_t, uint64_t>> ranked;
    ranked.reserve(keys.size());
    for (uint64_t key : keys)
        ranked.emplace_back(model.depth(key), key);
    // The sort compares depths alone, and its stability keeps the incoming order among equals.
    // Keys 7, 3, 9 at depths 2, 0, 0 come out as 3, 9, 7.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint64_t> sorted;
    sorted.reserve(ranked.size());
    for (const auto& entry : ranked)
        sorted.push_back(entry.second);
    return sorted;
}

// Reloads the native tree and sends every expansion that still has a row again, parents first, then the selection.
template<typename Row> void refresh_native_tree(NativeTreeState<Row>& state)
{
    // Callers run this inside untrack, because the selection closure called at the end would
    // otherwise subscribe the surrounding effect to the selection.
    NodeId node = state.node();
    const TreeModel<Row>& model = *state.core->model;
    qel_core::list::tree_view_command_plain(node);
    // The list is copied out, so the borrow of expanded_keys has ended before any command is sent
    // and before the mutable borrow further down.
    std::vector<uint64_t> candidates
        = state.expanded_ids ? keys_of_ids(state.expanded_ids->get_untracked()) : state.expanded_keys.borrow()->keys();
    std::vector<uint64_t> kept = by_depth(model, std::move(candidates));
    for (uint64_t key : kept)
        qel_core::list::tree_view_command_flag(node, key, 1);
    // Keys whose rows are gone are forgotten here. Without expanded_ids, a row that disappears and
    // later returns comes back collapsed; with it, the id is still in the signal's set and the
    // next refresh expands the row again.
    state.expanded_keys.borrow_mut()->assign(std::move(kept));
    if (state.selected_ids)
        qel_core::list::tree_set_node_payload_b(node, keys_of_ids((*state.selected_ids)()));
}

template<typename Row>
qel_core::tree_driver::ItemContent build_tree_row(const std::shared_ptr<TreeCore<Row>>& core,
    const qel::SharedFn<PieceBox(const CellRecord<Row>&)>& builder, uint64_t key, NodeId cell)
{
    // Everything the builder creates belongs to this owner, which is handed over in the returned
    // content, so one row can be disposed without touching the others.
    qel_reactive::NodeKey row_owner = qel_reactive::create_child_owner();
    return qel_reactive::with_owner(row_owner, [&] {
        std::optional<RowState<Row, std::string>> state = core->model->row_state_for_key(key);
        // The row may have left the model by the time its cell is requested. The cell then stays
        // empty, but still gets an owner and a rebind function that does nothing.
        if (!state)
            return qel_core::tree_driver::ItemContent { row_owner, nullptr, CellRebind([](uint64_t) {}) };
        NodeId built {};
        // A builder may answer an empty piece. The node then stays unset, and the tests on it
        // below skip the labelling.
        if (PieceBox piece = builder(*state))
            built = build_piece(std::move(piece), cell);
        if (std::optional<std::string> label = core->label_of(key); label && built.is_some())
            set_row_label(built, std::move(*label));
        auto content = std::make_shared<TreeRowCell<Row>>(TreeRowCell<Row> { core, *state, built });
        // On reuse the builder does not run again. The existing signals are pointed at the next
        // row, so whatever the pieces read from them follows, while the label is not a signal and
        // has to be set by hand.
        return qel_core::tree_driver::ItemContent { row_owner, content, CellRebind([content](uint64_t next) {
                                                       content->core->model->refresh_row_state(content->state, next);
                                                       std::optional<std::string> label = content->core->label_of(next);
                                                       if (label && content->built.is_some())
                                                           set_row_label(content->built, std::move(*label));
                                                   }) };
    });
}

template<typename Row>
qel_core::tree_driver::TreePayload native_tree_payload(
    const std::shared_ptr<NativeTreeState<Row>>& state, const TreePiece<Row>& props)
{
    qel_core::tree_driver::TreePayload payload;
    std::shared_ptr<TreeCore<Row>> core = state->core;
    // Only a height with tag 0 passes its value on as the hint; with any other tag the payload
    // keeps its default.
    if (props.row_height.tag == 0)
        payload.hint = props.row_height.value;
    payload.child_count = [core](ParentKey parent) { return core->model->child_count(parent); };
    payload.child_id = [core](ParentKey parent, uint64_t index) { return core->model->child_at(parent, index); };
    ignore_item_hooks(payload);
    // A key without a row gets no answer at all, which differs from an answer of 0 for an existing
    // row that is a plain leaf.
    payload.item_answer = [state](uint64_t key) -> std::optional<uint64_t> {
        const TreeCore<Row>& core = *state->core;
        if (!core.model->contains(key))
            return std::nullopt;
        // The flags are independent bits joined by or, except that a section header is by
        // definition also expandable. An open header carries all three.
        uint64_t flags = 0;
        if (core.is_expandable(key))
            flags |= qel_core::tree_driver::item_expandable;
        if (core.is_section_header(key))
            flags |= qel_core::tree_driver::item_section_header;
        if (state->is_expanded(key))
            flags |= qel_core::tree_driver::item_expanded;
        return flags;
    };
    payload.new_item_owner = [core, builder = props.row_builder](
                                 uint64_t key, NodeId cell) { return build_tree_row(core, builder, key, cell); };
    // Gives at most one text per row; an empty list stands both for a missing row and for a tree
    // without a text closure.
    payload.extra_items = [core, text = props.row_text](uint64_t key) {
        if (!text)
            return std::vector<std::string> {};
        std::optional<Row> row = core->model->row_for_key(key);
        return row ? std::vector<std::string> { (*text)(*row) } : std::vector<std::string> {};
    };
    payload.item_for_key = [core](std::string_view label) {
        std::optional<uint64_t> key = core->key_for_label(label);
        // The key is meaningful only when the first member is true; the 0 otherwise just fills the
        // slot.
        return std::pair<bool, uint64_t>(key.has_value(), key.value_or(0));
    };
    if (props.row_menu) {
        // This closure does not keep the state alive by itself. If it is called after the state
        // has gone, it answers an empty menu.
        std::weak_ptr<NativeTreeState<Row>> weak = state;
        payload.optional_hook = [weak, menu = *props.row_menu](uint64_t key) {
            std::shared_ptr<NativeTreeState<Row>> held = weak.lock();
            if (!held)
                return std::vector<qel_core::tree::MenuEntry> {};
            std::optional<Row> row = held->core->model->row_for_key(key);
            if (!row)
                return std::vector<qel_core::tree::MenuEntry> {};
            // At most one menu's owner is alive at a time, so opening menus repeatedly does not
            // pile up handlers. The field is emptied before the disposal, so it never names an
            // owner that is being disposed. A request for a missing row has returned earlier and
            // leaves the previous menu intact.
            if (held->menu_owner)
                qel_reactive::dispose_owner(*std::exchange(held->menu_owner, std::nullopt));
            qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
            held->menu_owner = owner;
            // The menu closure and the conversion both run under the new owner, so what they
            // register ends with this menu.
            return qel_reactive::with_owner(owner, [&] { return menu_entries_from_items(menu(*row)); });
        };
    }
    // The default refuses every move; it is replaced below only when the tree is movable.
    payload.move_item = [](uint64_t, bool, uint64_t, bool, uint64_t) { return false; };
    if (props.movable) {
        payload.move_refusal = [core](uint64_t key, bool has_parent, uint64_t parent, bool has_index, uint64_t index) {
            return core->refuses_move(
                key, has_parent, parent, has_index ? std::optional<uint64_t>(index) : std::nullopt);
        };
        payload.move_item = [core](uint64_t key, bool has_parent, uint64_t parent, bool has_index, uint64_t index) {
            // The check is repeated here rather than relying on an earlier call to move_refusal,
            // since the rows or the guard's answer may have changed while the drag went on.
            if (core->refuses_move(key, has_parent, parent, has_index ? std::optional<uint64_t>(index) : std::nullopt))
                return false;
            deliver_tree_move<Row>(core->node, key, has_parent, parent, has_index, index);
            // True means that the event was delivered, not that a handler has moved the row.
            return true;
        };
    }
    return payload;
}

template<typename Row>
void attach_native_tree_handler(const std::shared_ptr<NativeTreeState<Row>>& state, TreePiece<Row>& props)
{
    attach_node_handler(state->node(),
        [state, on_selection = props.on_selection_change, on_expand = props.on_expand_change, on_move = props.on_move](
            NodeEventValue& value) {
            const TreeCore<Row>& core = *state->core;
            if (auto* flag = std::get_if<event::TreeRowFlag>(&value)) {
                // The id is needed for the signal and for the callback, so a report about a row
                // the model no longer has is dropped whole.
                std::optional<std::string> id = core.model->id_for_key(flag->key);
                if (!id)
                    return;
                bool expanded = flag->flag != 0;
                if (state->expanded_ids) {
                    auto source = state->expanded_ids->source();
                    // A report of the state already held ends here, so it neither sets the signal
                    // again nor runs the expansion callback. This also keeps an echo of a command
                    // from going round in a loop.
                    if (source->get_untracked().contains(*id) == expanded)
                        return;
                    qel_reactive::KeySet ids = source->get_untracked();
                    if (expanded)
                        ids.insert(*id);
                    else
                        ids.erase(*id);
                    // No command is sent in this branch. Setting the signal wakes the expansion
                    // effect, which compares the set with expanded_keys, sends the command and
                    // updates the keys.
                    source->set(std::move(ids));
                } else {
                    if (state->is_expanded(flag->key) == expanded)
                        return;
                    {
                        // The inner scope ends the mutable borrow before the command is sent,
                        // because code reached from there may read the same cell, as item_answer
                        // does.
                        auto keys = state->expanded_keys.borrow_mut();
                        if (expanded)
                            keys->insert(flag->key);
                        else
                            keys->erase(flag->key);
                    }
                    qel_core::list::tree_view_command_flag(core.node, flag->key, expanded ? 1 : 0);
                }
                // The callback comes last, so a view that reads the expansion from it finds the
                // new state.
                if (on_expand)
                    (*on_expand)(*id, expanded);
            } else if (auto* drop = std::get_if<event::TreeDrop>(&value)) {
                run_tree_move(*core.model, on_move, *drop);
            } else if (auto* selection = std::get_if<event::TreeSelectionSet>(&value)) {
                if (!on_selection)
                    return;
                std::vector<std::string> ids;
                for (uint64_t key : selection->keys) {
                    // Section headers are left out of the reported ids. When only headers are
                    // selected, the callback still runs, with an empty list.
                    if (core.is_section_header(key))
                        continue;
                    if (std::optional<std::string> id = core.model->id_for_key(key))
                        ids.push_back(std::move(*id));
                }
                (*on_selection)(ids);
            }
        });
}

template<typename Row>
void create_native_tree_effects(const std::shared_ptr<NativeTreeState<Row>>& state, TreePiece<Row>& props)
{
    // Reloading inside the effect is what subscribes it to whatever the model reads for its rows.
    // The first run only subscribes, since the build has already reloaded the model and refreshed
    // the tree.
    qel_reactive::create_effect(
        [state, first = true]() mutable {
            state->core->model->reload();
            if (std::exchange(first, false))
                return;
            // Untracked, because the refresh reads the selection; otherwise each change of
            // selection would reload the whole tree.
            qel_reactive::untrack([&] { refresh_native_tree(*state); });
        },
        1);
    if (state->expanded_ids) {
        qel_reactive::create_effect(
            [state, first = true]() mutable {
                // Read before the test for the first run, since an effect that returned without
                // reading the signal would never run again.
                qel_reactive::KeySet ids = state->expanded_ids->get();
                if (std::exchange(first, false))
                    return;
                qel_reactive::untrack([&] {
                    NodeId node = state->node();
                    std::vector<uint64_t> wanted = keys_of_ids(ids);
                    // A copy, so no borrow is held while commands are sent.
                    KeyList old = *state->expanded_keys.borrow();
                    KeyList next;
                    // Only differences are sent. With A and B expanded before and B and C wanted
                    // now, C is expanded, then A is collapsed, and B gets no command.
                    for (uint64_t key : wanted) {
                        next.insert(key);
                        if (!old.contains(key))
                            qel_core::list::tree_view_command_flag(node, key, 1);
                    }
                    for (uint64_t key : old.keys()) {
                        if (!next.contains(key))
                            qel_core::list::tree_view_command_flag(node, key, 0);
                    }
                    *state->expanded_keys.borrow_mut() = std::move(next);
                });
            },
            1);
    }
    if (state->selected_ids) {
        qel_reactive::create_effect(
            [state, first = true]() mutable {
                // Calling the closure is what subscribes the effect, also on the first run, whose
                // result is dropped because the build has already sent the selection.
                std::vector<std::string> ids = (*state->selected_ids)();
                if (std::exchange(first, false))
                    return;
                qel_reactive::untrack(
                    [&] { qel_core::list::tree_set_node_payload_b(state->node(), keys_of_ids(ids)); });
            },
            1);
    }
    if (props.reveal) {
        qel_reactive::create_effect(
            [state, reveal = *props.reveal, first = true]() mutable {
                std::optional<std::string> id = reveal.get();
                // A request already present when the tree is built is not carried out, and
                // clearing the signal does nothing. Only a later change to an id reveals a row.
                if (std::exchange(first, false) || !id)
                    return;
                qel_reactive::untrack([&] {
                    NodeId node = state->node();
                    const TreeModel<Row>& model = *state->core->model;
                    uint64_t key = row_key(*id);
                    std::vector<uint64_t> ancestors = model.ancestors(key);
                    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
                        qel_core::list::tree_view_command_flag(node, *it, 1);
                        // Recorded before the signal is set below, so the expansion effect finds
                        // the key among the old ones and does not send the same command a second
                        // time.
                        state->expanded_keys.borrow_mut()->insert(*it);
                        if (!state->expanded_ids)
                            continue;
                        if (std::optional<std::string> ancestor_id = model.id_for_key(*it)) {
                            auto source = state->expanded_ids->source();
                            // The ancestor is added to a copy of the current set, so expansions
                            // the view or the user made stay as they are.
                            qel_reactive::KeySet ids = source->get_untracked();
                            ids.insert(*ancestor_id);
                            source->set(std::move(ids));
                        }
                    }
                    // Sent after the ancestors' expansions, because a row under a collapsed parent
                    // is not on show.
                    qel_core::list::tree_view_command_value(node, key);
                });
            },
            1);
    }
}

template<typename Row> NodeId build_native_tree(TreePiece<Row>& props, NodeId parent)
{
    qel_core::tree::TreeNodeProps node_props;
    node_props.row_height_tag = props.row_height.tag;
    node_props.row_height = props.row_height.value;
    node_props.indent_tag = props.indent ? 1 : 0;
    node_props.indent = props.indent.value_or(0);
    node_props.sections = props.sections;
    // The tree is selectable when the view either listens to the selection or dictates it.
    node_props.selectable = props.on_selection_change || props.selected_ids ? 1 : 0;
    node_props.native_flag = props.native_flag;
    node_props.movable = props.movable;
    NodeId node = create_tree_node(node_props, parent);

    // Taking the source out of the props marks them as used, which is how a second build from the
    // same props is noticed.
    std::optional<TreeSource<Row>> source = std::exchange(props.source, std::nullopt);
    if (!source)
        qel::panic("TreePiece built once");
    auto core = std::make_shared<TreeCore<Row>>();
    core->node = node;
    core->model
        = std::make_shared<TreeModel<Row>>(std::move(source->rows), std::move(source->key), std::move(source->parent));
    core->has_children = props.has_children;
    core->row_label = props.row_label;
    core->move_guard = props.move_guard;
    core->sections = props.sections != 0;
    auto state = std::make_shared<NativeTreeState<Row>>();
    state->core = core;
    state->expanded_ids = props.expanded_ids;
    state->selected_ids = props.selected_ids;

    // The handler and the payload are both in place before the first refresh, so events and
    // questions that its commands cause find someone to answer them.
    attach_native_tree_handler(state, props);
    if (props.row_menu) {
        // The last menu's owner goes with the tree's.
        std::weak_ptr<NativeTreeState<Row>> weak = state;
        qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), [weak] {
            if (std::shared_ptr<NativeTreeState<Row>> held = weak.lock(); held && held->menu_owner)
                qel_reactive::dispose_owner(*std::exchange(held->menu_owner, std::nullopt));
        });
    }
    qel_core::list::tree_set_view_payload(node, native_tree_payload(state, props));
    // Untracked, so that a build running inside an effect does not subscribe that effect to the
    // tree's rows. The model must be filled before the refresh, which drops expansions that have
    // no row.
    qel_reactive::untrack([&] { core->model->reload(); });
    qel_reactive::untrack([&] { refresh_native_tree(*state); });
    // Comes last because the first run of each effect sends nothing to the tree and relies on the
    // reload and refresh just done.
    create_native_tree_effects(state, props);
    return node;
}

} // namespace tree_detail

// Declared ahead because kind_build below calls it; the list form's header is included only at the
// end, after the shared types it can build on.
template<typename Row> NodeId tree_list_form_build(TreePiece<Row> props, NodeId parent);

// Builds the tree under the parent in the form the toolkit supports and answers its node. Consumes the props; props
// whose source was taken already stop the program with "TreePiece built once".
template<typename Row> NodeId kind_build(TreePiece<Row> props, NodeId parent)
{
    // The choice is made for each build from the sections and the selection mode, so two trees in
    // one program may take different forms.
    auto feature = tree_detail::tree_feature(props.sections != 0, props.multiple_selection());
    if (tree_detail::tree_supported_natively(feature))
        return tree_detail::build_native_tree(props, parent);
    return tree_list_form_build(std::move(props), parent);
}

} // namespace qel_pieces

#include "qel_pieces/kinds/tree_list_form.hpp"
