/*
 * Gives sidebar rows prefixed node ids and draws a progress ring for a row. The draw function
 * looks up its row's id, fraction and colour each time it runs, so it keeps no progress of its
 * own.
 */
#include "qel_pieces/kinds/sidebar_effects.hpp"

#include "qel_core/tree/ops.hpp"
#include "qel_pieces/element_id.hpp"

#include <algorithm>

namespace qel_pieces {

std::string sidebar_row_id(std::string_view id)
{
    std::string out = "sidebar:";
    append_escaped_key(out, id);
    return out;
}

void set_sidebar_row_id(NodeId node, const std::optional<std::string>& id)
{
    // Without an id the node is left as it is.
    if (id)
        qel_core::tree::tree_set_linked_node_id(node, sidebar_row_id(*id));
}

DrawFn progress_ring_draw(qel::SharedFn<std::optional<std::string>()> row_id,
    qel::SharedFn<std::vector<FractionEntry>()> fractions, qel_reactive::Signal<ColourPair> colours)
{
    return [row_id, fractions, colours](DrawList& list, Rect canvas) {
        // Stays 0 when the row has no id, no entry matches or the matching entry is indeterminate.
        // The first match decides.
        double fraction = 0;
        if (std::optional<std::string> id = row_id()) {
            for (const FractionEntry& entry : fractions()) {
                if (entry.id == *id) {
                    fraction = entry.determinate ? entry.fraction : 0;
                    break;
                }
            }
        }
        // A NaN fraction draws nothing of the arc.
        double sweep = (fraction > 0 ? std::min(fraction, 1.0) : 0.0) * 360.0;
        // The row's plain colour is preferred, with the shared ring colour as the fallback.
        Color paint = colours.get().plain.value_or(progress_ring_colour);
        // The stroke is 2 wide: the ring keeps 1 inside each edge.
        Rect ring { 1, 1, std::max(canvas.width - 2, 0.0), std::max(canvas.height - 2, 0.0) };
        // The sweep is in degrees, so a fraction of 0.25 draws 90 of them.
        stroke_path(list, qel_spec::geometry::Arc { -90.0, sweep, ring }, paint, 2.0);
    };
}

} // namespace qel_pieces
