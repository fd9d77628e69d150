/*
 * Saves and restores the open tabs as JSON, drops tabs that have not been viewed for too long, and
 * keeps a bounded list of closed tabs. Reading is all or nothing: one member of the wrong type
 * discards the session and an empty default takes its place. Writing instead repairs what it can,
 * tab by tab. `selected` is an index into `tabs`, so both reading and pruning bring it back into
 * range after the tabs are known. The closed list runs from oldest at the front to newest at the
 * back.
 */
#include "wayvane_model/tabs.hpp"

#include "wayvane_model/address.hpp"

#include "qel_base/strict_json.hpp"
#include <array>
#include <limits>
#include <nlohmann/json.hpp>

namespace wayvane_model {

namespace {

using qel::JsonValue;

// The members of a record written as an object (by name, others ignored) or as an array (by position, no extras).
// None when the record is neither, or an array is longer than the record.
template<size_t N>
std::optional<std::array<const JsonValue*, N>> record_members(
    const JsonValue& value, const std::array<std::string_view, N>& names)
{
    // Starts as all null, and null stands for an absent member. The pointers lead into `value`,
    // which must outlive them.
    std::array<const JsonValue*, N> members {};
    if (value.is_object()) {
        for (size_t i = 0; i < N; ++i)
            members[i] = value.find(names[i]);
        return members;
    }
    if (const auto* array = value.as_array()) {
        if (array->size() > N)
            return std::nullopt;
        for (size_t i = 0; i < array->size(); ++i)
            members[i] = &(*array)[i];
        return members;
    }
    return std::nullopt;
}

// Only the address is required. An absent title or time keeps the default of SavedTab, but one
// that is present with the wrong type, JSON null included, rejects the tab.
std::optional<SavedTab> decode_tab(const JsonValue& value)
{
    auto members = record_members<3>(value, { "url", "title", "viewed" });
    if (!members)
        return std::nullopt;
    auto [url, title, viewed] = *members;
    SavedTab tab;
    if (!url || !url->as_string())
        return std::nullopt;
    tab.url = *url->as_string();
    if (title) {
        if (!title->as_string())
            return std::nullopt;
        tab.title = *title->as_string();
    }
    if (viewed) {
        auto number = viewed->as_i64();
        if (!number)
            return std::nullopt;
        tab.viewed = *number;
    }
    return tab;
}

std::optional<Session> decode_session(const JsonValue& value)
{
    auto members = record_members<2>(value, { "tabs", "selected" });
    if (!members)
        return std::nullopt;
    auto [tabs, selected] = *members;
    if (!tabs || !tabs->as_array())
        return std::nullopt;
    Session session;
    for (const auto& element : *tabs->as_array()) {
        auto tab = decode_tab(element);
        // One bad tab rejects the session; skipping it would shift the tabs after it and make
        // `selected` point at the wrong one.
        if (!tab)
            return std::nullopt;
        session.tabs.push_back(std::move(*tab));
    }
    if (selected) {
        auto index = selected->as_u64();
        if (!index)
            return std::nullopt;
        session.selected = size_t(*index);
    }
    return session;
}

} // namespace

std::string session_to_json(const Session& session)
{
    auto tabs = nlohmann::ordered_json::array();
    for (const auto& tab : session.tabs) {
        // A tab whose address cannot be kept is stored as a blank tab, without the title of a page it no longer has.
        std::string url = session_tab_url(tab.url);
        // Worked out before `url` is moved from below. A tab that had no address to begin with
        // does not count as blanked and keeps its title.
        bool blanked = url.empty() && !tab.url.empty();
        tabs.push_back(nlohmann::ordered_json {
            { "url", std::move(url) }, { "title", blanked ? std::string() : tab.title }, { "viewed", tab.viewed } });
    }
    nlohmann::ordered_json document { { "tabs", std::move(tabs) }, { "selected", session.selected } };
    // A page title with malformed UTF-8 must not cost the whole session: such bytes are written as U+FFFD.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Does not report failure: text that cannot be decoded gives a default session.
Session session_from_json(std::string_view text)
{
    auto document = qel::parse_strict_json(text);
    if (!document)
        return {};
    auto session = decode_session(*document);
    if (!session)
        return {};
    // With 3 tabs, a stored index of 7 becomes 2. The empty case is separate because size() - 1
    // would wrap around.
    if (session->selected >= session->tabs.size())
        session->selected = session->tabs.empty() ? 0 : session->tabs.size() - 1;
    return std::move(*session);
}

// Keeps the selected tab whatever its age, tabs whose time is below 1, and tabs no older than
// `max_age`. With now 1000 and max_age 600, a tab viewed at 400 stays and one viewed at 399 goes.
void prune_session(Session& session, int64_t now, int64_t max_age)
{
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    std::vector<SavedTab> kept;
    std::optional<size_t> new_selected;
    for (size_t i = 0; i < session.tabs.size(); ++i) {
        auto& tab = session.tabs[i];
        bool selected = i == session.selected;
        int64_t age = 0;
        // On overflow the age is pinned to the end of the range that the true difference lies
        // beyond, so the comparison below still comes out right.
        if (__builtin_sub_overflow(now, tab.viewed, &age))
            age = tab.viewed > 0 ? lowest : highest;
        if (selected || tab.viewed < 1 || age <= max_age) {
            // Taken before the push, so kept.size() is the index this tab is about to get.
            if (selected)
                new_selected = kept.size();
            kept.push_back(std::move(tab));
        }
    }
    session.tabs = std::move(kept);
    size_t last = session.tabs.empty() ? 0 : session.tabs.size() - 1;
    // If the old index matched no tab, selection falls back to the first one.
    session.selected = std::min(new_selected.value_or(0), last);
}

// Returns whether the tab was recorded. Private, empty and blank tabs are not.
bool remember_closed_tab(ClosedTabs& list, ClosedTab tab, TabPrivacy privacy)
{
    if (privacy == TabPrivacy::Private || tab.url.empty() || tab.url == "about:blank")
        return false;
    list.push_back(std::move(tab));
    // One removal is enough, as each call adds one tab; the front is the oldest.
    if (list.size() > closed_tab_limit)
        list.erase(list.begin());
    return true;
}

// `n` counts back from the newest: in a list of 5, n = 0 takes index 4 and n = 4 takes index 0.
// The range test comes first so that the subtraction cannot wrap.
std::optional<ClosedTab> take_closed_tab(ClosedTabs& list, size_t n)
{
    if (n >= list.size())
        return std::nullopt;
    auto position = list.begin() + std::ptrdiff_t(list.size() - 1 - n);
    ClosedTab tab = std::move(*position);
    list.erase(position);
    return tab;
}

void clear_closed_tabs(ClosedTabs& list)
{
    list.clear();
}

} // namespace wayvane_model
