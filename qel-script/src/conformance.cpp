/*
 * Runs registered conformance tests inside the application and reports their results as JSON. The
 * first tests request starts a run as a local task and answers "tests running" as a retryable
 * failure; repeats get that answer until the run is finished, and the next one collects the report
 * and clears the run. The run takes the chosen tests in name order, builds each gui test's page
 * through the host and drives its body under a deadline. Each case step becomes a JSON object, is
 * decoded by the script protocol's reader and, pauses aside, goes to the case runner with retries.
 * The run, host and current test are held per thread, so setting up, requesting and running must
 * share one thread; the installed table is shared behind a mutex.
 */
#include "qel_script/conformance.hpp"

#include "qel_script/executor.hpp"
#include "qel_script/handoff.hpp"

#include "qel_base/number_text.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_base/thread_slot.hpp"
#include "qel_base/try.hpp"
#include "qel_core/conformance.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_script_protocol/step_decode.hpp"
#include "qel_spec/placeholder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace qel_script {

namespace {

// Callers that repeat a step, as run_case_step does, go by `retryable`: with it unset the error
// ends the step at once.
StepReply failure(std::string message, bool retryable)
{
    StepReply reply;
    reply.error = std::move(message);
    reply.retryable = retryable;
    return reply;
}

// Read from the steady clock, so a change of the system time cannot stretch or reverse the result.
// Part milliseconds are cut off.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point start)
{
    auto elapsed = std::chrono::steady_clock::now() - start;
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Seconds as a timer's milliseconds: negative as 0, beyond 32 bits as the largest, fractions cut off.
uint32_t timer_ms(double seconds)
{
    // Multiplied before the cast, so 0.25 s becomes 250 and not 0.
    return qel::saturating_cast<uint32_t>(seconds * 1000.0);
}

} // namespace

// Records.

std::expected<Json, std::string> write_case_record(const ConformanceCase& record)
{
    // The JSON library reports errors by throwing; they are turned into an error value here so
    // that write_report can hand them on without an exception crossing the step reply.
    try {
        Json object = Json::object();
        object["name"] = record.name;
        object["kind"] = record.kind;
        object["verdict"] = record.verdict;
        // An absent message or reason leaves its key out instead of writing null, and so does an
        // empty native_unread. `proves` and `shots` are written even when empty.
        if (record.message)
            object["message"] = *record.message;
        if (record.reason)
            object["reason"] = *record.reason;
        object["ms"] = record.ms;
        object["proves"] = record.proves;
        object["shots"] = record.shots;
        if (!record.native_unread.empty())
            object["native_unread"] = record.native_unread;
        return object;
    } catch (const Json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::expected<Json, std::string> write_shot_record(const CaseShot& shot)
{
    try {
        // A list of pairs that each begin with a string is read by the JSON library as an object,
        // not as an array of arrays. The case step members below rely on the same rule.
        return Json { { "test", shot.test }, { "name", shot.name }, { "png_base64", shot.png_base64 } };
    } catch (const Json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

// The first record that cannot be written ends the whole report with its error; no partial report
// is returned.
std::expected<Json, std::string> write_report(const ConformanceReport& report)
{
    Json tests = Json::array();
    for (const auto& record : report.tests) {
        auto object = QEL_TRY(write_case_record(record));
        tests.push_back(std::move(object));
    }
    Json shots = Json::array();
    for (const auto& shot : report.shots) {
        auto object = QEL_TRY(write_shot_record(shot));
        shots.push_back(std::move(object));
    }
    Json caps = Json::object();
    for (const auto& [name, letter] : report.caps)
        caps[name] = letter;
    return Json { { "tests", std::move(tests) }, { "shots", std::move(shots) }, { "caps", std::move(caps) } };
}

std::string_view shot_policy_text(ShotPolicy policy)
{
    switch (policy) {
    case ShotPolicy::Never:
        return "never";
    case ShotPolicy::OnFailure:
        return "on-failure";
    case ShotPolicy::Always:
        return "always";
    }
    // Reached only by a value outside the three enumerators, which then counts as on-failure.
    return "on-failure";
}

std::expected<ShotPolicy, std::string> read_shot_policy(std::string_view text)
{
    // Compares with the texts shot_policy_text gives, so reading and writing cannot drift apart.
    // The match is exact: "Always" with a capital is refused. A new policy must be added to this
    // list as well as to the switch.
    for (ShotPolicy policy : { ShotPolicy::Never, ShotPolicy::OnFailure, ShotPolicy::Always }) {
        if (shot_policy_text(policy) == text)
            return policy;
    }
    return std::unexpected(
        "unknown variant `" + std::string(text) + "`, expected one of `never`, `on-failure`, `always`");
}

// Case step translation.

namespace {

namespace cs = case_step;

Json number_json(double value)
{
    // JSON has no form for NaN or the infinities, so they become null.
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

Json point_json(const Point& point)
{
    return Json::array({ number_json(point.x), number_json(point.y) });
}

template<typename T, typename F> Json optional_json(const std::optional<T>& value, F&& write)
{
    // An empty optional keeps its key in the object with the value null, and `write` is not called
    // for it.
    return value ? write(*value) : Json(nullptr);
}

Json optional_number(const std::optional<double>& value)
{
    return optional_json(value, number_json);
}

Json optional_text(const std::optional<std::string>& value)
{
    return optional_json(value, [](const std::string& text) { return Json(text); });
}

Json optional_flag(const std::optional<bool>& value)
{
    return optional_json(value, [](bool flag) { return Json(flag); });
}

// The operation and members of one kind, and its label.
struct CaseStepForm {
    // A view without ownership: form_of fills it from string literals, which live as long as the
    // program. Text built at run time must not be put here.
    std::string_view op;
    Json members;
    std::string label;
};

// The single place that ties a case step to its protocol operation and its label, so the request
// and the error text come from the same branch. Several kinds may share an operation and differ in
// members only: Tap and TapAt both give "tap", the latter with "at".
CaseStepForm form_of(const CaseStep& step)
{
    // The branches must be `if constexpr`, since each reads members that other kinds lack. The
    // last `else` takes every kind not named before it and needs only a `text` member, so a new
    // kind that has one compiles without a branch of its own and would be sent as "respond".
    return std::visit(
        [](const auto& s) -> CaseStepForm {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, cs::Tap>)
                return { "tap", { { "id", s.id } }, "tap " + s.id };
            else if constexpr (std::is_same_v<S, cs::Input>)
                return { "input", { { "id", s.id }, { "text", s.text } }, "input " + s.id };
            else if constexpr (std::is_same_v<S, cs::Toggle>)
                return { "toggle", { { "id", s.id }, { "value", s.value } }, "toggle " + s.id };
            else if constexpr (std::is_same_v<S, cs::SetValue>)
                return { "set_value", { { "id", s.id }, { "value", number_json(s.value) } }, "set_value " + s.id };
            else if constexpr (std::is_same_v<S, cs::Select>)
                return { "select", { { "id", s.id }, { "index", s.index } }, "select " + s.id };
            else if constexpr (std::is_same_v<S, cs::Focus>)
                return { "focus", { { "id", s.id } }, "focus " + s.id };
            else if constexpr (std::is_same_v<S, cs::Submit>)
                return { "submit", { { "id", s.id } }, "submit " + s.id };
            else if constexpr (std::is_same_v<S, cs::Navigate>)
                return { "navigate", { { "route", s.route } }, "navigate " + s.route };
            else if constexpr (std::is_same_v<S, cs::WaitIdle>)
                return { "wait_idle", Json::object(), "wait_idle" };
            else if constexpr (std::is_same_v<S, cs::Pause>)
                return { "pause", { { "secs", number_json(s.secs) } }, "pause" };
            else if constexpr (std::is_same_v<S, cs::Screenshot>)
                return { "screenshot", { { "name", s.name }, { "in_process", true } }, "shot " + s.name };
            else if constexpr (std::is_same_v<S, cs::AssertText>)
                return { "assert_text", { { "id", s.id }, { "text", s.text } }, "assert_text " + s.id };
            else if constexpr (std::is_same_v<S, cs::AssertVisible>)
                return { "assert_visible", { { "id", s.id } }, "assert_visible " + s.id };
            else if constexpr (std::is_same_v<S, cs::AssertMissing>)
                return { "assert_missing", { { "id", s.id } }, "assert_missing " + s.id };
            else if constexpr (std::is_same_v<S, cs::AssertHidden>)
                return { "assert_hidden", { { "id", s.id } }, "assert_hidden " + s.id };
            else if constexpr (std::is_same_v<S, cs::Hover>)
                return { "hover", { { "id", s.id }, { "at", optional_json(s.at, point_json) } }, "hover " + s.id };
            else if constexpr (std::is_same_v<S, cs::HoverLeave>)
                return { "hover", { { "id", s.id }, { "leave", true } }, "hover " + s.id };
            else if constexpr (std::is_same_v<S, cs::Pan>)
                return { "pan", { { "id", s.id }, { "by", point_json(s.by) } }, "pan " + s.id };
            else if constexpr (std::is_same_v<S, cs::Pinch>)
                return { "pinch", { { "id", s.id }, { "scale", number_json(s.scale) } }, "pinch " + s.id };
            else if constexpr (std::is_same_v<S, cs::Rotate>)
                return { "rotate", { { "id", s.id }, { "rotation", number_json(s.rotation) } }, "rotate " + s.id };
            else if constexpr (std::is_same_v<S, cs::Drag>)
                return { "drag", { { "id", s.id }, { "from", point_json(s.from) }, { "to", point_json(s.to) } },
                    "drag " + s.id };
            else if constexpr (std::is_same_v<S, cs::TapAt>)
                return { "tap", { { "id", s.id }, { "at", point_json(s.at) } }, "tap " + s.id };
            else if constexpr (std::is_same_v<S, cs::Key>)
                return { "key", { { "id", optional_text(s.id) }, { "key", s.key } }, "key " + s.key };
            else if constexpr (std::is_same_v<S, cs::AssertAnnounced>)
                return { "assert_announced", { { "text", s.text } }, "assert_announced " + s.text };
            else if constexpr (std::is_same_v<S, cs::AssertValueNumber>)
                return { "assert_value", { { "id", s.id }, { "value", number_json(s.value) } },
                    "assert_value " + s.id };
            else if constexpr (std::is_same_v<S, cs::AssertValueFlag>)
                return { "assert_value", { { "id", s.id }, { "value", s.value } }, "assert_value " + s.id };
            else if constexpr (std::is_same_v<S, cs::AssertFocused>)
                return { "assert_focused", { { "id", s.id }, { "focused", s.focused } }, "assert_focused " + s.id };
            else if constexpr (std::is_same_v<S, cs::AssertRoute>)
                return { "assert_route", { { "route", s.route } }, "assert_route " + s.route };
            else if constexpr (std::is_same_v<S, cs::A11yAudit>)
                return { "a11y_audit", { { "id", optional_text(s.id) } }, "a11y_audit" };
            else if constexpr (std::is_same_v<S, cs::AssertNative>)
                return { "assert_native",
                    { { "id", s.id }, { "text", optional_text(s.text) }, { "number", optional_number(s.number) },
                        { "checked", optional_flag(s.checked) }, { "enabled", optional_flag(s.enabled) },
                        { "visible", optional_flag(s.visible) } },
                    "assert_native " + s.id };
            else if constexpr (std::is_same_v<S, cs::AssertFrame>)
                return { "assert_frame",
                    { { "id", s.id }, { "width", optional_number(s.width) }, { "height", optional_number(s.height) },
                        { "x", optional_number(s.x) }, { "y", optional_number(s.y) },
                        { "relative_to", optional_text(s.relative_to) },
                        { "tolerance", optional_number(s.tolerance) } },
                    "assert_frame " + s.id };
            else if constexpr (std::is_same_v<S, cs::SamplePixel>)
                return { "sample_pixel",
                    { { "id", s.id }, { "x", number_json(s.x) }, { "y", number_json(s.y) }, { "color", s.color } },
                    "sample_pixel " + s.id };
            else if constexpr (std::is_same_v<S, cs::AssertOpenedUrl>)
                return { "assert_opened_url", { { "url", s.url } }, "assert_opened_url " + s.url };
            else if constexpr (std::is_same_v<S, cs::Activate>)
                return { "activate", { { "id", s.id }, { "index", s.index } }, "activate " + s.id };
            else if constexpr (std::is_same_v<S, cs::Reorder>)
                return { "reorder", { { "id", s.id }, { "from", s.from }, { "to", s.to } }, "reorder " + s.id };
            else if constexpr (std::is_same_v<S, cs::DeleteRow>)
                return { "delete_row", { { "id", s.id }, { "row", s.row } }, "delete_row " + s.id };
            else if constexpr (std::is_same_v<S, cs::SwipeRow>)
                return { "swipe_row",
                    { { "id", s.id }, { "row", s.row }, { "action", s.action },
                        { "edge", s.edge == cs::SwipeEdge::Leading ? "leading" : "trailing" } },
                    "swipe_row " + s.id };
            else if constexpr (std::is_same_v<S, cs::ScrollTo>)
                return { "scroll_to", { { "id", s.id }, { "edge", s.edge } }, "scroll_to " + s.id };
            else if constexpr (std::is_same_v<S, cs::Expand>)
                return { "expand", { { "id", s.id }, { "row", s.row }, { "expanded", s.expanded } },
                    "expand " + s.id + " " + s.row };
            else if constexpr (std::is_same_v<S, cs::NavBack>)
                return { "nav_back", Json::object(), "nav_back" };
            else if constexpr (std::is_same_v<S, cs::TreeMove>)
                return { "tree_move",
                    { { "id", s.id }, { "row", s.row }, { "parent", optional_text(s.parent) },
                        { "index", optional_json(s.index, [](uint64_t index) { return Json(index); }) } },
                    "tree_move " + s.id + " " + s.row };
            else if constexpr (std::is_same_v<S, cs::ContextMenu>)
                return { "context_menu", { { "id", s.id }, { "item", s.item } },
                    "context_menu " + s.id + " " + s.item };
            else if constexpr (std::is_same_v<S, cs::Menu>)
                return { "menu", { { "id", s.id } }, "menu " + s.id };
            else if constexpr (std::is_same_v<S, cs::ToolbarItem>)
                return { "toolbar", { { "item", s.item } }, "toolbar " + s.item };
            else if constexpr (std::is_same_v<S, cs::ToolbarToggle>)
                return { "toolbar", { { "item", s.item }, { "on", s.on } }, "toolbar " + s.item };
            else if constexpr (std::is_same_v<S, cs::DialogMode>)
                return { "dialog_mode",
                    { { "mode", s.mode == qel_script_protocol::DialogTestMode::Native ? "native" : "scripted" } },
                    "dialog_mode" };
            else if constexpr (std::is_same_v<S, cs::AssertPresented>)
                return { "assert_presented", { { "title", optional_text(s.title) } }, "assert_presented" };
            else if constexpr (std::is_same_v<S, cs::Respond>)
                return { "respond", s.button ? Json { { "button", *s.button } } : Json { { "dismiss", true } },
                    "respond" };
            else
                return { "respond", { { "text", s.text } }, "respond" };
        },
        step);
}

} // namespace

Json case_step_object(const CaseStep& step)
{
    CaseStepForm form = form_of(step);
    Json object = std::move(form.members);
    // The operation joins the members in one flat object: a Tap with id "save" gives {"id":
    // "save", "op": "tap"}. Moving the members out leaves `op` usable, as it is a separate field.
    object["op"] = form.op;
    return object;
}

std::string case_step_label(const CaseStep& step)
{
    return form_of(step).label;
}

std::expected<Step, std::string> case_step_to_step(const CaseStep& step)
{
    // Going through JSON puts a case step under the same decoding and checks as any step the
    // protocol's reader is given, instead of building the Step by hand.
    auto read = qel_script_protocol::deserialize_step_value(case_step_object(step));
    // The label says which step was refused, as in "tap save: " followed by the reader's error.
    if (!read)
        return std::unexpected(case_step_label(step) + ": " + read.error());
    return std::move(*read);
}

// The case-step runner.

std::string decode_base64(std::string_view text)
{
    auto sextet = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        // A character outside the alphabet counts as zero bits and is not reported. "=" does not
        // get this far, as the loop below handles it.
        return 0;
    };
    // Line breaks are taken out first; left in, they would shift the groups of four that the loop
    // counts off.
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n')
            clean += c;
    }
    std::string bytes;
    bytes.reserve(clean.size() / 4 * 3);
    // Works on whole groups only: one to three characters left over at the end are dropped, and
    // empty input gives empty output.
    for (size_t at = 0; at + 4 <= clean.size(); at += 4) {
        uint32_t bits = 0;
        int padding = 0;
        for (size_t i = 0; i < 4; ++i) {
            char c = clean[at + i];
            // Padding is counted but still shifts in six zero bits, so the characters before it
            // keep their places in the 24-bit group.
            padding += c == '=';
            bits = (bits << 6) | uint32_t(c == '=' ? 0 : sextet(c));
        }
        // Four characters carry three bytes, less one for each "=": "TWFu" gives 3, "TWE=" gives 2
        // and "TQ==" gives 1. The lower bound of 1 keeps a group with three or four "=" from
        // giving a negative number, which would turn into a huge size_t.
        size_t count = size_t(std::max(3 - padding, 1));
        // The bytes are taken from the top of the group down, with shifts of 16, 8 and 0.
        for (size_t i = 0; i < count; ++i)
            bytes += char((bits >> (16 - 8 * i)) & 0xff);
    }
    return bytes;
}

namespace {

// What an accepted reply leaves in the test's record.
void record_reply(const CaseStep& step, const StepReply& reply, const CaseRecorder& recorder)
{
    // The shot is stored under the name in the step, as decoded bytes. An accepted reply without a
    // picture stores nothing and is not treated as an error.
    if (auto shot = std::get_if<cs::Screenshot>(&step)) {
        if (reply.png_base64)
            recorder->borrow_mut()->shots.emplace_back(shot->name, decode_base64(*reply.png_base64));
        return;
    }
    // Only these three assertions can add unread properties. Other kinds return here, so an
    // "unread" member in their replies is ignored.
    std::string id;
    if (auto frame = std::get_if<cs::AssertFrame>(&step))
        id = frame->id;
    else if (auto native = std::get_if<cs::AssertNative>(&step))
        id = native->id;
    else if (auto pixel = std::get_if<cs::SamplePixel>(&step))
        id = pixel->id;
    else
        return;
    // The data is optional and its shape is checked at each level; a reply without a list under
    // "unread" simply adds nothing.
    if (!reply.data || !reply.data->is_object())
        return;
    auto unread = reply.data->find("unread");
    if (unread == reply.data->end() || !unread->is_array())
        return;
    for (const auto& property : *unread) {
        // Kept as one text of id and property: id "title" with property "color" is stored as
        // "title color". Entries that are not strings are skipped.
        if (property.is_string())
            recorder->borrow_mut()->unread.push_back(id + " " + property.get<std::string>());
    }
}

// Sends one step until it is accepted, fails for good or uses up its time. The recorder and step
// are taken by value because the coroutine outlives the call that creates it; references could
// dangle after the first suspension.
qel::Task<CaseResult> run_case_step(CaseRecorder recorder, CaseStep step)
{
    auto translated = case_step_to_step(step);
    if (!translated)
        co_return std::unexpected(translated.error());
    auto start = std::chrono::steady_clock::now();
    uint32_t slept = 0;
    // Milliseconds for one step with all its retries; it is separate from the test's own deadline.
    constexpr uint32_t budget = 5000;
    // Taken once, before the loop, so every retry of the step is sent with the same number.
    uint32_t revision = next_step_sequence();
    while (true) {
        StepReply reply = case_runner(*translated, revision);
        if (reply.ok) {
            record_reply(step, reply, recorder);
            co_return CaseResult {};
        }
        std::string error = reply.error.value_or("failed");
        if (reply.retryable) {
            uint64_t elapsed = elapsed_ms(start);
            // Both the clock and the sum of requested pauses count, and the larger one decides, so
            // the loop ends even if the clock lags behind the sleeps. With pauses of 100 the sum
            // reaches 5000 after 50 of them, and the next failure is final at the latest.
            if (elapsed <= UINT32_MAX && std::max<uint64_t>(elapsed, slept) < budget) {
                // A reply that only waits for rendering is tried again sooner than other retryable
                // failures.
                uint32_t pause = reply.render_pending ? 16 : 100;
                slept += pause;
                auto nap = qel_core::present::sleep(pause);
                co_await nap;
                continue;
            }
        }
        // Reached by an error that may not be retried or by a used-up budget; either way the text
        // is that of the last reply, not of the first.
        co_return std::unexpected(case_step_label(step) + ": " + error);
    }
}

// A text or value assertion that passed is checked again on the native widget.
std::optional<cs::AssertNative> native_recheck(const CaseStep& step)
{
    // Sets just the one field to be compared. The others stay empty and are sent as null: a number
    // assertion on "volume" with 0.5 becomes an assert_native with number 0.5 and no text or
    // flags.
    if (auto text = std::get_if<cs::AssertText>(&step))
        return cs::AssertNative { .id = text->id, .text = text->text };
    if (auto number = std::get_if<cs::AssertValueNumber>(&step))
        return cs::AssertNative { .id = number->id, .number = number->value };
    if (auto flag = std::get_if<cs::AssertValueFlag>(&step))
        return cs::AssertNative { .id = flag->id, .checked = flag->value };
    return std::nullopt;
}

// The path of every step a driver sends. A pause is served here and never reaches the case runner;
// anything else runs once, and a passed text or value assertion then has to pass on the native
// widget too.
qel::Task<CaseResult> drive_case_step(CaseRecorder recorder, CaseStep step)
{
    // Futures and case steps are named before they are awaited: temporaries inside an await are not safe with this
    // compiler.
    if (auto pause = std::get_if<cs::Pause>(&step)) {
        auto nap = qel_core::present::sleep(timer_ms(pause->secs));
        co_await nap;
        co_return CaseResult {};
    }
    auto first = run_case_step(recorder, step);
    CaseResult result = co_await first;
    // A failed assertion keeps its own error; the native check would only replace it with a second
    // one.
    if (!result)
        co_return result;
    if (auto recheck = native_recheck(step)) {
        // The second check goes through run_case_step afresh, so it has its own sequence number
        // and its own retry budget. If it fails, the error starts with "assert_native" although
        // the test asked for another assertion.
        auto native = run_case_step(recorder, CaseStep(std::move(*recheck)));
        co_return co_await native;
    }
    co_return result;
}

} // namespace

CaseFuture case_driver_run(const CaseDriver& driver, CaseStep step)
{
    // The task is given the recorder and the step, not the driver, so the driver reference need
    // not live past this call.
    return std::make_unique<qel::Task<CaseResult>>(drive_case_step(driver.recorder(), std::move(step)));
}

// Registered tests.

namespace {

// Guards both the table and the installed flag, the only state here shared between threads.
std::mutex s_test_table_lock;
// A view only: whoever installs the table must keep its records alive for as long as tests may be
// listed or run.
std::span<const TestRecord> s_test_table;
// Kept apart from the table because an empty table also counts as installed and blocks a later
// one.
bool s_test_table_installed { false };

// The results of one run. The task fills it test by test and sets `finished` last; run_tests_step
// moves the contents out only after that.
struct ConformanceRun {
    std::vector<ConformanceCase> tests;
    std::vector<CaseShot> shots;
    std::map<std::string, std::string> caps;
    bool finished { false };
};
using RunCell = std::shared_ptr<qel::BorrowCell<ConformanceRun>>;

// The test state of one thread. A test or host registered on another thread is not seen here.
struct ConformanceThread {
    std::vector<TestEntry> runtime_tests;
    std::optional<qel::SharedFn<void()>> host;
    // Set by enter_test_host before the page is built and cleared by restore_after_tests. Headless
    // tests do not touch it.
    std::optional<TestEntry> current;
    // The text of an exception thrown by the host, left here because enter_test_host still returns
    // true in that case.
    std::optional<std::string> page_panic;
    // Null when no run has been started or the last report has been collected. The running task
    // holds a second handle to the same cell.
    RunCell run;
};
thread_local qel::ThreadSlot<ConformanceThread> s_conformance;

ConformanceThread& conformance_thread()
{
    return *s_conformance.get_or_init();
}

std::span<const TestRecord> test_table()
{
    // The lock covers copying the view, not reading the records afterwards. That suffices because
    // the table is set at most once.
    std::lock_guard lock(s_test_table_lock);
    return s_test_table;
}

// Makes the entry the current test and builds its page through the application's host.
bool enter_test_host(const TestEntry& entry)
{
    ConformanceThread& state = conformance_thread();
    // Set before the host is called, so that the host can ask current_test which page to build.
    state.current = entry;
    state.page_panic.reset();
    // False means only that no host is set. A host that throws still gives true, and its message
    // waits in page_panic for run_test_body_task.
    if (!state.host)
        return false;
    // Called through a copy, so the function being run stays alive if the host is replaced during
    // the call.
    qel::SharedFn<void()> host = *state.host;
    try {
        host();
    } catch (...) {
        conformance_thread().page_panic = qel_core::conformance::panic_message(std::current_exception());
    }
    return true;
}

void restore_after_tests()
{
    ConformanceThread& state = conformance_thread();
    // With no current test the same host is called once more, so it can build something other than
    // a test page.
    state.current.reset();
    if (!state.host)
        return;
    qel::SharedFn<void()> host = *state.host;
    try {
        host();
    } catch (...) {
        conformance_thread().page_panic = qel_core::conformance::panic_message(std::current_exception());
    }
}

ConformanceCase open_case_record(const TestEntry& entry)
{
    ConformanceCase record;
    record.name = entry.name;
    record.kind = entry.headless ? "headless" : "gui";
    // A record starts as passed; the runner overwrites the verdict when the test fails or is
    // skipped.
    record.verdict = "pass";
    record.proves = entry.proves;
    return record;
}

// A gui test must have its page built, idle and without a panic, and its listed shots taken,
// before its body starts; the first failure ends it. A headless test goes straight to its body.
qel::Task<CaseResult> run_test_body_task(TestEntry entry, CaseDriver driver)
{
    if (!entry.headless) {
        if (!enter_test_host(entry))
            co_return std::unexpected(std::string("the app shows no test host: root its test build in "
                                                  "`qel::test_host(..)` (docs/testing.md)"));
        qel_reactive::run_reactive_turn();
        CaseFuture wait = case_driver_run(driver, cs::WaitIdle {});
        CaseResult idle = co_await *wait;
        if (!idle)
            co_return idle;
        // Looked at after the idle wait, so if both went wrong the idle error is the one returned.
        // The exchange clears the message as it is read.
        if (auto panic = std::exchange(conformance_thread().page_panic, std::nullopt))
            co_return std::unexpected("the page panicked: " + *panic);
        // These shots show the page as built, since the body has not run yet.
        for (const auto& name : entry.shot_names) {
            CaseFuture take = case_driver_run(driver, cs::Screenshot { name });
            CaseResult shot = co_await *take;
            if (!shot)
                co_return shot;
        }
    }
    // A test without a body passes once the steps above have passed; a headless one without a body
    // passes outright.
    if (!entry.body)
        co_return CaseResult {};
    CaseFuture body = (*entry.body)(driver);
    co_return co_await *body;
}

CaseFuture run_test_body(TestEntry entry, CaseDriver driver)
{
    return std::make_unique<qel::Task<CaseResult>>(run_test_body_task(std::move(entry), std::move(driver)));
}

// Returns the first unmet need only, capabilities before custom requirements. Partial support does
// not skip a test; only None does.
std::optional<std::string> skip_reason(const TestEntry& entry)
{
    for (auto cap : entry.requires_caps) {
        if (qel_core::tree::tree_supports(cap) == qel_core::tree::FeatureSupport::None)
            return "Cap::" + std::string(qel_core::tree::feature_name(cap)) + " is Unsupported on this toolkit";
    }
    for (const auto& requirement : entry.requirements) {
        // Of the codes a requirement can return, only 2 skips the test; any other lets it run.
        if (requirement.check() == 2)
            return requirement.name + " is Unsupported on this toolkit";
    }
    return std::nullopt;
}

std::optional<std::string> placeholder_kind(const TestEntry& entry)
{
    // Read anew at each call; the runner calls this after the body, so kinds reported while the
    // test ran are included.
    std::vector<std::string> kinds = qel_spec::placeholder_reports();
    for (const auto& proves : entry.proves) {
        if (proves.size() < 5 || !proves.starts_with("kind:"))
            continue;
        // Cuts off the five characters of "kind:", so "kind:slider" is looked up as "slider".
        // Entries with another prefix are passed over.
        std::string kind = proves.substr(5);
        if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end())
            return kind;
    }
    return std::nullopt;
}

qel::Task<void> run_registered_tests(
    std::vector<std::string> filter, ShotPolicy policy, std::optional<double> case_timeout, RunCell run)
{
    // The list is complete before the first test runs, so a test registered during the run waits
    // for the next one.
    std::vector<TestEntry> kept;
    for (auto& entry : registered_tests()) {
        if (matches_test_filter(filter, entry.name))
            kept.push_back(std::move(entry));
    }
    bool gui_reached = false;
    for (const TestEntry& entry : kept) {
        // Every entry under a shared name gets its own failed record and none of them runs, since
        // results under one name could not be told apart.
        auto same_name
            = std::count_if(kept.begin(), kept.end(), [&](const TestEntry& other) { return other.name == entry.name; });
        if (same_name > 1) {
            ConformanceCase record = open_case_record(entry);
            record.verdict = "fail";
            record.message = "two #[qel::test] functions are named " + entry.name + "; rename one";
            run->borrow_mut()->tests.push_back(std::move(record));
            continue;
        }
        // Set before the skip check, so even a run whose gui tests were all skipped calls the host
        // again at the end.
        if (!entry.headless)
            gui_reached = true;
        auto start = std::chrono::steady_clock::now();
        ConformanceCase record = open_case_record(entry);
        if (auto reason = skip_reason(entry)) {
            record.verdict = "skip";
            record.reason = std::move(reason);
            run->borrow_mut()->tests.push_back(std::move(record));
            continue;
        }
        CaseDriver driver;
        std::optional<double> timeout;
        // The test's own limit wins over the request's, and 30 s applies when neither is given: 5
        // against 60 gives 5. A request of 0 or less turns the deadline off altogether, even for a
        // test that sets its own.
        if (!case_timeout || *case_timeout > 0)
            timeout = entry.timeout_secs ? entry.timeout_secs : case_timeout ? case_timeout : std::optional(30.0);
        CaseResult outcome;
        {
            // The inner block destroys the deadline and the body it owns before anything below
            // runs, so a body that timed out is gone before the failure shot is taken and the
            // recorder is emptied.
            DeadlineFuture guarded = with_deadline(run_test_body(entry, driver), timeout);
            outcome = co_await guarded;
        }
        // Outranks the outcome: if a kind the test proves was drawn by a placeholder, a pass or a
        // failure both become a skip, and the shots taken so far are dropped.
        if (auto kind = placeholder_kind(entry)) {
            record.verdict = "skip";
            record.reason = "no " + *kind + " renderer on this toolkit";
            record.ms = elapsed_ms(start);
            run->borrow_mut()->tests.push_back(std::move(record));
            continue;
        }
        if (!outcome) {
            record.verdict = "fail";
            record.message = outcome.error();
            if (policy != ShotPolicy::Never) {
                // Goes through the same driver, so the picture lands in the recorder with the
                // others and is collected below. Its result is ignored because the test has
                // already failed. The test's deadline no longer applies here.
                CaseFuture shot = case_driver_run(driver, cs::Screenshot { "failed" });
                (void)co_await *shot;
            }
        }
        record.ms = elapsed_ms(start);
        // Emptied only after the last step sent through this driver; a shot taken later would be
        // missing from the report.
        CaseRecord taken = std::move(*driver.recorder()->borrow_mut());
        for (auto& text : taken.unread) {
            // Drops neighbouring repeats only, such as those of one assertion run twice in a row:
            // a, a, b, a becomes a, b, a.
            if (record.native_unread.empty() || record.native_unread.back() != text)
                record.native_unread.push_back(std::move(text));
        }
        std::vector<CaseShot> shots;
        // Under on-failure, shots taken by a passing test are discarded here; under never, those
        // of every test are.
        if (policy == ShotPolicy::Always || (policy == ShotPolicy::OnFailure && !outcome)) {
            for (auto& [name, png] : taken.shots) {
                record.shots.push_back(name);
                shots.push_back({ entry.name, name, qel_script_protocol::base64_encode(png) });
            }
        }
        // Held to the end of the iteration, with no await in between. Suspended here, the task
        // would keep the cell borrowed while run_tests_step may ask for it.
        auto state = run->borrow_mut();
        state->tests.push_back(std::move(record));
        for (auto& shot : shots)
            state->shots.push_back(std::move(shot));
    }
    if (gui_reached)
        restore_after_tests();
    set_conformance_capture(false);
    // Must stay the last step: once set, the next tests request takes the results and lets go of
    // the run.
    run->borrow_mut()->finished = true;
}

} // namespace

// The first table wins. Later calls return false and change nothing, which is what lets test_table
// hand out its view without holding the lock.
bool install_test_table(std::span<const TestRecord> table)
{
    std::lock_guard lock(s_test_table_lock);
    if (s_test_table_installed)
        return false;
    s_test_table = table;
    s_test_table_installed = true;
    return true;
}

void register_test(TestEntry entry)
{
    auto& tests = conformance_thread().runtime_tests;
    // A second test under a held name is dropped without a word and the first stays. Names in the
    // installed table are not compared here but in registered_tests.
    if (std::none_of(tests.begin(), tests.end(), [&](const TestEntry& held) { return held.name == entry.name; }))
        tests.push_back(std::move(entry));
}

std::optional<std::string> check_test_names()
{
    return check_test_names(test_table());
}

std::optional<std::string> check_test_names(std::span<const TestRecord> table)
{
    std::vector<std::string> seen;
    for (const TestRecord& record : table) {
        // Compares the names made from the paths, since the filter and the report use those; two
        // different paths may end in the same name. Only the first clash is returned.
        std::string name = qel_core::conformance::conformance_test_name(record.path);
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            return "duplicate conformance test name " + name + "; rename one before running";
        seen.push_back(std::move(name));
    }
    return std::nullopt;
}

std::vector<TestEntry> registered_tests()
{
    std::vector<TestEntry> tests;
    for (const TestRecord& record : test_table()) {
        // The entry is made afresh at each call, and its name is replaced by the one derived from
        // the path, whatever `make` put there.
        TestEntry entry = record.make();
        entry.name = qel_core::conformance::conformance_test_name(record.path);
        tests.push_back(std::move(entry));
    }
    for (const TestEntry& entry : conformance_thread().runtime_tests) {
        // On a clash the table's test is kept and the one registered at run time is left out.
        if (std::none_of(tests.begin(), tests.end(), [&](const TestEntry& held) { return held.name == entry.name; }))
            tests.push_back(entry);
    }
    // Run and list order is by name and does not depend on the order of registration.
    std::stable_sort(
        tests.begin(), tests.end(), [](const TestEntry& a, const TestEntry& b) { return a.name < b.name; });
    return tests;
}

void set_test_host(qel::SharedFn<void()> host)
{
    conformance_thread().host = std::move(host);
}

std::optional<TestEntry> current_test()
{
    return conformance_thread().current;
}

void set_conformance_capture(bool on)
{
    qel_core::conformance::set_url_capture(on);
}

// Runs.

bool matches_test_filter(const std::vector<std::string>& patterns, std::string_view name)
{
    // No patterns selects everything; otherwise one matching pattern is enough.
    if (patterns.empty())
        return true;
    for (std::string_view pattern : patterns) {
        size_t star = pattern.find('*');
        if (star == std::string_view::npos) {
            if (pattern == name)
                return true;
            continue;
        }
        // The text before the first star is tied to the start of the name. For "*end" it is empty,
        // which fits any name.
        std::string_view head = pattern.substr(0, star);
        if (!name.starts_with(head))
            continue;
        std::vector<std::string_view> pieces;
        std::string_view rest = pattern.substr(star + 1);
        // Splits what follows the first star at the further stars. Empty pieces are left out, so
        // "a**b" behaves like "a*b".
        while (true) {
            size_t next = rest.find('*');
            std::string_view piece = rest.substr(0, next);
            if (!piece.empty())
                pieces.push_back(piece);
            if (next == std::string_view::npos)
                break;
            rest.remove_prefix(next + 1);
        }
        bool open_end = pattern.ends_with('*');
        // The search goes on behind the head, so the same characters cannot count twice: "ab*b"
        // does not match "ab", because nothing is left for the final "b".
        std::string_view remainder = name.substr(head.size());
        bool matched = true;
        for (size_t i = 0; i < pieces.size(); ++i) {
            bool last = i + 1 == pieces.size();
            // Without a star at the end, the last piece must close the name. For "nav*back*end"
            // and "nav_back_x_end", "back" is found in "_back_x_end", and the remaining "_x_end"
            // ends with "end", so it matches.
            if (last && !open_end) {
                matched = remainder.ends_with(pieces[i]);
                break;
            }
            // Taking the leftmost place leaves the most text for the pieces still to come, so no
            // other place has to be tried.
            size_t found = remainder.find(pieces[i]);
            if (found == std::string_view::npos) {
                matched = false;
                break;
            }
            remainder.remove_prefix(found + pieces[i].size());
        }
        // A pattern such as "nav*" has no pieces; the loop does not run and the fitting head alone
        // is a match.
        if (matched)
            return true;
    }
    return false;
}

DeadlineFuture::DeadlineFuture(CaseFuture body, std::optional<double> seconds)
    : m_body(std::move(body))
    , m_seconds(seconds)
{ }

qel::Poll<CaseResult> DeadlineFuture::poll(qel::Context& cx)
{
    try {
        // The body is polled before the timer, so a body that finishes in the same poll in which
        // the time runs out still counts. The timer cannot cut short a body that does not return
        // from its poll.
        qel::Poll<CaseResult> body = m_body->poll(cx);
        if (body.is_ready())
            return body.take();
    } catch (...) {
        // An exception from the body becomes this test's failure, so the run goes on with the next
        // test.
        return CaseResult(
            std::unexpected("panicked: " + qel_core::conformance::panic_message(std::current_exception())));
    }
    // Without a limit no timer is made and the body may wait as long as it likes.
    if (!m_seconds)
        return qel::pending;
    // The countdown starts only now, when the body first has to wait.
    if (!m_timer)
        m_timer = std::make_unique<qel_core::present::Sleep>(timer_ms(*m_seconds));
    if (m_timer->poll(cx).is_pending())
        return qel::pending;
    return CaseResult(std::unexpected("timed out after " + qel::format_shortest(*m_seconds) + " s"));
}

DeadlineFuture with_deadline(CaseFuture body, std::optional<double> seconds)
{
    return DeadlineFuture(std::move(body), seconds);
}

// One request serves to start, poll and collect, by the state of the thread's run. The arguments
// count only when a run is started; on a repeat they are ignored, and the report is that of the
// run in progress.
StepReply run_tests_step(const std::vector<std::string>& filter, ShotPolicy shots, std::optional<double> case_timeout)
{
    // Checked at every call and not retryable, since repeating the request cannot change the
    // names.
    if (auto duplicate = check_test_names())
        return failure(*duplicate, false);
    ConformanceThread& state = conformance_thread();
    if (state.run && !state.run->borrow()->finished)
        return failure("tests running", true);
    if (state.run) {
        // The run is cleared before its report is written, so the next request starts a new run
        // even if writing fails.
        RunCell run = std::exchange(state.run, nullptr);
        ConformanceReport report;
        {
            // The block ends the borrow once the results are moved out. The cell is left empty, so
            // a report can be collected once only.
            auto finished = run->borrow_mut();
            report.tests = std::move(finished->tests);
            report.shots = std::move(finished->shots);
            report.caps = std::move(finished->caps);
        }
        auto written = write_report(report);
        if (!written)
            return failure("test report: " + written.error(), false);
        StepReply reply = StepReply::pass();
        reply.data = std::move(*written);
        return reply;
    }
    RunCell run = std::make_shared<qel::BorrowCell<ConformanceRun>>();
    std::map<std::string, std::string> caps;
    // Records the support level of each feature as a letter at the start of the run: Native as
    // "N", Partial as "E" and anything else as "-".
    for (uint8_t code = 0; code < qel_core::tree::feature_count; ++code) {
        auto cap = qel_core::tree::Feature(code);
        auto level = qel_core::tree::tree_supports(cap);
        caps[std::string(qel_core::tree::feature_name(cap))] = level == qel_core::tree::FeatureSupport::Native ? "N"
            : level == qel_core::tree::FeatureSupport::Partial                                                 ? "E"
                                                                                                               : "-";
    }
    run->borrow_mut()->caps = std::move(caps);
    // Stored before the task is spawned, so a repeated request finds this run and does not start a
    // second one.
    conformance_thread().run = run;
    // Switched on before the first test can run; the task switches it off after the last.
    set_conformance_capture(true);
    qel_core::present::spawn_local_task(run_registered_tests(filter, shots, case_timeout, run));
    // Starting a run is answered as a retryable failure as well, so the caller gets the report by
    // sending the same request again.
    return failure("tests running", true);
}

std::expected<Json, std::string> list_tests()
{
    // The same check as before a run, so a list is not given for names that could not be run.
    if (auto duplicate = check_test_names())
        return std::unexpected(*duplicate);
    Json list = Json::array();
    for (const TestEntry& entry : registered_tests()) {
        Json requires_caps = Json::array();
        for (auto cap : entry.requires_caps)
            requires_caps.push_back(qel_core::tree::feature_name(cap));
        // The key is "requires", but the variable has a longer name because `requires` is a C++
        // keyword.
        list.push_back({ { "name", entry.name }, { "kind", entry.headless ? "headless" : "gui" },
            { "proves", entry.proves }, { "requires", std::move(requires_caps) } });
    }
    return list;
}

} // namespace qel_script
