/*
 * Checks the mapping between key values and 64-bit ids in both directions. The plain numbers used
 * here are their own ids, while texts, identifiers and pairs get negative ids, counted up from the
 * lowest value in the order they are first seen. Most tests build their own interner so that exact
 * ids can be predicted. The process-wide one is shared state, so its length is only compared with
 * an earlier reading.
 */
#include "test_support.hpp"

#include <algorithm>
#include <limits>
#include <random>

using namespace qel_model;
using namespace qel_model::testing;

namespace {

// The first id an interner gives out; the second new value gets this plus one, and so on.
constexpr std::int64_t first_id = std::numeric_limits<std::int64_t>::min();

TEST(KeyInterner, PlainNumbersAreTheirOwnIds)
{
    EXPECT_EQ(intern_key(KeyValue(std::int64_t(42))).id, 42);
    EXPECT_EQ(intern_key(KeyValue(std::int64_t(0))).id, 0);
    auto resolved = resolve_key(ModelKey { 42 });
    ASSERT_TRUE(resolved);
    EXPECT_EQ(std::get<std::int64_t>(*resolved), 42);
    EXPECT_EQ(record_key(RecordId { 7 }).id, 7);
}

TEST(KeyInterner, IdsFollowTheOrderOfFirstInterning)
{
    KeyInterner interner;
    EXPECT_EQ(interner.intern(text_key("a")).id, first_id);
    EXPECT_EQ(interner.intern(text_key("b")).id, first_id + 1);
    // A value seen before gets its old id back and takes no new one, so the length stays 2.
    EXPECT_EQ(interner.intern(text_key("a")).id, first_id);
    EXPECT_EQ(interner.len(), 2u);
}

TEST(KeyInterner, EqualityByKindAndBytes)
{
    KeyInterner interner;
    // Two separate allocations with equal text, so a comparison by pointer would fail below.
    auto one = std::make_shared<const std::string>("Example");
    auto two = std::make_shared<const std::string>("Example");
    ModelKey text = interner.intern(KeyValue(one));
    EXPECT_EQ(interner.intern(KeyValue(two)), text);
    EXPECT_NE(interner.intern(text_key("example")), text);
    // Empty text is a key like other texts, with an id of its own.
    ModelKey empty = interner.intern(text_key(""));
    EXPECT_LT(empty.id, 0);
    EXPECT_EQ(interner.intern(text_key("")), empty);
    // The same 16 bytes as an identifier and as a pair are different keys; a text of a digit is not the number.
    ModelKey id128 = interner.intern(KeyValue(Id128 { 1, 2 }));
    ModelKey pair = interner.intern(KeyValue(KeyPair { 1, 2 }));
    EXPECT_NE(id128, pair);
    EXPECT_NE(interner.intern(text_key("5")).id, 5);
    EXPECT_EQ(interner.intern(KeyValue(KeyPair { 2, 1 })).id, pair.id + 2); // after the text "5"
    // The seven are "Example", "example", the empty text, the identifier, the pair 1, 2, the text
    // "5" and the pair 2, 1.
    EXPECT_EQ(interner.len(), 7u);
}

TEST(KeyInterner, ResolveGivesBackTheValueOrNone)
{
    KeyInterner interner;
    auto text = std::make_shared<const std::string>("shared");
    ModelKey text_id = interner.intern(KeyValue(text));
    ModelKey id_id = interner.intern(KeyValue(Id128 { 0xAB, 0xCD }));
    ModelKey pair_id = interner.intern(KeyValue(KeyPair { 3, 4 }));

    auto resolved_text = interner.resolve(text_id);
    ASSERT_TRUE(resolved_text);
    EXPECT_EQ(std::get<SharedText>(*resolved_text), text); // a share of the very same text
    EXPECT_EQ(std::get<Id128>(*interner.resolve(id_id)), (Id128 { 0xAB, 0xCD }));
    EXPECT_EQ(std::get<KeyPair>(*interner.resolve(pair_id)), (KeyPair { 3, 4 }));
    EXPECT_FALSE(interner.resolve(ModelKey { -1 }));
    // Three values were interned, taking offsets 0 to 2, so offset 3 is the first id not given
    // out.
    EXPECT_FALSE(interner.resolve(ModelKey { first_id + 3 }));
    EXPECT_FALSE(resolve_key(ModelKey { -1 }));
}

TEST(KeyInterner, InternedTextOutlivesItsOtherHolders)
{
    KeyInterner interner;
    ModelKey id;
    {
        // This share ends with the block, leaving the interner's own share to keep the text alive.
        auto text = std::make_shared<const std::string>("transient");
        id = interner.intern(KeyValue(text));
    }
    EXPECT_EQ(*std::get<SharedText>(*interner.resolve(id)), "transient");
}

TEST(KeyInterner, GlobalInternerIsSharedByAllThreads)
{
    // Several threads intern the same new values at once, each in its own order: one id per value for the run.
    constexpr int thread_count = 8;
    constexpr int value_count = 200;
    // A random prefix makes the values new to the process-wide interner even when the test is
    // repeated in one process; the length check depends on that.
    std::string prefix = "global-threads-" + std::to_string(std::random_device {}());
    std::uint64_t before = KeyInterner::global().len();
    // Sized in full up front: each thread writes only its own row and nothing reallocates, so no
    // lock is needed.
    std::vector<std::vector<std::int64_t>> seen(thread_count, std::vector<std::int64_t>(value_count));
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        // The thread number is copied because the loop goes on changing it; the captured
        // references stay valid since all threads are joined below.
        threads.emplace_back([&, t] {
            std::vector<int> order(value_count);
            for (int i = 0; i < value_count; ++i)
                order[i] = i;
            // Seeding with the thread number gives each thread its own order, the same on every
            // run.
            std::shuffle(order.begin(), order.end(), std::mt19937(t));
            for (int i : order)
                seen[t][i] = intern_key(text_key(prefix + std::to_string(i))).id;
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 8 threads intern 200 values each, yet the 1600 calls add only 200 keys.
    EXPECT_EQ(KeyInterner::global().len(), before + value_count);
    std::vector<std::int64_t> distinct = seen[0];
    std::sort(distinct.begin(), distinct.end());
    // On sorted input, unique returns the end only if no two ids are equal.
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (int t = 1; t < thread_count; ++t)
        EXPECT_EQ(seen[t], seen[0]);
    for (int i = 0; i < value_count; ++i) {
        EXPECT_LT(seen[0][i], 0);
        EXPECT_EQ(*std::get<SharedText>(*resolve_key(ModelKey { seen[0][i] })), prefix + std::to_string(i));
    }
}

TEST(KeyInterner, PoisonedInternerStopsEveryUseButPlainNumbers)
{
    // Room for one key: the second new text panics and poisons the interner.
    KeyInterner interner(1);
    ModelKey first = interner.intern(text_key("fits"));
    EXPECT_EQ(panic_text([&] { interner.intern(text_key("overflows")); }), "key interner: too many keys");
    EXPECT_TRUE(interner.poisoned());
    // Even a text that is already stored is refused once the interner is poisoned.
    EXPECT_EQ(panic_text([&] { interner.intern(text_key("fits")); }), "key interner poisoned");
    EXPECT_EQ(panic_text([&] { interner.resolve(first); }), "key interner poisoned");
    // A poisoned interner panics on any look: a plain number that answers proves it was never touched.
    EXPECT_EQ(interner.intern(KeyValue(std::int64_t(7))).id, 7);
    EXPECT_EQ(std::get<std::int64_t>(*interner.resolve(ModelKey { 7 })), 7);
}

} // namespace
