// What the browser core asks of a tab's web view beyond loading (scripts, website-data requests, certificate
// allowances), and the per-thread services the core reaches the outside world through: the clock, the web views'
// agents, the search-suggestion fetch and the desktop. The application installs the real ones; tests install fakes,
// so the whole core runs headless. Interface thread only; nothing here calls the toolkit.
#pragma once

#include "browser/tabs_model.hpp"
#include "qel_base/future.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_piece_webview/reply.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qelapp::browser {

using qel_piece_webview::WebViewOutcome;
using PageRequest = qel::Task<WebViewOutcome>;
// Done, or why not.
using WebsiteDataClearing = qel::Task<std::expected<void, std::string>>;

class PageAgent {
public:
    virtual ~PageAgent() = default;
    // A script's value as JSON text, or the error. Sent at the first poll.
    virtual PageRequest evaluate(std::string script) = 0;
    // The same in the view's isolated script world: the page shares the document but cannot reach what the script
    // defines, so a page can neither call nor replace the browser's own page helpers.
    virtual PageRequest evaluate_isolated(std::string script) = 0;
    // A website-data request (navigation state, snapshot, clearing) given as its compact JSON.
    virtual PageRequest data_request(std::string json) = 0;
    // Lets the engine accept exactly this certificate (PEM) for the host from now on.
    virtual void allow_certificate(std::string_view host, std::string_view certificate) = 0;
};

// An agent without a view: every request fails as gone.
std::shared_ptr<PageAgent> detached_page_agent();

struct SuggestionResponse {
    uint16_t status { 0 };
    std::string body;
};
using SuggestionFetch = qel::SharedFn<qel::Task<std::optional<SuggestionResponse>>(std::string url)>;

struct BrowserServices {
    // Wall-clock milliseconds since the Unix epoch, 0 before it.
    qel::SharedFn<int64_t()> now;
    // Called once for every tab record, with the tab's id.
    qel::SharedFn<std::shared_ptr<PageAgent>(TabId tab)> make_page_agent;
    // A GET of a search engine's suggestion address; none on any transport error.
    SuggestionFetch fetch_suggestions;
    // Hands an address to the desktop's handler for its scheme.
    qel::SharedFn<void(std::string_view url)> open_externally;
    // Clears the website data of the ordinary tabs' profile, with or without a view of it.
    qel::SharedFn<WebsiteDataClearing()> clear_website_data;
};

// The thread's services: the system clock, detached agents, the HTTP client, the node tree's external opening and the
// web engine's clearing of a profile unless something else was installed.
BrowserServices& browser_services();
void install_browser_services(BrowserServices services);

int64_t browser_now();

} // namespace qelapp::browser
