#include "qel_pieces/kinds/label.hpp"

#include "qel_core/nav.hpp"
#include "qel_core/tree/access.hpp"

namespace qel_pieces {

PieceRecord<LabelProps> label(TextValue text)
{
    LabelProps props;
    props.text = std::move(text);
    return piece_record(std::move(props));
}

void follow_link(std::string_view target)
{
    if (!target.empty() && target.front() == '#')
        qel_core::nav::navigate_route(target.substr(1));
    else
        qel_core::tree::open_url_externally(target);
}

} // namespace qel_pieces
