// The step executor: runs one automation step on the interface thread against the live node tree and answers it
// with one reply. It never waits: a condition not yet true is a retryable failure that the caller repeats. All it
// knows of the interface comes from the node queries; all it does goes back as node events or framework services.
#pragma once

#include "qel_core/conformance.hpp"
#include "qel_core/tree/native_tree.hpp"
#include "qel_script_protocol/protocol.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_script {

using qel_core::tree::NodeId;
using qel_script_protocol::Step;
using qel_script_protocol::StepReply;

// Node queries: one tree access each (take, one operation, release, pump when dirty, flush).
std::optional<NodeId> find_node_by_id(std::string_view id);
std::optional<qel_core::tree::Rect> node_frame(NodeId node);
std::optional<qel_core::tree::NodeSnapshot> node_probe(NodeId node);
std::optional<qel_core::tree::NativeState> native_state(NodeId node);
std::optional<std::string> node_kind(NodeId node);
bool transitions_settled();
std::vector<std::string> mounted_ids();
// What the framework set for each live identified node's accessibility, beside what its widget reports, in slot order.
std::vector<qel_core::tree::IdentifiedNode> accessibility_records();

// Id operations: the node, or a retryable failure reply naming the quoted id.
std::variant<NodeId, StepReply> resolve_node(std::string_view id);
std::variant<NodeId, StepReply> require_visible(std::string_view id);
std::variant<qel_core::tree::NodeSnapshot, StepReply> read_probe(std::string_view id);
std::optional<StepReply> send_node_event(std::string_view id, qel_core::tree::EventPayload payload);

// Shared utilities.
struct Modifiers {
    bool shift { false };
    bool primary { false };
    bool alt { false };
};
Modifiers parse_modifiers(const std::vector<std::string>& names);
std::optional<uint8_t> width_class_from_name(std::string_view name);
std::optional<uint8_t> height_class_from_name(std::string_view name);
struct Color {
    uint8_t red { 0 };
    uint8_t green { 0 };
    uint8_t blue { 0 };
};
std::optional<Color> parse_hex_color(std::string_view text);
// The text a message key gives in the current locale with a step's arguments: numbers reach the message as numbers,
// texts as texts, any other value as its compact JSON text. A key no catalog holds gives "⟨key⟩".
std::string localize_with_json_args(std::string_view key, const std::optional<qel_script_protocol::Json>& args);

StepReply execute_step(const Step& step, uint32_t capture_revision);
// The one entry for callers: the executor's reply with id evidence and the motion flag added.
StepReply case_runner(const Step& step, uint32_t capture_revision);

// The id catalog document the id_catalog step answers with: its declarations in catalog order, keys in byte order.
qel_script_protocol::Json write_id_declaration(const qel_core::conformance::ConformanceFamily& family);
qel_script_protocol::Json write_id_catalog_document(std::span<const qel_core::conformance::ConformanceFamily> catalog);

} // namespace qel_script
