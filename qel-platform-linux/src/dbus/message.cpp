/*
 * Builds, encodes, decodes and receives D-Bus messages. The factory functions fill in a
 * BusMessage, and encode_message checks it and lays out the header, the header fields and the
 * body. In the other direction read_frame takes one whole message off a socket, in the form
 * decode_message expects. The numeric field codes used by the encoder and the decoder must agree,
 * and both rely on the body starting at a multiple of 8. Errors in a frame are split by kind, so
 * that a skipped message can be told apart from a broken stream.
 */
#include "qel_platform_linux/dbus/message.hpp"

#include "qel_platform_linux/dbus/marshal.hpp"

#include "qel_base/debug_quote.hpp"
#include "qel_base/try.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <sys/socket.h>

namespace qel_platform_linux::dbus {

namespace {

bool is_name_char(char c)
{
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Elements separated by ".", at least two, each non-empty and made of `allowed` characters.
template<typename Allowed> bool dotted_elements(std::string_view name, bool digit_may_lead, Allowed allowed)
{
    size_t elements = 0;
    while (true) {
        size_t dot = name.find('.');
        std::string_view element = name.substr(0, dot);
        // Catches a leading, doubled or trailing dot, since each leaves an empty element: "a." is
        // split into "a" and "".
        if (element.empty() || (!digit_may_lead && is_digit(element[0])))
            return false;
        for (char c : element) {
            if (!allowed(c))
                return false;
        }
        ++elements;
        if (dot == std::string_view::npos)
            break;
        name.remove_prefix(dot + 1);
    }
    return elements >= 2;
}

} // namespace

std::string_view message_kind_name(MessageKind kind)
{
    switch (kind) {
    case MessageKind::MethodCall:
        return "MethodCall";
    case MessageKind::MethodReturn:
        return "MethodReturn";
    case MessageKind::Error:
        return "Error";
    case MessageKind::Signal:
        return "Signal";
    }
    return {};
}

// Error names follow the same rules, so check_message uses this for them as well.
bool is_valid_interface_name(std::string_view name)
{
    return name.size() < 256 && dotted_elements(name, false, is_name_char);
}

bool is_valid_member_name(std::string_view name)
{
    if (name.empty() || name.size() > 255 || is_digit(name[0]))
        return false;
    for (char c : name) {
        if (!is_name_char(c))
            return false;
    }
    return true;
}

bool is_valid_bus_name(std::string_view name)
{
    if (name.empty() || name.size() > 255)
        return false;
    // In a name that starts with a colon, elements may begin with a digit, so ":1.42" is valid and
    // "1.42" is not. The colon is removed before splitting but counts towards the 255 bytes.
    bool unique = name[0] == ':';
    if (unique)
        name.remove_prefix(1);
    return dotted_elements(name, unique, [](char c) { return is_name_char(c) || c == '-'; });
}

namespace {

// First requires the fields that the kind cannot do without, then checks the form of those that
// are set. It runs when a message is encoded; a decoded message can come back with any of these
// optional fields unset.
[[nodiscard]] BusResult<void> check_message(const BusMessage& message)
{
    auto missing = [&](std::string_view what) {
        return protocol_error(fmt::format("{} without {}", message_kind_name(message.kind), what));
    };
    switch (message.kind) {
    case MessageKind::MethodCall:
        if (!message.path)
            return missing("a path");
        if (!message.member)
            return missing("a member");
        break;
    case MessageKind::MethodReturn:
        if (!message.reply_serial)
            return missing("a reply serial");
        break;
    case MessageKind::Error:
        if (!message.error_name || !message.reply_serial)
            return missing("an error name and reply serial");
        break;
    case MessageKind::Signal:
        if (!message.path || !message.interface || !message.member)
            return missing("a path, interface and member");
        break;
    }
    if (message.path && !is_valid_object_path(*message.path))
        return protocol_error(fmt::format("invalid object path {}", qel::quoted(*message.path)));
    if (message.interface && !is_valid_interface_name(*message.interface))
        return protocol_error(fmt::format("invalid interface name {}", qel::quoted(*message.interface)));
    if (message.error_name && !is_valid_interface_name(*message.error_name))
        return protocol_error(fmt::format("invalid error name {}", qel::quoted(*message.error_name)));
    if (message.member && !is_valid_member_name(*message.member))
        return protocol_error(fmt::format("invalid member name {}", qel::quoted(*message.member)));
    if (message.destination && !is_valid_bus_name(*message.destination))
        return protocol_error(fmt::format("invalid bus name {}", qel::quoted(*message.destination)));
    return {};
}

// Builds one "(yv)" struct, the element type encode_message declares for the field array. Another
// shape would make write_value refuse the array.
BusValue header_field(uint8_t code, BusValue value)
{
    std::vector<BusValue> fields;
    fields.push_back(BusValue::byte(code));
    fields.push_back(BusValue::variant(std::move(value)));
    return BusValue::structure(std::move(fields));
}

} // namespace

BusResult<std::vector<uint8_t>> encode_message(const BusMessage& message)
{
    QEL_TRY(check_message(message));

    // The body is written first, into its own buffer, because the header has to state its length
    // and signature. Its offsets start at 0, which gives correct padding only because the header
    // is later padded to a multiple of 8.
    ValueWriter body(ByteOrder::Little);
    std::string body_signature;
    for (const auto& value : message.body) {
        QEL_TRY(write_value(body, value, 0));
        body_signature += value_signature(value);
    }
    // Each value adds its own type, so many small values together can still exceed the 255-byte
    // limit.
    QEL_TRY(validate_signature(body_signature));
    if (body.position() > UINT32_MAX)
        return protocol_error("body too long");

    std::vector<BusValue> fields;
    if (message.path)
        fields.push_back(header_field(1, BusValue::object_path(*message.path)));
    if (message.interface)
        fields.push_back(header_field(2, BusValue::string(*message.interface)));
    if (message.member)
        fields.push_back(header_field(3, BusValue::string(*message.member)));
    if (message.error_name)
        fields.push_back(header_field(4, BusValue::string(*message.error_name)));
    if (message.reply_serial)
        fields.push_back(header_field(5, BusValue::uint32(*message.reply_serial)));
    if (message.destination)
        fields.push_back(header_field(6, BusValue::string(*message.destination)));
    if (message.sender)
        fields.push_back(header_field(7, BusValue::string(*message.sender)));
    // A message without a body carries no signature field, and decode_message reads a missing
    // signature as an empty body.
    if (!body_signature.empty())
        fields.push_back(header_field(8, BusValue::signature(body_signature)));

    ValueWriter writer(ByteOrder::Little);
    writer.put_u8('l');
    // The wire type starts at 1 and the enum at 0; decode_message subtracts the 1 again.
    writer.put_u8(uint8_t(message.kind) + 1);
    writer.put_u8(message.flags);
    writer.put_u8(1);
    // No align call is needed: the four single bytes before it put this number at offset 4 and the
    // serial at offset 8.
    writer.put_u32(uint32_t(body.position()));
    writer.put_u32(message.serial);
    QEL_TRY(write_value(writer, BusValue::array("(yv)", std::move(fields)), 0));
    // This padding belongs neither to the field array's length nor to the body length.
    writer.align(8);
    if (writer.position() + body.position() > max_message_length)
        return protocol_error("message longer than 128 MiB");
    writer.put_bytes(std::span<const uint8_t>(body.bytes()));
    return writer.take_bytes();
}

// Expects exactly one message, without bytes before or after it. The first four bytes are read by
// index, and the rest goes through the reader in the order given by the first byte.
BusResult<BusMessage> decode_message(std::span<const uint8_t> bytes)
{
    if (bytes.empty() || (bytes[0] != 'l' && bytes[0] != 'B'))
        return protocol_error("unknown byte order mark");
    if (bytes.size() < 4)
        return protocol_error("message truncated");
    ValueReader reader(bytes, bytes[0] == 'B' ? ByteOrder::Big : ByteOrder::Little, 1);
    uint8_t type = bytes[1];
    if (type < 1 || type > 4)
        return protocol_error(fmt::format("unknown message type {}", type));
    if (bytes[3] != 1)
        return protocol_error(fmt::format("unsupported protocol version {}", bytes[3]));

    BusMessage message;
    message.kind = MessageKind(type - 1);
    message.flags = bytes[2];
    // Starts after the four single-byte fields but still spans the whole message, so alignment is
    // counted from the message start.
    reader = ValueReader(bytes, reader.order(), 4);
    auto body_length = QEL_TRY(reader.get_u32());
    auto serial = QEL_TRY(reader.get_u32());
    message.serial = serial;
    auto fields = QEL_TRY(read_value(reader, "a(yv)", 0));

    std::optional<std::string> body_signature;
    // The pointer cannot be null: read_value returns either an error or an array for this type.
    for (const auto& element : fields.get_if<BusArray>()->items) {
        auto* field = element.get_if<BusStruct>();
        if (!field || field->fields.size() != 2)
            continue;
        auto* code = field->fields[0].get_if<uint8_t>();
        auto* variant = field->fields[1].get_if<BusVariant>();
        if (!code || !variant)
            continue;
        const BusValue& value = *variant->inner;
        // Copies the text out, looking through nested variants. A field whose value is not text
        // ends up unset instead of failing the message, and when a field is repeated the last one
        // counts.
        auto text = [&]() -> std::optional<std::string> {
            auto found = value.text_through_variants();
            return found ? std::optional<std::string>(std::string(*found)) : std::nullopt;
        };
        switch (*code) {
        case 1:
            message.path = text();
            break;
        case 2:
            message.interface = text();
            break;
        case 3:
            message.member = text();
            break;
        case 4:
            message.error_name = text();
            break;
        case 5:
            if (auto* reply_serial = value.get_if<uint32_t>())
                message.reply_serial = *reply_serial;
            break;
        case 6:
            message.destination = text();
            break;
        case 7:
            message.sender = text();
            break;
        case 8:
            body_signature = text();
            break;
        case 9:
            // A count of zero is harmless and accepted; any other count announces descriptors,
            // which are refused.
            if (auto* count = value.get_if<uint32_t>(); count && *count != 0)
                return protocol_error("unix fds were not negotiated");
            break;
        default:
            break;
        }
    }

    QEL_TRY(reader.align(8));
    // The body must fill the rest of the buffer exactly. The subtraction cannot wrap, because
    // align fails before the position passes the end.
    if (bytes.size() - reader.position() != body_length)
        return protocol_error("body length does not match the header");
    if (body_signature && !body_signature->empty()) {
        QEL_TRY(validate_signature(*body_signature));
        std::string_view rest = *body_signature;
        while (!rest.empty()) {
            // Dereferenced without a check because validate_signature has just parsed the same
            // types in the same way.
            size_t length = *complete_type_length(rest, 0);
            auto value = QEL_TRY(read_value(reader, rest.substr(0, length), 0));
            message.body.push_back(std::move(value));
            rest.remove_prefix(length);
        }
    }
    // Also catches body bytes that come with no signature, since nothing has read them by this
    // point.
    if (reader.position() != bytes.size())
        return protocol_error("body shorter than its length");
    return message;
}

// Sets neither serial nor flags; encode_message writes whatever serial the message holds at that
// time. The names are not checked until then either.
BusMessage method_call_message(std::optional<std::string> destination, std::string path,
    std::optional<std::string> interface, std::string member, std::vector<BusValue> body)
{
    BusMessage message;
    message.kind = MessageKind::MethodCall;
    message.destination = std::move(destination);
    message.path = std::move(path);
    message.interface = std::move(interface);
    message.member = std::move(member);
    message.body = std::move(body);
    return message;
}

BusMessage signal_message(std::string path, std::string interface, std::string member, std::vector<BusValue> body)
{
    BusMessage message;
    message.kind = MessageKind::Signal;
    message.path = std::move(path);
    message.interface = std::move(interface);
    message.member = std::move(member);
    message.body = std::move(body);
    return message;
}

// Turns the call around: its sender becomes the destination and its serial the reply serial. If
// the call has no sender, the destination stays unset, which check_message permits for an error.
BusMessage error_reply_message(const BusMessage& call, std::string error_name, std::string text)
{
    BusMessage message;
    message.kind = MessageKind::Error;
    message.flags = no_reply_expected;
    message.destination = call.sender;
    message.reply_serial = call.serial;
    message.error_name = std::move(error_name);
    message.body.push_back(BusValue::string(std::move(text)));
    return message;
}

namespace {

// Loops because recv may deliver fewer bytes than asked for. A size of 0 returns without calling
// recv, whose result of 0 would otherwise be taken for the end of the stream.
[[nodiscard]] std::expected<void, FrameError> read_exact(int fd, uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t got = ::recv(fd, data, size, 0);
        if (got == 0)
            return std::unexpected(FrameError { FrameError::Kind::EndOfStream, "end of stream" });
        if (got < 0) {
            // A signal interrupted the call before any data arrived, so it is simply repeated.
            // Other errors, including EAGAIN on a non-blocking socket, end the read, and the bytes
            // already taken are not given back.
            if (errno == EINTR)
                continue;
            return std::unexpected(FrameError { FrameError::Kind::System, std::strerror(errno) });
        }
        data += got;
        size -= size_t(got);
    }
    return {};
}

// Reads `size` bytes without keeping them.
[[nodiscard]] std::expected<void, FrameError> skip_exact(int fd, size_t size)
{
    std::array<uint8_t, 64 * 1024> chunk;
    while (size > 0) {
        size_t part = std::min(size, chunk.size());
        QEL_TRY(read_exact(fd, chunk.data(), part));
        size -= part;
    }
    return {};
}

} // namespace

// Reads one message and leaves the socket at the start of the next. The first 16 bytes, which end
// with the length of the field array, are enough to work out the total size. After an InvalidData
// error the rest of the message is still unread, so the stream is no longer at a message boundary.
std::expected<std::vector<uint8_t>, FrameError> read_frame(int fd, size_t kept)
{
    std::vector<uint8_t> frame(16);
    QEL_TRY(read_exact(fd, frame.data(), 16));
    if (frame[0] != 'l' && frame[0] != 'B')
        return std::unexpected(FrameError { FrameError::Kind::InvalidData, "unknown byte order mark" });
    auto number = [&](size_t at) {
        uint32_t value;
        std::memcpy(&value, frame.data() + at, 4);
        return frame[0] == 'B' ? std::byteswap(value) : value;
    };
    uint64_t body_length = number(4);
    uint64_t fields_length = number(12);
    auto too_long = std::unexpected(FrameError { FrameError::Kind::InvalidData, "message too long" });
    // Both lengths are limited before they are added; with 64-bit arithmetic the sum below cannot
    // overflow.
    if (body_length > max_message_length || fields_length > max_message_length)
        return too_long;
    // The fields are rounded up to a multiple of 8 and the body is not: fields of 109 bytes and a
    // body of 20 give 16 + 112 + 20 = 148.
    uint64_t total = 16 + (fields_length + 7) / 8 * 8 + body_length;
    if (total > max_message_length)
        return too_long;
    // Drains the rest of the message before reporting Skipped, so the caller can go on with the
    // next one. If draining fails, that error is returned instead.
    auto skipped = [&](std::string text) -> std::expected<std::vector<uint8_t>, FrameError> {
        QEL_TRY(skip_exact(fd, size_t(total - 16)));
        return std::unexpected(FrameError { FrameError::Kind::Skipped, std::move(text) });
    };
    if (total > kept)
        return skipped(fmt::format("a message of {} bytes is over the {} bytes one may hold here", total, kept));
    // A failed resize leaves the 16 bytes already read in place, and the message can still be
    // drained.
    try {
        frame.resize(size_t(total));
    } catch (const std::bad_alloc&) {
        return skipped(fmt::format("no memory for a message of {} bytes", total));
    }
    QEL_TRY(read_exact(fd, frame.data() + 16, size_t(total - 16)));
    return frame;
}

} // namespace qel_platform_linux::dbus
