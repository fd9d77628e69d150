/*
 * Checks the D-Bus wire format in memory, with no connection: which signatures are valid, how
 * values become bytes and how bytes become values again. Small helpers turn each outcome into "ok"
 * or an error text, so tables of cases can be compared line by line. Values go through a writer,
 * and its bytes through a reader of the same byte order, while other tests compare exact bytes or
 * feed malformed ones. The limits on length, depth and array size are tested on both sides of the
 * boundary where the cases allow it.
 */
#include "qel_platform_linux/dbus/marshal.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qel_platform_linux::dbus;

namespace {

// Answers the full error text, with its "D-Bus protocol error: " prefix. The read and write
// helpers below answer the bare detail, so expected texts cannot be moved between the tables
// unchanged.
std::string signature_error(std::string_view signature)
{
    auto valid = validate_signature(signature);
    return valid ? "ok" : valid.error().text();
}

std::vector<uint8_t> marshal_bytes(std::initializer_list<int> bytes)
{
    std::vector<uint8_t> out;
    for (int byte : bytes)
        out.push_back(uint8_t(byte));
    return out;
}

// A position other than 0 starts the reader in the middle of the bytes, which makes alignment
// padding necessary before the first value.
std::string read_error(const std::vector<uint8_t>& bytes, std::string_view type, size_t position = 0)
{
    ValueReader reader(bytes, ByteOrder::Little, position);
    auto value = read_value(reader, type);
    return value ? "ok" : value.error().detail;
}

std::string write_error(const BusValue& value)
{
    ValueWriter writer;
    auto written = write_value(writer, value);
    return written ? "ok" : written.error().detail;
}

BusValue nested_variants(size_t levels)
{
    BusValue value = BusValue::byte(1);
    for (size_t i = 0; i < levels; ++i)
        value = BusValue::variant(std::move(value));
    return value;
}

// One value of every kind, containers nested.
std::vector<BusValue> every_kind()
{
    // The order is part of the contract: a signature test picks items 12 and 13, the dictionary
    // array and the struct, by index. New kinds belong at the end. The mix of sizes also forces
    // padding between neighbours, such as three bytes between the first byte and the boolean.
    std::vector<BusValue> values;
    values.push_back(BusValue::byte(0xAB));
    values.push_back(BusValue::boolean(true));
    values.push_back(BusValue::int16(-12345));
    values.push_back(BusValue::uint16(54321));
    values.push_back(BusValue::int32(-123456789));
    values.push_back(BusValue::uint32(0xDEADBEEF));
    values.push_back(BusValue::int64(-1234567890123456789));
    values.push_back(BusValue::uint64(0xFEDCBA9876543210));
    values.push_back(BusValue::double_value(-2.5e-300));
    values.push_back(BusValue::string("grüße"));
    values.push_back(BusValue::object_path("/org/example/Item_1"));
    values.push_back(BusValue::signature("a{sv}(ii)"));
    std::vector<BusValue> entries;
    entries.push_back(BusValue::dict_entry(BusValue::string("count"), BusValue::variant(BusValue::int64(7))));
    entries.push_back(BusValue::dict_entry(
        BusValue::string("nested"), BusValue::variant(BusValue::array("s", { BusValue::string("x") }))));
    values.push_back(BusValue::array("{sv}", std::move(entries)));
    values.push_back(BusValue::structure({ BusValue::byte(1), BusValue::double_value(0.5),
        BusValue::structure({ BusValue::uint16(2) }), BusValue::array("x", {}) }));
    values.push_back(BusValue::dict_entry(BusValue::uint32(3), BusValue::string("three")));
    values.push_back(BusValue::variant(BusValue::structure({ BusValue::boolean(false), byte_array_value("ab") })));
    return values;
}

} // namespace

TEST(BusSignature, CompleteTypesAndTheirErrors)
{
    // Some errors name the point where parsing stops, not the larger mistake. In "{s}" the value
    // type is looked for where '}' stands, so '}' is the unsupported code; in "a" nothing follows,
    // so the element signature is empty. The last case passes its length of 2 explicitly, since a
    // plain literal would end before the NUL and be valid.
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "", "ok" },
        { "a{sv}", "ok" },
        { "{sv}", "ok" },
        { "ya(ii)a{s(dv)}g", "ok" },
        { "{vs}", "D-Bus protocol error: dict entry key must be a basic type" },
        { "{(i)s}", "D-Bus protocol error: dict entry key must be a basic type" },
        { "{", "D-Bus protocol error: dict entry key must be a basic type" },
        { "{sss}", "D-Bus protocol error: dict entry must hold exactly two types" },
        { "{s}", "D-Bus protocol error: unsupported type code '}' in signature" },
        { "()", "D-Bus protocol error: empty struct in signature" },
        { "(i", "D-Bus protocol error: unterminated struct in signature" },
        { "a", "D-Bus protocol error: empty signature" },
        { "ah", "D-Bus protocol error: unsupported type code 'h' in signature" },
        { ")", "D-Bus protocol error: unsupported type code ')' in signature" },
        { "i'", "D-Bus protocol error: unsupported type code '\\'' in signature" },
        { std::string_view("y\0", 2), "D-Bus protocol error: unsupported type code '\\0' in signature" },
    };
    for (const auto& [signature, expected] : cases)
        EXPECT_EQ(signature_error(signature), expected) << signature;
    // Only the first complete type is measured and what follows is left alone: "a{sv}" takes 5
    // characters before the "i", and "(i(yy))" takes 7 before the "x".
    EXPECT_EQ(complete_type_length("a{sv}i"), 5u);
    EXPECT_EQ(complete_type_length("(i(yy))x"), 7u);
}

TEST(BusSignature, LengthAndDepthLimits)
{
    EXPECT_EQ(signature_error(std::string(255, 'y')), "ok");
    EXPECT_EQ(signature_error(std::string(256, 'y')), "D-Bus protocol error: signature longer than 255 bytes");
    // Arrays and structs are each accepted 64 deep and refused at 65. The longest text here has
    // 131 characters, below the limit of 255, so depth alone decides.
    EXPECT_EQ(signature_error(std::string(64, 'a') + "y"), "ok");
    EXPECT_EQ(signature_error(std::string(65, 'a') + "y"), "D-Bus protocol error: signature nests too deeply");
    EXPECT_EQ(signature_error(std::string(64, '(') + "y" + std::string(64, ')')), "ok");
    EXPECT_EQ(signature_error(std::string(65, '(') + "y" + std::string(65, ')')),
        "D-Bus protocol error: signature nests too deeply");
}

TEST(BusSignature, ValuesMatchTheirTypes)
{
    BusValue entry = BusValue::dict_entry(BusValue::string("k"), BusValue::variant(BusValue::int32(1)));
    BusValue pair = BusValue::structure({ BusValue::int32(1), BusValue::string("x") });
    EXPECT_TRUE(value_matches_signature(BusValue::int32(1), "i"));
    EXPECT_FALSE(value_matches_signature(BusValue::int32(1), "ii"));
    EXPECT_FALSE(value_matches_signature(BusValue::uint32(1), "i"));
    EXPECT_TRUE(value_matches_signature(BusValue::variant(BusValue::byte(1)), "v"));
    EXPECT_TRUE(value_matches_signature(BusValue::array("s", {}), "as"));
    // An array carries its element signature even when it is empty, so a mismatch is found without
    // an item to look at.
    EXPECT_FALSE(value_matches_signature(BusValue::array("s", {}), "ai"));
    EXPECT_TRUE(value_matches_signature(pair, "(is)"));
    EXPECT_FALSE(value_matches_signature(pair, "(i)"));
    EXPECT_FALSE(value_matches_signature(pair, "(isi)"));
    EXPECT_FALSE(value_matches_signature(BusValue::structure({}), "()"));
    EXPECT_TRUE(value_matches_signature(entry, "{sv}"));
    EXPECT_FALSE(value_matches_signature(entry, "{ss}"));
    EXPECT_EQ(value_signature(every_kind()[12]), "a{sv}");
    EXPECT_EQ(value_signature(every_kind()[13]), "(yd(q)ax)");
}

TEST(BusMarshalling, EveryKindRoundTripsInBothByteOrders)
{
    for (ByteOrder order : { ByteOrder::Little, ByteOrder::Big }) {
        ValueWriter writer(order);
        auto values = every_kind();
        // All values go into one writer, so each starts at whatever offset the previous one left
        // and its padding is tested too. The reader must follow the same sequence and end exactly
        // at the last byte; a wrong padding would shift everything after it.
        for (const auto& value : values)
            ASSERT_TRUE(write_value(writer, value)) << value_signature(value);
        ValueReader reader(writer.bytes(), order);
        for (const auto& value : values) {
            auto read = read_value(reader, value_signature(value));
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(*read, value) << value_signature(value);
        }
        EXPECT_EQ(reader.position(), writer.bytes().size());
    }
    // The orders really differ on the wire.
    ValueWriter little(ByteOrder::Little), big(ByteOrder::Big);
    // A round trip would also succeed if both orders wrote the same bytes, so the raw bytes are
    // compared.
    ASSERT_TRUE(write_value(little, BusValue::uint32(0x01020304)));
    ASSERT_TRUE(write_value(big, BusValue::uint32(0x01020304)));
    EXPECT_EQ(little.bytes(), marshal_bytes({ 4, 3, 2, 1 }));
    EXPECT_EQ(big.bytes(), marshal_bytes({ 1, 2, 3, 4 }));

    // NaN never equals itself, so it cannot be part of the equality checks above and is tested by
    // its own predicate.
    ValueWriter nan_writer(ByteOrder::Big);
    ASSERT_TRUE(write_value(nan_writer, BusValue::double_value(std::nan(""))));
    ValueReader nan_reader(nan_writer.bytes(), ByteOrder::Big);
    EXPECT_TRUE(std::isnan(*read_value(nan_reader, "d")->get_if<double>()));
}

TEST(BusMarshalling, LayoutOfPaddingAndLengths)
{
    // An empty array of Int64: zero length, then padding to 8 that the length does not count.
    ValueWriter empty;
    ASSERT_TRUE(write_value(empty, BusValue::array("x", {})));
    EXPECT_EQ(empty.bytes(), marshal_bytes({ 0, 0, 0, 0, 0, 0, 0, 0 }));

    ValueWriter layout;
    ASSERT_TRUE(write_value(layout, BusValue::byte(7)));
    ASSERT_TRUE(write_value(layout, BusValue::variant(BusValue::string("ab"))));
    ASSERT_TRUE(write_value(layout, BusValue::int16(-2)));
    // Traced by offset: the byte 7 is at 0; the variant's signature takes 1 to 3 as length, 's'
    // and NUL; the string's length 2 sits at 4 without padding, and its text with NUL fills 8 to
    // 10. One padding byte at 11 brings the Int16 to the even offset 12, where -2 is 0xFFFE, low
    // byte first.
    EXPECT_EQ(layout.bytes(), marshal_bytes({ 7, 1, 's', 0, 2, 0, 0, 0, 'a', 'b', 0, 0, 0xFE, 0xFF }));

    // Big-endian numbers read as written; nonzero padding is ignored.
    auto big = marshal_bytes({ 9, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0, 0, 0, 0, 1, 2 });
    ValueReader reader(big, ByteOrder::Big);
    auto value = read_value(reader, "(yt)");
    ASSERT_TRUE(value) << value.error().text();
    EXPECT_EQ(*value, BusValue::structure({ BusValue::byte(9), BusValue::uint64(0x0102) }));
}

TEST(BusMarshalling, ArraysUpTo64MiB)
{
    // Sixteen strings of 4 MiB less 5 bytes fill exactly 64 MiB (each with its length and NUL).
    auto strings = [](size_t last_extra) {
        // Each item takes 4 bytes of length, 4194299 characters and a NUL, together 4 MiB, so the
        // next item needs no padding. The extra lengthens only the last item: with 1, the array
        // passes the limit by a single byte.
        std::vector<BusValue> items;
        for (size_t i = 0; i < 16; ++i)
            items.push_back(BusValue::string(std::string((4u << 20) - 5 + (i == 15 ? last_extra : 0), 'x')));
        return BusValue::array("s", std::move(items));
    };
    ValueWriter writer;
    ASSERT_TRUE(write_value(writer, strings(0)));
    EXPECT_EQ(writer.bytes().size(), 4u + (64u << 20));
    ValueReader reader(writer.bytes(), ByteOrder::Little);
    auto read = read_value(reader, "as");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->get_if<BusArray>()->items.size(), 16u);

    EXPECT_EQ(write_error(strings(1)), "array longer than 64 MiB");
    // A byte array is bounded alike, though it holds its items as bytes.
    EXPECT_EQ(write_error(byte_array_value(std::string(64u << 20, 'x'))), "ok");
    EXPECT_EQ(write_error(byte_array_value(std::string((64u << 20) + 1, 'x'))), "array longer than 64 MiB");
    // The length reads as 0x04000001, one byte more than 64 MiB. No items follow, yet the size
    // limit is reported and not a short message, so the limit has to be checked first.
    EXPECT_EQ(read_error(marshal_bytes({ 0x01, 0, 0, 4 }), "ay"), "array longer than 64 MiB");
}

TEST(BusMarshalling, MalformedInputIsRefused)
{
    // Each case spoils one thing. A string length of 0xFFFFFFFF must end as truncation like the
    // length 5 above it, without wrapping around. In the third case length 2 takes in a NUL after
    // 'a', which is refused although a terminator follows. For "ai" the message does hold four
    // item bytes, but the array claims only 2, so the item overruns the array and not the message.
    const std::tuple<std::vector<uint8_t>, std::string_view, std::string_view> cases[] = {
        { marshal_bytes({ 2, 0, 0, 0 }), "b", "boolean holds 2" },
        { marshal_bytes({ 1, 0, 0, 0, 'a', 'x' }), "s", "string is not NUL-terminated" },
        { marshal_bytes({ 2, 0, 0, 0, 'a', 0, 0 }), "s", "string is not NUL-terminated" },
        { marshal_bytes({ 1, 0, 0, 0, 0xFF, 0 }), "s", "string is not UTF-8" },
        { marshal_bytes({ 5, 0, 0, 0, 'a', 0 }), "s", "message truncated" },
        { marshal_bytes({ 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0 }), "s", "message truncated" },
        { marshal_bytes({ 1, 0, 0, 0, 'a', 0 }), "o", "invalid object path \"a\"" },
        { marshal_bytes({ 1, 'y', 'x' }), "g", "signature is not NUL-terminated" },
        { marshal_bytes({ 1, 0xFF, 0 }), "g", "signature is not ASCII" },
        { marshal_bytes({ 1, 'h', 0 }), "g", "unsupported type code 'h' in signature" },
        { marshal_bytes({ 2, 'i', 'i', 0, 0, 0, 0, 0, 0, 0, 0, 0 }), "v",
            "variant signature is not a single complete type" },
        { marshal_bytes({ 0, 0 }), "v", "empty signature" },
        { marshal_bytes({ 8, 0, 0, 0, 1 }), "ay", "array runs past the message" },
        { marshal_bytes({ 2, 0, 0, 0, 1, 0, 0, 0 }), "ai", "array items overrun the array length" },
        { marshal_bytes({ 1, 2, 3 }), "u", "message truncated" },
        { marshal_bytes({ 0, 0, 0, 0 }), "h", "cannot read type \"h\"" },
        { marshal_bytes({}), "", "cannot read type \"\"" },
    };
    for (const auto& [bytes, type, expected] : cases)
        EXPECT_EQ(read_error(bytes, type), expected) << type << " " << expected;
    // Padding that would pass the end of the message.
    EXPECT_EQ(read_error(marshal_bytes({ 0, 0, 0, 0 }), "t", 1), "message truncated in padding");

    // 70 nested variants: refused, not recursed into without end.
    std::vector<uint8_t> deep;
    // Each level is a signature of length 1, 'v' and NUL, and needs no padding, so a message of
    // only 214 bytes can ask for 70 levels of recursion.
    for (int i = 0; i < 70; ++i)
        deep.insert(deep.end(), { 1, 'v', 0 });
    deep.insert(deep.end(), { 1, 'y', 0, 5 });
    EXPECT_EQ(read_error(deep, "v"), "value nests too deeply");
    EXPECT_EQ(write_error(nested_variants(70)), "value nests too deeply");
    EXPECT_EQ(write_error(nested_variants(64)), "ok");
}

TEST(BusMarshalling, UnwritableValuesAreRefused)
{
    // These values can be built; the refusal comes when they are written. The element signature is
    // checked even for an array without items, and a later item is checked although the first one
    // matched. A variant checks the signature derived from its content first, so an empty struct
    // inside it is reported as a signature error, unlike the bare struct above.
    const std::pair<BusValue, std::string_view> cases[] = {
        { BusValue::array("s", { BusValue::int32(1) }), "array item i does not match element signature s" },
        { BusValue::array("y", { BusValue::byte(1), BusValue::int32(1) }),
            "array item i does not match element signature y" },
        { BusValue::array("ii", {}), "array element signature \"ii\" is not a single complete type" },
        { BusValue::array("", {}), "empty signature" },
        { BusValue::structure({}), "a struct needs at least one field" },
        { BusValue::dict_entry(BusValue::variant(BusValue::byte(1)), BusValue::byte(1)),
            "dict entry key must be a basic type" },
        { BusValue::string(std::string("a\0b", 3)), "string contains a NUL byte" },
        { BusValue::object_path("/a/"), "invalid object path \"/a/\"" },
        { BusValue::signature("(i"), "unterminated struct in signature" },
        { BusValue::variant(BusValue::structure({})), "empty struct in signature" },
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(write_error(value), expected) << expected;
}

TEST(BusMarshalling, ObjectPaths)
{
    // Only the root may end in a slash. Elements may start with a digit, as in "/42", but empty
    // elements, hyphens and non-ASCII letters are refused.
    for (std::string_view path : { "/", "/a/b_1", "/StatusNotifierItem", "/com/canonical/unity/launcherentry/42" })
        EXPECT_TRUE(is_valid_object_path(path)) << path;
    for (std::string_view path : { "", "a", "/a/", "//a", "/a//b", "/a-b", "/é" })
        EXPECT_FALSE(is_valid_object_path(path)) << path;
}
