/*
 * Resolves the texts of rows into plain strings and maps ids to their positions in a current list.
 */
#include "qel_pieces/nav/row_translations.hpp"

namespace qel_pieces::nav {

std::vector<NavResolvedRow> resolve_row_labels(const std::vector<NavRow>& rows)
{
    std::vector<NavResolvedRow> resolved;
    resolved.reserve(rows.size());
    for (const NavRow& row : rows) {
        // A badge with empty text stays present here, whereas push_row drops it.
        resolved.push_back({ row.id, qel_core::text_get(row.label), row.icon,
            row.badge ? std::optional<std::string>(qel_core::text_get(*row.badge)) : std::nullopt, row.trailing_icon,
            row.icon_color, row.trailing_icon_color });
    }
    return resolved;
}

// The result follows the order of ids and skips unknown ones, so it can be shorter: "c", "x", "a"
// against "a", "b", "c" gives 2, 0. Duplicates in current_ids resolve to the first.
std::vector<uint64_t> positions_of_ids(const std::vector<std::string>& ids, const std::vector<std::string>& current_ids)
{
    std::vector<uint64_t> positions;
    for (const std::string& id : ids) {
        for (uint64_t i = 0; i < current_ids.size(); ++i) {
            if (current_ids[i] == id) {
                positions.push_back(i);
                break;
            }
        }
    }
    return positions;
}

} // namespace qel_pieces::nav
