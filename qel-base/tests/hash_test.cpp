#include "qel_base/hash.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

// Python's hash() of bytes under PYTHONHASHSEED=0 is SipHash-1-3 with both key halves zero; the values are
// `hash(b"...") % 2**64`. Python answers 0 for empty bytes by special case, so that one comes from a separate
// reference implementation checked against all the others.
struct SipCase {
    std::string bytes;
    uint64_t expected;
};

std::string range_bytes(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += char(i);
    return out;
}

const SipCase sip_cases[] = {
    { "", 15130871412783076140ull },
    { "\xff", 3476900567878811119ull },
    { "a", 4644417185603328019ull },
    { "a\xff", 8186225505942432243ull },
    { "ab", 6148830537548944441ull },
    { "abc\xff", 17224545590736200989ull },
    { "abcdefg", 7904145750247929094ull },
    { "abcdefgh", 4574395652268504554ull },
    { "abcdefghi", 17913969820989044453ull },
    { "0123456789abcdef", 2108444454683020324ull },
    { "0123456789abcdefg", 3684970308279301995ull },
    { range_bytes(64), 8493894268803903686ull },
    { std::string(1000, 'x'), 1965751746081988357ull },
};

TEST(SipHash13, MatchesPythonReferenceOverBytes)
{
    for (const auto& c : sip_cases)
        EXPECT_EQ(qel::siphash13(c.bytes), c.expected) << "length " << c.bytes.size();
}

TEST(SipHash13, FeedingInPiecesEqualsFeedingAtOnce)
{
    for (const auto& c : sip_cases) {
        for (size_t piece : { 1u, 3u, 7u, 8u, 9u }) {
            qel::SipHasher13 hasher;
            for (size_t i = 0; i < c.bytes.size(); i += piece)
                hasher.write_bytes(std::string_view(c.bytes).substr(i, piece));
            EXPECT_EQ(hasher.finish(), c.expected) << "length " << c.bytes.size() << " in pieces of " << piece;
        }
    }
}

TEST(SipHash13, TextsAndIntegersUseTheirKeyEncodings)
{
    // A text is its UTF-8 bytes then 0xFF; "h\u00e9llo" checks that non-ASCII bytes go in as they are.
    EXPECT_EQ(qel::siphash13_str("a"), 8186225505942432243ull);
    EXPECT_EQ(qel::siphash13_str("abc"), 17224545590736200989ull);
    EXPECT_EQ(qel::siphash13_str("h\xc3\xa9llo"), 16660529101961148543ull);

    // A u64 is 8 little-endian bytes: hash((42).to_bytes(8, "little")).
    qel::SipHasher13 integer;
    integer.write_u64(42);
    EXPECT_EQ(integer.finish(), 8880661182590738257ull);

    // A pair is the integer's encoding followed by the text's.
    qel::SipHasher13 pair;
    pair.write_u64(42);
    pair.write_str("abc");
    EXPECT_EQ(pair.finish(), 15014131412753013581ull);

    // finish() does not consume: more input continues the same stream.
    qel::SipHasher13 stream;
    stream.write_bytes("a");
    EXPECT_EQ(stream.finish(), 4644417185603328019ull);
    stream.write_bytes("\xff");
    EXPECT_EQ(stream.finish(), 8186225505942432243ull);
}

TEST(Fnv1a64, MatchesPublishedVectors)
{
    EXPECT_EQ(qel::fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(qel::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(qel::fnv1a64("foobar"), 0x85944171f73967e8ull);
    EXPECT_EQ(qel::fnv1a64("bar", qel::fnv1a64("foo")), qel::fnv1a64("foobar"));
}

TEST(Fnv1a32, MatchesPublishedVectors)
{
    EXPECT_EQ(qel::fnv1a32(""), 0x811c9dc5u);
    EXPECT_EQ(qel::fnv1a32("a"), 0xe40c292cu);
    EXPECT_EQ(qel::fnv1a32("foobar"), 0xbf9cf968u);
    EXPECT_EQ(qel::fnv1a32("bar", qel::fnv1a32("foo")), qel::fnv1a32("foobar"));
    // Bytes above 0x7f enter unsigned, whatever the signedness of char.
    EXPECT_EQ(qel::fnv1a32("\xff"), (0x811c9dc5u ^ 0xffu) * 16777619u);
}

TEST(FieldHash, UsesTheWideMultiplier)
{
    struct Case {
        const char* name;
        uint64_t expected;
    };
    const Case cases[] = {
        { "title", 0x9bbe176c0c1b6029ull },
        { "visits", 0x41b28a3c592e98bdull },
        { "typed", 0xb05727efaad7900bull },
        { "last_visit", 0x964b0aac115a73d9ull },
        { "position", 0xad36d326fca1d74aull },
        { "", 0xcbf29ce484222325ull },
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::field_hash(c.name), c.expected) << c.name;
    static_assert(qel::field_hash("title") == 0x9bbe176c0c1b6029ull, "usable at compile time");
    EXPECT_NE(qel::field_hash("title"), qel::fnv1a64("title"));
}

} // namespace
