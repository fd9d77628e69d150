#include "chrome/pieces.hpp"

#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/entry_points.hpp"

#include <memory>

namespace qelapp::chrome {

qel_pieces::NodeId kind_build(Expanding expanding, qel_pieces::NodeId parent)
{
    qel_core::tree::LayoutParams params;
    params.bytes[6] = expanding.horizontally ? 1 : 0;
    params.bytes[7] = expanding.vertically ? 1 : 0;
    auto layout = std::make_shared<qel_core::layout::FillLayout>(
        uint8_t(expanding.horizontally ? 1 : 0), uint8_t(expanding.vertically ? 1 : 0));
    qel_pieces::NodeId node = qel_core::tree::with_tree_op_layout(parent, std::move(layout), params, 0);
    qel_pieces::build_piece(std::move(expanding.inner), node);
    return node;
}

} // namespace qelapp::chrome
