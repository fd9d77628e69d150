/*
 * Checks the D-Bus message codec and the frame reader against byte counts, layouts and error texts
 * written out by hand. The encoding tests start from a valid message, change one thing and compare
 * the error text. The decoding tests do the same with bytes, taken from the encoder or laid out by
 * raw_message where the encoder would refuse them. The framing test runs read_frame over socket
 * pairs, where order matters: what one read leaves on the socket is where the next one starts.
 */
#include "qel_platform_linux/dbus/marshal.hpp"
#include "qel_platform_linux/dbus/message.hpp"

#include "fake_bus_peer.hpp"

#include "qel_base/debug_quote.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sys/socket.h>

using namespace qel_platform_linux::dbus;

namespace {

BusMessage hello_message()
{
    BusMessage hello
        = method_call_message("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {});
    // The byte comparison of the encoded header relies on this value: it shows up as 1, 0, 0, 0 at
    // offset 8.
    hello.serial = 1;
    return hello;
}

// Folds both outcomes into one string, so one kind of expectation covers success and failure. The
// detail is the bare reason, without the prefix that text() puts before it.
std::string encode_error(const BusMessage& message)
{
    auto bytes = encode_message(message);
    return bytes ? "ok" : bytes.error().detail;
}

std::string decode_error(const std::vector<uint8_t>& bytes)
{
    auto message = decode_message(bytes);
    return message ? "ok" : message.error().detail;
}

// A message laid out by hand in either byte order, with any header fields.
std::vector<uint8_t> raw_message(ByteOrder order, uint8_t type, uint32_t serial, std::vector<BusValue> fields,
    const std::vector<BusValue>& body, std::optional<uint32_t> body_length = std::nullopt)
{
    // The body gets its own writer, starting at offset 0. Its padding still fits the whole
    // message, because the header is padded to a multiple of 8 before the body is appended and no
    // D-Bus type aligns to more than 8.
    ValueWriter body_writer(order);
    for (const auto& value : body)
        EXPECT_TRUE(write_value(body_writer, value));
    ValueWriter writer(order);
    // Type, flags and protocol version follow the byte order mark, one byte each. The body length
    // comes before the body on the wire, which is why the body had to be written first.
    writer.put_u8(order == ByteOrder::Big ? 'B' : 'l');
    writer.put_u8(type);
    writer.put_u8(0);
    writer.put_u8(1);
    writer.put_u32(body_length.value_or(uint32_t(body_writer.position())));
    writer.put_u32(serial);
    // Written as an ordinary array value, so its length lands at offset 12 and the first field at
    // offset 16.
    EXPECT_TRUE(write_value(writer, BusValue::array("(yv)", std::move(fields))));
    writer.align(8);
    writer.put_bytes(std::span<const uint8_t>(body_writer.bytes()));
    return writer.take_bytes();
}

// The variant carries whatever type the value has, so a test can pair a field code with a type
// that does not belong to it.
BusValue field(uint8_t code, BusValue value)
{
    return BusValue::structure({ BusValue::byte(code), BusValue::variant(std::move(value)) });
}

// Reads the header's field array back and returns the codes in wire order. Offset 12 is where the
// array's length sits, after four single bytes and two 4-byte numbers. It expects a well-formed
// little-endian message.
std::vector<uint8_t> field_codes(const std::vector<uint8_t>& bytes)
{
    ValueReader reader(bytes, ByteOrder::Little, 12);
    std::vector<uint8_t> codes;
    auto fields = read_value(reader, "a(yv)");
    for (const auto& item : fields->get_if<BusArray>()->items)
        codes.push_back(*item.get_if<BusStruct>()->fields[0].get_if<uint8_t>());
    return codes;
}

} // namespace

TEST(BusMessageEncoding, HelloIsExactly128Bytes)
{
    auto bytes = encode_message(hello_message());
    ASSERT_TRUE(bytes) << bytes.error().text();
    // The fields start at 16 and take 109 bytes, which ends at 125. Three bytes of padding bring
    // the header to a multiple of 8, and there is no body after it.
    ASSERT_EQ(bytes->size(), 128u);
    EXPECT_EQ((std::vector<uint8_t>(bytes->begin(), bytes->begin() + 16)),
        (std::vector<uint8_t> { 'l', 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 109, 0, 0, 0 }));
    // Path, interface and member take 30, 29 and 14 bytes and are padded to 32, 32 and 16. The
    // destination adds 29, so 32 + 32 + 16 + 29 = 109, the array length checked above.
    EXPECT_EQ(field_codes(*bytes), (std::vector<uint8_t> { 1, 2, 3, 6 }));
    EXPECT_EQ((std::vector<uint8_t>(bytes->end() - 3, bytes->end())), (std::vector<uint8_t> { 0, 0, 0 }));
    EXPECT_EQ(*decode_message(*bytes), hello_message());
}

TEST(BusMessageEncoding, RequiredFieldsAndNames)
{
    BusMessage call = method_call_message(std::nullopt, "/a", std::nullopt, "M", {});
    // Takes the message by value, so each change applies to a fresh copy of the valid call and no
    // case sees another's change.
    auto with = [](BusMessage message, auto change) {
        change(message);
        return encode_error(message);
    };
    EXPECT_EQ(with(call, [](BusMessage& m) { m.path.reset(); }), "MethodCall without a path");
    EXPECT_EQ(with(call, [](BusMessage& m) { m.member.reset(); }), "MethodCall without a member");
    EXPECT_EQ(
        with(call, [](BusMessage& m) { m.kind = MessageKind::MethodReturn; }), "MethodReturn without a reply serial");
    EXPECT_EQ(with(call,
                  [](BusMessage& m) {
                      m.kind = MessageKind::Error;
                      m.reply_serial = 1;
                  }),
        "Error without an error name and reply serial");
    // Path and interface are present and only the member is missing, yet the error names all
    // three: one check covers what a signal needs.
    EXPECT_EQ(with(call,
                  [](BusMessage& m) {
                      m.kind = MessageKind::Signal;
                      m.interface = "a.b";
                      m.member.reset();
                  }),
        "Signal without a path, interface and member");

    // A name needs at least two elements joined by dots, none of them empty. Elements may start
    // with a digit only in a name that begins with a colon. The two long names sit on either side
    // of the limit: 3 + 253 = 256 bytes is refused, 3 + 252 = 255 is accepted.
    const std::pair<std::string, bool> destinations[] = {
        { ":1.42", true },
        { "org.example-x.Y", true },
        { ":1a.b", true },
        { "1a.b", false },
        { "org", false },
        { "org..x", false },
        { "", false },
        { "a.b" + std::string(253, 'c'), false },
        { "a.b" + std::string(252, 'c'), true },
    };
    for (const auto& [name, valid] : destinations) {
        EXPECT_EQ(is_valid_bus_name(name), valid) << name;
        EXPECT_EQ(with(call, [&](BusMessage& m) { m.destination = std::string(name); }),
            valid ? "ok" : fmt::format("invalid bus name {}", qel::quoted(name)));
    }
    // A hyphen that passes in a bus name is refused in an interface name, so the two checks cannot
    // share one rule.
    EXPECT_FALSE(is_valid_interface_name("org.example-x.Y"));
    EXPECT_EQ(with(call, [](BusMessage& m) { m.interface = "org.example-x.Y"; }),
        "invalid interface name \"org.example-x.Y\"");
    EXPECT_EQ(with(call, [](BusMessage& m) { m.member = "1x"; }), "invalid member name \"1x\"");
    EXPECT_EQ(with(call, [](BusMessage& m) { m.member = std::string(256, 'm'); }),
        fmt::format("invalid member name {}", qel::quoted(std::string(256, 'm'))));
    EXPECT_EQ(with(call, [](BusMessage& m) { m.path = "/a/"; }), "invalid object path \"/a/\"");
    EXPECT_EQ(with(call,
                  [](BusMessage& m) {
                      m.kind = MessageKind::Error;
                      m.reply_serial = 1;
                      m.error_name = "Nope";
                  }),
        "invalid error name \"Nope\"");
    // Body values are checked during encoding too, and their errors come back through the same
    // result as header errors.
    EXPECT_EQ(with(call, [](BusMessage& m) { m.body.push_back(BusValue::structure({})); }),
        "a struct needs at least one field");
}

TEST(BusMessageEncoding, TheBodySignatureFollowsTheBody)
{
    BusMessage call = method_call_message(std::nullopt, "/a", std::nullopt, "M", {});
    EXPECT_EQ(field_codes(*encode_message(call)), (std::vector<uint8_t> { 1, 3 }));
    call.body = { BusValue::string("x"), BusValue::uint32(5) };
    auto bytes = *encode_message(call);
    EXPECT_EQ(field_codes(bytes), (std::vector<uint8_t> { 1, 3, 8 }));
    auto decoded = *decode_message(bytes);
    // Equal although the call never states a signature: field 8 is worked out from the body when
    // writing and serves to read the body back.
    EXPECT_EQ(decoded, call);
}

TEST(BusMessageDecoding, BothByteOrdersDecodeAlike)
{
    // The number's four bytes all differ, so reading it in the wrong byte order would change the
    // value.
    std::vector<BusValue> body = { BusValue::string("su"), BusValue::uint32(0x01020304),
        BusValue::array(
            "{sv}", { BusValue::dict_entry(BusValue::string("k"), BusValue::variant(BusValue::int64(-1))) }) };
    // Builds a new list for each message, as raw_message takes the fields over. Field 8 has to
    // agree with the body: s, u, then a{sv}.
    auto fields = [] {
        return std::vector<BusValue> { field(1, BusValue::object_path("/a/b")), field(2, BusValue::string("org.x.Y")),
            field(3, BusValue::string("Changed")), field(7, BusValue::string(":1.9")),
            field(8, BusValue::signature("sua{sv}")) };
    };
    auto little = decode_message(raw_message(ByteOrder::Little, 4, 77, fields(), body));
    auto big = decode_message(raw_message(ByteOrder::Big, 4, 77, fields(), body));
    ASSERT_TRUE(little) << little.error().text();
    ASSERT_TRUE(big) << big.error().text();
    EXPECT_EQ(*little, *big);
    EXPECT_EQ(big->serial, 77u);
    EXPECT_EQ(big->sender, ":1.9");
    EXPECT_EQ(big->body, body);
}

TEST(BusMessageDecoding, HeaderFieldsAreTakenLeniently)
{
    // A field of the wrong type is left out instead of failing the message: the reply serial sent
    // as a signed integer and the interface sent as a number both end up unset. A plain string
    // will do for a path, a variant inside the variant is unwrapped, unknown codes are skipped,
    // and of two destinations the later one wins.
    auto decoded = decode_message(raw_message(ByteOrder::Little, 2, 5,
        { field(5, BusValue::int32(3)), field(1, BusValue::string("/as/string")),
            field(3, BusValue::variant(BusValue::string("Nested"))), field(2, BusValue::uint32(1)),
            field(0, BusValue::string("ignored")), field(42, BusValue::string("ignored")),
            field(9, BusValue::uint32(0)), field(6, BusValue::string("a.b")), field(6, BusValue::string("c.d")) },
        {}));
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->kind, MessageKind::MethodReturn);
    // A return without a reply serial still decodes, though the encoder would refuse to write one.
    EXPECT_EQ(decoded->reply_serial, std::nullopt);
    EXPECT_EQ(decoded->path, "/as/string");
    EXPECT_EQ(decoded->member, "Nested");
    EXPECT_EQ(decoded->interface, std::nullopt);
    EXPECT_EQ(decoded->destination, "c.d");

    EXPECT_EQ(decode_error(raw_message(ByteOrder::Little, 1, 5, { field(9, BusValue::uint32(1)) }, {})),
        "unix fds were not negotiated");
}

TEST(BusMessageDecoding, MalformedMessagesAreRefused)
{
    BusMessage call = method_call_message(std::nullopt, "/a", std::nullopt, "M", { BusValue::string("x") });
    auto bytes = *encode_message(call);
    auto extra = bytes;
    extra.push_back(0);
    EXPECT_EQ(decode_error(extra), "body length does not match the header");
    // The body was 6 bytes: a 4-byte length, the x and its NUL. Raising the header's length to 7
    // makes the sizes agree again, but the string now ends one byte before the body does.
    extra[4] += 1;
    EXPECT_EQ(decode_error(extra), "body shorter than its length");
    // A body without a signature field.
    EXPECT_EQ(decode_error(raw_message(ByteOrder::Little, 4, 1, {}, { BusValue::uint32(1) })),
        "body shorter than its length");

    auto with_byte = [&](size_t index, uint8_t value) {
        auto changed = bytes;
        changed[index] = value;
        return decode_error(changed);
    };
    EXPECT_EQ(decode_error({}), "unknown byte order mark");
    EXPECT_EQ(with_byte(0, 'x'), "unknown byte order mark");
    EXPECT_EQ(decode_error({ 'l', 1, 0 }), "message truncated");
    EXPECT_EQ(with_byte(1, 5), "unknown message type 5");
    EXPECT_EQ(with_byte(1, 0), "unknown message type 0");
    EXPECT_EQ(with_byte(3, 2), "unsupported protocol version 2");
    // The cut keeps the array's length at offset 12 but only 4 bytes of the array itself.
    EXPECT_EQ(decode_error(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20)), "array runs past the message");
}

TEST(BusMessageDecoding, AReceivedByteArrayIsHeldAsItsBytes)
{
    // Held as one value per byte, the fixture's 64 MiB array took 4 GiB and a minute to decode.
    std::vector<uint8_t> frame = fake_bus::byte_array_flood();
    auto message = decode_message(frame);
    ASSERT_TRUE(message) << message.error().text();
    EXPECT_EQ(message->member, "Bytes");
    ASSERT_EQ(message->body.size(), 1u);
    const auto* array = message->body[0].get_if<BusArray>();
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->element_signature, "y");
    // An array of bytes keeps its content in bytes and leaves items empty, so code that walks
    // items sees nothing for signature y.
    EXPECT_TRUE(array->items.empty());
    EXPECT_EQ(array->bytes, std::string(fake_bus::flood_array_length, 'A'));
    // Written back, it is the same message.
    auto written = encode_message(*message);
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_TRUE(*written == frame);
    // Byte items given one by one are kept as bytes as well, so both forms are one value.
    EXPECT_EQ(
        BusValue::array("y", { BusValue::byte('a'), BusValue::byte(0) }), byte_array_value(std::string("a\0", 2)));
}

TEST(BusFraming, FramesAreCutAndOversizedOnesRefusedUnread)
{
    auto pair = fake_bus::socket_pair();
    auto hello = *encode_message(hello_message());
    auto twice = hello;
    twice.insert(twice.end(), hello.begin(), hello.end());
    ASSERT_TRUE(send_all(pair.peer.get(), twice));
    // Both frames may be waiting already. Each read has to stop after its own 128 bytes, or the
    // second would start in the wrong place.
    EXPECT_EQ(*read_frame(pair.client.get()), hello);
    EXPECT_EQ(*read_frame(pair.client.get()), hello);

    // A frame past what the reader keeps is read past, and the next one is read whole.
    auto skipping = fake_bus::socket_pair();
    ASSERT_TRUE(send_all(skipping.peer.get(), twice));
    auto skipped = read_frame(skipping.client.get(), 127);
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().kind, FrameError::Kind::Skipped);
    EXPECT_EQ(skipped.error().text, "a message of 128 bytes is over the 127 bytes one may hold here");
    // The bound is inclusive: 128 bytes pass a limit of 128, while the read above refused them at
    // 127.
    EXPECT_EQ(*read_frame(skipping.client.get(), 128), hello);

    auto header = [](uint8_t order, uint32_t body, uint32_t fields) {
        ValueWriter writer(order == 'B' ? ByteOrder::Big : ByteOrder::Little);
        writer.put_u8(order);
        writer.put_u8(1);
        writer.put_u8(0);
        writer.put_u8(1);
        writer.put_u32(body);
        writer.put_u32(1);
        writer.put_u32(fields);
        return writer.take_bytes();
    };
    // The size checked is 16 bytes, plus the fields padded to 8, plus the body, against 128 MiB.
    // The first case comes to one byte over. In the second, one byte of fields is padded to 8, so
    // it is 8 over. In the third the fields alone are past the limit.
    const std::tuple<std::vector<uint8_t>, std::string_view> refused[] = {
        { header('l', (128u << 20) - 15, 0), "message too long" },
        { header('B', (128u << 20) - 16, 1), "message too long" },
        { header('l', 0, (128u << 20) + 1), "message too long" },
        { header('x', 0, 0), "unknown byte order mark" },
    };
    for (const auto& [bytes, text] : refused) {
        auto refused_pair = fake_bus::socket_pair();
        ASSERT_TRUE(send_all(refused_pair.peer.get(), bytes));
        // Nothing follows the header: refusing before reading the rest is what keeps this from blocking.
        auto frame = read_frame(refused_pair.client.get());
        ASSERT_FALSE(frame);
        EXPECT_EQ(frame.error().kind, FrameError::Kind::InvalidData);
        EXPECT_EQ(frame.error().text, text);
    }

    // The largest frame with an empty field array: 128 MiB in all.
    auto largest = header('l', (128u << 20) - 16, 0);
    // Sending needs its own thread: a socket buffer cannot hold this much, so the send blocks
    // until the read below drains it.
    auto writer = std::async(std::launch::async, [&] {
        std::vector<uint8_t> body((128u << 20) - 16, 0);
        return send_all(pair.peer.get(), largest) && send_all(pair.peer.get(), body);
    });
    auto frame = read_frame(pair.client.get());
    EXPECT_TRUE(writer.get());
    ASSERT_TRUE(frame) << frame.error().text;
    EXPECT_EQ(frame->size(), 128u << 20);

    // With all frames consumed, closing the peer falls between two messages and is reported as the
    // end of the stream, not as bad data.
    pair.peer.reset();
    auto ended = read_frame(pair.client.get());
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().kind, FrameError::Kind::EndOfStream);
}
