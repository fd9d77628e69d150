/*
 * Carries out a window's tab operations by working from the current order and selection and then
 * writing the signals. Opening, restoring, reopening and duplicating all end in `insert_new_tab`,
 * which leaves the tab's data in `pending_tabs` before its id enters the order. Closing works out
 * the next selection from openers and neighbours while the closed tab is still in place, then
 * removes it through the model. Selecting another tab starts a snapshot of the page being left
 * first, and opening the overview waits a short time for one.
 */
#include "browser/tabs.hpp"

#include "browser/tasks.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/thread_state.hpp"
#include "settings/prefs.hpp"

#include <algorithm>

namespace qelapp::browser {

namespace {

// The last tab number given on this interface thread, in any window.
struct TabNumbering {
    uint64_t last { 0 };
};

std::vector<std::string> order_untracked(const Browser& browser)
{
    return browser.order().get_untracked();
}

// A tab's opener: from its record, else from how it was opened.
std::optional<TabId> opener_of(const Browser& browser, TabId number)
{
    // The outer optional says whether a record exists, the inner one whether it has an opener. A
    // recorded tab without an opener therefore answers none here and does not fall through to the
    // pending entry.
    auto from_record = browser.tabs.with_untracked([&](const auto& tabs) -> std::optional<std::optional<TabId>> {
        auto it = tabs.find(number);
        if (it == tabs.end())
            return std::nullopt;
        return it->second.opener;
    });
    if (from_record)
        return *from_record;
    return browser.pending_tabs.with_untracked([&](const auto& pending) -> std::optional<TabId> {
        auto it = pending.find(number);
        return it == pending.end() ? std::nullopt : it->second.opener;
    });
}

void snapshot_if_showing_page(const std::optional<TabState>& tab)
{
    if (tab && tab_shows_page(*tab))
        tab_snapshot_task(*tab);
}

LoadState starting_load(const TabState& tab)
{
    LoadState previous = tab.progress.get_untracked();
    return wayvane_model::load_progress_value(previous.loading, true, previous.progress, 0.0);
}

// `order` must still contain the closed tab, at index `k`. Preference goes to the nearest tab with
// the same opener, right side before left, then the opener, then a tab the closed one opened, then
// the right neighbour, then the left. With tabs 1 2 3 4, where 1 opened 2 and 4, closing 2 selects
// 4; closing 4 after that selects 1.
std::optional<std::string> next_selection_after_close(
    const Browser& browser, const std::vector<std::string>& order, size_t k, TabId closed)
{
    std::vector<std::optional<TabId>> ids = tab_ids_of(order);
    // An id text that names no tab has an empty entry in `ids`, so it never counts as a sibling.
    auto opener_is
        = [&](size_t index, TabId opener) { return ids[index] && opener_of(browser, *ids[index]) == opener; };
    auto sibling_of = [&](TabId opener) -> std::optional<std::string> {
        for (size_t i = k + 1; i < order.size(); ++i) {
            if (opener_is(i, opener))
                return order[i];
        }
        // The test runs before the decrement, so this visits k - 1 down to 0 and does nothing for
        // k = 0, without the unsigned index wrapping.
        for (size_t i = k; i-- > 0;) {
            if (opener_is(i, opener))
                return order[i];
        }
        return std::nullopt;
    };
    // A tab recorded as its own opener must not be chosen to succeed itself. An opener that has
    // left the order is passed over, and the search goes on with the closed tab's own children.
    if (auto opener = opener_of(browser, closed); opener && *opener != closed) {
        if (auto at = std::find(ids.begin(), ids.end(), opener); at != ids.end()) {
            if (auto sibling = sibling_of(*opener))
                return sibling;
            return order[size_t(at - ids.begin())];
        }
    }
    if (auto child = sibling_of(closed))
        return child;
    if (k + 1 < order.size())
        return order[k + 1];
    if (k > 0)
        return order[k - 1];
    return std::nullopt;
}

} // namespace

std::string insert_new_tab(const Browser& browser, NewTab tab, Select select, std::optional<size_t> position)
{
    // Numbered across the thread's windows, not per window: a tab's web view, find state and element ids are found
    // by its number, and a tab can move to another window.
    auto& numbering = qel_reactive::thread_state<TabNumbering>();
    // One more than the larger of the two counters, and both are then raised to it: with 7 last
    // given on the thread and 4 in the window, the tab becomes 8. A window holding 12 would get
    // 13.
    TabId number { std::max(numbering.last, browser.next_tab_id.get_untracked()) + 1 };
    numbering.last = number.number;
    browser.next_tab_id.set(number.number);
    std::string id = number.text();
    std::vector<std::string> order = order_untracked(browser);
    bool foreground = select == Select::Foreground;

    if (!position) {
        size_t place = order.size();
        if (tab.opener) {
            // Background tabs of one opener line up after each other; a foreground tab goes right after its opener.
            std::optional<TabId> last_child;
            // The chain counts only while it is active for this very opener; a background tab from
            // another page starts a place of its own.
            if (!foreground) {
                auto chain = browser.opener_chain->borrow();
                if (chain->active && chain->opener == *tab.opener)
                    last_child = chain->last_child;
            }
            std::vector<std::optional<TabId>> ids = tab_ids_of(order);
            auto index_of = [&](TabId wanted) -> std::optional<size_t> {
                auto at = std::find(ids.begin(), ids.end(), wanted);
                return at == ids.end() ? std::nullopt : std::optional<size_t>(at - ids.begin());
            };
            if (auto i = index_of(*tab.opener)) {
                place = *i + 1;
                // With tabs 1 2 3, where 2 was the last background tab opened from 1, the next one
                // gets place 2 and the order becomes 1 2 4 3. A last child that was closed or
                // dragged to the left of its opener is ignored, and the tab goes right after the
                // opener.
                if (last_child) {
                    if (auto j = index_of(*last_child); j && *j > *i)
                        place = *j + 1;
                }
            }
        }
        position = place;
    }
    {
        // A foreground tab or one without an opener ends the chain, so the next background tab
        // lands right after its opener again. The block gives the borrow back before the batch
        // below starts.
        auto chain = browser.opener_chain->borrow_mut();
        if (tab.opener && !foreground)
            *chain = OpenerChain { true, *tab.opener, number };
        else
            *chain = OpenerChain {};
    }

    qel_reactive::batch([&] {
        // Must come after the reads of `tab.opener` above, because the tab is moved away here.
        // Until the record exists, `opener_of` finds the opener in this entry.
        browser.pending_tabs.update([&](auto& pending) { pending.insert_or_assign(number, std::move(tab)); });
        // Has to precede the write of the selection, while the selected tab is still the one being
        // left.
        if (foreground)
            snapshot_if_showing_page(selected_tab_untracked(browser));
        if (!tab_index_of(browser.tabs_model, id))
            browser.order().update([&](std::vector<std::string>& ids) { ids.push_back(id); });
        // A background tab is selected too when nothing else is, so it does not leave the window
        // with tabs but no selection.
        if (foreground || !browser.selected().get_untracked())
            browser.selected().set(id);
        // The id was appended at the end and now moves to its place. The model clamps the
        // position, so 9 in a window that had three tabs means index 3.
        move_tab_id(browser.tabs_model, id, *position);
        if (foreground)
            browser.overview_open.set(false);
    });
    return id;
}

std::string insert_restored_tab(const Browser& browser, std::string url, std::string title, Select select,
    std::optional<size_t> position, bool lazy)
{
    // Without an opener the tab goes to the end when no position is given, and inserting it ends
    // any running chain of background tabs.
    return insert_new_tab(
        browser, NewTab { std::nullopt, std::move(url), std::move(title), false, lazy }, select, position);
}

namespace {

// The id's text is the model's, its number (none when the text names no tab) the records'.
void remove_tab(const Browser& browser, std::string_view id, std::optional<TabId> number)
{
    std::vector<std::string> order = order_untracked(browser);
    std::optional<std::string> selected = browser.selected().get_untracked();
    auto index = std::find(order.begin(), order.end(), id);
    std::optional<std::string> next;
    // Worked out before the removal, which would take away the index and the openers it depends
    // on. For a tab that is not selected `next` stays empty and the selection is left as it is.
    if (number && selected == id && index != order.end())
        next = next_selection_after_close(browser, order, size_t(index - order.begin()), *number);
    tabs_model_remove_and_select(browser.tabs_model, id, std::move(next));

    if (order_untracked(browser).empty()) {
        // Inserting a foreground tab closes the overview, so its state is read first and put back
        // afterwards: closing the last card leaves the overview open on the replacement tab.
        bool overview = browser.overview_open.get_untracked();
        insert_new_tab(browser, NewTab {}, Select::Foreground);
        if (overview)
            browser.overview_open.set(true);
    }
}

} // namespace

void close_tab_by_id(const Browser& browser, std::string_view id)
{
    std::vector<std::string> order = order_untracked(browser);
    auto index = std::find(order.begin(), order.end(), id);
    std::optional<TabId> number = parse_tab_id(id);
    if (auto tab = number ? tab_by_id_untracked(browser, *number) : std::nullopt) {
        // A tab that has a record but is missing from the order is remembered at position 0.
        size_t c = index == order.end() ? 0 : size_t(index - order.begin());
        // The address and title are read before `remove_tab`, since the record goes away with the
        // tab. Blank tabs are not remembered.
        if (!tab->blank.get_untracked()) {
            wayvane_model::ClosedTab closed { tab_url_untracked(*tab), tab->title.get_untracked(), c };
            bool pushed = wayvane_model::remember_closed_tab(*browser.closed_tabs->borrow_mut(), std::move(closed),
                tab->private_tab ? wayvane_model::TabPrivacy::Private : wayvane_model::TabPrivacy::Normal);
            if (pushed)
                browser.closed_tabs_version.update([](uint64_t& version) { ++version; });
        }
    }
    remove_tab(browser, id, number);
}

void remove_tab_by_id(const Browser& browser, TabId id)
{
    remove_tab(browser, id.text(), id);
}

void tabs_close_others(const Browser& browser, std::string_view keep)
{
    // From the end, so every closed tab's recorded position still holds when the tabs come back in reverse.
    std::vector<std::string> order = order_untracked(browser);
    // Without this check an unknown `keep` would match no tab and every one would be closed.
    if (std::find(order.begin(), order.end(), keep) == order.end())
        return;
    // Walks a copy, since each close changes the model's order. With 1 2 3 and 1 kept, 3 is
    // recorded at 2 and then 2 at 1; coming back in reverse, 2 returns to 1 and 3 to 2.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (*it != keep)
            close_tab_by_id(browser, *it);
    }
}

void select_tab(const Browser& browser, std::string_view id)
{
    // Selecting the tab already shown needs no snapshot, as its page stays in sight.
    if (browser.selected().get_untracked() != id)
        snapshot_if_showing_page(selected_tab_untracked(browser));
    // An id outside the order leaves the selection unchanged.
    if (tab_index_of(browser.tabs_model, id))
        browser.selected().set(std::string(id));
}

void select_adjacent_tab(const Browser& browser, bool backwards)
{
    std::vector<std::string> order = order_untracked(browser);
    size_t n = order.size();
    if (n >= 2)
        snapshot_if_showing_page(selected_tab_untracked(browser));
    if (n == 0)
        return;
    // With no selection in the order, counting starts from index 0: forwards goes to the second
    // tab, backwards to the last.
    size_t i = 0;
    if (auto selected = browser.selected().get_untracked()) {
        if (auto found = std::find(order.begin(), order.end(), *selected); found != order.end())
            i = size_t(found - order.begin());
    }
    // Adding n before subtracting keeps the unsigned value from going below zero. With four tabs,
    // backwards from 0 gives (4 + 0 - 1) % 4 = 3, and forwards from 3 gives 0.
    size_t target = backwards ? (n + i - 1) % n : (i + 1) % n;
    browser.selected().set(order[target]);
}

void select_tab_number(const Browser& browser, size_t position)
{
    std::vector<std::string> order = order_untracked(browser);
    if (order.empty())
        return;
    // A position below 8 that lies past the end also means the last tab: with three tabs, 5
    // selects index 2. With twelve, 8 selects index 11.
    if (position < 8 && position < order.size())
        select_tab(browser, order[position]);
    else
        select_tab(browser, order.back());
}

namespace {

void reopen(const Browser& browser, std::optional<wayvane_model::ClosedTab> closed)
{
    if (!closed)
        return;
    // The entry has already been taken from the list by the caller, so the version moves here for
    // both ways of reopening.
    browser.closed_tabs_version.update([](uint64_t& version) { ++version; });
    size_t count = order_untracked(browser).size();
    // The window may have shrunk since: a tab recorded at 5 goes to the end of a window that now
    // has three. It comes back under a new number.
    insert_restored_tab(browser, std::move(closed->url), std::move(closed->title), Select::Foreground,
        std::min(closed->index, count), false);
}

} // namespace

void tabs_reopen_last_closed(const Browser& browser)
{
    reopen(browser, wayvane_model::take_closed_tab(*browser.closed_tabs->borrow_mut(), 0));
}

void tabs_reopen_closed_at(const Browser& browser, size_t n)
{
    reopen(browser, wayvane_model::take_closed_tab(*browser.closed_tabs->borrow_mut(), n));
}

void tabs_clear_closed(const Browser& browser)
{
    wayvane_model::clear_closed_tabs(*browser.closed_tabs->borrow_mut());
    browser.closed_tabs_version.set(0);
}

void tabs_duplicate(const Browser& browser, std::string_view id)
{
    auto tab = tab_by_id_untracked(browser, id);
    if (!tab)
        return;
    // Naming the original as opener places the copy right after it and lets closing the copy lead
    // back to it.
    insert_new_tab(
        browser, NewTab { tab->id, tab_url_untracked(*tab), {}, tab->private_tab, false }, Select::Foreground);
}

void new_tab_from_strip(const Browser& browser)
{
    // Read before the insertion, which closes the overview. Outside the overview the new tab is
    // not private, even when the selected one is.
    bool private_tab = selected_tab_is_private(browser) && browser.overview_open.get_untracked();
    insert_new_tab(browser, NewTab { std::nullopt, {}, {}, private_tab, false }, Select::Foreground);
}

void open_link_in_new_tab(const Browser& browser, const TabState& source, std::string_view url, bool background)
{
    // Either the argument or the preference sends the tab to the background. The untracked read
    // keeps a calling effect from depending on the preference.
    bool foreground = !background && !qel_reactive::untrack([] { return settings::links_background_pref.get(); });
    insert_new_tab(browser, NewTab { source.id, public_url(url), {}, source.private_tab, false },
        foreground ? Select::Foreground : Select::Background);
}

void close_tab_left_by_download(const Browser& browser, TabId id)
{
    auto tab = tab_by_id_untracked(browser, id);
    if (!tab || !tab->opener || tab->page_shown.get_untracked() || tab->can_go_back.get_untracked()
        || tab->back_to_new_tab_page.get_untracked() || tab->can_go_forward.get_untracked()
        || tab->load_error.get_untracked())
        return;
    std::string opener = tab->opener->text();
    // Goes straight back to the opener, where the usual closing rules would prefer another tab
    // from the same opener. The opener stays in the order, so no replacement tab is needed here.
    if (browser.selected().get_untracked() == id.text() && tab_index_of(browser.tabs_model, opener))
        tabs_model_remove_and_select(browser.tabs_model, id.text(), std::move(opener));
    else
        remove_tab_by_id(browser, id);
}

namespace {

// The parameters are taken by value because the task is still running after `show_tab_overview`
// has returned.
qel::Task<void> overview_snapshot_task(Browser browser, TabState tab, std::shared_ptr<bool> done)
{
    co_await tab_snapshot(tab);
    if (*done)
        co_return;
    *done = true;
    browser.overview_open.set(true);
}

qel::Task<void> overview_timeout_task(Browser browser, std::shared_ptr<bool> done)
{
    // Whichever task ends first sets `done` and opens the overview. A snapshot ready after 150 ms
    // opens it then, and this task wakes at 400 and leaves; without the flag it would open an
    // overview closed in between.
    co_await qel_core::present::sleep(overview_snapshot_wait_ms);
    if (*done)
        co_return;
    *done = true;
    browser.overview_open.set(true);
}

} // namespace

void show_tab_overview(const Browser& browser)
{
    // Pages that finished loading out of sight have no snapshot of their own yet: their cards need one now.
    std::optional<TabId> selected = selected_tab_id_untracked(browser.tabs_model);
    std::vector<TabState> behind;
    // The tabs are only collected here; their tasks start once the read of the map is over. The
    // selected tab is left out because it gets its own snapshot below.
    browser.tabs.with_untracked([&](const auto& tabs) {
        for (const auto& [number, tab] : tabs) {
            if (number != selected && tab_shows_page(tab) && !tab.web_state.get_untracked().loading
                && !tab.load_error.get_untracked()
                && tab.snapshot_page.get_untracked() != tab.navigation_count.get_untracked())
                behind.push_back(tab);
        }
    });
    for (const auto& tab : behind)
        tab_snapshot_task(tab);
    auto tab = selected_tab_untracked(browser);
    if (!tab || !tab_shows_page(*tab)) {
        browser.overview_open.set(true);
        return;
    }
    auto done = std::make_shared<bool>(false);
    qel_core::present::spawn_local_task(overview_snapshot_task(browser, *tab, done));
    qel_core::present::spawn_local_task(overview_timeout_task(browser, done));
}

void unload_tabs_beyond(const Browser& browser, size_t keep)
{
    // Zero counts as one, which leaves room for the selected tab.
    keep = std::max<size_t>(keep, 1);
    auto tabs = browser.tabs.try_get_untracked();
    if (!tabs)
        return;
    std::optional<TabId> selected = try_selected_tab_id_untracked(browser.tabs_model);
    struct Live {
        TabId id;
        int64_t viewed;
        TabState tab;
    };
    size_t live_count = 0;
    std::vector<Live> candidates;
    for (const auto& [number, tab] : *tabs) {
        if (!tab.live.get_untracked())
            continue;
        ++live_count;
        // The selected tab counts towards the live ones but is never put to sleep.
        if (number != selected)
            candidates.push_back({ number, tab.viewed.get_untracked(), tab });
    }
    if (keep >= live_count)
        return;
    // Equal times fall back to the older tab first, so the order is the same on every run.
    std::sort(candidates.begin(), candidates.end(),
        [](const Live& a, const Live& b) { return a.viewed != b.viewed ? a.viewed < b.viewed : a.id < b.id; });
    // The return above keeps this subtraction from wrapping. With 35 live tabs and 32 to keep, the
    // three viewed longest ago go to sleep.
    size_t excess = std::min(live_count - keep, candidates.size());
    for (size_t i = 0; i < excess; ++i)
        put_tab_to_sleep(candidates[i].tab);
}

void ensure_tab_loaded(const TabState& tab)
{
    if (tab.live.get_untracked() || !is_page_address(tab.url.get_untracked()) || tab.blank.get_untracked())
        return;
    // The fresh viewing time keeps a woken tab from being the next to sleep, and the raised
    // navigation count marks any snapshot of its earlier page as outdated.
    qel_reactive::batch([&] {
        tab.load_error.set(std::nullopt);
        tab.viewed.set(browser_now());
        tab.progress.set(starting_load(tab));
        tab.navigation_count.update([](uint64_t& count) { ++count; });
        tab.live.set(true);
    });
}

void tab_snapshot_task(const TabState& tab)
{
    qel_core::present::spawn_local_task(tab_snapshot(tab));
}

} // namespace qelapp::browser
