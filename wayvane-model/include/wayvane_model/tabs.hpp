// The saved tab session of a window and its recently closed tabs: the records, their compact JSON form, pruning
// of stale tabs and the bounded closed-tab list. Pure: the browser core reads and writes the stored text.
#pragma once

#include "wayvane_model/tab_privacy.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wayvane_model {

struct SavedTab {
    std::string url;
    std::string title;
    int64_t viewed = 0; // last viewed, milliseconds since the Unix epoch; below 1 means unknown
    friend bool operator==(const SavedTab&, const SavedTab&) = default;
};

struct Session {
    std::vector<SavedTab> tabs;
    size_t selected = 0;
    friend bool operator==(const Session&, const Session&) = default;
};

struct ClosedTab {
    std::string url;
    std::string title;
    size_t index = 0; // position in the tab strip when closed
    friend bool operator==(const ClosedTab&, const ClosedTab&) = default;
};

// Oldest first, most recently closed last.
using ClosedTabs = std::vector<ClosedTab>;

inline constexpr size_t closed_tab_limit = 25;

// Compact JSON: {"tabs":[{"url":…,"title":…,"viewed":…}],"selected":…}.
std::string session_to_json(const Session& session);
// A text that does not decode as a whole gives the empty session, never part of one.
Session session_from_json(std::string_view text);
void prune_session(Session& session, int64_t now, int64_t max_age);

// Appends the tab unless it is private, blank or has no address; keeps at most `closed_tab_limit` entries.
bool remember_closed_tab(ClosedTabs& list, ClosedTab tab, TabPrivacy privacy);
// Removes and returns the n-th most recently closed tab (0 is the most recent).
std::optional<ClosedTab> take_closed_tab(ClosedTabs& list, size_t n);
void clear_closed_tabs(ClosedTabs& list);

} // namespace wayvane_model
