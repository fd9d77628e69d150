/*
 * Drives the to-many and membership relation code against a real SQLite database, while the model
 * side is played by small recording classes. A change normally goes through TestHost::apply, which
 * notes it as a pending edit and then dispatches it to the registered relations; these run SQL
 * through the host, merge pending edits into the stored rows, and call back into the model layer,
 * the fixture lambdas or the link store. Nothing here writes pending edits to the tables, so
 * tables and model differ after a change. Model data must be altered before apply is called,
 * because the dispatch reads it.
 */
#include "printers.hpp"
#include "test_keys.hpp"

#include "qel_persistence/relations.hpp"
#include "qel_persistence/row_readers.hpp"
#include "qel_persistence/sql_text.hpp"
#include "qel_persistence/sqlite_connection.hpp"
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>

using namespace qel_persistence;

namespace {

using test_support::K;
using test_support::keys;

// The store id is the first element of a change's path and the first part of a logged
// announcement, so "1/1/notes" is the notes relation of folder 1.
constexpr StoreId folders_store = 1;
constexpr StoreId notes_store = 2;
constexpr StoreId tags_store = 3;
constexpr StoreId links_store = 4;

// The container side of the relations: a real database, pending edits and the relation lists.
class TestHost final : public RelationHost {
public:
    explicit TestHost(std::string_view setup)
    {
        auto opened = open_connection(ConnectionOptions {});
        EXPECT_TRUE(opened);
        db = std::move(*opened);
        EXPECT_TRUE(db->execute_batch(setup));
    }

    std::vector<ModelKey> select_keys(std::string_view sql, std::vector<SqlValue> params) override
    {
        // Counted before the query runs, so a test can show that a second read came from a cache
        // or that a removed parent needed no query at all.
        ++queries;
        std::vector<ModelKey> keys;
        auto done = db->query(sql, params, [&](const ValueList& row) { read_key_row(row, keys); });
        // A failed query reports its text and yields no keys, and rows read before the failure are
        // dropped with it; the relation still merges pending edits into the empty result.
        if (!done) {
            report_error(done.error().text());
            return {};
        }
        return keys;
    }
    std::optional<double> select_real(std::string_view sql, std::vector<SqlValue> params) override
    {
        ++queries;
        std::optional<double> value;
        auto done = db->query(sql, params, [&](const ValueList& row) { read_real_row(row, value); });
        if (!done) {
            report_error(done.error().text());
            return std::nullopt;
        }
        return value;
    }
    std::vector<std::pair<ModelKey, RecordChange>> pending_rows(StoreId store) override
    {
        return pending_keys_of(pending, store);
    }
    std::optional<RecordChange> pending_state(StoreId store, ModelKey key) override
    {
        return pending_change_of(pending, store, key);
    }
    bool committing() const override { return is_committing; }
    bool has_transaction_hook() const override { return hook; }
    void queue_table_reload(std::string_view table) override
    {
        if (std::find(reload.begin(), reload.end(), table) == reload.end())
            reload.emplace_back(table);
    }
    void report_error(std::string text) override { errors.push_back(std::move(text)); }

    // A simplified capture of a model change as pending edits, then the relation dispatch.
    void apply(ModelChange change)
    {
        // A path of one element means the whole store: no single record can be marked pending, but
        // the change is still dispatched.
        if (change.path.size() >= 2) {
            RecordId id { StoreId(change.path[0]), ModelKey { change.path[1] } };
            auto [entry, inserted] = pending.changes.try_emplace(id, RecordChange {});
            // Only the first change to a record adds it to touched and to its store's key list,
            // which keeps both free of duplicates; later changes update the same entry.
            if (inserted) {
                pending.touched.push_back(id);
                pending.keys_by_store[id.store].push_back(id.key);
            }
            // An insert or a removal replaces the entry. A field name is added only while the
            // entry is of kind Fields; an entry of another kind is left as it is.
            if (change.kind == ChangeKind::Inserted)
                entry->second = RecordChange::written();
            else if (change.kind == ChangeKind::Removed)
                entry->second = RecordChange::removed();
            else if (change.kind == ChangeKind::FieldSet && entry->second.kind == RecordChange::Kind::Fields)
                entry->second.fields.emplace_back(change.label.view());
        }
        // Dispatch comes last because the relations ask the host for pending state and must find
        // this change already there.
        dispatch_relation_change(relations, change);
    }

    std::unique_ptr<SqliteConnection> db;
    PendingEdits pending;
    RelationLists relations;
    std::vector<std::string> reload;
    std::vector<std::string> errors;
    int queries { 0 };
    bool is_committing { false };
    bool hook { false };
};

class TestModel final : public ModelLayer {
public:
    bool change_recording_active() override { return recording; }
    void notify_record_ids(StoreId store, ModelKey key, uint64_t hash, std::string_view name) override
    {
        // The hash must belong to the name passed with it; the log line then uses the name, in the
        // form store/key/name.
        EXPECT_EQ(hash, field_name_hash(name));
        notified.push_back(fmt::format("{}/{}/{}", store, key.id, name));
    }
    bool recording { false };
    std::vector<std::string> notified;
};

// Two path elements address a whole record. The label is filler here, as apply reads it only for
// FieldSet.
ModelChange record_change(StoreId store, ModelKey key, ChangeKind kind)
{
    return { { int64_t(store), key.id }, "undo", {}, {}, qel_model::StaticText("edit"), kind };
}

ModelChange field_change(StoreId store, ModelKey key, qel_model::StaticText field)
{
    // The third path element is the field's hash, and the label carries its plain name, which
    // apply stores in the pending entry.
    return { { int64_t(store), key.id, int64_t(field_name_hash(field)) }, field, {}, {}, qel_model::StaticText("edit"),
        ChangeKind::FieldSet };
}

// ---------------------------------------------------------------------------------------------------------------
// To-many: folders own notes through notes.folder_id

constexpr std::string_view folders_setup = R"(
CREATE TABLE folders (id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE notes (id INTEGER PRIMARY KEY, folder_id INTEGER, rank REAL);
INSERT INTO folders VALUES (1, 'a'), (2, 'b'), (3, 'c');
INSERT INTO notes VALUES (10, 1, 0.0), (12, 1, 0.0), (14, 1, 0.0), (20, 2, 0.0);
)";

struct Note {
    std::optional<ModelKey> folder;
    std::optional<double> rank;
};

// Members are initialised in declaration order, so host and model must stay above relation, whose
// initialiser calls make. The lambdas made there capture this, so the fixture must stay where it
// was built.
struct ToManyFixture {
    std::shared_ptr<TestHost> host = std::make_shared<TestHost>(folders_setup);
    std::shared_ptr<TestModel> model = std::make_shared<TestModel>();
    std::map<ModelKey, Note> notes
        = { { K(10), { K(1), 0.0 } }, { K(12), { K(1), 0.0 } }, { K(14), { K(1), 0.0 } }, { K(20), { K(2), 0.0 } } };
    std::vector<std::string> calls;
    std::shared_ptr<ToManyRelation> relation = make(DeleteRule::Nullify);

    std::shared_ptr<ToManyRelation> make(DeleteRule rule, bool sorted = false)
    {
        auto r = std::make_shared<ToManyRelation>();
        r->quoted_table = quote_identifier("notes");
        r->container = host;
        r->model = model;
        r->parent_table = "folders";
        r->relation_name = "notes";
        r->child_table = "notes";
        r->key_column = "id";
        r->link_field = "folder";
        r->link_column = "folder_id";
        r->read_parent = [this](ModelKey child) -> std::optional<ModelKey> {
            auto found = notes.find(child);
            return found == notes.end() ? std::nullopt : found->second.folder;
        };
        // The note is changed before the change is applied, as the dispatch calls read_parent and
        // has to see the new folder.
        r->set_parent = [this](ModelKey child, std::optional<ModelKey> parent) {
            calls.push_back(fmt::format("set_parent {}", child.id));
            notes[child].folder = parent;
            host->apply(field_change(notes_store, child, "folder"));
        };
        r->delete_child = [this](ModelKey child) {
            calls.push_back(fmt::format("delete {}", child.id));
            notes.erase(child);
            host->apply(record_change(notes_store, child, ChangeKind::Removed));
        };
        r->before_rule = [this](std::span<const ModelKey> children) {
            calls.push_back(fmt::format("before_rule {}", children.size()));
        };
        r->sort_key = [this](ModelKey child) -> std::optional<double> {
            auto found = notes.find(child);
            return found == notes.end() ? std::nullopt : found->second.rank;
        };
        r->parent_model = folders_store;
        r->child_model = notes_store;
        if (sorted) {
            r->sort_field = "rank";
            r->order_column = "rank";
        }
        r->delete_rule = rule;
        // Replaces the relation that the member initialiser registered; otherwise two relations
        // would answer the same change.
        host->relations.to_many.borrow_mut()->clear();
        host->relations.to_many.borrow_mut()->push_back(r);
        return r;
    }

    void insert_pending(ModelKey key, ModelKey folder, std::optional<double> rank)
    {
        notes[key] = { folder, rank };
        host->apply(record_change(notes_store, key, ChangeKind::Inserted));
    }
};

TEST(ToManyRelation, ChildrenMergePendingWritesByKey)
{
    ToManyFixture f;
    // Note 11 has no SQL row, so it can only come from the pending edits; its place between 10 and
    // 12 follows from the key.
    f.insert_pending(K(11), K(1), std::nullopt);
    EXPECT_EQ(f.model->notified, std::vector<std::string> { "1/1/notes" });
    EXPECT_EQ(f.relation->children_of(K(1)), keys({ 10, 11, 12, 14 }));
    EXPECT_EQ(f.relation->parent_of(K(11)), std::optional(K(1)));
    int queries = f.host->queries;
    EXPECT_EQ(f.relation->children_of(K(1)).size(), 4u);
    EXPECT_EQ(f.host->queries, queries); // served from the cache

    // A stored child relinked in memory moves before anything is written; a child pending deletion leaves.
    f.notes[K(12)].folder = K(2);
    // The stored row still says folder 1, so only the merge can take 12 out of that list and put
    // it into the list of folder 2.
    f.host->apply(field_change(notes_store, K(12), "folder"));
    f.notes.erase(K(14));
    f.host->apply(record_change(notes_store, K(14), ChangeKind::Removed));
    EXPECT_EQ(f.relation->children_of(K(1)), keys({ 10, 11 }));
    EXPECT_EQ(f.relation->children_of(K(2)), keys({ 12, 20 }));
    EXPECT_TRUE(f.host->errors.empty());
}

TEST(ToManyRelation, SortFieldPlacesPendingChildren)
{
    ToManyFixture f;
    f.relation = f.make(DeleteRule::Nullify, true);
    f.notes[K(10)].rank = std::nullopt; // a stored child without a sort value compares as 0.0
    f.insert_pending(K(30), K(1), -1.0);
    f.insert_pending(K(31), K(1), 0.5);
    f.insert_pending(K(32), K(1), std::nullopt);
    // Stored children 10, 12 and 14 all count as 0.0: -1.0 puts 30 before them and 0.5 puts 31
    // after. A pending child without a rank, 32, goes to the end instead of joining the zeros.
    EXPECT_EQ(f.relation->children_of(K(1)), keys({ 30, 10, 12, 14, 31, 32 }));
}

TEST(ToManyRelation, DispatchKeepsCachesTrue)
{
    ToManyFixture f;
    f.relation->children_of(K(1));
    f.relation->children_of(K(2));
    // A store-wide change leaves every cache alone.
    f.host->apply(ModelChange { { int64_t(notes_store) }, "undo", {}, {}, std::nullopt, ChangeKind::Inserted });
    EXPECT_EQ(f.relation->children_cache.borrow()->size(), 2u);

    // Removing a child drops its parent's list and announces the parent.
    f.notes.erase(K(10));
    // read_parent no longer knows note 10, so its old folder has to come from the relation's
    // caches or the stored row.
    f.host->apply(record_change(notes_store, K(10), ChangeKind::Removed));
    EXPECT_FALSE(f.relation->children_cache.borrow()->contains(K(1)));
    EXPECT_TRUE(f.relation->children_cache.borrow()->contains(K(2)));
    EXPECT_EQ(f.model->notified, std::vector<std::string> { "1/1/notes" });

    // Relinking a child invalidates and announces both parents.
    f.relation->children_of(K(1));
    f.model->notified.clear();
    f.notes[K(12)].folder = K(2);
    f.host->apply(field_change(notes_store, K(12), "folder"));
    EXPECT_EQ(f.model->notified, (std::vector<std::string> { "1/1/notes", "1/2/notes" }));
    EXPECT_TRUE(f.relation->children_cache.borrow()->empty());
    EXPECT_EQ(f.relation->children_of(K(2)), keys({ 12, 20 }));

    // Another field of the child changes nothing.
    f.model->notified.clear();
    f.host->apply(field_change(notes_store, K(20), "title"));
    EXPECT_TRUE(f.model->notified.empty());
    EXPECT_TRUE(f.relation->children_cache.borrow()->contains(K(2)));

    // Naming the parent's table is enough to clear both caches, though the lists were read from
    // notes.
    std::vector<std::string> tables = { "folders" };
    clear_relation_caches_for_tables(f.host->relations, tables);
    EXPECT_TRUE(f.relation->children_cache.borrow()->empty());
    EXPECT_TRUE(f.relation->parent_cache.borrow()->empty());
}

TEST(ToManyRelation, DenyCascadeAndNullifyRules)
{
    {
        ToManyFixture f;
        f.relation = f.make(DeleteRule::Deny);
        // Folder 3 has no notes, so the rule lets it go; folder 1 has three, which gives one error
        // and leaves the notes linked.
        f.host->apply(record_change(folders_store, K(3), ChangeKind::Removed));
        EXPECT_TRUE(f.host->errors.empty());
        f.host->apply(record_change(folders_store, K(1), ChangeKind::Removed));
        EXPECT_EQ(f.host->errors,
            std::vector<std::string> { "deny: `notes` was deleted while `folder` rows still reference it — use "
                                       "ModelContainer::delete for deny relations" });
        EXPECT_EQ(f.notes[K(10)].folder, std::optional(K(1)));
        EXPECT_TRUE(f.calls.empty());
    }
    {
        ToManyFixture f;
        f.relation = f.make(DeleteRule::Cascade);
        // With recording on, the rule runs through the model for stored children too: before_rule
        // once with the count, then one delete per child in list order.
        f.model->recording = true;
        f.host->apply(record_change(folders_store, K(1), ChangeKind::Removed));
        EXPECT_EQ(f.calls, (std::vector<std::string> { "before_rule 3", "delete 10", "delete 12", "delete 14" }));
    }
    {
        // The direct path: only pending children get the rule; stored rows are left to the database's action.
        ToManyFixture f;
        f.insert_pending(K(15), K(1), std::nullopt);
        f.host->apply(record_change(folders_store, K(1), ChangeKind::Removed));
        // Note 15 has no row the database could act on, so it is unlinked in the model. Stored
        // note 10 keeps its folder here, and notes is queued for reload to catch up with the
        // database.
        EXPECT_EQ(f.calls, std::vector<std::string> { "set_parent 15" });
        EXPECT_EQ(f.host->reload, std::vector<std::string> { "notes" });
        EXPECT_EQ(f.notes[K(15)].folder, std::nullopt);
        EXPECT_EQ(f.notes[K(10)].folder, std::optional(K(1)));
    }
}

TEST(ToManyRelation, DenyChecksAndAGoneContainer)
{
    ToManyFixture f;
    EXPECT_EQ(deny_children(*f.relation, K(1)).size(), 3u);
    f.relation->clear_caches();
    // Set directly rather than through apply, so no dispatch runs. A parent already pending
    // deletion blocks nothing, and the unchanged count shows that this is decided without a query.
    f.host->pending.changes[RecordId { folders_store, 1 }] = RecordChange::removed();
    int queries = f.host->queries;
    EXPECT_TRUE(deny_children(*f.relation, K(1)).empty());
    EXPECT_EQ(f.host->queries, queries);

    // The relation does not keep its container alive. Without it no list can be read, but
    // parent_of still gets folder 2 for note 20 from read_parent.
    f.host.reset();
    EXPECT_TRUE(f.relation->children_of(K(2)).empty());
    EXPECT_EQ(f.relation->parent_of(K(20)), std::optional(K(2))); // the model store still knows it
    EXPECT_EQ(f.relation->parent_of(K(99)), std::nullopt);
}

TEST(ToManyRelation, FailedQueriesGoToTheErrorSignal)
{
    ToManyFixture f;
    // Stored rows can no longer be read through this name, while pending ones are still found by
    // store id. The result is the pending child alone, plus one reported error.
    f.relation->quoted_table = quote_identifier("missing");
    f.insert_pending(K(16), K(3), std::nullopt);
    EXPECT_EQ(f.relation->children_of(K(3)), keys({ 16 }));
    ASSERT_EQ(f.host->errors.size(), 1u);
    EXPECT_EQ(f.host->errors[0].rfind("Driver: no such table: missing in `SELECT", 0), 0u);
}

TEST(Containers, PushDropsGoneHandles)
{
    auto first = std::make_shared<TestHost>("");
    auto second = std::make_shared<TestHost>("");
    auto third = std::make_shared<TestHost>("");
    std::vector<std::weak_ptr<RelationHost>> list;
    push_container(list, first);
    push_container(list, second);
    // first is released before the third push, which is when its expired handle is removed; the
    // remaining handles keep their order.
    first.reset();
    push_container(list, third);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].lock(), second);
    EXPECT_EQ(list[1].lock(), third);
}

// ---------------------------------------------------------------------------------------------------------------
// Membership: notes (left) and tags (right) through note_tags

constexpr std::string_view tags_setup = R"(
CREATE TABLE notes (id INTEGER PRIMARY KEY);
CREATE TABLE tags (id INTEGER PRIMARY KEY);
CREATE TABLE note_tags (note_id INTEGER, tag_id INTEGER, position REAL);
INSERT INTO notes VALUES (1), (2);
INSERT INTO tags VALUES (100), (101), (102), (103);
INSERT INTO note_tags VALUES (1, 103, 1.0), (1, 101, 3.0), (2, 101, 1.0), (2, 100, 2.0);
)";

class TestLinkStore final : public LinkStore {
public:
    // nullopt means the link is not loaded, which sends the relation to the table for the
    // position.
    std::optional<double> position(ModelKey link_key) override
    {
        auto found = rows.find(link_key);
        return found == rows.end() ? std::nullopt : std::optional(found->second.position);
    }
    bool contains(ModelKey link_key) override { return rows.contains(link_key); }
    void put(std::span<const LinkRow> put_rows) override
    {
        for (auto& row : put_rows) {
            calls.push_back(fmt::format("put {}-{}@{}", row.left.id, row.right.id, row.position));
            rows[link_pair_key(row.left, row.right)] = row;
        }
    }
    void remove(std::string_view label, ChangeKind kind, ModelKey link_key) override
    {
        // The row is copied before it is erased because the log needs both keys, and it is erased
        // before apply so that the dispatch finds the link gone. A key with no row logs a default
        // one.
        auto row = rows[link_key];
        calls.push_back(fmt::format("remove {}-{} {} {}", row.left.id, row.right.id, label, int(kind)));
        rows.erase(link_key);
        if (host)
            host->apply(record_change(links_store, link_key, ChangeKind::Removed));
    }
    std::map<ModelKey, LinkRow> rows;
    std::vector<std::string> calls;
    TestHost* host { nullptr };
};

struct MembershipFixture {
    // Runs after the member initialisers further down, so host, model and link store already
    // exist. The four rows repeat the note_tags inserts and must stay in step with them.
    MembershipFixture()
    {
        link_store->host = host.get();
        // The link store holds the rows that the model has loaded.
        for (auto row : { LinkRow { K(1), K(103), 1.0 }, LinkRow { K(1), K(101), 3.0 }, LinkRow { K(2), K(101), 1.0 },
                 LinkRow { K(2), K(100), 2.0 } })
            link_store->rows[link(row.left, row.right)] = row;
        relation->quoted_table = quote_identifier("note_tags");
        relation->container = host;
        relation->model = model;
        relation->link_table = "note_tags";
        relation->left_column = "note_id";
        relation->right_column = "tag_id";
        relation->left_table = "notes";
        relation->relation_name = "tags";
        relation->right_table = "tags";
        relation->link_store = link_store;
        relation->delete_left = [this](ModelKey key) { deleted.push_back(fmt::format("left {}", key.id)); };
        relation->delete_right = [this](ModelKey key) { deleted.push_back(fmt::format("right {}", key.id)); };
        relation->left_model = notes_store;
        relation->right_model = tags_store;
        relation->inverse_name = "notes";
        relation->link_model = links_store;
        relation->ordered = true;
        host->relations.memberships.borrow_mut()->push_back(relation);
    }

    static ModelKey link(ModelKey left, ModelKey right) { return link_pair_key(left, right); }

    void add_pending_link(ModelKey left, ModelKey right, double position)
    {
        // The link store is filled first because the position of a pending link can only be found
        // there, not in the table.
        link_store->rows[link(left, right)] = { left, right, position };
        host->apply(record_change(links_store, link(left, right), ChangeKind::Inserted));
    }

    std::shared_ptr<TestHost> host = std::make_shared<TestHost>(tags_setup);
    std::shared_ptr<TestModel> model = std::make_shared<TestModel>();
    std::shared_ptr<TestLinkStore> link_store = std::make_shared<TestLinkStore>();
    std::shared_ptr<MembershipRelation> relation = std::make_shared<MembershipRelation>();
    std::vector<std::string> deleted;
};

TEST(MembershipRelation, OrderedMembersMergePendingLinks)
{
    MembershipFixture f;
    f.add_pending_link(K(1), K(102), 2.0);
    f.add_pending_link(K(1), K(100), 5.0);
    // Stored positions 1.0 for 103 and 3.0 for 101 are merged with pending 2.0 for 102 and 5.0 for
    // 100.
    EXPECT_EQ(f.relation->membership_ids(K(1), Side::Left), keys({ 103, 102, 101, 100 }));
    // The members of a right record come back by key, ordered relation or not.
    EXPECT_EQ(f.relation->membership_ids(K(101), Side::Right), keys({ 1, 2 }));
    EXPECT_EQ(f.relation->membership_ids(K(100), Side::Right), keys({ 1, 2 }));
    // A position the link store does not hold is read from the table.
    f.link_store->rows.erase(f.link(K(2), K(100)));
    EXPECT_EQ(f.relation->link_position(K(2), K(100)), 2.0);
    // A pair with no link in the store or in the table gives 0.0.
    EXPECT_EQ(f.relation->link_position(K(2), K(103)), 0.0);
}

TEST(MembershipRelation, PendingDeletionsLeaveEveryList)
{
    MembershipFixture f;
    // Marks the tag as removed without a dispatch; the list is built afterwards and leaves out 103
    // although its link row remains.
    f.host->pending.changes[RecordId { tags_store, 103 }] = RecordChange::removed();
    EXPECT_EQ(f.relation->membership_ids(K(1), Side::Left), keys({ 101 }));
    f.host->pending.changes[RecordId { notes_store, 2 }] = RecordChange::removed();
    int queries = f.host->queries;
    EXPECT_TRUE(f.relation->membership_ids(K(2), Side::Left).empty());
    EXPECT_EQ(f.host->queries, queries);
    // A pending removal of a link row drops it from both sides.
    f.host->apply(record_change(links_store, f.link(K(1), K(101)), ChangeKind::Removed));
    EXPECT_TRUE(f.relation->membership_ids(K(1), Side::Left).empty());
}

TEST(MembershipRelation, LinkRowChangesForgetAndAnnounce)
{
    MembershipFixture f;
    // rights_cache is keyed by left record and lefts_cache by right record, so this loads entries
    // 1 and 2 in the first and 101 in the second.
    f.relation->membership_ids(K(1), Side::Left);
    f.relation->membership_ids(K(101), Side::Right);
    f.relation->membership_ids(K(2), Side::Left);
    f.host->apply(field_change(links_store, f.link(K(1), K(101)), "note"));
    EXPECT_EQ(f.relation->rights_cache.borrow()->size(), 2u);
    // Unlike the edit to note, a new position can reorder members, so the lists on both ends of
    // link 1-101 are dropped. The left end is announced under relation_name, the right end under
    // inverse_name.
    f.host->apply(field_change(links_store, f.link(K(1), K(101)), "position"));
    EXPECT_FALSE(f.relation->rights_cache.borrow()->contains(K(1)));
    EXPECT_TRUE(f.relation->rights_cache.borrow()->contains(K(2)));
    EXPECT_FALSE(f.relation->lefts_cache.borrow()->contains(K(101)));
    EXPECT_EQ(f.model->notified, (std::vector<std::string> { "2/1/tags", "3/101/notes" }));
    // A key that is no pair is ignored.
    f.model->notified.clear();
    f.relation->link_row_changed(K(42));
    EXPECT_TRUE(f.model->notified.empty());
}

TEST(MembershipRelation, CascadeDeletesOrphansOnly)
{
    MembershipFixture f;
    f.relation->left_delete_rule = MembershipRule::Cascade;
    f.model->recording = true;
    f.host->apply(record_change(notes_store, K(1), ChangeKind::Removed));
    // 103 belonged to note 1 alone; 101 also belongs to note 2.
    EXPECT_EQ(f.deleted, std::vector<std::string> { "right 103" });
    // Links are handled in position order, 103 before 101, and with recording on each loaded row
    // is put before it is removed. The final number is the change kind as an integer.
    EXPECT_EQ(f.link_store->calls,
        (std::vector<std::string> { "put 1-103@1", "remove 1-103 unlink 2", "put 1-101@3", "remove 1-101 unlink 2" }));
}

TEST(MembershipRelation, UnlinkDirectPathLeavesRowsToTheDatabase)
{
    MembershipFixture f;
    f.relation->membership_ids(K(101), Side::Right);
    f.relation->membership_ids(K(1), Side::Left);
    // Neither recording nor a hook is set, so the link store is not called: the table is queued
    // for reload and the cached lists on both ends are forgotten.
    f.host->apply(record_change(notes_store, K(1), ChangeKind::Removed));
    EXPECT_TRUE(f.link_store->calls.empty());
    EXPECT_EQ(f.host->reload, std::vector<std::string> { "note_tags" });
    EXPECT_FALSE(f.relation->rights_cache.borrow()->contains(K(1)));
    EXPECT_FALSE(f.relation->lefts_cache.borrow()->contains(K(101)));
    EXPECT_TRUE(f.deleted.empty());

    // With a transaction hook installed the links are removed through the model, without a write-back.
    MembershipFixture hooked;
    hooked.host->hook = true;
    hooked.host->apply(record_change(tags_store, K(101), ChangeKind::Removed));
    EXPECT_EQ(
        hooked.link_store->calls, (std::vector<std::string> { "remove 1-101 unlink 2", "remove 2-101 unlink 2" }));
}

TEST(MembershipRelation, SelfRelationRemovesOnceOnTheLeft)
{
    MembershipFixture f;
    // Both ends are now the same store, so removing note 2 matches the left and the right side.
    // Only the left rule may run; the cascade set on the right would show up in deleted.
    f.relation->right_model = notes_store;
    f.relation->right_delete_rule = MembershipRule::Cascade;
    f.host->hook = true;
    f.host->apply(record_change(notes_store, K(2), ChangeKind::Removed));
    // Unlink on the left side: links of note 2 as a left record go; no cascade ran.
    EXPECT_EQ(f.link_store->calls, (std::vector<std::string> { "remove 2-101 unlink 2", "remove 2-100 unlink 2" }));
    EXPECT_TRUE(f.deleted.empty());
    clear_relation_caches(f.host->relations);
    EXPECT_TRUE(f.relation->rights_cache.borrow()->empty());
}

} // namespace

namespace {

TEST(Containers, ThreadRegistryAndPendingLookups)
{
    auto host = std::make_shared<TestHost>("");
    host->pending.changes[RecordId { notes_store, 7 }] = RecordChange::removed();
    register_container(host);
    auto live = live_containers();
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live.back(), host);
    std::weak_ptr<RelationHost> weak = host;
    using Answer = std::optional<std::optional<RecordChange>>;
    // The outer optional says whether the container is alive, the inner one whether the record has
    // a pending change: key 8 gives an engaged outer and an empty inner.
    EXPECT_EQ(relation_pending_change(weak, notes_store, K(7)), Answer(std::in_place, RecordChange::removed()));
    EXPECT_EQ(relation_pending_change(weak, notes_store, K(8)), Answer(std::in_place));
    // live holds strong references, so it must be emptied too before the container can expire.
    live.clear();
    host.reset();
    EXPECT_EQ(relation_pending_change(weak, notes_store, K(7)), std::nullopt);
    EXPECT_TRUE(live_containers().empty());
}

} // namespace

namespace {

TEST(ToManyRelation, SelfRelationRemovesAsChildFirst)
{
    auto host = std::make_shared<TestHost>(R"(
        CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent_id INTEGER);
        INSERT INTO nodes VALUES (1, NULL), (2, 1), (3, 2);
    )");
    // Records each announcement with the number of errors reported before it, to show the order of the handlers.
    std::vector<std::string> log;
    // errors refers to the host's own list, so its size at the time of an announcement shows
    // whether a handler has already reported an error.
    struct LoggingModel final : ModelLayer {
        LoggingModel(std::vector<std::string>& log, const std::vector<std::string>& errors)
            : log(log)
            , errors(errors)
        { }
        bool change_recording_active() override { return false; }
        void notify_record_ids(StoreId, ModelKey key, uint64_t, std::string_view) override
        {
            log.push_back(fmt::format("announce {} after {} error(s)", key.id, errors.size()));
        }
        std::vector<std::string>& log;
        const std::vector<std::string>& errors;
    };
    std::map<ModelKey, ModelKey> parents = { { K(2), K(1) }, { K(3), K(2) } };
    auto relation = std::make_shared<ToManyRelation>();
    relation->quoted_table = quote_identifier("nodes");
    relation->container = host;
    relation->model = std::make_shared<LoggingModel>(log, host->errors);
    relation->parent_table = relation->child_table = "nodes";
    relation->relation_name = "children";
    relation->key_column = "id";
    relation->link_field = "parent";
    relation->link_column = "parent_id";
    relation->read_parent = [&](ModelKey key) -> std::optional<ModelKey> {
        auto found = parents.find(key);
        return found == parents.end() ? std::nullopt : std::optional(found->second);
    };
    // Parent and child are the same store, so one removal reaches both handlers. Node 2 has parent
    // 1 and child 3, which gives both something to do.
    relation->parent_model = relation->child_model = notes_store;
    relation->delete_rule = DeleteRule::Deny;
    host->relations.to_many.borrow_mut()->push_back(relation);
    host->apply(record_change(notes_store, K(2), ChangeKind::Removed));
    // child_removed announced the old parent first; parent_removed then refused under the deny rule.
    EXPECT_EQ(log, std::vector<std::string> { "announce 1 after 0 error(s)" });
    ASSERT_EQ(host->errors.size(), 1u);
    EXPECT_EQ(host->errors[0].rfind("deny: `children` was deleted", 0), 0u);
}

} // namespace
