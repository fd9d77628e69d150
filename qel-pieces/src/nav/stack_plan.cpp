#include "qel_pieces/nav/stack_plan.hpp"

#include "qel_core/nav.hpp"

#include <algorithm>

namespace qel_pieces::nav {

NavStackPlan nav_stack_plan(const std::vector<std::string>& shown, const std::vector<std::string>& wanted)
{
    NavStackPlan plan;
    size_t limit = std::min(shown.size(), wanted.size());
    while (plan.keep < limit && shown[plan.keep] == wanted[plan.keep])
        ++plan.keep;
    plan.pop = shown.size() - plan.keep;
    plan.push.assign(wanted.begin() + int64_t(plan.keep), wanted.end());
    return plan;
}

std::optional<std::vector<std::string>> nav_restored_stack(std::optional<std::string> saved, bool deeplink_pending)
{
    if (deeplink_pending || !saved)
        return std::nullopt;
    return qel_core::nav::parse_route(*saved).segments;
}

RestoredSelection nav_restored_selection(
    std::optional<std::string> saved, bool deeplink_pending, const std::vector<std::optional<std::string>>& row_ids)
{
    if (deeplink_pending || !saved)
        return {};
    if (saved->empty())
        return { true, std::nullopt };
    for (const auto& id : row_ids) {
        if (id && *id == *saved)
            return { true, *saved };
    }
    return {};
}

} // namespace qel_pieces::nav
