/*
 * Turns an ordered list of tab ids into navigation rows, and dispatches named tab commands to the
 * callbacks that act on that list. Other kinds of event and unknown command names are ignored.
 */
#include "qel_pieces/nav/document_tabs.hpp"

#include "qel_base/saturating_cast.hpp"

#include <cmath>

namespace qel_pieces::nav {

std::vector<NavEntry> tab_rows(const qel_reactive::Signal<std::vector<std::string>>& tab_order,
    const qel::SharedFn<TextValue(std::string_view)>& title)
{
    std::vector<std::string> ids = tab_order.get();
    std::vector<NavEntry> rows;
    rows.reserve(ids.size());
    for (std::string& id : ids) {
        NavEntry entry;
        // The title is looked up before the id is moved into the row, since the move may leave id
        // without its text.
        entry.row.label = title(id);
        entry.row.id = std::move(id);
        rows.push_back(std::move(entry));
    }
    return rows;
}

void tab_command(const qel_core::tree::NodeEventValue& value, const DocumentTabCommands& commands)
{
    const auto* command = std::get_if<qel_core::tree::event::Named>(&value);
    if (!command)
        return;
    if (command->name == tab_command_new) {
        if (commands.on_new_tab)
            (*commands.on_new_tab)();
    } else if (command->name == tab_command_move) {
        double number = command->number;
        // Only a listed tab can move, and NaN, infinite or negative positions are dropped. The
        // fraction is cut off, so 2.9 becomes 2.
        if (!commands.index_of(command->value) || !std::isfinite(number) || number < 0)
            return;
        commands.move(command->value, qel::saturating_cast<uint64_t>(std::trunc(number)));
    } else if (command->name == tab_command_transfer) {
        double number = command->number;
        // The id test is the reverse of the one for a move: a transfer is accepted only for a tab
        // not yet listed.
        if (!commands.on_transfer || commands.index_of(command->value) || !std::isfinite(number) || number < 0)
            return;
        (*commands.on_transfer)(command->value, qel::saturating_cast<uint64_t>(std::trunc(number)));
    } else if (command->name == tab_command_detach) {
        if (commands.on_detach && commands.index_of(command->value))
            (*commands.on_detach)(command->value);
    } else if (command->name == tab_command_close) {
        if (!commands.index_of(command->value))
            return;
        // A close handler takes the place of the removal, so with one set nothing is removed here.
        if (commands.on_close_tab)
            (*commands.on_close_tab)(command->value);
        else
            commands.remove(command->value);
    }
}

} // namespace qel_pieces::nav
