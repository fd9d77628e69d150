#include "container_fixture.hpp"
#include "test_keys.hpp"

#include "qel_base_testing/env_guard.hpp"
#include "qel_reactive/owner.hpp"

using namespace qel_persistence;
using namespace qel_persistence::test_support;
using qel_model::HistoryRecord;

namespace {

struct NodesLibrary {
    qel::testing::TempDir dir;
    ModelContainer container { *open_database(file_options((dir.path() / "library.db").string()), library_schema()) };
    qel_model::HistoryStore store { container.store<HistoryRecord>().store };
    Connection& connection() { return container.connection(); }
    bool holds_node(int64_t id) const
    {
        return container.connection().record_signals.borrow()->contains(RecordId { store.id(), K(id) });
    }
};

Query only(int64_t id)
{
    return query_filter(Query {}, Predicate::eq("id", SqlValue::integer(id)));
}

// An effect that reads a select and counts its runs, under its own owner.
struct Reader {
    qel_reactive::NodeKey owner = qel_reactive::create_root_owner();
    int runs = 0;
    std::vector<std::string> titles;

    Reader(ModelContainer& container, std::shared_ptr<LiveQuery> query)
    {
        qel_reactive::with_owner(owner, [&] {
            qel_reactive::create_effect([this, &container, query] {
                ++runs;
                titles.clear();
                auto records = container.select<HistoryRecord>(*query);
                ASSERT_TRUE(records);
                for (auto& record : *records)
                    titles.push_back(record.title);
            });
        });
    }
    ~Reader() { qel_reactive::dispose_owner(owner); }
};

TEST(RecordNodes, TrimKeepsObservedRecordsAndFreesTheNodesOfEvictedOnes)
{
    NodesLibrary db;
    in_turn([&] {
        for (int64_t id = 1; id <= 6; ++id)
            put(db.store, history(id, fmt::format("u{}", id), id <= 2 ? 5 : 0));
    });
    auto listed = db.container.open_query<HistoryRecord>(
        query_order_by(query_filter(Query {}, Predicate::gt("visits", SqlValue::integer(2))), OrderTerm::asc("id")));
    auto reader = std::make_unique<Reader>(db.container, listed);
    ASSERT_EQ(reader->titles, (std::vector<std::string> { "t1", "t2" }));

    // Selected outside any reader: the node exists but nothing observes it.
    auto third = db.container.open_query<HistoryRecord>(only(3));
    ASSERT_TRUE(db.container.select<HistoryRecord>(*third));
    auto third_node = record_node_of(db.store.node(), K(3));
    ASSERT_TRUE(third_node);
    EXPECT_TRUE(db.holds_node(3));
    EXPECT_TRUE(record_node_observed(db.store.node(), K(1)));
    EXPECT_FALSE(record_node_observed(db.store.node(), K(3)));

    // Records 1 and 2 come first in the eviction order; the reader's dependency keeps them.
    set_cache_capacity(db.connection(), 1);
    EXPECT_TRUE(db.store.contains(K(1)));
    EXPECT_TRUE(db.store.contains(K(2)));
    for (int64_t id = 3; id <= 6; ++id)
        EXPECT_FALSE(db.store.contains(K(id))) << id;
    EXPECT_FALSE(record_node_of(db.store.node(), K(3)));
    EXPECT_FALSE(db.holds_node(3));
    EXPECT_FALSE(qel_reactive::Signal<uint64_t>(*third_node, {}).try_get_untracked());

    // The kept records still reach their reader.
    in_turn([&] { set_field(db.store, 1, "title", std::string("renamed")); });
    EXPECT_EQ(reader->runs, 2);
    EXPECT_EQ(reader->titles, (std::vector<std::string> { "renamed", "t2" }));

    // Re-selecting an evicted record loads it from the file and subscribes its reader again.
    Reader again(db.container, third);
    ASSERT_EQ(again.titles, (std::vector<std::string> { "t3" }));
    auto new_node = record_node_of(db.store.node(), K(3));
    ASSERT_TRUE(new_node);
    EXPECT_NE(*new_node, *third_node);
    in_turn([&] { set_field(db.store, 3, "title", std::string("back")); });
    EXPECT_EQ(again.runs, 2);
    EXPECT_EQ(again.titles, (std::vector<std::string> { "back" }));

    // Once the list's reader is gone, its records may leave too, and their nodes go with them.
    reader.reset();
    set_cache_capacity(db.connection(), 1);
    EXPECT_EQ(db.store.len(), 1u);
    EXPECT_TRUE(db.store.contains(K(3)));
    EXPECT_FALSE(record_node_of(db.store.node(), K(1)));
    EXPECT_FALSE(db.holds_node(1));
    EXPECT_FALSE(db.holds_node(2));
}

// Another layer observing the same record (its own node subscribed to the record's address) and a reader of a
// select that handed the record out are both told of its edits; letting go of the record's node leaves the other
// subscription in place.
TEST(RecordNodes, AnotherSubscriberOfTheRecordAndTheSelectReaderAreBothNotified)
{
    NodesLibrary db;
    in_turn([&] { put(db.store, history(5, "u5")); });
    qel_reactive::NodeKey owner = qel_reactive::create_root_owner();
    auto theirs = qel_reactive::Signal<uint64_t>(qel_reactive::create_signal<uint64_t>(owner, 0), {});
    qel_model::add_address_subscriber({ db.store.node(), 5 }, theirs.key());
    int their_runs = 0;
    qel_reactive::with_owner(owner, [&] {
        qel_reactive::create_effect([&] {
            (void)theirs.get();
            ++their_runs;
        });
    });

    // The query's own list stays the same under a title edit: only the record's node can wake the reader.
    Reader reader(db.container, db.container.open_query<HistoryRecord>(only(5)));
    ASSERT_TRUE(db.holds_node(5));
    in_turn([&] { set_field(db.store, 5, "title", std::string("x")); });
    EXPECT_EQ(their_runs, 2);
    EXPECT_EQ(reader.runs, 2);
    EXPECT_EQ(reader.titles, std::vector<std::string> { "x" });

    drop_record_node(db.store.node(), K(5));
    in_turn([&] { set_field(db.store, 5, "title", std::string("y")); });
    EXPECT_EQ(their_runs, 3);

    // The thread's connections share one node per record; it goes with its last holder.
    auto first = acquire_record_node(db.store.node(), K(9));
    auto second = acquire_record_node(db.store.node(), K(9));
    EXPECT_EQ(first.key(), second.key());
    release_record_node(db.store.node(), K(9), first.key());
    EXPECT_TRUE(record_node_of(db.store.node(), K(9)));
    release_record_node(db.store.node(), K(9), first.key());
    EXPECT_FALSE(record_node_of(db.store.node(), K(9)));
    qel_reactive::dispose_owner(owner);
}

} // namespace
