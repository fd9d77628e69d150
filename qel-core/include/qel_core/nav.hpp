// Routes and back handling on the interface thread: the registry of navigation pages and back handlers, route text,
// navigation through the pages, the route observer, the navigation hook, deep links and the pending-URL waker.
// Page operations, handlers, the observer and the hook are always called with no registry cell held, so they may
// call back in; nothing here calls the toolkit except through tree accesses.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/node_id.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_core {

using RouteObserver = qel::SharedFn<void(std::string_view route, std::optional<std::string_view> title)>;
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

} // namespace qel_core

namespace qel_core::nav {

inline constexpr std::string_view log_target = "qel_core::nav";

struct Route {
    std::vector<std::string> segments;
    QueryPairs query;
    friend bool operator==(const Route&, const Route&) = default;
};

Route parse_route(std::string_view text);
std::string format_route(const std::vector<std::string>& segments, const QueryPairs& query = {});

// What a navigation piece registers for one navigation level.
struct NavPage {
    // Shows the child named by the segment (empty: the page's root); whether the page accepted.
    qel::SharedFn<bool(std::string_view segment)> open;
    qel::SharedFn<bool()> back;
    qel::SharedFn<std::string()> top;
    qel::SharedFn<bool(std::string_view segment)> push;
    qel::SharedFn<std::vector<std::string>()> segments;
    qel::SharedFn<uint64_t()> priority;
    qel::SharedFn<bool()> active;
    uint64_t order { 0 };
};

// What a piece registers to take system back.
struct BackHandler {
    NodeId node {};
    qel::SharedFn<uint64_t()> priority;
    qel::SharedFn<bool()> visible;
    qel::SharedFn<bool()> enabled;
    qel::SharedFn<void()> action;
};

class NavHook {
public:
    virtual ~NavHook() = default;
    virtual std::optional<std::string> load(std::string_view persistence_key) = 0;
    virtual void store(std::string_view persistence_key, std::string_view value) = 0;
};

// Registry.
uint64_t nav_register_page(std::shared_ptr<NavPage> page);
uint64_t nav_register_fallback_page(std::shared_ptr<NavPage> page);
void unregister_nav_entry(uint64_t id);
// Called when a tree is installed: empties the registries and restarts entry ids at 1; keeps the observer, the hook
// and the published route.
void reset_nav_state();
std::shared_ptr<const QueryPairs> current_query();
std::vector<std::string> pending_segments();

// Navigation.
bool navigate_route(std::string_view text);
void open_route(std::string_view text);
std::optional<std::string> current_route();
void publish_route(std::string_view text, std::optional<std::string_view> title = std::nullopt);
// Records the text as the last published route; false, changing nothing, when it equals the one recorded.
bool publish_route_text(std::string_view text);
// Offers the first segment to each shown page in order; true at the first that opens it. No segment stops the program.
bool any_page_accepts(const std::vector<std::shared_ptr<NavPage>>& pages, const std::vector<std::string>& segments);
void publish_current_route();
void install_route_observer(std::optional<RouteObserver> observer);

// The navigation hook.
void install_nav_hook(std::shared_ptr<NavHook> hook);
bool has_nav_hook();
std::optional<std::string> call_nav_hook(std::string_view persistence_key);
void notify_nav_hook(std::string_view persistence_key, std::string_view value);
// The default hook over the preference store: keys are "qel.nav." followed by the persistence key.
using PrefsGet = std::optional<std::string> (*)(std::string_view key);
using PrefsSet = bool (*)(std::string_view key, std::string_view value);
std::shared_ptr<NavHook> preference_nav_hook(PrefsGet get, PrefsSet set);

// Back handling.
uint64_t register_back_handler(std::shared_ptr<BackHandler> handler);
void sync_back_enabled();
bool dispatch_back();
void system_back();
bool navigate_back();

// Deep links.
std::optional<std::string> deeplink_from_env();
bool has_deeplink_env();
void install_pending_url_waker();
// The launch step after DidLaunch: navigates the deep link once, discards the pending URL, hands the tree the current
// route as a start-up hint.
void run_launch_step();

} // namespace qel_core::nav
