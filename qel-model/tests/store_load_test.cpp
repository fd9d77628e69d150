/*
 * Checks how a store takes in a full set of rows through load: rows with unknown keys are
 * inserted, known ones are updated column by column, and keys absent from the rows are removed.
 * The tests build a LoadRequest from the store's keys and the new rows, load it with origin
 * "database", then compare the store's contents and revision with the change records a listener
 * gathered. Each body runs on a fresh thread, so expected revisions count from 0. The later tests
 * follow the origin itself, which load sets over an enclosing one and puts back, even when it
 * panics.
 */
#include "fragile_record.hpp"
#include "test_support.hpp"

using namespace qel_model;
using namespace qel_model::testing;

namespace {

// Call this right before the load: previous_keys is a snapshot of the store's keys, and a key
// found there but not in loaded_keys is what marks a row as vanished.
template<typename R> LoadRequest<R> request_for(const StoreHandle<R>& store, std::vector<R> records)
{
    LoadRequest<R> request;
    request.previous_keys = store.keys();
    for (const R& record : records)
        request.loaded_keys.insert(RecordTraits<R>::key(record));
    // Moved only after the loop above has read the keys, as the vector is left unspecified
    // afterwards.
    request.records = std::move(records);
    return request;
}

std::vector<HistoryRecord> abc()
{
    return { history(1, "A", "a"), history(2, "B", "b"), history(3, "C", "c") };
}

class StoreLoad : public ::testing::Test {
protected:
    void SetUp() override { install_recording_notifier(); }
};

TEST_F(StoreLoad, IdenticalRowsChangeNothing)
{
    on_fresh_thread([] {
        auto store = HistoryStore::create(StoreContents<HistoryRecord>::from_records(abc()));
        ListenerRecorder recorder;
        auto request = request_for(store, abc());
        store.load("database", request);
        EXPECT_FALSE(request.changed);
        // Creating a store with contents does not count as a change, so the revision is still 0
        // here.
        EXPECT_EQ(store.revision(), 0u);
        EXPECT_TRUE(recorder.records.empty());
        EXPECT_EQ(ids_of(store), (std::vector<std::int64_t> { 1, 2, 3 }));
    });
}

TEST_F(StoreLoad, EmptyRowsRemoveEverythingInStoreOrder)
{
    on_fresh_thread([] {
        auto store = HistoryStore::create(StoreContents<HistoryRecord>::from_records(abc()));
        ListenerRecorder recorder;
        // value_of panics on a missing value, so the removed record and its position have to be
        // captured for the checks below.
        set_capture_forced(true);
        auto request = request_for<HistoryRecord>(store, {});
        store.load("database", request);
        EXPECT_TRUE(request.changed);
        EXPECT_EQ(store.len(), 0u);
        // One step per removed row, although each removal dispatches two records: 3 steps, 6
        // records.
        EXPECT_EQ(store.revision(), 3u);
        ASSERT_EQ(recorder.records.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            const ChangeRecord& record = recorder.records[i];
            EXPECT_EQ(record.kind, ChangeKind::Removed);
            EXPECT_EQ(record.label, StaticText("external"));
            EXPECT_EQ(record.origin, StaticText("database"));
            // Records come in pairs, the removed row's own path and then -1 in place of an id. So
            // i = 4 expects id 4 / 2 + 1 = 3, and i = 5 expects -1.
            std::int64_t expected = i % 2 ? -1 : std::int64_t(i / 2 + 1);
            EXPECT_EQ(record.path, (std::vector<std::int64_t> { std::int64_t(store.id()), expected }));
        }
        // Each removal takes the front record, so each was at position 0.
        EXPECT_EQ(value_of<HistoryRecord>(recorder.records[2].first).url, "B");
        EXPECT_EQ(value_of<Position>(recorder.records[2].second), 0u);
        // The origin lasts only as long as the load; none was set before it, so none remains.
        EXPECT_FALSE(change_origin());
    });
}

TEST_F(StoreLoad, NewUpdatedAndVanishedRows)
{
    on_fresh_thread([] {
        auto store = HistoryStore::create(StoreContents<HistoryRecord>::from_records(abc()));
        ModelNodeKey record_node = model_node_get_or_create(store.node(), 3);
        // Subscribes node { 1, 7 } to the title of record 3 alone, so that the wake-up can be
        // counted below.
        add_address_subscriber({ record_node, title_hash }, { 1, 7 });
        ListenerRecorder recorder;
        set_capture_forced(true);

        // 9 is new although it comes first; 3's title changed; 2 vanished from the middle.
        auto request = request_for(store, { history(9, "N", "n"), history(1, "A", "a"), history(3, "C", "c2") });
        // Drops wake-ups from the setup, leaving only those the load causes.
        t_woken.clear();
        store.load("database", request);
        EXPECT_TRUE(request.changed);
        EXPECT_EQ(ids_of(store), (std::vector<std::int64_t> { 1, 3, 9 }));
        expect_index_consistent(store);
        EXPECT_EQ(store.get(key(3))->title, "c2");
        // One insertion, one update and one removal; the unchanged row 1 adds nothing.
        EXPECT_EQ(store.revision(), 3u);

        // Two records for the insertion of 9, one for the title of 3, two for the removal of 2.
        ASSERT_EQ(recorder.records.size(), 5u);
        std::int64_t id = std::int64_t(store.id());
        EXPECT_EQ(recorder.records[0].path, (std::vector<std::int64_t> { id, 9 }));
        EXPECT_EQ(recorder.records[0].kind, ChangeKind::Inserted);
        EXPECT_EQ(recorder.records[0].label, StaticText("external"));
        // 9 is appended while 1, 2 and 3 are all still present, hence position 3; it ends up at 2
        // once record 2 is gone.
        EXPECT_EQ(value_of<Position>(recorder.records[0].first), 3u);
        EXPECT_EQ(value_of<HistoryRecord>(recorder.records[0].second).url, "N");
        EXPECT_EQ(recorder.records[1].path, (std::vector<std::int64_t> { id, -1 }));
        // An update announces the differing column alone, never captured.
        EXPECT_EQ(recorder.records[2].path, (std::vector<std::int64_t> { id, 3, title_hash }));
        EXPECT_EQ(recorder.records[2].label, StaticText("title"));
        EXPECT_EQ(recorder.records[2].kind, ChangeKind::FieldSet);
        EXPECT_FALSE(recorder.records[2].first);
        EXPECT_EQ(std::count(t_woken.begin(), t_woken.end(), ReactiveNodeKey { 1, 7 }), 1);
        EXPECT_EQ(recorder.records[3].path, (std::vector<std::int64_t> { id, 2 }));
        EXPECT_EQ(recorder.records[3].kind, ChangeKind::Removed);
        EXPECT_EQ(value_of<Position>(recorder.records[3].second), 1u);
        for (auto& record : recorder.records)
            EXPECT_EQ(record.origin, StaticText("database"));
    });
}

TEST_F(StoreLoad, RowsSharingAnIdKeepTheLast)
{
    on_fresh_thread([] {
        auto store = HistoryStore::create();
        ListenerRecorder recorder;
        auto request = request_for(store, { history(5, "first", "t"), history(5, "second", "t") });
        store.load("database", request);
        EXPECT_EQ(store.len(), 1u);
        EXPECT_EQ(store.get(key(5))->url, "second");
        // The first row inserts id 5 with two records. The second finds it present and differs
        // only in url, so it adds a single FieldSet; the equal title stays silent.
        ASSERT_EQ(recorder.records.size(), 3u);
        EXPECT_EQ(recorder.records[0].kind, ChangeKind::Inserted);
        EXPECT_EQ(recorder.records[1].kind, ChangeKind::Inserted);
        EXPECT_EQ(recorder.records[2].kind, ChangeKind::FieldSet);
        EXPECT_EQ(recorder.records[2].label, StaticText("url"));
    });
}

TEST_F(StoreLoad, LoadedChangesAreNotWrittenBack)
{
    on_fresh_thread([] {
        // The persistence layer's listener: every change but those of origin "database" becomes a pending edit.
        std::vector<std::vector<std::int64_t>> pending_edits;
        std::uint64_t listener = add_listener([&](const ChangeRecord& record) {
            if (record.origin && record.origin->view() == "database")
                return;
            pending_edits.push_back(record.path);
        });
        auto store = HistoryStore::create();
        // The load's own origin must win over this enclosing one, or the listener would queue all
        // the loaded rows as edits.
        with_change_origin("worker-read", [&] {
            auto request = request_for(store, abc());
            store.load("database", request);
            EXPECT_EQ(change_origin(), StaticText("worker-read"));
        });
        EXPECT_EQ(store.len(), 3u);
        EXPECT_TRUE(pending_edits.empty());

        // Made outside any load, so its record lacks the "database" origin and the listener keeps
        // it.
        store.set_field(key(2), "title", make_shared_value(std::string("edited")));
        EXPECT_EQ(
            pending_edits, (std::vector<std::vector<std::int64_t>> { { std::int64_t(store.id()), 2, title_hash } }));
        // The listener holds pending_edits by reference, so it is removed before that vector goes
        // out of scope.
        remove_listener(listener);
    });
}

TEST_F(StoreLoad, OriginIsRestoredWhenTheLoadStops)
{
    on_fresh_thread([] {
        auto store = StoreHandle<FragileRecord>::create();
        store.upsert({ FragileRecord { RecordId { 1 } } });
        // The panic in the middle of this upsert leaves the store poisoned, which is what stops
        // the load below.
        EXPECT_THROW(store.upsert({ FragileRecord { RecordId { 2 }, true } }), qel::Panic);
        LoadRequest<FragileRecord> load;
        load.records = { FragileRecord { RecordId { 3 } } };
        load.loaded_keys.insert(key(3));
        with_change_origin("worker-read", [&] {
            // panic_text catches the panic inside the "worker-read" scope, so the next check sees
            // whether unwinding out of load put that origin back.
            EXPECT_EQ(panic_text([&] { store.load("database", load); }), "store poisoned");
            EXPECT_EQ(change_origin(), StaticText("worker-read"));
        });
    });
}

} // namespace
