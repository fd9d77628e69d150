/*
 * Exercises route parsing and formatting, navigation through registered pages, back handling and
 * the launch deep link. Pages are bundles of callbacks over a shared Split or Stack, so a test can
 * change or inspect that state after the page is registered. Navigation offers segments to the
 * pages, and the outcome is read from the page state, the current route and a log of open calls.
 * Back tests register handlers whose actions record who was chosen. Registration order matters
 * throughout, because ties go to the newest entry.
 */
#include "core_state.hpp"
#include "qel_base/panic.hpp"
#include "qel_base_testing/env_guard.hpp"
#include "qel_core/nav.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_spec/process_hooks.hpp"

#include <gtest/gtest.h>

using namespace qel_core;
using namespace qel_core::testing;
using namespace qel_core::nav;

namespace {

// A split view: selects one of its rows.
struct Split {
    std::vector<std::string> rows;
    std::string selected;
    // Null means no recording. The test owns the vector, which must outlive every call to the
    // page.
    std::vector<std::string>* log { nullptr };
    // Runs after the selection is set, so a callback that registers further pages already finds
    // this row selected.
    std::function<void(std::string_view)> on_open;
};

// The callbacks hold the shared pointer by copy, which keeps the state alive as long as the page.
// Where pages nest, the tests give the inner page the larger order.
std::shared_ptr<NavPage> split_page(std::shared_ptr<Split> split, uint64_t order = 0, uint64_t priority = 0)
{
    auto page = std::make_shared<NavPage>();
    page->open = [split](std::string_view segment) {
        // Logged before the segment is judged, so refused opens appear in the log too.
        if (split->log)
            split->log->push_back("split open " + std::string(segment));
        // An empty segment asks for the page's root. The split accepts it even when nothing was
        // selected, whereas a stack accepts it only if it had something to pop.
        if (segment.empty()) {
            split->selected.clear();
            return true;
        }
        // An unknown row is refused and the earlier selection stays as it was.
        if (std::find(split->rows.begin(), split->rows.end(), segment) == split->rows.end())
            return false;
        split->selected = std::string(segment);
        if (split->on_open)
            split->on_open(segment);
        return true;
    };
    // A split has no history to pop, so a back request passes on to the next candidate.
    page->back = [] { return false; };
    page->top = [split] { return split->selected; };
    page->push = [](std::string_view) { return false; };
    page->segments = [split] {
        return split->selected.empty() ? std::vector<std::string> {} : std::vector<std::string> { split->selected };
    };
    page->priority = [priority] { return priority; };
    page->active = [] { return true; };
    page->order = order;
    return page;
}

// A page stack: pushes anything not starting with "!".
struct Stack {
    std::vector<std::string> stack;
    // An inactive page adds nothing to the current route, though it still counts as registered.
    bool active { true };
    std::vector<std::string>* log { nullptr };
    std::string name;
};

std::shared_ptr<NavPage> stack_page(std::shared_ptr<Stack> stack, uint64_t order = 1, uint64_t priority = 0)
{
    auto page = std::make_shared<NavPage>();
    // A stack never opens a named segment, it only takes them through push. An empty segment
    // clears it and reports whether anything was there.
    page->open = [stack](std::string_view segment) {
        if (stack->log)
            stack->log->push_back(stack->name + " open " + std::string(segment));
        if (!segment.empty())
            return false;
        // Has to be read before the clear, or the result would always be false.
        bool popped = !stack->stack.empty();
        stack->stack.clear();
        return popped;
    };
    page->back = [stack] {
        if (stack->stack.empty())
            return false;
        stack->stack.pop_back();
        return true;
    };
    page->top = [stack] { return stack->stack.empty() ? std::string() : stack->stack.back(); };
    // The "!" prefix gives tests a way to make a push fail, which leaves the segment pending.
    page->push = [stack](std::string_view segment) {
        if (segment.starts_with("!"))
            return false;
        stack->stack.emplace_back(segment);
        return true;
    };
    page->segments = [stack] { return stack->stack; };
    page->priority = [priority] { return priority; };
    page->active = [stack] { return stack->active; };
    page->order = order;
    return page;
}

} // namespace

TEST(Routes, ParseTable)
{
    struct Case {
        std::string_view text;
        std::vector<std::string> segments;
        QueryPairs query;
    };
    // Splitting comes before decoding, so "a%2Fb" is one segment holding a slash, and empty
    // segments are dropped. Only the first "?" and the first "=" of a pair split, so "k=v?w=x"
    // gives k with the value "v?w=x". Incomplete or non-hex escapes stay as text, and "+" is not a
    // space. The byte FF is not valid UTF-8 and becomes U+FFFD, which is EF BF BD.
    const Case cases[] = {
        { "", {}, {} },
        { "/", {}, {} },
        { "a//b/", { "a", "b" }, {} },
        { "a?x=1&&y", { "a" }, { { "x", "1" }, { "y", "" } } },
        { "a%2Fb", { "a/b" }, {} },
        { "100%", { "100%" }, {} },
        { "%zz", { "%zz" }, {} },
        { "%4", { "%4" }, {} },
        { "%C3%A9", { "\xC3\xA9" }, {} },
        { "%FF", { "\xEF\xBF\xBD" }, {} },
        { "a+b?k=v?w=x", { "a+b" }, { { "k", "v?w=x" } } },
    };
    for (const Case& c : cases) {
        Route route = parse_route(c.text);
        EXPECT_EQ(route.segments, c.segments) << c.text;
        EXPECT_EQ(route.query, c.query) << c.text;
    }
}

TEST(Routes, FormatEncodesTheFiveBytesWithUpperCaseHex)
{
    struct Case {
        std::vector<std::string> segments;
        QueryPairs query;
        std::string_view text;
    };
    // Only the percent sign, ampersand, slash, equals sign and question mark are escaped; other
    // bytes, such as the two of C3 A9, pass through. An empty value keeps its "=", giving "a?k=".
    const Case cases[] = {
        { { "a/b", "c" }, { { "k", "v&w" } }, "a%2Fb/c?k=v%26w" },
        { { "\xC3\xA9" }, {}, "\xC3\xA9" },
        { { "%&/=?" }, {}, "%25%26%2F%3D%3F" },
        { { "a" }, { { "k", "" } }, "a?k=" },
        { {}, {}, "" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_route(c.segments, c.query), c.text);
        // The round trip shows why the percent sign itself is escaped: left bare, a segment such
        // as "%2F" would come back as a slash.
        Route back = parse_route(c.text);
        EXPECT_EQ(back.segments, c.segments);
        EXPECT_EQ(back.query, c.query);
    }
}

TEST(Routes, CurrentRouteAndTheObserver)
{
    run_fresh([] {
        EXPECT_EQ(current_route(), std::nullopt);
        auto stack = std::make_shared<Stack>();
        stack->active = false;
        nav_register_page(stack_page(stack));
        // No page at all gives nullopt, while a registered but inactive page gives an empty route.
        EXPECT_EQ(current_route(), "");

        std::vector<std::string> heard;
        // Put in place before the observer is installed, so "x" is the route later changes are
        // measured against.
        stack->stack = { "x" };
        stack->active = true;
        install_route_observer(
            [&](std::string_view route, std::optional<std::string_view>) { heard.emplace_back(route); });
        EXPECT_TRUE(heard.empty()); // installing does not call it
        publish_current_route();
        EXPECT_TRUE(heard.empty()); // unchanged
        // One segment containing a slash, so it is published as "x/y%2Fz" and not as three
        // segments.
        stack->stack.push_back("y/z");
        publish_current_route();
        // Same text as the publish just before, so the observer is not called and heard keeps one
        // entry.
        publish_route("x/y%2Fz");
        EXPECT_EQ(heard, (std::vector<std::string> { "x/y%2Fz" }));
    });
}

TEST(Routes, NavigationBySegmentCount)
{
    run_fresh([] {
        std::vector<std::string> log;
        auto split = std::make_shared<Split>();
        split->rows = { "a", "b" };
        split->log = &log;
        auto inner = std::make_shared<Stack>();
        inner->name = "inner";
        // The split is registered before the stack, which makes the stack the newest page and the
        // first one asked.
        nav_register_page(split_page(split, 0));
        nav_register_page(stack_page(inner, 1));

        // One segment: offered to the newest page first; the stack refuses, the split takes it.
        EXPECT_TRUE(navigate_route("a"));
        EXPECT_EQ(current_route(), "a");
        // Two or more: the split opens a, the inner stack is reset and takes the rest.
        EXPECT_TRUE(navigate_route("b/x/y?q=1"));
        // The split selects b, then the emptied inner stack takes x and y, and the route joins
        // both pages in order. The query is kept apart from the route text.
        EXPECT_EQ(current_route(), "b/x/y");
        EXPECT_EQ(*current_query(), (QueryPairs { { "q", "1" } }));
        // First segment already on top: the inner pages are reset, the rest pushed.
        log.clear();
        EXPECT_TRUE(navigate_route("b/z"));
        EXPECT_EQ(current_route(), "b/z");
        // The log was cleared above, so a count of 0 proves that b was recognised as already shown
        // and not opened again.
        EXPECT_EQ(std::count(log.begin(), log.end(), "split open b"), 0);
        // A refused deeper segment stays pending.
        EXPECT_TRUE(navigate_route("b/ok/!no"));
        EXPECT_EQ(current_route(), "b/ok");
        EXPECT_EQ(pending_segments(), (std::vector<std::string> { "!no" }));
        // No segment: the root of the newest, highest page.
        EXPECT_TRUE(navigate_route(""));
        // The inner stack held "ok", so its open with an empty segment pops and returns true. The
        // split is not asked and keeps b.
        EXPECT_EQ(current_route(), "b");
        // Nothing matches: false, nothing left pending for later pages.
        EXPECT_FALSE(navigate_route("zzz/q"));
        EXPECT_TRUE(pending_segments().empty());
        auto late = std::make_shared<Stack>();
        nav_register_page(stack_page(late, 2));
        // Had "q" stayed pending, this stack would have taken it on registration.
        EXPECT_TRUE(late->stack.empty());
    });
}

TEST(Routes, PendingSegmentsAreTakenByPagesRegisteredLater)
{
    run_fresh([] {
        auto split = std::make_shared<Split>();
        split->rows = { "settings" };
        auto built = std::make_shared<Stack>();
        // Opening the row builds its page, which registers while it is built.
        split->on_open = [built](std::string_view) { nav_register_page(stack_page(built, 1)); };
        nav_register_page(split_page(split, 0));
        // Opening "settings" registers the stack in the middle of the navigation. The rest of the
        // route must already be waiting by then, so that the new page can take "general" and then
        // "fonts".
        EXPECT_TRUE(navigate_route("settings/general/fonts"));
        EXPECT_EQ(built->stack, (std::vector<std::string> { "general", "fonts" }));
        EXPECT_EQ(current_route(), "settings/general/fonts");
    });
}

TEST(Routes, EqualPagesPreferTheNewestAndOpenRouteSkipsTheCurrentRoute)
{
    run_fresh([] {
        LogCapture logs;
        std::vector<std::string> log;
        auto first = std::make_shared<Split>();
        first->rows = { "a" };
        // Only the first split logs, so an empty log shows that it was never asked.
        first->log = &log;
        auto second = std::make_shared<Split>();
        second->rows = { "a" };
        // Both pages use the default order and priority, which leaves registration time as the
        // only difference.
        nav_register_page(split_page(first));
        nav_register_page(split_page(second));
        EXPECT_TRUE(navigate_route("a"));
        EXPECT_EQ(second->selected, "a");
        EXPECT_TRUE(first->selected.empty());

        open_route("a"); // already current (second shows a; first shows nothing)
        EXPECT_TRUE(log.empty());
        open_route("/a"); // differs as text: navigated
        EXPECT_TRUE(log.empty()); // the newest page took it again
        open_route("nope");
        ASSERT_FALSE(logs.records().empty());
        // A route no page takes is reported in the log, since open_route is used here without a
        // result to check.
        EXPECT_EQ(logs.records().back().message, "requested route nope did not match");
        EXPECT_EQ(logs.records().back().target, "qel_core::nav");
    });
}

TEST(Back, HandlersRankedByPriorityThenDepthThenNewest)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        // The nodes form a chain of root, shallow, mid and deep, which gives the handlers
        // different depths to be ranked by.
        NodeId root = tree.add("qel.window");
        NodeId shallow = tree.add("qel.container", root);
        NodeId mid = tree.add("qel.container", shallow);
        NodeId deep = tree.add("qel.container", mid);
        std::vector<std::string> taken;
        std::map<std::string, bool> visible;
        auto handler = [&](std::string name, NodeId node, uint64_t priority) {
            auto h = std::make_shared<BackHandler>();
            h->node = node;
            h->priority = [priority] { return priority; };
            // Looked up at dispatch time, so the test can hide a handler later. The contains check
            // matters because indexing a missing name would insert false and hide it.
            h->visible = [&visible, name] { return visible.contains(name) ? visible[name] : true; };
            h->enabled = [] { return true; };
            h->action = [&taken, name] { taken.push_back(name); };
            return register_back_handler(h);
        };
        // Registered first and still chosen first: with equal priorities, depth counts before
        // recency.
        handler("deep", deep, 0);
        handler("shallow-old", shallow, 0);
        handler("shallow-new", shallow, 0);
        EXPECT_TRUE(dispatch_back());
        // Sits on the root, the shallowest node, yet priority 5 beats the depth of the others.
        uint64_t high = handler("high-scope", root, 5);
        EXPECT_TRUE(dispatch_back());
        unregister_nav_entry(high);
        visible["deep"] = false; // an invisible scope is skipped
        EXPECT_TRUE(dispatch_back());
        // The third dispatch has deep hidden and high-scope removed, leaving two handlers on the
        // same node, where the newer wins.
        EXPECT_EQ(taken, (std::vector<std::string> { "deep", "high-scope", "shallow-new" }));
        // One entry although four handlers were registered: the tree is told only when the enabled
        // state changes.
        EXPECT_EQ(tree.services.back_enabled, (std::vector<bool> { true }));
    });
}

TEST(Back, WithoutATreeRankingFallsBackToRecency)
{
    run_fresh([] {
        std::vector<std::string> taken;
        for (std::string name : { "old", "new" }) {
            auto h = std::make_shared<BackHandler>();
            // Both names have three letters, so both handlers carry the same node { 1, 3 }, and no
            // tree is installed to give it a depth.
            h->node = { 1, uint32_t(name.size()) };
            h->priority = [] { return uint64_t(0); };
            h->visible = [] { return true; };
            h->enabled = [] { return true; };
            h->action = [&taken, name] { taken.push_back(name); };
            register_back_handler(h);
        }
        EXPECT_TRUE(dispatch_back());
        EXPECT_EQ(taken, (std::vector<std::string> { "new" }));
        EXPECT_FALSE(core_state_app().services.nav.back_enabled_sent); // nothing reached a tree
    });
}

TEST(Back, SystemBackWithNoEnabledHandlerReleasesTheInterception)
{
    run_fresh([] {
        // Paired with the call at the end that sets Info. The body uses only EXPECT in between,
        // since a failed ASSERT would return early and leave the level at Debug.
        qel::log::set_max_level(qel::log::Level::Debug);
        LogCapture logs;
        RecordingTree& tree = install_recording_tree();
        bool enabled = true;
        auto h = std::make_shared<BackHandler>();
        h->priority = [] { return uint64_t(0); };
        h->visible = [] { return true; };
        h->enabled = [&] { return enabled; };
        h->action = [] {};
        register_back_handler(h);
        // Changes what the handler reports without notifying anyone, so the tree still believes
        // back is enabled until system_back finds no taker.
        enabled = false;
        system_back();
        // The true was sent when the handler was registered, the false by system_back.
        EXPECT_EQ(tree.services.back_enabled, (std::vector<bool> { true, false }));
        EXPECT_FALSE(core_state_app().services.nav.back_enabled_sent);
        auto records = logs.records();
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                      [](const CapturedRecord& r) {
                          return r.message == "qel: system back with no enabled handler; releasing it";
                      }),
            1);
        qel::log::set_max_level(qel::log::Level::Info);
    });
}

TEST(Back, NavigateBackPopsPagesBeforeHandlers)
{
    run_fresh([] {
        auto stack = std::make_shared<Stack>();
        stack->stack = { "x" };
        nav_register_page(stack_page(stack));
        int handled = 0;
        auto h = std::make_shared<BackHandler>();
        h->priority = [] { return uint64_t(0); };
        h->visible = [] { return true; };
        h->enabled = [] { return true; };
        h->action = [&] { ++handled; };
        register_back_handler(h);
        EXPECT_TRUE(navigate_back());
        // The first back pops "x" and stops there. The second finds the stack empty, its back
        // returns false, and only then does the handler run.
        EXPECT_TRUE(stack->stack.empty());
        EXPECT_EQ(handled, 0);
        EXPECT_TRUE(navigate_back());
        EXPECT_EQ(handled, 1);
    });
}

TEST(DeepLinks, NavigatedOnceAtLaunch)
{
    qel::testing::EnvGuard env;
    run_fresh([&] {
        RecordingTree& tree = install_recording_tree();
        auto split = std::make_shared<Split>();
        split->rows = { "settings", "other" };
        std::vector<std::string> log;
        split->log = &log;
        nav_register_page(split_page(split));

        env.unset("QEL_DEEPLINK");
        // Taken only to empty any waiting URL, so the checks below start from a known state.
        std::optional<std::string> discarded = qel_spec::take_pending_url();
        EXPECT_FALSE(has_deeplink_env());
        env.set("QEL_DEEPLINK", "");
        qel_spec::set_pending_url("other");
        EXPECT_EQ(deeplink_from_env(), "other"); // an empty variable counts as unset

        env.set("QEL_DEEPLINK", "settings");
        EXPECT_EQ(deeplink_from_env(), "settings");
        run_launch_step();
        EXPECT_EQ(split->selected, "settings");
        // Exactly one open: the launch step must not navigate to the same link again.
        EXPECT_EQ(std::count(log.begin(), log.end(), "split open settings"), 1);
        EXPECT_EQ(std::count(log.begin(), log.end(), "split open other"), 0); // the waiting URL is discarded
        EXPECT_FALSE(qel_spec::peek_pending_url());
        EXPECT_EQ(tree.services.hints, (std::vector<std::string> { "settings" }));
    });
}

TEST(Routes, PublishedRouteTextAndPageAcceptance)
{
    run_fresh([] {
        // The result tells whether the text differs from the last one recorded, so repeating it
        // gives false.
        EXPECT_TRUE(publish_route_text("a/b"));
        EXPECT_FALSE(publish_route_text("a/b"));
        EXPECT_TRUE(publish_route_text("/a/b")); // compared byte for byte

        auto stack = std::make_shared<Stack>();
        stack->stack = { "x" };
        nav_register_page(stack_page(stack));
        EXPECT_TRUE(publish_route_text("y"));
        install_route_observer(std::nullopt); // records the current route without telling anyone
        // The last published text was "y", but removing the observer recorded the stack's route
        // "x", so publishing "x" counts as unchanged.
        EXPECT_FALSE(publish_route_text("x"));

        std::vector<std::string> log;
        auto hidden = std::make_shared<Split>();
        hidden->rows = { "s" };
        hidden->log = &log;
        auto hidden_page = split_page(hidden);
        // Replaces the callback that split_page set, which always answers true.
        hidden_page->active = [] { return false; };
        auto shown = std::make_shared<Split>();
        shown->rows = { "s", "t" };
        shown->log = &log;
        // The last two pages share one Split and one log, so asking both would leave two entries
        // instead of one.
        std::vector<std::shared_ptr<NavPage>> pages { hidden_page, split_page(shown), split_page(shown) };
        // Only the first segment is offered; "ignored" plays no part in the answer.
        EXPECT_TRUE(any_page_accepts(pages, { "s", "ignored" }));
        EXPECT_EQ(log, std::vector<std::string> { "split open s" }); // the hidden page is not asked; the first wins
        EXPECT_FALSE(any_page_accepts(pages, { "u" }));
        // At least one segment is a precondition, and breaking it panics instead of returning
        // false.
        EXPECT_THROW(any_page_accepts(pages, {}), qel::Panic);
    });
}

TEST(Routes, OneSegmentFallsBackToTheFallbackPages)
{
    run_fresh([] {
        auto settings = std::make_shared<Split>();
        settings->rows = { "privacy" };
        // Registered before the ordinary page, yet asked only after it: the stack refuses
        // "privacy" and the fallback then selects it.
        nav_register_fallback_page(split_page(settings));
        auto stack = std::make_shared<Stack>();
        nav_register_page(stack_page(stack));
        EXPECT_TRUE(navigate_route("privacy"));
        EXPECT_EQ(settings->selected, "privacy");
        // Refused by the stack and by the fallback page, so the navigation as a whole fails.
        EXPECT_FALSE(navigate_route("nowhere"));
    });
}
