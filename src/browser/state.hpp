// The browser core's state: one `Browser` per window (its tabs, their order and selection, the recently closed tabs,
// the address bar's editing state) and one `TabState` per open tab whose view exists. Both are records of signal
// handles, so copies are cheap and always see current values. Interface thread only; this module never calls the
// toolkit: the chrome reads these signals and calls the operations of tabs.hpp and navigation.hpp.
#pragma once

#include "browser/page_agent.hpp"
#include "browser/tabs_model.hpp"
#include "qel_base/borrow_cell.hpp"
#include "qel_persistence/cancel_token.hpp"
#include "qel_piece_webview/records.hpp"
#include "qel_reactive/signal.hpp"
#include "wayvane_model/complete.hpp"
#include "wayvane_model/library_section.hpp"
#include "wayvane_model/search_engines.hpp"
#include "wayvane_model/tabs.hpp"
#include "wayvane_model/user_agent.hpp"
#include "wayvane_model/visits.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qelapp::browser {

using qel_reactive::Signal;
using wayvane_model::LibrarySection;
using wayvane_model::LoadState;

inline constexpr std::string_view log_target = "qelapp::browser";

// A trigger: a counter whose every increment asks its reader to act once.
using Trigger = Signal<uint64_t>;
void trigger_notify(Trigger trigger);

// How a tab is opened; kept until the tab's record is created.
struct NewTab {
    std::optional<TabId> opener;
    std::string url;
    std::string title;
    bool private_tab { false };
    bool lazy { false };
    friend bool operator==(const NewTab&, const NewTab&) = default;
};

struct OpenerChain {
    bool active { false };
    TabId opener;
    TabId last_child;
};

// What the error page shows: the web view's load-error kinds, with their numbers, and the crash of the page's
// process. A certificate failure carries the certificate the engine refused (PEM), when the view reported it.
enum class TabErrorKind : uint8_t {
    Offline,
    HostNotFound,
    Timeout,
    Connection,
    Certificate,
    Secure,
    Unsupported,
    Other,
    Crashed
};
static_assert(size_t(TabErrorKind::Crashed) == qel_piece_webview::content::load_error_kind_names.size());
constexpr TabErrorKind tab_error_kind(qel_piece_webview::content::LoadErrorKind kind)
{
    return TabErrorKind(kind);
}
// Whether an error may be passed. Only a certificate error that carries the refused certificate may be; not before the
// web view has said whether the host told it to be reached over verified connections only (a Strict-Transport-Security
// policy), and never when it did (`Refused`, which the error page explains).
enum class CertificateBypass : uint8_t {
    None,
    Asking,
    Offered,
    Refused,
};
struct TabLoadError {
    std::string url;
    TabErrorKind kind { TabErrorKind::Offline };
    int64_t code { 0 };
    std::string text;
    std::optional<std::string> certificate;
    CertificateBypass bypass { CertificateBypass::None };
    // The load went from redirect to redirect until the engine gave up.
    bool redirect_loop { false };
    friend bool operator==(const TabLoadError&, const TabLoadError&) = default;
};

// Scroll metrics the page reports: position, content height, viewport height and whether the page moved after the
// user's input (a gesture) rather than by itself.
struct ScrollMetrics {
    double position { 0 };
    double content_height { 0 };
    double viewport_height { 0 };
    bool after_input { false };
    friend bool operator==(const ScrollMetrics&, const ScrollMetrics&) = default;
};

using SharedBytes = std::shared_ptr<const std::string>;
using NavigationState = qel_piece_webview::content::NavigationState;
using SignInPrompt = qel_piece_webview::content::prompt::Auth;

struct TabState {
    std::optional<TabId> opener;
    Signal<std::string> url;
    Signal<std::string> title;
    Signal<std::optional<SharedBytes>> favicon;
    Signal<bool> can_go_back;
    Signal<bool> can_go_forward;
    Signal<LoadState> progress;
    // The progress and title as the chrome shows them: they follow the two above at the next frame a window draws.
    Signal<LoadState> shown_progress;
    Signal<std::string> shown_title;
    Signal<bool> blank;
    Signal<bool> live;
    Signal<bool> back_to_new_tab_page;
    Signal<bool> typed;
    Signal<int64_t> zoom;
    Signal<bool> desktop;
    Signal<bool> pending_finish;
    Trigger load_request;
    Trigger back_request;
    Trigger forward_request;
    Trigger reload_request;
    Trigger stop_request;
    // The tab's view is to take the keyboard as soon as it exists (an address submitted in the bar hands it over).
    Signal<bool> page_focus_wanted;
    std::shared_ptr<PageAgent> web_view;
    Signal<uint64_t> navigation_count;
    Signal<std::optional<SharedBytes>> snapshot;
    // The `navigation_count` the snapshot was asked at: the snapshot shows the current page when the two are equal.
    Signal<uint64_t> snapshot_page;
    Signal<ScrollMetrics> scroll;
    Signal<NavigationState> web_state;
    Signal<std::optional<TabLoadError>> load_error;
    Signal<double> restore_scroll;
    Signal<int64_t> viewed;
    Signal<int64_t> renderer_crashed_at;
    Signal<std::optional<std::string>> fallback_url;
    // The address of a load started in place of a failed one, while the failed load's report of the view's address
    // (which names the page before) may still come.
    Signal<std::optional<std::string>> replacing_failed_load;
    // The page whose visit the tab recorded last, in its history form, while no other page or failure followed: a
    // load that ends on it again (a reload, or the page loading itself over and over) adds no visit.
    Signal<std::optional<std::string>> visited_page;
    // A load `start_tab_load` began has not committed its page yet.
    Signal<bool> awaiting_page;
    // The address of such a load that the user stopped, in its public form: the tab keeps it over the page the view
    // still shows, so that the bar offers it to correct or to try again (Reload loads it), until the next load or page.
    Signal<std::optional<std::string>> stopped_load;
    // Requests the content blocker stopped since the tab's last load began or its page was committed.
    Signal<uint64_t> blocked_count;
    // False while the page shown came with a certificate the engine did not verify (the user visited it anyway).
    Signal<bool> certificate_trusted;
    // The last new window the page asked for and was refused (no gesture of the user left for it), until the next page
    // or until the user dismisses or opens it.
    Signal<std::optional<std::string>> refused_window;
    // Whether the view has shown a page in the tab: a tab opened for a link that turned out a download never does.
    Signal<bool> page_shown;
    TabId id;
    bool private_tab { false };
};

struct AddressBar {
    Signal<std::string> text;
    Signal<bool> editing;
    Signal<std::string> typed_text;
    Signal<std::optional<wayvane_model::InlineCompletion>> completion;
    Signal<std::vector<wayvane_model::Suggestion>> suggestions;
    Signal<std::optional<size_t>> highlighted;
    Signal<std::shared_ptr<const std::vector<wayvane_model::LibraryMatch>>> library_results;
    Signal<std::vector<std::string>> engine_suggestions;
    Signal<uint64_t> query_serial;
    // The library search of the current query, skipped by the worker if a newer query comes before it runs.
    std::shared_ptr<qel::BorrowCell<qel_persistence::CancelToken>> pending_search;
    // Character positions to select in the field, applied when `focus_request` fires.
    Signal<std::pair<size_t, size_t>> selection;
    Trigger focus_request;
};

struct Browser {
    TabsModel tabs_model;
    Signal<uint64_t> next_tab_id;
    Signal<std::unordered_map<TabId, NewTab>> pending_tabs;
    Signal<std::unordered_map<TabId, TabState>> tabs;
    std::shared_ptr<qel::BorrowCell<wayvane_model::ClosedTabs>> closed_tabs;
    // Advanced by every change of `closed_tabs`, so their readers follow them.
    Signal<uint64_t> closed_tabs_version;
    Signal<bool> bars_hidden;
    Signal<std::unordered_map<std::string, int64_t>> viewed_times;
    std::shared_ptr<qel::BorrowCell<OpenerChain>> opener_chain;
    Signal<bool> overview_open;
    Signal<LibrarySection> library_section;
    Signal<std::optional<SignInPrompt>> pending_prompt;
    AddressBar address_bar;
    // Only the first window of the process, outside fixture mode, restores the tab session; it keeps the stored
    // session until it closes, when the oldest window left takes it over.
    bool persists_session { false };

    Signal<std::vector<std::string>> order() const { return tabs_model.order; }
    Signal<std::optional<std::string>> selected() const { return tabs_model.selected; }
};

// Signals under the current owner with their initial values; `persists_session` is left to start-up.
Browser browser_state_new();

// The `Browser` provided by the current owner or its ancestors, else by the window in front, else by the first window
// in the window table that has one.
std::optional<Browser> find_browser();

// Creates the tab's record under the current owner (see tab views), its two effects, and files it in `tabs`.
TabState tab_state_new(const Browser& browser, std::string_view id);

// Accessors. Tracked unless named untracked.
std::optional<TabState> selected_tab(const Browser& browser);
std::optional<TabState> selected_tab_untracked(const Browser& browser);
// Opens the library pane on the section (closes it with `Closed`).
void show_library(const Browser& browser, LibrarySection section);
// By the id's text (none when it names no tab), or by the id itself; none while the tab has no record.
std::optional<TabState> tab_by_id(const Browser& browser, std::string_view id);
std::optional<TabState> tab_by_id(const Browser& browser, TabId id);
std::optional<TabState> tab_by_id_untracked(const Browser& browser, std::string_view id);
std::optional<TabState> tab_by_id_untracked(const Browser& browser, TabId id);
std::string tab_url(const TabState& tab);
std::string tab_url_untracked(const TabState& tab);
// The address the tab shows to the user: the failed address while its error page is up (the view itself goes back to
// the page it had), else its address. Tracked.
std::string tab_shown_url(const TabState& tab);
bool tab_has_page(const TabState& tab);
// The page the view still shows under the tab's error page, when the load that failed never replaced it: the page
// before the error, which back returns to. Tracked.
std::optional<std::string> page_under_load_error(const TabState& tab);
bool tab_can_go_back(const TabState& tab);
bool tab_can_go_forward(const TabState& tab);
std::string tab_title(const TabState& tab);
std::string tab_title_by_id(const Browser& browser, std::string_view id);
bool tab_is_selected(const Browser& browser, std::string_view id);
std::vector<TabState> open_tabs(const Browser& browser);
size_t count_live_tabs(const Browser& browser);
bool selected_tab_is_private(const Browser& browser);
wayvane_model::SearchEngine current_search_engine();
wayvane_model::UserAgentChoice current_user_agent();
// The user agent a page is fetched with, in desktop mode or not: the chosen one, a phone's preset giving way to its
// desktop counterpart in desktop mode; none keeps the engine's own, which is what the default choice presents on this
// platform too. Tracked.
std::optional<std::string> page_user_agent(bool desktop);
std::string address_bar_text(const Browser& browser);
// The recently closed tabs, newest first, as (title, address); and their real number. Both tracked.
std::vector<std::pair<std::string, std::string>> closed_tab_list(const Browser& browser);
size_t closed_tab_count(const Browser& browser);

// A page address: not empty and not "about:blank".
bool is_page_address(std::string_view url);
// The address a tab keeps internally: the fixture page in fixture mode, else unchanged.
std::string internal_url(std::string_view url);
// The public form of an internal address.
std::string public_url(std::string_view url);

// Puts a live tab to sleep (one batch): it keeps its address and title but loses its view.
void put_tab_to_sleep(const TabState& tab);
// Applies a navigation state the web view reported (one batch); see the tab's state effect.
void apply_web_state(const TabState& tab, const NavigationState& state);

} // namespace qelapp::browser
