// GCC 12 reports the moves of std::expected inside the library worker's reply as possibly uninitialized; they are
// not (the value is always emplaced before it is moved from).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "browser/navigation.hpp"

#include "browser/private_session.hpp"
#include "browser/tabs.hpp"
#include "browser/tasks.hpp"
#include "favicons/favicons.hpp"
#include "library/completions.hpp"
#include "library/jobs.hpp"
#include "qel_base/log.hpp"
#include "qel_base/log_text.hpp"
#include "qel_base/utf8.hpp"
#include "qel_reactive/effect.hpp"
#include "settings/prefs.hpp"

#include <algorithm>
#include <limits>

namespace qelapp::browser {

namespace {

using qel_piece_webview::content::LoadErrorKind;

// The progress state for a load that begins now. The model gets the previous loading flag and
// progress along with the new ones, so the result can depend on whether a load was already
// running. finished_load is the counterpart, with progress 1.0.
LoadState starting_load(const TabState& tab)
{
    LoadState previous = tab.progress.get_untracked();
    return wayvane_model::load_progress_value(previous.loading, true, previous.progress, 0.0);
}

LoadState finished_load(const TabState& tab)
{
    LoadState previous = tab.progress.get_untracked();
    return wayvane_model::load_progress_value(previous.loading, false, previous.progress, 1.0);
}

// Advances a counter whose changes matter more than its value. request_suggestions hands the
// raised query_serial to its tasks as the generation of their query.
void bump(Signal<uint64_t> counter)
{
    counter.update([](uint64_t& value) { ++value; });
}

// Untracked, so that a caller running inside an effect does not come to depend on the preference.
bool pref_on(const settings::TypedPref<bool>& pref)
{
    return qel_reactive::untrack([&] { return pref.get(); });
}

// The tab's page in the form the address field edits: the search terms of a results page, else the readable
// address; empty without a page.
std::string editing_text(const Browser& browser)
{
    auto tab = selected_tab_untracked(browser);
    if (!tab || !qel_reactive::untrack([&] { return tab_has_page(*tab); }))
        return {};
    std::string url = qel_reactive::untrack([&] { return tab_shown_url(*tab); });
    auto engine = qel_reactive::untrack([] { return current_search_engine(); });
    if (auto terms = wayvane_model::search_terms_in_url(engine, url))
        return *terms;
    return wayvane_model::readable_address(url);
}

// The text the address field shows while the row is highlighted. The else branch covers the
// remaining kinds of suggestion, so a new kind needs a `url` member to compile.
std::string suggestion_text(const wayvane_model::Suggestion& suggestion)
{
    return std::visit(
        [](const auto& value) -> std::string {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, wayvane_model::Suggestion::SearchTerms>)
                return value.text;
            else
                return wayvane_model::readable_address(value.url);
        },
        suggestion.value);
}

// The first open tab, in strip order, showing the address (compared as page keys; two addresses without one match).
std::optional<std::string> find_open_tab_for_address(const Browser& browser, std::string_view url)
{
    auto wanted = wayvane_model::canonical_page_url(url);
    for (const auto& id : browser.order().get_untracked()) {
        // An id in the strip whose tab cannot be found is passed over.
        auto tab = tab_by_id_untracked(browser, id);
        if (tab && wayvane_model::canonical_page_url(tab_url_untracked(*tab)) == wanted)
            return id;
    }
    return std::nullopt;
}

// The keyboard goes from the address bar to the page the bar sent somewhere, so that keys (Space, Page Down, the
// arrows) reach it.
void hand_keyboard_to_page(const Browser& browser)
{
    if (auto tab = selected_tab_untracked(browser))
        tab->page_focus_wanted.set(true);
}

} // namespace

// Starts a load in a tab, whether or not it has a live view. It clears what the previous load left
// behind (error, stop, fallback, scroll position), records the new address and then sets the view
// going. The batch lets followers see the new state as a whole instead of a half-reset tab.
void start_tab_load(const TabState& tab, std::string_view url)
{
    std::string mapped = internal_url(url);
    qel_reactive::batch([&] {
        // Has to be read before `blank` and `url` are overwritten below. A tab that shows the new
        // tab page and has no page address yet is marked, so that tab_go_back can return there
        // once the view has no history left.
        if (tab.blank.get_untracked() && !is_page_address(tab.url.get_untracked()))
            tab.back_to_new_tab_page.set(true);
        tab.blank.set(false);
        tab.pending_finish.set(false);
        tab.load_error.set(std::nullopt);
        tab.restore_scroll.set(0.0);
        // Cleared on each load. A caller that wants this or the next signal set for the new load
        // must set it after this call, as navigate_input and on_load_failed do.
        tab.fallback_url.set(std::nullopt);
        tab.replacing_failed_load.set(std::nullopt);
        tab.stopped_load.set(std::nullopt);
        tab.awaiting_page.set(true);
        tab.blocked_count.set(0);
        tab.url.set(std::move(mapped));
        tab.progress.set(starting_load(tab));
        bump(tab.navigation_count);
        // A live tab gets a load request. Another is made live instead, with `url` already set
        // above.
        if (tab.live.get_untracked())
            trigger_notify(tab.load_request);
        else
            tab.live.set(true);
    });
}

// Sends the selected tab to the address, opening a tab in the foreground when none is selected. An
// external address goes to a task and leaves the tabs as they are.
void navigate_selected(const Browser& browser, std::string_view url, bool typed)
{
    if (wayvane_model::is_external_address(url)) {
        open_externally_task(std::string(url));
        return;
    }
    auto tab = selected_tab_untracked(browser);
    if (!tab) {
        insert_new_tab(browser, NewTab {}, Select::Foreground);
        // Looked up again because the insertion is expected to have selected the new tab. If there
        // is still none, the navigation is left to a task, which gets its own copy of the address
        // since the view may not outlive this call.
        tab = selected_tab_untracked(browser);
        if (!tab) {
            deferred_navigate_task(browser, std::string(url), typed);
            return;
        }
    }
    qel_reactive::batch([&] {
        // Kept with the tab until on_load_finished reads it, resets it and passes it on to
        // page_loaded_task.
        tab->typed.set(typed);
        start_tab_load(*tab, url);
        browser.overview_open.set(false);
        show_library(browser, LibrarySection::Closed);
    });
}

// Search terms become the engine's results address; an address is first upgraded to https if the
// preference asks for it. Empty input does nothing.
void navigate_input(const Browser& browser, const wayvane_model::AddressInput& input, bool typed)
{
    if (auto* search = std::get_if<wayvane_model::AddressInput::Search>(&input.value)) {
        auto engine = qel_reactive::untrack([] { return current_search_engine(); });
        navigate_selected(browser, wayvane_model::search_url(engine, search->terms), typed);
        return;
    }
    auto* address = std::get_if<wayvane_model::AddressInput::Address>(&input.value);
    if (!address)
        return;
    std::string url
        = pref_on(settings::https_upgrade_pref) ? wayvane_model::upgrade_to_https(address->url) : address->url;
    navigate_selected(browser, url, typed);
    // Must follow navigate_selected, because start_tab_load clears fallback_url. It is set only
    // when the upgrade changed the address; on_load_failed then has the original form to go back
    // to.
    if (url != address->url) {
        if (auto tab = selected_tab_untracked(browser))
            tab->fallback_url.set(address->url);
    }
}

void end_address_edit(const Browser& browser)
{
    const AddressBar& bar = browser.address_bar;
    qel_reactive::batch([&] {
        // Raised so that answers still under way for the abandoned query carry an older generation
        // than the bar's.
        bump(bar.query_serial);
        bar.completion.set(std::nullopt);
        bar.suggestions.set({});
        bar.engine_suggestions.set({});
        bar.library_results.set(std::make_shared<const std::vector<wayvane_model::LibraryMatch>>());
        bar.highlighted.set(std::nullopt);
        if (bar.editing.get_untracked())
            bar.editing.set(false);
        std::string text = qel_reactive::untrack([&] { return address_bar_text(browser); });
        // Both texts get the same value, so that request_suggestions, if called with this text,
        // takes it for no new input and does not reopen the edit.
        bar.text.set(text);
        bar.typed_text.set(std::move(text));
    });
}

// Tries three readings in turn: the highlighted row, the completion, then the text itself. Text
// that classifies as empty returns early and leaves the edit open.
void submit_address(const Browser& browser)
{
    const AddressBar& bar = browser.address_bar;
    auto highlighted = bar.highlighted.get_untracked();
    // A copy of the list. activate_suggestion begins by emptying the bar's own list, so the row
    // passed to it must not live there.
    auto suggestions = bar.suggestions.get_untracked();
    // The index is checked because rebuild_suggestions can replace the list with a shorter one
    // without touching the highlight.
    if (highlighted && *highlighted < suggestions.size()) {
        activate_suggestion(browser, suggestions[*highlighted]);
        return;
    }
    std::string text = bar.text.get_untracked();
    auto completion = bar.completion.get_untracked();
    // The completion counts only while the field shows exactly its text. Its own address is then
    // opened, rather than one guessed again from the text.
    if (completion && completion->text == text) {
        end_address_edit(browser);
        navigate_selected(browser, completion->url, true);
        hand_keyboard_to_page(browser);
        return;
    }
    auto input = wayvane_model::classify_address_input(text);
    if (std::holds_alternative<wayvane_model::AddressInput::Empty>(input.value))
        return;
    // Overwrites the bar's text, so `text` and `input` had to be taken before it.
    end_address_edit(browser);
    navigate_input(browser, input, true);
    hand_keyboard_to_page(browser);
}

// `suggestion` must not refer to an element of the bar's own list, which end_address_edit empties
// before the suggestion is read.
void activate_suggestion(const Browser& browser, const wayvane_model::Suggestion& suggestion)
{
    end_address_edit(browser);
    if (auto* search = std::get_if<wayvane_model::Suggestion::SearchTerms>(&suggestion.value)) {
        navigate_input(
            browser, wayvane_model::AddressInput { wayvane_model::AddressInput::Search { search->text } }, true);
    } else if (auto* address = std::get_if<wayvane_model::Suggestion::OpenAddress>(&suggestion.value)) {
        navigate_selected(browser, address->url, true);
    } else if (auto* page = std::get_if<wayvane_model::Suggestion::Page>(&suggestion.value)) {
        // An open tab is switched to instead of loading its address a second time. The tab may
        // have closed or gone elsewhere since the row was built; the address then opens in the
        // selected tab.
        if (page->kind == wayvane_model::SuggestionKind::OpenTab) {
            if (auto id = find_open_tab_for_address(browser, page->url)) {
                select_tab(browser, *id);
                hand_keyboard_to_page(browser);
                return;
            }
        }
        navigate_selected(browser, page->url, true);
    }
    hand_keyboard_to_page(browser);
}

// Takes a change of the field's text: records it as typed, drops the completion and highlight that
// belonged to the old text, and starts a library search and, where allowed, a request to the
// search engine.
void request_suggestions(const Browser& browser, std::string_view text)
{
    const AddressBar& bar = browser.address_bar;
    // Taken before the batch overwrites typed_text, since `extends` compares the new text with the
    // old.
    std::string previous = bar.typed_text.get_untracked();
    // Text equal to both values is no new input, such as the text focus_address_bar or
    // end_address_edit has just put there.
    if (text == bar.text.get_untracked() && text == previous)
        return;
    bool extends = wayvane_model::query_not_shortened(previous, text);
    bool blank = qel::utf8::trim(text).empty();
    qel_reactive::batch([&] {
        bump(bar.query_serial);
        bar.text.set(std::string(text));
        bar.typed_text.set(std::string(text));
        bar.completion.set(std::nullopt);
        bar.highlighted.set(std::nullopt);
        if (!bar.editing.get_untracked())
            bar.editing.set(true);
        // With nothing but white space in the field no search follows, so the lists are emptied
        // here. Otherwise the old rows stay for now instead of vanishing at each key.
        if (blank) {
            bar.suggestions.set({});
            bar.engine_suggestions.set({});
        }
    });
    // The last query's search is stale now: if the worker has not reached it yet (busy with a write, or keys
    // typed faster than it answers), it is skipped instead of walking the library for nobody.
    qel_persistence::CancelToken superseded = std::exchange(*bar.pending_search->borrow_mut(), {});
    // The exchange left an empty token in the bar, so blank input, which returns next, does not
    // keep the cancelled one.
    superseded.cancel();
    if (blank)
        return;
    std::string query(qel::utf8::trim(text));
    // Read after the batch has raised the serial, so it identifies this query. The tasks get it to
    // tell their query from a newer one.
    uint64_t generation = bar.query_serial.get_untracked();
    bool library_on = pref_on(settings::search_library_pref);
    // Submitted even with the library preference off; the flag goes along with the query.
    auto search = library::submit_search_library(library::library_jobs_worker(), query, library_on);
    *bar.pending_search->borrow_mut() = search.cancel_token();
    library_suggestions_task(browser, query, generation, extends && library_on, std::move(search));
    // What is typed goes to the search engine only with the preference on and never from a private
    // tab. An engine that yields no suggestion address is not asked either.
    if (pref_on(settings::search_suggestions_pref) && !selected_tab_is_private(browser)) {
        auto engine = qel_reactive::untrack([] { return current_search_engine(); });
        if (auto request = wayvane_model::suggestion_url(engine, query))
            engine_suggestions_task(browser, std::move(*request), generation);
    }
}

// Merges what the bar has gathered (completion, library matches, engine suggestions) with the open
// tabs' addresses into the one list shown. It works from typed_text because move_highlight
// replaces `text` with the highlighted row's.
void rebuild_suggestions(const Browser& browser)
{
    const AddressBar& bar = browser.address_bar;
    std::string typed = bar.typed_text.get_untracked();
    auto completion = bar.completion.get_untracked();
    auto rows = bar.library_results.get_untracked();
    auto engine = bar.engine_suggestions.get_untracked();
    std::vector<std::string> open;
    for (const auto& tab : qel_reactive::untrack([&] { return open_tabs(browser); }))
        open.push_back(tab_url_untracked(tab));
    // Stands in when the shared results pointer is null. It is static so that `matches` can refer
    // to it without copying; in the other case the local `rows` keeps the results alive.
    static const std::vector<wayvane_model::LibraryMatch> s_none;
    const auto& matches = rows ? *rows : s_none;
    bar.suggestions.set(wayvane_model::resolve_address_input(
        typed, completion, matches, open, engine, browser_now(), suggestion_limits));
}

// Starts an edit with the page's text in the field and all of it selected, so that typing replaces
// it.
void focus_address_bar(const Browser& browser)
{
    const AddressBar& bar = browser.address_bar;
    std::string text = editing_text(browser);
    // The selection counts Unicode scalars, not bytes: "é" as one code point counts 1, though it
    // takes 2 bytes in UTF-8. Counted here because the text is moved away below.
    size_t length = qel::utf8::scalar_count(text);
    qel_reactive::batch([&] {
        bump(bar.query_serial);
        bar.text.set(text);
        bar.typed_text.set(std::move(text));
        bar.completion.set(std::nullopt);
        bar.suggestions.set({});
        bar.engine_suggestions.set({});
        bar.highlighted.set(std::nullopt);
        if (!bar.editing.get_untracked())
            bar.editing.set(true);
        bar.selection.set({ 0, length });
        trigger_notify(bar.focus_request);
    });
}

// Moves the highlight by one row and shows that row's text in the field. Stepping past either end
// clears the highlight first: with 3 rows, repeated down goes none, 0, 1, 2, none, 0, and up from
// none goes to 2. Returns false, with nothing changed, when there are no rows.
bool move_highlight(const Browser& browser, bool down)
{
    const AddressBar& bar = browser.address_bar;
    auto suggestions = bar.suggestions.get_untracked();
    size_t n = suggestions.size();
    if (n == 0)
        return false;
    std::optional<size_t> highlight;
    if (auto current = bar.highlighted.get_untracked()) {
        // Both directions also test the new index against n, as the list may have shrunk since the
        // highlight was set. If neither applies, the highlight stays empty.
        if (down && *current + 1 < n)
            highlight = *current + 1;
        else if (!down && *current > 0 && *current - 1 < n)
            highlight = *current - 1;
    } else {
        highlight = down ? 0 : n - 1;
    }
    std::string text;
    if (highlight)
        text = suggestion_text(suggestions[*highlight]);
    else if (auto completion = bar.completion.get_untracked())
        text = completion->text;
    else
        text = bar.typed_text.get_untracked();
    size_t caret = qel::utf8::scalar_count(text);
    qel_reactive::batch([&] {
        bar.highlighted.set(highlight);
        // Only `text` follows the highlight. typed_text keeps what the user entered, which
        // cancel_address_edit puts back.
        bar.text.set(std::move(text));
        bar.selection.set({ caret, caret });
        trigger_notify(bar.focus_request);
    });
    return true;
}

// Works in two stages. While rows are showing, the first call closes them and restores the typed
// text, and editing goes on; a call without rows ends the edit.
void cancel_address_edit(const Browser& browser)
{
    const AddressBar& bar = browser.address_bar;
    if (bar.suggestions.with_untracked([](const auto& list) { return list.empty(); })) {
        end_address_edit(browser);
        return;
    }
    qel_reactive::batch([&] {
        bump(bar.query_serial);
        bar.suggestions.set({});
        bar.completion.set(std::nullopt);
        bar.highlighted.set(std::nullopt);
        bar.text.set(bar.typed_text.get_untracked());
    });
}

// Loads the home preference if an address can be made of it, else shows the new tab page in the
// selected tab. In the latter case `url` is left alone, so that tab_history_navigate can bring the
// covered page back.
void go_home(const Browser& browser)
{
    std::string home = qel_reactive::untrack([] { return settings::home_pref.get(); });
    if (auto url = wayvane_model::address_from_input(home)) {
        navigate_selected(browser, *url, false);
        return;
    }
    auto tab = selected_tab_untracked(browser);
    if (!tab)
        return;
    qel_reactive::batch([&] {
        if (!tab->blank.get_untracked())
            tab->back_to_new_tab_page.set(false);
        tab->blank.set(true);
    });
}

// Stops while loading. Otherwise it tries in order: nothing on the new tab page, a fresh start of
// a stopped load, another try of a failed one, and last a plain reload by the view.
void reload_or_stop(const TabState& tab)
{
    if (tab.progress.get_untracked().loading) {
        qel_reactive::batch([&] {
            // A load stopped before its page came leaves the view on the page before it, or on none; the tab keeps
            // the address it was asked for.
            if (tab.awaiting_page.get_untracked()) {
                tab.awaiting_page.set(false);
                tab.stopped_load.set(tab_url_untracked(tab));
            }
            trigger_notify(tab.stop_request);
            // Marked as finished right away, without waiting for the view to report the stop.
            tab.progress.set(finished_load(tab));
        });
        return;
    }
    if (tab.blank.get_untracked())
        return;
    // Reload is the address the bar shows, not the page the view kept under it.
    if (auto stopped = tab.stopped_load.get_untracked()) {
        start_tab_load(tab, *stopped);
        return;
    }
    // The view still holds the page before the failure: reloading it would leave the failed address behind.
    if (tab.load_error.get_untracked()) {
        try_again(tab);
        return;
    }
    qel_reactive::batch([&] {
        tab.load_error.set(std::nullopt);
        trigger_notify(tab.reload_request);
        tab.progress.set(starting_load(tab));
        bump(tab.navigation_count);
    });
}

void tab_go_back(const TabState& tab)
{
    if (tab.blank.get_untracked())
        return;
    // A load that failed before it replaced the page left the view on the page before it: back from the error page is
    // that page. Stepping back in the view's history would skip it.
    if (auto before = qel_reactive::untrack([&] { return page_under_load_error(tab); })) {
        // The view already holds this page, so no request goes to it; only the tab's error and
        // address change.
        qel_reactive::batch([&] {
            tab.load_error.set(std::nullopt);
            tab.url.set(std::move(*before));
            bump(tab.navigation_count);
        });
        return;
    }
    qel_reactive::batch([&] {
        tab.load_error.set(std::nullopt);
        tab.stopped_load.set(std::nullopt);
        // The view is asked to step back if it can, or if the tab did not begin on the new tab
        // page. Only a tab with that mark and no history left returns to the new tab page.
        if (tab.can_go_back.get_untracked() || !tab.back_to_new_tab_page.get_untracked()) {
            trigger_notify(tab.back_request);
            bump(tab.navigation_count);
        } else {
            back_to_new_tab_page_task(tab);
        }
    });
}

// Goes forward. A new tab page laid over a page address, as go_home leaves it, counts as the step
// before that page, so forward uncovers the page instead of moving in the view's history.
void tab_history_navigate(const TabState& tab)
{
    if (tab.blank.get_untracked() && is_page_address(tab.url.get_untracked())) {
        tab.blank.set(false);
        ensure_tab_loaded(tab);
        return;
    }
    qel_reactive::batch([&] {
        tab.load_error.set(std::nullopt);
        tab.stopped_load.set(std::nullopt);
        trigger_notify(tab.forward_request);
        bump(tab.navigation_count);
    });
}

// A live tab whose error names an address loads that address afresh. Otherwise the error is just
// cleared and ensure_tab_loaded takes over. Without an error nothing happens.
void try_again(const TabState& tab)
{
    auto error = tab.load_error.get_untracked();
    if (!error)
        return;
    if (tab.live.get_untracked() && !error->url.empty()) {
        // `error` is a local copy, so its address stays valid while start_tab_load clears the
        // tab's own error.
        start_tab_load(tab, error->url);
        return;
    }
    tab.load_error.set(std::nullopt);
    ensure_tab_loaded(tab);
}

// An out-of-range percentage is clamped rather than refused. It is also kept for the site, unless
// the address has no host; the zoom then applies to the tab alone.
void set_page_zoom(const TabState& tab, int64_t percent)
{
    percent = std::clamp(percent, min_zoom_percent, max_zoom_percent);
    tab.zoom.set(percent);
    if (auto host = wayvane_model::normalized_host(tab_url_untracked(tab)))
        keep_tab_site_zoom(tab, *host, percent);
}

void store_site_zoom(std::string_view host, int64_t percent)
{
    settings::set_site_zoom(host, percent);
}

void on_load_finished(const Browser& browser, const TabState& tab)
{
    // Read before the batch resets it. The mark belongs to this load only and is dropped even if
    // the load failed.
    bool typed = tab.typed.get_untracked();
    qel_reactive::batch([&] {
        tab.typed.set(false);
        bump(tab.navigation_count);
    });
    // A failed or stopped load shows no page of its own: nothing to record.
    if (tab.load_error.get_untracked() || tab.stopped_load.get_untracked())
        return;
    double position = tab.restore_scroll.get_untracked();
    // A position of 1 or less is treated as the top. The value is cleared once taken, so that a
    // later finish, as after a reload, does not scroll there again.
    if (position > 1) {
        tab.restore_scroll.set(0.0);
        scroll_restore_task(tab, position);
    }
    page_loaded_task(browser, tab, typed);
}

// Either starts a second load with the address as typed or records the failure for the tab to
// show. A certificate failure that comes with its certificate also starts the question whether to
// go on.
void on_load_failed(const Browser&, const TabState& tab, const qel_piece_webview::content::notice::LoadError& notice,
    std::optional<std::string> certificate)
{
    std::string failed = notice.url.empty() ? tab_url_untracked(tab) : public_url(notice.url);
    // An error value beyond the name table is logged under the table's last name instead of
    // reading past its end.
    size_t kind_index
        = std::min<size_t>(size_t(notice.error), qel_piece_webview::content::load_error_kind_names.size() - 1);
    QEL_LOG_WARN(log_target, "load failed ({}, {}): {}", qel_piece_webview::content::load_error_kind_names[kind_index],
        notice.code, qel::log::bounded_text(notice.text));
    // Only an https connection that could not be made at all falls back to the address as typed; a certificate or
    // secure-connection failure is shown, never silently downgraded.
    bool unreachable = notice.error == LoadErrorKind::Timeout || notice.error == LoadErrorKind::Connection;
    if (unreachable) {
        if (auto fallback = tab.fallback_url.get_untracked()) {
            qel_reactive::batch([&] {
                // This clears fallback_url, so a failure of the second load is shown and cannot
                // start a third. `fallback` is a copy and survives the clearing.
                start_tab_load(tab, *fallback);
                // Set after start_tab_load, which clears it, and taken from `url`, which by now
                // holds the new load's address. on_view_address uses it to undo a late report from
                // the failed load.
                tab.replacing_failed_load.set(tab.url.get_untracked());
            });
            return;
        }
    }
    TabLoadError error { failed, tab_error_kind(notice.error), notice.code, notice.text, std::nullopt };
    bool ask_bypass = notice.error == LoadErrorKind::Certificate && certificate;
    if (ask_bypass) {
        error.certificate = std::move(certificate);
        error.bypass = CertificateBypass::Asking;
    }
    error.redirect_loop = notice.redirect_loop;
    // Copied because `error` is moved into the signal below, while the bypass task still needs the
    // details.
    TabLoadError asked = error;
    qel_reactive::batch([&] {
        tab.awaiting_page.set(false);
        tab.load_error.set(std::move(error));
        tab.visited_page.set(std::nullopt);
        tab.progress.set(finished_load(tab));
    });
    // The task gets the address as the view reported it when there is one, not the public_url form
    // kept in the error.
    if (ask_bypass)
        certificate_bypass_task(tab, notice.url.empty() ? asked.url : notice.url, std::move(asked));
}

void on_view_address(const TabState& tab)
{
    // A load that fails leaves the view on the page it had before, or on none in a new tab, and that is the address
    // it reports. The tab keeps the address that failed: the bar, the tab's title and the saved session show it, so
    // that it can be corrected or tried again, also in a later run. When another load has already taken the failed
    // one's place (the address as typed after an unreachable upgrade), the tab keeps that load's address instead.
    std::optional<std::string> kept = tab.replacing_failed_load.get_untracked();
    // Used up by a single report, so that later reports of the new load are not overruled.
    if (kept)
        tab.replacing_failed_load.set(std::nullopt);
    if (auto error = tab.load_error.get_untracked(); error && !error->url.empty())
        kept = internal_url(error->url);
    // The last match wins: a stopped load's address comes before a failed one's, and that before
    // the replacement's.
    if (auto stopped = tab.stopped_load.get_untracked())
        kept = internal_url(*stopped);
    if (kept && tab.url.get_untracked() != *kept)
        tab.url.set(std::move(*kept));
}

void on_page_committed(const TabState& tab)
{
    qel_reactive::batch([&] {
        tab.blocked_count.set(0);
        // The new page's own report of its address follows; a failed load's report came before the commit, if at all.
        tab.replacing_failed_load.set(std::nullopt);
        // From here on a stop leaves this page in place: reload_or_stop records a stopped load
        // only while the tab still waits for its page.
        tab.awaiting_page.set(false);
        if (tab.stopped_load.get_untracked())
            tab.stopped_load.set(std::nullopt);
        if (tab.refused_window.get_untracked())
            tab.refused_window.set(std::nullopt);
        if (!tab.page_shown.get_untracked())
            tab.page_shown.set(true);
    });
}

// The page stayed, so the navigation that was to replace it is undone: its typed mark and fallback
// are dropped, and the tab takes back the address in `page`, unless that is empty.
void on_leave_refused(const TabState& tab, std::string_view page)
{
    qel_reactive::batch([&] {
        tab.typed.set(false);
        tab.awaiting_page.set(false);
        tab.fallback_url.set(std::nullopt);
        tab.replacing_failed_load.set(std::nullopt);
        if (!page.empty() && tab.url.get_untracked() != page)
            tab.url.set(std::string(page));
        if (tab.progress.get_untracked().loading)
            tab.progress.set(finished_load(tab));
    });
}

// After a first crash the selected tab is loaded again. A further crash within
// crash_repeat_window_ms shows the crash error instead, so a page that brings its renderer down
// each time does not reload without end.
void on_renderer_gone(const Browser& browser, const TabState& tab)
{
    int64_t now = browser_now();
    int64_t previous = tab.renderer_crashed_at.get_untracked();
    tab.renderer_crashed_at.set(now);
    int64_t distance = 0;
    // On overflow the builtin stores a wrapped result, so the distance is pinned to the end the
    // true difference lies beyond. The minimum counts as a repeat, as does any negative distance
    // after the clock was set back; the maximum does not.
    if (__builtin_sub_overflow(now, previous, &distance))
        distance = previous > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    if (tab.live.get_untracked())
        put_tab_to_sleep(tab);
    if (distance <= crash_repeat_window_ms) {
        tab.load_error.set(TabLoadError { tab_url_untracked(tab), TabErrorKind::Crashed, 0, {}, std::nullopt });
        return;
    }
    // A tab in the background is not loaded again here.
    if (selected_tab_id_untracked(browser.tabs_model) == tab.id)
        deferred_load_task(tab);
}

// The site data is cleared by a task, which may still be running when this returns.
void clear_website_data()
{
    favicons::clear_favicons();
    clear_site_data_task();
}

} // namespace qelapp::browser
