/*
 * Checks the path of a URL that reaches the program from outside. open_url_from_outside() only
 * queues it; draining offers it to the registered handlers, newest first, until one accepts. A URL
 * that all decline is turned into a route, which opens in the registered pages or, where a test
 * registers none, waits in a pending mailbox. The URL queue and the mailbox can hold leftovers
 * from other tests in the process, so the tests clear what they depend on before they start.
 */
#include "qel_core/nav.hpp"
#include "qel_core/urls.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_spec/process_hooks.hpp"

#include <gtest/gtest.h>

using namespace qel_core;
using namespace qel_core::testing;

namespace {

// A page that records the single segments it is asked to open.
std::shared_ptr<nav::NavPage> recording_page(std::vector<std::string>& opened)
{
    // The lambdas are copied into the page's members, so they share one list through a shared
    // pointer. The caller's vector is held by reference instead and must outlive the use of the
    // page.
    auto page = std::make_shared<nav::NavPage>();
    auto shown = std::make_shared<std::vector<std::string>>();
    // Records the segment even when it declines it: an empty segment is noted and refused. Opening
    // replaces the whole list, while push adds to it.
    page->open = [&opened, shown](std::string_view segment) {
        opened.emplace_back(segment);
        shown->assign({ std::string(segment) });
        return !segment.empty();
    };
    page->back = [] { return false; };
    // front() on an empty vector is undefined, hence the check before it.
    page->top = [shown] { return shown->empty() ? std::string() : shown->front(); };
    page->push = [shown](std::string_view segment) {
        shown->emplace_back(segment);
        return true;
    };
    page->segments = [shown] { return *shown; };
    page->priority = [] { return uint64_t(0); };
    page->active = [] { return true; };
    return page;
}

} // namespace

TEST(Urls, OfferedToHandlersNewestFirstThenOpenedAsRoutes)
{
    install_queue_posters();
    run_fresh([] {
        clear_queues();
        urls::drain_opened_urls(); // URLs other tests of this process left queued
        // The value is not used; taking it is what empties the mailbox.
        std::optional<std::string> stale = qel_spec::take_pending_url();
        std::vector<std::string> opened;
        nav::nav_register_page(recording_page(opened));
        auto inner = std::make_shared<std::vector<std::string>>();
        auto stack = std::make_shared<nav::NavPage>();
        // This page declines to open a first segment but still drops what it held, so pushed
        // segments do not survive into the next route.
        stack->open = [inner](std::string_view) {
            inner->clear();
            return false;
        };
        stack->back = [] { return false; };
        stack->top = [inner] { return inner->empty() ? std::string() : inner->back(); };
        stack->push = [inner](std::string_view segment) {
            inner->emplace_back(segment);
            return true;
        };
        stack->segments = [inner] { return *inner; };
        stack->priority = [] { return uint64_t(0); };
        stack->active = [] { return true; };
        // Both pages report priority 0 and are active, so this is what ranks them against each
        // other.
        stack->order = 1;
        nav::nav_register_page(stack);

        std::vector<std::string> seen;
        bool b_accepts = true;
        // Registering under an owner ties the handlers to it, so that disposing it further down
        // removes both at once.
        qel_reactive::NodeKey owner = qel_reactive::create_root_owner();
        qel_reactive::with_owner(owner, [&] {
            urls::on_open_url([&](std::string_view url) {
                seen.push_back("A " + std::string(url));
                return url.starts_with("a:");
            });
            urls::on_open_url([&](std::string_view url) {
                seen.push_back("B " + std::string(url));
                return b_accepts;
            });
        });
        drain_main_queue();

        // An empty URL is dropped before it reaches the queue.
        urls::open_url_from_outside("");
        EXPECT_EQ(urls::queued_url_count(), 0u);
        urls::open_url_from_outside("x:1");
        drain_main_queue();
        // B was registered last and is asked first. It accepts, so A is not asked and there is no
        // "A x:1".
        EXPECT_EQ(seen, (std::vector<std::string> { "B x:1" }));

        // The handler reads this variable by reference, so B declines from here on without being
        // registered again.
        b_accepts = false;
        seen.clear();
        urls::open_url_from_outside("a:2");
        // Both URLs are waiting when the queue is drained, and each goes through the whole chain
        // before the next. "a:2" ends at A, which accepts the "a:" prefix; the second is declined
        // twice and becomes a route.
        urls::open_url_from_outside("wayvane://settings/general");
        drain_main_queue();
        EXPECT_EQ(seen,
            (std::vector<std::string> {
                "B a:2", "A a:2", "B wayvane://settings/general", "A wayvane://settings/general" }));
        // The scheme and "://" are cut off, and the rest is the route.
        EXPECT_EQ(nav::current_route(), "settings/general");

        // Disposed handlers are never called again.
        qel_reactive::dispose_owner(owner);
        seen.clear();
        urls::open_url_from_outside("plain");
        drain_main_queue();
        EXPECT_TRUE(seen.empty());
        // Without "://" the whole text is the route, and nothing of the earlier "general" segment
        // is left in it.
        EXPECT_EQ(nav::current_route(), "plain");
        EXPECT_EQ(opened.back(), "plain");
    });
}

TEST(Urls, APanickingHandlerCountsAsDeclining)
{
    install_queue_posters();
    run_fresh([] {
        clear_queues();
        urls::drain_opened_urls();
        LogCapture logs;
        std::vector<std::string> got;
        urls::on_open_url([&](std::string_view url) {
            got.emplace_back(url);
            return true;
        });
        // Registered second so that it is offered the URL first. In the other order the accepting
        // handler would end the search and the panic would never happen.
        urls::on_open_url([](std::string_view) -> bool { qel::panic("handler broke"); });
        drain_main_queue();
        urls::open_url_from_outside("x:kept");
        drain_main_queue();
        // Exactly one entry: the failure neither loses the URL nor delivers it twice.
        EXPECT_EQ(got, (std::vector<std::string> { "x:kept" }));
        ASSERT_FALSE(logs.records().empty());
        // Looks for the panic's text inside the message, so the words logged around it may change.
        EXPECT_NE(logs.records().back().message.find("handler broke"), std::string::npos);
    });
}

TEST(Urls, QueuedBeforeAnyDrainAndEmptyRemainders)
{
    install_queue_posters();
    run_fresh([] {
        clear_queues();
        urls::drain_opened_urls();
        std::optional<std::string> stale = qel_spec::take_pending_url();
        urls::open_url_from_outside("scheme://");
        EXPECT_EQ(urls::queued_url_count(), 1u);
        urls::drain_opened_urls();
        EXPECT_EQ(urls::queued_url_count(), 0u);
        EXPECT_FALSE(qel_spec::peek_pending_url()); // an empty remainder leaves the mailbox untouched
        urls::open_url_from_outside("no-separator");
        // Discards the posted work but not the URL, which waits in a queue of its own. The direct
        // drain below still finds it.
        clear_queues();
        urls::drain_opened_urls();
        EXPECT_EQ(qel_spec::peek_pending_url(), "no-separator");
        // Leaves the mailbox empty for later tests in the same process.
        stale = qel_spec::take_pending_url();
    });
}
