/*
 * Runs web evaluation, toolbar and announcement steps through case_runner against a recording node
 * tree, and checks the replies for success, exact error text and whether a retry makes sense. Each
 * test body runs inside run_fresh and installs its own tree before it touches anything else. The
 * web tests play the engine: the step hands a callback to the scene, the test answers it, and a
 * later call of the same step picks the answer up. The toolbar tests register handlers that append
 * to a list, so the order of delivered events can be compared as text.
 */
#include "qel_core/conformance.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/announce.hpp"
#include "qel_core/windows.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_piece_webview/requests.hpp"
#include "qel_script/executor.hpp"

#include <gtest/gtest.h>

namespace qel_script {
namespace {

namespace step = qel_script_protocol::step;
namespace tree = qel_core::tree;
namespace toolbar = qel_core::toolbar;
using qel_core::testing::RecordingTree;

// A web-like node whose evaluator keeps each completion for the test to answer, next to a plain button.
struct WebEvalScene {
    RecordingTree& tree;
    NodeId web;
    // One entry per evaluator call, in call order. The counts in the tests therefore measure how
    // often the engine was really asked, and an entry stays unanswered until a test invokes its
    // callback.
    std::vector<std::pair<std::string, qel_piece_webview::EvalCallback>> asked;

    // The registered handler captures this, so the scene must stay in place and alive for as long
    // as steps are run.
    WebEvalScene()
        : tree(qel_core::testing::install_recording_tree())
    {
        NodeId root = tree.add("qel.container");
        tree.add_root(root, 800, 600);
        web = tree.add("test.web", root);
        tree.set_node_id(web, "web");
        // The button has an id but no evaluator for its kind, which gives the tests a node that
        // exists and still cannot evaluate.
        NodeId button = tree.add("qel.button", root);
        tree.set_node_id(button, "go");
        tree::register_piece_op("test.web", "qel.webview.eval",
            qel_core::PieceOpHandler([this](NodeId, std::string_view script, qel::ErasedBox record) -> uint64_t {
                // The box arrives type-erased; a record of another type gives null and is not
                // counted. The callback is moved out because it is answered after this handler has
                // returned.
                if (auto* box = record.downcast<qel_piece_webview::EvalCallbackBox>())
                    asked.emplace_back(std::string(script), std::move(box->callback));
                return 0;
            }));
    }
};

// The id is fixed to "web", so two steps made here share an evaluation exactly when their scripts
// match. The text argument expects the whole result, contains expects a part of it.
step::WebEval web_eval_step(std::string script, std::optional<std::string> text = std::nullopt,
    std::optional<std::string> contains = std::nullopt)
{
    step::WebEval made;
    made.id = "web";
    made.script = std::move(script);
    made.text = std::move(text);
    made.contains = std::move(contains);
    return made;
}

TEST(WebEvalStep, EvaluationsAreSharedByIdAndScriptAndAnsweredOnALaterCall)
{
    qel_core::testing::run_fresh([] {
        WebEvalScene scene;
        step::WebEval not_web = web_eval_step("1");
        not_web.id = "go";
        // Refused at once and without retry, since asking again cannot turn a button into a web
        // view.
        StepReply refused = case_runner(not_web, 1);
        EXPECT_EQ(refused.error, "web_eval \"go\": not a web view (or no webview piece registered an evaluator)");
        EXPECT_FALSE(refused.retryable);

        // One evaluation per (id, script), however often the runner asks meanwhile.
        for (int i = 0; i < 3; ++i) {
            // The first pass starts the evaluation; the other two find it pending.
            StepReply waiting = case_runner(web_eval_step("document.title", "abc"), 1);
            EXPECT_EQ(waiting.error, "web_eval \"web\": awaiting the engine");
            EXPECT_TRUE(waiting.retryable);
        }
        case_runner(web_eval_step("2 + 1", "3"), 1);
        // Four calls but only two requests: three shared "document.title" and one asked for "2 +
        // 1".
        ASSERT_EQ(scene.asked.size(), 2u);
        EXPECT_EQ(scene.asked[0].first, "document.title");
        EXPECT_EQ(scene.asked[1].first, "2 + 1");

        // A JSON string is compared as its text; any other value as the text the engine gave.
        scene.asked[0].second(std::string("\"abc\""));
        scene.asked[1].second(std::string("3"));
        EXPECT_TRUE(case_runner(web_eval_step("document.title", "abc"), 1).ok);
        EXPECT_TRUE(case_runner(web_eval_step("2 + 1", "3"), 1).ok);
        // The consumed result is gone: the same step asks the engine again.
        EXPECT_EQ(
            case_runner(web_eval_step("document.title", "abc"), 1).error, "web_eval \"web\": awaiting the engine");
        EXPECT_EQ(scene.asked.size(), 3u);
    });
}

TEST(WebEvalStep, ResultMismatchesAndEngineErrorsAreRetryable)
{
    qel_core::testing::run_fresh([] {
        WebEvalScene scene;
        struct Case {
            step::WebEval step;
            qel_piece_webview::EvalResult answer;
            std::string error;
        };
        // Each row uses its own script, so no row can pick up an evaluation left by another. An
        // empty error marks the row that must succeed: "haystack" contains "ays".
        Case cases[] = {
            { web_eval_step("a", "Example"), std::string("\"Other\""),
                "web_eval \"web\": result \"Other\", expected \"Example\"" },
            { web_eval_step("b", std::nullopt, "needle"), std::string("\"haystack\""),
                "web_eval \"web\": result \"haystack\" does not contain \"needle\"" },
            { web_eval_step("c", "x"), std::unexpected(std::string("ReferenceError: y is not defined")),
                "web_eval \"web\": ReferenceError: y is not defined" },
            { web_eval_step("d", std::nullopt, "ays"), std::string("\"haystack\""), "" },
        };
        for (auto& c : cases) {
            // This call only starts the evaluation, so its reply is ignored; the verdict comes
            // from the second call, after the answer.
            case_runner(c.step, 1);
            // Stops the test before back() is called on an empty vector.
            ASSERT_FALSE(scene.asked.empty());
            scene.asked.back().second(std::move(c.answer));
            StepReply reply = case_runner(c.step, 1);
            EXPECT_EQ(reply.ok, c.error.empty()) << c.error;
            // A successful reply may carry no error; value_or turns that into the empty text used
            // by the table.
            EXPECT_EQ(reply.error.value_or(""), c.error);
            EXPECT_EQ(reply.retryable, !c.error.empty());
        }
    });
}

TEST(WebEvalStep, AnEngineThatNeverAnswersIsAskedAgainAfterTwentySixPolls)
{
    qel_core::testing::run_fresh([] {
        WebEvalScene scene;
        case_runner(web_eval_step("slow"), 1);
        // With the starting call above, this makes 27 calls on a single request.
        for (int poll = 1; poll <= 26; ++poll)
            case_runner(web_eval_step("slow"), 1);
        EXPECT_EQ(scene.asked.size(), 1u);
        // The 28th call gives up on the unanswered evaluation and starts a second one.
        case_runner(web_eval_step("slow"), 1);
        EXPECT_EQ(scene.asked.size(), 2u);
        // A late answer to the dropped evaluation fills a cell nobody reads.
        scene.asked.front().second(std::string("\"late\""));
        // The step has the same id and script, so it joins the second evaluation, which is still
        // unanswered. It would succeed here if the late answer had been accepted.
        EXPECT_FALSE(case_runner(web_eval_step("slow", "late"), 1).ok);
    });
}

// A handler of 0 means the item has no command; the label simply repeats the id.
toolbar::ToolbarItem toolbar_step_item(std::string id, qel_spec::ToolbarItemKind kind, uint64_t handler)
{
    toolbar::ToolbarItem item;
    item.spec.id = std::move(id);
    item.spec.label = item.spec.id;
    item.spec.kind = std::move(kind);
    item.handler = handler;
    return item;
}

std::string toolbar_event_text(const toolbar::ToolbarEvent& event)
{
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            // The final branch takes whichever alternative is left and reads its index, so an
            // added event type without that member fails to compile here.
            if constexpr (std::is_same_v<T, toolbar::event::Text>)
                return "text " + e.text;
            else if constexpr (std::is_same_v<T, toolbar::event::Activated>)
                return "activated";
            else if constexpr (std::is_same_v<T, toolbar::event::Toggled>)
                return e.on ? "on" : "off";
            else
                return "segment " + std::to_string(e.index);
        },
        event);
}

TEST(ToolbarStep, ItemsAreOperatedByKindThroughTheirCommands)
{
    qel_core::testing::run_fresh([] {
        RecordingTree& tree = qel_core::testing::install_recording_tree();
        NodeId window = tree.add("qel.window");
        qel_core::exchange_current_window(window);
        std::vector<std::string> heard;
        auto listen = [&](std::string name) {
            // The name is copied because the handler outlives this call, while heard is held by
            // reference and must outlive the handler.
            return toolbar::toolbar_register_handler([&heard, name](const toolbar::ToolbarEvent& event) {
                heard.push_back(name + " " + toolbar_event_text(event));
            });
        };
        // It has a working handler, so its refusal can only come from the enabled flag.
        toolbar::ToolbarItem gone = toolbar_step_item("gone", qel_spec::toolbar_kind::Button {}, listen("gone"));
        gone.spec.enabled = false;
        qel_spec::toolbar_kind::Segmented view;
        // Three segments make 0 to 2 the valid indices.
        view.segments = { { "List", {} }, { "Grid", {} }, { "Cards", {} } };
        // The order matters: "view" is third, which is why the snapshot is read at position 2
        // below.
        toolbar::add_toolbar_contribution({ 1, window },
            { toolbar_step_item("reload", qel_spec::toolbar_kind::Button {}, listen("reload")),
                toolbar_step_item("pin", qel_spec::toolbar_kind::Toggle {}, listen("pin")),
                toolbar_step_item("view", view, listen("view")),
                toolbar_step_item("find", qel_spec::toolbar_kind::Search {}, listen("find")), std::move(gone),
                toolbar_step_item("inert", qel_spec::toolbar_kind::Button {}, 0) },
            std::nullopt);

        auto run = [](auto fill) {
            step::Toolbar made;
            fill(made);
            return case_runner(made, 1);
        };
        struct Case {
            StepReply reply;
            std::string error;
            bool retryable;
        };
        // The steps run while this array is being built, before any check in the loop. Only the
        // unknown items are retryable, as an item may still appear; the other refusals depend on
        // the step or the item itself.
        const Case refusals[] = {
            { run([](auto& s) { s.item = "nope"; }), "toolbar: no item \"nope\"", true },
            { run([](auto& s) { s.item = "qel::search"; }), "toolbar: no item \"qel::search\"", true },
            { run([](auto& s) { s.item = "gone"; }), "toolbar: \"gone\" is disabled", false },
            { run([](auto& s) { s.item = "inert"; }), "toolbar: \"inert\" has no command", false },
            { run([](auto& s) { s.item = "pin"; }), "toolbar: \"pin\" is a toggle — say `on: true` or `on: false`",
                false },
            { run([](auto& s) { s.item = "view"; }), "toolbar: \"view\" is segmented — say `index: <n>`", false },
            { run([](auto& s) {
                 s.item = "view";
                 // One past the last segment, the smallest index that must be refused.
                 s.index = 3;
             }),
                "toolbar: \"view\" has 3 segments, asked for 3", false },
            { run([](auto& s) {
                 s.item = "reload";
                 s.submit = true;
             }),
                "toolbar: submitting \"reload\" needs `text:` (or `key:`)", false },
        };
        for (const auto& c : refusals) {
            EXPECT_FALSE(c.reply.ok) << c.error;
            EXPECT_EQ(c.reply.error.value_or(""), c.error);
            EXPECT_EQ(c.reply.retryable, c.retryable) << c.error;
        }
        // A refused step must not reach any handler.
        EXPECT_TRUE(heard.empty());

        EXPECT_TRUE(run([](auto& s) {
            s.item = "view";
            s.index = 2;
        }).ok);
        EXPECT_TRUE(run([](auto& s) { s.item = "reload"; }).ok);
        EXPECT_TRUE(run([](auto& s) {
            s.item = "pin";
            s.on = true;
        }).ok);
        // Text together with submit produces two events, first the text and then the activation,
        // so four steps leave five entries.
        EXPECT_TRUE(run([](auto& s) {
            s.item = "find";
            s.text = "tide";
            s.submit = true;
        }).ok);
        EXPECT_EQ(heard,
            (std::vector<std::string> {
                "view segment 2", "reload activated", "pin on", "find text tide", "find activated" }));
        // Choosing a segment also updates the stored item, not just the handler.
        EXPECT_EQ(
            std::get<qel_spec::toolbar_kind::Segmented>(toolbar::toolbar_items_snapshot().at(2).spec.kind).selected,
            2u);
    });
}

TEST(ToolbarStep, TheNavigationSearchTakesTextThenSubmit)
{
    qel_core::testing::run_fresh([] {
        RecordingTree& tree = qel_core::testing::install_recording_tree();
        NodeId window = tree.add("qel.window");
        tree.add_root(window, 800, 600);
        NodeId field = tree.add("qel.search", window);
        std::vector<std::string> heard;
        // Changed text arrives as Text37 and a submission as Text40; the prefixes keep them apart
        // in the list.
        tree.add_node_handler(field, tree::NodeHandler([&](const tree::NodeEventValue& value) {
            if (auto* text = std::get_if<tree::event::Text37>(&value))
                heard.push_back("search " + text->text);
            else if (auto* submit = std::get_if<tree::event::Text40>(&value))
                heard.push_back("submit " + submit->text);
        }));
        qel_core::conformance::install_front_window_query(
            qel::SharedFn<std::optional<NodeId>()>([window]() -> std::optional<NodeId> { return window; }));
        qel_core::toolbar::push_toolbar_scope(window, 0, window, std::nullopt);
        // The field is registered between push and pop, while the scope for this window is in
        // force.
        qel_core::conformance::register_search_target(field);
        qel_core::toolbar::pop_toolbar_scope();

        step::Toolbar bare;
        bare.item = "qel::search";
        StepReply refused = case_runner(bare, 1);
        EXPECT_EQ(
            refused.error, "toolbar: qel::search rides the navigation surface here, which takes text (or key) only");
        EXPECT_FALSE(refused.retryable);
        step::Toolbar search = bare;
        search.text = "harbor";
        search.submit = true;
        EXPECT_TRUE(case_runner(search, 1).ok);
        EXPECT_EQ(heard, (std::vector<std::string> { "search harbor", "submit harbor" }));
        // Replaces the query with an empty function so that this window's id is not reported after
        // the test.
        qel_core::conformance::install_front_window_query({});
    });
}

TEST(AnnouncedStep, ComparesTheCollectedAnnouncementsWithoutIsolationMarks)
{
    qel_core::testing::run_fresh([] {
        qel_core::testing::install_recording_tree();
        step::AssertAnnounced wanted;
        wanted.text = "3 results";
        StepReply off = case_runner(wanted, 1);
        EXPECT_EQ(off.error, "\"3 results\" was not announced (announced: [])");
        // Retryable, because the announcement may still come.
        EXPECT_TRUE(off.retryable);
        qel_core::conformance::set_url_capture(true);
        tree::tree_announce("\u2068Page loaded\u2069", tree::AnnouncePriority::Normal);
        // The message shows the collected text with its isolation marks escaped, even though
        // matching ignores them.
        EXPECT_EQ(case_runner(wanted, 1).error,
            "\"3 results\" was not announced (announced: [\"\\u{2068}Page loaded\\u{2069}\"])");
        // The escape takes exactly four hex digits, so the 3 is a separate character. Without the
        // marks the text is "3 results" and matches.
        tree::tree_announce("\u20683\u2069 results", tree::AnnouncePriority::Normal);
        EXPECT_TRUE(case_runner(wanted, 1).ok);
        qel_core::conformance::set_url_capture(false);
    });
}

} // namespace
} // namespace qel_script
