/*
 * Builds the signal records behind a window and its tabs, and derives from them what the chrome
 * shows. A tab begins as an entry in `pending_tabs`; `tab_state_new` turns that into a record in
 * `tabs`, and its owner's cleanup takes the record out again. A navigation state set in
 * `web_state` passes through `apply_web_state` into the progress, title and history flags, and
 * from there, at the next frame, into `shown_progress` and `shown_title`. Most accessors subscribe
 * their caller to the signals they read, so the choice between `get` and `get_untracked` decides
 * what reruns.
 */
#include "browser/state.hpp"

#include "browser/private_session.hpp"
#include "browser/tasks.hpp"
#include "browser/title_writes.hpp"
#include "fixtures/fixture_web.hpp"
#include "library/completions.hpp"
#include "library/jobs.hpp"
#include "qel_base/alive_flag.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/frames.hpp"
#include "qel_core/windows.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/watch.hpp"
#include "settings/prefs.hpp"
#include "wayvane_model/address.hpp"
#include "wayvane_model/fixtures.hpp"

namespace qelapp::browser {

using qel_reactive::create_signal;

// Only the change of the counter matters, not its value: raising it from 4 to 5 wakes the readers,
// and two notifications in a row still leave a value different from the one last seen.
void trigger_notify(Trigger trigger)
{
    trigger.update([](uint64_t& count) { ++count; });
}

// Needs a current owner, since the signals are created under it. Copies of the returned record
// hold the same signals and the same shared cells, so a change made through one copy is seen
// through the others.
Browser browser_state_new()
{
    Browser browser;
    browser.tabs_model = tabs_model_new();
    browser.next_tab_id = create_signal<uint64_t>(0);
    browser.pending_tabs = create_signal<std::unordered_map<TabId, NewTab>>({});
    browser.tabs = create_signal<std::unordered_map<TabId, TabState>>({});
    // A plain shared cell, not a signal: changing it wakes no reader. Whoever changes the list
    // must also advance `closed_tabs_version`, or the closed tab list and count keep showing the
    // old state.
    browser.closed_tabs = std::make_shared<qel::BorrowCell<wayvane_model::ClosedTabs>>();
    browser.closed_tabs_version = create_signal<uint64_t>(0);
    browser.bars_hidden = create_signal(false);
    browser.viewed_times = create_signal<std::unordered_map<std::string, int64_t>>({});
    browser.opener_chain = std::make_shared<qel::BorrowCell<OpenerChain>>();
    browser.overview_open = create_signal(false);
    browser.library_section = create_signal(LibrarySection::Closed);
    browser.pending_prompt = create_signal<std::optional<SignInPrompt>>(std::nullopt);
    AddressBar& bar = browser.address_bar;
    bar.text = create_signal(std::string());
    bar.editing = create_signal(false);
    bar.typed_text = create_signal(std::string());
    bar.completion = create_signal<std::optional<wayvane_model::InlineCompletion>>(std::nullopt);
    bar.suggestions = create_signal<std::vector<wayvane_model::Suggestion>>({});
    bar.highlighted = create_signal<std::optional<size_t>>(std::nullopt);
    // Starts as a pointer to an empty list rather than a null pointer, so a reader can go through
    // the results before the first search has finished.
    bar.library_results = create_signal<std::shared_ptr<const std::vector<wayvane_model::LibraryMatch>>>(
        std::make_shared<const std::vector<wayvane_model::LibraryMatch>>());
    bar.engine_suggestions = create_signal<std::vector<std::string>>({});
    bar.query_serial = create_signal<uint64_t>(0);
    bar.pending_search = std::make_shared<qel::BorrowCell<qel_persistence::CancelToken>>();
    bar.selection = create_signal(std::pair<size_t, size_t>(0, 0));
    bar.focus_request = create_signal<uint64_t>(0);
    return browser;
}

// Tries the current owner's context first, so code running inside a window gets that window's
// browser even when another window is in front. Returns none when no owner in the table provides a
// browser, so callers must check.
std::optional<Browser> find_browser()
{
    if (auto found = qel_reactive::use_context<Browser>())
        return found;
    // The window in front first; with a window that holds none in front (the preferences), the first that does.
    for (const auto& owners :
        { qel_core::windows::window_context_owners(), qel_core::windows::every_window_context_owner() }) {
        for (qel_reactive::NodeKey owner : owners) {
            if (auto found = qel_reactive::context_lookup<Browser>(owner))
                return found;
        }
    }
    return std::nullopt;
}

bool is_page_address(std::string_view url)
{
    return !url.empty() && url != "about:blank";
}

std::string internal_url(std::string_view url)
{
    if (const auto* fixtures = fixtures::fixture_state())
        return wayvane_model::fixture_page(fixtures->base, url);
    return std::string(url);
}

// Goes the opposite way to `internal_url`. Addresses compared with the view's reports stay in
// internal form; those shown to the user or written to history pass through here first.
std::string public_url(std::string_view url)
{
    if (auto root = fixtures::fixture_root())
        return wayvane_model::display_url(*root, url);
    return std::string(url);
}

namespace {

// Takes over the title of a navigation state and, for an ordinary tab, passes it on to the
// history. A private tab still shows its title but returns before the history write, and so does
// an empty title, which clears the tab's own without touching the stored one.
void apply_title(const TabState& tab, const NavigationState& state)
{
    std::string trimmed(qel::utf8::trim(state.title));
    // The comparison uses the trimmed text: with "News" held, a report of " News " changes nothing
    // and writes no history. While an error is set, titles are ignored, so the tab keeps the one
    // it had before the failure.
    if (trimmed == tab.title.get_untracked() || tab.load_error.get_untracked())
        return;
    tab.title.set(trimmed);
    if (tab.private_tab || trimmed.empty())
        return;
    // The address reported together with the title is preferred, so that the title is filed under
    // the page it came with; the tab's own address serves only when the report has none.
    std::string address = state.url.empty() ? tab_url_untracked(tab) : public_url(state.url);
    auto page = wayvane_model::history_page_url(address);
    if (!page)
        return;
    write_history_title(std::move(*page), std::move(trimmed));
}

// The chrome follows a load at most once a frame: WebKit reports a load's start, progress, title and end in turns of
// their own, and the stop button, progress line and title each following at once drew a frame of their own a page.
// Held for the next frame a window draws (with a page mostly the page's own paint), they land in it together, and a
// load that ended and another that began meanwhile show as the later one only. A load that draws nothing shows within
// a tenth of a second.
constexpr uint32_t shown_state_wait_ms = 100;

// Copies `progress` and `title` into their shown counterparts, at most once per scheduled frame.
// The effect watches only the first pair, so writing the shown pair does not start it again.
void follow_at_next_frame(const TabState& tab)
{
    // The frame callback can run after the tab's owner is gone. The cleanup below ends this flag,
    // and the callback checks it before touching any of the tab's signals.
    qel::AliveFlag alive;
    auto held = std::make_shared<bool>(false);
    qel_reactive::deferred_effect([tab] { return std::pair(tab.progress.get(), tab.title.get()); },
        [tab, alive, held](const std::pair<LoadState, std::string>&) {
            // True while a callback is already waiting. If progress goes to 0.3, then 0.6, and
            // then the title changes before the frame, only the first change schedules; the
            // callback clears the flag and reads the latest values, 0.6 and the new title.
            if (std::exchange(*held, true))
                return;
            qel_core::frames::run_at_next_frame(
                [tab, alive, held] {
                    *held = false;
                    if (!alive)
                        return;
                    qel_reactive::batch([&] {
                        // Compared before being set, so that a value which changed and came back
                        // before the frame does not wake the chrome for nothing.
                        if (LoadState now = tab.progress.get_untracked(); tab.shown_progress.get_untracked() != now)
                            tab.shown_progress.set(now);
                        if (std::string now = tab.title.get_untracked(); tab.shown_title.get_untracked() != now)
                            tab.shown_title.set(std::move(now));
                    });
                },
                shown_state_wait_ms);
        });
    qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), [alive] { alive.end(); });
}

} // namespace

// Runs as one batch, so readers do not see, for example, the new back state beside the old
// progress.
void apply_web_state(const TabState& tab, const NavigationState& state)
{
    qel_reactive::batch([&] {
        tab.can_go_back.set(state.can_go_back);
        tab.can_go_forward.set(state.can_go_forward);
        apply_title(tab, state);
        // Read before `progress` is overwritten: the new value is worked out from both the old and
        // the new loading flag and progress, not from the report alone.
        LoadState previous = tab.progress.get_untracked();
        tab.progress.set(
            wayvane_model::load_progress_value(previous.loading, state.loading, previous.progress, state.progress));
    });
}

// Must run under the owner that is to hold the tab, because the signals, effects and cleanup end
// with it. An id without a pending entry gives a blank tab with no opener, as does text that is
// not a tab id, which falls back to the default `TabId`.
TabState tab_state_new(const Browser& browser, std::string_view id)
{
    TabId number = parse_tab_id(id).value_or(TabId {});
    NewTab opened = browser.pending_tabs.with_untracked([&](const auto& pending) {
        auto it = pending.find(number);
        return it == pending.end() ? NewTab {} : it->second;
    });
    bool selected_now = browser.selected().get_untracked() == std::optional<std::string>(std::string(id));
    std::string url = opened.url.empty() ? std::string("about:blank") : internal_url(opened.url);
    // Quiet means that no load starts now. An empty address is quiet; a lazy tab with an address
    // is quiet unless it is already selected; a tab that is not lazy loads at once even in the
    // background.
    bool quiet = opened.url.empty() || (opened.lazy && !selected_now);
    // A tab that loads at once starts with the progress of a load just begun, so the chrome shows
    // it as loading before the view has reported anything.
    LoadState progress = quiet ? LoadState { false, 0.0 } : wayvane_model::load_progress_value(false, true, 0.0, 0.0);
    // The preferences only supply starting values. They are read untracked so that a later change
    // of the zoom or desktop setting does not rerun whatever is creating the tab.
    int64_t zoom = qel_reactive::untrack([] { return settings::zoom_pref.get(); });
    bool desktop = qel_reactive::untrack([] { return settings::sites_desktop_pref.get(); });

    TabState tab;
    tab.opener = opened.opener;
    tab.url = create_signal(url);
    tab.title = create_signal(opened.title);
    tab.favicon = create_signal<std::optional<SharedBytes>>(std::nullopt);
    tab.can_go_back = create_signal(false);
    tab.can_go_forward = create_signal(false);
    tab.progress = create_signal(progress);
    tab.shown_progress = create_signal(progress);
    tab.shown_title = create_signal(opened.title);
    // `blank` and `live` are separate: a lazy background tab has an address, so it is neither
    // blank nor live, while a tab opened without an address is blank and not live.
    tab.blank = create_signal(opened.url.empty());
    tab.live = create_signal(!quiet);
    tab.back_to_new_tab_page = create_signal(false);
    tab.typed = create_signal(false);
    tab.zoom = create_signal(zoom);
    tab.desktop = create_signal(desktop);
    tab.pending_finish = create_signal(false);
    tab.load_request = create_signal<uint64_t>(0);
    tab.back_request = create_signal<uint64_t>(0);
    tab.forward_request = create_signal<uint64_t>(0);
    tab.reload_request = create_signal<uint64_t>(0);
    tab.stop_request = create_signal<uint64_t>(0);
    tab.page_focus_wanted = create_signal(false);
    tab.web_view = browser_services().make_page_agent(number);
    tab.navigation_count = create_signal<uint64_t>(0);
    tab.snapshot = create_signal<std::optional<SharedBytes>>(std::nullopt);
    tab.snapshot_page = create_signal<uint64_t>(0);
    tab.scroll = create_signal(ScrollMetrics {});
    tab.web_state = create_signal(NavigationState {});
    tab.load_error = create_signal<std::optional<TabLoadError>>(std::nullopt);
    tab.restore_scroll = create_signal(0.0);
    tab.viewed = create_signal(browser_now());
    tab.renderer_crashed_at = create_signal<int64_t>(-2);
    tab.fallback_url = create_signal<std::optional<std::string>>(std::nullopt);
    tab.replacing_failed_load = create_signal<std::optional<std::string>>(std::nullopt);
    tab.visited_page = create_signal<std::optional<std::string>>(std::nullopt);
    tab.awaiting_page = create_signal(false);
    tab.stopped_load = create_signal<std::optional<std::string>>(std::nullopt);
    tab.blocked_count = create_signal<uint64_t>(0);
    tab.certificate_trusted = create_signal(true);
    tab.refused_window = create_signal<std::optional<std::string>>(std::nullopt);
    tab.page_shown = create_signal(false);
    tab.id = number;
    tab.private_tab = opened.private_tab;
    if (tab.private_tab)
        join_private_session();

    // A load that starts (the loading flag turning on) begins a new count of blocked requests, whoever started it: the
    // address bar, a link the page followed on its own, a reload or a history step. A load fast enough never shows the
    // flag on; its page's commit begins it then (on_page_committed).
    qel_reactive::deferred_effect([state = tab.web_state] { return state.get().loading; },
        [tab, was_loading = std::make_shared<bool>(false)](bool loading) {
            // Only the step from not loading to loading resets the count. For the flags false,
            // true, true, false, true it is reset twice, at the second and the last. The previous
            // flag sits behind a shared pointer so that it lasts from one run to the next.
            if (loading && !*was_loading)
                tab.blocked_count.set(0);
            *was_loading = loading;
        });
    qel_reactive::deferred_effect([state = tab.web_state] { return state.get(); },
        [tab](const NavigationState& state) { apply_web_state(tab, state); });
    follow_at_next_frame(tab);

    // Filing the record and dropping the pending entry happen in one batch, so a reader does not
    // find the tab in both maps or in neither.
    qel_reactive::batch([&] {
        browser.tabs.update([&](auto& tabs) { tabs.insert_or_assign(number, tab); });
        browser.pending_tabs.update([&](auto& pending) { pending.erase(number); });
    });
    qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), [tabs = browser.tabs, number] {
        qel_reactive::untrack([&] {
            // When a whole window closes, the `tabs` signal may be gone before this cleanup runs,
            // so the map is changed only if it can still be read.
            if (tabs.try_with([](const auto&) {}))
                tabs.update([&](auto& map) { map.erase(number); });
        });
    });
    return tab;
}

namespace {

// The tab's record; none while it has none.
std::optional<TabState> find_tab(const std::unordered_map<TabId, TabState>& tabs, TabId id)
{
    auto it = tabs.find(id);
    return it == tabs.end() ? std::nullopt : std::optional<TabState>(it->second);
}

} // namespace

// None when nothing is selected, and also when the selected tab has no record yet. The record
// returned is a copy of signal handles, so it keeps showing current values after the map is
// released.
std::optional<TabState> selected_tab(const Browser& browser)
{
    std::optional<TabId> selected = selected_tab_id(browser.tabs_model);
    if (!selected)
        return std::nullopt;
    return browser.tabs.with([&](const auto& tabs) { return find_tab(tabs, *selected); });
}

std::optional<TabState> selected_tab_untracked(const Browser& browser)
{
    return qel_reactive::untrack([&] { return selected_tab(browser); });
}

void show_library(const Browser& browser, LibrarySection section)
{
    browser.library_section.set(section);
}

std::optional<TabState> tab_by_id(const Browser& browser, std::string_view id)
{
    auto number = parse_tab_id(id);
    return number ? tab_by_id(browser, *number) : std::nullopt;
}

std::optional<TabState> tab_by_id(const Browser& browser, TabId id)
{
    return browser.tabs.with([&](const auto& tabs) { return find_tab(tabs, id); });
}

std::optional<TabState> tab_by_id_untracked(const Browser& browser, std::string_view id)
{
    auto number = parse_tab_id(id);
    return number ? tab_by_id_untracked(browser, *number) : std::nullopt;
}

std::optional<TabState> tab_by_id_untracked(const Browser& browser, TabId id)
{
    return browser.tabs.with_untracked([&](const auto& tabs) { return find_tab(tabs, id); });
}

std::string tab_url(const TabState& tab)
{
    return public_url(tab.url.get());
}

std::string tab_url_untracked(const TabState& tab)
{
    return public_url(tab.url.get_untracked());
}

// The error holds its address in public form already, so it is returned as it stands, while the
// tab's own address is converted by `tab_url`.
std::string tab_shown_url(const TabState& tab)
{
    auto failed = tab.load_error.with([](const std::optional<TabLoadError>& error) {
        return error && !error->url.empty() ? std::optional<std::string>(error->url) : std::nullopt;
    });
    return failed ? *failed : tab_url(tab);
}

// A blank tab can still hold a page's address, the one `tab_can_go_forward` offers to return to,
// so the address alone does not prove that a page is shown.
bool tab_has_page(const TabState& tab)
{
    if (tab.blank.get())
        return false;
    return tab.url.with([](const std::string& url) { return is_page_address(url); });
}

// If a tab on page A fails to load page B and the view still reports A, the result is A. It is
// none when the view reports B itself or no page address, when the tab sleeps and so has no view,
// and after a crash, which is not a failed load.
std::optional<std::string> page_under_load_error(const TabState& tab)
{
    auto failed = tab.load_error.with([](const std::optional<TabLoadError>& error) {
        return error && error->kind != TabErrorKind::Crashed && !error->url.empty()
            ? std::optional<std::string>(internal_url(error->url))
            : std::nullopt;
    });
    // The failed address was turned into internal form above because the view reports internal
    // addresses; comparing a public form with them would miss a match in fixture mode.
    if (!failed || !tab.live.get())
        return std::nullopt;
    std::string shown = tab.web_state.with([](const NavigationState& state) { return state.url; });
    if (!is_page_address(shown) || shown == *failed)
        return std::nullopt;
    return shown;
}

// Back has three possible targets: an earlier page in the view's history, the new tab page the tab
// started from, or the page still lying under an error page. A blank tab has none of them.
bool tab_can_go_back(const TabState& tab)
{
    if (tab.blank.get())
        return false;
    return tab.can_go_back.get() || tab.back_to_new_tab_page.get() || page_under_load_error(tab);
}

// A blank tab that still holds a page's address can go forward to it, even though the view itself
// reports no forward step.
bool tab_can_go_forward(const TabState& tab)
{
    if (tab.can_go_forward.get())
        return true;
    if (tab.blank.get())
        return tab.url.with([](const std::string& url) { return is_page_address(url); });
    return false;
}

namespace {

std::string localized(std::string_view key)
{
    return qel_localization_ui::localized_text_resolve(qel_localization_ui::localized_text_new(key));
}

} // namespace

// Picks the first that applies: the failed address, the page's title, the page's address in short
// form, or the localized name of an empty tab.
std::string tab_title(const TabState& tab)
{
    if (tab_has_page(tab)) {
        // A failed load has no title of its own; the title held is the page's before it.
        auto failed = tab.load_error.with([](const std::optional<TabLoadError>& error) {
            return error && !error->url.empty() ? std::optional<std::string>(error->url) : std::nullopt;
        });
        if (failed)
            return wayvane_model::address_display_text(*failed, wayvane_model::AddressForm::Short);
        std::string title = tab.shown_title.get();
        // Titles from navigation states arrive trimmed, but one given when the tab was opened is
        // kept as it came, so a title of spaces alone has to be caught here.
        if (!qel::utf8::trim(title).empty())
            return title;
        return wayvane_model::address_display_text(tab_url(tab), wayvane_model::AddressForm::Short);
    }
    return localized(tab.private_tab ? "private_tab" : "new_tab");
}

std::string tab_title_by_id(const Browser& browser, std::string_view id)
{
    auto tab = tab_by_id(browser, id);
    return tab ? tab_title(*tab) : std::string();
}

// With no selection the comparison is false for any id, the empty one included.
bool tab_is_selected(const Browser& browser, std::string_view id)
{
    return browser.selected().with([&](const std::optional<std::string>& selected) { return selected == id; });
}

// Follows the order of the tab strip, since the map has none. Ids that do not parse and tabs
// without a record are left out, so the result can be shorter than the order and its positions
// must not be used as positions in the strip.
std::vector<TabState> open_tabs(const Browser& browser)
{
    std::vector<std::string> order = browser.order().get();
    std::vector<TabState> found;
    browser.tabs.with([&](const auto& tabs) {
        for (const auto& number : tab_ids_of(order)) {
            if (auto tab = number ? find_tab(tabs, *number) : std::nullopt)
                found.push_back(*tab);
        }
    });
    return found;
}

// Reads the map and each tab's `live` signal, so a caller that tracks it reruns when a tab is
// added or removed and also when one falls asleep or wakes.
size_t count_live_tabs(const Browser& browser)
{
    auto tabs = browser.tabs.get();
    size_t live = 0;
    for (const auto& [number, tab] : tabs)
        live += tab.live.get() ? 1 : 0;
    return live;
}

// Read untracked: an effect that calls this is not rerun when the selection changes. False when no
// tab is selected.
bool selected_tab_is_private(const Browser& browser)
{
    auto tab = selected_tab_untracked(browser);
    return tab && tab->private_tab;
}

wayvane_model::SearchEngine current_search_engine()
{
    return wayvane_model::search_engine_for(settings::search_engine_pref.get(), settings::search_custom_pref.get());
}

wayvane_model::UserAgentChoice current_user_agent()
{
    return wayvane_model::user_agent_for_preset(
        settings::sites_user_agent_pref.get(), settings::sites_user_agent_custom_pref.get());
}

std::optional<std::string> page_user_agent(bool desktop)
{
    std::string choice = settings::sites_user_agent_pref.get();
    if (desktop)
        choice = std::string(wayvane_model::desktop_choice(choice));
    auto agent = wayvane_model::user_agent_for_preset(choice, settings::sites_user_agent_custom_pref.get());
    if (auto* text = std::get_if<wayvane_model::UserAgentChoice::Text>(&agent.value))
        return std::move(text->user_agent);
    return std::nullopt;
}

// Empty for a tab without a page. A failed address goes through the same steps as a loaded one, so
// a search that failed to load still shows its words.
std::string address_bar_text(const Browser& browser)
{
    auto tab = selected_tab(browser);
    if (!tab || !tab_has_page(*tab))
        return {};
    std::string url = tab_shown_url(*tab);
    // A results page of the current engine shows what was searched for: after a search for "red
    // shoes" the bar holds those two words instead of the long address. Another engine's results
    // page is not matched and shows its address.
    if (auto terms = wayvane_model::search_terms_in_url(current_search_engine(), url))
        return *terms;
    auto form
        = settings::address_full_pref.get() ? wayvane_model::AddressForm::Full : wayvane_model::AddressForm::Short;
    return wayvane_model::address_display_text(url, form);
}

std::vector<std::pair<std::string, std::string>> closed_tab_list(const Browser& browser)
{
    // Read only to subscribe the caller, as the cell borrowed below cannot do that. The cell keeps
    // the oldest entry first, hence the walk from its end.
    browser.closed_tabs_version.get();
    std::vector<std::pair<std::string, std::string>> list;
    auto closed = browser.closed_tabs->borrow();
    for (auto it = closed->rbegin(); it != closed->rend(); ++it)
        list.emplace_back(it->title, it->url);
    return list;
}

size_t closed_tab_count(const Browser& browser)
{
    browser.closed_tabs_version.get();
    return browser.closed_tabs->borrow()->size();
}

// Clears what depended on the view: its back and forward steps, the typed mark and any running
// progress. The address, title and icon are left alone, so the tab looks the same in the strip.
void put_tab_to_sleep(const TabState& tab)
{
    qel_reactive::batch([&] {
        // A tab already asleep is left as it is. Without this check a second call could replace
        // the saved scroll position with a later, unrelated one.
        if (!tab.live.get_untracked())
            return;
        // Where the page was scrolled to, so that waking the tab takes the reader back there.
        tab.restore_scroll.set(tab.scroll.get_untracked().position);
        tab.live.set(false);
        tab.can_go_back.set(false);
        tab.can_go_forward.set(false);
        tab.typed.set(false);
        tab.progress.set(LoadState { false, 0.0 });
    });
}

} // namespace qelapp::browser
