// Session-bus messages: the record every part of the bus client uses, its checks and little-endian encoding, the
// decoding of received messages in either byte order, and the framing that cuts one message out of a byte stream.
// Framing reads whole frames of at most 128 MiB and refuses larger ones before reading their bytes.
#pragma once

#include "qel_platform_linux/dbus/bus_error.hpp"
#include "qel_platform_linux/dbus/bus_value.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_platform_linux::dbus {

inline constexpr size_t max_message_length = 128u << 20;
inline constexpr uint8_t no_reply_expected = 0x01;

// On the wire: the type codes 1 to 4.
enum class MessageKind : uint8_t {
    MethodCall,
    MethodReturn,
    Error,
    Signal,
};

std::string_view message_kind_name(MessageKind kind);

struct BusMessage {
    MessageKind kind { MessageKind::MethodCall };
    uint8_t flags { 0 };
    uint32_t serial { 0 }; // assigned by the connection when sending
    std::optional<uint32_t> reply_serial;
    std::optional<std::string> path;
    std::optional<std::string> interface;
    std::optional<std::string> member;
    std::optional<std::string> error_name;
    std::optional<std::string> destination;
    std::optional<std::string> sender; // only on received messages
    std::vector<BusValue> body;

    friend bool operator==(const BusMessage&, const BusMessage&) = default;
};

bool is_valid_interface_name(std::string_view name);
bool is_valid_member_name(std::string_view name);
bool is_valid_bus_name(std::string_view name);

[[nodiscard]] BusResult<std::vector<uint8_t>> encode_message(const BusMessage& message);
// `bytes` hold exactly one message.
[[nodiscard]] BusResult<BusMessage> decode_message(std::span<const uint8_t> bytes);

BusMessage method_call_message(std::optional<std::string> destination, std::string path,
    std::optional<std::string> interface, std::string member, std::vector<BusValue> body);
BusMessage signal_message(std::string path, std::string interface, std::string member, std::vector<BusValue> body);
BusMessage error_reply_message(const BusMessage& call, std::string error_name, std::string text);

// A failure of reading a frame from a socket, as an input/output error.
struct FrameError {
    enum class Kind : uint8_t {
        EndOfStream,
        System, // a read error, the receive time-out included
        InvalidData, // "unknown byte order mark", "message too long"
        // A frame within the protocol's bounds whose bytes were read and thrown away; the next frame follows.
        Skipped,
    };
    Kind kind;
    std::string text;
};

// Reads exactly the bytes of one message from the socket, blocking. A frame longer than `kept` bytes (but within the
// protocol's 128 MiB), or one there is no memory for, is read past and not kept.
[[nodiscard]] std::expected<std::vector<uint8_t>, FrameError> read_frame(int fd, size_t kept = max_message_length);

} // namespace qel_platform_linux::dbus
