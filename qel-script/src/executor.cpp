/*
 * Runs one script step against the live UI tree and answers with a StepReply that passes, perhaps
 * carrying data, or fails with a message and a retryable flag. execute_step visits the Step
 * variant and overload resolution picks the matching run function; case_runner wraps that and adds
 * identity evidence. Element steps look their target up by id text, send it an event or read its
 * snapshot, and run a reactive turn so that effects happen before the reply. A condition that may
 * still come true is a retryable failure, so waiting means that the caller runs the step again.
 * Two kinds of state outlive a step: the process-wide screenshot latches and the thread's table of
 * web evaluations.
 */
#include "qel_script/executor.hpp"
#include "qel_script/conformance.hpp"
#include "qel_script/memory_watch.hpp"
#include "qel_script/png.hpp"
#include "qel_script/record.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/debug_quote.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_base/thread_slot.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/app/open_requests.hpp"
#include "qel_core/conformance.hpp"
#include "qel_core/list.hpp"
#include "qel_core/memory_profile.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/present/dialogs.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_core/tree/scroll_target.hpp"
#include "qel_core/tree_driver.hpp"
#include "qel_core/windows.hpp"
#include "qel_localization/catalog.hpp"
#include "qel_localization/localized_text.hpp"
#include "qel_piece_webview/requests.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_script_protocol/ids.hpp"
#include "qel_spec/capture.hpp"
#include "qel_spec/node_registry.hpp"
#include "qel_spec/placeholder.hpp"
#include "qel_spec/spec_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>

namespace qel_script {

namespace step = qel_script_protocol::step;
namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;
using qel_script_protocol::Json;

namespace {

std::string quote_text(std::string_view text)
{
    return qel::debug_quote(text);
}

// The retryable flag is the contract with the caller: true for a state that may change by itself,
// such as an element not mounted yet, and false for a mistake in the step or a refusal that
// running it again would only repeat.
StepReply fail(std::string message, bool retryable)
{
    return StepReply::failure(std::move(message), retryable);
}

// Localized text can carry invisible marks around its inserted arguments. Comparisons strip both
// sides, since a script author writes the plain text and would otherwise see two equal-looking
// strings differ.
std::string strip(std::string_view text)
{
    return qel_localization::strip_isolation_marks(text);
}

std::string flag_text(bool value)
{
    return value ? "true" : "false";
}

std::string number_text(double value)
{
    return qel::format_shortest(value);
}

// The screenshot step's failure count and its two latches (a capture succeeded, captures unsupported) last the whole
// process.
std::atomic<uint32_t> s_screenshot_failures { 0 };
// Once true, a long run of failures can still end in one unsupported reply, but it no longer sets
// the latch below, so the step after it goes back to retrying.
std::atomic<bool> s_capture_succeeded { false };
// While this is set and no capture has succeeded, a failed capture is answered as unsupported at
// once instead of going through the whole run of retries again. The capture itself is still tried
// first each time.
std::atomic<bool> s_screenshots_unsupported { false };

} // namespace

// Looks the id up in the tree at each call and caches nothing, so a lookup made after a reactive
// turn sees the tree as that turn left it.
std::optional<NodeId> find_node_by_id(std::string_view id)
{
    return tree::with_tree([&](tree::NativeTree& t) { return t.find_by_id(id); });
}

// Empty when the tree has no frame for the node. Callers read that differently: assert_hidden
// takes it as hidden, require_visible as a retryable failure, and the gesture steps fall back to a
// zero rectangle through default_frame.
std::optional<tree::Rect> node_frame(NodeId node)
{
    return tree::with_tree([&](tree::NativeTree& t) { return t.node_frame(node); });
}

// The tree's own view of a node: text, value, flag, focus and enabled state. native_state gives
// the toolkit widget's view, and assert_native exists to compare the two.
std::optional<tree::NodeSnapshot> node_probe(NodeId node)
{
    return tree::with_tree([&](tree::NativeTree& t) { return t.node_snapshot(node); });
}

std::optional<tree::NativeState> native_state(NodeId node)
{
    return tree::with_tree([&](tree::NativeTree& t) { return t.native_state(node); });
}

std::optional<std::string> node_kind(NodeId node)
{
    return tree::with_tree([&](tree::NativeTree& t) -> std::optional<std::string> {
        auto kind = t.node_kind(node);
        // The kind is copied into an owned string inside the callback, so the result does not
        // depend on the tree's storage after with_tree has returned.
        return kind ? std::optional<std::string>(std::string(*kind)) : std::nullopt;
    });
}

std::vector<tree::IdentifiedNode> accessibility_records()
{
    return tree::with_tree([](tree::NativeTree& t) { return t.identified_nodes(); });
}

bool transitions_settled()
{
    return tree::with_tree([](tree::NativeTree& t) { return t.transitions_settled(); });
}

std::vector<std::string> mounted_ids()
{
    auto ids = tree::with_tree([](tree::NativeTree& t) { return t.node_ids(); });
    // Sorting makes the reply independent of the order in which the tree hands out its ids.
    // Repeated ids are kept.
    std::sort(ids.begin(), ids.end());
    return ids;
}

Json write_id_declaration(const qel_core::conformance::ConformanceFamily& family)
{
    return Json { { "family", family.key }, { "keyed", family.kind == qel_core::conformance::DeclarationKind::Keyed },
        { "locations", family.locations }, { "package", family.package }, { "version", family.version } };
}

Json write_id_catalog_document(std::span<const qel_core::conformance::ConformanceFamily> catalog)
{
    // Starting from an explicit array makes an empty catalog serialize as [], where a
    // default-constructed Json would serialize as null.
    Json declarations = Json::array();
    for (const auto& family : catalog)
        declarations.push_back(write_id_declaration(family));
    // The version number belongs to the shape of this document, including the fields that
    // write_id_declaration emits, so a change to either concerns the readers of both.
    return Json { { "declarations", std::move(declarations) }, { "schema_version", 1 } };
}

std::variant<NodeId, StepReply> resolve_node(std::string_view id)
{
    if (auto node = find_node_by_id(id))
        return *node;
    // Retryable because the element may mount a moment later. This is what turns a step on a not
    // yet existing element into a wait.
    return fail("no element " + quote_text(id), true);
}

// Visible means only that the node has a frame of positive width and height; opacity, clipping and
// scroll position are not looked at. On success the resolved node is passed through.
std::variant<NodeId, StepReply> require_visible(std::string_view id)
{
    auto resolved = resolve_node(id);
    if (auto* node = std::get_if<NodeId>(&resolved)) {
        auto frame = node_frame(*node);
        // Written as a negated greater-than so that a NaN size fails as well; a plain
        // less-or-equal test would let it through.
        if (!frame || !(frame->width > 0) || !(frame->height > 0))
            return fail(quote_text(id) + " has no visible frame", true);
    }
    return resolved;
}

std::variant<tree::NodeSnapshot, StepReply> read_probe(std::string_view id)
{
    auto resolved = resolve_node(id);
    if (auto* reply = std::get_if<StepReply>(&resolved))
        return std::move(*reply);
    if (auto probe = node_probe(std::get<NodeId>(resolved)))
        return *probe;
    // The id resolved but the tree had no snapshot for the node. It is retryable like a missing
    // element, as the next run looks the id up again.
    return fail("element vanished", true);
}

// An empty result means the event was delivered and a reactive turn has run; a value is the
// failure to return. Delivery says nothing about whether the app reacted, which a later assertion
// has to check.
std::optional<StepReply> send_node_event(std::string_view id, tree::EventPayload payload)
{
    auto resolved = resolve_node(id);
    if (auto* reply = std::get_if<StepReply>(&resolved))
        return std::move(*reply);
    tree::deliver_backend_event(std::get<NodeId>(resolved).word(), std::move(payload));
    qel_reactive::run_reactive_turn();
    return std::nullopt;
}

// Names compare without regard to ASCII case, and unknown ones are ignored without an error. For
// example { "Ctrl", "SHIFT" } sets primary and shift. "control" is not known here;
// key_step_modifiers picks it up itself.
Modifiers parse_modifiers(const std::vector<std::string>& names)
{
    Modifiers modifiers;
    for (auto& name : names) {
        std::string lower = qel::ascii_lowercase(name);
        if (lower == "cmd" || lower == "ctrl" || lower == "meta" || lower == "primary")
            modifiers.primary = true;
        else if (lower == "shift")
            modifiers.shift = true;
        else if (lower == "alt" || lower == "option")
            modifiers.alt = true;
    }
    return modifiers;
}

// The index in the table is the class number, 0 for compact up to 4 for extra-large.
// width_class_of and width_class_name use the same numbering, so the three must change together.
// Matching is exact, including case.
std::optional<uint8_t> width_class_from_name(std::string_view name)
{
    static constexpr std::string_view names[] = { "compact", "medium", "expanded", "large", "extra-large" };
    for (uint8_t i = 0; i < 5; ++i) {
        if (names[i] == name)
            return i;
    }
    return std::nullopt;
}

// Heights have three classes, numbered 0 to 2 like the first three widths, which is why
// size_classes_text can print them with width_class_name.
std::optional<uint8_t> height_class_from_name(std::string_view name)
{
    static constexpr std::string_view names[] = { "compact", "medium", "expanded" };
    for (uint8_t i = 0; i < 3; ++i) {
        if (names[i] == name)
            return i;
    }
    return std::nullopt;
}

// Accepts exactly seven characters, a '#' and three hexadecimal pairs: "#ff8000" gives 255, 128,
// 0. The short three-digit form and color names give an empty result.
std::optional<Color> parse_hex_color(std::string_view text)
{
    if (text.size() != 7 || text[0] != '#')
        return std::nullopt;
    uint8_t channels[3];
    for (int i = 0; i < 3; ++i) {
        std::string_view pair = text.substr(1 + 2 * i, 2);
        unsigned value = 0;
        auto digits = pair;
        // std::from_chars takes no leading plus sign, so it is removed by hand; the pair "+f"
        // reads as 15.
        if (digits.starts_with('+'))
            digits.remove_prefix(1);
        if (digits.empty())
            return std::nullopt;
        auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        // Comparing the end pointer catches a pair that is only partly hexadecimal: for "1g"
        // from_chars succeeds with 1 but stops before the g.
        if (result.ec != std::errc() || result.ptr != digits.data() + digits.size() || value > 255)
            return std::nullopt;
        channels[i] = uint8_t(value);
    }
    return Color { channels[0], channels[1], channels[2] };
}

namespace {

std::string_view width_class_name(uint8_t width)
{
    static constexpr std::string_view names[] = { "Compact", "Medium", "Expanded", "Large", "ExtraLarge" };
    // A number outside the table prints as Compact instead of reading past the end of the array.
    return width < 5 ? names[width] : "Compact";
}

std::string size_classes_text(const qel_core::ambient::SizeClasses& classes)
{
    if (!classes.known())
        return "None";
    return "Some(SizeClass { width: " + std::string(width_class_name(classes.width))
        + ", height: " + std::string(width_class_name(classes.height)) + " })";
}

// Each breakpoint belongs to the wider class: 840 gives 2 and 839.9 gives 1. The tests run from
// widest to narrowest, so the first that holds is the answer, and anything below 600 is 0.
uint8_t width_class_of(double width)
{
    if (width >= 1600)
        return 4;
    if (width >= 1200)
        return 3;
    if (width >= 840)
        return 2;
    if (width >= 600)
        return 1;
    return 0;
}

// An empty result means settled. Steps that depend on final positions or on whether an element
// exists call this first.
std::optional<StepReply> settle_check()
{
    // The turn comes before the question, because a pending effect may be about to start a
    // transition that a check made first would miss.
    qel_reactive::run_reactive_turn();
    if (!transitions_settled())
        return fail("ui transitions still settling", true);
    return std::nullopt;
}

// The two outcomes with which a step may go on. Still waiting for the paint is not a value here:
// render_checkpoint reports it as a StepReply to return.
enum class RenderCheckpoint : uint8_t {
    Reached,
    Unsupported,
};

// Asks the toolkit to paint a frame for the capture revision and whether one was painted since it was first asked
// for. A toolkit that begins no paint watch cannot tell, and the step goes on without a revision.
std::variant<RenderCheckpoint, StepReply> render_checkpoint(
    std::optional<NodeId> window, uint32_t revision, std::string_view readiness, std::string_view waiting)
{
    // Read before the request so that it can be compared afterwards: if the count has not moved,
    // the toolkit began no paint watch for this call.
    uint64_t begun = qel_spec::paint_checkpoints_begun();
    auto watch = tree::with_tree([&](tree::NativeTree& t) { return t.after_next_paint(window, revision); });
    // An error from the request itself is final, unlike a paint that has not happened yet.
    if (!watch)
        return fail(std::string(readiness) + watch.error(), false);
    // Tested before the counter, so a revision already painted counts as reached even when this
    // call began no new watch. That is how a retry with the same revision gets through.
    if (qel_spec::paint_checkpoint_reached(revision))
        return RenderCheckpoint::Reached;
    if (qel_spec::paint_checkpoints_begun() == begun)
        return RenderCheckpoint::Unsupported;
    StepReply reply = fail(std::string(waiting), true);
    // Marks the failure as a wait for a frame rather than for app state, as host_frame_check does
    // for its own.
    reply.render_pending = true;
    return reply;
}

tree::Rect default_frame(NodeId node)
{
    // Without a frame the rectangle is all zeros, so a gesture aimed at the middle lands on the
    // node's own origin instead of failing the step.
    return node_frame(node).value_or(tree::Rect {});
}

// Four updates when the step names no count. Zero is raised to one, because the gesture steps
// divide by this number.
uint32_t step_count(std::optional<uint32_t> steps)
{
    if (!steps)
        return 4;
    return std::max<uint32_t>(*steps, 1);
}

// Expands to several statements with a return among them and declares `name` in the caller's
// scope, so it cannot be the body of an unbraced if, and two uses in one scope need different
// names. The enclosing function must return something a StepReply converts to.
#define QEL_TRY_NODE(name, expression)                                                                                 \
    auto name##_resolved = (expression);                                                                               \
    if (auto* name##_failure = std::get_if<StepReply>(&name##_resolved))                                               \
        return std::move(*name##_failure);                                                                             \
    NodeId name = std::get<NodeId>(name##_resolved);

// The same pattern for read_probe. `name` is a copy of the snapshot taken at this point, so after
// a reactive turn it has to be read again to see the change, as the focus step does.
#define QEL_TRY_PROBE(name, expression)                                                                                \
    auto name##_read = (expression);                                                                                   \
    if (auto* name##_failure = std::get_if<StepReply>(&name##_read))                                                   \
        return std::move(*name##_failure);                                                                             \
    tree::NodeSnapshot name = std::get<tree::NodeSnapshot>(name##_read);

// Sends the event without a reactive turn, unlike send_node_event, so the caller decides when the
// effects run and has to run the turn itself.
void deliver(NodeId node, tree::EventPayload payload)
{
    tree::deliver_backend_event(node.word(), std::move(payload));
}

// A continuous gesture: its begin, `steps` updates and its end, each settled by a reactive turn before the next.
// `event_at(phase, i, n)` builds the payload for phase 0 (begin), 1 (update i of n) or 2 (end).
template<typename EventAt> void drive_gesture(NodeId node, std::optional<uint32_t> steps, EventAt&& event_at)
{
    // With no count given this makes six events, one begin, four updates and one end, and six
    // turns. The node is resolved once by the caller and the same handle serves the whole gesture.
    uint32_t n = step_count(steps);
    deliver(node, event_at(tree::GesturePhase::Began, uint32_t(0), n));
    qel_reactive::run_reactive_turn();
    // Counting from 1 to n makes the last update land exactly on the target; the end event then
    // repeats that position.
    for (uint32_t i = 1; i <= n; ++i) {
        deliver(node, event_at(tree::GesturePhase::Changed, i, n));
        qel_reactive::run_reactive_turn();
    }
    deliver(node, event_at(tree::GesturePhase::Ended, n, n));
    qel_reactive::run_reactive_turn();
}

std::string unsupported(const Step& step)
{
    return std::string(qel_script_protocol::op_name(step)) + ": not supported by this executor";
}

} // namespace

// Numbers are passed as doubles so the message can treat them as numbers, strings go in as they
// are, and other JSON values go in as their JSON text, so true becomes "true". Arguments that are
// not an object are ignored. The error handler replaces invalid UTF-8, where the default of dump
// would throw.
std::string localize_with_json_args(std::string_view key, const std::optional<Json>& args)
{
    qel_localization::LocalizedText text = qel_localization::localized_text_new(key);
    if (args && args->is_object()) {
        for (const auto& [name, value] : args->items()) {
            if (value.is_number())
                text.args.emplace_back(name, value.get<double>());
            else if (value.is_string())
                text = qel_localization::localized_text_arg_text(std::move(text), name, value.get<std::string>());
            else
                text = qel_localization::localized_text_arg_text(
                    std::move(text), name, value.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
    }
    // Resolved at the time of the call, so after a change of locale the same step expects the new
    // wording.
    return qel_localization::localized_text_resolve(text);
}

namespace {

// The text a step names: its message key resolved with its arguments in the current locale, else its literal text.
std::optional<std::string> message_text(
    const std::optional<std::string>& key, const std::optional<Json>& args, const std::optional<std::string>& text)
{
    if (key)
        return localize_with_json_args(*key, args);
    return text;
}

// Frames that a host outside the toolkit still has to deliver hold a capture back; the runner retries soon.
std::optional<StepReply> host_frame_check()
{
    if (qel_spec::host_frames_settled())
        return std::nullopt;
    StepReply reply = fail("waiting for a host's pending frame", true);
    reply.render_pending = true;
    return reply;
}

StepReply run(const step::IdCatalog&, uint32_t)
{
    auto catalog = qel_core::conformance::declaration_catalog();
    if (!catalog)
        return fail(catalog.error(), false);
    StepReply reply = StepReply::pass();
    reply.data = write_id_catalog_document(*catalog);
    return reply;
}

StepReply run(const step::IdMounted&, uint32_t)
{
    StepReply reply = StepReply::pass();
    reply.data = Json(mounted_ids());
    return reply;
}

// Shared by wait_for and assert_visible, which are the same single check; the waiting comes from
// the retryable failures of require_visible.
StepReply visible_check(const std::string& id)
{
    QEL_TRY_NODE(node, require_visible(id));
    (void)node;
    return StepReply::pass();
}

StepReply run(const step::WaitFor& op, uint32_t)
{
    return visible_check(op.id);
}

StepReply run(const step::AssertVisible& op, uint32_t)
{
    return visible_check(op.id);
}

// Idle means that no transitions are running after a reactive turn. Other pending work, such as a
// timer of the app, is not looked at here.
StepReply run(const step::WaitIdle&, uint32_t)
{
    if (auto failure = settle_check())
        return std::move(*failure);
    return StepReply::pass();
}

StepReply run(const step::MemoryUsage& op, uint32_t)
{
    // The limit travels as a flag and a number, so a limit of 0 is told apart from no limit at
    // all.
    return sample_memory(op.fail_if_above.has_value(), op.fail_if_above.value_or(0));
}

// Always a final failure here: a run function receives only the step and a revision, and has no
// connection over which to keep reporting.
StepReply run(const step::MemoryWatch&, uint32_t)
{
    return fail("memory_watch requires a transport connection", false);
}

// Looks only at whether the id is mounted. An element that is mounted but has no size fails this
// step, while assert_hidden accepts it.
StepReply run(const step::AssertMissing& op, uint32_t)
{
    if (find_node_by_id(op.id))
        return fail("element " + quote_text(op.id) + " is present", true);
    return StepReply::pass();
}

// Passes in three cases: no such element, no frame, or a frame with a zero or negative side. A
// frame with both sides positive counts as shown.
StepReply run(const step::AssertHidden& op, uint32_t)
{
    auto node = find_node_by_id(op.id);
    if (!node)
        return StepReply::pass();
    auto frame = node_frame(*node);
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return StepReply::pass();
    return fail("element " + quote_text(op.id) + " is shown", true);
}

StepReply run(const step::AssertText& op, uint32_t)
{
    QEL_TRY_PROBE(probe, read_probe(op.id));
    // A step with neither key nor text expects the empty string, and an element without text
    // counts as holding one, so the two match.
    std::string expected = strip(message_text(op.key, op.args, op.text).value_or(""));
    std::string actual = strip(probe.text.value_or(""));
    if (expected != actual)
        return fail(quote_text(op.id) + ": expected " + quote_text(expected) + ", found " + quote_text(actual), true);
    return StepReply::pass();
}

// The JSON type of the expected value picks the field to compare: a string with the text, a number
// with the value, a boolean with the flag. Null, arrays and objects match nothing and end in the
// failure message.
StepReply run(const step::AssertValue& op, uint32_t)
{
    QEL_TRY_PROBE(probe, read_probe(op.id));
    bool matches = false;
    if (op.value.is_string())
        matches = strip(op.value.get<std::string>()) == strip(probe.text.value_or(""));
    else if (op.value.is_number())
        matches = std::abs(probe.value - op.value.get<double>()) < 0.5;
    else if (op.value.is_boolean())
        matches = op.value.get<bool>() == (probe.flag != 0);
    if (matches)
        return StepReply::pass();
    return fail(quote_text(op.id) + ": expected " + op.value.dump(-1, ' ', false, Json::error_handler_t::replace)
            + ", probe text=" + quote_text(probe.text.value_or("")) + " value=" + number_text(probe.value)
            + " flag=" + flag_text(probe.flag != 0),
        true);
}

// Checks the given dimensions twice where it can, once against the tree's own frame and once
// against the widget's native bounds, so a widget the toolkit placed differently is caught.
// Dimensions the step leaves out are not compared.
StepReply run(const step::AssertFrame& op, uint32_t)
{
    double tolerance = op.tolerance.value_or(1.0);
    QEL_TRY_NODE(node, resolve_node(op.id));
    auto frame = node_frame(node);
    if (!frame)
        return fail(quote_text(op.id) + " has no frame", true);
    std::optional<tree::Rect> bounds;
    if (auto state = native_state(node))
        bounds = state->bounds;
    // Zero origins leave x and y as the frames report them; with relative_to they become the
    // offset from the other element's corner.
    tree::Rect origin {};
    tree::Rect native_origin {};
    if (op.relative_to) {
        QEL_TRY_NODE(other, resolve_node(*op.relative_to));
        auto other_frame = node_frame(other);
        if (!other_frame)
            return fail(quote_text(*op.relative_to) + " has no frame", true);
        origin = *other_frame;
        // Native x and y need a native origin. If the other element has no native bounds, the
        // native comparison is dropped as a whole, as mixing it with a zero origin would report a
        // false mismatch.
        auto other_state = native_state(other);
        if (other_state && other_state->bounds)
            native_origin = *other_state->bounds;
        else
            bounds.reset();
    }
    std::vector<std::string> lines;
    auto compare = [&](std::string_view source, const tree::Rect& actual, const tree::Rect& from) {
        // A deviation equal to the tolerance still passes: with width 100 and the default
        // tolerance of 1, 101 is accepted and 101.5 gives a line. The lines are collected, so one
        // reply names each dimension that is off.
        auto check = [&](std::string_view name, const std::optional<double>& expected, double value) {
            if (expected && std::abs(value - *expected) > tolerance)
                lines.push_back(std::string(source) + " " + std::string(name) + " " + qel::format_fixed(value, 1)
                    + " ≠ " + number_text(*expected));
        };
        check("width", op.width, actual.width);
        check("height", op.height, actual.height);
        check("x", op.x, actual.x - from.x);
        check("y", op.y, actual.y - from.y);
    };
    compare("Qel", *frame, origin);
    if (bounds)
        compare("native", *bounds, native_origin);
    if (!lines.empty()) {
        std::string joined;
        for (auto& line : lines)
            joined += (joined.empty() ? "" : "; ") + line;
        return fail(quote_text(op.id) + ": " + joined, true);
    }
    if (bounds)
        return StepReply::pass();
    // The toolkit could not place one of the widgets, so its own frame counts as unread.
    StepReply reply = StepReply::pass();
    reply.data = Json { { "unread", Json::array({ "frame" }) } };
    return reply;
}

// A pass that says nothing was compared: the unread list lets the client tell it from a real
// match. Used when the toolkit offers no snapshots and when the captured image cannot be decoded.
StepReply sample_pixel_unread()
{
    StepReply reply = StepReply::pass();
    reply.data = Json { { "unread", Json::array({ "pixel" }) } };
    return reply;
}

// The order matters. A malformed color is refused for good before any waiting, then the UI and the
// host frames must be settled, then a paint is confirmed, and only then is the window captured.
StepReply run(const step::SamplePixel& op, uint32_t capture_revision)
{
    auto color = parse_hex_color(op.color);
    if (!color)
        return fail("sample_pixel: " + quote_text(op.color) + " is not #rrggbb", false);
    if (tree::tree_supports(tree::Feature::Snapshot) == tree::FeatureSupport::None)
        return sample_pixel_unread();
    if (auto failure = settle_check())
        return std::move(*failure);
    if (auto failure = host_frame_check())
        return std::move(*failure);
    // No reactive turn is run here between reading the two frames and taking the capture, so the
    // geometry used below belongs to the layout in the picture.
    QEL_TRY_NODE(node, resolve_node(op.id));
    auto frame = node_frame(node);
    if (!frame)
        return fail(quote_text(op.id) + " has no frame", true);
    NodeId main_root = tree::with_tree([](tree::NativeTree& t) { return t.main_root(); });
    auto window = node_frame(main_root);
    if (!window)
        return fail("the window has no frame", true);
    // Only a waiting reply or an error stops the step. When the toolkit cannot watch paints, the
    // capture goes ahead without the confirmation.
    auto checkpoint = render_checkpoint(
        std::nullopt, capture_revision, "sample_pixel readiness: ", "waiting for a render checkpoint");
    if (auto* waiting = std::get_if<StepReply>(&checkpoint))
        return std::move(*waiting);
    tree::ImageResult capture = tree::with_tree([](tree::NativeTree& t) { return t.capture_window_image(); });
    if (!capture)
        return fail("sample_pixel capture: " + capture.error(), true);
    auto image = png::png_decode(*capture);
    if (!image)
        return sample_pixel_unread();

    // The toolkit reports no content offset, so the room above the content (a title bar) is inferred from the
    // capture's height.
    double scale = double(image->width) / std::max(window->width, 1.0);
    double offset_x = 0;
    double offset_y = std::max(double(image->height) / scale - window->height, 0.0);
    // Example: a 400 by 300 window captured as 800 by 656 pixels has scale 2 and 656 / 2 - 300 =
    // 28 points above the content. The middle of a 100 by 40 element at (10, 20) is column (10 +
    // 50) * 2 = 120 and row (20 + 28 + 20) * 2 = 136. The cast saturates because converting a
    // negative or huge double to an unsigned type directly is undefined.
    uint64_t column
        = qel::saturating_cast<uint64_t>(std::floor((frame->x - window->x + offset_x + op.x * frame->width) * scale));
    uint64_t row
        = qel::saturating_cast<uint64_t>(std::floor((frame->y - window->y + offset_y + op.y * frame->height) * scale));
    // Must come before the pixel is addressed. Right and bottom edges lie just outside: in that
    // 800 pixel wide capture, x = 1 on an element as wide as the window gives column 800, one past
    // the last.
    if (column >= image->width || row >= image->height)
        return fail(quote_text(op.id) + ": (" + std::to_string(column) + ", " + std::to_string(row)
                + ") is outside the capture",
            false);
    // Pixels are four bytes each with no padding between rows: column 120 of row 136 in an 800
    // wide image starts at (136 * 800 + 120) * 4 = 435680.
    const uint8_t* pixel = image->pixels.data() + (row * image->width + column) * 4;
    int tolerance = op.tolerance.value_or(64);
    // The tolerance applies to each channel by itself and includes its bound, so with the default
    // of 64 an expected 0x80 accepts 0xc0. The fourth byte is not compared.
    auto close = [&](uint8_t actual, uint8_t expected) { return std::abs(int(actual) - int(expected)) <= tolerance; };
    if (close(pixel[0], color->red) && close(pixel[1], color->green) && close(pixel[2], color->blue))
        return StepReply::pass();
    return fail(quote_text(op.id) + " at (" + number_text(op.x) + ", " + number_text(op.y) + "): #"
            + fmt::format("{:02x}{:02x}{:02x}", pixel[0], pixel[1], pixel[2]) + " ≠ " + op.color,
        true);
}

// Each entry is quoted, so an empty string or one that contains a comma stays recognizable in the
// message. No entries give "[]".
std::string list_text(const std::vector<std::string>& entries)
{
    std::string text = "[";
    for (size_t i = 0; i < entries.size(); ++i)
        text += (i ? ", " : "") + quote_text(entries[i]);
    return text + "]";
}

// Compares the whole URL text exactly. Position and repetition in the captured list play no part,
// so a match from an earlier step counts too.
StepReply run(const step::AssertOpenedUrl& op, uint32_t)
{
    auto opened = qel_core::conformance::captured_opened_urls();
    if (std::find(opened.begin(), opened.end(), op.url) != opened.end())
        return StepReply::pass();
    return fail(quote_text(op.url) + " was not opened (opened: " + list_text(opened) + ")", true);
}

StepReply run(const step::AssertNoPlaceholders& op, uint32_t)
{
    std::vector<std::string> kinds = qel_spec::placeholder_reports();
    // Kinds the step allows are removed first, so what remains is both the verdict and the text of
    // the message.
    std::erase_if(kinds,
        [&](const std::string& kind) { return std::find(op.allow.begin(), op.allow.end(), kind) != op.allow.end(); });
    if (kinds.empty())
        return StepReply::pass();
    std::string joined;
    for (auto& kind : kinds)
        joined += (joined.empty() ? "" : ", ") + kind;
    return fail("rendered a placeholder for " + joined
            + " — no renderer on this backend. Enable the piece's feature for this toolkit, or add the kind to "
              "`allow:` if the gap is intended.",
        true);
}

StepReply run(const step::AssertFocused& op, uint32_t)
{
    QEL_TRY_PROBE(probe, read_probe(op.id));
    // Leaving `focused` out asks for focus; only an explicit false asserts that the element does
    // not have it.
    bool expected = op.focused.value_or(true);
    if (probe.focused == expected)
        return StepReply::pass();
    return fail(
        quote_text(op.id) + ": expected focused=" + flag_text(expected) + ", found focused=" + flag_text(probe.focused),
        true);
}

// Settles the UI, then requires the element to be visible and enabled before anything is sent, so
// a tap never reaches an element that this step would report as hidden or disabled.
StepReply run(const step::Tap& op, uint32_t)
{
    if (auto failure = settle_check())
        return std::move(*failure);
    // Asked only after settling; otherwise an element that a pending effect is about to mount
    // could be taken for absent and the step would pass without tapping.
    if (op.if_present && !find_node_by_id(op.id))
        return StepReply::pass();
    QEL_TRY_NODE(visible, require_visible(op.id));
    (void)visible;
    QEL_TRY_PROBE(probe, read_probe(op.id));
    if (!probe.enabled)
        return fail(quote_text(op.id) + " is disabled", true);
    QEL_TRY_NODE(node, resolve_node(op.id));
    tree::Rect frame = default_frame(node);
    // The point is in the element's own coordinates, which is why only the width and height of the
    // frame are used and not its position.
    qel_script_protocol::Point at
        = op.at.value_or(qel_script_protocol::Point { frame.width * 0.5, frame.height * 0.5 });
    // A repeat of zero is raised to one, so the step cannot pass without having tapped.
    uint32_t repeat = std::max<uint32_t>(op.repeat.value_or(1), 1);
    for (uint32_t i = 0; i < repeat; ++i) {
        // Each repeat sends an activation and then a tap that carries the position. The turn after
        // the loop serves all repeats together, and the element is not looked up again between
        // them.
        deliver(node, event::Activate {});
        deliver(node, event::Tap { at.x, at.y });
    }
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

// Tells keys that have a name from text to type. The comparison is exact, so "enter" is not a
// named key and counts as text.
bool is_named_key(std::string_view key)
{
    static constexpr std::string_view names[] = { "Tab", "End", "Home", "Enter", "Escape", "Delete", "PageUp",
        "PageDown", "Insert", "Backspace", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight" };
    for (auto name : names) {
        if (name == key)
            return true;
    }
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
        auto number = qel::parse_integer<unsigned>(key.substr(1));
        // Allows F1 to F12. The look at the first digit refuses spellings such as "F+1" and "F01",
        // which can read as a valid number without being a key's name.
        return number && *number >= 1 && *number <= 12 && key[1] != '+' && key[1] != '0';
    }
    return false;
}

// The modifiers a key step's names hold, as its key event carries them. "ctrl" is the Ctrl key, which sets the primary
// modifier and control together as a real press of it does; "cmd", "meta" and "primary" hold the primary modifier
// alone, "control" control alone.
tree::KeyModifiers key_step_modifiers(const std::vector<std::string>& names)
{
    Modifiers modifiers = parse_modifiers(names);
    tree::KeyModifiers held;
    if (modifiers.shift)
        held = held | tree::KeyModifier::Shift;
    if (modifiers.primary)
        held = held | tree::KeyModifier::Primary;
    if (modifiers.alt)
        held = held | tree::KeyModifier::Alt;
    // A second pass over the names is needed because parse_modifiers folds "ctrl" into primary and
    // ignores "control". So "ctrl" gives Primary with ControlKey, and "control" gives Control
    // alone.
    for (const std::string& name : names) {
        if (qel::ascii_equal_ignoring_case(name, "ctrl"))
            held = held | tree::KeyModifier::ControlKey;
        else if (qel::ascii_equal_ignoring_case(name, "control"))
            held = held | tree::KeyModifier::Control;
    }
    return held;
}

// Goes to the named element, or to whatever has focus when no id is given. With neither, the
// failure is retryable, since focus may still arrive.
StepReply run(const step::Key& op, uint32_t)
{
    NodeId target;
    if (op.id) {
        QEL_TRY_NODE(node, resolve_node(*op.id));
        target = node;
    } else {
        NodeId focused = tree::focused_node();
        if (focused.is_none())
            return fail("nothing has focus — name an `id`, or `focus:` a piece first", true);
        target = focused;
    }
    tree::KeyModifiers held = key_step_modifiers(op.modifiers);
    event::Key key;
    // Decides between typing and pressing. With only Shift held or nothing, "a" on such a target
    // is sent as text with the name "a", and "hello" as text with no name, since it is no single
    // key. "Enter", or "a" with cmd, is sent by name alone. The mask clears the Shift bit, so any
    // other modifier makes the result nonzero.
    if (qel_spec::spec_sets_contain(target) && (held.byte() & ~uint8_t(tree::KeyModifier::Shift)) == 0
        && !is_named_key(op.key)) {
        key.text = op.key;
        key.name = qel::utf8::scalar_count(op.key) == 1 ? op.key : std::string();
    } else {
        key.name = op.key;
    }
    key.modifiers = held;
    // As the keyboard presses it: the window's shortcuts see the key before the target does.
    tree::press_key(target.word(), std::move(key));
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

StepReply run(const step::Drag& op, uint32_t)
{
    QEL_TRY_NODE(node, resolve_node(op.id));
    drive_gesture(node, op.steps, [&](tree::GesturePhase phase, uint32_t i, uint32_t n) {
        if (phase == tree::GesturePhase::Began)
            return event::Drag { op.from.x, op.from.y, 0, 0, phase };
        if (phase == tree::GesturePhase::Ended)
            return event::Drag { op.to.x, op.to.y, op.to.x - op.from.x, op.to.y - op.from.y, phase };
        // Positions run evenly from start to end: from 0 to 100 in four steps they are 25, 50, 75
        // and 100. The last two numbers of the event are the total distance from the start, not
        // the distance since the previous update.
        double x = op.from.x + (op.to.x - op.from.x) * i / n;
        double y = op.from.y + (op.to.y - op.from.y) * i / n;
        return event::Drag { x, y, x - op.from.x, y - op.from.y, phase };
    });
    return StepReply::pass();
}

// Without a point the middle of the element is used. One event is sent, an enter or a leave, so a
// script that wants both needs two steps.
StepReply run(const step::Hover& op, uint32_t)
{
    QEL_TRY_NODE(node, resolve_node(op.id));
    tree::Rect frame = default_frame(node);
    auto at = op.at.value_or(qel_script_protocol::Point { frame.width * 0.5, frame.height * 0.5 });
    deliver(node, event::Hover { at.x, at.y, op.leave ? tree::HoverPhase::Leave : tree::HoverPhase::Enter });
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

StepReply run(const step::Pan& op, uint32_t)
{
    QEL_TRY_NODE(node, resolve_node(op.id));
    tree::Rect frame = default_frame(node);
    double cx = frame.width * 0.5, cy = frame.height * 0.5;
    drive_gesture(node, op.steps, [&](tree::GesturePhase phase, uint32_t, uint32_t n) {
        // Each update carries its own share and not a running total, unlike the drag: 100 in four
        // steps is sent as 25 four times. Begin and end carry zero, so the sum is exactly the
        // wanted distance.
        if (phase == tree::GesturePhase::Changed)
            return event::Pan { cx, cy, op.by.x / n, op.by.y / n, phase };
        return event::Pan { cx, cy, 0, 0, phase };
    });
    return StepReply::pass();
}

StepReply run(const step::Pinch& op, uint32_t)
{
    QEL_TRY_NODE(node, resolve_node(op.id));
    tree::Rect frame = default_frame(node);
    double cx = frame.width * 0.5, cy = frame.height * 0.5;
    drive_gesture(node, op.steps, [&](tree::GesturePhase phase, uint32_t i, uint32_t n) {
        // The scale is absolute, measured from 1 at the start: a target of 2 in four steps gives
        // 1.25, 1.5, 1.75 and 2, and the end repeats 2.
        double scale = phase == tree::GesturePhase::Began ? 1.0
            : phase == tree::GesturePhase::Ended          ? op.scale
                                                          : 1 + i * (op.scale - 1) / n;
        return event::Pinch { cx, cy, scale, phase };
    });
    return StepReply::pass();
}

StepReply run(const step::Rotate& op, uint32_t)
{
    QEL_TRY_NODE(node, resolve_node(op.id));
    tree::Rect frame = default_frame(node);
    double cx = frame.width * 0.5, cy = frame.height * 0.5;
    drive_gesture(node, op.steps, [&](tree::GesturePhase phase, uint32_t i, uint32_t n) {
        // A running angle from zero, like the pinch scale and unlike the pan: a target of 90 in
        // four steps gives 22.5, 45, 67.5 and 90.
        double rotation = phase == tree::GesturePhase::Began ? 0.0
            : phase == tree::GesturePhase::Ended             ? op.rotation
                                                             : i * op.rotation / n;
        return event::Rotate { cx, cy, rotation, phase };
    });
    return StepReply::pass();
}

StepReply run(const step::Submit& op, uint32_t)
{
    if (auto failure = send_node_event(op.id, event::Submit {}))
        return std::move(*failure);
    return StepReply::pass();
}

StepReply run(const step::Input& op, uint32_t)
{
    // A recording never holds what was typed into a password field, only this placeholder.
    if (op.args && op.args->is_object() && op.args->contains(recorded_secret_arg))
        return fail(
            "input: " + quote_text(op.id) + " was recorded from a password field; put its text in the step", false);
    // The key wins over literal text, and a step with neither types an empty string. The check for
    // a recorded secret comes before the lookup, so it is refused for good whether or not the
    // element is mounted.
    std::string typed = message_text(op.key, op.args, op.text).value_or("");
    QEL_TRY_NODE(node, resolve_node(op.id));
    qel_core::conformance::type_text(node, typed);
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

// Sends the value in two event forms, one after the other. Each has its own lookup and reactive
// turn, so the second meets the tree as the first left it.
StepReply run(const step::SetValue& op, uint32_t)
{
    if (auto failure = send_node_event(op.id, event::RangeValue { op.value }))
        return std::move(*failure);
    if (auto failure = send_node_event(op.id, event::RangeValueAlt { op.value }))
        return std::move(*failure);
    return StepReply::pass();
}

// Without a value the step inverts the flag it reads at this moment, so running it twice restores
// the start. With a value, repeating it asks for the same state.
StepReply run(const step::Toggle& op, uint32_t)
{
    bool value;
    if (op.value) {
        value = *op.value;
    } else {
        QEL_TRY_PROBE(probe, read_probe(op.id));
        value = probe.flag == 0;
    }
    if (auto failure = send_node_event(op.id, event::SwitchChanged { uint8_t(value ? 1 : 0) }))
        return std::move(*failure);
    return StepReply::pass();
}

StepReply run(const step::Activate& op, uint32_t)
{
    if (auto failure = send_node_event(op.id, event::ActivateIndex { op.index }))
        return std::move(*failure);
    return StepReply::pass();
}

StepReply run(const step::Select& op, uint32_t)
{
    // As with a tap, absence is judged only after the UI has settled. Without if_present no
    // settling is done.
    if (op.if_present) {
        if (auto failure = settle_check())
            return std::move(*failure);
        if (!find_node_by_id(op.id))
            return StepReply::pass();
    }
    QEL_TRY_NODE(node, resolve_node(op.id));
    QEL_TRY_PROBE(probe, read_probe(op.id));
    // Only pickers have their index checked against the options: with three options 0, 1 and 2 are
    // accepted. The sign is tested before the cast, which would turn -1 into a huge number. Other
    // kinds receive the index unchecked.
    if (node_kind(node) == "qel.picker" && (op.index < 0 || uint64_t(op.index) >= probe.options.size())) {
        return fail("select " + quote_text(op.id) + ": index " + qel::format_integer(op.index) + " is out of range for "
                + qel::format_integer(probe.options.size()) + " options",
            false);
    }
    if (auto failure = send_node_event(op.id, event::SelectIndex { uint64_t(op.index) }))
        return std::move(*failure);
    return StepReply::pass();
}

// Asks for focus, runs a turn and reads the element again. A retry repeats the request too, so
// focus lost in between is asked for once more.
StepReply run(const step::Focus& op, uint32_t)
{
    bool wanted = op.focused.value_or(true);
    QEL_TRY_NODE(node, resolve_node(op.id));
    tree::tree_focus_node(node, wanted);
    qel_reactive::run_reactive_turn();
    QEL_TRY_PROBE(probe, read_probe(op.id));
    if (probe.focused == wanted)
        return StepReply::pass();
    // A toolkit that never confirms focus fails the step after the retries, instead of passing unconfirmed.
    return fail(quote_text(op.id) + ": waiting for the toolkit to report focused=" + flag_text(wanted), true);
}

// Passes at once without looking at the step, so no time is spent waiting here.
StepReply run(const step::Pause&, uint32_t)
{
    return StepReply::pass();
}

// Passes without looking for an exit, so a pass here is no evidence that one happened.
StepReply run(const step::ExpectExit&, uint32_t)
{
    return StepReply::pass();
}

StepReply run(const step::Navigate& op, uint32_t)
{
    // This turn lets pending effects run before the route is looked up; the one after the
    // navigation lets its effects run before the reply. An unknown route is retryable.
    qel_reactive::run_reactive_turn();
    if (!qel_core::nav::navigate_route(op.route))
        return fail("no route " + quote_text(op.route), true);
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

// Hands the router what split_url_scheme leaves of the URL, straight away. The open_url step takes
// another way and only queues the URL as an open request.
StepReply run(const step::DeepLink& op, uint32_t)
{
    qel_reactive::run_reactive_turn();
    if (!qel_core::nav::navigate_route(qel_spec::split_url_scheme(op.url)))
        return fail("no route for " + quote_text(op.url), true);
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

StepReply run(const step::AssertRoute& op, uint32_t)
{
    auto current = qel_core::nav::current_route();
    if (current && *current == op.route)
        return StepReply::pass();
    return fail("expected route " + quote_text(op.route) + ", current " + qel::debug_option(current), true);
}

StepReply run(const step::DialogMode& op, uint32_t)
{
    auto changed = qel_core::present::set_dialog_mode(op.mode == qel_script_protocol::DialogTestMode::Scripted);
    if (!changed)
        return fail(changed.error(), false);
    return StepReply::pass();
}

// Without a key the current window is closed. A window that cannot be found is not an error, so
// the step also passes when it has been closed already.
StepReply run(const step::CloseWindow& op, uint32_t)
{
    auto window = op.window ? qel_core::windows::windows_find_by_key(*op.window) : qel_core::windows::current_window();
    if (window)
        qel_core::windows::windows_close(*window);
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

// Works in two modes after the same readiness checks: in process it returns the picture in the
// reply, otherwise it only confirms that the UI is ready to be captured.
StepReply run(const step::Screenshot& op, uint32_t capture_revision)
{
    if (auto failure = settle_check())
        return std::move(*failure);
    if (auto failure = host_frame_check())
        return std::move(*failure);
    std::optional<NodeId> root;
    if (op.window) {
        root = qel_core::windows::windows_find_by_key(*op.window);
        // Retryable, as a window can still be opening. Without a key `root` stays empty and the
        // whole window image is used further down.
        if (!root)
            return fail("no window " + quote_text(*op.window), true);
    }
    auto checkpoint = render_checkpoint(
        root, capture_revision, "screenshot readiness: ", "waiting for screenshot render checkpoint");
    if (auto* waiting = std::get_if<StepReply>(&checkpoint))
        return std::move(*waiting);
    if (!op.in_process) {
        StepReply reply = StepReply::pass();
        // The revision is reported only when its paint was seen. A toolkit that cannot watch
        // paints gives a pass without one, so the client knows the frame is unconfirmed.
        if (std::get<RenderCheckpoint>(checkpoint) == RenderCheckpoint::Reached)
            reply.capture_revision = capture_revision;
        return reply;
    }
    tree::ImageResult image = root ? tree::with_tree([&](tree::NativeTree& t) { return t.capture_node_image(*root); })
                                   : tree::with_tree([](tree::NativeTree& t) { return t.capture_window_image(); });
    if (image) {
        // A success ends the run of failures, so only consecutive failures count towards the
        // limit.
        s_screenshot_failures = 0;
        s_capture_succeeded = true;
        StepReply reply = StepReply::pass();
        reply.png_base64 = qel_script_protocol::base64_encode(
            std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
        reply.capture_revision = capture_revision;
        return reply;
    }
    bool unsupported = false;
    // fetch_add returns the count before the addition, so 30 failures in a row are answered with a
    // retry and the 31st as unsupported. With the latch set the counter is not touched.
    if (!s_capture_succeeded && s_screenshots_unsupported)
        unsupported = true;
    else if (s_screenshot_failures.fetch_add(1) > 29)
        unsupported = true;
    if (!unsupported)
        return fail("the window has nothing to capture yet", true);
    // The count starts over after an unsupported reply. If some capture had worked before, the
    // latch stays clear and the next failures are retried afresh.
    s_screenshot_failures = 0;
    if (!s_capture_succeeded)
        s_screenshots_unsupported = true;
    // The reply keeps ok true with the flag set, so clients must read `screenshot_unsupported`.
    StepReply reply = StepReply::pass();
    reply.screenshot_unsupported = true;
    return reply;
}

StepReply run(const step::SizeClass& op, uint32_t)
{
    // "auto" returns to the real window size and is handled first, so a height given with it has
    // no effect.
    if (op.width == "auto") {
        qel_core::ambient::clear_size_class_override();
        qel_reactive::run_reactive_turn();
        return StepReply::pass();
    }
    auto width = width_class_from_name(op.width);
    if (!width)
        return fail(
            "size_class: unknown width " + quote_text(op.width) + " (auto|compact|medium|expanded|large|extra-large)",
            false);
    // Without a height the override uses 2, the expanded class. Both names are resolved before the
    // override is set, so an unknown height leaves the earlier one in place.
    uint8_t height = 2;
    if (op.height) {
        auto named = height_class_from_name(*op.height);
        if (!named)
            return fail("size_class: unknown height " + quote_text(*op.height) + " (compact|medium|expanded)", false);
        height = *named;
    }
    qel_core::ambient::override_size_classes(*width, height);
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

// Does not change the window size itself; it checks that the window reports the width class
// belonging to the wanted width. A height must be given for the check to happen, but only the
// width is compared.
StepReply run(const step::Resize& op, uint32_t)
{
    if (!transitions_settled())
        return fail("ui transitions still settling", true);
    // An override left by a size_class step would hide the real class of the window, so it goes
    // first, and the turn lets the change take effect before the class is read.
    qel_core::ambient::clear_size_class_override();
    qel_reactive::run_reactive_turn();
    if (!op.width || !op.height)
        return StepReply::pass();
    uint8_t wanted = width_class_of(*op.width);
    auto classes = qel_core::ambient::current_window_size_classes();
    // Classes are compared, not points: a wanted width of 900 passes in a window that reports
    // class 2, whatever its exact width.
    if (classes.known() && classes.width == wanted)
        return StepReply::pass();
    return fail("resize to " + number_text(*op.width) + "x" + number_text(*op.height) + " wants width "
            + std::string(width_class_name(wanted)) + ", window reports " + size_classes_text(classes)
            + " (a width within a few points of a breakpoint can fall the other side of it once safe-area insets come "
              "out — aim for mid-bucket)",
        true);
}

std::string presentation_title(const qel_core::present::DialogSpec& spec)
{
    // The generic visitor needs a `title` member in every kind of dialog, so a new kind without
    // one stops the build here.
    return std::visit([](const auto& dialog) { return dialog.title; }, spec);
}

StepReply run(const step::AssertNotPresented&, uint32_t)
{
    if (auto pending = qel_core::present::pending_dialog())
        return fail("unanswered presentation: " + quote_text(presentation_title(pending->second)), true);
    return StepReply::pass();
}

StepReply run(const step::AssertPresented& op, uint32_t)
{
    auto pending = qel_core::present::pending_dialog();
    if (!pending)
        return fail("no modal presented", true);
    // Without a title any open dialog passes; with one, the text has to match once the isolation
    // marks are removed on both sides.
    if (!op.title)
        return StepReply::pass();
    std::string title = strip(presentation_title(pending->second));
    if (title == strip(*op.title))
        return StepReply::pass();
    return fail("modal title " + quote_text(title) + " != expected " + quote_text(*op.title), true);
}

// A path answer from a request stays inside the temporary folder: relative, without "..".
[[nodiscard]] std::expected<std::string, std::string> confined_answer_path(std::string_view path)
{
    bool parent_step = false;
    size_t start = 0;
    // The bound is inclusive so that the piece after the last slash is examined as well. Whole
    // segments are compared: "a/../b" is refused, while "a..b" is an ordinary name.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            parent_step = true;
        start = end + 1;
    }
    if (path.empty() || path.front() == '/' || parent_step)
        return std::unexpected("respond: path " + quote_text(path)
            + " must be relative to the temporary folder and must not contain \"..\"");
    // The slash is added only if the base lacks one, so a base of "out" and an answer of "a.txt"
    // join as "out/a.txt". The path is not checked for existence.
    std::string base = qel_spec::output_base_dir();
    if (!base.ends_with('/'))
        base += '/';
    return qel::utf8::decode_lossy(base + std::string(path));
}

StepReply run(const step::Respond& op, uint32_t)
{
    namespace answer = qel_core::present::answer;
    auto pending = qel_core::present::pending_dialog();
    if (!pending)
        return fail("no modal to respond to", true);
    // The fields are tried in the order dismiss, text, path, button, and the first one set
    // decides. A step that names none of them dismisses the dialog. Whether the answer suits the
    // kind of dialog is not checked here.
    qel_core::present::DialogAnswer chosen = answer::Dismissed {};
    if (op.dismiss) {
        chosen = answer::Dismissed {};
    } else if (op.text) {
        chosen = answer::TextEntered { *op.text };
    } else if (op.path) {
        auto path = confined_answer_path(*op.path);
        if (!path)
            return fail(path.error(), false);
        chosen = answer::FilesChosen { { *path } };
    } else if (op.button) {
        // Tested before the cast to unsigned, which would turn -1 into a huge index.
        if (*op.button < 0)
            return fail("respond: button " + qel::format_integer(*op.button) + " is not an index", false);
        chosen = answer::ButtonChosen { uint64_t(*op.button) };
    }
    // Answers by the identity that came with the lookup above, so the reply goes to the dialog
    // that was examined.
    qel_core::present::respond_dialog_scripted(pending->first, std::move(chosen));
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

// A plain back goes through the app's own navigation, a native one pops the toolkit's and waits
// for running transitions first. If either finds something to pop, the step is done.
StepReply run(const step::NavBack& op, uint32_t)
{
    if (!op.native) {
        if (qel_core::nav::dispatch_back()) {
            qel_reactive::run_reactive_turn();
            return StepReply::pass();
        }
    } else {
        if (!transitions_settled())
            return fail("ui transitions still settling", true);
        if (tree::with_tree([](tree::NativeTree& t) { return t.pop_native_navigation(); }))
            return StepReply::pass();
    }
    auto classes = qel_core::ambient::current_window_size_classes();
    // Nothing was popped. In a compact window, or one of unknown size, that is a retryable
    // failure; from medium upwards the step passes, so one script can serve narrow and wide
    // layouts.
    if (!classes.known() || classes.width == 0)
        return fail("nothing to pop", true);
    return StepReply::pass();
}

StepReply run(const step::Reorder& op, uint32_t)
{
    QEL_TRY_NODE(node, resolve_node(op.id));
    // The list code checks the move and gives its reason as text. A refusal is final, and the turn
    // runs only after an accepted move.
    auto result = qel_core::list::list_reorder_row_checked(node, op.from, op.to);
    if (auto* refusal = std::get_if<std::string>(&result)) {
        return fail("reorder " + quote_text(op.id) + " " + qel::format_integer(op.from) + "->"
                + qel::format_integer(op.to) + ": " + *refusal,
            false);
    }
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

StepReply run(const step::DeleteRow& op, uint32_t)
{
    QEL_TRY_NODE(node, resolve_node(op.id));
    if (auto refusal = qel_core::list::list_delete_row_checked(node, op.row))
        return fail("delete_row " + quote_text(op.id) + " " + qel::format_integer(op.row) + ": " + *refusal, false);
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

// One menu item that a search matched: its enclosing submenu labels, its action and whether it is enabled.
struct MenuMatch {
    std::vector<std::string> path;
    // Zero means that the item has no action of its own; the menu steps refuse to run such an
    // item.
    uint64_t action_id { 0 };
    bool enabled { false };
};

// What a menu step looks for. When item_id is set, label and key play no part in the match; the
// path narrows the result in both cases.
struct MenuWanted {
    std::optional<std::string> item_id;
    std::string label;
    std::optional<std::string> key;
    std::vector<std::string> path;
};

// A wanted path segment names a submenu as written or by its message key.
bool menu_segment_matches(const std::string& wanted, const std::string& label)
{
    return wanted == label || localize_with_json_args(wanted, std::nullopt) == label;
}

// Walks the menu depth first. `current` is the stack of enclosing submenu titles, pushed before
// and popped after each descent, so it is unchanged on return. Matches are appended in menu order,
// and the callers decide what none or several of them mean.
void find_menu_items(const std::vector<tree::MenuEntry>& entries, const MenuWanted& wanted,
    std::vector<std::string>& current, std::vector<MenuMatch>& matches)
{
    for (auto& entry : entries) {
        if (auto* submenu = std::get_if<tree::Submenu>(&entry.value)) {
            current.push_back(submenu->title);
            find_menu_items(submenu->entries, wanted, current, matches);
            current.pop_back();
            continue;
        }
        // Entries that are neither a submenu nor an item are passed over.
        auto* item = std::get_if<tree::MenuItem>(&entry.value);
        if (!item)
            continue;
        bool matched;
        // An id decides alone. Otherwise the label must be equal, and an item with an empty label
        // never matches that way; a standard item can also match by its message key, even if its
        // label reads differently.
        if (wanted.item_id)
            matched = item->id == wanted.item_id;
        else
            matched = (!item->label.empty() && item->label == wanted.label)
                || (wanted.key && !qel_core::menu::standard_item_key(item->standard_kind).empty()
                    && qel_core::menu::standard_item_key(item->standard_kind) == *wanted.key);
        if (!matched)
            continue;
        // The wanted path is compared with the end of the current one: under File and then Recent,
        // the path { "Recent" } matches, and so does an empty path. The size test must come first,
        // since a longer path would move the iterator to before the beginning.
        if (wanted.path.size() > current.size()
            || !std::equal(wanted.path.begin(), wanted.path.end(), current.end() - ptrdiff_t(wanted.path.size()),
                menu_segment_matches))
            continue;
        matches.push_back({ current, item->action_id, item->enabled != 0 });
    }
}

std::string described_item(const MenuWanted& wanted)
{
    if (wanted.item_id)
        return "id " + quote_text(*wanted.item_id);
    return quote_text(wanted.label);
}

StepReply run(const step::ContextMenu& op, uint32_t)
{
    // The same order as in the tap step: settle first, then decide that the element is absent.
    if (op.if_present) {
        if (auto failure = settle_check())
            return std::move(*failure);
        if (!find_node_by_id(op.id))
            return StepReply::pass();
    }
    QEL_TRY_NODE(node, resolve_node(op.id));
    auto source = tree::with_tree([&](tree::NativeTree& t) { return t.menu_for_node(node); });
    if (!source)
        return fail("context_menu " + quote_text(op.id) + ": the element has no menu", true);
    MenuWanted wanted;
    // The order is item_id, item, key. For a key the label is its text in the current locale, so
    // the script needs no translated wording.
    if (op.item_id)
        wanted.item_id = op.item_id;
    else if (op.item)
        wanted.label = *op.item;
    else if (op.key)
        wanted.label = localize_with_json_args(*op.key, std::nullopt);
    else
        return fail("context_menu: needs `item_id:`, `item:` or `key:`", false);
    // Kept even when the label came from `item`, so that a standard item can still be found by its
    // key.
    wanted.key = op.key;
    wanted.path = op.path.value_or(std::vector<std::string> {});
    // The menu is built here, after with_tree has returned, so the builder does not run inside
    // that tree access.
    std::vector<tree::MenuEntry> entries = (*source)();
    std::vector<std::string> current;
    std::vector<MenuMatch> matches;
    find_menu_items(entries, wanted, current, matches);
    std::string prefix = "context_menu " + quote_text(op.id) + ": ";
    // A missing or disabled item may change by itself and is retryable. An ambiguous name or an
    // item without an action needs another script, so those failures are final.
    if (matches.empty())
        return fail(prefix + "no item " + described_item(wanted), true);
    if (matches.size() > 1)
        return fail(prefix + described_item(wanted) + " is ambiguous; add a path", false);
    if (matches.front().action_id == 0)
        return fail(prefix + described_item(wanted) + " runs a native command (no qel action)", false);
    if (!matches.front().enabled)
        return fail(prefix + described_item(wanted) + " is disabled", true);
    qel_core::menu::activate_menu_action(matches.front().action_id);
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

// The counterpart of context_menu for the app's menu model: the same search and the same rules on
// its result, with a fallback for the standard commands.
StepReply run(const step::Menu& op, uint32_t)
{
    MenuWanted wanted;
    if (op.id)
        wanted.item_id = op.id;
    else if (op.item)
        wanted.label = *op.item;
    else if (op.key)
        wanted.label = localize_with_json_args(*op.key, std::nullopt);
    else
        return fail("menu: needs `id:`, `item:` or `key:`", false);
    wanted.key = op.key;
    wanted.path = op.path.value_or(std::vector<std::string> {});
    std::vector<tree::MenuEntry> entries = qel_core::menu::menu_model_snapshot();
    std::vector<std::string> current;
    std::vector<MenuMatch> matches;
    find_menu_items(entries, wanted, current, matches);
    if (matches.empty() && op.key) {
        // The standard window commands answer directly when no menu shows them.
        auto registered = qel_core::menu::registered_actions();
        // Maps the four known keys to the actions the app has registered. Zero means no such key
        // or nothing registered, and the step then goes on to report a missing item.
        uint64_t action = *op.key == "qel_about" ? registered.about
            : *op.key == "qel_preferences"       ? registered.preferences
            : *op.key == "qel_new_window"        ? registered.fourth
            : *op.key == "qel_check_for_updates" ? registered.update_check
                                                 : 0;
        if (action != 0) {
            qel_core::menu::activate_menu_action(action);
            qel_reactive::run_reactive_turn();
            return StepReply::pass();
        }
    }
    if (matches.empty())
        return fail("menu: no item " + described_item(wanted), true);
    // The message lists the path of each match, joined with arrows, so the author can copy the
    // segments that tell them apart into `path:`.
    if (matches.size() > 1) {
        std::vector<std::string> paths;
        for (auto& match : matches) {
            std::string joined;
            for (auto& segment : match.path)
                joined += (joined.empty() ? "" : " ▸ ") + segment;
            paths.push_back(joined);
        }
        return fail(
            "menu: " + described_item(wanted) + " is ambiguous — disambiguate with path: " + list_text(paths), false);
    }
    if (matches.front().action_id == 0)
        return fail("menu: " + described_item(wanted)
                + " runs a native selector (no qel action) — not invokable from qelscript",
            false);
    if (!matches.front().enabled)
        return fail("menu: " + described_item(wanted) + " is disabled", true);
    qel_core::menu::activate_menu_action(matches.front().action_id);
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

// Compares whole texts without isolation marks. Other announcements before or after the wanted one
// do not matter.
StepReply run(const step::AssertAnnounced& op, uint32_t)
{
    std::vector<std::string> announced = qel_core::conformance::captured_other_texts();
    std::string wanted = strip(op.text);
    for (const auto& text : announced) {
        if (strip(text) == wanted)
            return StepReply::pass();
    }
    return fail(quote_text(op.text) + " was not announced (announced: " + list_text(announced) + ")", true);
}

// Web evaluations in flight on this thread, keyed by (id, script): an evaluation outlives the runner's retries until
// its result is read, or until it has gone unanswered for too many polls.
struct PendingWebEval {
    // Shared with the callback given to the engine, and empty until the answer arrives. An answer
    // that comes after the entry was dropped therefore still has a valid cell to write to; it is
    // just not read.
    std::shared_ptr<std::optional<qel_piece_webview::EvalResult>> result;
    // Counts the calls that found no answer, not counting the one that started the evaluation.
    uint32_t polls { 0 };
};
struct WebEvalTable {
    std::map<std::pair<std::string, std::string>, PendingWebEval> entries;
};
thread_local qel::ThreadSlot<WebEvalTable> s_web_evals;

inline constexpr std::string_view web_eval_key = "qel.webview.eval";
// The first call starts the evaluation and the next 26 find no answer; the last of these drops the
// entry, so the 28th call starts a fresh one.
inline constexpr uint32_t web_eval_poll_limit = 26;

// Spread over several calls: the first starts the script and fails with a retry, later ones look
// for the answer, and the one that finds it compares. The identity is the pair of element id and
// script text, so the same pair asked twice while pending shares one evaluation.
StepReply run(const step::WebEval& op, uint32_t)
{
    QEL_TRY_NODE(node, resolve_node(op.id));
    std::string prefix = "web_eval " + quote_text(op.id) + ": ";
    auto& entries = s_web_evals.expect("web_eval").entries;
    auto key = std::pair { op.id, op.script };
    auto pending = entries.find(key);
    if (pending == entries.end()) {
        auto cell = std::make_shared<std::optional<qel_piece_webview::EvalResult>>();
        auto record = qel::ErasedBox::of(qel_piece_webview::EvalCallbackBox {
            [cell](qel_piece_webview::EvalResult result) { *cell = std::move(result); } });
        // The engine may answer inside this call or much later; either way the answer lands in the
        // cell and is read on a later call. A node that does not take the operation is a final
        // failure.
        if (!tree::invoke_piece_op(node, web_eval_key, op.script, std::move(record)))
            return fail(prefix + "not a web view (or no webview piece registered an evaluator)", false);
        entries.insert_or_assign(key, PendingWebEval { cell, 0 });
        return fail(prefix + "awaiting the engine", true);
    }
    if (!*pending->second.result) {
        // An engine that never answers: the next call starts a fresh evaluation.
        if (++pending->second.polls >= web_eval_poll_limit)
            entries.erase(pending);
        return fail(prefix + "awaiting the engine", true);
    }
    qel_piece_webview::EvalResult result = std::move(**pending->second.result);
    // The entry is dropped as soon as its result is taken. A failed comparison below is retryable,
    // so the next call runs the script again: a script with side effects may run several times.
    entries.erase(pending);
    if (!result)
        return fail(prefix + result.error(), true);
    std::string value = std::move(*result);
    // Parsing without exceptions. A result that is a JSON string is unwrapped, so "ok" in quotes
    // compares as ok; other results, such as 42 or text that is no JSON, keep their raw form.
    Json parsed = Json::parse(value, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_string())
        value = parsed.get<std::string>();
    // Both conditions are optional and must both hold when given. With neither, an evaluation that
    // returns without an error is enough.
    if (op.contains && value.find(*op.contains) == std::string::npos)
        return fail(prefix + "result " + quote_text(value) + " does not contain " + quote_text(*op.contains), true);
    if (op.text && value != *op.text)
        return fail(prefix + "result " + quote_text(value) + ", expected " + quote_text(*op.text), true);
    return StepReply::pass();
}

// Finds the item by id among the published toolbar items, checks that the step's fields suit its
// kind, and then sends what the toolkit would: a selection, a text, a toggle or a click.
StepReply run(const step::Toolbar& op, uint32_t)
{
    namespace toolbar = qel_core::toolbar;
    std::optional<std::string> text = message_text(op.key, op.args, op.text);
    std::vector<toolbar::ToolbarItem> items = toolbar::toolbar_items_snapshot();
    auto found = std::find_if(
        items.begin(), items.end(), [&](const toolbar::ToolbarItem& item) { return item.spec.id == op.item; });
    if (found == items.end()) {
        // When no bar shows the search item, a search field in the front window can stand in for
        // it. It accepts text only, and submitting sends a second event after the text.
        if (op.item == "qel::search") {
            if (auto search = qel_core::conformance::front_window_search_target()) {
                if (!text)
                    return fail(
                        "toolbar: qel::search rides the navigation surface here, which takes text (or key) only",
                        false);
                deliver(*search, event::Text37 { *text });
                if (op.submit)
                    deliver(*search, event::Text40 { *text });
                qel_reactive::run_reactive_turn();
                return StepReply::pass();
            }
        }
        return fail("toolbar: no item " + quote_text(op.item), true);
    }
    const toolbar::ToolbarItem item = *found;
    std::string named = "toolbar: " + quote_text(op.item);
    if (!item.spec.enabled)
        return fail(named + " is disabled", false);
    // In the published bars an item's handler word is its command id.
    uint64_t command = item.handler;
    // Without a command there is nowhere to send the update. This and the disabled case are final
    // failures, while an item that is not there is retryable.
    if (command == 0)
        return fail(named + " has no command", false);
    // A bare click on a toggle would leave open which state is meant, so the step has to say it.
    if (std::holds_alternative<qel_spec::toolbar_kind::Toggle>(item.spec.kind) && !op.on && !text)
        return fail(named + " is a toggle — say `on: true` or `on: false`", false);
    // A segmented item needs an index below its number of segments, and the branch ends here: text
    // and `on` are not looked at.
    if (auto* segmented = std::get_if<qel_spec::toolbar_kind::Segmented>(&item.spec.kind)) {
        if (!op.index)
            return fail(named + " is segmented — say `index: <n>`", false);
        if (*op.index >= segmented->segments.size())
            return fail(named + " has " + qel::format_integer(segmented->segments.size()) + " segments, asked for "
                    + qel::format_integer(*op.index),
                false);
        toolbar::toolbar_apply_update_by_id(command, toolbar::event::Selected { size_t(*op.index) });
        qel_reactive::run_reactive_turn();
        return StepReply::pass();
    }
    if (op.submit && !text)
        return fail("toolbar: submitting " + quote_text(op.item) + " needs `text:` (or `key:`)", false);
    if (text) {
        toolbar::deliver_toolbar_text(command, toolbar::event::Text { *text });
        if (op.submit) {
            // The turn between the two events lets the app take in the text before the activation
            // asks it to act on it.
            qel_reactive::run_reactive_turn();
            // The toolkit reports a submitted text field as its activation, after the text it holds.
            toolbar::toolbar_apply_update_by_id(command, toolbar::event::Activated {});
        }
    } else if (op.on) {
        toolbar::toolbar_apply_update_by_id(command, toolbar::event::Toggled { *op.on });
    } else {
        // What a click on the item sends.
        toolbar::toolbar_apply_update_by_id(command, toolbar::event::Activated {});
    }
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

// Only queues the URL; no reactive turn is run, so its effects show in a later step. An empty URL
// is skipped and the step still passes.
StepReply run(const step::OpenUrl& op, uint32_t)
{
    if (!op.url.empty())
        qel_core::app::push_open_requests({ op.url });
    return StepReply::pass();
}

StepReply run(const step::AssertNative& op, uint32_t)
{
    QEL_TRY_NODE(node, resolve_node(op.id));
    auto state = native_state(node);
    if (op.enabled) {
        // The tree's own enabled state is checked first, and a mismatch ends the step here. The
        // native state is compared only when the tree already agrees with the script.
        QEL_TRY_PROBE(probe, read_probe(op.id));
        if (probe.enabled != *op.enabled) {
            return fail(quote_text(op.id) + ": Qel has enabled=" + flag_text(probe.enabled) + ", expected "
                    + flag_text(*op.enabled),
                true);
        }
    }
    std::vector<std::string> mismatches;
    Json unread = Json::array();
    // Sorts each property into one of three results: not readable, which is listed as unread and
    // fails nothing; different, which gives a line; or equal, which leaves no trace.
    auto check
        = [&](std::string_view name, bool known, bool differs, const std::string& native, const std::string& expected) {
              if (!known) {
                  unread.push_back(std::string(name));
                  return;
              }
              if (differs)
                  mismatches.push_back("native " + std::string(name) + " " + native + " ≠ expected " + expected);
          };
    if (op.text) {
        bool known = state && state->label_text;
        // The arguments are evaluated before the call, so each read of an optional is guarded by
        // `known` here and not inside the lambda.
        check("text", known, known && strip(*state->label_text) != strip(*op.text),
            known ? quote_text(strip(*state->label_text)) : "", quote_text(strip(*op.text)));
    }
    if (op.number) {
        bool known = state && state->range_value;
        // One thousandth of the expected number, but at least 0.001: for 200 the tolerance is 0.2,
        // for 0.5 it is 0.001.
        double tolerance = std::max(std::abs(*op.number), 1.0) * 0.001;
        check("number", known, known && std::abs(*state->range_value - *op.number) > tolerance,
            known ? number_text(*state->range_value) : "", number_text(*op.number));
    }
    if (op.checked) {
        bool known = state && state->active;
        check("checked", known, known && *state->active != *op.checked, known ? flag_text(*state->active) : "",
            flag_text(*op.checked));
    }
    if (op.enabled) {
        // Enabled and visible are plain fields, so they are known as soon as there is any native
        // state; text, number and checked can each be missing by themselves.
        check("enabled", bool(state), state && state->sensitive != *op.enabled,
            state ? flag_text(state->sensitive) : "", flag_text(*op.enabled));
    }
    if (op.visible) {
        check("visible", bool(state), state && state->visible != *op.visible, state ? flag_text(state->visible) : "",
            flag_text(*op.visible));
    }
    if (!mismatches.empty()) {
        std::string joined;
        for (auto& line : mismatches)
            joined += (joined.empty() ? "" : "; ") + line;
        return fail(quote_text(op.id) + ": " + joined, true);
    }
    StepReply reply = StepReply::pass();
    // The list is attached only when something could not be read. A step whose properties were all
    // unreadable passes with that list, so the client has to look at it.
    if (!unread.empty())
        reply.data = Json { { "unread", std::move(unread) } };
    return reply;
}

// An accessibility role as the audit names it: the framework's numbering, a heading with its level.
std::string access_role_text(tree::AccessibleRole role, uint8_t level)
{
    static constexpr std::string_view names[] = { "None", "Button", "Toggle", "Slider", "TextInput", "Heading", "Image",
        "Meter", "Group", "Tree", "TreeItem", "Tab", "TabList" };
    // The table follows the numbering of the role enum, so a role added there needs a name at the
    // same position. A number past the end prints as None. A heading prints its level, as in
    // Heading(2).
    size_t index = size_t(role);
    if (index >= std::size(names))
        return "None";
    if (role == tree::AccessibleRole::Heading)
        return "Heading(" + qel::format_integer(level) + ")";
    return std::string(names[index]);
}

// Compares what the app declared for each identified element with what the toolkit reports, over
// the whole tree or for one id. All findings go into a single failure, which is final.
StepReply run(const step::A11yAudit& op, uint32_t)
{
    std::vector<tree::IdentifiedNode> records = accessibility_records();
    if (op.id) {
        std::erase_if(records, [&](const tree::IdentifiedNode& record) { return record.identifier != *op.id; });
        if (records.empty())
            return fail("a11y_audit: no element " + quote_text(*op.id), true);
    }
    std::vector<std::string> lines;
    for (const tree::IdentifiedNode& record : records) {
        const std::string& id = record.identifier;
        const tree::AccessibleProps& declared = record.accessibility;
        const tree::NativeState& native = record.state;
        // The native identifier is compared only for elements that the toolkit says are present
        // and visible, since the others may have nothing to report.
        if (native.presence_known.value_or(false) && native.visible && native.identifier != id)
            lines.push_back(
                id + ": native identifier " + qel::debug_option(native.identifier) + " ≠ " + quote_text(id));
        // A heading's level is not compared: only the kind of role.
        if (declared.role != tree::AccessibleRole::Unset && native.role != tree::AccessibleRole::Unset
            && declared.role != native.role)
            lines.push_back(id + ": role " + access_role_text(native.role, native.role_detail) + " ≠ expected "
                + access_role_text(declared.role, declared.role_detail));
        // Only a declared label is compared, and the same goes for the value below: what the app
        // left unset is no finding, whatever the toolkit makes of it.
        if (declared.label && native.label != declared.label)
            lines.push_back(
                id + ": label " + qel::debug_option(native.label) + " ≠ expected " + quote_text(*declared.label));
        if (declared.value_text && native.value != declared.value_text)
            lines.push_back(
                id + ": value " + qel::debug_option(native.value) + " ≠ expected " + quote_text(*declared.value_text));
    }
    if (lines.empty())
        return StepReply::pass();
    std::string joined;
    for (const std::string& line : lines)
        joined += (joined.empty() ? "" : "; ") + line;
    return fail("a11y_audit: " + joined, false);
}

StepReply run(const step::Expand& op, uint32_t)
{
    QEL_TRY_NODE(node, resolve_node(op.id));
    auto payload = qel_core::list::tree_payload_of(node);
    if (!payload)
        return fail("expand " + quote_text(op.id) + ": no tree at this node", false);
    // The script names a row by its key, and the payload turns that into the item number the event
    // carries. An unknown key is retryable, as rows can appear later.
    auto [found, item] = payload->item_for_key(op.row);
    if (!found)
        return fail("expand " + quote_text(op.id) + ": no row " + quote_text(op.row), true);
    if (auto failure = send_node_event(op.id, event::TreeRowFlag { item, uint8_t(op.expanded ? 1 : 0) }))
        return std::move(*failure);
    return StepReply::pass();
}

StepReply run(const step::TreeMove& op, uint32_t)
{
    QEL_TRY_NODE(node, resolve_node(op.id));
    auto payload = qel_core::list::tree_payload_of(node);
    std::string prefix = "tree_move " + quote_text(op.id) + ": ";
    if (!payload)
        return fail(prefix + "no tree at this node", false);
    auto [found, item] = payload->item_for_key(op.row);
    if (!found)
        return fail(prefix + "no row " + quote_text(op.row), true);
    // Zero is only a filler here. The call below receives a flag with each optional number, so
    // item 0 or index 0 is told apart from one that was not given.
    uint64_t parent = 0;
    if (op.parent) {
        auto [parent_found, parent_item] = payload->item_for_key(*op.parent);
        if (!parent_found)
            return fail(prefix + "no parent row " + quote_text(*op.parent), true);
        parent = parent_item;
    }
    if (auto refusal = qel_core::list::tree_move_checked(
            node, item, op.parent.has_value(), parent, op.index.has_value(), op.index.value_or(0)))
        return fail("tree_move " + quote_text(op.id) + " " + quote_text(op.row) + ": " + *refusal, false);
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

StepReply run(const step::SwipeRow& op, uint32_t)
{
    QEL_TRY_NODE(node, resolve_node(op.id));
    // 1 stands for the trailing edge, which is the default, and 0 for the leading one. Any other
    // word is refused for good.
    uint8_t edge = 1;
    if (op.edge && *op.edge == "leading")
        edge = 0;
    else if (op.edge && *op.edge != "trailing")
        return fail("swipe_row " + quote_text(op.id) + ": edge " + quote_text(*op.edge) + " (leading|trailing)", false);
    std::optional<std::string> label = op.label;
    if (!label && op.key)
        label = localize_with_json_args(*op.key, std::nullopt);
    // The view points into the local `label`, which lives until after the call. A label can come
    // from the step itself or from its message key in the current locale.
    auto pressed = qel_core::list::list_swipe_checked(
        node, op.row, edge, op.action, label ? std::optional<std::string_view>(*label) : std::nullopt);
    if (!pressed)
        return fail(
            "swipe_row " + quote_text(op.id) + " " + qel::format_integer(op.row) + ": " + pressed.error(), false);
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

StepReply run(const step::ScrollTo& op, uint32_t)
{
    QEL_TRY_NODE(node, resolve_node(op.id));
    std::optional<tree::ScrollTarget> target;
    // An edge wins over coordinates, and with neither the target stays empty, which means bringing
    // the node itself into view.
    if (op.edge) {
        if (*op.edge == "top")
            target = tree::ScrollTarget { tree::ScrollTarget::Top {} };
        else if (*op.edge == "bottom")
            target = tree::ScrollTarget { tree::ScrollTarget::Bottom {} };
        else if (*op.edge == "leading")
            target = tree::ScrollTarget { tree::ScrollTarget::Leading {} };
        else if (*op.edge == "trailing")
            target = tree::ScrollTarget { tree::ScrollTarget::Trailing {} };
        else
            return fail("scroll_to: unknown edge " + quote_text(*op.edge) + " (top|bottom|leading|trailing)", false);
    } else if (op.x || op.y) {
        // A coordinate that is left out counts as 0, so giving only x also scrolls to the top.
        target = tree::ScrollTarget { tree::ScrollTarget::Point { op.x.value_or(0), op.y.value_or(0) } };
    }
    if (target) {
        if (!tree::with_tree([&](tree::NativeTree& t) { return t.scroll_to(node, *target, false); }))
            return fail("scroll_to: " + quote_text(op.id) + " does not support this scroll target", true);
    } else if (!tree::with_tree([&](tree::NativeTree& t) { return t.scroll_into_view(node, false); })) {
        // Both scroll failures are retryable, because a scroll container can still be mounting or
        // being laid out.
        return fail("scroll_to: " + quote_text(op.id) + " has no enclosing scroll", true);
    }
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

StepReply run(const step::Tests&, uint32_t)
{
    auto list = list_tests();
    if (!list)
        return fail(list.error(), false);
    StepReply reply = StepReply::pass();
    reply.data = std::move(*list);
    return reply;
}

StepReply run(const step::RunTests& op, uint32_t)
{
    return run_tests_step(op.filter, op.shots, op.case_timeout_secs);
}

// Common to undo and redo, which differ only in direction. The turn runs after success only, so a
// refusal leaves the tree as it was.
StepReply undo_or_redo(qel_core::menu::UndoRedo which)
{
    if (!qel_core::menu::perform_undo_redo(which))
        return fail("no undo stack installed", false);
    qel_reactive::run_reactive_turn();
    return StepReply::pass();
}

StepReply run(const step::Undo&, uint32_t)
{
    return undo_or_redo(qel_core::menu::UndoRedo::Undo);
}

StepReply run(const step::Redo&, uint32_t)
{
    return undo_or_redo(qel_core::menu::UndoRedo::Redo);
}

StepReply run_step(const Step& step, uint32_t capture_revision)
{
    return std::visit(
        [&](const auto& op) -> StepReply {
            // The choice is made at compile time: a step type without a fitting overload still
            // builds and answers that it is not supported. Overloads must be declared above this
            // function, since the step types live in another namespace and a later one would not
            // be found, which would show only at run time.
            if constexpr (requires { run(op, capture_revision); })
                return run(op, capture_revision);
            else
                return fail(unsupported(step), false);
        },
        step);
}

// The numbers are positions in the Step variant, so inserting or moving an alternative shifts them
// without a compile error and this table has to follow. An empty result means that the step yields
// no evidence.
std::optional<qel_script_protocol::InteractionClass> interaction_class(const Step& step)
{
    using C = qel_script_protocol::InteractionClass;
    switch (step.index()) {
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 19:
    case 20:
    case 23:
    case 24:
    case 25:
    case 26:
    case 28:
    case 29:
    case 30:
    case 57:
        return C::Interaction;
    case 31:
    case 34:
    case 35:
    case 36:
    case 40:
    case 58:
        return C::Assertion;
    case 2:
        return C::Observed;
    case 27: {
        // A script that checks its result is an assertion; one that only runs is an observation.
        // std::get would throw if this position held another step type.
        auto& eval = std::get<step::WebEval>(step);
        return eval.text || eval.contains ? C::Assertion : C::Observed;
    }
    case 32:
    case 33:
        return C::Negative;
    default:
        return std::nullopt;
    }
}

// The id of a step that carries `if_present` set; the case runner checks its presence before running it.
std::optional<std::string> if_present_id(const Step& step)
{
    if (auto tap = std::get_if<step::Tap>(&step); tap && tap->if_present)
        return tap->id;
    if (auto select = std::get_if<step::Select>(&step); select && select->if_present)
        return select->id;
    if (auto menu = std::get_if<step::ContextMenu>(&step); menu && menu->if_present)
        return menu->id;
    return std::nullopt;
}

} // namespace

StepReply execute_step(const Step& step, uint32_t capture_revision)
{
    return run_step(step, capture_revision);
}

// Runs a step and, if it passed, notes which declared id family it exercised and in what way.
// Evidence needs an interaction class, an id in the step and an element that was there.
StepReply case_runner(const Step& step, uint32_t capture_revision)
{
    auto interaction = interaction_class(step);
    auto ids = qel_script_protocol::step_id_references(step);
    // Where a step refers to several ids, the first one gets the evidence.
    std::optional<std::string> primary = ids.empty() ? std::nullopt : std::optional<std::string>(ids.front());
    bool present = true;
    // Asked before the step runs, because a tap may remove its own element. An optional step that
    // was skipped also passes, and must not count as use of the element.
    if (auto id = if_present_id(step))
        present = find_node_by_id(*id).has_value();
    StepReply reply = execute_step(step, capture_revision);
    if (reply.ok && interaction && primary && present) {
        // An unreadable catalog or an id that fits no declaration only means no evidence; the
        // reply of the step stays as it was.
        if (auto catalog = qel_core::conformance::declaration_catalog()) {
            std::vector<qel_script_protocol::IdDeclaration> declarations;
            for (auto& family : *catalog) {
                declarations.push_back({ family.key, family.package, family.version,
                    family.kind == qel_core::conformance::DeclarationKind::Keyed });
            }
            if (auto resolved = qel_script_protocol::resolve_element_id(declarations, *primary))
                reply.id_evidence = { { resolved->key, *interaction } };
        }
    }
    // Set on each reply, failures included, as it describes the surroundings of the run and not
    // its result.
    reply.fast_animations = qel_core::ambient::reduce_motion_enabled();
    return reply;
}

} // namespace qel_script
