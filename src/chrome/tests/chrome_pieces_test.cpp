/*
 * Drives a window's chrome the way a user and a web view would and checks what the tabs, find bar,
 * sign-in page, suggestions, window regions and toolbar make of it. Input goes in as events on
 * nodes looked up by id, or as values set on the browser's own state; the outcome is read back
 * untracked from that state and from the recording tree. Work is queued in between, so a test
 * settles the harness, or advances its clock where page states are coalesced, before it reads
 * anything. Script calls to the page stay pending until the test answers them by hand, which lets
 * it choose the order and the content of the replies.
 */
#include "browser/navigation.hpp"
#include "browser/tabs.hpp"
#include "chrome/find_bar.hpp"
#include "chrome/sign_in.hpp"
#include "chrome/suggestions.hpp"
#include "chrome/tests/chrome_fixture.hpp"
#include "chrome/toolbar.hpp"
#include "chrome/webview_setup.hpp"
#include "qel_base_testing/log_capture.hpp"
#include "qel_core/ambient.hpp"
#include "qel_localization/catalog.hpp"
#include "qel_piece_webview/channels.hpp"

#include <gtest/gtest.h>

namespace qelapp::chrome {
namespace {

using namespace qelapp::chrome::testing;
namespace event = qel_core::tree::event;
using wayvane_model::Suggestion;

// A message without the isolation marks around its arguments.
std::string plain(std::string_view text)
{
    // The marks are invisible in a failure message, yet they would make an equality check against
    // a text such as "1 of 3" fail.
    return qel_localization::strip_isolation_marks(text);
}

std::vector<browser::testing::PageCall*> find_calls(BrowserHarness& harness, std::string_view method)
{
    // Only calls still waiting for an answer are listed: once a test has resolved a call and
    // settled, the next lookup no longer holds it, so index 0 is then the oldest one left.
    return harness.web->pending(method);
}

// Runs `body` in a fresh window whose selected tab has been sent to `address`, with that tab and its view.
template<typename Body> void run_on_page(const std::string& address, Body body)
{
    run_chrome_test([&](BrowserHarness& harness, ChromeWindow& window) {
        // A blank tab is not enough here: the page tests need the node of a web view to send
        // events to, and it is looked up only after the navigation has settled.
        browser::navigate_selected(window.browser(), address, false);
        harness.settle();
        auto handle = tab_view_handle(window.selected().id);
        std::optional<NodeId> view = handle ? handle->node.get_untracked() : std::nullopt;
        // A fatal assertion returns from this lambda alone, so without a view the body is skipped
        // and the optional is never dereferenced empty.
        ASSERT_TRUE(view);
        body(harness, window, *view, window.selected());
    });
}

// A state of the page, as the view posts it.
void send_view_state(BrowserHarness& harness, NodeId view, std::string url, std::string title, bool loading)
{
    // Progress follows from the flag: 0.5 while loading and 1.0 once over, so a state never claims
    // to be over with its progress halfway.
    browser::NavigationState state { std::move(url), std::move(title), false, false, loading, loading ? 0.5 : 1.0 };
    send(harness, view, qel_piece_webview::state_event(qel_piece_webview::write_navigation_state_line(state)));
}

// What the selected tab's view reports, as its events reach the tab: a state, or the report of a finished load.
struct ViewReport {
    // Picks the event to send. When true, only the url is used and it goes out as the report of a
    // finished load; the loading flag and the title are then ignored.
    bool finished_report { false };
    std::string url;
    bool loading { false };
    std::string title;
};

// The view's states reach the tab coalesced, at most one every 16 ms: a finished load is taken once, with the state
// it ended with, whether or not a state on the way showed it loading, and not when the next load began before it.
TEST(TabPageLoads, AFinishedLoadIsTakenOnceWhenItsStateShowsItOver)
{
    using Burst = std::vector<ViewReport>;
    struct Case {
        const char* name;
        std::vector<Burst> bursts; // each burst reaches the tab as one state
        uint64_t finishes;
        const char* title; // the tab's title when the last finish was taken
    };
    // In the fourth case the state that arrives already shows b loading, so the report for a is
    // not taken; the second burst ends b and gives the single finish, titled "B". In the last case
    // the first burst is the finish, and the two later titles must not count as loads.
    const std::vector<Case> cases {
        { "a load that starts and ends between two states",
            { { { false, "https://example.com/a", true, "" }, { false, "https://example.com/a", false, "A" },
                { true, "https://example.com/a", false, "" } } },
            1, "A" },
        { "a load whose states show it loading, then over",
            { { { false, "https://example.com/a", true, "" } },
                { { false, "https://example.com/a", false, "A" }, { true, "https://example.com/a", false, "" } } },
            1, "A" },
        { "a load seen only by its states",
            { { { false, "https://example.com/a", true, "" } }, { { false, "https://example.com/a", false, "A" } } }, 1,
            "A" },
        { "a finished load the next one replaced before its state arrived",
            { { { false, "https://example.com/a", false, "A" }, { true, "https://example.com/a", false, "" },
                  { false, "https://example.com/b", true, "A" } },
                { { false, "https://example.com/b", false, "B" }, { true, "https://example.com/b", false, "" } } },
            1, "B" },
        { "titles that change after the load",
            { { { false, "https://example.com/a", false, "A" }, { true, "https://example.com/a", false, "" } },
                { { false, "https://example.com/a", false, "A, again" } },
                { { false, "https://example.com/a", false, "A, once more" } } },
            1, "A" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_on_page("https://example.com/", [&](BrowserHarness& harness, ChromeWindow&, NodeId view, TabState tab) {
            // Taken after the navigation that opened the page, so whatever that one counted is
            // left out and only the finishes of the bursts are compared.
            uint64_t before = tab.navigation_count.get_untracked();
            std::string title_at_finish;
            for (const Burst& burst : c.bursts) {
                for (const ViewReport& report : burst) {
                    if (report.finished_report) {
                        send(harness, view, qel_piece_webview::url_change_event(report.url));
                        continue;
                    }
                    send_view_state(harness, view, report.url, report.title, report.loading);
                }
                // Read after the burst is sent but before the clock moves: the count has to rise
                // when the coalesced state arrives. A finish taken earlier, during the sends,
                // would leave the title of that finish unrecorded and fail the title check.
                uint64_t finishes = tab.navigation_count.get_untracked();
                // 20 ms is longer than the 16 ms between states, so this burst reaches the tab
                // before the next begins and two bursts never merge into one state.
                harness.advance(20);
                // The title is copied at the moment of the finish, since a later burst may change
                // it: in the last case the tab ends with "A, once more" while the title kept here
                // is "A".
                if (tab.navigation_count.get_untracked() != finishes)
                    title_at_finish = tab.title.get_untracked();
            }
            EXPECT_EQ(tab.navigation_count.get_untracked() - before, c.finishes);
            EXPECT_EQ(title_at_finish, c.title);
        });
    }
}

// The page shown, asked for again: the view can start and end that load between two states, the last one then equal
// to the state before it. The tab's load ends all the same, and is taken as finished.
TEST(TabPageLoads, ThePageShownLoadedAgainWithinOneStateEndsItsLoad)
{
    const std::string a = "https://example.com/a";
    struct Case {
        const char* name;
        void (*ask)(const Browser& browser, const TabState& tab, const std::string& address);
    };
    const Case cases[] = {
        { "its address typed again",
            [](const Browser& browser, const TabState&, const std::string& address) {
                browser::navigate_selected(browser, address, true);
            } },
        { "reloaded", [](const Browser&, const TabState& tab, const std::string&) { browser::reload_or_stop(tab); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_on_page(a, [&](BrowserHarness& harness, ChromeWindow& window, NodeId view, TabState tab) {
            // A whole load, start to finish report, with the clock standing still until its end.
            // The tab therefore sees only the closing state, which on a repeat has the same
            // address, title and progress as the one before.
            auto view_loads = [&] {
                send_view_state(harness, view, a, "", true);
                send_view_state(harness, view, a, "A", false);
                send(harness, view, qel_piece_webview::url_change_event(a));
                harness.advance(20);
            };
            // The first load puts the tab at rest on the page. The reload case needs that, as the
            // same call is also the one that stops a load under way.
            view_loads();
            ASSERT_FALSE(tab.progress.get_untracked().loading);
            // The second round starts from the state left by a repeated load rather than by the
            // first one, so a mark left behind by round one would show here.
            for (int again = 0; again < 2; ++again) {
                c.ask(window.browser(), tab, a);
                harness.settle();
                // The request alone marks the tab as loading, before the view has posted anything.
                // This is what the closing state has to end, although it brings no change of its
                // own.
                ASSERT_TRUE(tab.progress.get_untracked().loading);
                // Read after the request, so the comparison below covers only what the view's load
                // adds: exactly one finish, neither none nor two.
                uint64_t asked = tab.navigation_count.get_untracked();
                view_loads();
                EXPECT_FALSE(tab.progress.get_untracked().loading) << again;
                EXPECT_EQ(tab.title.get_untracked(), "A");
                EXPECT_EQ(tab.navigation_count.get_untracked(), asked + 1) << "the finished load is taken";
            }
        });
    }
}

// A page's refused requests are counted from its commit on, whether or not a state on the way showed its load; those
// of the page before, which reach the tab in batches and so can come after the commit, are not the new page's.
TEST(TabPageLoads, RefusedRequestsAreCountedForThePageShown)
{
    const std::string a = "https://example.com/a";
    const std::string b = "https://example.com/b";
    // One thing the view does, or a pause. The order of the steps is the order the events reach
    // the view's node; Later is the only step that moves the clock, and it leaves the url unused.
    struct Step {
        enum Kind { Loading, Loaded, Commit, Blocked, Later } kind;
        std::string url; // the page loading, loaded or committed, or the page a refused request came from
    };
    using S = Step;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        uint64_t counted;
    };
    // In the third case three requests from a and one from b wait together around the commit of b,
    // and only the one from b counts, giving 1. In the last case both loads have the same address,
    // so the pause before the second commit delivers the first load's request while its own page
    // is still shown; the two after it give 2, not 3.
    const std::vector<Case> cases {
        { "a load that starts, commits and ends between two states",
            { { S::Commit, a }, { S::Loaded, a }, { S::Blocked, a }, { S::Blocked, a }, { S::Later, {} },
                { S::Loading, b }, { S::Commit, b }, { S::Loaded, b }, { S::Later, {} } },
            0 },
        { "a load whose states show it loading",
            { { S::Commit, a }, { S::Loaded, a }, { S::Blocked, a }, { S::Later, {} }, { S::Loading, b },
                { S::Later, {} }, { S::Commit, b }, { S::Blocked, b }, { S::Loaded, b }, { S::Later, {} } },
            1 },
        { "the page before's requests in the batch after the commit",
            { { S::Commit, a }, { S::Loaded, a }, { S::Later, {} }, { S::Blocked, a }, { S::Blocked, a },
                { S::Blocked, a }, { S::Commit, b }, { S::Blocked, b }, { S::Loaded, b }, { S::Later, {} } },
            1 },
        { "a page committed again (a reload) counts its own requests",
            { { S::Commit, a }, { S::Loaded, a }, { S::Blocked, a }, { S::Later, {} }, { S::Commit, a },
                { S::Blocked, a }, { S::Blocked, a }, { S::Loaded, a }, { S::Later, {} } },
            2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_on_page(a, [&](BrowserHarness& harness, ChromeWindow&, NodeId view, TabState tab) {
            for (const Step& step : c.steps) {
                namespace content = qel_piece_webview::content;
                switch (step.kind) {
                case S::Loading:
                case S::Loaded: {
                    // Loading and Loaded both post a state, but only Loaded follows it with the
                    // report of a finished load, in the order used by the page load tests above.
                    bool loading = step.kind == S::Loading;
                    send_view_state(harness, view, step.url, "", loading);
                    if (!loading)
                        send(harness, view, qel_piece_webview::url_change_event(step.url));
                    break;
                }
                case S::Commit:
                    // The commit is told to the tab by the notice that carries the page's
                    // certificate; no state or finish report is needed for the count to start
                    // anew.
                    send(harness, view, qel_piece_webview::notice_event(content::notice::PageCertificate { step.url }));
                    break;
                case S::Blocked:
                    // The refused address is the same throughout, so what sets two requests apart
                    // is the page they came from, the second value.
                    send(harness, view,
                        qel_piece_webview::blocked_load_event(
                            content::BlockedLoad { "https://tracker.example/t.js", step.url }));
                    break;
                case S::Later:
                    // Well past the 16 ms between states; the cases also rely on it to bring a
                    // waiting batch of refused requests to the tab.
                    harness.advance(120);
                    break;
                }
            }
            // A further pause before the count is read, so a case need not end with a Later step
            // of its own.
            harness.advance(120);
            EXPECT_EQ(tab.blocked_count.get_untracked(), c.counted);
        });
    }
}

TEST(FindInPage, ReplyCountsAndSearchCall)
{
    struct Case {
        const char* reply;
        uint32_t current;
        uint32_t total;
    };
    // The two numbers are judged separately: -1 and 1.5 give a current of 0 while the total beside
    // them is kept, and 4.0 is whole and reads as 4. 4294967296 is one more than 32 bits hold and
    // gives 0 instead of wrapping. A total given as a string, a reply that is not an object and
    // text that is not JSON all give 0.
    for (Case c : { Case { R"({"current":2,"total":3})", 2, 3 }, Case { R"({"current":-1,"total":3})", 0, 3 },
             Case { R"({"current":1.5,"total":4.0})", 0, 4 }, Case { R"({"current":1,"total":4294967296})", 1, 0 },
             Case { R"([1,2])", 0, 0 }, Case { "not json", 0, 0 }, Case { R"({"total":"3"})", 0, 0 } }) {
        EXPECT_EQ(find_reply_counts(c.reply), std::pair(c.current, c.total)) << c.reply;
    }
    // The query is typed by the user and becomes part of a script, so its quotes and backslashes
    // must come out escaped. Left as they are, the quote before the word quoted would end the
    // string argument early.
    std::string call = find_search_call("a \"quoted\" \\ word");
    EXPECT_TRUE(call.starts_with(find_in_page_script));
    EXPECT_TRUE(call.ends_with(R"(.search("a \"quoted\" \\ word"))")) << call;
    EXPECT_TRUE(find_clear_call().ends_with(".clear()"));
}

TEST(FindInPage, BarSearchesStepsAndCloses)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        TabState tab = window.selected();
        EXPECT_FALSE(window.find("find_bar"));
        open_find_bar(window.chrome);
        harness.settle();
        EXPECT_FALSE(window.find("find_bar")) << "a tab without a page has no find bar";

        // The find bar needs a page to search, so the same call that did nothing on the blank tab
        // opens it after this navigation.
        browser::navigate_selected(browser, "https://example.com/", false);
        harness.settle();
        open_find_bar(window.chrome);
        harness.settle();
        ASSERT_TRUE(window.find("find_bar"));
        // The fixture makes a find state for a tab when its view is bound, so there is one to
        // dereference. The copy reads the live values: what the bar changes later is seen through
        // it.
        FindState find = *find_state_of(window.chrome, tab.id);
        NodeId field = window.node("find_field");

        send(harness, field, event::TextChanged { "a" });
        send(harness, field, event::TextChanged { "ab" });
        auto searches = find_calls(harness, ".search(");
        ASSERT_EQ(searches.size(), 2u) << "one search per change of the query";
        EXPECT_TRUE(searches[1]->text.ends_with(R"(.search("ab"))"));
        EXPECT_TRUE(searches[0]->isolated && searches[1]->isolated) << "the page cannot reach the find script";
        // Both replies are in before any queued work runs, and the counter must end on the one for
        // "ab", 1 of 3, and not on the 9 marks found for "a".
        searches[0]->answer->resolve(std::string(R"({"current":1,"total":9})"));
        searches[1]->answer->resolve(std::string(R"({"current":1,"total":3})"));
        harness.settle();
        EXPECT_EQ(find.counter.get_untracked(), std::pair(1u, 3u));
        EXPECT_EQ(plain(qel_reactive::untrack([&] { return find_count_text(find); })), "1 of 3");

        // The three steps are left unanswered on purpose: their calls stay pending and are
        // resolved one by one below, each with a different outcome.
        send(harness, field, key("ArrowDown"));
        send(harness, field, event::Submit {});
        send(harness, field, key("ArrowUp"));
        EXPECT_EQ(find_calls(harness, ".next()").size(), 2u) << "ArrowDown and Return step forward";
        EXPECT_EQ(find_calls(harness, ".previous()").size(), 1u);
        EXPECT_TRUE(find_calls(harness, ".search(").empty()) << "Return steps without searching again";
        // The previous step is answered first although it was sent last. Stepping back from mark 1
        // of 3 wraps to the last, and the counter takes the page's numbers as they are.
        find_calls(harness, ".previous()")[0]->answer->resolve(std::string(R"({"current":3,"total":3})"));
        harness.settle();
        EXPECT_EQ(find.counter.get_untracked(), std::pair(3u, 3u));

        // A failed evaluation leaves the counter as it was.
        find_calls(harness, ".next()")[0]->answer->resolve(
            std::unexpected(qel_piece_webview::WebViewError(qel_piece_webview::webview_error::Gone {})));
        harness.settle();
        EXPECT_EQ(find.counter.get_untracked(), std::pair(3u, 3u));

        // A step that finds no marks is on a page loaded since: it is searched for the query again.
        find_calls(harness, ".next()")[0]->answer->resolve(std::string(R"({"current":0,"total":0})"));
        harness.settle();
        auto again = find_calls(harness, ".search(");
        // The query is still "ab" and the bar still open, so the empty step leads to exactly one
        // new search; its reply then sets the counter to the new page's 4 marks.
        ASSERT_EQ(again.size(), 1u);
        EXPECT_TRUE(again[0]->text.ends_with(R"(.search("ab"))"));
        again[0]->answer->resolve(std::string(R"({"current":1,"total":4})"));
        harness.settle();
        EXPECT_EQ(find.counter.get_untracked(), std::pair(1u, 4u));

        send(harness, field, key("Escape"));
        // Escape does the whole closing: the state is shut, the query emptied, the page told to
        // drop its marks and the bar's node removed. With no query left, the count text is empty
        // too.
        EXPECT_FALSE(find.open.get_untracked());
        EXPECT_EQ(find.query.get_untracked(), "");
        EXPECT_FALSE(find_calls(harness, ".clear()").empty()) << "closing removes the marks";
        EXPECT_FALSE(window.find("find_bar"));
        EXPECT_EQ(qel_reactive::untrack([&] { return find_count_text(find); }), "");
    });
}

// Collects what a responder is answered with. It is shared with the responder's callback, so a
// reply that comes while the window is being taken down still has a place to go.
struct PromptLog {
    std::vector<qel_piece_webview::content::PromptReply> replies;
};

qel_piece_webview::browsing::PromptResponder responder_into(std::shared_ptr<PromptLog> log, uint64_t id)
{
    // The id passed to the callback is ignored: a test gives every prompt its own log when it
    // needs to tell the replies apart.
    return qel_piece_webview::browsing::PromptResponder(
        id, [log](uint64_t, const qel_piece_webview::content::PromptReply& reply) { log->replies.push_back(reply); });
}

TEST(SignIn, SubmitAnswersOnceWithWhatWasTyped)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        qel::testing::LogCapture logged;
        // The level is raised to the most detailed one so that no line is held back from the
        // capture, and put back before the lines are searched for the password.
        qel::log::Level level = qel::log::max_level();
        qel::log::set_max_level(qel::log::Level::Trace);
        auto log = std::make_shared<PromptLog>();
        qel_piece_webview::AuthPrompt prompt { "intranet.example", "Staff", false, 0 };
        sign_in_prompt_arrived(window.chrome, prompt, responder_into(log, 1));
        harness.settle();
        uint64_t number = sign_in_counter();
        // The pending number is the one last handed out, which ties the page on show to this
        // prompt; after the answer there is none.
        EXPECT_EQ(pending_sign_in_number(), std::optional(number));
        ASSERT_TRUE(window.find("sign_in_page"));
        // The last value of this prompt is 0 and the notice stays away; the tests below pass 2 and
        // 1 and expect it.
        EXPECT_FALSE(window.find("sign_in_failed"));

        send(harness, window.node("sign_in_user"), event::TextChanged { "ada" });
        send(harness, window.node("sign_in_user"), event::Submit {});
        EXPECT_TRUE(log->replies.empty()) << "Enter in the user name does not submit";
        NodeId password = window.node("sign_in_password");
        // Checked first because taking the last element of an empty list is undefined.
        ASSERT_FALSE(window.tree->entry_settings[password].empty());
        EXPECT_EQ(window.tree->entry_settings[password].back().secure, 1) << "the password is typed out of sight";
        send(harness, password, event::TextChanged { "s3cret" });
        send(harness, window.node("sign_in_password"), event::Submit {});
        ASSERT_EQ(log->replies.size(), 1u);
        EXPECT_TRUE(log->replies[0].ok);
        EXPECT_EQ(log->replies[0].user, std::optional<std::string>("ada"));
        EXPECT_EQ(log->replies[0].password, std::optional<std::string>("s3cret"));
        // The answer also closes the page. Closing cancels an unanswered prompt, so the reply
        // count is checked once more below: a second, empty reply would show there.
        EXPECT_FALSE(window.chrome.sign_in_open.get_untracked());
        EXPECT_FALSE(window.find("sign_in_page"));
        EXPECT_EQ(log->replies.size(), 1u) << "the page going away sends nothing more";
        EXPECT_EQ(pending_sign_in_number(), std::nullopt);
        qel::log::set_max_level(level);
        for (const std::string& line : logged.lines())
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    });
}

TEST(SignIn, ReplacedAndCancelledPromptsAreAnsweredEmptyOnce)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        auto first = std::make_shared<PromptLog>();
        auto second = std::make_shared<PromptLog>();
        sign_in_prompt_arrived(window.chrome, { "a.example", "", false, 0 }, responder_into(first, 1));
        harness.settle();
        // Arrives while the first prompt is still unanswered. There is one page for both, so the
        // first must get its empty reply now or its request would wait without an answer.
        sign_in_prompt_arrived(window.chrome, { "a.example", "", false, 2 }, responder_into(second, 2));
        harness.settle();
        ASSERT_EQ(first->replies.size(), 1u) << "the older prompt is cancelled when replaced";
        EXPECT_FALSE(first->replies[0].ok);
        EXPECT_EQ(pending_sign_in_number(), std::optional(sign_in_counter()));

        EXPECT_TRUE(window.find("sign_in_failed")) << "the page was built anew for the second prompt";
        // Closes the page by its state and not by the cancel button, so the empty reply has to
        // come from the page going away.
        window.chrome.sign_in_open.set(false);
        harness.settle();
        EXPECT_EQ(second->replies.size(), 1u) << "closing the page cancels the request it was built for";
    });
}

TEST(SignIn, FailedAttemptShowsTheNotice)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        auto log = std::make_shared<PromptLog>();
        // The host is given in its Punycode form; the message is expected to hold it decoded, with
        // the u umlaut.
        sign_in_prompt_arrived(window.chrome, { "xn--bcher-kva.example", "", false, 1 }, responder_into(log, 1));
        harness.settle();
        EXPECT_TRUE(window.find("sign_in_failed"));
        std::string message = window.tree->props_of<qel_core::tree::kinds::Label>(window.node("sign_in_message"))->text;
        // The two escapes are the UTF-8 bytes of that letter. The literal is split after them
        // because a hex escape takes as many hex digits as follow, and the c of "cher" would be
        // read as part of it.
        EXPECT_NE(message.find("b\xc3\xbc"
                               "cher.example"),
            std::string::npos)
            << "the host as hosts are shown: " << message;
        send(harness, window.node("sign_in_cancel"), event::Activate {});
        ASSERT_EQ(log->replies.size(), 1u);
        EXPECT_EQ(log->replies[0], qel_piece_webview::content::PromptReply {}) << "cancel is the empty reply";
    });
}

TEST(Suggestions, RowTextsIconsAndHighlight)
{
    using Page = Suggestion::Page;
    // The flag tells the typed words from a proposed search. Only the row with the flag set offers
    // to fill its text into the address field.
    Suggestion search { Suggestion::SearchTerms { "weather", false } };
    Suggestion proposed { Suggestion::SearchTerms { "weather today", true } };
    Suggestion address { Suggestion::OpenAddress { "https://example.com/" } };
    // A title of nothing but spaces counts as missing, so the row shows the address in its place,
    // while a title with any text keeps its outer spaces.
    Suggestion blank_title { Page { "https://example.com/docs", "   ", wayvane_model::SuggestionKind::History } };
    Suggestion open_tab { Page {
        "https://www.example.com:8080/x", " Title ", wayvane_model::SuggestionKind::OpenTab } };
    EXPECT_EQ(suggestion_icon_name(search), "search");
    EXPECT_EQ(suggestion_icon_name(address), "globe");
    EXPECT_EQ(suggestion_icon_name(open_tab), "tab_switch");
    EXPECT_EQ(suggestion_title_text(search), "weather");
    EXPECT_EQ(suggestion_title_text(blank_title), "https://example.com/docs");
    EXPECT_EQ(suggestion_title_text(open_tab), " Title ") << "a title is shown untrimmed";
    EXPECT_FALSE(suggestion_offers_fill_in(search));
    EXPECT_TRUE(suggestion_offers_fill_in(proposed));

    run_chrome_test([&](BrowserHarness& harness, ChromeWindow& window) {
        // Subtitles are localized, and the catalogs are installed with the window, so these checks
        // run inside it, unlike those of icons and titles above.
        EXPECT_EQ(suggestion_subtitle(proposed), "");
        EXPECT_EQ(suggestion_subtitle(address), "Go to site");
        EXPECT_EQ(plain(suggestion_subtitle(open_tab)), "Switch to tab · example.com:8080");
        // Searching backwards from position 0 finds the text only at the very start, so this asks
        // for a prefix and leaves the rest of the subtitle open.
        EXPECT_EQ(qel_reactive::untrack([&] { return suggestion_subtitle(search); }).rfind("Search ", 0), 0u);

        Browser browser = window.browser();
        const browser::AddressBar& bar = browser.address_bar;
        // Focus starts the edit. The suggestion region belongs to it, and rows set without an edit
        // would have nowhere to show.
        send(harness, window.node("address"), event::Focus { 1 });
        bar.suggestions.set({ search, proposed, address });
        harness.settle();
        ASSERT_TRUE(window.find("suggestions"));
        ASSERT_TRUE(window.find("suggestion:2"));
        // No row is highlighted yet, so row 1 gets the fully transparent colour; once the index is
        // set to 1 the same call answers with an alpha of 0.22.
        auto none = qel_reactive::untrack([&] { return suggestion_highlight(browser, 1); });
        EXPECT_EQ(none, (Color { 0, 0, 0, 0 }));
        bar.highlighted.set(1);
        auto lit = qel_reactive::untrack([&] { return suggestion_highlight(browser, 1); });
        EXPECT_DOUBLE_EQ(lit.alpha, 0.22);

        fill_in_suggestion(browser, proposed);
        harness.settle();
        // The text is filled in with a space after it, ready for another word, and the edit stays
        // open.
        EXPECT_EQ(bar.typed_text.get_untracked(), "weather today ");
        EXPECT_TRUE(bar.editing.get_untracked()) << "filling in does not submit";

        // The filled-in text's own search may still be on the worker: a later query makes its answer stale, so it
        // cannot replace the row about to be chosen.
        bar.query_serial.set(bar.query_serial.get_untracked() + 1);
        bar.suggestions.set({ address });
        harness.settle();
        // The list now holds the address alone, so row 0 is that address and no longer the search
        // that stood there before.
        send(harness, window.node("suggestion:0"), event::Tap { 1, 1 });
        EXPECT_FALSE(bar.editing.get_untracked()) << "choosing a row submits it";
        EXPECT_NE(window.selected().url.get_untracked().find("example.com"), std::string::npos);
        EXPECT_FALSE(window.find("suggestions")) << "the region goes with the edit";
    });
}

TEST(Suggestions, TypingKeepsTheRowsWhosePartsStayAndTheyFollowTheirSuggestion)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        const browser::AddressBar& bar = browser.address_bar;
        send(harness, window.node("address"), event::Focus { 1 });
        Suggestion history { Suggestion::Page {
            "https://docs.example/", "Docs", wayvane_model::SuggestionKind::History } };
        bar.suggestions.set({ Suggestion { Suggestion::OpenAddress { "https://a.example/" } }, history });
        harness.settle();
        NodeId first = window.node("suggestion:0");
        NodeId second = window.node("suggestion:1");

        // The next key changes the first row only: both rows keep their nodes.
        bar.suggestions.set({ Suggestion { Suggestion::OpenAddress { "https://b.example/" } }, history });
        harness.settle();
        // Node identity is the point here: a row that was rebuilt would have the same id but
        // another node.
        EXPECT_EQ(window.node("suggestion:0"), first);
        EXPECT_EQ(window.node("suggestion:1"), second);

        // A row whose parts change is built anew; the kept one still answers for what it shows now.
        Suggestion proposed { Suggestion::SearchTerms { "b example", true } };
        // The second row turns from a history page into a proposed search, which has a fill-in
        // button that the page lacked, so its node cannot be kept.
        bar.suggestions.set({ Suggestion { Suggestion::OpenAddress { "https://b.example/" } }, proposed });
        harness.settle();
        EXPECT_EQ(window.node("suggestion:0"), first);
        EXPECT_NE(window.node("suggestion:1"), second);
        // This node was first built for a.example. Going to b.example shows that a tap looks up
        // the row's present suggestion and not the one it was built with.
        send(harness, window.node("suggestion:0"), event::Tap { 1, 1 });
        EXPECT_NE(window.selected().url.get_untracked().find("b.example"), std::string::npos)
            << window.selected().url.get_untracked();
    });
}

TEST(WindowRegions, CompactWindowsUseTheBottomBars)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        EXPECT_TRUE(window.find("toolbar")) << "a window without size classes is wide";
        EXPECT_FALSE(window.find("bottom_bar"));
        // These classes make the window compact while it is running, so the regions have to be
        // swapped in place: the toolbar goes and the bottom bar comes.
        qel_core::ambient::override_size_classes(0, 1);
        harness.settle();
        EXPECT_FALSE(window.find("toolbar"));
        EXPECT_TRUE(window.find("bottom_bar"));
        EXPECT_FALSE(window.find("top_bar")) << "the address sits at the bottom unless the preference says top";
        EXPECT_TRUE(window.find("address_resting"));

        // Hidden bars leave the mini bar; editing brings the address bar back.
        window.browser().bars_hidden.set(true);
        harness.settle();
        EXPECT_TRUE(window.find("mini_bar"));
        window.browser().bars_hidden.set(false);
        harness.settle();
        EXPECT_FALSE(window.find("mini_bar"));

        // The find bar takes the bottom bar's place.
        browser::navigate_selected(window.browser(), "https://example.com/", false);
        harness.settle();
        open_find_bar(window.chrome);
        harness.settle();
        EXPECT_TRUE(window.find("find_bar"));
        EXPECT_FALSE(window.find("bottom_bar"));
        // The override is set on the surroundings and not on this window, so the test takes it
        // back itself and lets the regions follow before the window is disposed.
        qel_core::ambient::clear_size_class_override();
        harness.settle();
    });
}

TEST(Toolbar, BookmarkStateAndButtons)
{
    std::vector<qel_model::BookmarkRecord> marks(1);
    marks[0].url = "https://example.com/page";
    // Only the part before the "#" is compared, so a link into a bookmarked page still shows as
    // bookmarked.
    EXPECT_TRUE(page_is_bookmarked("https://example.com/page#part", marks)) << "a fragment does not count";
    EXPECT_FALSE(page_is_bookmarked("https://example.com/other", marks));
    EXPECT_FALSE(page_is_bookmarked("about:blank", marks));

    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        auto* back = window.tree->props_of<qel_core::tree::kinds::Button>(window.node("back"));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->enabled, 0) << "a blank tab cannot go back";
        EXPECT_TRUE(window.find("address_bar"));
        EXPECT_TRUE(window.find("tab_new"));
        send(harness, window.node("tab_new"), event::Activate {});
        EXPECT_EQ(window.browser().order().get_untracked().size(), 2u);
        EXPECT_TRUE(window.browser().address_bar.editing.get_untracked()) << "a new tab starts with the address edited";
        // The section is moved away from Bookmarks first; otherwise the check below would hold
        // even if the button left the section alone.
        window.browser().library_section.set(browser::LibrarySection::History);
        send(harness, window.node("library"), event::Activate {});
        EXPECT_EQ(window.browser().library_section.get_untracked(), browser::LibrarySection::Bookmarks);
    });
}

} // namespace
} // namespace qelapp::chrome
