/*
 * Edits the order by copying it untracked, changing the copy and writing it back whole; an id that
 * is not found writes nothing. Removal also hands on the selection, and the larger edits are built
 * from the small ones inside an outer batch. The selection is stored as text and parsed into a
 * number each time it is read.
 */
#include "browser/tabs_model.hpp"

#include "qel_base/number_text.hpp"
#include "qel_reactive/effect.hpp"

#include <algorithm>

namespace qelapp::browser {

std::string TabId::text() const
{
    return qel::format_integer(number);
}

std::optional<TabId> parse_tab_id(std::string_view id)
{
    auto number = qel::parse_integer<uint64_t>(id);
    return number ? std::optional<TabId>(TabId { *number }) : std::nullopt;
}

std::vector<std::optional<TabId>> tab_ids_of(std::span<const std::string> order)
{
    std::vector<std::optional<TabId>> ids;
    ids.reserve(order.size());
    for (const std::string& id : order)
        ids.push_back(parse_tab_id(id));
    return ids;
}

namespace {

std::optional<TabId> tab_id_of_selection(const std::optional<std::string>& id)
{
    return id ? parse_tab_id(*id) : std::nullopt;
}

} // namespace

std::optional<TabId> selected_tab_id(const TabsModel& model)
{
    return model.selected.with(tab_id_of_selection);
}

std::optional<TabId> selected_tab_id_untracked(const TabsModel& model)
{
    return qel_reactive::untrack([&] { return selected_tab_id(model); });
}

std::optional<TabId> try_selected_tab_id_untracked(const TabsModel& model)
{
    // `try_with` wraps the already optional id once more, with the outer layer empty when the
    // model is gone; both kinds of none become one.
    return qel_reactive::untrack([&] { return model.selected.try_with(tab_id_of_selection).value_or(std::nullopt); });
}

TabsModel tabs_model_new()
{
    return TabsModel {
        qel_reactive::create_signal<std::vector<std::string>>({}),
        qel_reactive::create_signal<std::optional<std::string>>(std::nullopt),
    };
}

namespace {

std::optional<size_t> index_in(const std::vector<std::string>& order, std::string_view id)
{
    auto it = std::find(order.begin(), order.end(), id);
    if (it == order.end())
        return std::nullopt;
    return size_t(it - order.begin());
}

} // namespace

std::optional<size_t> tab_index_of(const TabsModel& model, std::string_view id)
{
    return model.order.with_untracked([&](const std::vector<std::string>& order) { return index_in(order, id); });
}

bool move_tab_id(const TabsModel& model, std::string_view id, size_t position)
{
    std::vector<std::string> order = model.order.get_untracked();
    auto from = index_in(order, id);
    if (!from)
        return false;
    // The id was found, so the order is not empty and size - 1 cannot wrap.
    size_t to = std::min(position, order.size() - 1);
    if (to == *from)
        return true;
    std::string moved = std::move(order[*from]);
    order.erase(order.begin() + ptrdiff_t(*from));
    // `to` is the index after the removal: moving a to 2 in a b c d leaves b c d, then gives b c a
    // d.
    order.insert(order.begin() + ptrdiff_t(to), std::move(moved));
    model.order.set(std::move(order));
    return true;
}

bool remove_tab_id(const TabsModel& model, std::string_view id)
{
    std::vector<std::string> order = model.order.get_untracked();
    auto index = index_in(order, id);
    if (!index)
        return false;
    order.erase(order.begin() + ptrdiff_t(*index));
    qel_reactive::batch([&] {
        std::optional<std::string> selected = model.selected.get_untracked();
        if (selected && *selected == id) {
            std::optional<std::string> next;
            // After the erase the old index holds the right neighbour: removing b from a b c
            // selects c, while removing c finds nothing at 2 and takes b.
            if (*index < order.size())
                next = order[*index];
            else if (!order.empty())
                next = order.back();
            model.selected.set(std::move(next));
        }
        model.order.set(std::move(order));
    });
    return true;
}

void tabs_model_remove_and_select(const TabsModel& model, std::string_view id, std::optional<std::string> chosen)
{
    qel_reactive::batch([&] {
        remove_tab_id(model, id);
        // Checked after the removal, so the removed id cannot be chosen; otherwise the selection
        // `remove_tab_id` left stands.
        if (chosen && tab_index_of(model, *chosen))
            model.selected.set(std::move(chosen));
    });
}

void apply_tab_order(const TabsModel& model, std::span<const std::string> ids)
{
    qel_reactive::batch([&] {
        // Left to right, so each move leaves the places already filled alone: for c a b over a b
        // c, moving c to 0 settles everything, and the other two moves write nothing.
        for (size_t i = 0; i < ids.size(); ++i)
            move_tab_id(model, ids[i], i);
    });
}

} // namespace qelapp::browser
