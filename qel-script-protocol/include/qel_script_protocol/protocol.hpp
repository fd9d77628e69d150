// The loopback automation protocol's records: one request per line ({token, step}), one reply per line (StepReply),
// memory samples, and their JSON forms. Every request line is outside input: the reader is bounded in nesting and
// the caller bounds the line length. Never logs.
#pragma once

#include "qel_script_protocol/step.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_script_protocol {

enum class InteractionClass : uint8_t {
    Interaction = 0,
    Assertion = 1,
    Observed = 2,
    Negative = 3,
};
std::string_view interaction_class_text(InteractionClass value);

struct IdEvidence {
    std::string family;
    InteractionClass interaction_class { InteractionClass::Interaction };
    friend bool operator==(const IdEvidence&, const IdEvidence&) = default;
};

struct MemorySample {
    std::optional<uint64_t> bytes;
    std::string metric { "resident_set" };
    friend bool operator==(const MemorySample&, const MemorySample&) = default;
};

struct StepReply {
    std::vector<IdEvidence> id_evidence;
    bool ok { false };
    std::optional<std::string> error;
    bool retryable { false };
    std::optional<std::string> png_base64;
    bool screenshot_unsupported { false };
    std::optional<uint32_t> capture_revision;
    std::optional<bool> fast_animations;
    std::optional<Json> data;
    std::optional<MemorySample> memory_sample;
    bool main_thread_stalled { false };
    // Not written: the failure waits for a render checkpoint or a host frame, so a retry follows sooner.
    bool render_pending { false };

    static StepReply pass()
    {
        StepReply reply;
        reply.ok = true;
        return reply;
    }
    static StepReply failure(std::string message, bool retryable)
    {
        StepReply reply;
        reply.error = std::move(message);
        reply.retryable = retryable;
        return reply;
    }
};

inline StepReply failure_reply(std::string message, bool retryable)
{
    return StepReply::failure(std::move(message), retryable);
}

struct Request {
    std::string token;
    Step step;
};

// Reads one request from the trimmed text of a line; the error is the reader's description with its position.
[[nodiscard]] std::expected<Request, std::string> decode_request(std::string_view text);

void write_step_reply(std::string& out, const StepReply& reply);
void write_memory_sample(std::string& out, const MemorySample& sample);
std::string step_reply_json(const StepReply& reply);

// A JSON string literal with standard escaping; non-ASCII as is, invalid UTF-8 replaced.
void write_json_string(std::string& out, std::string_view text);

std::string base64_encode(std::string_view bytes);

} // namespace qel_script_protocol
