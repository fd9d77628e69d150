// The text forms in which the browser keeps its records in the preference store, and the web view's navigation-state
// reply: compact JSON with every key in declaration order on writing; on reading, keys in any order, unknown keys
// skipped, a known key twice refused, a record also accepted as an array of its values, and any error failing the
// whole text. Pure functions: no store access, no logging, any thread.
#pragma once

#include "store/record_reader.hpp"
#include "wayvane_adblock/catalog.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qelapp::store {

using wayvane_adblock::Level;
using wayvane_adblock::SiteLevels;
using wayvane_adblock::Source;
using wayvane_adblock::SourceId;

// The custom blocking configuration under "wayvane.blocking.custom".
struct CustomLists {
    std::vector<SourceId> sources;
    bool document_blocking { false };
    bool same_site_blocking { false };
    std::vector<Source> added;
    friend bool operator==(const CustomLists&, const CustomLists&) = default;
};

// The web view's navigation state as the browser reads it from a reply.
struct NavigationState {
    std::string url;
    std::string title;
    bool can_go_back { false };
    bool can_go_forward { false };
    bool loading { false };
    friend bool operator==(const NavigationState&, const NavigationState&) = default;
};

std::string encode_custom_lists(const CustomLists& lists);
[[nodiscard]] Decoded<CustomLists> decode_custom_lists(std::string_view text);
// The callers' fallback: a text that does not decode reads as the default record.
CustomLists custom_lists_or_default(std::string_view text);

// Entries in ascending byte order of their keys.
std::string encode_site_levels(const SiteLevels& sites);
// A key given twice keeps its last value.
[[nodiscard]] Decoded<SiteLevels> decode_site_levels(std::string_view text);
SiteLevels site_levels_or_empty(std::string_view text);

std::string encode_level(const Level& level);
[[nodiscard]] Decoded<Level> decode_level(std::string_view text);

[[nodiscard]] Decoded<NavigationState> decode_navigation_state(std::string_view text);

} // namespace qelapp::store
