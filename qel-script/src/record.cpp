/*
 * Turns tree events and route changes into replayable steps, prints each as a line on stdout and,
 * while recording, keeps it and rewrites an annotated YAML file. The observers enter through
 * record_node_event and record_route_change, which add the current pump pass and hand over to
 * record_node_action and record_route_action. Those merge the new step with the last one where
 * both belong to one user action, then save. The state is one Recorder per thread, so recording or
 * logging has to be started on the thread that delivers the events. Steps and labels are parallel
 * lists and must change together.
 */
#include "qel_script/record.hpp"

#include "qel_base/debug_quote.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/thread_slot.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_script_protocol/format.hpp"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <variant>

namespace qel_script {

namespace step = qel_script_protocol::step;
namespace event = qel_core::tree::event;
using qel_script_protocol::Json;
using qel_script_protocol::Step;

namespace {

thread_local qel::ThreadSlot<Recorder> s_recorder;
// Re-entry on the same thread is a programming error, as a second mutable borrow would be.
thread_local bool s_recorder_busy = false;

// Scope guard around changes to the thread's Recorder. A second guard taken while one is alive
// panics, so code inside its scope must not call back into a function that takes one.
struct RecorderUpdate {
    RecorderUpdate()
    {
        if (s_recorder_busy)
            qel::panic("already borrowed");
        s_recorder_busy = true;
    }
    ~RecorderUpdate() { s_recorder_busy = false; }
    RecorderUpdate(const RecorderUpdate&) = delete;
    RecorderUpdate& operator=(const RecorderUpdate&) = delete;
};

// Joins runs of white space into one space and drops them at both ends, so "  a \t b  " becomes "a
// b". Bytes that do not decode as UTF-8 are copied through unchanged.
std::string collapse_white_space(std::string_view text)
{
    std::string collapsed;
    bool gap = false;
    while (!text.empty()) {
        qel::utf8::Step next = qel::utf8::decode_step(text);
        if (next.valid && qel::utf8::is_white_space(next.scalar)) {
            // The space is only noted here and written when more text follows, which is what drops
            // trailing white space; with nothing collected yet, leading white space leaves no gap
            // at all.
            gap = !collapsed.empty();
        } else {
            if (gap)
                collapsed += ' ';
            gap = false;
            collapsed.append(text.substr(0, next.length));
        }
        text.remove_prefix(next.length);
    }
    return collapsed;
}

// Looks only for the presence of the marker argument that step_for_event sets, not at its value.
bool is_secret_input(const Step& step)
{
    auto input = std::get_if<step::Input>(&step);
    return input && input->args && input->args->is_object() && input->args->contains(recorded_secret_arg);
}

template<typename E, typename... Listed> constexpr bool is_one_of = (std::is_same_v<E, Listed> || ...);

// The events a step is made of; any other (a canvas's new size, a hover) is passed over without reading the tree.
template<typename E>
constexpr bool makes_step = is_one_of<E, event::Activate, event::Tap, event::TextChanged, event::Submit, event::Focus,
    event::SwitchChanged, event::RangeValueAlt, event::SelectIndex, event::ActivateIndex>;

// Decides by event type alone. A lost focus therefore passes here and is turned away later, in
// step_for_event, once the node's facts are known.
bool may_make_step(const qel_core::tree::EventPayload& payload)
{
    return std::visit([](const auto& value) { return makes_step<std::decay_t<decltype(value)>>; }, payload);
}

// Requires node.id to be set, which record_node_action checks first. An empty result means the
// event is not worth a step.
std::optional<Step> step_for_event(const RecordedNode& node, const qel_core::tree::EventPayload& payload)
{
    const std::string& id = *node.id;
    bool secret = node.secret;
    return std::visit(
        [&](const auto& value) -> std::optional<Step> {
            using E = std::decay_t<decltype(value)>;
            // Both kinds of press give the same step; record_node_action drops the second when one
            // press reports both.
            if constexpr (std::is_same_v<E, event::Activate> || std::is_same_v<E, event::Tap>) {
                step::Tap tap {};
                tap.id = id;
                tap.repeat = 1;
                return tap;
            } else if constexpr (std::is_same_v<E, event::TextChanged>) {
                step::Input input {};
                input.id = id;
                // For a secret field the marker takes the place of the typed text, so the text
                // reaches neither stdout nor the saved file.
                if (secret)
                    input.args = Json { { recorded_secret_arg, true } };
                else
                    input.text = value.text;
                return input;
            } else if constexpr (std::is_same_v<E, event::Submit>) {
                step::Submit submit {};
                submit.id = id;
                return submit;
            } else if constexpr (std::is_same_v<E, event::Focus>) {
                // Focus lost is where the next focus went, and buttons take focus on every press: only a text
                // field gaining it says where the user is about to type.
                if (!value.gained || !node.takes_text)
                    return std::nullopt;
                step::Focus focus {};
                focus.id = id;
                return focus;
            } else if constexpr (std::is_same_v<E, event::SwitchChanged>) {
                step::Select select {};
                select.id = id;
                // A switch is recorded by the state it ends in, 1 for on and 0 for off, rather
                // than as a tap, so flipping the same switch twice in a row merges into one step
                // with the final state.
                select.index = value.flag ? 1 : 0;
                return select;
            } else if constexpr (std::is_same_v<E, event::RangeValueAlt>) {
                step::SetValue set {};
                set.id = id;
                set.value = value.value;
                return set;
            } else if constexpr (std::is_same_v<E, event::SelectIndex>) {
                step::Select select {};
                select.id = id;
                select.index = int64_t(value.index);
                return select;
            } else if constexpr (std::is_same_v<E, event::ActivateIndex>) {
                step::Activate activate {};
                activate.id = id;
                activate.index = value.index;
                return activate;
            } else {
                static_assert(!makes_step<E>, "every event that makes a step has its branch");
                return std::nullopt;
            }
        },
        payload);
}

// Copies the facts out while the tree is accessible, so that later steps work without holding it.
// The result is empty when access is not granted.
std::optional<RecordedNode> read_recorded_node(uint64_t target)
{
    auto node = qel_core::tree::NodeId::from_word(target);
    return qel_core::tree::try_tree_access([&](qel_core::tree::NativeTree& tree) {
        RecordedNode facts;
        facts.id = tree.node_id_text(node);
        auto kind = tree.node_kind(node);
        // Decides whether a gained focus becomes a step and whether typing may need a focus step
        // put before it.
        facts.takes_text = kind == "qel.text_field" || kind == "qel.text_area";
        if (auto state = tree.native_state(node)) {
            facts.label = state->label_text;
            facts.secret = state->entry_visible == false;
        }
        return facts;
    });
}

void write_recorded_step(const Step& step, const std::optional<std::string>& label, bool recording)
{
    // Flushed after each line, since stdout is fully buffered when it goes to a pipe or file and
    // the line would otherwise show up late.
    std::string line = recorded_step_line(step, label, recording) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// The observers capture nothing and look up the calling thread's Recorder on each call, so both
// start functions can install them.
void install_observers()
{
    qel_core::tree::set_event_observer(qel_core::EventObserver(
        [](uint64_t target, const qel_core::tree::EventPayload& payload) { record_node_event(target, payload); }));
    qel_core::nav::install_route_observer(qel_core::RouteObserver(
        [](std::string_view route, std::optional<std::string_view> label) { record_route_change(route, label); }));
}

} // namespace

Recorder& recorder_state()
{
    return *s_recorder.get_or_init();
}

// A tap on "save" labelled "Save" gives `qelscript ▸ tap save  "Save"` when only logging. A step
// type without a branch below adds nothing after the prefix, and a secret input shows
// "(password)".
std::string recorded_step_line(const Step& step, const std::optional<std::string>& label, bool recording)
{
    std::string line = recording ? "qel record ▸ " : "qelscript ▸ ";
    std::visit(
        [&](const auto& op) {
            using S = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<S, step::Tap>)
                line += "tap " + op.id;
            else if constexpr (std::is_same_v<S, step::Input>)
                line += "input " + op.id + " = "
                    + (is_secret_input(step) ? "(password)" : qel::debug_quote(op.text.value_or("")));
            else if constexpr (std::is_same_v<S, step::SetValue>)
                line += "set_value " + op.id + " = " + qel::format_shortest(op.value);
            else if constexpr (std::is_same_v<S, step::Activate>)
                line += "activate " + op.id + " = " + qel::format_integer(op.index);
            else if constexpr (std::is_same_v<S, step::Select>)
                line += "select " + op.id + " = " + qel::format_integer(op.index);
            else if constexpr (std::is_same_v<S, step::Navigate>)
                line += "navigate → " + (op.route.empty() ? std::string("/") : op.route);
            else if constexpr (std::is_same_v<S, step::Submit>)
                line += "submit " + op.id;
            else if constexpr (std::is_same_v<S, step::Focus>)
                line += "focus " + op.id;
        },
        step);
    if (label)
        line += "  \"" + collapse_white_space(*label) + "\"";
    return line;
}

// Appends the step, or lets it take the place of the last one when it only continues it. Typing
// "a", "ab", "abc" into one field leaves a single input step with "abc". Only the last step is
// considered, so any other step in between keeps both.
void push_recorded_step(Recorder& recorder, Step step, std::optional<std::string> label)
{
    if (recorder.labels.size() != recorder.steps.size())
        qel::panic("labels align with steps");
    bool replace = false;
    if (!recorder.steps.empty()) {
        // The new step is viewed as const in the tests below because one `auto` declares both
        // pointers, and they must have the same type.
        const Step& last = recorder.steps.back();
        // Successive route changes merge whatever their routes, while selects and inputs merge
        // only when they name the same node.
        if (std::holds_alternative<step::Navigate>(last) && std::holds_alternative<step::Navigate>(step))
            replace = true;
        // Focus passing from field to field with nothing typed ends where it stopped.
        else if (std::holds_alternative<step::Focus>(last) && std::holds_alternative<step::Focus>(step))
            replace = true;
        else if (auto a = std::get_if<step::Select>(&last), b = std::get_if<step::Select>(&std::as_const(step)); a && b)
            replace = a->id == b->id;
        else if (auto c = std::get_if<step::Input>(&last), d = std::get_if<step::Input>(&std::as_const(step)); c && d)
            replace = c->id == d->id;
    }
    // The label is replaced along with the step, even by an empty one, so that it still describes
    // the step beside it.
    if (replace) {
        recorder.steps.back() = std::move(step);
        recorder.labels.back() = std::move(label);
        return;
    }
    recorder.steps.push_back(std::move(step));
    recorder.labels.push_back(std::move(label));
}

// Adds each step's label as a YAML comment, matching lines to steps by counting the list items.
// For a step labelled "Save", the line `id: save` becomes `id: save # "Save"`.
std::string annotate_recorded_document(
    const std::vector<Step>& steps, const std::vector<std::optional<std::string>>& labels)
{
    std::string text = qel_script_protocol::steps_to_yaml(steps);
    std::string output;
    int64_t counter = -1;
    bool commented = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line feed ends at the text's end; start then passes the size and
        // the loop stops.
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        start = end + 1;
        output += line;
        // Only a dash in the first column opens a new step, so an indented list inside a step does
        // not shift the count.
        if (line.size() >= 2 && line.starts_with("- ")) {
            ++counter;
            commented = false;
        }
        // The counter is -1 until the first item, which keeps any lines before it out of the
        // lookup. At most one line per step is commented.
        if (counter >= 0 && size_t(counter) < labels.size() && size_t(counter) < steps.size() && !commented
            && labels[size_t(counter)]) {
            const Step& current = steps[size_t(counter)];
            // The key stays empty for a set_value step, which therefore gets no comment even when
            // it has a label.
            std::string_view key;
            if (std::holds_alternative<step::Navigate>(current))
                key = "route:";
            else if (!std::holds_alternative<step::SetValue>(current))
                key = "id:";
            if (!key.empty() && qel::utf8::trim_start(line).starts_with(key)) {
                // Collapsing white space keeps the label on one line, as a line break would end
                // the YAML comment and leave the rest as document text. Inner quotes are removed,
                // so `Say "hi"` is written as "Say hi".
                std::string label = collapse_white_space(*labels[size_t(counter)]);
                std::erase(label, '"');
                output += " # \"" + label + "\"";
                commented = true;
            }
        }
        output += '\n';
    }
    return output;
}

// Rewrites the whole document each time, since a merge may have changed the last step. The mode
// given to open applies only to a file it creates; fchmod sets it on one that already existed.
void save_recording(const Recorder& recorder)
{
    if (!recorder.file)
        return;
    std::string text = annotate_recorded_document(recorder.steps, recorder.labels);
    // The recording holds what the user did, so only its owner may read it.
    int fd = ::open(recorder.file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The steps stay in memory, so the next save tries again with the full recording.
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    size_t written = 0;
    // A write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from what was written.
    while (written < text.size()) {
        ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += size_t(count);
    }
    ::close(fd);
}

void start_recording(const std::filesystem::path& file)
{
    {
        RecorderUpdate update;
        Recorder& recorder = recorder_state();
        recorder.steps.clear();
        recorder.labels.clear();
        recorder.pending_input_pass.reset();
        recorder.focused_field.reset();
        recorder.file = file;
        recorder.recording = true;
        // Saved while still empty, so the steps of an earlier recording in the same file are gone
        // from the start.
        save_recording(recorder);
    }
    // Installed after the guard's scope has closed, because recording an event while it is held
    // would panic.
    install_observers();
    ++recorder_state().revision;
}

// Leaves the recording state alone. With logging only, steps are printed but neither kept nor
// saved.
void start_logging_actions()
{
    recorder_state().log_actions = true;
    install_observers();
}

// Records one event on a node whose facts were already read. It checks the flags and the id
// itself, so it can be called without going through record_node_event.
void record_node_action(const RecordedNode& node, const qel_core::tree::EventPayload& payload, uint64_t pump_pass)
{
    Recorder& recorder = recorder_state();
    if (!recorder.recording && !recorder.log_actions)
        return;
    if (!node.id)
        return;
    // Handled before step_for_event, which gives no step for a lost focus and so ends the call.
    // Only the remembered field can clear itself: if B gains focus before A reports its loss, B
    // stays remembered.
    if (auto focus = std::get_if<event::Focus>(&payload);
        focus && node.takes_text && !focus->gained && recorder.focused_field == node.id)
        recorder.focused_field.reset();
    auto made = step_for_event(node, payload);
    if (!made)
        return;
    {
        RecorderUpdate update;
        // After a click on "ok" has been written as a tap, a tap at point on "ok" is dropped. Any
        // other step made from a node event clears the remembered click, so a later tap on "ok"
        // counts again.
        bool tap_at_point = std::holds_alternative<event::Tap>(payload);
        // A press reported as a click and then as a tap at point on the same node is one action.
        if (!(tap_at_point && recorder.last_click_id == node.id)) {
            if (std::holds_alternative<event::Activate>(payload))
                recorder.last_click_id = node.id;
            else
                recorder.last_click_id.reset();
            // Typing into a field whose focus was never written: the replay must focus it first, as the address
            // bar, for one, only takes an edit that focus started.
            if (node.takes_text && std::holds_alternative<step::Input>(*made) && recorder.focused_field != node.id) {
                // Typing "a" into "name" without a written focus gives a focus step and then the
                // input. The field is remembered afterwards, also when only logging, so the next
                // keystroke adds no second focus.
                step::Focus focus {};
                focus.id = *node.id;
                write_recorded_step(focus, std::nullopt, recorder.recording);
                if (recorder.recording)
                    push_recorded_step(recorder, std::move(focus), std::nullopt);
                recorder.focused_field = node.id;
            }
            if (std::holds_alternative<step::Focus>(*made))
                recorder.focused_field = node.id;
            // Printed before the push below, which moves the step's contents away.
            write_recorded_step(*made, node.label, recorder.recording);
            if (recorder.recording) {
                bool tap_or_select
                    = std::holds_alternative<step::Tap>(*made) || std::holds_alternative<step::Select>(*made);
                push_recorded_step(recorder, std::move(*made), node.label);
                // Remembers the pass of a tap or select so that record_route_action can tell
                // whether a route change came from it. Any other step clears it.
                recorder.pending_input_pass = tap_or_select ? std::optional<uint64_t>(pump_pass) : std::nullopt;
                save_recording(recorder);
            }
        }
    }
    ++recorder.revision;
}

// Records a route change, either as a step of its own or in place of the tap or select that caused
// it.
void record_route_action(std::string_view route, std::optional<std::string_view> label, uint64_t pump_pass)
{
    Recorder& recorder = recorder_state();
    if (!recorder.recording && !recorder.log_actions)
        return;
    step::Navigate navigate {};
    navigate.route = std::string(route);
    // Route and label are copied because the step and its label outlive the views passed in.
    std::optional<std::string> label_text = label ? std::optional<std::string>(std::string(*label)) : std::nullopt;
    {
        RecorderUpdate update;
        if (!recorder.recording) {
            write_recorded_step(navigate, label_text, false);
        } else {
            // A route change in the same pump pass as the tap or select, or in the next, counts as
            // its result. With a tap in pass 41, a change in pass 42 replaces it and one in pass
            // 43 is a step of its own. A lower pass number counts as distance 0, since the
            // unsigned subtraction would wrap to a huge value.
            bool completes = recorder.pending_input_pass
                && (pump_pass < *recorder.pending_input_pass ? 0 : pump_pass - *recorder.pending_input_pass) <= 1
                && !recorder.steps.empty()
                && (std::holds_alternative<step::Tap>(recorder.steps.back())
                    || std::holds_alternative<step::Select>(recorder.steps.back()));
            write_recorded_step(navigate, label_text, true);
            if (completes) {
                if (recorder.steps.empty())
                    qel::panic("input_gen implies a last step");
                // Done here because push_recorded_step does not let a navigate replace a tap or
                // select. Replay then goes straight to the route; the tap's line has already been
                // printed.
                recorder.steps.back() = std::move(navigate);
                recorder.labels.back() = std::move(label_text);
            } else {
                push_recorded_step(recorder, std::move(navigate), std::move(label_text));
            }
            // One press accounts for one route change. A further change right after it meets a
            // navigate as the last step and replaces that through push_recorded_step.
            recorder.pending_input_pass.reset();
            save_recording(recorder);
        }
    }
    ++recorder.revision;
}

// The flags and the event type are checked first, so the tree is read only for events that may
// become a step.
void record_node_event(uint64_t target, const qel_core::tree::EventPayload& payload)
{
    if (!recorder_state().recording && !recorder_state().log_actions)
        return;
    if (!may_make_step(payload))
        return;
    // An event delivered while the tree is held comes from the program's own tree operation (a field focused for a
    // new tab, a layout pass), not from the person: it is not theirs to replay, and the tree cannot be read now.
    if (auto facts = read_recorded_node(target))
        record_node_action(*facts, payload, qel_core::tree::pump_pass());
}

// The route and label come with the call, so the tree is not read here.
void record_route_change(std::string_view route, std::optional<std::string_view> label)
{
    record_route_action(route, label, qel_core::tree::pump_pass());
}

} // namespace qel_script
