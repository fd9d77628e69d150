/*
 * Pins down the binary transfer format in both directions, along with the checks on MIME types,
 * drop operations and URI lists that go with it. The encoder is compared with a byte image written
 * out by hand, and the decoder tests damage copies of that same image, so the two halves are held
 * to one layout rather than merely to each other. Limits are tested on both sides of the boundary
 * where the count or length allows it. A refusal shows up as an empty optional, never as a partial
 * result. The tests share no mutable state and may run in any order.
 */
#include "qel_spec/transfer.hpp"

#include <gtest/gtest.h>

using namespace qel_spec;

namespace {

// Copies by the view's length, not up to a terminator, so embedded NUL bytes survive; the
// hand-written payload below depends on that.
std::vector<uint8_t> bytes(std::string_view text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

Representation rep(std::string type, std::string_view data)
{
    // The characters are copied into the shared buffer, so a temporary string may be passed as the
    // data.
    return { std::move(type), make_shared_bytes(bytes(data)) };
}

std::vector<uint8_t> hi_payload_bytes()
{
    // The explicit 36 is needed because the literal holds NULs: without it the view would end
    // after "QELDND". Offsets: 0 magic, 8 item count, 12 representation count, 16 type length
    // (octal 12, so 10), 20 data length, 24 type, 34 data. The malformed cases index into these
    // offsets, so a layout change must be carried over to them.
    return bytes(std::string_view("QELDND\0\1"
                                  "\1\0\0\0"
                                  "\1\0\0\0"
                                  "\12\0\0\0"
                                  "\2\0\0\0"
                                  "text/plainhi",
        36));
}

void put_u32(std::vector<uint8_t>& out, uint32_t value)
{
    // Least significant byte first: 257 becomes 1, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

} // namespace

TEST(Transfer, EncodesTheDocumentedLayout)
{
    TransferPayload payload { TransferItem { { rep("text/plain", "hi") } } };
    auto encoded = encode_transfer_payload(payload);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, hi_payload_bytes());

    auto decoded = decode_transfer_payload(*encoded);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1u);
    ASSERT_EQ((*decoded)[0].representations.size(), 1u);
    EXPECT_EQ((*decoded)[0].representations[0].mime_type, "text/plain");
    EXPECT_EQ(*(*decoded)[0].representations[0].data, bytes("hi"));
}

TEST(Transfer, RoundTripsSeveralItems)
{
    TransferPayload payload {
        TransferItem { { rep("application/vnd.qel.document-tab", "tab-7"), rep("text/uri-list", "file:///x\n") } },
        TransferItem { { rep("image/svg+xml", ""), rep("text/plain", std::string(1000, 'z')) } },
    };
    auto decoded = decode_transfer_payload(*encode_transfer_payload(payload));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ(*item_data_for_type((*decoded)[0], document_tab_mime_type).value(), bytes("tab-7"));
    // A type carried by the second item must not be found through the first.
    EXPECT_EQ(item_data_for_type((*decoded)[0], "text/plain"), std::nullopt);
    // Empty data is still a present representation: the lookup yields a buffer of size zero, not
    // an empty optional.
    EXPECT_TRUE(item_data_for_type((*decoded)[1], "image/svg+xml").value()->empty());
}

TEST(Transfer, EncoderRefusesPayloadsThatBreakTheLimits)
{
    TransferItem too_many;
    // Each type is distinct (text/x-0 to text/x-32), so the count is the one rule broken and the
    // repeated-type rule cannot cause the refusal.
    for (int i = 0; i < 33; ++i)
        too_many.representations.push_back(rep("text/x-" + std::to_string(i), "a"));
    TransferItem thirty_two = too_many;
    thirty_two.representations.pop_back();

    struct Case {
        const char* what;
        TransferPayload payload;
        bool encodes;
    };
    const std::vector<Case> cases = {
        { "no items", {}, false },
        { "item without representations", { TransferItem {} }, false },
        { "33 representations", { too_many }, false },
        { "32 representations", { thirty_two }, true },
        { "repeated type", { TransferItem { { rep("text/plain", "a"), rep("text/plain", "b") } } }, false },
        { "the transfer type itself", { TransferItem { { rep("application/vnd.qel.transfer", "a") } } }, false },
        { "invalid type", { TransferItem { { rep("text", "a") } } }, false },
        { "257 items", TransferPayload(257, TransferItem { { rep("text/plain", "a") } }), false },
        { "256 items", TransferPayload(256, TransferItem { { rep("text/plain", "a") } }), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto encoded = encode_transfer_payload(c.payload);
        EXPECT_EQ(encoded.has_value(), c.encodes);
        if (encoded) {
            // Whatever the encoder lets through must also be within the decoder's limits.
            EXPECT_TRUE(decode_transfer_payload(*encoded));
        }
    }
}

TEST(Transfer, EncodingIsAtMost64MiB)
{
    // One shared buffer serves both payloads: 16 bytes of header and counts, 8 of lengths, a 24- or 25-byte type.
    SharedBytes data = make_shared_bytes(std::vector<uint8_t>(64 * 1024 * 1024 - 48, 'x'));
    auto at_limit = encode_transfer_payload({ TransferItem { { { "application/octet-stream", data } } } });
    ASSERT_TRUE(at_limit);
    // 16 + 8 + 24 + (64 MiB - 48) comes to exactly 64 MiB.
    EXPECT_EQ(at_limit->size(), 64u * 1024 * 1024);
    EXPECT_TRUE(decode_transfer_payload(*at_limit));
    // The added "s" makes the type 25 bytes long, which puts the total one byte over.
    EXPECT_EQ(encode_transfer_payload({ TransferItem { { { "application/octet-streams", data } } } }), std::nullopt);
    at_limit->push_back(0);
    EXPECT_EQ(decode_transfer_payload(*at_limit), std::nullopt);
}

TEST(Transfer, DecoderRefusesMalformedInputWhole)
{
    auto good = hi_payload_bytes();
    // Changes a fresh copy each time, so every case starts from the valid payload and carries just
    // its own damage.
    auto with = [&](auto change) {
        auto copy = good;
        change(copy);
        return copy;
    };
    std::vector<uint8_t> huge_count(std::begin(good), std::begin(good) + 8);
    put_u32(huge_count, 257);

    // Keeps the magic and both counts of 1, then writes a 28-byte type with no data; apart from
    // the forbidden type the input is well formed.
    std::vector<uint8_t> transfer_type(std::begin(good), std::begin(good) + 16);
    put_u32(transfer_type, 28);
    put_u32(transfer_type, 0);
    for (char c : std::string_view("application/vnd.qel.transfer"))
        transfer_type.push_back(uint8_t(c));

    // Stops before the representation count so that it can be written as 2. Each representation
    // has its lengths directly followed by its type, and a data length of 0 means nothing comes
    // between the two entries.
    std::vector<uint8_t> repeated(std::begin(good), std::begin(good) + 12);
    put_u32(repeated, 2);
    for (int i = 0; i < 2; ++i) {
        put_u32(repeated, 10);
        put_u32(repeated, 0);
        for (char c : std::string_view("text/plain"))
            repeated.push_back(uint8_t(c));
    }

    struct Case {
        const char* what;
        std::vector<uint8_t> input;
    };
    // Counts and lengths are little-endian, so changing their first byte is enough for small
    // values. A type length of 200 stays under the 255 limit but exceeds the 12 bytes left; a data
    // length of 3 exceeds the remaining 2. Offset 29 is the "p" of "plain", giving "text/;lain".
    // The 11-byte input ends inside the item count, and the 20-byte one before the data length.
    const std::vector<Case> cases = {
        { "one byte appended", with([](auto& b) { b.push_back(0); }) },
        { "eighth byte changed", with([](auto& b) { b[7] = 2; }) },
        { "wrong magic", with([](auto& b) { b[0] = 'X'; }) },
        { "truncated data", with([](auto& b) { b.pop_back(); }) },
        { "shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 11) },
        { "zero items", with([](auto& b) { b[8] = 0; }) },
        { "257 items", huge_count },
        { "zero representations", with([](auto& b) { b[12] = 0; }) },
        { "33 representations", with([](auto& b) { b[12] = 33; }) },
        { "type length beyond the input", with([](auto& b) { b[16] = 200; }) },
        { "type length above 255", with([](auto& b) {
             // Together the two bytes read as 0 + 1 * 256 = 256, one above the longest type.
             b[16] = 0;
             b[17] = 1;
         }) },
        { "data length beyond the input", with([](auto& b) { b[20] = 3; }) },
        { "type not UTF-8", with([](auto& b) { b[24] = 0xff; }) },
        { "type with a parameter", with([](auto& b) { b[29] = ';'; }) },
        { "the transfer type", transfer_type },
        { "repeated type", repeated },
        { "lengths cut short", std::vector<uint8_t>(good.begin(), good.begin() + 20) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode_transfer_payload(c.input), std::nullopt);
    }
}

TEST(Transfer, MimeTypes)
{
    for (const char* valid : { "image/svg+xml", "application/vnd.qel.document-tab", "a/b", "x-a!#$&^_/y.z" })
        EXPECT_TRUE(is_valid_mime_type(valid)) << valid;
    for (std::string invalid : { "text", "/plain", "text/", "text/plain;charset=utf-8", "a/b/c", "text/ plain", "" })
        EXPECT_FALSE(is_valid_mime_type(invalid)) << invalid;
    // The limit covers the whole type, slash included: 2 + 254 = 256 is refused, 2 + 253 = 255 is
    // accepted.
    EXPECT_FALSE(is_valid_mime_type("a/" + std::string(254, 'b')));
    EXPECT_TRUE(is_valid_mime_type("a/" + std::string(253, 'b')));
}

TEST(Transfer, DropsAreAcceptedOnlyWithAnAllowedOperation)
{
    int dropped = 0;
    uint8_t answer = 1;
    DropHandlers handlers;
    // Captures by reference, so assigning to the answer later changes what the handler replies.
    handlers.accept = [&](const DropInfo&) { return answer; };
    handlers.drop = [&](TransferPayload payload, double x, double, bool inside, uint8_t operation) {
        ++dropped;
        EXPECT_EQ(payload.size(), 1u);
        EXPECT_EQ(x, 4);
        EXPECT_TRUE(inside);
        EXPECT_EQ(operation, 1);
        return true;
    };
    DropInfo info;
    info.x = 4;
    info.from_this_application = true;
    // The handler answers 1, but no operation is allowed yet, so the result is 0 and the drop
    // handler must not run.
    EXPECT_EQ(drop_accept_operation(handlers, info), 0);
    EXPECT_FALSE(deliver_drop(handlers, info, { TransferItem {} }));
    info.allowed_operations = { 1 };
    EXPECT_EQ(drop_accept_operation(handlers, info), 1);
    EXPECT_TRUE(deliver_drop(handlers, info, { TransferItem {} }));
    EXPECT_EQ(dropped, 1);
    answer = 0;
    // Listing 0 as allowed does not make it an operation: an answer of 0 still refuses the drop,
    // and the count stays at 1.
    info.allowed_operations = { 0, 1 };
    EXPECT_FALSE(deliver_drop(handlers, info, { TransferItem {} }));
    EXPECT_EQ(dropped, 1);
}

TEST(Transfer, UriLists)
{
    using Paths = std::optional<std::vector<std::string>>;
    // One bad line refuses the whole list, and a list without a path gives an empty optional, not
    // an empty vector. Escapes decode to raw bytes in either letter case, so "%2f%2F" becomes "//"
    // and "%ff" is kept although it is not UTF-8, while an unescaped 0xff is refused.
    const std::pair<std::string, Paths> cases[] = {
        { "file:///tmp/a%20b.txt", Paths { { "/tmp/a b.txt" } } },
        { "file://localhost/home/x", Paths { { "/home/x" } } },
        { "file:///a\r\n# comment\n\n  file:///b%2f%2F  \n", Paths { { "/a", "/b//" } } },
        { "file:///%C3%A9%ff", Paths { { "/\xc3\xa9\xff" } } },
        { "file://server/x", std::nullopt },
        { "https://example.com/", std::nullopt },
        { "file:///a?b", std::nullopt },
        { "file:///a#b", std::nullopt },
        { "file:///a%2", std::nullopt },
        { "file:///a%zz", std::nullopt },
        { "file:///a%00", std::nullopt },
        { "file://", std::nullopt },
        { "file://LOCALHOST/x", std::nullopt },
        { "# only a comment\n", std::nullopt },
        { "file:///a\nftp://b", std::nullopt },
        { "file:///\xff", std::nullopt },
    };
    for (auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(file_paths_from_uri_list(bytes(input)), expected);
    }
    std::string list;
    for (int i = 0; i < 256; ++i)
        list += "file:///f" + std::to_string(i) + "\n";
    EXPECT_EQ(file_paths_from_uri_list(bytes(list))->size(), 256u);
    // The 257th path makes the whole list fail; it is not cut down to the first 256.
    list += "file:///one-too-many\n";
    EXPECT_EQ(file_paths_from_uri_list(bytes(list)), std::nullopt);
}
