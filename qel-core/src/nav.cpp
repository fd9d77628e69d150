#include "qel_core/nav.hpp"

namespace qel_core::nav {

std::vector<NavEntry> nav_pages_snapshot()
{
    return *core_state_app().nav_pages.borrow();
}

void nav_pages_append(uint64_t key, std::shared_ptr<void> page)
{
    core_state_app().nav_pages.borrow_mut()->push_back({ key, std::move(page) });
}

std::vector<NavEntry> nav_routes_snapshot()
{
    return *core_state_app().nav_routes.borrow();
}

void nav_routes_append(NavEntry entry)
{
    core_state_app().nav_routes.borrow_mut()->push_back(std::move(entry));
}

void nav_back_append(NavEntry entry)
{
    core_state_app().nav_back_entries.borrow_mut()->push_back(std::move(entry));
}

namespace {
void clear(qel::BorrowCell<std::vector<NavEntry>>& cell)
{
    std::vector<NavEntry> old;
    {
        auto guard = cell.borrow_mut();
        old = std::exchange(*guard, {});
    }
}
} // namespace

void nav_pages_clear()
{
    clear(core_state_app().nav_pages);
}

void nav_routes_clear()
{
    clear(core_state_app().nav_routes);
}

void nav_back_clear()
{
    clear(core_state_app().nav_back_entries);
}

} // namespace qel_core::nav
