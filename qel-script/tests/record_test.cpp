/*
 * Drives the script recorder with node events and route changes and checks what comes out: echo
 * lines on stdout, the kept steps with their labels, and the YAML file. Two tests call
 * record_node_action and record_route_action directly with chosen pass numbers; the other two
 * deliver events through a tree and cover the hooks that lead there. The calls share one
 * recorder_state(), so what an action yields depends on the actions before it. Each body therefore
 * runs inside run_fresh and installs its tree first, and stdout is captured before the actions
 * whose echo is compared.
 */
#include "qel_core/nav.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_script/executor.hpp"
#include "qel_script/record.hpp"
#include "qel_script_protocol/format.hpp"
#include "qel_script_protocol/step_decode.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qel_script {
namespace {

namespace event = qel_core::tree::event;

// A file that cannot be opened reads as an empty string, not as an error, so callers compare the
// result with real content. Binary mode keeps the bytes as the recorder wrote them.
std::string record_test_read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds a name without creating the file. The process and thread ids keep tests that run at the
// same time from writing to one path; the test that records there removes the file at its end.
std::filesystem::path record_test_path(std::string_view name)
{
    return std::filesystem::temp_directory_path()
        / (std::string(name) + "-" + std::to_string(::getpid()) + "-" + std::to_string(::gettid()) + ".yaml");
}

// Plays one long session from a table. Echo and steps follow different rules: the echo prints
// actions as they arrive, while the steps merge or replace earlier ones, so the two are compared
// with separate expectations.
TEST(Recorder, ActionsBecomeStepsAndEchoLinesWithPasswordsMasked)
{
    qel_core::testing::run_fresh([] {
        qel_core::testing::install_recording_tree();
        auto path = record_test_path("qel-recording");
        start_recording(path);
        struct stat info { };
        // The file has to exist before the first action. ASSERT_EQ returns from the enclosing
        // lambda, which is allowed because the lambda returns void.
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for group or others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // A recording without steps is already a complete document, so a reader can parse the file
        // from the start.
        EXPECT_EQ(record_test_read(path), qel_script_protocol::steps_to_yaml({}));
        EXPECT_EQ(recorder_state().revision, 1u);

        // The values are the id, the label, whether the node is a password field and, last,
        // whether it takes text. The line break and spaces in this label come out as a single
        // space in both the echo and the file.
        RecordedNode save { "save", "Save\n  file", false };
        RecordedNode search { "search", std::nullopt, false, true };
        RecordedNode address { "address", std::nullopt, false, true };
        RecordedNode password { "pw", "Password", true, true };
        // A step addresses its node by id, so activating this node gives neither an echo nor a
        // step, although it has a label.
        RecordedNode anonymous { std::nullopt, "Nothing", false };
        RecordedNode wifi { "wifi", std::nullopt, false };
        RecordedNode lang { "lang", std::nullopt, false };
        RecordedNode rows { "rows", std::nullopt, false };
        RecordedNode volume { "vol", "Volume", false };
        RecordedNode nav_row { "nav-row", std::nullopt, false };

        struct Action {
            const RecordedNode* node; // none: a route change
            qel_core::tree::EventPayload payload;
            // Ties together reports that belong to one action. The Activate and the Tap on save
            // share pass 1 and become one tap with repeat 1; the tap on nav-row at pass 10 gives
            // way to the route at pass 11.
            uint64_t pass;
            const char* line; // the echo line, or none
            std::string_view route = {};
            const char* route_label = nullptr;
        };
        // The order of the rows matters, since each one meets the state left by those before it.
        // Address loses its focus before search gains it, so typing into address at pass 9 has to
        // write a new focus step, while search at pass 2 is still focused and gets plain input
        // lines.
        const Action actions[] = {
            { &save, event::Activate {}, 1, "qel record ▸ tap save  \"Save file\"" },
            { &save, event::Tap { 3, 4 }, 1, nullptr }, // the same press, reported twice
            { &save, event::Focus { 1 }, 1, nullptr }, // a button taking focus says nothing of typing
            { &address, event::Focus { 1 }, 2, "qel record ▸ focus address" },
            { &address, event::Focus { 0 }, 2, nullptr },
            { &search, event::Focus { 1 }, 2, "qel record ▸ focus search" },
            { &search, event::TextChanged { "h" }, 2, "qel record ▸ input search = \"h\"" },
            { &search, event::TextChanged { "he" }, 2, "qel record ▸ input search = \"he\"" },
            { &search, event::TextChanged { "hey\t" }, 2, "qel record ▸ input search = \"hey\\t\"" },
            // Key presses are not steps: what they type arrives as the field's text, Enter as its submission.
            { &search, event::Key { "Return", std::nullopt, {} }, 2, nullptr },
            { &search, event::Key { "a", "a", qel_core::tree::KeyModifier::Shift }, 2, nullptr },
            // Typing into a field whose focus the recording never saw writes its focus first.
            { &password, event::TextChanged { "hunter2" }, 3,
                "qel record ▸ focus pw\nqel record ▸ input pw = (password)  \"Password\"" },
            { &anonymous, event::Activate {}, 3, nullptr },
            { &wifi, event::SwitchChanged { 1 }, 4, "qel record ▸ select wifi = 1" },
            { &lang, event::SelectIndex { 2 }, 5, "qel record ▸ select lang = 2" },
            { &lang, event::SelectIndex { 3 }, 5, "qel record ▸ select lang = 3" },
            { &rows, event::ActivateIndex { 4 }, 6, "qel record ▸ activate rows = 4" },
            { &volume, event::RangeValue { 0.1 }, 7, nullptr },
            { &volume, event::RangeValueAlt { 0.25 }, 7, "qel record ▸ set_value vol = 0.25  \"Volume\"" },
            { &search, event::Submit {}, 8, "qel record ▸ submit search" },
            // The address field lost its focus since its focus step, so typing there writes it again.
            { &address, event::TextChanged { "example.com" }, 9,
                "qel record ▸ focus address\nqel record ▸ input address = \"example.com\"" },
            { &address, event::Submit {}, 9, "qel record ▸ submit address" },
            { &nav_row, event::Activate {}, 10, "qel record ▸ tap nav-row" },
            { nullptr, event::Activate {}, 11, "qel record ▸ navigate → /settings  \"Settings\"", "/settings",
                "Settings" },
            { nullptr, event::Activate {}, 20, "qel record ▸ navigate → /", "" },
        };
        std::string expected_output;
        testing::internal::CaptureStdout();
        // Sixteen node events have an echo. The second report of the save press has none but still
        // counts as a change, which makes the 17 in the revision check below; a row that writes a
        // focus and an input together counts once.
        for (const Action& action : actions) {
            if (action.node)
                record_node_action(*action.node, action.payload, action.pass);
            else
                record_route_action(action.route,
                    action.route_label ? std::optional<std::string_view>(action.route_label) : std::nullopt,
                    action.pass);
            // Rows without a line add nothing here. Because the whole output is compared at once,
            // an echo from one of them fails the test as surely as a lost or reordered line.
            if (action.line)
                expected_output += std::string(action.line) + "\n";
        }
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(output, expected_output);

        // Focus moving between fields with nothing typed ends where it stopped, typing merges into one input, the two
        // choices into one select, and the route completes the row's tap; the second route follows the first, which a
        // later pass does not merge with a tap.
        std::vector<std::string> steps;
        for (const auto& step : recorder_state().steps)
            steps.push_back(qel_script_protocol::step_to_json(step).dump());
        std::vector<std::string> expected;
        // Neither the tap on nav-row nor the route to /settings is in this list: the first route
        // takes the tap's place, then the second route takes the first one's. The step keeps the
        // route as an empty string, although the echo prints it as a slash.
        for (const char* json : {
                 R"({"op":"tap","id":"save","repeat":1})",
                 R"({"op":"focus","id":"search"})",
                 R"({"op":"input","id":"search","text":"hey\t"})",
                 R"({"op":"focus","id":"pw"})",
                 R"({"op":"input","id":"pw","args":{"recorded_secret":true}})",
                 R"({"op":"select","id":"wifi","index":1})",
                 R"({"op":"select","id":"lang","index":3})",
                 R"({"op":"activate","id":"rows","index":4})",
                 R"({"op":"set_value","id":"vol","value":0.25})",
                 R"({"op":"submit","id":"search"})",
                 R"({"op":"focus","id":"address"})",
                 R"({"op":"input","id":"address","text":"example.com"})",
                 R"({"op":"submit","id":"address"})",
                 R"({"op":"navigate","route":""})",
             }) {
            // Sending the expected text through the decoder and back gives both sides the same
            // serializer, so key order and omitted defaults cannot cause a difference.
            auto decoded = qel_script_protocol::deserialize_step(json);
            ASSERT_TRUE(decoded) << json << ": " << decoded.error();
            expected.push_back(qel_script_protocol::step_to_json(*decoded).dump());
        }
        EXPECT_EQ(steps, expected);
        // Labels run parallel to steps. When a merge or replacement drops a step, its label has to
        // go too, or the annotated file would put labels beside the wrong steps.
        EXPECT_EQ(recorder_state().labels.size(), recorder_state().steps.size());

        // The recording is still running at this point, so the file must follow the steps as they
        // change and not wait for a stop.
        std::string file = record_test_read(path);
        EXPECT_EQ(file, annotate_recorded_document(recorder_state().steps, recorder_state().labels));
        // The typed password must reach neither output. The file holds the recorded_secret marker
        // in its place and the echo prints (password).
        EXPECT_EQ(file.find("hunter2"), std::string::npos) << file;
        EXPECT_EQ(output.find("hunter2"), std::string::npos);
        EXPECT_NE(file.find("save # \"Save file\"\n"), std::string::npos) << file;
        EXPECT_NE(file.find("pw # \"Password\"\n"), std::string::npos) << file;
        // The echo showed this label beside set_value, but the file leaves it out, unlike the
        // labels of the tap and the password input.
        EXPECT_EQ(file.find("Volume"), std::string::npos) << file;
        // 1 for the start, one per mapped event (the dropped tap included), one per route.
        EXPECT_EQ(recorder_state().revision, 1u + 17u + 2u);
        std::filesystem::remove(path);
    });
}

// Covers logging without a recording, recording to a path that cannot be written, and playing back
// a masked password.
TEST(Recorder, LoggingPrintsWithoutKeepingAndAnUnwritablePathKeepsRecording)
{
    qel_core::testing::run_fresh([] {
        qel_core::testing::install_recording_tree();
        // With logging on and no recording started, actions are echoed under the qelscript prefix
        // and no step is kept.
        recorder_state().log_actions = true;
        testing::internal::CaptureStdout();
        record_node_action({ "go", std::nullopt, false }, event::Activate {}, 1);
        record_route_action("/next", std::nullopt, 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "qelscript ▸ tap go\nqelscript ▸ navigate → /next\n");
        EXPECT_TRUE(recorder_state().steps.empty());

        // The parent folder does not exist, so the file cannot be created. The steps in memory
        // must still grow.
        start_recording("/nonexistent-folder-for-qel/recording.yaml");
        testing::internal::CaptureStdout();
        record_node_action({ "go", std::nullopt, false }, event::Activate {}, 2);
        // Logging is still on, yet the action is printed once, under the recording prefix.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "qel record ▸ tap go\n");
        EXPECT_EQ(recorder_state().steps.size(), 1u);

        // The player refuses the password placeholder instead of typing anything.
        auto placeholder
            = qel_script_protocol::deserialize_step(R"({"op":"input","id":"pw","args":{"recorded_secret":true}})");
        ASSERT_TRUE(placeholder) << placeholder.error();
        auto reply = case_runner(*placeholder, 1);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(
            reply.error.value_or(""), "input: \"pw\" was recorded from a password field; put its text in the step");
        // Running the same step again cannot supply the missing text, so the reply must not invite
        // a retry.
        EXPECT_FALSE(reply.retryable);
    });
}

// Uses real tree nodes and the public entry points, so it fails if the tree or the navigation
// stops passing its events to the recorder.
TEST(Recorder, EventsDeliveredToTheTreeAndRoutesReachTheRecorder)
{
    qel_core::testing::run_fresh([] {
        auto& tree = qel_core::testing::install_recording_tree();
        auto root = tree.add("qel.container");
        tree.add_root(root, 400, 300);
        auto go = tree.add("qel.button", root);
        tree.set_node_id(go, "go");
        auto field = tree.add("qel.text_field", root);
        tree.set_node_id(field, "q");
        auto path = record_test_path("qel-recording-hook");
        start_recording(path);
        testing::internal::CaptureStdout();
        // Focus is recorded for the field that takes text, not for the button.
        qel_core::tree::deliver_native_event(go.word(), event::Focus { 1 });
        qel_core::tree::deliver_native_event(field.word(), event::Focus { 1 });
        qel_core::tree::deliver_native_event(go.word(), event::Activate {});
        qel_core::nav::publish_route("/elsewhere");
        // A field focused before it had an id (as the window opens) gets its focus written before what is typed.
        auto address = tree.add("qel.text_field", root);
        qel_core::tree::deliver_native_event(address.word(), event::Focus { 1 });
        tree.set_node_id(address, "address");
        qel_core::tree::deliver_native_event(address.word(), event::TextChanged { "example.com" });
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(output.find("qel record ▸ focus go"), std::string::npos) << output;
        // Finding both lines as one string also proves their order and that nothing was printed
        // between them.
        EXPECT_NE(output.find("qel record ▸ focus q\nqel record ▸ tap go\n"), std::string::npos) << output;
        EXPECT_NE(output.find("qel record ▸ navigate → /elsewhere\n"), std::string::npos) << output;
        EXPECT_NE(output.find("qel record ▸ focus address\nqel record ▸ input address = \"example.com\"\n"),
            std::string::npos)
            << output;
        EXPECT_FALSE(recorder_state().steps.empty());
        std::filesystem::remove(path);
    });
}

// A layout pass or a focus the program moves itself reports its events from inside a tree access: the recorder lets
// that access finish and writes none of them, while the person's own actions after it are recorded.
TEST(Recorder, EventsDeliveredDuringATreeAccessLeaveItWholeAndAreNotRecorded)
{
    qel_core::testing::run_fresh([] {
        auto& tree = qel_core::testing::install_recording_tree();
        auto root = tree.add("qel.container");
        tree.add_root(root, 400, 300);
        auto chart = tree.add("qel.canvas", root);
        tree.set_node_id(chart, "chart");
        auto field = tree.add("qel.text_field", root);
        tree.set_node_id(field, "q");
        auto go = tree.add("qel.button", root);
        tree.set_node_id(go, "go");
        auto path = record_test_path("qel-recording-held");
        start_recording(path);
        testing::internal::CaptureStdout();
        // Set as the last statement of the callback, so it stays false if a delivery inside cuts
        // the access short.
        bool finished = false;
        // Both deliveries run while this access is open. The focus on q would be echoed outside
        // it, as the previous test shows, so its absence here comes from the open access.
        qel_core::tree::with_tree([&](qel_core::tree::NativeTree&) {
            qel_core::tree::deliver_native_event(chart.word(), event::Resize { 200, 100 });
            qel_core::tree::deliver_native_event(field.word(), event::Focus { 1 });
            finished = true;
        });
        qel_core::tree::deliver_native_event(go.word(), event::Activate {});
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(finished);
        // An exact comparison, so neither the resize nor the focus was held back and printed after
        // the access ended.
        EXPECT_EQ(output, "qel record ▸ tap go\n");
        EXPECT_EQ(recorder_state().steps.size(), 1u);
        std::filesystem::remove(path);
    });
}

} // namespace
} // namespace qel_script
