// GCC 12 reports the moves of std::expected inside the library worker's reply as possibly uninitialized; they are
// not (the value is always emplaced before it is moved from).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "browser/tasks.hpp"

#include "browser/navigation.hpp"
#include "browser/private_session.hpp"
#include "browser/tabs.hpp"
#include "favicons/favicons.hpp"
#include "library/completions.hpp"
#include "library/jobs.hpp"
#include "library/revision.hpp"
#include "qel_base/log.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_base/strict_json.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/present/dialogs.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_pieces/kinds/confirm_spec.hpp"
#include "qel_url/host_display.hpp"
#include "settings/prefs.hpp"
#include "store/stored_forms.hpp"
#include "wayvane_model/address.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

namespace qelapp::browser {

using qel_core::present::past_key_frame;
using qel_core::present::sleep;
using qel_core::present::spawn_local_task;

const std::string_view favicon_collector_script = R"JS((function () {
  var icons = [];
  var links = document.querySelectorAll('link[rel]');
  for (var i = 0; i < links.length; i++) {
    var link = links[i];
    var rel = (link.getAttribute('rel') || '').toLowerCase();
    if (rel.indexOf('icon') < 0 || !link.href)
      continue;
    icons.push({ href: link.href, rel: rel, sizes: link.getAttribute('sizes') || '',
      type: link.getAttribute('type') || '' });
  }
  var meta = document.querySelector('meta[name="theme-color"]');
  return { icons: icons, theme: meta ? (meta.getAttribute('content') || '') : '' };
})())JS";

namespace {

std::string error_text(const qel_piece_webview::WebViewError& error)
{
    return qel_piece_webview::webview_error_text(error);
}

// The JSON text of a string value, unwrapped; none for any other value.
std::optional<std::string> json_string(std::string_view json)
{
    auto parsed = qel::parse_strict_json(json);
    if (!parsed || !parsed->is_string())
        return std::nullopt;
    return *parsed->as_string();
}

qel::Task<bool> confirm(qel_pieces::ConfirmSpec spec, bool destructive)
{
    using namespace qel_core::present;
    dialog::Alert alert;
    alert.title = std::move(spec.title);
    alert.message = std::move(spec.message);
    alert.buttons = {
        DialogButton { std::move(spec.cancel_label), ButtonRole::Cancel },
        DialogButton { std::move(spec.confirm_label), destructive ? ButtonRole::Destructive : ButtonRole::Default },
    };
    DialogAnswer answer = co_await present_dialog(DialogSpec(std::move(alert)));
    auto* chosen = std::get_if<answer::ButtonChosen>(&answer);
    co_return chosen && chosen->index == 1;
}

qel_localization_ui::LocalizedText text_of(std::string_view key)
{
    return qel_localization_ui::localized_text_new(key);
}

} // namespace

std::optional<SharedBytes> snapshot_bytes(std::string_view reply)
{
    auto base64 = json_string(reply);
    if (!base64)
        return std::nullopt;
    auto bytes = qel_piece_webview::decode_snapshot_base64(*base64);
    if (!bytes || bytes->empty())
        return std::nullopt;
    return std::make_shared<const std::string>(bytes->begin(), bytes->end());
}

bool tab_shows_page(const TabState& tab)
{
    return tab.live.get_untracked() && !tab.blank.get_untracked();
}

qel::Task<void> tab_snapshot(TabState tab)
{
    uint64_t page = tab.navigation_count.get_untracked();
    std::string request = "{\"operation\":\"snapshot\",\"width\":" + qel::format_integer(snapshot_width) + "}";
    auto reply = co_await tab.web_view->data_request(std::move(request));
    // Nor for a tab closed meanwhile.
    if (!reply || !tab.navigation_count.try_get_untracked())
        co_return;
    if (auto bytes = snapshot_bytes(*reply)) {
        tab.snapshot.set(std::move(*bytes));
        tab.snapshot_page.set(page);
    }
}

namespace {

qel::Task<void> deferred_load(TabState tab)
{
    co_await sleep(0);
    ensure_tab_loaded(tab);
}

qel::Task<void> deferred_navigate(Browser browser, std::string url, bool typed)
{
    co_await sleep(0);
    auto tab = selected_tab_untracked(browser);
    if (!tab)
        co_return;
    tab->typed.set(typed);
    start_tab_load(*tab, url);
}

qel::Task<void> page_loaded(Browser browser, TabState tab, bool typed)
{
    uint64_t page = tab.navigation_count.get_untracked();
    std::string url = tab_url_untracked(tab);
    std::string title = tab.title.get_untracked();
    auto visit = wayvane_model::visit_for_page(url, title,
        typed ? wayvane_model::VisitSource::Typed : wayvane_model::VisitSource::Link,
        tab.private_tab ? wayvane_model::TabPrivacy::Private : wayvane_model::TabPrivacy::Normal);
    // A load that ends on the page the tab last recorded, with nothing between, is that visit again (a reload, or a
    // page reloading itself every few milliseconds, which wrote a visit each time); an address typed again is a visit.
    std::optional<std::string> recorded = visit ? std::optional(visit->url) : std::nullopt;
    if (visit && !visit->typed && tab.visited_page.get_untracked() == recorded)
        visit.reset();
    else if (tab.visited_page.get_untracked() != recorded)
        tab.visited_page.set(std::move(recorded));
    if (visit) {
        auto result = co_await library::submit_record_visit(
            library::library_jobs_worker(), std::move(visit->url), std::move(visit->title), visit->typed);
        if (!result) {
            QEL_LOG_WARN(log_target, "recording a visit failed: {}", result.error().text());
            library::note_failed_write(result.error());
        }
        library::counter_increment(library::library_revision());
    }
    // The tab, or its window, may have been closed while the visit was written or the icons read: it is kept no
    // longer.
    auto gone = [&] { return !tab.navigation_count.try_get_untracked(); };
    if (gone())
        co_return;
    if (auto host = wayvane_model::normalized_host(url))
        tab.zoom.set(tab_site_zoom(tab, *host));
    // A page the tab has left or is leaving has no icons to read (the view would answer from the next page, in the
    // middle of its load, which reads its own once loaded) and no snapshot to take.
    auto stayed = [&] {
        return tab.navigation_count.try_get_untracked() == std::optional(page)
            && !tab.web_state.get_untracked().loading;
    };
    if (stayed()) {
        auto icons = co_await tab.web_view->evaluate(std::string(favicon_collector_script));
        if (gone())
            co_return;
        if (icons)
            favicons::favicon_from_page(tab.favicon, url, *icons, tab.private_tab);
    }
    if (tab.pending_finish.get_untracked())
        tab.pending_finish.set(false);
    if (!stayed())
        co_return;
    co_await sleep(snapshot_after_load_ms);
    // Only of a page that stayed: one the tab has left or is leaving would be drawn again, at the cost of the next
    // page's load, and the page after it takes its own. Nor of a page out of sight: the page would be drawn once more
    // for nothing; the overview takes it when it opens.
    auto in_sight = [&] {
        return browser.overview_open.try_get_untracked() == std::optional<bool>(true)
            || try_selected_tab_id_untracked(browser.tabs_model) == tab.id;
    };
    if (stayed() && tab_shows_page(tab) && tab.snapshot_page.get_untracked() != page && in_sight())
        co_await tab_snapshot(tab);
}

qel::Task<void> scroll_restore(TabState tab, double y)
{
    co_await tab.web_view->evaluate("window.scrollTo(0, " + qel::format_shortest(y) + ")");
}

qel::Task<void> clear_site_data()
{
    auto cleared = co_await browser_services().clear_website_data();
    if (cleared)
        co_return;
    QEL_LOG_WARN(log_target, "clearing website data failed: {}", cleared.error());
    using namespace qel_core::present;
    dialog::Alert alert;
    alert.title = qel_localization_ui::localized_text_resolve(text_of("clear_website_data_failed"));
    alert.message = qel_localization_ui::localized_text_resolve(qel_localization_ui::localized_text_arg_text(
        text_of("clear_website_data_failed_message"), "error", cleared.error()));
    alert.buttons
        = { DialogButton { qel_localization_ui::localized_text_resolve(text_of("qel_ok")), ButtonRole::Default } };
    co_await present_dialog(DialogSpec(std::move(alert)));
}

std::vector<wayvane_model::LibraryMatch> as_matches(std::vector<library::LibraryEntry> entries)
{
    std::vector<wayvane_model::LibraryMatch> matches;
    matches.reserve(entries.size());
    for (auto& entry : entries) {
        matches.push_back(wayvane_model::LibraryMatch { std::move(entry.url), std::move(entry.title), entry.last_visit,
            entry.visits, entry.typed, entry.bookmarked });
    }
    return matches;
}

// Whether the answers of this query are still wanted: not when the user typed on, nor when the window went away while
// the query was out.
bool current_query(const AddressBar& bar, uint64_t generation)
{
    return bar.query_serial.try_get_untracked() == std::optional<uint64_t>(generation);
}

qel::Task<void> library_suggestions(Browser browser, std::string query, uint64_t generation, bool complete,
    qel_persistence::Reply<std::vector<library::LibraryEntry>> reply)
{
    auto result = co_await reply;
    // The rows change the list under the field: the character just typed is drawn first.
    co_await past_key_frame();
    std::vector<wayvane_model::LibraryMatch> matches;
    if (result)
        matches = as_matches(std::move(*result));
    else if (result.error().kind != qel_persistence::ErrorKind::Cancelled)
        QEL_LOG_WARN(log_target, "completion read failed: {}", result.error().text());
    const AddressBar& bar = browser.address_bar;
    if (!current_query(bar, generation))
        co_return;
    int64_t now = browser_now();
    std::optional<wayvane_model::InlineCompletion> completion;
    if (complete)
        completion = wayvane_model::rank_completions(query, matches, now);
    // One batch, whose end brings the completed text and the request to select its rest to the field before the loop
    // turns again: a key typed next must meet the field as the completion left it. Asked for in a later turn, the
    // selection would be worked out against whatever the field held by then, and a key typed meanwhile would be
    // selected and replaced by the key after it.
    qel_reactive::batch([&] {
        bar.library_results.set(std::make_shared<const std::vector<wayvane_model::LibraryMatch>>(std::move(matches)));
        bar.completion.set(completion);
        if (completion)
            bar.text.set(completion->text);
        rebuild_suggestions(browser);
        if (completion) {
            bar.selection.set({ completion->typed_chars, qel::utf8::scalar_count(completion->text) });
            trigger_notify(bar.focus_request);
        }
    });
}

qel::Task<void> engine_suggestions(Browser browser, wayvane_model::SuggestionRequest request, uint64_t generation)
{
    co_await sleep(engine_suggestion_delay_ms);
    const AddressBar& bar = browser.address_bar;
    if (!current_query(bar, generation))
        co_return;
    auto response = co_await browser_services().fetch_suggestions(request.url);
    if (!response || response->status != 200)
        co_return;
    co_await past_key_frame();
    if (!current_query(bar, generation))
        co_return;
    bar.engine_suggestions.set(
        wayvane_model::parse_suggestions(request.format, response->body, engine_suggestion_limit));
    rebuild_suggestions(browser);
}

qel::Task<void> certificate_bypass(TabState tab, std::string engine_url, TabLoadError error)
{
    nlohmann::json request { { "operation", "strict-transport" }, { "url", std::move(engine_url) } };
    auto reply
        = co_await tab.web_view->data_request(request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // Without an answer the error is offered as any other: the view that could not be asked has gone.
    CertificateBypass bypass = reply && *reply == "true" ? CertificateBypass::Refused : CertificateBypass::Offered;
    if (!reply)
        QEL_LOG_WARN(
            log_target, "whether a host asks for verified connections only is unknown: {}", error_text(reply.error()));
    if (!tab.load_error.try_get_untracked())
        co_return;
    if (tab.load_error.get_untracked() != std::optional(error))
        co_return;
    error.bypass = bypass;
    tab.load_error.set(std::move(error));
}

qel::Task<void> visit_anyway(TabState tab, std::string host)
{
    auto error = tab.load_error.get_untracked();
    if (!error || error->kind != TabErrorKind::Certificate || !error->certificate
        || error->bypass != CertificateBypass::Offered)
        co_return;
    std::string certificate = *error->certificate;
    auto spec = qel_pieces::confirm_dialog(text_of("visit_anyway_title"));
    spec = qel_pieces::confirm_message(std::move(spec),
        qel_localization_ui::localized_text_arg_text(
            text_of("visit_anyway_message"), "host", qel_url::host_display_text(host)));
    spec = qel_pieces::confirm_label(std::move(spec), text_of("visit_anyway"));
    if (!co_await confirm(std::move(spec), true))
        co_return;
    // The tab may have moved on while the dialog was up; the allowance is for the certificate that was shown.
    tab.web_view->allow_certificate(host, certificate);
    try_again(tab);
}

qel::Task<void> open_externally(std::string url)
{
    auto spec = qel_pieces::confirm_dialog(text_of("open_app_title"));
    spec = qel_pieces::confirm_message(std::move(spec),
        qel_localization_ui::localized_text_arg_text(text_of("open_app_message"), "url",
            wayvane_model::address_wrap_text(
                wayvane_model::address_display_text(url, wayvane_model::AddressForm::Full))));
    spec = qel_pieces::confirm_label(std::move(spec), text_of("open"));
    if (co_await confirm(std::move(spec), false))
        browser_services().open_externally(url);
}

qel::Task<void> bookmark_title(TabState tab, std::string address, std::string tab_title)
{
    auto reply = co_await tab.web_view->evaluate("document.title");
    std::string title = std::move(tab_title);
    if (reply) {
        auto page_title = json_string(*reply);
        if (page_title && !qel::utf8::trim(*page_title).empty())
            title = std::move(*page_title);
    }
    library::complete_write(
        library::submit_toggle_bookmark(library::library_jobs_worker(), std::move(address), std::move(title)),
        library::WriteReport::BookmarkToggle);
}

qel::Task<void> back_to_new_tab_page(TabState tab)
{
    auto reply = co_await tab.web_view->data_request("{\"operation\":\"navigation\"}");
    if (reply) {
        // The state comes as an object, or as the JSON text of one.
        auto state = store::decode_navigation_state(*reply);
        if (!state) {
            if (auto inner = json_string(*reply))
                state = store::decode_navigation_state(*inner);
        }
        if (state && state->can_go_back) {
            qel_reactive::batch([&] {
                tab.can_go_back.set(true);
                trigger_notify(tab.back_request);
                tab.navigation_count.update([](uint64_t& count) { ++count; });
            });
            co_return;
        }
    }
    tab.blank.set(true);
}

qel::Task<void> find_clear(TabState tab, std::string find_script)
{
    co_await tab.web_view->evaluate_isolated(find_script + ".clear()");
}

qel::Task<void> find_command(TabState tab, std::string script, Signal<std::pair<uint32_t, uint32_t>> state)
{
    auto reply = co_await tab.web_view->evaluate_isolated(std::move(script));
    if (reply)
        state.set(parse_find_state(*reply));
}

} // namespace

void deferred_load_task(const TabState& tab)
{
    spawn_local_task(deferred_load(tab));
}

void deferred_navigate_task(const Browser& browser, std::string url, bool typed)
{
    spawn_local_task(deferred_navigate(browser, std::move(url), typed));
}

void page_loaded_task(const Browser& browser, const TabState& tab, bool typed)
{
    spawn_local_task(page_loaded(browser, tab, typed));
}

void scroll_restore_task(const TabState& tab, double y)
{
    spawn_local_task(scroll_restore(tab, y));
}

void clear_site_data_task()
{
    spawn_local_task(clear_site_data());
}

void library_suggestions_task(const Browser& browser, std::string query, uint64_t generation, bool complete,
    qel_persistence::Reply<std::vector<library::LibraryEntry>> reply)
{
    spawn_local_task(library_suggestions(browser, std::move(query), generation, complete, std::move(reply)));
}

void engine_suggestions_task(const Browser& browser, wayvane_model::SuggestionRequest request, uint64_t generation)
{
    spawn_local_task(engine_suggestions(browser, std::move(request), generation));
}

bool visit_anyway_offered(const TabState& tab)
{
    return tab.load_error.with([](const std::optional<TabLoadError>& error) {
        return error && error->kind == TabErrorKind::Certificate && error->certificate
            && error->bypass == CertificateBypass::Offered;
    });
}

void certificate_bypass_task(const TabState& tab, std::string engine_url, TabLoadError error)
{
    spawn_local_task(certificate_bypass(tab, std::move(engine_url), std::move(error)));
}

void visit_anyway_task(const TabState& tab, std::string host)
{
    spawn_local_task(visit_anyway(tab, std::move(host)));
}

void open_externally_task(std::string url)
{
    spawn_local_task(open_externally(std::move(url)));
}

void bookmark_title_task(const TabState& tab)
{
    spawn_local_task(bookmark_title(tab, tab_url_untracked(tab), tab.title.get_untracked()));
}

void back_to_new_tab_page_task(const TabState& tab)
{
    spawn_local_task(back_to_new_tab_page(tab));
}

void find_clear_task(const TabState& tab, std::string find_script)
{
    spawn_local_task(find_clear(tab, std::move(find_script)));
}

void find_command_task(const TabState& tab, std::string command_script, Signal<std::pair<uint32_t, uint32_t>> state)
{
    spawn_local_task(find_command(tab, std::move(command_script), state));
}

std::pair<uint32_t, uint32_t> parse_find_state(std::string_view json)
{
    auto parsed = qel::parse_strict_json(json);
    auto member = [&](std::string_view name) -> uint32_t {
        if (!parsed)
            return 0;
        const qel::JsonValue* value = parsed->find(name);
        auto number = value ? value->as_u64() : std::nullopt;
        return number ? qel::saturating_cast<uint32_t>(*number) : 0;
    };
    return { member("current"), member("total") };
}

} // namespace qelapp::browser
