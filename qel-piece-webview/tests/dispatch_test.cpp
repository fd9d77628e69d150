/*
 * Drives web view nodes in a recording tree: each test builds a node, posts events to it as the
 * page would, and compares the commands, signals, handler logs and dialogs that result. Events are
 * told apart by their number, with negative codes for the fixed events and positive ones for the
 * ids of script requests. Some effects are visible as soon as the post returns, while coalesced
 * state, blocked loads and dialog answers need settle() first. Dialogs are read through one
 * pending slot, so a test answers each before it posts the next.
 */
#include "webview_tree.hpp"

#include "qel_base_testing/log_capture.hpp"
#include "qel_core/present/dialogs.hpp"
#include "qel_piece_webview/piece.hpp"
#include "qel_piece_webview/webview.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace qel_piece_webview;
using namespace qel_piece_webview::testing;
namespace present = qel_core::present;

namespace {

// Builds a state report in the order flags, progress, address, title. The title is appended as it
// is, so a test can put a separator inside it.
std::string line(std::string_view flags, std::string_view progress, std::string_view url, std::string_view title)
{
    std::string out(flags);
    for (std::string_view part : { progress, url, title }) {
        out += '\x1f';
        out += part;
    }
    return out;
}

// The Evaluate commands the node was sent, as (id, script).
std::vector<command::Evaluate> evaluations(WebRecordingTree& tree, NodeId node)
{
    std::vector<command::Evaluate> out;
    for (const WebCommand& sent : tree.commands(node))
        if (auto* evaluate = std::get_if<command::Evaluate>(&sent.kind))
            out.push_back(*evaluate);
    return out;
}

// Empty both when no dialog is pending and when the pending one is not an alert. The alert is
// returned as a copy, so it stays valid after the dialog has been answered.
std::optional<present::dialog::Alert> pending_alert()
{
    auto pending = present::pending_dialog();
    if (!pending)
        return std::nullopt;
    auto* alert = std::get_if<present::dialog::Alert>(&pending->second);
    return alert ? std::optional(*alert) : std::nullopt;
}

// Commands go only to a node built as a web view, and a web view's node takes no other kind's values.
template<typename Node>
concept TakesWebCommands = requires(Node node)
{
    send_web_command(node, WebCommand {});
};
static_assert(TakesWebCommands<WebViewNode>);
static_assert(!TakesWebCommands<NodeId>);
static_assert(!TakesWebCommands<qel_core::tree::KindNode<qel_core::tree::kinds::Label>>);
static_assert(!qel_core::tree::UpdateOf<qel_core::tree::LabelValue, WebViewKind>);

} // namespace

TEST(WebViewRequests, ScriptsTravelAsEvaluateAndTheirAnswersCompleteThem)
{
    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("https://a.test/"));
        WebViewHandle handle = webview_handle_new();
        qel::Waker no_waker;
        qel::Context cx(no_waker);
        // Before the piece exists the handle names no node.
        WebViewRequest early = evaluate_script_request(handle, "1");
        EXPECT_EQ(early.id(), 1u);
        EXPECT_EQ(early.poll(cx).take(), WebViewOutcome(std::unexpected(webview_error::Gone {})));

        NodeId node = std::move(webview(url).with_handle(handle)).build(root);
        WebViewRequest request = evaluate_script_request(handle, "6*7");
        EXPECT_EQ(request.id(), 2u);
        int woken = 0;
        // The waker of the last pending poll is the one that the answer wakes. Polling with a
        // counting waker shows that one answer gives one wake-up.
        auto waker = qel::Waker::from_fn([&woken] { ++woken; });
        qel::Context counting(waker);
        EXPECT_TRUE(request.poll(counting).is_pending());
        ASSERT_EQ(evaluations(tree, node).size(), 1u);
        EXPECT_EQ(evaluations(tree, node)[0].id, 2u);
        EXPECT_EQ(evaluations(tree, node)[0].script, eval_wrapper_script("6*7"));

        // An answer starts with 1 for success, then a separator and the result as JSON text. The
        // literal is split because a hex escape takes in every hex digit that follows: "\x1f42"
        // would be read as one escape, not as a separator and "42".
        post_event(node, channel::eval, 2.0,
            "1\x1f"
            "42");
        EXPECT_EQ(woken, 1);
        EXPECT_EQ(request.poll(cx).take(), WebViewOutcome("42"));

        // Website-data requests carry their JSON after the prefix and have no fallback.
        WebViewRequest clear = clear_website_data_request(handle);
        // The unused address and cookie stay in the JSON as empty strings, so the script has the
        // same keys for this operation whether or not they are given.
        EXPECT_EQ(clear.script(), "qel-web-data:{\"operation\":\"clear\",\"url\":\"\",\"cookie\":\"\"}");
        EXPECT_EQ(snapshot_request(handle, 40).script(), "qel-web-data:{\"operation\":\"snapshot\",\"width\":40}");
        EXPECT_TRUE(clear.poll(cx).is_pending());
        // A leading 0 marks a failure, followed by the error's name and message. Only the name
        // QelEvalRefused leads to a second attempt, so this one completes the request with a
        // Script error.
        post_event(node, channel::eval, double(clear.id()), "0\x1fStorageError\x1fstorage unavailable");
        EXPECT_EQ(clear.poll(cx).take(),
            WebViewOutcome(std::unexpected(webview_error::Script { "StorageError", "storage unavailable" })));

        // A dropped request forgets its bookkeeping; its late answer changes nothing.
        uint64_t dropped_id = 0;
        {
            // The inner scope destroys the request while its answer is still outstanding. The id
            // is copied out first, so that answers can be posted to it afterwards.
            WebViewRequest dropped = evaluate_script_request(handle, "0");
            EXPECT_TRUE(dropped.poll(cx).is_pending());
            dropped_id = dropped.id();
        }
        // Were it still recorded, a refusal would ask again through the inline wrapper.
        size_t sent = evaluations(tree, node).size();
        post_event(node, channel::eval, double(dropped_id),
            "0\x1fQelEvalRefused\x1f"
            "eval is blocked");
        EXPECT_EQ(evaluations(tree, node).size(), sent);
        // A late success is posted as well, after the late refusal. No request is left to receive
        // it, so the call merely has to return.
        post_event(node, channel::eval, double(dropped_id),
            "1\x1f"
            "0");

        // An undecodable answer.
        WebViewRequest odd = evaluate_script_request(handle, "x");
        EXPECT_TRUE(odd.poll(cx).is_pending());
        // The first field is neither 0 nor 1. The request still completes, and the error carries
        // the whole raw text, "2", separator and "x", so the caller can see what arrived.
        post_event(node, channel::eval, double(odd.id()), "2\x1fx");
        EXPECT_EQ(odd.poll(cx).take(), WebViewOutcome(std::unexpected(webview_error::Undecodable { "2\x1fx" })));
    });
}

TEST(WebViewRequests, APageThatRefusesEvalIsAskedThroughTheInlineWrapper)
{
    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("https://a.test/"));
        WebViewHandle handle = webview_handle_new();
        NodeId node = std::move(webview(url).with_handle(handle)).build(root);
        qel::Waker no_waker;
        qel::Context cx(no_waker);
        WebViewRequest request = evaluate_script_request(handle, "document.title");
        EXPECT_TRUE(request.poll(cx).is_pending());
        // The refusal does not complete the request. The same script is sent a second time in the
        // inline wrapper and under the same id, so the request stays pending and the next answer
        // to that id is the one the caller gets.
        post_event(node, channel::eval, double(request.id()),
            "0\x1fQelEvalRefused\x1f"
            "eval is blocked");
        ASSERT_EQ(evaluations(tree, node).size(), 2u);
        EXPECT_EQ(evaluations(tree, node)[1].id, request.id());
        EXPECT_EQ(evaluations(tree, node)[1].script, inline_wrapper_script("document.title"));
        EXPECT_TRUE(request.poll(cx).is_pending());
        post_event(node, channel::eval, double(request.id()), "1\x1f\"T\"");
        EXPECT_EQ(request.poll(cx).take(), WebViewOutcome("\"T\""));

        // A script for the isolated world is evaluated there, its inline fallback too.
        WebViewRequest isolated = evaluate_script_request(handle, "window.x", ScriptWorld::Isolated);
        EXPECT_TRUE(isolated.poll(cx).is_pending());
        post_event(node, channel::eval, double(isolated.id()), "0\x1fQelEvalRefused\x1fno");
        auto sent = evaluations(tree, node);
        // Four in all: the first request's script and its fallback, then the isolated script and
        // its fallback. The first entry also shows that a script evaluates in the page's world
        // when no world is named.
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_EQ(sent[2].world, ScriptWorld::Isolated);
        EXPECT_EQ(sent[3].world, ScriptWorld::Isolated);
        EXPECT_EQ(sent[3].script, inline_wrapper_script("window.x"));
        EXPECT_EQ(sent[0].world, ScriptWorld::Page);

        // A certificate allowance goes to the view as it is; without a view it goes nowhere.
        allow_certificate(handle, "h.test", "-----BEGIN CERTIFICATE-----");
        EXPECT_EQ(tree.commands(node).back(),
            (WebCommand { command::AllowCertificate { "h.test", "-----BEGIN CERTIFICATE-----" } }));
        // This handle was never given to a webview, so it names no node. Comparing the command
        // count shows that the allowance did not land on the node of the other handle.
        WebViewHandle unbuilt = webview_handle_new();
        size_t before = tree.commands(node).size();
        allow_certificate(unbuilt, "h.test", "x");
        EXPECT_EQ(tree.commands(node).size(), before);

        // A refusal with no fallback left reaches the caller as an EvalError.
        register_eval_support();
        std::optional<EvalResult> result;
        // The piece operation reports through a callback rather than a request to poll. The box
        // captures result by reference, so result has to outlive every event posted for this
        // evaluation.
        qel_core::tree::invoke_piece_op(node, eval_service_key, "1",
            qel::ErasedBox::of(EvalCallbackBox { [&](EvalResult r) { result = std::move(r); } }));
        // The operation does not return its id here, so it is read from the command it has just
        // sent.
        uint64_t id = evaluations(tree, node).back().id;
        post_event(node, channel::eval, double(id),
            "0\x1fQelEvalRefused\x1f"
            "no");
        EXPECT_FALSE(result); // the fallback went out
        // The second refusal finds the inline wrapper already tried, so the evaluation ends here.
        // The message "no" reaches the callback behind the prefix "EvalError: ".
        post_event(node, channel::eval, double(id),
            "0\x1fQelEvalRefused\x1f"
            "no");
        EXPECT_EQ(result, EvalResult(std::unexpected(std::string("EvalError: no"))));
    });
}

TEST(WebViewRequests, CanvasNodesRefuseEvaluation)
{
    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        // The canvas kind has no web view to run a script, yet the caller must still hear back.
        // The callback gets its error before invoke_piece_op returns, with no event posted in
        // between.
        NodeId canvas = tree.add(canvas_kind, root);
        register_eval_support();
        register_eval_support(); // again: replaces
        std::optional<EvalResult> result;
        qel_core::tree::invoke_piece_op(canvas, eval_service_key, "1",
            qel::ErasedBox::of(EvalCallbackBox { [&](EvalResult r) { result = std::move(r); } }));
        EXPECT_EQ(result, EvalResult(std::unexpected(std::string("javascript evaluation is unsupported here"))));
    });
}

TEST(WebViewDispatch, EventsReachTheirHandlersByCode)
{
    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("https://a.test/"));
        std::vector<std::string> log;
        NodeId node = std::move(
            webview(url)
                .on_url_change([&] { log.push_back("changed to " + url.get_untracked()); })
                .new_tabs("Open", "Background",
                    [&](const content::NewTabRequest& request) {
                        log.push_back(request.url + (request.background ? " behind" : " front"));
                    })
                .on_rules_error([&](const content::ContentRulesError& error) {
                    log.push_back("rules " + error.id + ": " + error.message);
                })
                .with_message_handler("echo",
                    [&](const content::ScriptMessage& message) {
                        log.push_back("echo " + message.payload + " from " + message.origin);
                        return std::optional<std::string>("re:" + message.payload);
                    })
                .on_media_request([](const content::MediaRequest& request) {
                    return request.camera;
                })).build(root);
        settle();
        // Building the node may send commands of its own. Their count is kept so that they can be
        // cut off the front before the replies are compared.
        size_t before = tree.commands(node).size();

        // The signal is written before the handler runs: the handler reads the address from the
        // signal and logs the new one.
        post_event(node, channel::url, code::url, "https://b.test/");
        post_event(node, channel::new_tab, code::new_tab, R"({"url":"https://c.test/","background":true})");
        // Without the background flag the request does not decode, so the log gets no second
        // new-tab entry.
        post_event(node, channel::new_tab, code::new_tab, R"({"url":"https://c.test/"})"); // undecodable
        post_event(node, channel::rules, code::rules, R"({"id":"ads","message":"bad"})");
        post_event(node, channel::message, code::message,
            R"({"id":7,"name":"echo","payload":"hi","origin":"https://a.test","main_frame":true})");
        // Nobody handles this name, but the message is still answered, with an empty reply under
        // its id 8. The missing origin and main_frame do not stop it from decoding, unlike the
        // flag missing from the new-tab request above.
        post_event(node, channel::message, code::message, R"({"id":8,"name":"nobody","payload":"x"})");
        // A negative id is dropped whole: the echo handler does not run and no reply is sent,
        // although the name has a handler.
        post_event(node, channel::message, code::message, R"({"id":-1,"name":"echo","payload":"x"})");
        // The channel name is empty here and the event still arrives, because dispatch goes by the
        // number. The handler allows whatever asks for the camera, so id 3 is granted and id 4,
        // which wants the microphone alone, is denied.
        post_event(node, "", code::media, R"({"id":3,"origin":"https://a.test","camera":true,"microphone":false})");
        post_event(node, "", code::media, R"({"id":4,"origin":"https://a.test","camera":false,"microphone":true})");
        // None of these numbers may have an effect, even with the url channel's name beside them:
        // the signal must still hold the address of the earlier url event.
        for (double ignored : { -2.0, -3.0, 0.5, double(NAN), -13.0 })
            post_event(node, channel::url, ignored, "https://ignored.test/");

        EXPECT_EQ(url.get_untracked(), "https://b.test/");
        EXPECT_EQ(log,
            (std::vector<std::string> { "changed to https://b.test/", "https://c.test/ behind", "rules ads: bad",
                "echo hi from https://a.test" }));
        // Works on a copy of the recorded commands, so cutting off the ones from before the events
        // leaves the tree's own record intact.
        std::vector<WebCommand> sent = tree.commands(node);
        sent.erase(sent.begin(), sent.begin() + std::ptrdiff_t(before));
        EXPECT_EQ(sent,
            (std::vector<WebCommand> { WebCommand { command::ReplyMessage { 7, "re:hi" } },
                WebCommand { command::ReplyMessage { 8, std::nullopt } },
                WebCommand { command::AnswerPermission { 3, true } },
                WebCommand { command::AnswerPermission { 4, false } } }));
    });
}

TEST(WebViewDispatch, EvaluationCodesBecomeRequestIds)
{
    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("https://a.test/"));
        NodeId node = std::move(webview(url)).build(root);
        register_eval_support();
        std::vector<std::string> answers;
        // Starts an evaluation and returns its id, read from the newest Evaluate command. Answers
        // and errors go to the same list in order of arrival, so a stray error would show up in
        // the comparison.
        auto ask = [&] {
            qel_core::tree::invoke_piece_op(node, eval_service_key, "1",
                qel::ErasedBox::of(EvalCallbackBox { [&](EvalResult r) { answers.push_back(r ? *r : r.error()); } }));
            return evaluations(tree, node).back().id;
        };
        uint64_t first = ask();
        uint64_t second = ask();
        EXPECT_EQ(second, first + 1);
        // The number arrives as a double and its fraction is cut off, so second + 0.5 still names
        // second. Answering the later request first shows that answers are matched by id and not
        // by the order of asking.
        post_event(node, channel::eval, double(second) + 0.5, "1\x1f\"second\"");
        post_event(node, channel::eval, double(first), "1\x1f\"first\"");
        // 1e30 is far above the largest uint64_t, about 1.8e19, so it can name no request. It must
        // add no answer.
        post_event(node, channel::eval, 1e30, "1\x1f\"nobody\"");
        EXPECT_EQ(answers, (std::vector<std::string> { "\"second\"", "\"first\"" }));
    });
}

TEST(WebViewDispatch, StateReportsAreCoalescedIntoOneWrite)
{
    with_web_tree([](WebRecordingTree&, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("https://a.test/"));
        auto state = qel_reactive::create_signal(content::NavigationState {});
        auto metrics = qel_reactive::create_signal(std::optional<MetricsReport>());
        int writes = 0;
        // The effect runs once when it is created and again after each write to the signal. The
        // count is therefore set back to zero once the node is built and settled.
        qel_reactive::create_effect([&] {
            state.get();
            ++writes;
        });
        NodeId node = std::move(webview(url).navigation_state(state).metrics(metrics)).build(root);
        settle();
        writes = 0;
        // Ten reports with progress 0.10 to 0.19 arrive before anything is delivered. The last one
        // wins, so the signal is written once, with 0.19.
        for (int i = 0; i < 10; ++i)
            post_event(
                node, channel::state, code::state, line("100", "0.1" + std::to_string(i), "https://a.test/", "T"));
        // Two flags instead of three make this report invalid. It comes last, so had it been
        // taken, or had it cleared the waiting report, the 0.19 expected below would be lost.
        post_event(node, channel::state, code::state,
            "10\x1f"
            "0.5\x1fx\x1fy"); // rejected
        settle();
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(writes, 1);
        content::NavigationState expected { "https://a.test/", "T", false, false, true, 0.19 };
        EXPECT_EQ(state.get_untracked(), expected);

        // A report equal to what the signal holds writes nothing; a later change starts a new delivery.
        post_event(node, channel::state, code::state, line("100", "0.19", "https://a.test/", "T"));
        settle();
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(writes, 1);
        // The flags 011 mean loading is over and both directions are open. The separator inside
        // the title has to come through to the signal unchanged.
        post_event(node, channel::state, code::state, line("011", "1", "https://a.test/b", "T\x1fx"));
        settle();
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(writes, 2);
        EXPECT_EQ(state.get_untracked().title, "T\x1fx");

        // The page shown loaded again, start to end within one burst: the reports come back to the value held, and
        // the readers still get a write, the only sign they have that the load ended.
        content::NavigationState shown = state.get_untracked();
        post_event(node, channel::state, code::state, line("111", "0.1", "https://a.test/b", "T\x1fx"));
        // The reports in the middle of the burst differ from the value held, and the last one
        // equals it. Comparing just the last report with the signal would find no change and leave
        // the readers without a write.
        post_event(node, channel::state, code::state, line("111", "0.5", "https://a.test/b", ""));
        post_event(node, channel::state, code::state, line("011", "1", "https://a.test/b", "T\x1fx"));
        settle();
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(writes, 3);
        EXPECT_EQ(state.get_untracked(), shown);
        // Only that burst: the next report equal to the value held writes nothing again.
        post_event(node, channel::state, code::state, line("011", "1", "https://a.test/b", "T\x1fx"));
        settle();
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(writes, 3);

        post_event(node, "", code::metrics,
            "1\x1f"
            "2\x1f"
            "3.5\x1f"
            "1");
        // The infinite value makes the whole report invalid. The earlier report is still waiting
        // when it arrives and must be delivered untouched.
        post_event(node, "", code::metrics,
            "1\x1f"
            "2\x1f"
            "inf\x1f"
            "1"); // rejected
        settle();
        EXPECT_EQ(metrics.get_untracked(), std::optional(MetricsReport { 1, 2, 3.5, true }));
    });
}

TEST(WebViewDispatch, BlockedLoadsReachTheirHandlerInBatches)
{
    with_web_tree([](WebRecordingTree&, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("https://a.test/"));
        std::vector<size_t> batches;
        // The handler is given a whole batch, so the test notes its size. One entry in the list
        // stands for one call.
        NodeId node = std::move(webview(url).on_blocked_loads([&](std::vector<content::BlockedLoad> reports) {
            batches.push_back(reports.size());
        })).build(root);
        settle();
        // An event may carry an array or, as in the next post, a single object. A kind may be a
        // bare string or an object with one key, as with "image". Two reports here and one there
        // make the batch of three.
        post_event(node, "", code::blocked_loads,
            R"([{"url":"https://ads.test/a.js","page_url":"https://a.test/","kind":"script"},)"
            R"({"url":"https://ads.test/b.png","page_url":"https://a.test/","kind":{"image":null}}])");
        post_event(
            node, "", code::blocked_loads, R"({"url":"https://ads.test/c","page_url":"https://a.test/","kind":"xhr"})");
        // Kinds are matched by case: "Image" is not accepted where "image" is, so this report does
        // not count.
        post_event(node, "", code::blocked_loads, R"({"url":"x","page_url":"y","kind":"Image"})"); // undecodable
        settle();
        EXPECT_EQ(batches, std::vector<size_t> { 3 });
    });
}

TEST(WebViewDispatch, TheBacklogKeepsAtMostItsCapacityAndCountsTheRest)
{
    qel::testing::LogCapture capture;
    // The count of dropped reports is logged at debug level, so the maximum level is raised for
    // the test. The old level is put back afterwards because the setting is shared with the other
    // tests.
    qel::log::Level level = qel::log::max_level();
    qel::log::set_max_level(qel::log::Level::Debug);
    BlockedLoadBacklog backlog;
    int woken = 0;
    auto waker = qel::Waker::from_fn([&woken] { ++woken; });
    // Taking from an empty backlog gives nothing but leaves the waker behind, so the next push can
    // wake the taker.
    EXPECT_FALSE(backlog.take(waker));
    // Five more than fit. The surplus is dropped and counted, and the push that follows finds the
    // backlog full and adds one, which makes the 6 in the log line.
    std::vector<content::BlockedLoad> many(BlockedLoadBacklog::capacity + 5,
        content::BlockedLoad { "https://ads.test/", "https://a.test/", content::BlockedLoadKind::Image });
    // A push of many reports wakes the taker once, not once per report. That uses up the waker, so
    // the single push after it wakes nobody.
    backlog.push_all(many);
    EXPECT_EQ(woken, 1);
    backlog.push(many.front());
    auto taken = backlog.take(waker);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->size(), BlockedLoadBacklog::capacity);
    // The backlog is empty again, so this take registers the waker anew. Closing then wakes it,
    // which brings the count to two and lets a waiting taker notice the end.
    EXPECT_FALSE(backlog.take(waker));
    qel::log::set_max_level(level);
    EXPECT_EQ(capture.lines(),
        std::vector<std::string> {
            "debug qel_piece_webview::content: qel-piece-webview: 6 blocked loads not reported (backlog full)" });
    backlog.close();
    EXPECT_TRUE(backlog.is_closed());
    EXPECT_EQ(woken, 2);
}

TEST(WebViewDispatch, RefusedLinksGoToTheApplicationAndOtherSchemesAskFirst)
{
    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("https://a.test/"));
        std::vector<std::string> log;
        // Makes a link handler that logs its name and the address, then returns a fixed decision.
        // The name and decision are captured by value because the handler outlives this call; only
        // the log is shared by reference.
        auto decide = [&](std::string name, LinkDecision decision) {
            return [&log, name, decision](std::string_view address) {
                log.push_back(name + " " + std::string(address));
                return decision;
            };
        };
        NodeId with_both = std::move(webview(url)
                                         .on_external_link(decide("external", LinkDecision::Ignore))
                                         .on_link(decide("link", LinkDecision::LoadHere)))
                               .build(root);
        NodeId with_link = std::move(webview(url).on_link(decide("link", LinkDecision::OpenWithDesktop))).build(root);
        NodeId with_none = std::move(webview(url)).build(root);
        settle();
        // The list holds just the addresses sent as Load commands. The address a view is built
        // with does not appear in it, so any entry comes from a link decision.
        auto loads = [&](NodeId node) {
            std::vector<std::string> out;
            for (const WebCommand& sent : tree.commands(node))
                if (auto* load = std::get_if<command::Load>(&sent.kind))
                    out.push_back(load->url);
            return out;
        };

        // The scheme picks the handler: mailto goes to the external one and https to the other.
        // Ignore then does nothing, while LoadHere sends the address back to the same view as a
        // Load.
        post_event(with_both, channel::link, code::link, "mailto:x@a.test");
        post_event(with_both, channel::link, code::link, "https://b.test/");
        EXPECT_EQ(log, (std::vector<std::string> { "external mailto:x@a.test", "link https://b.test/" }));
        EXPECT_EQ(loads(with_both), std::vector<std::string> { "https://b.test/" });

        // Web addresses leave for the desktop at once.
        post_event(with_link, channel::link, code::link, "https://c.test/");
        // With no link handler the outcome is the same as OpenWithDesktop. The scheme is
        // recognised whatever its case, and the address is passed on exactly as it was written.
        post_event(with_none, channel::link, code::link, "HTTP://d.test/");
        EXPECT_EQ(tree.opened_uris(), (std::vector<std::string> { "https://c.test/", "HTTP://d.test/" }));

        // Any other scheme only once the user chose to open it.
        post_event(with_none, channel::link, code::link, "mailto:x@a.test");
        auto alert = pending_alert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, "mailto:x@a.test");
        ASSERT_EQ(alert->buttons.size(), 2u);
        EXPECT_EQ(alert->buttons[0].role, present::ButtonRole::Cancel);
        // The count is still that of the two web addresses: the alert being shown opens nothing by
        // itself. Button 0 cancels and button 1 opens, and the opening happens once settle() has
        // run.
        EXPECT_EQ(tree.opened_uris().size(), 2u);
        present::respond_dialog(present::pending_dialog()->first, present::answer::ButtonChosen { 1 });
        settle();
        EXPECT_EQ(tree.opened_uris().back(), "mailto:x@a.test");

        // This view has a link handler but none for external schemes. The link handler's
        // OpenWithDesktop does not apply to ssh, so the user is asked here too.
        post_event(with_link, channel::link, code::link, "ssh://host.test/");
        ASSERT_TRUE(pending_alert());
        present::respond_dialog(present::pending_dialog()->first, present::answer::Dismissed {});
        settle();
        // Dismissing the alert counts as a refusal. The three are the two web addresses and the
        // mailto address accepted before.
        EXPECT_EQ(tree.opened_uris().size(), 3u);
        EXPECT_FALSE(pending_alert());
    });
}

TEST(WebViewPrompts, PromptsReachTheirHandlerOrTheFrameworksDialogsAndAreAnsweredOnce)
{
    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("https://a.test/"));
        // The responder is moved out of the handler and kept here, so the prompt stays open after
        // the handler returns and can be answered later in the test.
        std::optional<browsing::PromptResponder> kept;
        std::vector<std::string> log;
        NodeId handled = std::move(
            webview(url)
                .on_dialog([&](const DialogPrompt& dialog, browsing::PromptResponder responder) {
                    log.push_back("dialog " + dialog.message + " " + dialog.url);
                    kept.emplace(std::move(responder));
                })
                .on_download([&](const DownloadPrompt& download, browsing::PromptResponder responder) {
                    // A size of 0 and no size at all are different things: the first is printed as
                    // 0, the second as "unknown".
                    log.push_back("download " + download.name + " "
                        + (download.size ? std::to_string(*download.size) : std::string("unknown")));
                    // The moved responder is destroyed when the handler ends. A responder that
                    // goes away unanswered sends {"ok":false} itself, so the page is not left
                    // waiting.
                    browsing::PromptResponder dropped = std::move(responder);
                })
                .on_load_error([&](const content::notice::LoadError& error) {
                    log.push_back("load error " + error.url + " " + std::to_string(error.code));
                })
                .on_renderer_gone([&](bool crashed) {
                    log.push_back(crashed ? "crashed" : "ended");
                })).build(root);
        NodeId plain = std::move(webview(url)).build(root);
        settle();
        auto answers = [&](NodeId node) {
            std::vector<std::string> out;
            for (const WebCommand& sent : tree.commands(node))
                if (auto* answer = std::get_if<command::AnswerPrompt>(&sent.kind))
                    out.push_back(std::to_string(answer->id) + " " + answer->reply);
            return out;
        };

        post_event(handled, "", code::prompt,
            R"({"kind":"dialog","id":1,"dialog":"prompt","message":"Name?","url":"https://a.test/p"})");
        // The suggested name comes from the page and is reduced to a plain file name before the
        // handler sees it: the directories "../x/" go, and so does the question mark, which leaves
        // "report.pdf".
        post_event(handled, "", code::prompt, R"({"kind":"download","id":2,"name":"../x/re?port.pdf"})");
        // An empty name is replaced by "download", so the handler has a name to show.
        post_event(handled, "", code::prompt, R"({"kind":"download","id":3,"name":"","size":0})");
        post_event(handled, "", code::prompt, R"({"kind":"download"})"); // no id: dropped unanswered
        post_event(
            handled, "", code::notice, R"({"kind":"load-error","error":"timeout","url":"https://x.test/","code":28})");
        post_event(handled, "", code::notice, R"({"kind":"renderer-gone","crashed":true})");
        // Lacking its details, this notice does not decode, and the log gets no second load error.
        post_event(handled, "", code::notice, R"({"kind":"load-error"})");
        EXPECT_EQ(log,
            (std::vector<std::string> { "dialog Name? https://a.test/p", "download report.pdf unknown",
                "download download 0", "load error https://x.test/ 28", "crashed" }));
        ASSERT_TRUE(kept);
        kept->answer_text("Ada");
        kept->accept(); // a second answer sends nothing
        // The answers stand in the order they were given, not asked: the two downloads were
        // refused during their events, and the dialog with id 1 was answered last.
        EXPECT_EQ(answers(handled),
            (std::vector<std::string> { "2 {\"ok\":false}", "3 {\"ok\":false}", "1 {\"ok\":true,\"text\":\"Ada\"}" }));

        // Without handlers: authentication and downloads are refused, dialogs use the framework's dialogs.
        post_event(plain, "", code::prompt, R"({"kind":"auth","id":4,"host":"a.test"})");
        post_event(plain, "", code::prompt, R"({"kind":"download","id":5})");
        post_event(plain, "", code::prompt,
            R"({"kind":"dialog","id":6,"dialog":"confirm","message":"Sure?","url":"https://a.test/p"})");
        auto pending = present::pending_dialog();
        ASSERT_TRUE(pending);
        auto* confirm = std::get_if<present::dialog::Alert>(&pending->second);
        ASSERT_TRUE(confirm);
        // The alert is titled with the host of the asking page, and the page's own message goes
        // below it. Button 1 accepts, which is answered as {"ok":true} with no text.
        EXPECT_EQ(confirm->title, "a.test");
        EXPECT_EQ(confirm->message, std::optional<std::string>("Sure?"));
        ASSERT_EQ(confirm->buttons.size(), 2u);
        present::respond_dialog(pending->first, present::answer::ButtonChosen { 1 });
        settle();

        // This address has no host to show. The message moves up into the title and the message
        // field stays empty, so the text is not shown twice. Dismissing the prompt answers
        // {"ok":false}.
        post_event(plain, "", code::prompt,
            R"({"kind":"dialog","id":7,"dialog":"prompt","message":"Why?","default_text":"because","url":"not a url"})");
        pending = present::pending_dialog();
        ASSERT_TRUE(pending);
        auto* prompt = std::get_if<present::dialog::Prompt>(&pending->second);
        ASSERT_TRUE(prompt);
        EXPECT_EQ(prompt->title, "Why?");
        EXPECT_EQ(prompt->message, std::nullopt);
        EXPECT_EQ(prompt->initial_text, "because");
        present::respond_dialog(pending->first, present::answer::Dismissed {});
        settle();

        // The title names the host as the browser shows hosts: a genuine name in Unicode, a look-alike in ASCII.
        post_event(plain, "", code::prompt,
            R"({"kind":"dialog","id":8,"dialog":"alert","message":"Hi","url":"https://xn--bcher-kva.test/"})");
        pending = present::pending_dialog();
        ASSERT_TRUE(pending);
        // The literal is split after \xbc because the "c" of the name is itself a hex digit and
        // would be read as part of the escape.
        EXPECT_EQ(std::get<present::dialog::Alert>(pending->second).title,
            "b\xc3\xbc"
            "cher.test");
        // An alert asks nothing, so dismissing it is answered with {"ok":true}, where dismissing
        // the prompt before it was a refusal.
        present::respond_dialog(pending->first, present::answer::Dismissed {});
        settle();

        // The two entries are joined with a comma and a space to name the filter, so the second
        // one's leading space doubles up in it. For the extensions they are split at commas,
        // trimmed and put in lower case: image/png gives png, .PDF gives pdf, and image/jpeg gives
        // both jpg and jpeg.
        post_event(plain, "", code::prompt,
            R"({"kind":"files","id":9,"accept":["image/png,.PDF"," image/jpeg "],"multiple":true})");
        pending = present::pending_dialog();
        ASSERT_TRUE(pending);
        auto* open = std::get_if<present::dialog::OpenFile>(&pending->second);
        ASSERT_TRUE(open);
        EXPECT_EQ(open->allow_multiple, 1);
        EXPECT_EQ(open->filters,
            (std::vector<present::FileFilter> {
                present::FileFilter { "image/png,.PDF,  image/jpeg ", { "png", "pdf", "jpg", "jpeg" } } }));
        // The page's side is answered with local paths only. A file address is turned into a path
        // with %20 decoded to a space, a plain path is kept, and the https address is left out.
        present::respond_dialog(pending->first,
            present::answer::FilesChosen {
                { "file:///home/a/My%20Pic.png", "https://elsewhere.test/x", "/tmp/b.pdf" } });
        settle();

        // No extension is derived from this type, so no filter is set. An empty filter would hide
        // every file, whereas no filter lets the user choose freely.
        post_event(plain, "", code::prompt, R"({"kind":"files","id":10,"accept":["image/svg+xml"]})");
        pending = present::pending_dialog();
        ASSERT_TRUE(pending);
        EXPECT_TRUE(std::get<present::dialog::OpenFile>(pending->second).filters.empty());
        present::respond_dialog(pending->first, present::answer::Dismissed {});
        settle();

        EXPECT_EQ(answers(plain),
            (std::vector<std::string> { "4 {\"ok\":false}", "5 {\"ok\":false}", "6 {\"ok\":true}", "7 {\"ok\":false}",
                "8 {\"ok\":true}", "9 {\"ok\":true,\"paths\":[\"/home/a/My Pic.png\",\"/tmp/b.pdf\"]}",
                "10 {\"ok\":false}" }));
    });
}

TEST(WebViewPrompts, ABlockedViewsAnswersAreDropped)
{
    with_web_tree([](WebRecordingTree& tree, NodeId root) {
        auto url = qel_reactive::create_signal(std::string("https://a.test/"));
        NodeId node = std::move(webview(url).with_profile(WebProfile { "work", std::nullopt, false }).strict_profile())
                          .build(root);
        // The strict profile leaves this view blocked. An ordinary view without handlers would
        // answer both events, the first with {"ok":false} and the second with an empty reply, so
        // an empty command list shows that the answers themselves were dropped.
        post_event(node, "", code::prompt, R"({"kind":"auth","id":4})");
        post_event(node, channel::message, code::message, R"({"id":1,"name":"m","payload":""})");
        settle();
        EXPECT_TRUE(tree.commands(node).empty());
    });
}
