// The tree shown as a list, for toolkits without native trees: the list's rows are the visible rows of the outline
// (the rows whose ancestors are all expanded, depth first), each drawn by the tree itself, indented by its depth and
// led by a disclosure glyph ("▶" collapsed, "▼" expanded, nothing for a row that cannot expand) that toggles it.
// Expansion lives in signals, so expanding or collapsing a row makes the list read its rows again. The list node also
// carries the tree's payload, so the checked move and the automation harness work on this form. Never calls the
// toolkit.
#pragma once

#include "qel_core/tree/ops.hpp"
#include "qel_pieces/decorators/container_wrappers.hpp"
#include "qel_pieces/decorators/context_menu.hpp"
#include "qel_pieces/kinds/divider.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/list.hpp"
#include "qel_pieces/kinds/scroll.hpp"
#include "qel_pieces/kinds/tree_build.hpp"
#include "qel_reactive/hooks.hpp"

#include <set>
#include <string_view>

namespace qel_pieces {

// One row of the list form: the tree row's key and depth, with what its glyph shows, so that a row whose glyph must
// change is a changed row of the list.
struct VisibleRow {
    // Doubles as the list's own row key, so a row keeps its identity when its depth or glyph
    // changes.
    uint64_t key { 0 };
    uint16_t depth { 0 };
    // Filled independently of expanded: a row marked expanded that cannot expand carries false
    // here and true there.
    bool expandable { false };
    bool expanded { false };
    friend bool operator==(const VisibleRow&, const VisibleRow&) = default;
};

namespace tree_detail {

inline constexpr double list_form_indent = 14.0;
// The glyph label takes this width even when its text is empty, so siblings with and without a
// glyph keep their content aligned.
inline constexpr double glyph_width = 18.0;
inline constexpr std::string_view collapsed_glyph = "\u25B6";
inline constexpr std::string_view expanded_glyph = "\u25BC";

std::string_view disclosure_glyph(const VisibleRow& row);
// Posts a task that selects the list's rows (indices) after the current turn.
void post_list_form_selection(NodeId node, std::vector<uint64_t> rows);

// Shared by the list's closures, its rows, the payload and the effects. Expansion and selection
// each have two possible stores, and the optional one given by the caller wins where present.
template<typename Row> struct ListFormState {
    std::shared_ptr<TreeCore<Row>> core;
    // When present this is the only store of expansion, held as ids, and expanded_signal is
    // neither read nor written.
    std::optional<qel_reactive::DerivedValue<qel_reactive::KeySet>> expanded_ids;
    // Holds keys, not ids. It starts empty, so without expanded_ids the list first shows the root
    // rows alone.
    qel_reactive::Signal<std::set<uint64_t>> expanded_signal;
    // An index into the visible rows, not a key, so it has to be worked out after any expansion
    // that shifts rows.
    qel_reactive::Signal<std::optional<uint64_t>> reveal_index;
    qel_reactive::Signal<std::vector<uint64_t>> selected_keys;
    // A counter whose value means nothing in itself; a change from the last value seen asks for
    // the selection to be applied again.
    qel_reactive::Signal<uint64_t> selection_refresh;
    std::optional<qel::SharedFn<void(const std::string&, bool)>> on_expand;
    std::optional<qel::SharedFn<std::vector<std::string>()>> selected_ids;
    // Filled in only after the list is built, so closures made earlier must read it through the
    // form when they run.
    NodeId list_node;

    // Tracked: a reader comes to depend on the expansion state.
    bool is_expanded(uint64_t key) const
    {
        if (expanded_ids) {
            std::optional<std::string> id = core->model->id_for_key(key);
            return id && expanded_ids->get().contains(*id);
        }
        return expanded_signal.with([&](const std::set<uint64_t>& keys) { return keys.contains(key); });
    }

    // Glyph taps, the node's row flag events and reveal all change expansion through here. A
    // request for the state a row already has, or for a key without an id, ends with no write and
    // no callback.
    void set_expanded(uint64_t key, bool expanded) const
    {
        // Read untracked, so that an effect calling this does not come to depend on the state it
        // is about to write.
        if (qel_reactive::untrack([&] { return is_expanded(key); }) == expanded)
            return;
        std::optional<std::string> id = core->model->id_for_key(key);
        if (!id)
            return;
        if (expanded_ids) {
            auto source = expanded_ids->source();
            // The whole set is copied, changed by one id and set back, so ids of other rows stay
            // in it, even those with no row at present.
            qel_reactive::KeySet ids = source->get_untracked();
            if (expanded)
                ids.insert(*id);
            else
                ids.erase(*id);
            source->set(std::move(ids));
        } else if (auto flush = qel_reactive::signal_write_update<std::set<uint64_t>>(
                       expanded_signal.key(), [&](std::set<uint64_t>& keys) {
                           if (expanded)
                               keys.insert(key);
                           else
                               keys.erase(key);
                       })) {
            (*flush)();
        }
        // Runs after the write, whichever store took it, and reports the id rather than the key.
        if (on_expand)
            (*on_expand)(*id, expanded);
    }

    // Reloads the model in the caller's tracking context and lists the rows whose ancestors are all expanded, depth
    // first, children in source order. The walk goes no deeper than the row count, so a parent cycle cannot make it
    // endless.
    std::vector<VisibleRow> visible_rows() const
    {
        // Has to come before the walk, because the child counts, keys and expandable answers below
        // are read from the reloaded model.
        core->model->reload();
        const TreeModel<Row>& model = *core->model;
        // The store is read once for the whole walk, so each row is tested against the same state.
        // An empty ids means that keys is the set to use.
        std::optional<qel_reactive::KeySet> ids;
        std::set<uint64_t> keys;
        if (expanded_ids)
            ids = expanded_ids->get();
        else
            keys = expanded_signal.get();
        auto expanded = [&](uint64_t key) {
            if (!ids)
                return keys.contains(key);
            std::optional<std::string> id = model.id_for_key(key);
            return id && ids->contains(*id);
        };
        std::vector<VisibleRow> rows;
        // A chain of n rows without a cycle has depths 0 to n - 1, so this limit never cuts a real
        // tree: with 3 rows the deepest is at depth 2, still below 3.
        uint64_t bound = model.row_count();
        // The lambda receives itself as an argument because it has no name to recurse by. A parent
        // of nullopt stands for the root level.
        auto walk = [&](auto& self, ParentKey parent, uint64_t depth) -> void {
            uint64_t count = model.child_count(parent);
            for (uint64_t i = 0; i < count; ++i) {
                uint64_t key = model.child_at(parent, i);
                bool open = expanded(key);
                // Clamped because a plain cast would wrap: depth 70000 is stored as 65535 instead
                // of 4464. The recursion goes on counting with the full value.
                rows.push_back(
                    { key, uint16_t(std::min<uint64_t>(depth, UINT16_MAX)), core->is_expandable(key), open });
                if (open && depth < bound)
                    self(self, key, depth + 1);
            }
        };
        walk(walk, std::nullopt, 0);
        return rows;
    }

    // The visible rows to select: the selected ids (or the keys the list reported), ascending, section headers left
    // out.
    std::vector<uint64_t> selected_rows() const
    {
        // Computed afresh because indices shift with expansion. If A, B and C are visible and C is
        // selected, its index is 2; once A opens to show two children, the same key gives 4. A
        // selected row under a collapsed ancestor gives no index.
        std::vector<VisibleRow> rows = visible_rows();
        std::vector<uint64_t> wanted = selected_ids ? keys_of_ids((*selected_ids)()) : selected_keys.get();
        std::vector<uint64_t> indices;
        for (uint64_t i = 0; i < rows.size(); ++i) {
            uint64_t key = rows[i].key;
            // The outer loop goes over the visible rows, so the result follows their order and not
            // the order of the wanted keys.
            if (std::find(wanted.begin(), wanted.end(), key) != wanted.end() && !core->is_section_header(key))
                indices.push_back(i);
        }
        return indices;
    }
};

// The indent container of one list row, once built: gives the node the row's label and keeps the tree row's signals,
// the depth and the label on the row the native list shows in the cell.
template<typename Row> class ListFormRowPiece final : public Piece {
public:
    // The depth pointer is the same one the indent container inside inner holds, which lets
    // build's effect change the indent without rebuilding the row.
    ListFormRowPiece(PieceBox inner, std::shared_ptr<ListFormState<Row>> form, RowState<VisibleRow, uint64_t> list_row,
        RowState<Row, std::string> tree_row, std::shared_ptr<double> depth)
        : m_inner(std::move(inner))
        , m_form(std::move(form))
        , m_list_row(list_row)
        , m_tree_row(tree_row)
        , m_depth(std::move(depth))
    { }

    NodeId build(NodeId parent) && override
    {
        NodeId node = build_piece(std::move(m_inner), parent);
        const TreeCore<Row>& core = *m_form->core;
        // Set here because the effect below does nothing on its first run except read the row.
        if (std::optional<std::string> label = core.label_of(m_list_row.row.get_untracked().key))
            set_row_label(node, std::move(*label));
        // Runs again when the list gives this cell another row or changes the row's depth or
        // flags. The built pieces stay, and what they read is brought up to date.
        qel_reactive::create_effect([form = m_form, list_row = m_list_row, tree_row = m_tree_row, depth = m_depth, node,
                                        first = true]() mutable {
            VisibleRow shown = list_row.row.get();
            if (std::exchange(first, false))
                return;
            // Only list_row.row, read above, should rerun the effect; the model and label reads in
            // here must not add dependencies.
            qel_reactive::untrack([&] {
                form->core->model->refresh_row_state(tree_row, shown.key);
                // Layout is invalidated only for a real change of depth, and after the new value
                // is stored, so that the next layout finds it.
                if (*depth != double(shown.depth)) {
                    *depth = shown.depth;
                    qel_core::tree::tree_invalidate(node);
                }
                if (std::optional<std::string> label = form->core->label_of(shown.key))
                    set_row_label(node, std::move(*label));
            });
        });
        return node;
    }

private:
    PieceBox m_inner;
    std::shared_ptr<ListFormState<Row>> m_form;
    RowState<VisibleRow, uint64_t> m_list_row;
    RowState<Row, std::string> m_tree_row;
    std::shared_ptr<double> m_depth;
};

// Builds one cell from the inside out: glyph and content side by side, then the indent, then the
// piece that keeps the cell up to date, and the menu outermost if there is one.
template<typename Row>
PieceBox list_form_row(const std::shared_ptr<ListFormState<Row>>& form,
    const qel::SharedFn<PieceBox(const CellRecord<Row>&)>& row_builder,
    const std::optional<qel::SharedFn<std::vector<MenuItem>(const Row&)>>& row_menu, double indent,
    const RowState<VisibleRow, uint64_t>& list_row)
{
    // Untracked because a cell is built once; later changes arrive through the row signal and the
    // effect in ListFormRowPiece.
    VisibleRow shown = list_row.row.get_untracked();
    std::optional<RowState<Row, std::string>> tree_row = form->core->model->row_state_for_key(shown.key);
    // The key may have no row state in the model; a spacer still gives the list a piece for that
    // cell.
    if (!tree_row)
        return box_record(spacer());
    auto depth = std::make_shared<double>(shown.depth);
    auto glyph
        = label(qel_core::text_from_fn([row = list_row.row] { return std::string(disclosure_glyph(row.get())); }))
              .frame(glyph_width)
              .on_tap([form, row = list_row.row] {
                  // Read at the time of the tap, since the cell may by then show another row than
                  // the one it was built for. Whether it can expand and whether it is open are
                  // also asked anew.
                  VisibleRow tapped = row.get_untracked();
                  if (form->core->is_expandable(tapped.key))
                      form->set_expanded(
                          tapped.key, !qel_reactive::untrack([&] { return form->is_expanded(tapped.key); }));
              });
    std::vector<PieceBox> parts;
    parts.push_back(box_record(std::move(glyph)));
    // A builder may return no piece, which leaves a row with just its glyph.
    if (PieceBox content = row_builder(*tree_row))
        parts.push_back(std::move(content));
    auto line = piece_record(ArrangedContainer<std::vector<PieceBox>> {
        std::move(parts), uint64_t(Arrangement::Row), 0, 0, CrossAlignment::Center });
    PieceBox indented = box_record(piece_record(IndentedContainer { depth, box_record(std::move(line)), indent }));
    PieceBox row = std::make_unique<ListFormRowPiece<Row>>(std::move(indented), form, list_row, *tree_row, depth);
    if (!row_menu)
        return row;
    // Holds the id signal rather than a key, so a reused cell offers the menu of the row it now
    // shows. A row that has left the model gets an empty menu.
    MenuProvider provider = [form, menu = *row_menu, id = list_row.id] {
        std::optional<Row> current = form->core->model->row_for_key(id.get_untracked());
        return current ? menu(*current) : std::vector<MenuItem> {};
    };
    return wrap_piece(std::make_unique<ContextMenuProviderDecorator>(std::move(provider)), std::move(row));
}

template<typename Row>
qel_core::tree_driver::TreePayload list_form_payload(const std::shared_ptr<ListFormState<Row>>& form, bool movable)
{
    qel_core::tree_driver::TreePayload payload;
    std::shared_ptr<TreeCore<Row>> core = form->core;
    payload.child_count = [core](ParentKey parent) { return core->model->child_count(parent); };
    payload.child_id = [core](ParentKey parent, uint64_t index) { return core->model->child_at(parent, index); };
    ignore_item_hooks(payload);
    payload.item_answer = [form](uint64_t key) -> std::optional<uint64_t> {
        const TreeCore<Row>& core = *form->core;
        // An unknown key answers nullopt, which differs from 0, the answer for a known row with no
        // flags.
        if (!core.model->contains(key))
            return std::nullopt;
        uint64_t flags = 0;
        if (core.is_expandable(key))
            flags |= qel_core::tree_driver::item_expandable;
        if (core.is_section_header(key))
            flags |= qel_core::tree_driver::item_section_header;
        // The flag comes from the same store as the glyph, read untracked so that a query leaves
        // no dependency behind.
        if (qel_reactive::untrack([&] { return form->is_expanded(key); }))
            flags |= qel_core::tree_driver::item_expanded;
        return flags;
    };
    // The list builds the rows: the tree's factory makes an owner and nothing in it.
    payload.new_item_owner = [](uint64_t, NodeId) {
        return qel_core::tree_driver::ItemContent { qel_reactive::create_child_owner(), nullptr,
            CellRebind([](uint64_t) {}) };
    };
    payload.extra_items = [](uint64_t) { return std::vector<std::string> {}; };
    payload.item_for_key = [core](std::string_view label) {
        std::optional<uint64_t> key = core->key_for_label(label);
        // The bool tells whether a row was found. The 0 given otherwise is only filler and must
        // not be taken as a key.
        return std::pair<bool, uint64_t>(key.has_value(), key.value_or(0));
    };
    // Refuses every move by default; it is replaced below only for a movable tree, which also
    // gains move_refusal.
    payload.move_item = [](uint64_t, bool, uint64_t, bool, uint64_t) { return false; };
    if (movable) {
        payload.move_refusal = [core](uint64_t key, bool has_parent, uint64_t parent, bool has_index, uint64_t index) {
            return core->refuses_move(
                key, has_parent, parent, has_index ? std::optional<uint64_t>(index) : std::nullopt);
        };
        payload.move_item = [form](uint64_t key, bool has_parent, uint64_t parent, bool has_index, uint64_t index) {
            const TreeCore<Row>& core = *form->core;
            // Checked here too, so a refused move is never delivered even if the caller did not
            // ask move_refusal first. True means the move was delivered to the list node, not that
            // the data changed.
            if (core.refuses_move(key, has_parent, parent, has_index ? std::optional<uint64_t>(index) : std::nullopt))
                return false;
            deliver_tree_move<Row>(form->list_node, key, has_parent, parent, has_index, index);
            return true;
        };
    }
    return payload;
}

} // namespace tree_detail

// Builds the tree as a list of its visible rows and answers the list's node. Props whose source was taken already stop
// the program with "TreePiece built once" before anything is made.
template<typename Row> NodeId tree_list_form_build(TreePiece<Row> props, NodeId parent)
{
    using namespace tree_detail;
    // Takes the source out of props and leaves nullopt behind.
    std::optional<TreeSource<Row>> source = std::exchange(props.source, std::nullopt);
    if (!source)
        qel::panic("TreePiece built once");
    auto core = std::make_shared<TreeCore<Row>>();
    core->model
        = std::make_shared<TreeModel<Row>>(std::move(source->rows), std::move(source->key), std::move(source->parent));
    core->has_children = props.has_children;
    core->row_label = props.row_label;
    core->move_guard = props.move_guard;
    core->sections = props.sections != 0;
    // Made before the list because the list's closures capture it; its node is filled in after the
    // build.
    auto form = std::make_shared<ListFormState<Row>>();
    form->core = core;
    form->expanded_ids = props.expanded_ids;
    form->expanded_signal = qel_reactive::create_signal(std::set<uint64_t>());
    form->on_expand = props.on_expand_change;
    form->selected_ids = props.selected_ids;
    double indent = props.indent.value_or(list_form_indent);
    form->reveal_index = qel_reactive::create_signal(std::optional<uint64_t>());
    form->selected_keys = qel_reactive::create_signal(std::vector<uint64_t>());
    form->selection_refresh = qel_reactive::create_signal(uint64_t(0));

    // The source closure runs visible_rows, whose tracked reads of the model and the expansion
    // make the list ask again when either changes.
    auto list
        = list_new(list_source([form] { return form->visible_rows(); }, [](const VisibleRow& row) { return row.key; }),
            [form, builder = props.row_builder, menu = props.row_menu, indent](
                const RowState<VisibleRow, uint64_t>& row) { return list_form_row(form, builder, menu, indent, row); });
    list.props.row_height = props.row_height;
    list.props.native_flag_a = props.native_flag;
    bool sections = core->sections;
    // Without a caller's handler it is still needed when ids drive the selection and there are
    // sections, to undo the selection of a header.
    if (props.on_selection_change || (props.selected_ids && sections)) {
        list.props.on_selection_change
            = [form, handler = props.on_selection_change](const std::vector<uint64_t>& keys) {
                  const TreeCore<Row>& core = *form->core;
                  // One header among the keys drops the whole report: neither selected_keys nor
                  // the handler hears of it, and the raised counter makes the effect below put the
                  // former selection back.
                  for (uint64_t key : keys) {
                      if (core.is_section_header(key)) {
                          if (auto flush = qel_reactive::signal_write_update<uint64_t>(
                                  form->selection_refresh.key(), [](uint64_t& value) { ++value; }))
                              (*flush)();
                          return;
                      }
                  }
                  signal_write_if_alive(form->selected_keys, keys);
                  if (!handler)
                      return;
                  // Keys without an id are left out, so the handler may receive fewer ids than
                  // there were keys.
                  std::vector<std::string> ids;
                  for (uint64_t key : keys) {
                      if (std::optional<std::string> id = core.model->id_for_key(key))
                          ids.push_back(std::move(*id));
                  }
                  (*handler)(ids);
              };
    }
    // With a handler but neither selected ids nor sections, the form does not drive the selection
    // and the list keeps its own.
    bool selects = props.selected_ids || (props.on_selection_change && sections);
    if (selects)
        list.props.selected_indices = [form] { return form->selected_rows(); };
    list = std::move(list).scroll_position_fn([form] { return form->reveal_index.get(); });
    NodeId node = std::move(list).build(parent);
    form->list_node = node;
    core->node = node;

    if (selects) {
        qel_reactive::create_effect(
            [form, node, seen = uint64_t(0)]() mutable {
                // Read before the comparison so that the effect subscribes. On the first run both
                // values are 0, so nothing is posted at build time.
                uint64_t value = form->selection_refresh.get();
                if (value == seen)
                    return;
                seen = value;
                // Posted for after the current turn, not applied inside the list's selection
                // report. Untracked, so only the counter reruns this effect.
                qel_reactive::untrack([&] { post_list_form_selection(node, form->selected_rows()); });
            },
            0);
    }
    // Both ways of changing the tree from the node end here: a row flag sets expansion, with
    // nonzero meaning open, and a drop goes to on_move through run_tree_move.
    attach_node_handler(node, [form, on_move = props.on_move](qel_core::tree::NodeEventValue& value) {
        if (auto* flag = std::get_if<event::TreeRowFlag>(&value))
            form->set_expanded(flag->key, flag->flag != 0);
        else if (auto* drop = std::get_if<event::TreeDrop>(&value))
            run_tree_move(*form->core->model, on_move, *drop);
    });
    qel_core::list::tree_set_view_payload(node, list_form_payload(form, props.movable != 0));
    if (props.reveal) {
        qel_reactive::create_effect(
            [form, reveal = *props.reveal, first = true]() mutable {
                // Read before the first-run check, so the effect subscribes although an id already
                // present at build time is not revealed.
                std::optional<std::string> id = reveal.get();
                if (std::exchange(first, false) || !id)
                    return;
                qel_reactive::untrack([&] {
                    uint64_t key = row_key(*id);
                    // Ancestors are opened before the rows are listed, as the target is otherwise
                    // not among them. With roots A and B and C under a collapsed A, revealing C
                    // opens A, the rows become A, C, B, and the index is 1. Each ancestor newly
                    // opened is also reported to on_expand.
                    for (uint64_t ancestor : form->core->model->ancestors(key))
                        form->set_expanded(ancestor, true);
                    std::vector<VisibleRow> rows = form->visible_rows();
                    for (uint64_t i = 0; i < rows.size(); ++i) {
                        // If no visible row has the key, the loop ends without a write and the
                        // list's scroll target stays as it was.
                        if (rows[i].key == key) {
                            form->reveal_index.set(i);
                            break;
                        }
                    }
                });
            },
            1);
    }
    return node;
}

} // namespace qel_pieces
