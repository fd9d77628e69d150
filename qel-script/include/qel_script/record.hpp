// Recording of user actions: node events and route changes on the interface thread become automation steps, echoed
// one line each on standard output and, when recording, kept and rewritten after every action as a qelscript
// document in the recording file. Focus gained by a text field and a field's submission are recorded too, so a
// session that types an address and presses Enter replays to the same page. Never writes what is typed into a password
// field: such input is recorded as a placeholder step the player refuses until a person fills in the text. Observes
// only; never changes an event.
#pragma once

#include "qel_core/tree/native_event.hpp"
#include "qel_script_protocol/step.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_script {

// The args member of an input step recorded from a password field; its text is never recorded.
inline constexpr std::string_view recorded_secret_arg = "recorded_secret";

struct Recorder {
    bool recording { false };
    bool log_actions { false };
    std::vector<qel_script_protocol::Step> steps;
    std::vector<std::optional<std::string>> labels;
    std::optional<uint64_t> pending_input_pass;
    std::optional<std::string> last_click_id;
    // The text field whose focus the recording last wrote, until it loses focus: typing into any other field writes
    // that field's focus first (a field focused before its id was known, as when a window opens, gets one too).
    std::optional<std::string> focused_field;
    std::optional<std::filesystem::path> file;
    uint64_t revision { 0 };
};

// What the recorder needs to know of the node an event reached.
struct RecordedNode {
    std::optional<std::string> id;
    std::optional<std::string> label;
    // A text field that hides what is typed.
    bool secret { false };
    // A node that takes typed text: its gaining focus is recorded, so a replay types where the user typed.
    bool takes_text { false };
};

// The thread's recorder (created idle on first use).
Recorder& recorder_state();

// Starts recording into `file` (written at once with the empty document, mode 0600) and installs the observers.
void start_recording(const std::filesystem::path& file);
// Switches on logging of actions and installs the observers.
void start_logging_actions();

// The observers: the node-event observer looks the node up in the tree; the route observer takes the route.
void record_node_event(uint64_t target, const qel_core::tree::EventPayload& payload);
void record_route_change(std::string_view route, std::optional<std::string_view> label);
// The node-event observer over facts already known, at a given pump pass.
void record_node_action(const RecordedNode& node, const qel_core::tree::EventPayload& payload, uint64_t pump_pass);
void record_route_action(std::string_view route, std::optional<std::string_view> label, uint64_t pump_pass);

// The echo line of one action, without its line break.
std::string recorded_step_line(
    const qel_script_protocol::Step& step, const std::optional<std::string>& label, bool recording);
void push_recorded_step(Recorder& recorder, qel_script_protocol::Step step, std::optional<std::string> label);
void save_recording(const Recorder& recorder);
std::string annotate_recorded_document(
    const std::vector<qel_script_protocol::Step>& steps, const std::vector<std::optional<std::string>>& labels);

} // namespace qel_script
