// The one writer of the browser's stored JSON: compact, keys as inserted, non-ASCII and the solidus unescaped,
// control characters as the short escapes or "\u00xx". Internal to the store module.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qelapp::store::detail {

inline std::string compact_json(const nlohmann::ordered_json& json)
{
    // Texts from pages may hold ill-formed UTF-8: written with replacement characters rather than refused.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace qelapp::store::detail
