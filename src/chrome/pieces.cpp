#include "chrome/pieces.hpp"

namespace qelapp::chrome {

qel_pieces::NodeId kind_build(DrawnCanvas canvas, qel_pieces::NodeId parent)
{
    qel_core::tree::LayoutParams options;
    // Expands across the width (and the height when asked), as a canvas leaf does.
    options.bytes[6] = 1;
    options.bytes[7] = canvas.fill_height ? 1 : 0;
    return qel_pieces::build_canvas(parent, std::move(canvas.draw), options);
}

} // namespace qelapp::chrome
