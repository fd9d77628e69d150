// Small steps the settings surfaces are assembled with: sections and rows filtered by their visibility, the row pieces
// of the visible rows, numbered picker options, the rows whose rendered values changed between two snapshots, row
// suffix widgets moved into their rows once realised, registrations forgotten with their object, and the keys of the
// settings and About windows. Pure over their inputs apart from the predicates, builders and widget operations they
// are given; never calls the toolkit itself; interface thread only.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_pieces/texts.hpp"
#include "qel_spec/window_spec.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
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

// Shared handles of the entries whose state's flag is set, in order. `is_set` reads an entry's flag.
template<typename State, typename F>
std::vector<std::shared_ptr<State>> flagged_entries(const std::vector<std::shared_ptr<State>>& entries, F is_set)
{
    std::vector<std::shared_ptr<State>> flagged;
    for (const std::shared_ptr<State>& entry : entries) {
        if (entry && is_set(*entry))
            flagged.push_back(entry);
    }
    return flagged;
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

// A row's suffix widget waiting to be realised: the slot's key, whether the row hosts a custom slot, and the row.
template<typename Widget> struct PendingSuffix {
    std::string slot_key;
    bool custom_host { false };
    Widget row;
};

// Moves every realised suffix widget out of the holder (the off-screen container slot widgets are first realised in)
// into its row, and drops the entries done. A slot without a widget yet, or whose widget is not in the holder, stays
// pending for a later call. `ops` reaches the toolkit:
//   std::optional<Widget> slot_widget(std::string_view key);
//   std::optional<Widget> parent(const Widget&);
//   void remove_from_holder(const Widget& holder, const Widget& widget);
//   void attach_to_host(const Widget& row, const Widget& widget, std::string_view key);  // custom slot host rows
//   void add_suffix(const Widget& row, const Widget& widget);  // centred vertically, as the row's suffix
template<typename Widget, typename Ops>
void attach_pending_suffixes(std::vector<PendingSuffix<Widget>>& pending, const Widget& holder, Ops& ops)
{
    std::vector<PendingSuffix<Widget>> waiting;
    for (PendingSuffix<Widget>& entry : pending) {
        std::optional<Widget> widget = ops.slot_widget(entry.slot_key);
        std::optional<Widget> parent = widget ? ops.parent(*widget) : std::nullopt;
        if (!widget || !parent || !(*parent == holder)) {
            waiting.push_back(std::move(entry));
            continue;
        }
        ops.remove_from_holder(holder, *widget);
        if (entry.custom_host)
            ops.attach_to_host(entry.row, *widget, entry.slot_key);
        else
            ops.add_suffix(entry.row, *widget);
    }
    pending = std::move(waiting);
}

// A registration made for an object (compared by address) holding a shared handle.
template<typename T> struct ObjectRegistration {
    const void* object { nullptr };
    std::shared_ptr<T> handle;
};

// Removes every registration of the object, releasing its handle; the others keep their order.
template<typename T> void forget_entries_of(std::vector<ObjectRegistration<T>>& entries, const void* object)
{
    std::erase_if(entries, [object](const ObjectRegistration<T>& entry) { return entry.object == object; });
}

// Replaces the window description's key ("qel.preferences" for the settings window, "qel.about" for the About
// window): a keyed window opens once, and opening it again brings the open one to the front.
qel_spec::WindowSpec window_key(qel_spec::WindowSpec spec, std::string_view key);

} // namespace qel_pieces::nav
