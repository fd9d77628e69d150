/*
 * Decodes an incoming request made of a token and a step, and writes replies as compact JSON.
 * Decoding parses the text with a position log, picks out the two parts, then hands the step to
 * the step decoder and turns its error into text with a line and column. Replies are appended
 * piece by piece to a caller's string, so the code fixes the field order. The base64 encoder
 * stands apart from both.
 */
#include "qel_script_protocol/protocol.hpp"

#include "qel_base/number_text.hpp"
#include "qel_script_protocol/json_text.hpp"
#include "qel_script_protocol/step_decode.hpp"

namespace qel_script_protocol {

std::string_view interaction_class_text(InteractionClass value)
{
    switch (value) {
    case InteractionClass::Interaction:
        return "interaction";
    case InteractionClass::Assertion:
        return "assertion";
    case InteractionClass::Observed:
        return "observed";
    case InteractionClass::Negative:
        return "negative";
    }
    // Reached only for a value outside the enumeration.
    return "interaction";
}

std::expected<Request, std::string> decode_request(std::string_view text)
{
    PositionLog log;
    auto value = read_json_text(text, &log);
    if (!value)
        return std::unexpected(value.error().text());
    // A successful parse has logged the root under the empty path; its end is where errors about
    // the request as a whole are placed.
    TextPosition end = log.value_ends.count({}) ? log.value_ends.at({}) : TextPosition {};
    auto at_end = [&](std::string message) { return std::unexpected(message + position_suffix(end)); };

    const qel::JsonValue* token = nullptr;
    const qel::JsonValue* step = nullptr;
    size_t step_index = 0;
    if (auto object = value->as_object()) {
        // The parser logs one entry per member of the root object in the same order, so index i
        // fits both.
        const auto& members = log.members.at({});
        for (size_t i = 0; i < object->size(); ++i) {
            const auto& [name, member] = (*object)[i];
            // Points at the variable to fill; names other than these two are skipped without
            // error.
            const qel::JsonValue** slot = name == "token" ? &token : name == "step" ? &step : nullptr;
            if (!slot)
                continue;
            // A filled slot means the name came before, so a second `token` or `step` fails at its
            // own key.
            if (*slot)
                return std::unexpected("duplicate field `" + name + "`" + position_suffix(members[i].key_end));
            *slot = &member;
            if (slot == &step)
                step_index = i;
        }
        if (!token)
            return at_end("missing field `token`");
        if (!step)
            return at_end("missing field `step`");
    } else if (auto array = value->as_array()) {
        // The array form is positional: token first, then step, with nothing left out or added.
        if (array->size() != 2) {
            return at_end(
                "invalid length " + qel::format_integer(array->size()) + ", expected struct Request with 2 elements");
        }
        token = &(*array)[0];
        step = &(*array)[1];
        step_index = 1;
    } else {
        return at_end("invalid type: " + describe_json_value(*value) + ", expected struct Request");
    }
    // Checked before the step is decoded, so with both wrong the token error wins.
    if (!token->as_string())
        return at_end("invalid type: " + describe_json_value(*token) + ", expected a string");
    auto decoded = decode_step(*step);
    // The decoder knows places only within the step; the path `{ step_index }` tells the log which
    // part of the root that was.
    if (!decoded)
        return std::unexpected(positioned_step_error(decoded.error(), log, { step_index }));
    return Request { *token->as_string(), std::move(*decoded) };
}

void write_json_string(std::string& out, std::string_view text)
{
    // Dumping through `Json` supplies quotes and escapes; invalid UTF-8 is replaced instead of
    // throwing.
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write_memory_sample(std::string& out, const MemorySample& sample)
{
    out += "{\"bytes\":";
    // A missing byte count stays visible as `null` and is not left out.
    out += sample.bytes ? qel::format_integer(*sample.bytes) : std::string("null");
    out += ",\"metric\":";
    write_json_string(out, sample.metric);
    out += '}';
}

// Appends to `out` without clearing it. Optional fields appear only when set, while `ok`,
// `retryable` and `screenshot_unsupported` are written every time.
void write_step_reply(std::string& out, const StepReply& reply)
{
    auto flag = [](bool value) { return value ? "true" : "false"; };
    out += '{';
    // The comma that closes this part is valid because `ok` always follows.
    if (!reply.id_evidence.empty()) {
        out += "\"id_evidence\":[";
        for (size_t i = 0; i < reply.id_evidence.size(); ++i) {
            if (i)
                out += ',';
            out += "{\"family\":";
            write_json_string(out, reply.id_evidence[i].family);
            out += ",\"class\":\"";
            out += interaction_class_text(reply.id_evidence[i].interaction_class);
            out += "\"}";
        }
        out += "],";
    }
    out += "\"ok\":";
    out += flag(reply.ok);
    if (reply.error) {
        out += ",\"error\":";
        write_json_string(out, *reply.error);
    }
    out += ",\"retryable\":";
    out += flag(reply.retryable);
    if (reply.png_base64) {
        out += ",\"png_base64\":";
        write_json_string(out, *reply.png_base64);
    }
    out += ",\"screenshot_unsupported\":";
    out += flag(reply.screenshot_unsupported);
    if (reply.capture_revision) {
        out += ",\"capture_revision\":";
        out += qel::format_integer(*reply.capture_revision);
    }
    if (reply.fast_animations) {
        out += ",\"fast_animations\":";
        out += flag(*reply.fast_animations);
    }
    if (reply.data) {
        out += ",\"data\":";
        out += reply.data->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    if (reply.memory_sample) {
        out += ",\"memory_sample\":";
        write_memory_sample(out, *reply.memory_sample);
    }
    // Left out altogether when false.
    if (reply.main_thread_stalled)
        out += ",\"main_thread_stalled\":true";
    out += '}';
}

std::string step_reply_json(const StepReply& reply)
{
    std::string out;
    out.reserve(128);
    write_step_reply(out, reply);
    return out;
}

// Uses the standard alphabet with padding; three bytes become four characters of six bits each.
std::string base64_encode(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The `uint8_t` casts stop a signed `char` of 0x80 or more from spreading sign bits over
        // the group.
        uint32_t group
            = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        out += alphabet[group & 63];
    }
    size_t rest = bytes.size() - i;
    // One byte fills two characters, the last four bits being zero: `M` gives `TQ==`.
    if (rest == 1) {
        uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        // Two bytes fill three characters: `Ma` gives `TWE=`.
        uint32_t group = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        out += '=';
    }
    return out;
}

} // namespace qel_script_protocol
