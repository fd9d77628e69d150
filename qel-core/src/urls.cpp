/*
 * Carries URLs that arrive from outside the program to the handlers registered on the main thread.
 * Arrivals go into a queue behind a mutex, and each one asks for a drain on the main thread, which
 * offers the URLs in order of arrival to the handlers, newest handler first. A URL that no handler
 * accepts becomes the pending URL for navigation, without its scheme.
 */
#include "qel_core/urls.hpp"

#include "core_state.hpp"
#include "qel_base/log.hpp"
#include "qel_core/nav.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_spec/process_hooks.hpp"
#include "qel_spec/spec_values.hpp"

#include <deque>
#include <mutex>
#include <string>

namespace qel_core::urls {

namespace {

std::mutex s_queue_lock;
std::deque<std::string> s_queue;

// Holds the lock only for the pop, so a handler may queue another URL while it runs; the same
// drain loop then picks that one up.
std::optional<std::string> take_front()
{
    std::lock_guard lock(s_queue_lock);
    if (s_queue.empty())
        return std::nullopt;
    std::string url = std::move(s_queue.front());
    s_queue.pop_front();
    return url;
}

void post_drain()
{
    // With no poster installed the URL simply stays queued until a later drain.
    if (qel_reactive::main_poster_installed())
        qel_reactive::post_to_main([] { drain_opened_urls(); });
}

} // namespace

void open_url_from_outside(std::string_view url)
{
    if (url.empty())
        return;
    {
        std::lock_guard lock(s_queue_lock);
        s_queue.emplace_back(url);
    }
    post_drain();
}

size_t queued_url_count()
{
    std::lock_guard lock(s_queue_lock);
    return s_queue.size();
}

void drain_opened_urls()
{
    while (std::optional<std::string> url = take_front()) {
        // Works on a copy of the list, so a handler may register or remove handlers while it is
        // being called.
        std::vector<UrlHandler> handlers = *core_state_app().services.url_handlers.borrow();
        bool accepted = false;
        for (auto it = handlers.rbegin(); it != handlers.rend() && !accepted; ++it) {
            // A handler that panics counts as declining: the URL goes on to the next handler instead of being lost.
            auto failure = qel::contain([&] { accepted = (*it)(*url); });
            if (failure) {
                QEL_LOG_WARN(
                    log_target, "a URL handler panicked and was treated as declining {}. Cause: {}", *url, *failure);
                accepted = false;
                qel_reactive::reset_runtime();
            }
        }
        if (accepted)
            continue;
        std::string rest = qel_spec::split_url_scheme(*url);
        nav::install_pending_url_waker();
        if (!rest.empty())
            qel_spec::set_pending_url(rest);
    }
}

void on_open_url(UrlHandler handler)
{
    core_state_app().services.url_handlers.borrow_mut()->push_back(handler);
    qel_reactive::NodeKey owner = qel_reactive::current_owner();
    qel_reactive::add_owner_cleanup(owner, [handler] {
        CoreState* state = core_state();
        if (!state)
            return;
        std::vector<UrlHandler> removed;
        {
            auto handlers = state->services.url_handlers.borrow_mut();
            std::erase_if(*handlers, [&](const UrlHandler& h) { return h.same_as(handler); });
        }
    });
    // URLs may have queued up before this handler existed, so a new drain is requested.
    post_drain();
}

} // namespace qel_core::urls
