// Two small effects of a navigation sidebar's rows: the row's linked node id ("sidebar:" and the row's id, escaped),
// set again only when it changes, and the progress ring a row can show: an arc from the top sweeping the row's
// determinate fraction, drawn on a canvas that redraws when the row, the fractions or the colours change.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_pieces/kinds/canvas.hpp"
#include "qel_reactive/signal.hpp"
#include "qel_reactive/watch.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_pieces {

// "sidebar:" followed by the id, every byte outside A–Z, a–z, 0–9 and "-._~" written as "%XX".
std::string sidebar_row_id(std::string_view id);

// Sets the node's linked id whenever the row's id changes; a row without an id sets nothing. A disposed row signal
// stops the program with the disposed-read message.
void set_sidebar_row_id(NodeId node, const std::optional<std::string>& id);
template<typename R>
void sidebar_row_id_effect(
    NodeId node, qel_reactive::Signal<R> row, qel::SharedFn<std::optional<std::string>(const R&)> id_of)
{
    qel_reactive::watch(
        [row, id_of = std::move(id_of)] { return row.with([&](const R& record) { return id_of(record); }); },
        [node](const std::optional<std::string>& id) { set_sidebar_row_id(node, id); });
}

// One row's progress as the navigation's fractions closure reports it.
struct FractionEntry {
    std::string id;
    bool determinate { false };
    double fraction { 0 };
};

// The plain colour, then the one for the alternative look; either may be absent.
struct ColourPair {
    std::optional<Color> plain;
    std::optional<Color> alternative;
    friend bool operator==(const ColourPair&, const ColourPair&) = default;
};

inline constexpr Color progress_ring_colour { 0.0392156862745098, 0.5176470588235295, 1.0, 1.0 };

// The ring's drawing: the fraction of the entry with the row's id (0 without an id, an entry or a determinate
// fraction), clamped to 0..1, as an arc from -90 degrees, 2 wide, in the pair's plain colour or the default blue.
DrawFn progress_ring_draw(qel::SharedFn<std::optional<std::string>()> row_id,
    qel::SharedFn<std::vector<FractionEntry>()> fractions, qel_reactive::Signal<ColourPair> colours);

} // namespace qel_pieces
