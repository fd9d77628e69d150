// The tree's props ("qel.tree") and builder methods: its rows with their id texts and parents, the row builder, and
// the expansion, selection, row text and accessible label callables. The tree's build takes the source out once (a
// second build stops with "TreePiece built once") and either shows the rows as an indented list or hands the
// callables to a native tree.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_pieces/kinds/list.hpp"
#include "qel_pieces/menus.hpp"
#include "qel_reactive/derived_value.hpp"

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace qel_pieces {

template<typename Row> struct TreeSource {
    qel::SharedFn<std::vector<Row>()> rows;
    qel::SharedFn<std::string(const Row&)> key;
    // None for a top-level row.
    qel::SharedFn<std::optional<std::string>(const Row&)> parent;
};

template<typename RowsFn, typename KeyFn, typename ParentFn> auto tree_source(RowsFn rows, KeyFn key, ParentFn parent)
{
    using Row = typename std::invoke_result_t<RowsFn&>::value_type;
    return TreeSource<Row> { qel::SharedFn<std::vector<Row>()>(std::move(rows)),
        qel::SharedFn<std::string(const Row&)>(std::move(key)),
        qel::SharedFn<std::optional<std::string>(const Row&)>(std::move(parent)) };
}

// A tree move: the moved row, the new parent or none (the top level), and the position the move asked for, if any.
template<typename Row> using TreeMoveHandler = qel::SharedFn<void(const Row&, const Row*, std::optional<uint64_t>)>;
// Answers true to refuse the move.
template<typename Row> using TreeMoveGuard = qel::SharedFn<bool(const Row&, const Row*, std::optional<uint64_t>)>;

template<typename Self> struct TreeMethods {
    template<typename F> Self on_expand(F handler) &&
    {
        self().props.on_expand_change = qel::SharedFn<void(const std::string&, bool)>(std::move(handler));
        return std::move(self());
    }
    template<typename F> Self selected_keys(F source) &&
    {
        self().props.selected_ids = qel::SharedFn<std::vector<std::string>()>(std::move(source));
        return std::move(self());
    }
    template<typename F> Self on_selection_change(F handler) &&
    {
        self().props.on_selection_change = qel::SharedFn<void(const std::vector<std::string>&)>(std::move(handler));
        return std::move(self());
    }
    template<typename F> Self row_text(F text) &&
    {
        self().props.row_text = qel::SharedFn<std::string(const RowOf<Self>&)>(std::move(text));
        return std::move(self());
    }
    template<typename F> Self row_accessible_label(F text) &&
    {
        self().props.row_label = qel::SharedFn<std::string(const RowOf<Self>&)>(std::move(text));
        return std::move(self());
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
    template<typename S> using RowOf = typename std::remove_cvref_t<decltype(std::declval<S&>().props)>::RowType;
};

template<typename Row> struct TreePiece {
    using RowType = Row;

    RowHeight row_height;
    // Per depth level; the indented rendering uses 14 when absent.
    std::optional<double> indent;
    qel::SharedFn<PieceBox(const CellRecord<Row>&)> row_builder;
    std::optional<TreeSource<Row>> source;
    std::optional<qel::SharedFn<void(const std::string& id, bool expanded)>> on_expand_change;
    // When set, the ids of the expanded rows live here: the tree reads them and writes them back.
    std::optional<qel_reactive::DerivedValue<qel_reactive::KeySet>> expanded_ids;
    // Whether a row can be expanded (and so take rows moved into it); absent: whether it has children.
    std::optional<qel::SharedFn<bool(const std::string& id)>> has_children;
    std::optional<qel::SharedFn<std::vector<std::string>()>> selected_ids;
    std::optional<qel::SharedFn<void(const std::vector<std::string>&)>> on_selection_change;
    std::optional<TreeMoveHandler<Row>> on_move;
    std::optional<TreeMoveGuard<Row>> move_guard;
    std::optional<qel::SharedFn<std::string(const Row&)>> row_text;
    // Each change to an id reveals that row: its ancestors are expanded and it is scrolled to.
    std::optional<qel_reactive::DerivedValue<std::optional<std::string>>> reveal;
    // A row's accessible label; rows are also found by it.
    std::optional<qel::SharedFn<std::string(const Row&)>> row_label;
    std::optional<qel::SharedFn<std::vector<MenuItem>(const Row&)>> row_menu;
    // Expandable roots are section headers.
    uint8_t sections { 0 };
    // Handed under this name to the native tree and to the list form; on GTK several rows may then be selected.
    uint8_t native_flag { 0 };
    uint8_t movable { 0 };
    bool multiple_selection() const { return native_flag != 0; }

    template<typename Self> using record_methods = TreeMethods<Self>;
};

template<typename Row, typename F> PieceRecord<TreePiece<Row>> tree_new(TreeSource<Row> source, F row_builder)
{
    TreePiece<Row> props;
    props.source = std::move(source);
    props.row_builder = qel::SharedFn<PieceBox(const CellRecord<Row>&)>(std::move(row_builder));
    return piece_record(std::move(props));
}

} // namespace qel_pieces

// The tree's build, so that a record is built wherever its props are known.
#include "qel_pieces/kinds/tree_build.hpp"
