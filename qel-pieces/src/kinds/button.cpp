#include "qel_pieces/kinds/button.hpp"

namespace qel_pieces {

PieceRecord<ButtonProps> button(TextValue label)
{
    ButtonProps props;
    props.label = std::move(label);
    return piece_record(std::move(props));
}

PieceRecord<MenuButtonProps> menu_button(LocalizedText label, qel::SharedFn<std::vector<MenuItem>()> items)
{
    MenuButtonProps props;
    props.button.label = localized(std::move(label));
    props.items = std::move(items);
    return piece_record(std::move(props));
}

} // namespace qel_pieces
