// Containers: one SQLite database opened for a fixed set of declared record types, each kept in its model store.
// Opening verifies (creates, changes, rebuilds or refuses) every table; the typed stores reach the generic connection
// through their bindings; live queries, worker reads, write transactions and deletes run here, on the database
// worker thread that opened the container. Never used from another thread.
#pragma once

#include "qel_base/try.hpp"
#include "qel_model/model_store_impl.hpp"
#include "qel_persistence/connection.hpp"
#include "qel_persistence/declarations.hpp"
#include "qel_persistence/query.hpp"
#include "qel_persistence/sql_text.hpp"
#include "qel_persistence/sqlite_connection.hpp"
#include "qel_persistence/table_plan.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include <fmt/format.h>

namespace qel_persistence {

class ModelContainer;

// A record type's typed store with its store key.
template<PersistentRecord R> struct StoreBinding {
    static constexpr const char* qel_type_name = "StoreBinding";
    qel_model::StoreHandle<R> store;
    StoreId store_key() const { return store.id(); }
};

template<PersistentRecord R> struct RecordHandle {
    StoreBinding<R> binding;
    ModelKey id;
    qel_model::ModelNodeKey node;
};

using SchemaStep = qel::SharedFn<Result<void>(ModelContainer&)>;

struct ContainerSchema {
    std::vector<SchemaStep> creation_steps;
    std::vector<SchemaStep> after_creation_steps;
    std::vector<ForeignKeyDecl> foreign_keys;

    // Registers a record type kept in `store` (a new store when none is given); chains.
    template<PersistentRecord R>
    ContainerSchema add(qel_model::StoreHandle<R> store = qel_model::StoreHandle<R>::create()) &&;
};

class ModelContainer {
public:
    explicit ModelContainer(std::shared_ptr<Connection> connection)
        : m_connection(std::move(connection))
    { }

    Connection& connection() const { return *m_connection; }
    const std::shared_ptr<Connection>& shared() const { return m_connection; }

    template<PersistentRecord R> StoreBinding<R> store() const;
    template<PersistentRecord R> [[nodiscard]] Result<std::optional<RecordHandle<R>>> get(ModelKey id) const;
    // Removes one record, refused when a deny relation still links it.
    template<PersistentRecord R> [[nodiscard]] Result<void> remove(ModelKey id) const;
    template<PersistentRecord R>
    std::shared_ptr<LiveQuery> open_query(Query description, std::optional<RawQuery> raw = std::nullopt) const;
    template<PersistentRecord R>
    std::shared_ptr<LiveQuery> sql_query(
        std::string sql, std::vector<SqlValue> params, std::vector<std::string> tables) const;
    template<PersistentRecord R> std::shared_ptr<LiveQuery> open_count_query(Query description) const;
    // The records of a live query's current result, in result order.
    template<PersistentRecord R> [[nodiscard]] Result<std::vector<R>> select(LiveQuery& query) const;

private:
    std::shared_ptr<Connection> m_connection;
};

[[nodiscard]] Result<ModelContainer> open_database(
    ConnectionOptions options, ContainerSchema schema, std::vector<MigrationStage> migrations = {});

// The live query's ids: commits or re-runs a stale query first, subscribes the caller to its version and answers
// the last run's error.
[[nodiscard]] Result<std::vector<ModelKey>> live_query_ids(Connection& connection, LiveQuery& query);
std::shared_ptr<LiveQuery> open_live_query(Connection& connection, StoreId store, std::string_view table,
    Query description, std::optional<RawQuery> raw, bool count);

// The two values a record list operation compares (different kinds differ; reals compare numerically).
bool column_value_differs(std::span<const SqlValue> a, std::span<const SqlValue> b, size_t ordinal);

// Query-only mode and BEGIN; ROLLBACK and write mode again. Write mode is restored on every path; a connection
// that cannot be made writable again is marked closed.
[[nodiscard]] Result<void> begin_read_snapshot(Connection& connection);
[[nodiscard]] Result<void> end_read_snapshot(Connection& connection);

// What a worker read or a write transaction whose body unwinds leaves behind, put right so that the connection
// commits again: the snapshot or transaction is rolled back, `in_transaction` cleared, and the edits the body made
// are dropped for the committed state (as after a failed body). Never throws; a connection that cannot be brought
// back is marked closed.
void abandon_read_snapshot(Connection& connection) noexcept;
void abandon_write_transaction(Connection& connection) noexcept;

// ---------------------------------------------------------------------------------------------------------------
// Worker reads and write transactions

// Runs a read body in one read-only snapshot; edits it leaves behind are undone and reported.
template<typename T, typename Body> [[nodiscard]] Result<T> worker_read(ModelContainer& container, Body&& body);
// Runs a write body between BEGIN and COMMIT; on failure rolls back and shows the committed state again.
template<typename T, typename Body>
[[nodiscard]] Result<T> write_transaction(ModelContainer& container, uint8_t mode, Body&& body);

// A row of `table` that does not decode (a NULL, or a value of another type, where the declaration wants a text or a
// number: another writer's row, or a damaged file's) is left out of every read, so that it never hides the rows that
// do; this logs it, once a process for each row.
void note_undecodable_row(std::string_view table, std::span<const SqlValue> row, const PersistenceError& error);

// ---------------------------------------------------------------------------------------------------------------
// Template definitions

namespace detail {

// The records of the rows that decode; the others are left out.
template<PersistentRecord R> std::vector<R> decode_rows(std::span<const Row> rows)
{
    std::vector<R> records;
    records.reserve(rows.size());
    for (auto& row : rows) {
        if (auto record = TableTraits<R>::from_row(row))
            records.push_back(std::move(*record));
        else
            note_undecodable_row(TableTraits<R>::table.name, row, record.error());
    }
    return records;
}

// A record's row values written over `out` (one value per column): the type's own writer when it has one (which
// reuses the texts' storage), otherwise its model row.
template<PersistentRecord R> void assign_row_values(const R& record, std::span<SqlValue> out)
{
    if constexpr (requires { TableTraits<R>::assign_row(record, out); }) {
        TableTraits<R>::assign_row(record, out);
    } else {
        Row row = qel_model::RecordTraits<R>::row(record);
        if (row.size() != out.size())
            qel::panic(fmt::format(
                "qel persistence: rows of `{}` do not have its {} column(s)", TableTraits<R>::table.name, out.size()));
        std::move(row.begin(), row.end(), out.begin());
    }
}

// Finds the records of keys that mostly come in store order, as those written in one batch do: the record after the
// last one found is tried before the store's index.
template<PersistentRecord R> class OrderedLookup {
public:
    explicit OrderedLookup(const qel_model::StoreContents<R>& contents)
        : m_contents(contents)
    { }

    std::optional<size_t> find(ModelKey key)
    {
        size_t next = m_found ? *m_found + 1 : 0;
        if (next < m_contents.records.size() && qel_model::RecordTraits<R>::key(m_contents.records[next]) == key)
            return m_found = next;
        if (auto position = m_contents.indexed_position(key))
            return m_found = position;
        return std::nullopt;
    }

private:
    const qel_model::StoreContents<R>& m_contents;
    std::optional<size_t> m_found;
};

// Runs `undo` when the scope unwinds, unless it was dismissed first.
template<typename F> class OnUnwind {
public:
    explicit OnUnwind(F undo)
        : m_undo(std::move(undo))
    { }
    OnUnwind(const OnUnwind&) = delete;
    OnUnwind& operator=(const OnUnwind&) = delete;
    ~OnUnwind()
    {
        if (m_armed)
            m_undo();
    }
    void dismiss() { m_armed = false; }

private:
    F m_undo;
    bool m_armed { true };
};

template<PersistentRecord R> TableBinding make_table_binding(const qel_model::StoreHandle<R>& store)
{
    const TableDecl& decl = TableTraits<R>::table;
    TableBinding binding;
    binding.store = store.id();
    binding.decl = &decl;
    binding.table = std::string(decl.name);
    if (decl.schema)
        binding.schema = std::string(*decl.schema);
    for (auto& column : decl.columns)
        binding.columns.push_back({ std::string(column.name), false, std::string(column.field) });
    binding.key_columns = { "id" };
    binding.key_codec = [](ModelKey key) { return CompiledStatement { "\"id\" = ?", { to_sql_value(key) } }; };
    binding.shutdown = [] {};
    binding.count = [store] { return store.len(); };
    binding.eviction_order = [store] { return store.keys(); };
    binding.contains = [store](ModelKey key) { return store.contains(key); };
    binding.evict = [store](std::span<const ModelKey> candidates, size_t limit) {
        std::vector<ModelKey> leaving;
        for (ModelKey key : candidates) {
            if (leaving.size() >= limit)
                break;
            // A record that a live reactive node still observes stays: the model's own nodes, or the node a
            // select handed the record out through while something reads it.
            if (!qel_model::model_node_in_use(store.node(), key.id) && !record_node_observed(store.node(), key))
                leaving.push_back(key);
        }
        std::vector<ModelKey> removed = store.remove_keys_reporting(leaving);
        for (ModelKey key : removed)
            drop_record_node(store.node(), key);
        return removed;
    };
    binding.merge_rows = [store](std::vector<Row> rows) -> Result<std::vector<ModelKey>> {
        auto records = decode_rows<R>(rows);
        std::vector<ModelKey> keys;
        for (auto& record : records)
            keys.push_back(qel_model::RecordTraits<R>::key(record));
        store.upsert(std::move(records));
        return keys;
    };
    binding.all_rows = [store] { return store.rows(); };
    binding.row = [store](ModelKey key) { return store.row(key); };
    binding.rows_of = [store](std::span<const ModelKey> keys) {
        std::vector<std::optional<Row>> rows;
        rows.reserve(keys.size());
        auto contents = store.store()->contents().read("store poisoned");
        for (ModelKey key : keys) {
            if (auto position = contents->indexed_position(key))
                rows.emplace_back(qel_model::RecordTraits<R>::row(contents->records[*position]));
            else
                rows.emplace_back(std::nullopt);
        }
        return rows;
    };
    binding.holds_keys = [store](std::span<const ModelKey> keys) {
        std::vector<bool> held;
        held.reserve(keys.size());
        auto contents = store.store()->contents().read("store poisoned");
        OrderedLookup<R> lookup(*contents);
        for (ModelKey key : keys)
            held.push_back(lookup.find(key).has_value());
        return held;
    };
    binding.assign_rows = [store, columns = decl.columns.size()](
                              std::span<const ModelKey> keys, std::vector<SqlValue>& out) {
        out.resize(keys.size() * columns);
        size_t rows = 0;
        {
            auto contents = store.store()->contents().read("store poisoned");
            OrderedLookup<R> lookup(*contents);
            for (ModelKey key : keys) {
                if (auto position = lookup.find(key)) {
                    assign_row_values<R>(contents->records[*position], std::span(out).subspan(rows * columns, columns));
                    ++rows;
                }
            }
        }
        out.resize(rows * columns);
        return rows;
    };
    binding.replace_rows = [store](std::vector<Row> rows) -> Result<bool> {
        std::vector<R> records = decode_rows<R>(rows);
        qel_model::LoadRequest<R> request;
        request.previous_keys = store.keys();
        for (auto& record : records)
            request.loaded_keys.insert(qel_model::RecordTraits<R>::key(record));
        request.records = std::move(records);
        store.load("database", request);
        return request.changed;
    };
    return binding;
}

template<PersistentRecord R>
[[nodiscard]] Result<void> verify_schema(ModelContainer& container, qel_model::StoreHandle<R> store)
{
    Connection& connection = container.connection();
    bool registered = false;
    for (auto& [type, entry] : *connection.typed_stores.borrow())
        registered = registered || type == qel::type_id<StoreBinding<R>>();
    if (registered) {
        auto binding = container.store<R>();
        binding.store.remove_keys(binding.store.keys());
        return {};
    }
    std::vector<ForeignKeyDecl> foreign_keys = *connection.foreign_keys.borrow();
    {
        auto db = connection.connection_state_mut();
        if (auto verified = verify_table(**db, TableTraits<R>::table, foreign_keys); !verified)
            return verified;
    }
    connection.typed_stores.borrow_mut()->emplace_back(
        qel::type_id<StoreBinding<R>>(), qel::ErasedBox::of(StoreBinding<R> { store }));
    connection.tables.borrow_mut()->insert_or_assign(store.id(), make_table_binding<R>(store));
    connection.column_registrations.borrow_mut()->push_back(
        table_registration(TableTraits<R>::table, TableTraits<R>::model));
    return {};
}

} // namespace detail

template<PersistentRecord R> ContainerSchema ContainerSchema::add(qel_model::StoreHandle<R> store) &&
{
    creation_steps.push_back(
        SchemaStep([store](ModelContainer& container) { return detail::verify_schema<R>(container, store); }));
    after_creation_steps.push_back(SchemaStep([](ModelContainer&) -> Result<void> { return {}; }));
    return std::move(*this);
}

template<PersistentRecord R> StoreBinding<R> ModelContainer::store() const
{
    auto stores = m_connection->typed_stores.borrow();
    for (auto& [type, entry] : *stores) {
        if (type != qel::type_id<StoreBinding<R>>())
            continue;
        auto* binding = entry.template downcast<StoreBinding<R>>();
        if (!binding)
            qel::panic("store map holds the exact type it was keyed by");
        return *binding;
    }
    qel::panic(fmt::format("model `{}` is not in this container's schema!", TableTraits<R>::table.name));
}

template<PersistentRecord R> Result<std::optional<RecordHandle<R>>> ModelContainer::get(ModelKey id) const
{
    StoreBinding<R> binding = store<R>();
    if (!binding.store.contains(id)) {
        std::array keys { id };
        QEL_TRY(select_records(*m_connection, binding.store_key(), keys));
        if (!binding.store.contains(id))
            return std::optional<RecordHandle<R>> {};
    }
    auto node = qel_model::model_node_get_or_create(binding.store.node(), id.id);
    return std::optional(RecordHandle<R> { binding, id, node });
}

template<PersistentRecord R> Result<void> ModelContainer::remove(ModelKey id) const
{
    StoreBinding<R> binding = store<R>();
    StoreId key = binding.store_key();
    std::string_view table = TableTraits<R>::table.name;
    auto to_many = *m_connection->relations.to_many.borrow();
    for (auto& relation : to_many) {
        if (relation->parent_model != key || relation->delete_rule != DeleteRule::Deny)
            continue;
        auto children = deny_children(*relation, id);
        if (!children.empty())
            return fail(ErrorKind::Deny,
                fmt::format("`{}` row still referenced by {} `{}` row(s) through `{}` — delete or reparent them first",
                    table, children.size(), relation->link_field, relation->relation_name));
    }
    auto memberships = *m_connection->relations.memberships.borrow();
    for (auto& relation : memberships) {
        std::optional<Side> side;
        if (relation->left_model == key && relation->left_delete_rule == MembershipRule::Deny)
            side = Side::Left;
        else if (relation->right_model == key && relation->right_delete_rule == MembershipRule::Deny)
            side = Side::Right;
        if (!side)
            continue;
        auto linked = relation->membership_ids(id, *side);
        if (!linked.empty()) {
            std::string name = *side == Side::Left ? relation->relation_name
                                                   : relation->inverse_name.value_or(relation->relation_name);
            return fail(ErrorKind::Deny,
                fmt::format("`{}` row still holds {} membership(s) through `{}` — unlink them first", table,
                    linked.size(), name));
        }
    }
    if (qel_model::model_state_flag()) {
        std::array keys { id };
        (void)select_records(*m_connection, key, keys);
    }
    binding.store.remove_labelled("delete", qel_model::ChangeKind::Removed, id);
    return {};
}

template<PersistentRecord R>
std::shared_ptr<LiveQuery> ModelContainer::open_query(Query description, std::optional<RawQuery> raw) const
{
    StoreBinding<R> binding = store<R>();
    return open_live_query(
        *m_connection, binding.store_key(), TableTraits<R>::table.name, std::move(description), std::move(raw), false);
}

template<PersistentRecord R>
std::shared_ptr<LiveQuery> ModelContainer::sql_query(
    std::string sql, std::vector<SqlValue> params, std::vector<std::string> tables) const
{
    Query description = query_filter(Query {}, Predicate::raw_sql({}, {}));
    return open_query<R>(std::move(description), RawQuery { std::move(sql), std::move(params), std::move(tables) });
}

template<PersistentRecord R> std::shared_ptr<LiveQuery> ModelContainer::open_count_query(Query description) const
{
    StoreBinding<R> binding = store<R>();
    return open_live_query(
        *m_connection, binding.store_key(), TableTraits<R>::table.name, std::move(description), std::nullopt, true);
}

template<PersistentRecord R> Result<std::vector<R>> ModelContainer::select(LiveQuery& query) const
{
    auto ids = QEL_TRY(live_query_ids(*m_connection, query));
    StoreBinding<R> binding = store<R>();
    std::vector<R> records;
    for (ModelKey id : ids) {
        auto record = binding.store.get(id);
        if (!record) {
            std::array keys { id };
            QEL_TRY(select_records(*m_connection, binding.store_key(), keys));
            record = binding.store.get(id);
        }
        if (!record)
            continue;
        // The caller depends on each record it was handed, so an edit of a listed record reaches it even when the
        // list itself stays the same.
        (void)m_connection->record_signal(binding.store.node(), binding.store_key(), id).get();
        records.push_back(std::move(*record));
    }
    return records;
}

template<typename T, typename Body> [[nodiscard]] Result<T> worker_read(ModelContainer& container, Body&& body)
{
    Connection& connection = container.connection();
    if (connection.closed)
        return fail(ErrorKind::Closed, "database connection is closed");
    QEL_TRY(qel_commit_changes(connection));
    QEL_TRY(begin_read_snapshot(connection));
    detail::OnUnwind snapshot([&] { abandon_read_snapshot(connection); });
    bool left_edits = false;
    std::optional<Result<T>> result;
    {
        // Queries opened by the body must not commit, and neither may the turn that ends the body's batch: edits
        // the body leaves are the error below, not something to write.
        detail::Restore<bool> query_flag { connection.commit_before_query, connection.commit_before_query };
        detail::Restore<bool> commit_flag { connection.auto_commit, connection.auto_commit };
        connection.commit_before_query = false;
        connection.auto_commit = false;
        {
            qel_model::ChangeOriginScope origin(qel_model::StaticText("worker-read"));
            result.emplace(qel_reactive::batch([&]() -> Result<T> { return body(container); }));
        }
        snapshot.dismiss();
        left_edits = has_pending_edits(*connection.pending.borrow());
        QEL_TRY(end_read_snapshot(connection));
        if (left_edits) {
            QEL_TRY(recover_transaction_cache(connection));
            return fail(ErrorKind::Driver, "a worker read attempted to mutate model state");
        }
    }
    return std::move(*result);
}

template<typename T, typename Body>
[[nodiscard]] Result<T> write_transaction(ModelContainer& container, uint8_t mode, Body&& body)
{
    Connection& connection = container.connection();
    if (connection.closed)
        return fail(ErrorKind::Closed, "database connection is closed");
    QEL_TRY(qel_commit_changes(connection));
    {
        auto db = connection.connection_state_mut();
        QEL_TRY((*db)->begin());
    }
    if (connection.has_transaction_hook()) {
        Result<void> admitted;
        {
            auto db = connection.connection_state_mut();
            admitted = connection.admit_transaction(**db, mode);
        }
        if (!admitted) {
            auto db = connection.connection_state_mut();
            if (auto rolled = (*db)->rollback(); !rolled)
                return fail(ErrorKind::Closed,
                    fmt::format("transaction admission rollback failed: {}", rolled.error().message));
            return std::unexpected(admitted.error());
        }
    }
    connection.in_transaction = true;
    detail::OnUnwind transaction([&] { abandon_write_transaction(connection); });
    Result<T> result = qel_reactive::batch([&]() -> Result<T> { return body(container); });
    if (result) {
        Result<void> finished = qel_commit_changes(connection);
        if (finished) {
            auto db = connection.connection_state_mut();
            finished = connection.observe_commit(**db, mode);
            if (finished)
                finished = (*db)->commit();
        }
        if (!finished)
            result = std::unexpected(finished.error());
    }
    transaction.dismiss();
    connection.in_transaction = false;
    if (!result) {
        discard_captured_changes(connection);
        {
            auto db = connection.connection_state_mut();
            if (auto rolled = (*db)->rollback(); !rolled)
                return fail(ErrorKind::Closed, fmt::format("transaction rollback failed: {}", rolled.error().message));
        }
        QEL_TRY(recover_transaction_cache(connection));
        return result;
    }
    QEL_TRY(refresh_committed_state(connection));
    return result;
}

} // namespace qel_persistence
