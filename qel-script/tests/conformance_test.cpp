/*
 * Tests the conformance runner from its JSON records and step translation up to whole `run_tests`
 * runs with verdicts and screenshots. A scene installs a recording tree with a button and a label,
 * and cases act on it through a `CaseDriver`, which turns case steps into script steps. Everything
 * advances on the test's own thread: the helpers poll, then drain the timer and main queues by
 * hand. Tests that rely on those queues install the posters before `run_fresh` and clear the
 * queues inside it. A run is collected by repeating `run_tests` while the reply is retryable.
 */
#include "native_recording_tree.hpp"
#include "qel_base/panic.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/announce.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_script/conformance.hpp"
#include "qel_script/executor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qel_script {
namespace {

namespace step = qel_script_protocol::step;
namespace tree = qel_core::tree;
namespace cs = case_step;
using qel_core::testing::RecordingTree;

// A recording tree whose window captures and native widgets the test chooses.
class ConformanceTree : public testing::NativeRecordingTree {
public:
    // The bytes are carried through unchanged, so tests can compare a recorded or decoded
    // screenshot with these four exactly.
    std::vector<uint8_t> capture { 0x89, 'P', 'N', 'G' };
    tree::ImageResult capture_window_image() override { return capture; }
};

// A window with a button "go" that turns the label "status" to "clicked".
struct ConformanceScene {
    // This member shares its name with the `tree` namespace. Lookup before `::` ignores variables,
    // so `tree::NodeHandler` in the constructor still finds the namespace, while `tree.add` means
    // this member.
    ConformanceTree& tree;
    NodeId root;
    NodeId go;
    NodeId status;

    // Static because it runs in the member initialiser, before the scene exists. The reference is
    // taken before the pointer is moved into `install_tree`; from then on the scene only borrows
    // the tree.
    static ConformanceTree& install()
    {
        auto owned = std::make_unique<ConformanceTree>();
        ConformanceTree& made = *owned;
        tree::install_tree(std::move(owned));
        return made;
    }

    ConformanceScene()
        : tree(install())
    {
        root = tree.add("qel.container");
        tree.add_root(root, 800, 600);
        tree.set_frame(root, { 0, 0, 800, 600 });
        go = tree.add("qel.button", root);
        tree.set_node_id(go, "go");
        tree.set_frame(go, { 10, 20, 100, 40 });
        status = tree.add("qel.label", root);
        tree.set_node_id(status, "status");
        tree.set_frame(status, { 10, 80, 100, 20 });
        tree.set_text_and_value(status, "idle", 0);
        // The handler keeps `this`, so the scene must stay at its address for as long as events
        // can arrive; a copied scene would still have the handler write through the first one.
        // Activate and tap are both accepted, so the label changes whichever event the executor
        // sends.
        tree.add_node_handler(go, tree::NodeHandler([this](const tree::NodeEventValue& value) {
            if (std::holds_alternative<tree::event::Activate>(value) || std::holds_alternative<tree::event::Tap>(value))
                tree.set_text_and_value(status, "clicked", 0);
        }));
    }
};

// Polls a case future on this thread, running queued wake-ups and timers (which fire early) in between.
[[nodiscard]] CaseResult conformance_await(qel::Future<CaseResult>& future, int rounds = 2000)
{
    // Nothing waits on this waker: the loop polls again each round whether or not it was woken.
    qel::Waker waker;
    qel::Context cx(waker);
    for (int i = 0; i < rounds; ++i) {
        // Polling comes before draining, so `rounds` of 1 accepts only a future that finishes on
        // its first poll.
        qel::Poll<CaseResult> poll = future.poll(cx);
        if (poll.is_ready())
            return poll.take();
        // Timers go first, so that main-queue work they post can run before the next poll.
        qel_core::testing::drain_delayed_queue();
        qel_core::testing::drain_main_queue();
    }
    // `ADD_FAILURE` marks the test as failed but does not leave the function, so a result is still
    // needed below.
    ADD_FAILURE() << "the future never completed";
    return std::unexpected(std::string("never completed"));
}

// Sends run_tests until it answers with the report (or fails for good).
StepReply conformance_collect(const step::RunTests& op)
{
    // Each turn sends the same step again and then lets queued work run. Success or a failure that
    // is not retryable ends the loop. After 5000 turns the last retryable reply is returned, so
    // callers check `ok` before they read the data.
    StepReply reply;
    for (int i = 0; i < 5000; ++i) {
        reply = case_runner(op, 1);
        if (reply.ok || !reply.retryable)
            return reply;
        qel_core::testing::drain_delayed_queue();
        qel_core::testing::drain_main_queue();
    }
    return reply;
}

// A body made of one coroutine over the driver.
TestEntry conformance_entry(std::string name, bool headless, qel::SharedFn<CaseFuture(CaseDriver)> body)
{
    // An empty `body` is not assigned, so the entry keeps the default body of `TestEntry`. Tests
    // pass `{}` for entries that are only listed, skipped or judged by their page.
    TestEntry entry;
    entry.name = std::move(name);
    entry.headless = headless;
    if (body)
        entry.body = std::move(body);
    return entry;
}

// The driver is taken by value so that it lives in the coroutine frame across suspensions.
qel::Task<CaseResult> conformance_tap_body(CaseDriver driver)
{
    // Each future is held in a named local because `co_await *tap` uses it by reference, and it
    // has to outlive the suspension.
    CaseFuture tap = case_driver_run(driver, cs::Tap { "go" });
    CaseResult tapped = co_await *tap;
    if (!tapped)
        co_return tapped;
    CaseFuture shot = case_driver_run(driver, cs::Screenshot { "after-tap" });
    // The screenshot's result is dropped on purpose of the flow: only a failed tap or the text
    // check below decides the case.
    co_await *shot;
    CaseFuture check = case_driver_run(driver, cs::AssertText { "status", "clicked" });
    co_return co_await *check;
}

// It registers no wake-up and never finishes, so only a deadline can end a wait on it.
class NeverReady final : public qel::Future<CaseResult> {
public:
    qel::Poll<CaseResult> poll(qel::Context&) override { return qel::pending; }
};

// Fails inside `poll` in one of two ways, with a message or with a thrown value that carries none,
// to show that both become an ordinary error result.
class PanicsWith final : public qel::Future<CaseResult> {
public:
    explicit PanicsWith(bool text)
        : m_text(text)
    { }
    qel::Poll<CaseResult> poll(qel::Context&) override
    {
        if (m_text)
            qel::panic("body broke");
        // An `int` has no message to read, which leads to the outcome "a panic with no message".
        throw 42;
    }

private:
    bool m_text;
};

// A default `CaseResult` holds a value and no error, so this succeeds on the first poll.
class ReadyNow final : public qel::Future<CaseResult> {
public:
    qel::Poll<CaseResult> poll(qel::Context&) override { return CaseResult {}; }
};

TEST(ConformanceRecords, CaseShotAndReportObjects)
{
    // The initialisers are name, kind, verdict, message, reason, milliseconds, proves, shots and
    // unread properties. An absent message or reason and an empty unread list are left out of the
    // object, but empty `proves` and `shots` are still written as arrays.
    ConformanceCase passed { "a", "gui", "pass", std::nullopt, std::nullopt, 12, {}, {}, {} };
    EXPECT_EQ(write_case_record(passed)->dump(),
        R"({"kind":"gui","ms":12,"name":"a","proves":[],"shots":[],"verdict":"pass"})");
    // The unread list keeps its order and its repeats: "x text" goes in twice and comes out twice.
    ConformanceCase failed { "b", "headless", "fail", "boom", std::nullopt, 3, { "kind:label" }, { "failed" },
        { "x text", "y number", "x text" } };
    EXPECT_EQ(write_case_record(failed)->dump(),
        R"({"kind":"headless","message":"boom","ms":3,"name":"b","native_unread":["x text","y number","x text"],)"
        R"("proves":["kind:label"],"shots":["failed"],"verdict":"fail"})");
    ConformanceCase skipped { "c", "gui", "skip", std::nullopt, "why", 0, {}, {}, {} };
    Json skip = *write_case_record(skipped);
    EXPECT_EQ(skip["reason"], "why");
    EXPECT_FALSE(skip.contains("message"));

    EXPECT_EQ(write_shot_record({ "t", "n", "QUJD" })->dump(), R"({"name":"n","png_base64":"QUJD","test":"t"})");
    ConformanceReport report;
    // Two features that shared a name would fall on one key, so the size check below also catches
    // repeated names.
    for (uint8_t cap = 0; cap < qel_core::tree::feature_count; ++cap)
        report.caps[std::string(qel_core::tree::feature_name(qel_core::tree::Feature(cap)))] = "N";
    Json written = *write_report(report);
    EXPECT_EQ(written["tests"], Json::array());
    EXPECT_EQ(written["shots"], Json::array());
    EXPECT_EQ(written["caps"].size(), 91u);
    // The names are read by the codes peers send.
    for (auto [code, name] : { std::pair<uint8_t, std::string_view> { 0, "SearchField" }, { 34, "NavSplit" },
             { 47, "CoverSheet" }, { 63, "Announce" }, { 90, "ShareActions" }, { 91, "Unknown" }, { 255, "Unknown" } })
        EXPECT_EQ(qel_core::tree::feature_name(qel_core::tree::Feature(code)), name) << int(code);

    struct PolicyCase {
        std::string_view text;
        std::optional<ShotPolicy> policy;
    };
    // The words must match exactly. A capital letter, an underscore in place of the hyphen, and
    // empty text are all refused rather than read as a default.
    const PolicyCase policies[]
        = { { "never", ShotPolicy::Never }, { "on-failure", ShotPolicy::OnFailure }, { "always", ShotPolicy::Always },
              { "On-Failure", std::nullopt }, { "on_failure", std::nullopt }, { "", std::nullopt } };
    for (const auto& c : policies) {
        auto read = read_shot_policy(c.text);
        EXPECT_EQ(read.has_value(), c.policy.has_value()) << c.text;
        // A mismatch in presence has already been reported above, so the values are compared only
        // when both exist.
        if (read && c.policy) {
            EXPECT_EQ(*read, *c.policy);
        }
        if (!read) {
            // The error has to name the accepted words, so that whoever sent a wrong one can
            // correct it.
            EXPECT_NE(read.error().find("`never`, `on-failure`, `always`"), std::string::npos) << read.error();
        }
    }
}

TEST(ConformanceTranslation, CaseStepsBecomeScriptObjects)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        CaseStep step;
        std::string object;
        std::string label;
    };
    // Each row gives a case step, its JSON and the label used in front of its errors. Unset
    // options are mostly written as `null`, but `Respond` without a button becomes
    // `"dismiss":true`. `HoverLeave` has no op of its own: it is a `hover` with `"leave":true`,
    // and shares the label "hover h". Whole coordinates stay floating point, so 1 is written as
    // `1.0`.
    const Case cases[] = {
        { cs::WaitIdle {}, R"({"op":"wait_idle"})", "wait_idle" },
        { cs::NavBack {}, R"({"op":"nav_back"})", "nav_back" },
        { cs::Key { std::nullopt, "Return" }, R"({"id":null,"key":"Return","op":"key"})", "key Return" },
        { cs::Hover { "h", std::nullopt }, R"({"at":null,"id":"h","op":"hover"})", "hover h" },
        { cs::HoverLeave { "h" }, R"({"id":"h","leave":true,"op":"hover"})", "hover h" },
        { cs::Respond { 0 }, R"({"button":0,"op":"respond"})", "respond" },
        { cs::Respond { std::nullopt }, R"({"dismiss":true,"op":"respond"})", "respond" },
        { cs::AssertFrame { "f" },
            R"({"height":null,"id":"f","op":"assert_frame","relative_to":null,"tolerance":null,"width":null,"x":null,"y":null})",
            "assert_frame f" },
        { cs::Screenshot { "s" }, R"({"in_process":true,"name":"s","op":"screenshot"})", "shot s" },
        { cs::Select { "list", 0 }, R"({"id":"list","index":0,"op":"select"})", "select list" },
        { cs::TapAt { "t", { 1, 2.5 } }, R"({"at":[1.0,2.5],"id":"t","op":"tap"})", "tap t" },
        { cs::AssertValueFlag { "v", true }, R"({"id":"v","op":"assert_value","value":true})", "assert_value v" },
        { cs::Expand { "tree", "r1", false }, R"({"expanded":false,"id":"tree","op":"expand","row":"r1"})",
            "expand tree r1" },
        { cs::SwipeRow { "l", 2, 1, cs::SwipeEdge::Leading },
            R"({"action":1,"edge":"leading","id":"l","op":"swipe_row","row":2})", "swipe_row l" },
        { cs::DialogMode { qel_script_protocol::DialogTestMode::Scripted }, R"({"mode":"scripted","op":"dialog_mode"})",
            "dialog_mode" },
        { cs::ToolbarToggle { "bold", true }, R"({"item":"bold","on":true,"op":"toolbar"})", "toolbar bold" },
        { cs::ContextMenu { "row", "Delete" }, R"({"id":"row","item":"Delete","op":"context_menu"})",
            "context_menu row Delete" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(case_step_object(c.step).dump(), c.object);
        EXPECT_EQ(case_step_label(c.step), c.label);
        // Matching text is not enough; the script step reader must accept the object as well.
        auto step = case_step_to_step(c.step);
        EXPECT_TRUE(step.has_value()) << c.object << ": " << (step ? "" : step.error());
    }
    // These look at the decoded fields, since success alone would not show that the values
    // arrived. The key's `null` id, for example, has to read back as no id.
    EXPECT_TRUE(std::holds_alternative<step::WaitIdle>(*case_step_to_step(cs::WaitIdle {})));
    EXPECT_FALSE(std::get<step::NavBack>(*case_step_to_step(cs::NavBack {})).native);
    EXPECT_TRUE(std::get<step::Screenshot>(*case_step_to_step(cs::Screenshot { "s" })).in_process);
    EXPECT_FALSE(std::get<step::Key>(*case_step_to_step(cs::Key { std::nullopt, "a" })).id.has_value());

    // Every kind reads back through the script step reader.
    [&]<size_t... I>(std::index_sequence<I...>)
    {
        (
            [&] {
                // Built by index with default fields, so a kind added to the `CaseStep` variant is
                // covered without a new row. Each kind must therefore be default constructible and
                // readable in that state.
                CaseStep made { std::in_place_index<I> };
                auto read = case_step_to_step(made);
                EXPECT_TRUE(read.has_value()) << I << ": " << case_step_object(made).dump();
            }(),
            ...);
    }
    (std::make_index_sequence<std::variant_size_v<CaseStep>>());

    // A number the reader cannot take is written as null and refused with the case step's label.
    auto refused = case_step_to_step(cs::SetValue { "slider", nan });
    // An assertion rather than an expectation, because reading `error()` from a result that holds
    // a value is undefined.
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("set_value slider: ")) << refused.error();
    EXPECT_EQ(case_step_object(cs::SetValue { "slider", nan })["value"], nullptr);
}

TEST(ConformanceRuns, TestFilter)
{
    struct Case {
        std::vector<std::string> patterns;
        std::string_view name;
        bool admitted;
    };
    // No patterns admit every name, and with several patterns one match is enough. Without a star
    // the whole name must match; a star may stand for nothing, so `nav-*` admits "nav-". Pieces
    // between stars must appear in order: for `a*mid*z`, "a-z-mid" has nothing left after "mid" to
    // match the final `z`. Case counts, so `Nav-*` refuses "nav-split".
    const Case cases[] = {
        { {}, "anything", true },
        { { "exact" }, "exact", true },
        { { "exact" }, "exactly", false },
        { { "*" }, "anything", true },
        { { "nav-*" }, "nav-", true },
        { { "nav-*" }, "nav-split", true },
        { { "nav-*" }, "list-nav", false },
        { { "*-dark" }, "theme-dark", true },
        { { "*-dark" }, "theme-dark-mode", false },
        { { "a*mid*" }, "a-mid-anything", true },
        { { "a*mid*z" }, "a-mid-z", true },
        { { "a*mid*z" }, "a-z-mid", false },
        { { "a*mid*" }, "a-none", false },
        { { "Nav-*" }, "nav-split", false },
        { { "x", "nav-*" }, "nav-split", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches_test_filter(c.patterns, c.name), c.admitted) << c.name;
}

TEST(ConformanceRuns, DeadlineAndContainedPanics)
{
    qel_core::testing::install_queue_posters();
    qel_core::testing::run_fresh([] {
        qel_core::testing::clear_queues();
        struct Case {
            // A function and not a future, because the future is owned by a unique pointer and
            // cannot be copied out of the constant table.
            std::function<CaseFuture()> body;
            std::optional<double> seconds;
            std::string outcome;
        };
        // An empty outcome stands for success. Panics are contained both with and without a
        // deadline. The seconds are printed without needless decimals: 2.5 gives "2.5 s" and 30.0
        // gives "30 s".
        const Case cases[] = {
            { [] { return std::make_unique<PanicsWith>(true); }, 5.0, "panicked: body broke" },
            { [] { return std::make_unique<PanicsWith>(false); }, std::nullopt, "panicked: a panic with no message" },
            { [] { return std::make_unique<NeverReady>(); }, 2.5, "timed out after 2.5 s" },
            { [] { return std::make_unique<NeverReady>(); }, 30.0, "timed out after 30 s" },
            // The body is always polled before the timer, so one ready at once beats even a zero deadline.
            { [] { return std::make_unique<ReadyNow>(); }, 0.0, "" },
        };
        for (const auto& c : cases) {
            DeadlineFuture guarded = with_deadline(c.body(), c.seconds);
            // The drained timers fire early, so the 30-second row does not take 30 seconds.
            CaseResult result = conformance_await(guarded);
            EXPECT_EQ(result ? "" : result.error(), c.outcome);
        }
        // Without a deadline a waiting body stays pending.
        DeadlineFuture open = with_deadline(std::make_unique<NeverReady>(), std::nullopt);
        qel::Waker waker;
        qel::Context cx(waker);
        EXPECT_TRUE(open.poll(cx).is_pending());
        // No timer was queued for the open wait, and none is left over from the rows above.
        EXPECT_EQ(qel_core::testing::delayed_queue_length(), 0u);
    });
}

TEST(ConformanceRunner, RetriesRecordsAndRechecksNatively)
{
    qel_core::testing::install_queue_posters();
    qel_core::testing::run_fresh([] {
        qel_core::testing::clear_queues();
        ConformanceScene scene;
        // One driver serves every step in this test, so the screenshot and the unread property,
        // made by separate steps, end up in the same record.
        CaseDriver driver;

        // A retryable failure is repeated until the budget is spent, then labelled with the last error.
        auto missing = case_driver_run(driver, cs::AssertVisible { "nowhere" });
        // The default number of rounds leaves room for the retries. The final error is the step's
        // label followed by the last reply's error.
        CaseResult gone = conformance_await(*missing);
        EXPECT_EQ(gone.error(), "assert_visible nowhere: no element \"nowhere\"");

        // A failure that waiting cannot mend is reported at once.
        auto colour = case_driver_run(driver, cs::SamplePixel { "go", 1, 1, "red" });
        // With a single round there is just one poll, so any attempt to retry would show up as
        // "never completed".
        CaseResult refused = conformance_await(*colour, 1);
        EXPECT_EQ(refused.error(), "sample_pixel go: sample_pixel: \"red\" is not #rrggbb");

        // A negative pause waits for nothing and never reaches the executor.
        auto pause = case_driver_run(driver, cs::Pause { -3 });
        EXPECT_TRUE(conformance_await(*pause).has_value());

        // A screenshot lands in the record with its bytes; text assertions leave the unread native property.
        auto shot = case_driver_run(driver, cs::Screenshot { "first" });
        EXPECT_TRUE(conformance_await(*shot).has_value());
        auto text = case_driver_run(driver, cs::AssertText { "status", "idle" });
        EXPECT_TRUE(conformance_await(*text).has_value());
        {
            // The inner block ends this borrow before a later step runs with the same recorder.
            auto record = driver.recorder()->borrow();
            ASSERT_EQ(record->shots.size(), 1u);
            EXPECT_EQ(record->shots[0].first, "first");
            // The hex escape stops at `P`, which is not a hex digit, so the literal is the same
            // four bytes as `capture`.
            EXPECT_EQ(record->shots[0].second, std::string("\x89PNG", 4));
            EXPECT_EQ(record->unread, std::vector<std::string>({ "status text" }));
        }

        // The native widget showing another text fails the assertion under the native check's label.
        tree::NativeState shown;
        // The tree's own text is still "idle", so the plain text check would pass. Only the native
        // state, which says "busy", can make this step fail, and the error accordingly starts with
        // `assert_native`.
        shown.visible = true;
        shown.sensitive = true;
        shown.label_text = "busy";
        // Native states are looked up by the node's word. Until this entry is added the test
        // supplies none for the label, which is why its text was noted as unread above.
        scene.tree.natives[scene.status.word()] = shown;
        auto native = case_driver_run(driver, cs::AssertText { "status", "idle" });
        CaseResult mismatch = conformance_await(*native);
        ASSERT_FALSE(mismatch.has_value());
        EXPECT_TRUE(mismatch.error().starts_with("assert_native status: ")) << mismatch.error();
    });
}

TEST(ConformanceRuns, AnnouncementsAreCollectedWhileCapturing)
{
    qel_core::testing::run_fresh([] {
        ConformanceScene scene;
        step::AssertAnnounced saved {};
        saved.text = "Saved";
        tree::tree_announce("Saved", tree::AnnouncePriority::Normal);
        // This announcement came before capturing was switched on, so it is not found.
        EXPECT_FALSE(case_runner(saved, 1).ok);
        set_conformance_capture(true);
        tree::tree_announce("Saved", tree::AnnouncePriority::Normal);
        // The two escapes are Unicode directional isolates, invisible marks around inserted text.
        // Matching ignores them, so the plain "Two items left" below is found.
        tree::tree_announce("Two \u2068items\u2069 left", tree::AnnouncePriority::Urgent);
        EXPECT_TRUE(case_runner(saved, 1).ok);
        step::AssertAnnounced isolated {};
        isolated.text = "Two items left";
        EXPECT_TRUE(case_runner(isolated, 1).ok);
        step::AssertAnnounced other {};
        other.text = "Deleted";
        StepReply missing = case_runner(other, 1);
        // The error shows the isolates in escaped form, so they can be seen. "Saved" is listed
        // once, which confirms that the announcement made before capturing was not kept.
        EXPECT_EQ(missing.error,
            "\"Deleted\" was not announced (announced: [\"Saved\", \"Two \\u{2068}items\\u{2069} left\"])");
        // The text may still be announced later, so the caller is told to try again.
        EXPECT_TRUE(missing.retryable);
        // Switching capture off also ends access to what was collected: "Saved", found a moment
        // ago, now fails.
        set_conformance_capture(false);
        EXPECT_FALSE(case_runner(saved, 1).ok);
    });
}

// Line breaks inside a group are skipped, so "QU", a break and "I=" decode as "QUI=", giving "AB".
// Output comes from groups of four characters, counting padding: in "QUJDRA" the first four give
// "ABC" and the unpadded "RA" adds nothing.
TEST(ConformanceRunner, Base64)
{
    EXPECT_EQ(decode_base64("QUJD"), "ABC");
    EXPECT_EQ(decode_base64("QU\r\nI="), "AB");
    EXPECT_EQ(decode_base64("QQ=="), "A");
    EXPECT_EQ(decode_base64("QUJDRA"), "ABC");
}

TEST(ConformanceRuns, EmptyRunAndTheTestList)
{
    qel_core::testing::install_queue_posters();
    qel_core::testing::run_fresh([] {
        qel_core::testing::clear_queues();
        ConformanceScene scene;
        step::RunTests run {};
        // Even a run with no tests does not answer at once: the first call starts it and the
        // second fetches the report.
        StepReply first = case_runner(run, 1);
        EXPECT_FALSE(first.ok);
        EXPECT_TRUE(first.retryable);
        EXPECT_EQ(first.error, "tests running");
        StepReply second = case_runner(run, 1);
        ASSERT_TRUE(second.ok) << second.error.value_or("");
        EXPECT_EQ((*second.data)["tests"], Json::array());
        EXPECT_EQ((*second.data)["shots"], Json::array());
        EXPECT_EQ((*second.data)["caps"].size(), 91u);
        EXPECT_EQ((*second.data)["caps"]["Snapshot"], "N");
        // The report is handed out once. Asking again with the same step starts a new run.
        StepReply third = case_runner(run, 1);
        EXPECT_EQ(third.error, "tests running");
        // Finishes the run that the third call started, so that none is under way when tests are
        // registered below.
        conformance_collect(run);

        StepReply none = case_runner(step::Tests {}, 1);
        ASSERT_TRUE(none.ok);
        EXPECT_EQ(none.data, Json::array());
        // Registered before "alpha" but listed after it, because the list is sorted by name.
        TestEntry listed = conformance_entry("zeta", true, {});
        listed.proves = { "kind:label" };
        listed.requires_caps = { qel_core::tree::Feature::Lottie };
        register_test(listed);
        register_test(conformance_entry("alpha", false, {}));
        // Listing describes the tests without running them, so a required feature is shown by name
        // whether or not the tree supports it.
        StepReply two = case_runner(step::Tests {}, 1);
        EXPECT_EQ(two.data->dump(),
            R"([{"kind":"gui","name":"alpha","proves":[],"requires":[]},)"
            R"({"kind":"headless","name":"zeta","proves":["kind:label"],"requires":["Lottie"]}])");
    });
}

TEST(ConformanceRuns, DuplicateNamesInTheTable)
{
    // A test's name is the last part of its path, trimmed and with underscores turned into
    // hyphens. Both rows therefore become "nav-split", despite their different modules and the
    // trailing space in the second.
    static const TestRecord table[] = {
        { "app::tests::nav_split", [] { return TestEntry {}; } },
        { "app::other::nav_split ", [] { return TestEntry {}; } },
    };
    EXPECT_EQ(check_test_names(table), "duplicate conformance test name nav-split; rename one before running");
    // The span covers the first row alone, so there is nothing to clash with.
    EXPECT_EQ(check_test_names(std::span(table, 1)), std::nullopt);
}

TEST(ConformanceRuns, VerdictsShotsAndTimeOuts)
{
    qel_core::testing::install_queue_posters();
    qel_core::testing::run_fresh([] {
        qel_core::testing::clear_queues();
        ConformanceScene scene;
        // This is what makes "c-lottie" a skip: the entry below requires the feature.
        scene.tree.set_support(tree::Feature::Lottie, tree::FeatureSupport::None);
        register_test(conformance_entry(
            "a-taps", true, qel::SharedFn<CaseFuture(CaseDriver)>([](CaseDriver driver) -> CaseFuture {
                // The coroutine object is moved into a heap-allocated `Task`, since a `CaseFuture`
                // owns its future through a pointer.
                return std::make_unique<qel::Task<CaseResult>>(conformance_tap_body(std::move(driver)));
            })));
        register_test(conformance_entry("b-fails", true, qel::SharedFn<CaseFuture(CaseDriver)>([](CaseDriver) {
            return CaseFuture(std::make_unique<PanicsWith>(true));
        })));
        TestEntry lottie = conformance_entry("c-lottie", true, {});
        lottie.requires_caps = { qel_core::tree::Feature::Lottie };
        register_test(lottie);
        TestEntry slow = conformance_entry("d-slow", true, qel::SharedFn<CaseFuture(CaseDriver)>([](CaseDriver) {
            return CaseFuture(std::make_unique<NeverReady>());
        }));
        // The body never finishes, so this limit decides the verdict. It is printed in the message
        // as "2.5 s".
        slow.timeout_secs = 2.5;
        register_test(slow);
        // A test that is not headless needs a host to build its page. None has been set here, so
        // it fails with the message about the test host.
        register_test(conformance_entry("e-gui", false, {}));
        TestEntry requirement = conformance_entry("f-requirement", true, {});
        // The function's answer of 2 leads to a skip whose reason uses the given name: "Printing
        // is Unsupported on this toolkit".
        requirement.requirements = { { "Printing", qel::SharedFn<uint8_t()>([] { return uint8_t(2); }) } };
        register_test(requirement);

        step::RunTests run {};
        // `Always` keeps the shots of passing tests as well, which the count of shots below
        // depends on.
        run.shots = ShotPolicy::Always;
        run.filter = { "*" };
        StepReply report = conformance_collect(run);
        ASSERT_TRUE(report.ok) << report.error.value_or("");
        const Json& tests = (*report.data)["tests"];
        // An assertion, because the lines below index up to `tests[5]`. The letter prefixes fix
        // the order of the results.
        ASSERT_EQ(tests.size(), 6u) << tests.dump();
        EXPECT_EQ(tests[0]["name"], "a-taps");
        EXPECT_EQ(tests[0]["verdict"], "pass") << tests[0].dump();
        EXPECT_EQ(tests[0]["shots"], Json({ "after-tap" }));
        EXPECT_EQ(tests[0]["native_unread"], Json({ "status text" }));
        EXPECT_EQ(tests[1]["verdict"], "fail");
        EXPECT_EQ(tests[1]["message"], "panicked: body broke");
        // The body took no screenshot before it failed; the runner added one named "failed".
        EXPECT_EQ(tests[1]["shots"], Json({ "failed" }));
        EXPECT_EQ(tests[2]["verdict"], "skip");
        EXPECT_EQ(tests[2]["reason"], "Cap::Lottie is Unsupported on this toolkit");
        // A skipped test is turned away before its body starts, so no time is recorded.
        EXPECT_EQ(tests[2]["ms"], 0);
        EXPECT_EQ(tests[3]["message"], "timed out after 2.5 s");
        EXPECT_EQ(tests[4]["kind"], "gui");
        EXPECT_EQ(tests[4]["message"],
            "the app shows no test host: root its test build in `qel::test_host(..)` (docs/testing.md)");
        EXPECT_EQ(tests[5]["reason"], "Printing is Unsupported on this toolkit");
        const Json& shots = (*report.data)["shots"];
        // One shot comes from "a-taps" and one from each of the failures "b-fails", "d-slow" and
        // "e-gui". The two skipped tests add none, so 1 + 3 = 4.
        ASSERT_EQ(shots.size(), 4u) << shots.dump();
        EXPECT_EQ(shots[0]["test"], "a-taps");
        EXPECT_EQ(shots[0]["name"], "after-tap");
        // Decoding gives back the tree's capture bytes, so the report holds the image itself and
        // not just its name.
        EXPECT_EQ(decode_base64(shots[0]["png_base64"].get<std::string>()), std::string("\x89PNG", 4));
        EXPECT_EQ(shots[1]["test"], "b-fails");
        EXPECT_EQ(shots[1]["name"], "failed");
        EXPECT_EQ(shots[2]["test"], "d-slow");
        EXPECT_EQ(shots[3]["test"], "e-gui");

        // With on-failure, a passing test's shots are dropped; a filter runs only the tests it admits, and a
        // run_tests with another filter while the run goes on leaves it alone.
        step::RunTests second {};
        // `shots` is left unset, and the run then behaves as on-failure: the passing test keeps
        // none.
        second.filter = { "a-*", "b-fails" };
        StepReply started = case_runner(second, 1);
        EXPECT_EQ(started.error, "tests running");
        step::RunTests other {};
        other.filter = { "zzz" };
        // On its own, "zzz" would admit none of the registered tests. The two results below must
        // therefore come from the run already started with the other filter.
        StepReply filtered = conformance_collect(other);
        ASSERT_TRUE(filtered.ok);
        const Json& kept = (*filtered.data)["tests"];
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(kept[0]["shots"], Json::array());
        EXPECT_EQ(kept[1]["shots"], Json({ "failed" }));
    });
}

TEST(ConformanceRuns, GuiTestsBuildTheirPageThroughTheHost)
{
    qel_core::testing::install_queue_posters();
    qel_core::testing::run_fresh([] {
        qel_core::testing::clear_queues();
        ConformanceScene scene;
        std::vector<std::optional<std::string>> hosted;
        // The host notes which test is current each time it is called, so the order of page builds
        // can be checked afterwards.
        set_test_host(qel::SharedFn<void()>([&] {
            auto current = current_test();
            hosted.push_back(current ? std::optional(current->name) : std::nullopt);
            // A panic while the page is being built becomes that test's failure, and the next test
            // still runs.
            if (current && current->name == "page-breaks")
                qel::panic("no page");
        }));
        TestEntry shown = conformance_entry("page-shows", false, {});
        // A named shot is taken even though this entry has no body of its own.
        shown.shot_names = { "page" };
        register_test(shown);
        // Registered last but run first, because tests run in name order.
        register_test(conformance_entry("page-breaks", false, {}));
        step::RunTests run {};
        // "page-shows" passes, so its shot stays in the report only under this policy.
        run.shots = ShotPolicy::Always;
        StepReply report = conformance_collect(run);
        ASSERT_TRUE(report.ok) << report.error.value_or("");
        const Json& tests = (*report.data)["tests"];
        ASSERT_EQ(tests.size(), 2u);
        EXPECT_EQ(tests[0]["message"], "the page panicked: no page");
        EXPECT_EQ(tests[1]["verdict"], "pass") << tests[1].dump();
        EXPECT_EQ(tests[1]["shots"], Json({ "page" }));
        // The host built each page, then once more with no current test.
        EXPECT_EQ(hosted, (std::vector<std::optional<std::string>> { "page-breaks", "page-shows", std::nullopt }));
        // The runner must clear the current test when it finishes, or a later page build would
        // still see the last one.
        EXPECT_FALSE(current_test().has_value());
    });
}

} // namespace
} // namespace qel_script
