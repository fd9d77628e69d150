#include "chrome/webview_setup.hpp"

#include "adblock/blocking.hpp"
#include "adblock/hiding_script.hpp"
#include "browser/navigation.hpp"
#include "browser/page_agent.hpp"
#include "browser/private_session.hpp"
#include "browser/tabs.hpp"
#include "browser/tasks.hpp"
#include "chrome/pieces.hpp"
#include "chrome/sign_in.hpp"
#include "downloads/downloads.hpp"
#include "downloads/webview_downloads.hpp"
#include "fixtures/fixture_web.hpp"
#include "qel_base/log.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_piece_webview/piece.hpp"
#include "qel_piece_webview/resources.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/watch.hpp"
#include "settings/prefs.hpp"
#include "wayvane_adblock/page_queries.hpp"
#include "wayvane_model/address.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qelapp::chrome {

namespace {

// What a tab's view has shown of its current load since the state last showed it over.
struct LoadFinish {
    bool was_loading { false };
    bool reported { false };
};

// The pages the view committed last and before it. Refused requests reach the tab in batches, so some of the page
// before can come after the new page's commit; they are not the new page's.
struct CommittedPages {
    std::string current;
    std::string previous;
};

struct ChromeThreadState {
    std::unordered_map<browser::TabId, qel_piece_webview::WebViewHandle> handles;
    HidingAnswer hiding;
};

ChromeThreadState& thread_state()
{
    thread_local ChromeThreadState s_state;
    return s_state;
}

qel::Task<browser::WebViewOutcome> gone_outcome()
{
    co_return std::unexpected(qel_piece_webview::WebViewError(qel_piece_webview::webview_error::Gone {}));
}

qel::Task<browser::WebViewOutcome> await_request(qel_piece_webview::WebViewRequest request)
{
    co_return co_await std::move(request);
}

// Reaches the view of its tab afresh on every request, so a view built later (or rebuilt) is the one asked.
class TabPageAgent final : public browser::PageAgent {
public:
    explicit TabPageAgent(browser::TabId tab)
        : m_tab(tab)
    { }
    browser::PageRequest evaluate(std::string script) override
    {
        auto handle = tab_view_handle(m_tab);
        if (!handle)
            return gone_outcome();
        return await_request(qel_piece_webview::evaluate_script_request(*handle, script));
    }
    browser::PageRequest evaluate_isolated(std::string script) override
    {
        auto handle = tab_view_handle(m_tab);
        if (!handle)
            return gone_outcome();
        return await_request(
            qel_piece_webview::evaluate_script_request(*handle, script, qel_piece_webview::ScriptWorld::Isolated));
    }
    browser::PageRequest data_request(std::string json) override
    {
        auto handle = tab_view_handle(m_tab);
        if (!handle)
            return gone_outcome();
        return await_request(qel_piece_webview::eval_request_start(*handle, json));
    }
    void allow_certificate(std::string_view host, std::string_view certificate) override
    {
        if (auto handle = tab_view_handle(m_tab))
            qel_piece_webview::allow_certificate(*handle, host, certificate);
    }

private:
    browser::TabId m_tab;
};

// The fixture web's registered root, which the views need so that their engine serves its scheme.
std::shared_ptr<qel_piece_webview::resources::ResourceRoot>& fixture_root_slot()
{
    static std::shared_ptr<qel_piece_webview::resources::ResourceRoot> s_root;
    return s_root;
}

// The engine's content rules see the fixture web's own addresses, never the public ones the lists name; so in fixture
// mode the fixture web asks the blocker itself and refuses what it blocks. Runs on the resource workers.
bool fixture_request_blocked(const std::string& requested)
{
    auto root = fixtures::fixture_root();
    return root && adblock::fixture_request_blocked(*root + requested);
}

class FixtureRegistrar final : public fixtures::ResourceRegistrar {
public:
    std::string register_resource(uint64_t, fixtures::PageHandler handler) override
    {
        auto root = qel_piece_webview::resources::register_resource(
            [handler](const qel_piece_webview::resources::ResourceRequest& request) {
                std::string requested = request.path;
                if (request.query)
                    requested += "?" + *request.query;
                if (fixture_request_blocked(requested)) {
                    qel_piece_webview::resources::ResourceResponse refused;
                    refused.mime_type = "text/plain";
                    refused.body = qel_piece_webview::resources::body_of(std::string());
                    refused.status = 403;
                    refused.blocked = true;
                    return refused;
                }
                fixtures::FixtureResponse answer = handler(requested);
                if (answer.status == 200 && answer.content_type.starts_with("text/html")) {
                    if (auto root = fixtures::fixture_root())
                        adblock::fixture_page_served(*root + requested);
                }
                qel_piece_webview::resources::ResourceResponse response;
                response.mime_type = answer.content_type.empty() ? std::string("text/html") : answer.content_type;
                for (auto& header : answer.headers)
                    response.headers.emplace_back(header.first, header.second);
                response.body = qel_piece_webview::resources::body_of(answer.body);
                response.status = answer.status;
                return response;
            });
        std::string base = root->base_url();
        std::lock_guard guard(m_lock);
        fixture_root_slot() = root;
        m_roots.push_back(std::move(root));
        return base;
    }

private:
    std::mutex m_lock;
    std::vector<std::shared_ptr<qel_piece_webview::resources::ResourceRoot>> m_roots;
};

} // namespace

void install_hiding_answer(HidingAnswer answer)
{
    thread_state().hiding = std::move(answer);
}

std::optional<std::string> answer_hiding_request(std::string_view origin, std::string_view message)
{
    if (auto& hiding = thread_state().hiding)
        return hiding(origin, message);
    return std::string("{}");
}

void install_chrome_services()
{
    static std::once_flag s_registrar;
    std::call_once(s_registrar, [] { fixtures::install_resource_registrar(std::make_shared<FixtureRegistrar>()); });
    install_hiding_answer([](std::string_view origin, std::string_view message) {
        return adblock::blocking_hiding_answer(origin, message);
    });
    // Content blocking follows its preferences for as long as the thread runs, not only while the first window does.
    thread_local bool t_blocking_started = false;
    if (!std::exchange(t_blocking_started, true)) {
        qel_reactive::with_owner(
            qel_reactive::create_owner_under(qel_reactive::root_owner()), [] { adblock::apply_blocking_env(); });
    }
    browser::browser_services().make_page_agent
        = [](browser::TabId tab) -> std::shared_ptr<browser::PageAgent> { return std::make_shared<TabPageAgent>(tab); };
    // The tabs' views answer the automation's script evaluations on this thread (registering again replaces).
    qel_piece_webview::register_eval_support();
    // Downloads the last run left unfinished are recovered at start, not when the library is first opened.
    (void)downloads::downloads_state();
}

std::optional<qel_piece_webview::WebViewHandle> tab_view_handle(browser::TabId tab)
{
    auto& handles = thread_state().handles;
    auto it = handles.find(tab);
    if (it == handles.end())
        return std::nullopt;
    return it->second;
}

namespace {

PieceBox build_tab_webview(const Chrome& chrome, const TabState& tab)
{
    Browser browser = chrome.browser;
    qel_piece_webview::WebViewHandle handle = qel_piece_webview::webview_handle_new();
    thread_state().handles.insert_or_assign(tab.id, handle);
    qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), [id = tab.id, key = handle.node.key()] {
        auto& handles = thread_state().handles;
        if (auto it = handles.find(id); it != handles.end() && it->second.node.key() == key)
            handles.erase(it);
    });

    // A finished load is taken once the tab's state shows it over, with the page's title. The view's states reach
    // the tab coalesced, so a load that starts and ends between two of them never shows the loading flag on; the
    // view's report of the finished load, which comes before the state it finished with, stands for it then. A load
    // that begins before that state is delivered replaces the one that finished.
    auto finish = std::make_shared<LoadFinish>(LoadFinish { tab.web_state.get_untracked().loading, false });
    qel_reactive::deferred_effect([state = tab.web_state] { return state.get().loading; },
        [browser, tab, finish](bool loading) {
            if (loading) {
                *finish = LoadFinish { true, false };
                return;
            }
            bool finished = finish->was_loading || finish->reported;
            *finish = LoadFinish {};
            if (finished)
                browser::on_load_finished(browser, tab);
        });

    // The view takes the keyboard when asked, or, when asked before it existed (a tab whose view the request itself
    // built), as soon as its node does: the toolkit gives it the focus the moment it is on the screen.
    qel_reactive::create_effect([wanted = tab.page_focus_wanted, node = handle.node] {
        if (!wanted.get())
            return;
        std::optional<qel_core::tree::NodeId> view = node.get();
        if (!view)
            return;
        qel_reactive::untrack([&] {
            wanted.set(false);
            qel_core::tree::tree_focus_node(*view, true);
        });
    });

    // The page's scroll metrics, as the view reports them, become the tab's scroll state (the bars hide and show
    // with it, and a tab put to sleep keeps its position).
    Signal<std::optional<qel_piece_webview::MetricsReport>> metrics
        = qel_reactive::create_signal<std::optional<qel_piece_webview::MetricsReport>>(std::nullopt);
    qel_reactive::deferred_effect([metrics] { return metrics.get(); },
        [scroll = tab.scroll](const std::optional<qel_piece_webview::MetricsReport>& report) {
            if (!report)
                return;
            browser::ScrollMetrics next { report->scroll_position, report->content_height, report->viewport_height,
                report->after_input };
            if (scroll.get_untracked() != next)
                scroll.set(next);
        });

    // One copy of the script's text for every tab.
    static const auto s_hiding_source = std::make_shared<const std::string>(element_hiding_script);
    auto script = qel_piece_webview::content::UserScript { s_hiding_source,
        qel_piece_webview::content::InjectionTime::DocumentStart, qel_piece_webview::content::FrameScope::AllFrames };
    auto pages = std::make_shared<CommittedPages>();
    namespace webview = qel_piece_webview;
    auto piece
        = webview::webview(tab.url)
              .view_key(tab.id.number)
              .with_profile(browser::tab_web_profile(tab))
              .zoom(qel_pieces::NumberValue::computed([zoom = tab.zoom] { return double(zoom.get()) / 100.0; }))
              .javascript(qel_pieces::FlagSource::computed([] { return settings::sites_javascript_pref.get(); }))
              // A change of the chosen agent builds every view again (the browser's user-agent effect); desktop mode
              // is the tab's own and reaches its live view, which keeps its history.
              .with_user_agent(qel_pieces::ValueSource<std::optional<std::string>>::computed([desktop = tab.desktop] {
                  bool on = desktop.get();
                  return qel_reactive::untrack([&] { return browser::page_user_agent(on); });
              }))
              .navigation_state(tab.web_state)
              .metrics(metrics)
              .load_trigger(webview::trigger_of(tab.load_request))
              .back_trigger(webview::trigger_of(tab.back_request))
              .forward_trigger(webview::trigger_of(tab.forward_request))
              .reload_trigger(webview::trigger_of(tab.reload_request))
              .stop_trigger(webview::trigger_of(tab.stop_request))
              .with_handle(handle)
              .with_user_script(std::move(script))
              .with_message_handler(std::string(hiding_channel),
                  [](const webview::content::ScriptMessage& message) {
                      return answer_hiding_request(message.origin, message.payload);
                  })
              .new_tabs(qel_reactive::untrack([] { return resolve("open_in_new_tab"); }),
                  qel_reactive::untrack([] { return resolve("open_in_background_tab"); }),
                  [browser, tab](const webview::content::NewTabRequest& request) {
                      browser::open_link_in_new_tab(browser, tab, request.url, request.background);
                  })
              .on_window_refused([tab](std::string_view address) {
                  if (tab.refused_window.get_untracked() != std::optional<std::string_view>(address))
                      tab.refused_window.set(std::string(address));
              })
              .content_rules(qel_pieces::ValueSource<std::vector<qel_piece_webview::RuleList>>::computed(
                  [tab] { return adblock::page_content_rules(browser::tab_url(tab)); }))
              .on_link([tab](std::string_view address) {
                  // Links that belong to other applications of the desktop ("mailto:", "geo:" and the like) leave for
                  // them once the user agrees; every other link loads in the tab.
                  if (wayvane_model::is_external_link(address)) {
                      browser::open_externally_task(std::string(address));
                      return webview::LinkDecision::Ignore;
                  }
                  browser::start_tab_load(tab, address);
                  return webview::LinkDecision::Ignore;
              })
              .on_url_change([tab, finish] {
                  finish->reported = true;
                  browser::on_view_address(tab);
              })
              .on_rules_error([](const webview::content::ContentRulesError& error) {
                  QEL_LOG_WARN(log_target, "content rules rejected: {}", error.message);
              })
              .on_load_error([browser, tab](const webview::content::notice::LoadError& notice) {
                  std::optional<std::string> certificate;
                  if (!notice.certificate.empty())
                      certificate = notice.certificate;
                  browser::on_load_failed(browser, tab, notice, std::move(certificate));
              })
              .on_renderer_gone([browser, tab](bool) { browser::on_renderer_gone(browser, tab); })
              .on_leave_refused([tab, finish](const webview::content::notice::LeaveRefused& refused) {
                  // What ends now is no load: the page shown stays, and is not recorded again.
                  *finish = LoadFinish {};
                  browser::on_leave_refused(tab, refused.url);
              })
              .on_page_certificate([tab, pages](const webview::content::notice::PageCertificate& certificate) {
                  pages->previous = std::exchange(pages->current, certificate.url);
                  qel_reactive::batch([&] {
                      browser::on_page_committed(tab);
                      tab.certificate_trusted.set(certificate.trusted);
                  });
              })
              .on_blocked_loads([tab, pages](std::vector<webview::content::BlockedLoad> loads) {
                  auto earlier = [&](const webview::content::BlockedLoad& load) {
                      return !load.page_url.empty() && load.page_url == pages->previous
                          && load.page_url != pages->current;
                  };
                  uint64_t counted = uint64_t(
                      std::count_if(loads.begin(), loads.end(), [&](const auto& load) { return !earlier(load); }));
                  if (counted)
                      tab.blocked_count.update([&](uint64_t& count) { count += counted; });
              })
              .on_auth([chrome](const webview::AuthPrompt& prompt, webview::browsing::PromptResponder responder) {
                  sign_in_prompt_arrived(chrome, prompt, std::move(responder));
              })
              .on_download(
                  [browser, tab](const webview::DownloadPrompt& prompt, webview::browsing::PromptResponder responder) {
                      // The tab's view carries the answer to the engine, so a tab opened only for the download stays
                      // until the answer has gone, and goes in a turn of its own after it.
                      uint64_t id = responder.id();
                      webview::browsing::PromptResponder then_close(id,
                          [responder = std::move(responder), browser, tab](
                              uint64_t, const webview::content::PromptReply& reply) mutable {
                              responder.answer(reply);
                              qel_reactive::post_to_main([browser, tab] {
                                  // Unless the tab has gone meanwhile, with its signals.
                                  if (tab.page_shown.try_get_untracked())
                                      browser::close_tab_left_by_download(browser, tab.id);
                              });
                          });
                      downloads::download_requested(prompt, std::move(then_close), browser.library_section,
                          tab.private_tab ? wayvane_model::TabPrivacy::Private : wayvane_model::TabPrivacy::Normal);
                  })
              .fill(qel_pieces::FillAxes::Both)
              .element_id(keyed_element("webview", tab.id));
    if (fixtures::fixture_state())
        piece = std::move(piece).with_resource_root(fixture_root_slot());
    return qel_pieces::box_record(std::move(piece));
}

qel::Task<void> release_first_load(std::string url, Signal<bool> held)
{
    co_await adblock::hold_first_load(std::move(url));
    if (held.try_get_untracked())
        held.set(false);
}

} // namespace

PieceBox setup_webview(const Chrome& chrome, const TabState& tab)
{
    // A page never runs unblocked while its level's rules are first prepared: the view (and with it the first load)
    // waits for them, for a short bound at most.
    std::string url = browser::tab_url_untracked(tab);
    adblock::load_compiled_level_rules(url);
    if (!adblock::first_load_waits(url))
        return build_tab_webview(chrome, tab);
    Signal<bool> held = qel_reactive::create_signal(true);
    qel_core::present::spawn_local_task(release_first_load(std::move(url), held));
    return when([held] { return !held.get(); }, [chrome, tab] { return build_tab_webview(chrome, tab); });
}

} // namespace qelapp::chrome
