/*
 * Checks what store edits announce besides changing the contents: the change records handed to
 * listeners, the addresses woken for subscribers, and the revision. A typical test makes a store
 * on a fresh thread, attaches a ListenerRecorder, performs edits and inspects the recorded paths,
 * labels, kinds and values. A path starts with the store id, followed by a record id and possibly
 * a field hash, or by -1 for the store as a whole. Records carry old and new values when capture
 * is forced, so tests that read values switch it on first. Refused edits are checked too, since
 * they must leave the revision and the recorder untouched.
 */
#include "test_support.hpp"

using namespace qel_model;
using namespace qel_model::testing;

namespace {

// Signed because path elements are std::int64_t; it is the hash that FieldHashes expects for
// "visits".
constexpr std::int64_t visits_hash = std::int64_t(0x41b28a3c592e98bdull);

// Gives a braced list a concrete vector type, which EXPECT_EQ cannot deduce from the braces alone.
std::vector<std::int64_t> path(std::initializer_list<std::int64_t> ids)
{
    return ids;
}

// Ids 1 to 4 stand at positions 0 to 3, so the letters returned by urls show directly how an edit
// reordered the store.
HistoryStore abcd()
{
    return HistoryStore::create(StoreContents<HistoryRecord>::from_records(
        { history(1, "A"), history(2, "B"), history(3, "C"), history(4, "D") }));
}

// Lists the urls in store order. The record is dereferenced unchecked, so nothing may remove keys
// from the store while this runs.
std::vector<std::string> urls(const HistoryStore& store)
{
    std::vector<std::string> out;
    for (ModelKey each : store.keys())
        out.push_back(store.get(each)->url);
    return out;
}

// A member left out of the record's field list would be neither stored nor set: such a record is no store record.
struct HalfDeclared {
    RecordId id;
    std::string url;
    std::int64_t forgotten { 0 };
};

} // namespace

// Stands outside the unnamed namespace because a template can only be specialized in a namespace
// that encloses it, and before the assertions below because they use it.
template<> struct qel_model::RecordFields<HalfDeclared> {
    static constexpr std::tuple fields { record_field("id", &HalfDeclared::id),
        record_field("url", &HalfDeclared::url) };
};

// Checked at compile time: accepting a record with an unlisted member breaks the build. The second
// assertion keeps the concept from passing the first by rejecting everything.
static_assert(!DeclaredRecord<HalfDeclared> && !StoreRecord<HalfDeclared>);
static_assert(DeclaredRecord<HistoryRecord> && DeclaredRecord<BookmarkRecord>);

namespace {

// Each test runs on a fresh thread: the listeners, capture setting and model nodes are per thread.
class RecordChanges : public ::testing::Test {
protected:
    void SetUp() override { install_recording_notifier(); }
};

// The hashes are pinned to literals because they appear in change paths and field addresses, where
// other tests compare them with constants.
TEST_F(RecordChanges, FieldHashes)
{
    EXPECT_EQ(qel::field_hash("visits"), 0x41b28a3c592e98bdull);
    EXPECT_EQ(qel::field_hash("title"), 0x9bbe176c0c1b6029ull);
    EXPECT_EQ(qel::field_hash("typed"), 0xb05727efaad7900bull);
    EXPECT_EQ(qel::field_hash("last_visit"), 0x964b0aac115a73d9ull);
    EXPECT_EQ(qel::field_hash("position"), 0xad36d326fca1d74aull);
    EXPECT_EQ(qel::field_hash(""), 0xcbf29ce484222325ull);
}

TEST_F(RecordChanges, SetFieldByName)
{
    on_fresh_thread([] {
        auto store = abcd();
        ListenerRecorder recorder;
        struct Case {
            const char* name;
            SharedValue value;
            bool accepted;
        };
        // The name must match exactly, including case, and the value must have the field's own
        // type: the text "3" is not converted for visits, nor a plain integer for id. Setting an
        // equal value is accepted and counts as a change.
        std::vector<Case> cases {
            { "Title", make_shared_value(std::string("x")), false },
            { "visits", make_shared_value(std::string("3")), false },
            { "visits", make_shared_value(std::int64_t(3)), true },
            { "id", make_shared_value(std::int64_t(3)), false }, // ids have their own integer type
            { "url", make_shared_value(RecordId { 3 }), false },
            { "title", make_shared_value(std::string("")), true }, // the title it already has
            { "nope", make_shared_value(std::string("x")), false },
        };
        std::uint64_t revision = store.revision();
        for (const Case& each : cases) {
            std::size_t announced = recorder.records.size();
            EXPECT_EQ(store.set_field(key(2), each.name, each.value), each.accepted) << each.name;
            // Adding the bool raises the expected revision by 1 for an accepted case and by 0 for
            // a refused one, so the running total ends 2 above its start.
            EXPECT_EQ(store.revision(), revision += each.accepted) << each.name;
            EXPECT_EQ(recorder.records.size(), announced + each.accepted) << each.name;
        }
        EXPECT_EQ(store.get(key(2))->visits, 3);
        ASSERT_EQ(recorder.records.size(), 2u);
        const ChangeRecord& visits = recorder.records[0];
        // A field change is addressed by store id, record id and field hash.
        EXPECT_EQ(visits.path, path({ std::int64_t(store.id()), 2, visits_hash }));
        EXPECT_EQ(visits.label, StaticText("visits"));
        EXPECT_EQ(visits.kind, ChangeKind::FieldSet);
        // Capture is off in this test, so the record tells which field changed but not its values.
        EXPECT_FALSE(visits.first);
        EXPECT_EQ(recorder.records[1].label, StaticText("title"));
        // A refusal still leaves the record's model node made; an absent key is refused.
        EXPECT_TRUE(model_node_lookup(store.node(), 2));
        EXPECT_FALSE(store.set_field(key(9), "visits", make_shared_value(std::int64_t(1))));
        EXPECT_TRUE(model_node_lookup(store.node(), 9));
    });
}

TEST_F(RecordChanges, RemoveRecorded)
{
    on_fresh_thread([] {
        auto store = HistoryStore::create(
            StoreContents<HistoryRecord>::from_records({ history(1, "A"), history(2, "B"), history(3, "C") }));
        ListenerRecorder recorder;
        // An absent key is no change: nothing to write back to the database.
        EXPECT_FALSE(store.remove_recorded(key(9)));
        EXPECT_EQ(store.revision(), 0u);
        EXPECT_TRUE(recorder.records.empty());

        // From here on the records hold values, which the write further down needs to restore the
        // removed record.
        set_capture_forced(true);
        EXPECT_TRUE(store.remove_recorded(key(2)));
        EXPECT_EQ(store.revision(), 1u);
        EXPECT_EQ(urls(store), (std::vector<std::string> { "A", "C" }));
        expect_index_consistent(store);
        // One removal makes two records: the first for the removed key with its value and old
        // position, the second for the whole store, with no values even under capture.
        ASSERT_EQ(recorder.records.size(), 2u);
        const ChangeRecord& record = recorder.records[0];
        EXPECT_EQ(record.path, path({ std::int64_t(store.id()), 2 }));
        EXPECT_EQ(record.kind, ChangeKind::Removed);
        EXPECT_EQ(record.label, StaticText("undo"));
        EXPECT_EQ(value_of<HistoryRecord>(record.first).url, "B");
        EXPECT_EQ(value_of<Position>(record.second), 1u);
        const ChangeRecord& whole = recorder.records[1];
        EXPECT_EQ(whole.path, path({ std::int64_t(store.id()), -1 }));
        EXPECT_EQ(whole.kind, ChangeKind::Removed);
        EXPECT_EQ(whole.label, StaticText("undo"));
        EXPECT_FALSE(whole.first);
        EXPECT_FALSE(whole.second);

        // Writing it back at its old position, as undoing that removal would.
        EXPECT_TRUE(store.write_recorded(key(2), record.first, value_of<Position>(record.second)));
        EXPECT_EQ(urls(store), (std::vector<std::string> { "A", "B", "C" }));
        ASSERT_EQ(recorder.records.size(), 4u);
        // An insertion holds its values the other way round from a removal: position first, then
        // the record.
        EXPECT_EQ(recorder.records[2].kind, ChangeKind::Inserted);
        EXPECT_EQ(value_of<Position>(recorder.records[2].first), 1u);
        EXPECT_EQ(value_of<HistoryRecord>(recorder.records[2].second).url, "B");
    });
}

TEST_F(RecordChanges, MoveRecord)
{
    on_fresh_thread([] {
        struct Case {
            std::int64_t id;
            Position to;
            std::vector<std::string> after;
        };
        // The target is the position in the finished order. Moving id 1 to 2 takes A out, leaving
        // B, C, D, and puts it back at 2, giving B, C, A, D.
        for (const Case& each : std::vector<Case> {
                 { 1, 2, { "B", "C", "A", "D" } },
                 { 4, 0, { "D", "A", "B", "C" } },
                 { 2, 3, { "A", "C", "D", "B" } },
             }) {
            auto store = abcd();
            EXPECT_TRUE(store.move_record(key(each.id), each.to));
            EXPECT_EQ(urls(store), each.after);
            EXPECT_EQ(store.revision(), 1u);
            expect_index_consistent(store);
        }

        auto store = abcd();
        ListenerRecorder recorder;
        EXPECT_FALSE(store.move_record(key(2), 1)); // where it is
        // With four records the last valid target is 3; a move cannot name the place behind the
        // last record, as a write can.
        EXPECT_FALSE(store.move_record(key(2), 4)); // past the end
        EXPECT_FALSE(store.move_record(key(9), 0)); // unknown
        EXPECT_EQ(store.revision(), 0u);
        EXPECT_TRUE(recorder.records.empty());

        set_capture_forced(true);
        EXPECT_TRUE(store.move_record(key(1), 2));
        ASSERT_EQ(recorder.records.size(), 2u);
        EXPECT_EQ(recorder.records[0].kind, ChangeKind::Moved);
        EXPECT_EQ(recorder.records[0].label, StaticText("move"));
        // For a move both values are positions: the old one, then the new one.
        EXPECT_EQ(value_of<Position>(recorder.records[0].first), 0u);
        EXPECT_EQ(value_of<Position>(recorder.records[0].second), 2u);
        EXPECT_EQ(recorder.records[1].path, path({ std::int64_t(store.id()), -1 }));
    });
}

TEST_F(RecordChanges, WriteRecorded)
{
    on_fresh_thread([] {
        auto make = [] {
            return HistoryStore::create(
                StoreContents<HistoryRecord>::from_records({ history(1, "A"), history(2, "B") }));
        };
        auto x = make_shared_value(history(7, "X"));
        struct Case {
            std::optional<Position> position;
            std::vector<std::string> after;
        };
        // A position equal to the length, here 2, is accepted and appends, as does giving no
        // position.
        for (const Case& each : std::vector<Case> {
                 { Position(1), { "A", "X", "B" } },
                 { Position(0), { "X", "A", "B" } },
                 { std::nullopt, { "A", "B", "X" } },
                 { Position(2), { "A", "B", "X" } },
             }) {
            auto store = make();
            EXPECT_TRUE(store.write_recorded(key(7), x, each.position));
            EXPECT_EQ(urls(store), each.after);
            EXPECT_EQ(store.revision(), 1u);
            expect_index_consistent(store);
        }

        // A key holds one record: writing a present key replaces it, in place or at the given position.
        auto store = make();
        EXPECT_TRUE(store.write_recorded(key(1), make_shared_value(history(1, "A2")), std::nullopt));
        EXPECT_EQ(urls(store), (std::vector<std::string> { "A2", "B" }));
        // The earlier record is gone before the position applies: without A2 the store is just B,
        // so position 1 puts A3 behind it.
        EXPECT_TRUE(store.write_recorded(key(1), make_shared_value(history(1, "A3")), Position(1)));
        EXPECT_EQ(urls(store), (std::vector<std::string> { "B", "A3" }));
        EXPECT_EQ(store.len(), 2u);
        expect_index_consistent(store);

        ListenerRecorder recorder;
        std::uint64_t revision = store.revision();
        // A value of another record type and an empty value are both refused before anything
        // changes, so neither the revision nor the recorder moves.
        EXPECT_FALSE(store.write_recorded(key(3), make_shared_value(bookmark(3, "bm")), std::nullopt));
        EXPECT_FALSE(store.write_recorded(key(3), SharedValue(), std::nullopt));
        EXPECT_EQ(store.revision(), revision);
        EXPECT_TRUE(recorder.records.empty());

        // Without capture the records carry no values.
        EXPECT_TRUE(store.write_recorded(key(7), x, std::nullopt));
        ASSERT_EQ(recorder.records.size(), 2u);
        EXPECT_EQ(recorder.records[0].kind, ChangeKind::Inserted);
        EXPECT_EQ(recorder.records[0].label, StaticText("undo"));
        EXPECT_FALSE(recorder.records[0].first);
        EXPECT_FALSE(recorder.records[0].second);
        EXPECT_FALSE(recorder.records[0].origin);
    });
}

TEST_F(RecordChanges, EditsNotifyRecordAndStoreAddresses)
{
    on_fresh_thread([] {
        auto store = abcd();
        ReactiveNodeKey store_node { 1, 1 }, record_node { 1, 2 }, whole_node { 1, 3 }, field_node { 1, 4 };
        // An address is a parent node and an id below it. The store sits under the root, record 2
        // and the whole-store entry -1 under the store's node, and the field under the record's
        // node, which therefore has to be made first.
        add_address_subscriber({ ModelNodeKey::root(), std::int64_t(store.id()) }, store_node);
        add_address_subscriber({ store.node(), 2 }, record_node);
        add_address_subscriber({ store.node(), -1 }, whole_node);
        ModelNodeKey record = model_node_get_or_create(store.node(), 2);
        add_address_subscriber({ record, visits_hash }, field_node);

        // With nobody listening no record is built, and the addresses are still notified.
        t_woken.clear();
        EXPECT_TRUE(store.move_record(key(2), 0));
        // The move announces two changes, and each wakes its own address and then the store above
        // it: first record 2, then -1. That is why store_node is listed twice.
        EXPECT_EQ(t_woken, (std::vector<ReactiveNodeKey> { record_node, store_node, whole_node, store_node }));

        t_woken.clear();
        EXPECT_TRUE(store.set_field(key(2), "visits", make_shared_value(std::int64_t(9))));
        // A field change is a single change that climbs from the field through the record to the
        // store, without touching the -1 address.
        EXPECT_EQ(t_woken, (std::vector<ReactiveNodeKey> { field_node, record_node, store_node }));
    });
}

TEST_F(RecordChanges, LabelledInsertAndRemove)
{
    on_fresh_thread([] {
        auto store = HistoryStore::create(
            StoreContents<HistoryRecord>::from_records({ history(1, "A"), history(2, "B"), history(3, "C") }));
        ListenerRecorder recorder;
        set_capture_forced(true);

        // The caller chooses the label and kind. A new key is appended, so D lands at position 3,
        // which is what the record reports below.
        store.insert_labelled("create", ChangeKind::Inserted, key(4), history(4, "D"));
        EXPECT_EQ(urls(store), (std::vector<std::string> { "A", "B", "C", "D" }));
        store.remove_labelled("delete", ChangeKind::Removed, key(2));
        EXPECT_EQ(urls(store), (std::vector<std::string> { "A", "C", "D" }));
        expect_index_consistent(store);
        EXPECT_EQ(store.revision(), 2u);

        ASSERT_EQ(recorder.records.size(), 4u);
        std::int64_t id = std::int64_t(store.id());
        const ChangeRecord& created = recorder.records[0];
        EXPECT_EQ(created.path, path({ id, 4 }));
        EXPECT_EQ(created.label, StaticText("create"));
        EXPECT_EQ(created.kind, ChangeKind::Inserted);
        EXPECT_EQ(value_of<Position>(created.first), 3u);
        EXPECT_EQ(value_of<HistoryRecord>(created.second).url, "D");
        EXPECT_EQ(recorder.records[1].path, path({ id, -1 }));
        EXPECT_EQ(recorder.records[1].label, StaticText("create"));
        const ChangeRecord& deleted = recorder.records[2];
        EXPECT_EQ(deleted.path, path({ id, 2 }));
        EXPECT_EQ(deleted.label, StaticText("delete"));
        EXPECT_EQ(deleted.kind, ChangeKind::Removed);
        EXPECT_EQ(value_of<HistoryRecord>(deleted.first).url, "B");
        // B stood at position 1 when it was removed; the position is the one before the removal,
        // not after.
        EXPECT_EQ(value_of<Position>(deleted.second), 1u);
        const ChangeRecord& whole = recorder.records[3];
        EXPECT_EQ(whole.path, path({ id, -1 }));
        EXPECT_EQ(whole.kind, ChangeKind::Removed);
        EXPECT_FALSE(whole.first);

        // An absent key is still announced: the persistence layer deletes rows through this removal.
        store.remove_labelled("delete", ChangeKind::Removed, key(9));
        // Unlike remove_recorded, which refuses an absent key, this removal raises the revision
        // and makes both of its records, only without a value or position.
        EXPECT_EQ(store.revision(), 3u);
        ASSERT_EQ(recorder.records.size(), 6u);
        EXPECT_FALSE(recorder.records[4].first);
        EXPECT_FALSE(recorder.records[4].second);

        // A key holds one record: inserting a present key replaces the earlier record.
        store.insert_labelled("create", ChangeKind::Inserted, key(1), history(1, "A2"));
        EXPECT_EQ(urls(store), (std::vector<std::string> { "A2", "C", "D" }));
        // Three edits at two records apiece fill indices 0 to 5, so 6 is this insert's own record.
        // Its position is 0 because A2 took the place of A.
        EXPECT_EQ(value_of<Position>(recorder.records[6].first), 0u);
    });
}

TEST_F(RecordChanges, LabelledBatchInsert)
{
    on_fresh_thread([] {
        auto store = HistoryStore::create(StoreContents<HistoryRecord>::from_records({ history(1, "A") }));
        std::int64_t id = std::int64_t(store.id());
        ReactiveNodeKey record_node { 1, 2 }, whole_node { 1, 3 }, store_node { 1, 4 };
        add_address_subscriber({ store.node(), 3 }, record_node);
        add_address_subscriber({ store.node(), -1 }, whole_node);
        add_address_subscriber({ ModelNodeKey::root(), id }, store_node);
        ListenerRecorder recorder;
        // Collects the same changes on a second route beside the listener, so both can be checked
        // against one batch.
        install_change_collector();
        t_woken.clear();

        // A present key is replaced in place, as a single insert replaces it.
        store.insert_labelled_batch(
            "create", ChangeKind::Inserted, { history(2, "B"), history(3, "C"), history(1, "A2") });
        EXPECT_EQ(urls(store), (std::vector<std::string> { "A2", "B", "C" }));
        expect_index_consistent(store);
        EXPECT_EQ(store.revision(), 1u);

        // Every record is announced in order, then the store once; the addresses above the records are woken by the
        // store change.
        std::vector<std::vector<std::int64_t>> paths;
        for (const ChangeRecord& each : recorder.records) {
            paths.push_back(each.path);
            EXPECT_EQ(each.label, StaticText("create"));
            EXPECT_EQ(each.kind, ChangeKind::Inserted);
            EXPECT_FALSE(each.first);
        }
        // The records are announced in batch order, not store order: id 1 comes third although it
        // stays at the front.
        EXPECT_EQ(paths, (std::vector<std::vector<std::int64_t>> { { id, 2 }, { id, 3 }, { id, 1 }, { id, -1 } }));
        auto collected = take_change_collector();
        ASSERT_TRUE(collected);
        EXPECT_EQ(collected->size(), 4u);
        // Record 3 wakes its own address but does not climb to the store. The store is woken once,
        // after -1, however many records the batch has.
        EXPECT_EQ(t_woken, (std::vector<ReactiveNodeKey> { record_node, whole_node, store_node }));

        // While values are captured each record carries its own position and copy.
        recorder.records.clear();
        set_capture_forced(true);
        store.insert_labelled_batch("create", ChangeKind::Inserted, { history(4, "D"), history(5, "E") });
        // Two records make four announcements here, whereas the uncaptured batch made one per
        // record and one for the store. E is at index 2 and a store change at index 3, as when the
        // records are inserted singly.
        ASSERT_EQ(recorder.records.size(), 4u);
        EXPECT_EQ(value_of<Position>(recorder.records[0].first), 3u);
        EXPECT_EQ(value_of<HistoryRecord>(recorder.records[2].second).url, "E");
        EXPECT_EQ(recorder.records[3].path, path({ id, -1 }));
        expect_index_consistent(store);
    });
}

TEST_F(RecordChanges, LabelledFieldSet)
{
    on_fresh_thread([] {
        auto store = HistoryStore::create(
            StoreContents<HistoryRecord>::from_records({ history(1, "A", "old", 1), history(2, "B") }));
        ListenerRecorder recorder;
        set_capture_forced(true);

        ModelNodeKey record = model_node_get_or_create(store.node(), 1);
        ReactiveNodeKey field_node { 1, 5 };
        // Subscribed under the record's real node, so this address is woken only if the stale node
        // in the reference below is not the one used.
        add_address_subscriber({ record, title_hash }, field_node);
        FieldRef<HistoryRecord, std::string> title {
            .store = store,
            .key = key(1),
            .record_node = std::nullopt,
            .name = "title",
            .field = &HistoryRecord::title,
            .looked_up_node = ModelNodeKey { 999, 0 }, // stale: falls back to the node made for (store, key)
            .field_hash = std::uint64_t(title_hash),
        };
        t_woken.clear();
        set_record_field(title, std::string("new"));
        EXPECT_EQ(store.get(key(1))->title, "new");
        // Just the first woken address is checked; a field change starts at the field and goes
        // upwards.
        EXPECT_EQ(t_woken.front(), field_node);
        ASSERT_EQ(recorder.records.size(), 1u); // one field change, no record or store change
        const ChangeRecord& change = recorder.records[0];
        EXPECT_EQ(change.path, path({ std::int64_t(store.id()), 1, title_hash }));
        EXPECT_EQ(change.label, StaticText("title"));
        EXPECT_EQ(change.kind, ChangeKind::FieldSet);
        EXPECT_EQ(value_of<std::string>(change.first), "old");
        EXPECT_EQ(value_of<std::string>(change.second), "new");

        // The same value again still counts as a change.
        FieldRef<HistoryRecord, std::int64_t> visits {
            .store = store,
            .key = key(1),
            .record_node = record,
            .name = "visits",
            .field = &HistoryRecord::visits,
            .looked_up_node = std::nullopt,
            .field_hash = std::uint64_t(visits_hash),
        };
        set_record_field(visits, std::int64_t(1));
        EXPECT_EQ(store.revision(), 2u);
        ASSERT_EQ(recorder.records.size(), 2u);
        // Old and new are both 1, since the record was created with one visit.
        EXPECT_EQ(value_of<std::int64_t>(recorder.records[1].first), 1);
        EXPECT_EQ(value_of<std::int64_t>(recorder.records[1].second), 1);

        // While recording is paused the change only notifies.
        set_change_recording_paused(true);
        set_record_field(visits, std::int64_t(2));
        set_change_recording_paused(false);
        EXPECT_EQ(store.get(key(1))->visits, 2);
        EXPECT_EQ(store.revision(), 3u);
        EXPECT_EQ(recorder.records.size(), 2u);

        // An absent record is a no-op.
        visits.key = key(9);
        // The reference still holds the node of record 1, yet the key decides: there is no record
        // 9, so nothing is written, counted or announced.
        set_record_field(visits, std::int64_t(5));
        EXPECT_EQ(store.revision(), 3u);
        EXPECT_EQ(recorder.records.size(), 2u);
    });
}

TEST_F(RecordChanges, OriginIsCopiedIntoRecords)
{
    on_fresh_thread([] {
        auto store = abcd();
        ListenerRecorder recorder;
        // The origin holds only while the callback runs. The removal inside it makes records 0 and
        // 1, both marked; the one after it starts at index 2 with no origin.
        with_change_origin("worker-read", [&] { store.remove_recorded(key(1)); });
        store.remove_recorded(key(2));
        ASSERT_EQ(recorder.records.size(), 4u);
        EXPECT_EQ(recorder.records[0].origin, StaticText("worker-read"));
        EXPECT_EQ(recorder.records[1].origin, StaticText("worker-read"));
        EXPECT_FALSE(recorder.records[2].origin);
    });
}

} // namespace
