/*
 * Exercises the keyed record store directly: its contents, order and revision after inserts,
 * removals, clears and concurrent use. A test builds a store from a short list of records, calls
 * an operation and compares keys, records and revision with literal values. The revision is the
 * store's change counter, and several cases turn on whether a call that alters nothing still
 * raises it. The threaded test works out the final key set and revision from its loop bounds.
 */
#include "test_support.hpp"

#include "fragile_record.hpp"

#include <atomic>
#include <set>

using namespace qel_model;
using namespace qel_model::testing;

namespace {

TEST(ModelStore, EmptyStore)
{
    auto store = HistoryStore::create();
    EXPECT_TRUE(store.keys().empty());
    EXPECT_TRUE(store.rows().empty());
    EXPECT_EQ(store.len(), 0u);
    EXPECT_FALSE(store.contains(key(1)));
    EXPECT_FALSE(store.row(key(1)));
    EXPECT_FALSE(store.get(key(1)));
    EXPECT_EQ(store.revision(), 0u);
}

// The second store is made on another thread, where a counter kept per thread would start over
// instead of giving first + 1. The exact step also needs no other store to be created in between.
TEST(ModelStore, StoreIdsComeFromOneProcessWideCounter)
{
    std::uint64_t first = HistoryStore::create().id();
    std::uint64_t second = 0;
    on_fresh_thread([&] { second = BookmarkStore::create().id(); });
    EXPECT_GE(first, 1u);
    EXPECT_EQ(second, first + 1);
}

TEST(ModelStore, RowsListColumnsInOrder)
{
    HistoryRecord record = history(4, "https://a.test/", "");
    record.visits = 3;
    record.typed = 1;
    record.last_visit = 200;
    record.first_visit = 100;
    auto store = HistoryStore::create(StoreContents<HistoryRecord>::from_records({ record }));
    auto row = store.row(key(4));
    ASSERT_TRUE(row);
    EXPECT_EQ(*row,
        (Row { SqlValue::integer(4), SqlValue::text("https://a.test/"), SqlValue::text(""), SqlValue::integer(3),
            SqlValue::integer(1), SqlValue::integer(200), SqlValue::integer(100) }));
    auto bookmarks = BookmarkStore::create(StoreContents<BookmarkRecord>::from_records({ bookmark(2, "u", 5) }));
    EXPECT_EQ(bookmarks.rows(),
        (std::vector<std::pair<ModelKey, Row>> { { key(2),
            Row { SqlValue::integer(2), SqlValue::text("u"), SqlValue::text(""), SqlValue::integer(5),
                SqlValue::integer(0) } } }));
}

// The first occurrence of a key fixes the position and the last one supplies the value: keys 1, 2,
// 1 give the order 1, 2.
TEST(ModelStore, RecordsWithOneKeyKeepTheLastAtTheFirstPlace)
{
    auto store = HistoryStore::create(
        StoreContents<HistoryRecord>::from_records({ history(1, "a"), history(2, "b"), history(1, "a2") }));
    EXPECT_EQ(ids_of(store), (std::vector<std::int64_t> { 1, 2 }));
    EXPECT_EQ(store.get(key(1))->url, "a2");
}

TEST(ModelStore, RemoveKeys)
{
    auto store = HistoryStore::create(StoreContents<HistoryRecord>::from_records(
        { history(1, "a"), history(2, "b"), history(3, "c"), history(4, "d") }));
    EXPECT_EQ(store.remove_keys({}), 0u);
    std::vector<ModelKey> absent { key(8), key(9) };
    EXPECT_EQ(store.remove_keys(absent), 0u);
    EXPECT_EQ(store.revision(), 0u);
    // Key 2 is named twice but counted once, so the result is 2, and the call raises the revision
    // once rather than per record.
    std::vector<ModelKey> twice { key(2), key(2), key(4) };
    EXPECT_EQ(store.remove_keys(twice), 2u);
    EXPECT_EQ(store.revision(), 1u);
    EXPECT_EQ(ids_of(store), (std::vector<std::int64_t> { 1, 3 }));
    expect_index_consistent(store);
}

// The reported keys follow the request, not the store: asking for 5, 2, 9, 2, 6 reports 5, 2, 6.
TEST(ModelStore, RemovedKeysAreReportedWhateverTheirOrder)
{
    struct Case {
        std::vector<std::int64_t> keys;
        std::vector<std::int64_t> removed;
        std::vector<std::int64_t> left;
    };
    const Case cases[] = {
        { { 2, 3, 5 }, { 2, 3, 5 }, { 1, 4, 6 } }, // store order
        { { 5, 2, 9, 2, 6 }, { 5, 2, 6 }, { 1, 3, 4 } }, // out of order, absent and repeated keys
        { { 9 }, {}, { 1, 2, 3, 4, 5, 6 } },
    };
    for (const Case& test : cases) {
        std::vector<HistoryRecord> records;
        for (std::int64_t id = 1; id <= 6; ++id)
            records.push_back(history(id, "u" + std::to_string(id)));
        auto store = HistoryStore::create(StoreContents<HistoryRecord>::from_records(std::move(records)));
        std::vector<ModelKey> keys;
        for (std::int64_t id : test.keys)
            keys.push_back(key(id));
        std::vector<std::int64_t> removed;
        for (ModelKey k : store.remove_keys_reporting(keys))
            removed.push_back(k.id);
        EXPECT_EQ(removed, test.removed);
        EXPECT_EQ(ids_of(store), test.left);
        for (std::int64_t id : test.left)
            EXPECT_EQ(store.get(key(id))->url, "u" + std::to_string(id)); // the index follows the new positions
        EXPECT_EQ(store.revision(), test.removed.empty() ? 0u : 1u);
        expect_index_consistent(store);
    }
}

TEST(ModelStore, OrderedRemoveKeepsTheOthersInOrder)
{
    auto contents = StoreContents<HistoryRecord>::from_records({ history(1, "a"), history(2, "b"), history(3, "c") });
    // Taking out key 2 closes the gap, so key 3 goes from position 2 to 1 and the index has to
    // follow.
    auto removed = contents.ordered_remove(key(2));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->url, "b");
    EXPECT_FALSE(contents.ordered_remove(key(2)));
    EXPECT_EQ(contents.indexed_position(key(1)), 0u);
    EXPECT_EQ(contents.indexed_position(key(3)), 1u);
    EXPECT_EQ(contents.records[1].url, "c");
}

TEST(ModelStore, Upsert)
{
    auto store = HistoryStore::create(StoreContents<HistoryRecord>::from_records({ history(1, "a"), history(2, "b") }));
    // An empty batch still raises the revision, unlike remove_keys with an empty list.
    store.upsert({});
    EXPECT_EQ(store.revision(), 1u);
    store.upsert({ history(1, "a2"), history(5, "e"), history(5, "e2") });
    EXPECT_EQ(store.revision(), 2u);
    EXPECT_EQ(ids_of(store), (std::vector<std::int64_t> { 1, 2, 5 }));
    EXPECT_EQ(store.get(key(1))->url, "a2");
    EXPECT_EQ(store.get(key(5))->url, "e2");
}

TEST(ModelStore, ClearKeepsRevisionAndProceedsOnPoison)
{
    auto store = HistoryStore::create(StoreContents<HistoryRecord>::from_records({ history(1, "a") }));
    store.upsert({});
    // Clearing neither raises nor resets the revision, which stays at the 1 left by the empty
    // upsert.
    store.clear();
    EXPECT_EQ(store.len(), 0u);
    EXPECT_EQ(store.revision(), 1u);

    auto fragile = StoreHandle<FragileRecord>::create();
    fragile.upsert({ FragileRecord { RecordId { 1 } } });
    EXPECT_EQ(panic_text([&] { fragile.upsert({ FragileRecord { RecordId { 2 }, true } }); }), "fragile record");
    EXPECT_TRUE(fragile.store()->contents().poisoned());
    // Reads and changes alike must refuse poisoned contents, even an upsert with nothing in it.
    for (auto& [name, operation] : std::vector<std::pair<std::string, std::function<void()>>> {
             { "len", [&] { fragile.len(); } },
             { "keys", [&] { fragile.keys(); } },
             { "get", [&] { fragile.get(key(1)); } },
             { "upsert", [&] { fragile.upsert({}); } },
             { "remove keys", [&] { fragile.remove_keys(std::vector { key(1) }); } },
             { "remove", [&] { fragile.remove_recorded(key(1)); } },
             { "move", [&] { fragile.move_record(key(1), 0); } },
         })
        EXPECT_EQ(panic_text(operation), "store poisoned") << name;
    // Clear has to go through on poisoned contents, but it does not lift the poison: the len after
    // it still panics.
    fragile.clear();
    EXPECT_EQ(panic_text([&] { fragile.len(); }), "store poisoned");
}

// Writer t uses keys from (t + 1) * 1000, so the writers' ranges never overlap and the final keys
// can be predicted, although their order cannot.
TEST(ModelStore, SharedBetweenThreads)
{
    install_recording_notifier();
    auto store = HistoryStore::create();
    constexpr int writers = 4;
    constexpr int per_writer = 60;
    std::atomic<bool> done { false };
    std::atomic<int> reader_failures { 0 };
    std::atomic<int> moves { 0 };

    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                for (auto& [each, row] : store.rows()) {
                    auto record = store.get(each);
                    // A concurrent remove may take the record between the two reads; a present one must match.
                    if (record && record->id.value != each.id)
                        ++reader_failures;
                    if (*row[0].as_int() != each.id)
                        ++reader_failures;
                }
            }
        });
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t) {
        threads.emplace_back([&, t] {
            std::int64_t base = (t + 1) * 1000;
            for (int i = 0; i < per_writer; ++i)
                store.upsert({ history(base + i, "u") });
            for (int i = 0; i < per_writer; i += 2)
                EXPECT_TRUE(store.remove_recorded(key(base + i)));
            // A move to 0 is refused when the record is already first, so successful moves are
            // counted instead of assumed.
            for (int i = 1; i < per_writer; i += 10)
                moves += store.move_record(key(base + i), 0) ? 1 : 0;
            for (int i = 0; i < 5; ++i)
                EXPECT_TRUE(store.write_recorded(
                    key(base + 500 + i), make_shared_value(history(base + 500 + i, "w")), Position(0)));
            EXPECT_TRUE(store.set_field(key(base + 1), "title", make_shared_value(std::string("t"))));
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Set after the writers are joined, so that reads overlap the changes, and before joining the
    // readers, whose loop ends on this flag.
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(reader_failures.load(), 0);

    std::set<std::int64_t> expected;
    for (int t = 0; t < writers; ++t) {
        std::int64_t base = (t + 1) * 1000;
        for (int i = 1; i < per_writer; i += 2)
            expected.insert(base + i);
        for (int i = 0; i < 5; ++i)
            expected.insert(base + 500 + i);
        EXPECT_EQ(store.get(key(base + 1))->title, "t");
    }
    auto ids = ids_of(store);
    // The order depends on how the threads interleaved, hence the set. The size check catches a
    // repeated id, which a set would hide.
    EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()), expected);
    EXPECT_EQ(ids.size(), expected.size());
    expect_index_consistent(store);
    // Upserts, removes, moves that happened, writes and field sets each raised the revision once.
    EXPECT_EQ(store.revision(), std::uint64_t(writers * (per_writer + per_writer / 2 + 5 + 1) + moves.load()));
    // At most one of the 24 moves can find its record already first. An odd record that reaches
    // the front because those before it were removed is never removed itself, so later ones get
    // there only by being moved or written to 0.
    EXPECT_GE(moves.load(), writers * (per_writer / 10) - 1);

    // Each clear is followed by an upsert from the same thread, so whatever the interleaving, the
    // last change is an upsert of key 1.
    std::vector<std::thread> clearers;
    for (int t = 0; t < 3; ++t)
        clearers.emplace_back([&] {
            store.clear();
            store.upsert({ history(1, "x") });
            store.len();
        });
    for (auto& thread : clearers)
        thread.join();
    EXPECT_EQ(ids_of(store), (std::vector<std::int64_t> { 1 }));
}

} // namespace
