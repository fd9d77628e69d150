// Small steps the settings surfaces are assembled with: sections and rows filtered by their visibility, the row pieces
// of the visible rows, numbered picker options, and the rows whose rendered values changed between two snapshots.
// Pure over their inputs apart from the predicates and builders they are given; interface thread only.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_pieces/texts.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_pieces::nav {

// A section contributed at link time: its id and whether it is shown.
struct SectionDescriptor {
    std::string_view id;
    bool (*visible)() { nullptr };
};

// Removes the hidden ids (their visibility is not asked) and the sections that answer false, keeping the order.
void filter_sections(std::vector<SectionDescriptor>& sections, const std::vector<std::string_view>& hidden);

// The items with no predicate or whose predicate answers true, in order. `predicate_of` gives an item's optional
// predicate.
template<typename T, typename P> std::vector<const T*> visible_items(const std::vector<T>& items, P predicate_of)
{
    std::vector<const T*> shown;
    for (const T& item : items) {
        const auto& predicate = predicate_of(item);
        if (!predicate || (*predicate)())
            shown.push_back(&item);
    }
    return shown;
}

// The row pieces of the visible rows in order. A visible row whose builder yields nothing is skipped: the rows after
// it are still built.
template<typename T, typename P, typename B>
std::vector<PieceBox> build_visible_row_pieces(const std::vector<T>& rows, P predicate_of, B build)
{
    std::vector<PieceBox> pieces;
    for (const T* row : visible_items(rows, predicate_of)) {
        std::optional<PieceBox> piece = build(*row);
        if (piece && *piece)
            pieces.push_back(std::move(*piece));
    }
    return pieces;
}

// (first + position, a copy of the label), in order.
std::vector<std::pair<uint64_t, TextValue>> numbered_options(const std::vector<TextValue>& labels, uint64_t first);

// The rendered values of a list of rows, column by column.
struct RowColumnSnapshot {
    std::vector<std::string> texts;
    std::array<std::vector<std::optional<std::string>>, 3> optional_texts;
    std::vector<std::optional<std::array<double, 4>>> rectangles;
    std::vector<std::optional<std::pair<std::array<double, 3>, uint64_t>>> triples;
};

// The indices in [from, to) whose row differs in any column, ascending; a NaN never compares equal.
std::vector<uint64_t> changed_row_indices(
    const RowColumnSnapshot& old_rows, const RowColumnSnapshot& new_rows, uint64_t from, uint64_t to);

} // namespace qel_pieces::nav
