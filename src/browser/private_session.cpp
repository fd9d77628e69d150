#include "browser/private_session.hpp"

#include "qel_core/present/executor.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/thread_state.hpp"
#include "settings/prefs.hpp"

#include <optional>
#include <string>
#include <unordered_map>

namespace qelapp::browser {

namespace {

struct PrivateSession {
    // Each session's profile has a name of its own, so that a new one never meets what an earlier one left.
    uint64_t number { 1 };
    size_t tabs { 0 };
    std::optional<qel_piece_webview::ProfileHold> hold;
    std::unordered_map<std::string, int64_t> zooms;
};

PrivateSession& private_session()
{
    return qel_reactive::thread_state<PrivateSession>();
}

qel_piece_webview::WebProfile private_profile(uint64_t number)
{
    return qel_piece_webview::WebProfile { "private-" + std::to_string(number), std::nullopt, true };
}

qel::Task<void> end_private_session_unless_joined(uint64_t number)
{
    co_await qel_core::present::sleep(0);
    PrivateSession& session = private_session();
    if (session.tabs > 0 || session.number != number)
        co_return;
    ++session.number;
    session.zooms.clear();
    // The engine lets the session go with the last view that still uses it.
    session.hold.reset();
}

} // namespace

qel_piece_webview::WebProfile tab_web_profile(const TabState& tab)
{
    if (!tab.private_tab)
        return {};
    return private_profile(private_session().number);
}

void join_private_session()
{
    PrivateSession& session = private_session();
    if (session.tabs++ == 0 && !session.hold)
        session.hold.emplace(private_profile(session.number));
    qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), [] {
        PrivateSession& session = private_session();
        if (--session.tabs > 0)
            return;
        // Not at once: a tab moving to another window leaves its record here in the same turn as it gets one there.
        qel_core::present::spawn_local_task(end_private_session_unless_joined(session.number));
    });
}

int64_t tab_site_zoom(const TabState& tab, std::string_view host)
{
    if (tab.private_tab) {
        PrivateSession& session = private_session();
        if (auto it = session.zooms.find(std::string(host)); it != session.zooms.end())
            return it->second;
    }
    return settings::site_zoom(host);
}

void keep_tab_site_zoom(const TabState& tab, std::string_view host, int64_t percent)
{
    if (tab.private_tab)
        private_session().zooms.insert_or_assign(std::string(host), percent);
    else
        settings::set_site_zoom(host, percent);
}

} // namespace qelapp::browser
