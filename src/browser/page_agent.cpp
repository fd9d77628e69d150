/*
 * Keeps one table of outside services per thread and supplies a working default for each entry.
 * The table starts out filled with the defaults, `browser_services` hands out a reference to it,
 * and `browser_now` reads the clock through it. `install_browser_services` replaces the whole
 * table, so a service installed on one thread does not reach another.
 */
#include "browser/page_agent.hpp"

#include "library/database.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_part_http/client/client.hpp"
#include "qel_part_http/client/fetch.hpp"
#include "qel_piece_webview/profile.hpp"
#include "qel_reactive/thread_state.hpp"

namespace qelapp::browser {

namespace {

// Suggestion replies are a few hundred bytes; anything near this is not one.
constexpr uint64_t s_suggestion_body_limit = 256 * 1024;

class DetachedPageAgent final : public PageAgent {
public:
    PageRequest evaluate(std::string) override { return gone(); }
    PageRequest evaluate_isolated(std::string) override { return gone(); }
    PageRequest data_request(std::string) override { return gone(); }
    void allow_certificate(std::string_view, std::string_view) override { }

private:
    // A static coroutine that uses nothing of the agent, so its task stays valid after the agent
    // is destroyed.
    static PageRequest gone() { co_return std::unexpected(qel_piece_webview::webview_error::Gone {}); }
};

// The address is taken by value so that the coroutine owns it while suspended.
qel::Task<std::optional<SuggestionResponse>> fetch_over_http(std::string url)
{
    namespace http = qel_part_http::client;
    auto response = co_await http::fetch_with_limit(
        http::fetch_client(), http::HttpRequest::get(std::move(url)), s_suggestion_body_limit);
    // Only a missing response becomes none. A reply such as a 404 is returned with its status,
    // which the caller has to check.
    if (!response)
        co_return std::nullopt;
    co_return SuggestionResponse {
        response->status,
        std::string(reinterpret_cast<const char*>(response->body.data()), response->body.size()),
    };
}

BrowserServices default_services()
{
    BrowserServices services;
    services.now = [] { return library::unix_millis_now(); };
    services.make_page_agent = [](TabId) { return detached_page_agent(); };
    services.fetch_suggestions = [](std::string url) { return fetch_over_http(std::move(url)); };
    services.open_externally = [](std::string_view url) { qel_core::tree::open_url_externally(url); };
    // The ordinary tabs' profile, as `tab_web_profile` gives it.
    services.clear_website_data
        = [] { return qel_piece_webview::clear_profile_data(qel_piece_webview::WebProfile {}); };
    return services;
}

// The initializer fills the slot when it is created, so callers need not test for empty entries.
struct ServicesSlot {
    BrowserServices services = default_services();
};

} // namespace

std::shared_ptr<PageAgent> detached_page_agent()
{
    return std::make_shared<DetachedPageAgent>();
}

BrowserServices& browser_services()
{
    return qel_reactive::thread_state<ServicesSlot>().services;
}

void install_browser_services(BrowserServices services)
{
    // Gaps are filled from fresh defaults, not from the table in place: installing only `now` puts
    // an earlier replaced `fetch_suggestions` back to HTTP.
    BrowserServices defaults = default_services();
    if (!services.now)
        services.now = defaults.now;
    if (!services.make_page_agent)
        services.make_page_agent = defaults.make_page_agent;
    if (!services.fetch_suggestions)
        services.fetch_suggestions = defaults.fetch_suggestions;
    if (!services.open_externally)
        services.open_externally = defaults.open_externally;
    if (!services.clear_website_data)
        services.clear_website_data = defaults.clear_website_data;
    browser_services() = std::move(services);
}

int64_t browser_now()
{
    return browser_services().now();
}

} // namespace qelapp::browser
