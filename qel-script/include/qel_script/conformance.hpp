// Conformance runs: the application's registered tests, run on the interface thread as one task that drives the
// interface through typed case steps (each written as a script step and run through the same executor), and their
// case, shot and report records. The report leaves the process only as the data of a run_tests reply; a run never
// prints, writes a file or ends the process.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/future.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/feature.hpp"
#include "qel_script_protocol/protocol.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qel_script {

using qel_script_protocol::Json;
using qel_script_protocol::Point;
using qel_script_protocol::ShotPolicy;
using qel_script_protocol::Step;
using qel_script_protocol::StepReply;

// Records of a run.
struct ConformanceCase {
    std::string name;
    std::string kind;
    std::string verdict;
    std::optional<std::string> message;
    std::optional<std::string> reason;
    uint64_t ms { 0 };
    std::vector<std::string> proves;
    std::vector<std::string> shots;
    std::vector<std::string> native_unread;
};
struct CaseShot {
    std::string test;
    std::string name;
    std::string png_base64;
};
struct ConformanceReport {
    std::vector<ConformanceCase> tests;
    std::vector<CaseShot> shots;
    std::map<std::string, std::string> caps;
};
[[nodiscard]] std::expected<Json, std::string> write_case_record(const ConformanceCase& record);
[[nodiscard]] std::expected<Json, std::string> write_shot_record(const CaseShot& shot);
[[nodiscard]] std::expected<Json, std::string> write_report(const ConformanceReport& report);
std::string_view shot_policy_text(ShotPolicy policy);
[[nodiscard]] std::expected<ShotPolicy, std::string> read_shot_policy(std::string_view text);

// Typed case steps: what a test body hands its driver, one operation each.
namespace case_step {

enum class SwipeEdge : uint8_t {
    Leading,
    Trailing,
};

struct Tap {
    std::string id {};
};
struct Input {
    std::string id {}, text {};
};
struct Toggle {
    std::string id {};
    bool value { false };
};
struct SetValue {
    std::string id {};
    double value { 0 };
};
struct Select {
    std::string id {};
    uint64_t index { 0 };
};
struct Focus {
    std::string id {};
};
struct Submit {
    std::string id {};
};
struct Navigate {
    std::string route {};
};
struct WaitIdle { };
struct Pause {
    double secs { 0 };
};
struct Screenshot {
    std::string name {};
};
struct AssertText {
    std::string id {}, text {};
};
struct AssertVisible {
    std::string id {};
};
struct AssertMissing {
    std::string id {};
};
struct AssertHidden {
    std::string id {};
};
struct Hover {
    std::string id {};
    std::optional<Point> at {};
};
struct HoverLeave {
    std::string id {};
};
struct Pan {
    std::string id {};
    Point by {};
};
struct Pinch {
    std::string id {};
    double scale { 1 };
};
struct Rotate {
    std::string id {};
    double rotation { 0 };
};
struct Drag {
    std::string id {};
    Point from {}, to {};
};
struct TapAt {
    std::string id {};
    Point at {};
};
struct Key {
    std::optional<std::string> id {};
    std::string key {};
};
struct AssertAnnounced {
    std::string text {};
};
struct AssertValueNumber {
    std::string id {};
    double value { 0 };
};
struct AssertValueFlag {
    std::string id {};
    bool value { false };
};
struct AssertFocused {
    std::string id {};
    bool focused { true };
};
struct AssertRoute {
    std::string route {};
};
struct A11yAudit {
    std::optional<std::string> id {};
};
struct AssertNative {
    std::string id {};
    std::optional<std::string> text {};
    std::optional<double> number {};
    std::optional<bool> checked {}, enabled {}, visible {};
};
struct AssertFrame {
    std::string id {};
    std::optional<double> width {}, height {}, x {}, y {};
    std::optional<std::string> relative_to {};
    std::optional<double> tolerance {};
};
struct SamplePixel {
    std::string id {};
    double x { 0 }, y { 0 };
    std::string color {};
};
struct AssertOpenedUrl {
    std::string url {};
};
struct Activate {
    std::string id {};
    uint64_t index { 0 };
};
struct Reorder {
    std::string id {};
    uint64_t from { 0 }, to { 0 };
};
struct DeleteRow {
    std::string id {};
    uint64_t row { 0 };
};
struct SwipeRow {
    std::string id {};
    uint64_t row { 0 }, action { 0 };
    SwipeEdge edge { SwipeEdge::Trailing };
};
struct ScrollTo {
    std::string id {}, edge {};
};
struct Expand {
    std::string id {}, row {};
    bool expanded { true };
};
struct NavBack { };
struct TreeMove {
    std::string id {}, row {};
    std::optional<std::string> parent {};
    std::optional<uint64_t> index {};
};
struct ContextMenu {
    std::string id {}, item {};
};
struct Menu {
    std::string id {};
};
struct ToolbarItem {
    std::string item {};
};
struct ToolbarToggle {
    std::string item {};
    bool on { false };
};
struct DialogMode {
    qel_script_protocol::DialogTestMode mode { qel_script_protocol::DialogTestMode::Native };
};
struct AssertPresented {
    std::optional<std::string> title {};
};
struct Respond {
    std::optional<uint64_t> button {};
};
struct RespondText {
    std::string text {};
};

} // namespace case_step

// The kinds in their fixed order: producers of case steps rely on it.
using CaseStep = std::variant<case_step::Tap, case_step::Input, case_step::Toggle, case_step::SetValue,
    case_step::Select, case_step::Focus, case_step::Submit, case_step::Navigate, case_step::WaitIdle, case_step::Pause,
    case_step::Screenshot, case_step::AssertText, case_step::AssertVisible, case_step::AssertMissing,
    case_step::AssertHidden, case_step::Hover, case_step::HoverLeave, case_step::Pan, case_step::Pinch,
    case_step::Rotate, case_step::Drag, case_step::TapAt, case_step::Key, case_step::AssertAnnounced,
    case_step::AssertValueNumber, case_step::AssertValueFlag, case_step::AssertFocused, case_step::AssertRoute,
    case_step::A11yAudit, case_step::AssertNative, case_step::AssertFrame, case_step::SamplePixel,
    case_step::AssertOpenedUrl, case_step::Activate, case_step::Reorder, case_step::DeleteRow, case_step::SwipeRow,
    case_step::ScrollTo, case_step::Expand, case_step::NavBack, case_step::TreeMove, case_step::ContextMenu,
    case_step::Menu, case_step::ToolbarItem, case_step::ToolbarToggle, case_step::DialogMode,
    case_step::AssertPresented, case_step::Respond, case_step::RespondText>;
static_assert(std::variant_size_v<CaseStep> == 49);

// The case step as the object a script would carry for it, before it is read.
Json case_step_object(const CaseStep& step);
// The step, read back through the script step reader; its error is labelled with the case step.
[[nodiscard]] std::expected<Step, std::string> case_step_to_step(const CaseStep& step);
std::string case_step_label(const CaseStep& step);

// The case-step runner.
using CaseResult = std::expected<void, std::string>;
using CaseFuture = std::unique_ptr<qel::Future<CaseResult>>;

// What one test's case steps record: shots (name, PNG bytes) and unread native properties ("{id} {property}").
struct CaseRecord {
    std::vector<std::pair<std::string, std::string>> shots;
    std::vector<std::string> unread;
};
using CaseRecorder = std::shared_ptr<qel::BorrowCell<CaseRecord>>;

class CaseDriver {
public:
    CaseDriver()
        : m_recorder(std::make_shared<qel::BorrowCell<CaseRecord>>())
    { }
    const CaseRecorder& recorder() const { return m_recorder; }

private:
    CaseRecorder m_recorder;
};

// Runs one case step on the interface thread, repeating retryable failures for up to five seconds.
CaseFuture case_driver_run(const CaseDriver& driver, CaseStep step);
std::string decode_base64(std::string_view text);

// Registered tests.
struct TestRequirement {
    std::string name;
    // 0 native, 1 emulated, 2 unsupported.
    qel::SharedFn<uint8_t()> check;
};
struct TestEntry {
    std::string name;
    std::optional<double> timeout_secs;
    bool headless { false };
    std::vector<std::string> proves;
    std::vector<qel_core::tree::Feature> requires_caps;
    std::vector<TestRequirement> requirements;
    std::vector<std::string> shot_names;
    std::optional<qel::SharedFn<CaseFuture(CaseDriver)>> body;
};
// A test declared in code: its function path (named by the text after the last "::", "_" read as "-") and the
// constructor of its entry.
struct TestRecord {
    std::string_view path;
    TestEntry (*make)();
};
// The link-time table; an application hands its one table over at start-up. Answers false on a second call.
bool install_test_table(std::span<const TestRecord> table);
// A test registered on this thread while the program runs; one whose name is already registered is ignored.
void register_test(TestEntry entry);
std::optional<std::string> check_test_names();
std::optional<std::string> check_test_names(std::span<const TestRecord> table);
// The table's tests and this thread's, sorted stably by name.
std::vector<TestEntry> registered_tests();

// The application's test host builds the page of the current test (none after a run); a panic it raises is kept as
// the page panic.
void set_test_host(qel::SharedFn<void()> host);
std::optional<TestEntry> current_test();

// Runs.
StepReply run_tests_step(const std::vector<std::string>& filter, ShotPolicy shots, std::optional<double> case_timeout);
[[nodiscard]] std::expected<Json, std::string> list_tests();
bool matches_test_filter(const std::vector<std::string>& patterns, std::string_view name);

// A test body bounded in time, its panics contained; the countdown starts when the body first waits.
class DeadlineFuture final : public qel::Future<CaseResult> {
public:
    DeadlineFuture(CaseFuture body, std::optional<double> seconds);
    qel::Poll<CaseResult> poll(qel::Context& cx) override;

private:
    CaseFuture m_body;
    std::optional<double> m_seconds;
    std::unique_ptr<qel::Future<void>> m_timer;
};
DeadlineFuture with_deadline(CaseFuture body, std::optional<double> seconds);

// Switches the opened-URL and announcement collectors of the interface thread on or off.
void set_conformance_capture(bool on);

} // namespace qel_script
