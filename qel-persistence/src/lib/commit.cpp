#include "qel_persistence/connection.hpp"

#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/try.hpp"
#include "qel_persistence/sql_text.hpp"
#include "qel_persistence/statements.hpp"
#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <unordered_set>

namespace qel_persistence {

namespace {

constexpr std::string_view log_target = "qel_persistence::commit";

struct UpsertGroup {
    StoreId store { 0 };
    std::vector<Row> rows;
    // With a binding that writes rows in bulk: the keys of the held written records instead of their rows.
    std::vector<ModelKey> bulk_keys;
};

bool writes_in_bulk(const TableBinding& binding)
{
    return binding.holds_keys && binding.assign_rows && !binding.columns.empty();
}

using PlanEntry = std::variant<CompiledStatement, UpsertGroup, StatementGroup>;

std::string table_sql(const TableBinding& binding)
{
    return qualified_name(binding.schema, binding.table);
}

CompiledStatement single_upsert(const TableBinding& binding, Row row)
{
    return { upsert_statement(binding, 1), std::move(row) };
}

void emit(PlanEntry& entry, const std::map<StoreId, TableBinding>& tables, std::vector<CompiledStatement>& out,
    std::vector<DeferredRows>& deferred)
{
    if (auto* ready = std::get_if<CompiledStatement>(&entry)) {
        out.push_back(std::move(*ready));
        return;
    }
    if (auto* upserts = std::get_if<UpsertGroup>(&entry)) {
        const TableBinding& binding = tables.at(upserts->store);
        size_t columns = std::max<size_t>(binding.columns.size(), 1);
        size_t per_statement = columns > parameter_budget ? 1 : std::max<size_t>(parameter_budget / columns, 1);
        std::string full_chunk;
        if (!upserts->bulk_keys.empty()) {
            // The values are read when each statement runs (`run_statements`).
            const auto& keys = upserts->bulk_keys;
            for (size_t start = 0; start < keys.size(); start += per_statement) {
                size_t count = std::min(per_statement, keys.size() - start);
                if (count == per_statement && full_chunk.empty())
                    full_chunk = upsert_statement(binding, count);
                out.push_back({ count == per_statement ? full_chunk : upsert_statement(binding, count), {} });
                deferred.push_back({ out.size() - 1, upserts->store,
                    std::vector<ModelKey>(keys.begin() + ptrdiff_t(start), keys.begin() + ptrdiff_t(start + count)) });
            }
            return;
        }
        for (size_t start = 0; start < upserts->rows.size(); start += per_statement) {
            size_t count = std::min(per_statement, upserts->rows.size() - start);
            if (count == per_statement && full_chunk.empty())
                full_chunk = upsert_statement(binding, count);
            CompiledStatement statement { count == per_statement ? full_chunk : upsert_statement(binding, count), {} };
            statement.params.reserve(count * columns);
            for (size_t i = start; i < start + count; ++i)
                std::move(upserts->rows[i].begin(), upserts->rows[i].end(), std::back_inserter(statement.params));
            out.push_back(std::move(statement));
        }
        return;
    }
    const auto& group = std::get<StatementGroup>(entry);
    const TableBinding& binding = tables.at(group.store);
    std::string table = table_sql(binding);
    const std::vector<SqlValue> no_values;
    const std::vector<SqlValue>& set_values = group.statement ? group.statement->params : no_values;
    if (group.keys.size() == 1) {
        CompiledStatement predicate = binding.key_codec(group.keys.front());
        CompiledStatement statement;
        if (group.statement) {
            statement.sql = fmt::format("UPDATE {} SET {} WHERE {}", table, group.statement->sql, predicate.sql);
            statement.params = set_values;
        } else {
            statement.sql = fmt::format("DELETE FROM {} WHERE {}", table, predicate.sql);
        }
        statement.params.insert(statement.params.end(), predicate.params.begin(), predicate.params.end());
        out.push_back(std::move(statement));
        return;
    }
    size_t per_statement = set_values.size() >= parameter_budget ? 1 : parameter_budget - set_values.size();
    std::string key_column = quote_identifier(binding.key_columns.front());
    for (size_t start = 0; start < group.keys.size(); start += per_statement) {
        size_t count = std::min(per_statement, group.keys.size() - start);
        std::vector<std::string_view> marks(count, "?");
        CompiledStatement statement;
        if (group.statement)
            statement.sql = fmt::format(
                "UPDATE {} SET {} WHERE {} IN ({})", table, group.statement->sql, key_column, fmt::join(marks, ", "));
        else
            statement.sql = fmt::format("DELETE FROM {} WHERE {} IN ({})", table, key_column, fmt::join(marks, ", "));
        statement.params = set_values;
        for (size_t i = start; i < start + count; ++i)
            statement.params.push_back(to_sql_value(group.keys[i]));
        out.push_back(std::move(statement));
    }
}

// Executes the plan's statements in order up to the first failure. A deferred upsert reads its rows into `values`
// (reused, texts included) just before it runs; a record that has left its store since planning drops out of the
// statement. With `keep_values` every statement keeps the values it ran with.
std::optional<PersistenceError> run_statements(
    DatabaseConnection& driver, WritePlan& plan, const std::map<StoreId, TableBinding>& writers, bool keep_values)
{
    std::vector<SqlValue> values;
    size_t next = 0;
    bool emptied = false;
    for (size_t index = 0; index < plan.statements.size(); ++index) {
        CompiledStatement& statement = plan.statements[index];
        std::span<const SqlValue> params = statement.params;
        if (next < plan.deferred.size() && plan.deferred[next].statement == index) {
            const DeferredRows& rows = plan.deferred[next++];
            const TableBinding& binding = writers.at(rows.store);
            size_t written = binding.assign_rows(rows.keys, values);
            if (written == 0) {
                statement.sql.clear();
                emptied = true;
                continue;
            }
            if (written < rows.keys.size())
                statement.sql = upsert_statement(binding, written);
            if (keep_values) {
                statement.params = std::exchange(values, {});
                params = statement.params;
            } else {
                params = values;
            }
        }
        if (auto done = driver.execute(statement.sql, params); !done)
            return done.error();
    }
    if (emptied)
        std::erase_if(plan.statements, [](const CompiledStatement& statement) { return statement.sql.empty(); });
    return std::nullopt;
}

// Where a committed batch came from: the pending set, or the batches set aside after failing twice.
enum class BatchOrigin : uint8_t {
    Pending,
    SetAside,
};

// What a commit that unwinds must undo (a binding or an observer step that panics, the driver found borrowed by a
// statement in progress), so that the connection commits again later and loses no edit: `is_committing` is cleared,
// a transaction the commit began is rolled back, and the taken batch goes back where it came from (into the pending
// set, merged with the edits recorded since, or among the set-aside batches). A commit that ends without unwinding
// dismisses it. Nothing here may throw.
class CommitUnwinding {
public:
    CommitUnwinding(Connection& connection, PendingEdits& batch, BatchOrigin origin)
        : m_connection(connection)
        , m_batch(batch)
        , m_origin(origin)
    { }
    CommitUnwinding(const CommitUnwinding&) = delete;
    CommitUnwinding& operator=(const CommitUnwinding&) = delete;
    ~CommitUnwinding()
    {
        if (!m_armed)
            return;
        Connection& connection = m_connection;
        connection.is_committing = false;
        if (m_own_transaction) {
            if (auto db = connection.driver.try_borrow_mut())
                (void)(**db)->rollback();
            if (auto captured = connection.captured_changes.try_borrow_mut())
                (*captured)->clear();
            if (auto hint = connection.refresh_hint.try_borrow_mut())
                **hint = {};
        }
        Connection::FailedBatch interrupted { std::move(m_batch),
            PersistenceError { ErrorKind::Panicked, "a commit was interrupted" } };
        if (m_origin == BatchOrigin::SetAside) {
            // Back in its place: set-aside batches are written oldest first.
            connection.failed_batches.insert(connection.failed_batches.begin(), std::move(interrupted));
            return;
        }
        if (auto pending = connection.pending.try_borrow_mut()) {
            **pending = merge_pending_edits(std::move(interrupted.edits), std::exchange(**pending, PendingEdits {}));
            return;
        }
        // The pending set is held by a frame that is unwinding too: the batch waits with the set-aside ones.
        connection.failed_batches.push_back(std::move(interrupted));
    }
    // Whether a transaction that this commit began (not an explicit one around it) is open.
    void set_own_transaction(bool open) { m_own_transaction = open; }
    void dismiss() { m_armed = false; }

private:
    Connection& m_connection;
    PendingEdits& m_batch;
    BatchOrigin m_origin;
    bool m_own_transaction { false };
    bool m_armed { true };
};

void restore_failed_batch(Connection& connection, PendingEdits batch, const PersistenceError& error)
{
    auto pending = connection.pending.borrow_mut();
    PendingEdits newer = std::exchange(*pending, PendingEdits {});
    if (!connection.retrying_failed_batch) {
        // Put back for one more attempt, merged with what was recorded meanwhile.
        *pending = merge_pending_edits(std::move(batch), std::move(newer));
        connection.retrying_failed_batch = true;
        return;
    }
    // The same batch failed again: set it aside so that it does not block every later read and write, and keep it
    // for the retries after the next successful commit and at close.
    QEL_LOG_WARN(log_target, "a batch of {} record change(s) failed twice and is set aside, unwritten for now: {}",
        batch.changes.size() + batch.rewritten_stores.size(), error.text());
    connection.failed_batches.push_back({ std::move(batch), error });
    *pending = std::move(newer);
    connection.retrying_failed_batch = false;
}

} // namespace

WritePlan write_pending_changes(Connection& connection, const PendingEdits& batch, bool observer_present)
{
    WritePlan plan;
    auto tables = connection.tables.borrow();
    auto is_rewritten = [&](StoreId store) {
        return std::find(batch.rewritten_stores.begin(), batch.rewritten_stores.end(), store)
            != batch.rewritten_stores.end();
    };

    // Phase 1: store-wide rewrites, one upsert per record held.
    for (StoreId store : batch.rewritten_stores) {
        auto found = tables->find(store);
        if (found == tables->end())
            continue;
        const TableBinding& binding = found->second;
        for (auto& [key, row] : binding.all_rows()) {
            plan.statements.push_back(single_upsert(binding, row));
            if (observer_present)
                change_summary(true, plan.summaries, binding, store, key, batch, RecordChange::written());
        }
    }

    // The current rows of every record that is written or updated, fetched per store in one pass; of the written
    // records of a binding that writes rows in bulk only whether the store holds them (their values are read as
    // their upserts run, so no list of every row is built).
    std::vector<std::optional<Row>> current(batch.touched.size());
    std::vector<bool> held(batch.touched.size(), false);
    // Each touched record's change, looked up once.
    std::vector<const RecordChange*> changes;
    changes.reserve(batch.touched.size());
    for (const RecordId& id : batch.touched)
        changes.push_back(&batch.changes.at(id));
    {
        using Wanted = std::unordered_map<StoreId, std::pair<std::vector<ModelKey>, std::vector<size_t>>>;
        Wanted wanted;
        Wanted presence;
        for (size_t i = 0; i < batch.touched.size(); ++i) {
            const RecordId& id = batch.touched[i];
            const RecordChange& change = *changes[i];
            if (change.is_removed() || is_rewritten(id.store))
                continue;
            auto found = tables->find(id.store);
            if (found == tables->end())
                continue;
            auto& [keys, positions]
                = change.is_written() && writes_in_bulk(found->second) ? presence[id.store] : wanted[id.store];
            keys.push_back(id.key);
            positions.push_back(i);
        }
        for (auto& [store, request] : presence) {
            auto present = tables->at(store).holds_keys(request.first);
            for (size_t j = 0; j < present.size() && j < request.second.size(); ++j)
                held[request.second[j]] = present[j];
        }
        for (auto& [store, request] : wanted) {
            const TableBinding& binding = tables->at(store);
            if (binding.rows_of) {
                auto rows = binding.rows_of(request.first);
                for (size_t j = 0; j < rows.size(); ++j)
                    current[request.second[j]] = std::move(rows[j]);
            } else {
                for (size_t j = 0; j < request.first.size(); ++j)
                    current[request.second[j]] = binding.row(request.first[j]);
            }
        }
    }

    // Phase 2: record changes into the writes and deletes lists.
    std::vector<PlanEntry> writes;
    std::vector<PlanEntry> deletes;
    std::unordered_map<StoreId, size_t> upsert_index;
    GroupIndex update_index;
    GroupIndex delete_index;
    for (size_t index = 0; index < batch.touched.size(); ++index) {
        const RecordId& id = batch.touched[index];
        auto found = tables->find(id.store);
        if (found == tables->end())
            continue;
        const TableBinding& binding = found->second;
        const RecordChange& change = *changes[index];
        // A rewrite writes every record the store holds, but a removal recorded in the same batch still deletes.
        if (is_rewritten(id.store) && !change.is_removed())
            continue;
        bool single_key = binding.key_columns.size() == 1;
        bool planned = true;
        if (change.is_written()) {
            bool bulk = writes_in_bulk(binding);
            auto& row = current[index];
            if (bulk ? !held[index] : !row)
                continue;
            auto at = upsert_index.find(id.store);
            if (at == upsert_index.end()) {
                at = upsert_index.emplace(id.store, writes.size()).first;
                writes.push_back(UpsertGroup { id.store, {}, {} });
            }
            auto& group = std::get<UpsertGroup>(writes[at->second]);
            if (bulk)
                group.bulk_keys.push_back(id.key);
            else
                group.rows.push_back(std::move(*row));
        } else if (change.is_removed()) {
            if (single_key) {
                group_statement(deletes, delete_index, id.store, std::nullopt, id.key);
            } else {
                CompiledStatement predicate = binding.key_codec(id.key);
                deletes.push_back(CompiledStatement {
                    fmt::format("DELETE FROM {} WHERE {}", table_sql(binding), predicate.sql), predicate.params });
            }
        } else if (change.fields.empty()) {
            auto& row = current[index];
            if (!row)
                continue;
            writes.push_back(single_upsert(binding, std::move(*row)));
        } else {
            auto& row = current[index];
            if (!row)
                continue;
            std::vector<std::string> items;
            std::vector<SqlValue> values;
            for (auto& field : change.fields) {
                for (size_t i = 0; i < binding.columns.size(); ++i) {
                    const BindingColumn& column = binding.columns[i];
                    if (column.field_name() != field)
                        continue;
                    SqlValue value = i < row->size() ? (*row)[i] : SqlValue::null();
                    if (column.keep_on_null && value.is_null())
                        break;
                    items.push_back(fmt::format("{} = ?", quote_identifier(column.name)));
                    values.push_back(std::move(value));
                    break;
                }
            }
            if (items.empty()) {
                planned = false;
            } else {
                CompiledStatement set { fmt::format("{}", fmt::join(items, ", ")), std::move(values) };
                if (single_key) {
                    group_statement(writes, update_index, id.store, std::move(set), id.key);
                } else {
                    CompiledStatement predicate = binding.key_codec(id.key);
                    CompiledStatement statement { fmt::format("UPDATE {} SET {} WHERE {}", table_sql(binding), set.sql,
                                                      predicate.sql),
                        std::move(set.params) };
                    statement.params.insert(statement.params.end(), predicate.params.begin(), predicate.params.end());
                    writes.push_back(std::move(statement));
                }
            }
        }
        if (planned && observer_present)
            change_summary(true, plan.summaries, binding, id.store, id.key, batch, change);
    }
    for (auto& entry : writes)
        emit(entry, *tables, plan.statements, plan.deferred);
    for (auto& entry : deletes)
        emit(entry, *tables, plan.statements, plan.deferred);
    return plan;
}

void merge_change_summaries(std::vector<ChangeSummary>& captured, std::vector<ChangeSummary> incoming)
{
    auto identity = [](const ChangeSummary& summary) {
        std::string text = summary.table;
        for (auto& value : summary.key_values) {
            text.push_back('\0');
            text += debug_form(value);
        }
        return text;
    };
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < captured.size(); ++i)
        index.emplace(identity(captured[i]), i);
    for (auto& summary : incoming) {
        auto [at, fresh] = index.emplace(identity(summary), captured.size());
        if (fresh) {
            captured.push_back(std::move(summary));
            continue;
        }
        ChangeSummary& match = captured[at->second];
        for (auto& label : summary.labels) {
            if (std::find(match.labels.begin(), match.labels.end(), label) == match.labels.end())
                match.labels.push_back(label);
        }
        combine_record_change(match.change, std::move(summary.change));
    }
}

void discard_captured_changes(Connection& connection)
{
    connection.captured_changes.borrow_mut()->clear();
    *connection.refresh_hint.borrow_mut() = {};
}

void retry_failed_batches(Connection& connection);

namespace {

// The set-aside error still unresolved, shown until its batch is written.
std::optional<std::string> set_aside_error_text(const Connection& connection)
{
    if (connection.failed_batches.empty())
        return std::nullopt;
    return connection.failed_batches.back().error.text();
}

// Forgets the record from an edit set.
void forget_record(PendingEdits& edits, const RecordId& id)
{
    if (!edits.changes.erase(id))
        return;
    std::erase(edits.touched, id);
    if (auto keys = edits.keys_by_store.find(id.store); keys != edits.keys_by_store.end()) {
        std::erase(keys->second, id.key);
        if (keys->second.empty())
            edits.keys_by_store.erase(keys);
    }
    edits.record_labels.erase(id);
}

// A record that a commit has just written whole or deleted is on file as it now stands: an older unwritten change
// of it in a set-aside batch must not be replayed over that later.
void drop_overtaken_changes(Connection& connection, const PendingEdits& written)
{
    if (connection.failed_batches.empty())
        return;
    for (const RecordId& id : written.touched) {
        const RecordChange& change = written.changes.at(id);
        if (!change.is_written() && !change.is_removed())
            continue;
        for (auto& failed : connection.failed_batches)
            forget_record(failed.edits, id);
    }
    std::erase_if(connection.failed_batches,
        [](const Connection::FailedBatch& failed) { return !has_pending_edits(failed.edits); });
}

[[nodiscard]] Result<std::vector<CompiledStatement>> write_batch(
    Connection& connection, PendingEdits batch, BatchOrigin origin, bool keep_values);

// `keep_values`: whether the answered statements keep the values of the bulk upserts (read only as they run).
[[nodiscard]] Result<std::vector<CompiledStatement>> commit_batch(Connection& connection, bool keep_values)
{
    // A commit re-entered from inside another (a binding operation, an observer step) writes nothing; its edits wait.
    if (connection.is_committing)
        return fail(ErrorKind::Busy, "a commit is already running on this connection; nothing was committed yet");
    if (connection.refresh_needed) {
        QEL_TRY(reload_committed_state(connection, std::nullopt));
    }
    PendingEdits batch;
    bool nothing_pending = false;
    {
        auto pending = connection.pending.borrow_mut();
        nothing_pending = !has_pending_edits(*pending);
        if (!nothing_pending)
            batch = std::exchange(*pending, PendingEdits {});
    }
    if (nothing_pending) {
        rerun_after_commit(connection, {});
        return std::vector<CompiledStatement> {};
    }
    auto written = write_batch(connection, std::move(batch), BatchOrigin::Pending, keep_values);
    // The database took this batch, so whatever kept the set-aside ones out (a lock held too long) may have passed.
    if (written && !connection.failed_batches.empty())
        retry_failed_batches(connection);
    return written;
}

// The rest of a commit, for a batch already taken out of the pending set or off the front of the set-aside ones.
[[nodiscard]] Result<std::vector<CompiledStatement>> write_batch(
    Connection& connection, PendingEdits batch, BatchOrigin origin, bool keep_values)
{
    connection.is_committing = true;
    CommitUnwinding unwinding(connection, batch, origin);
    bool observer_present = connection.has_transaction_hook();
    WritePlan plan = write_pending_changes(connection, batch, observer_present);
    std::optional<PersistenceError> failure;
    std::map<StoreId, TableBinding> writers;
    if (!plan.deferred.empty()) {
        auto tables = connection.tables.borrow();
        for (auto& rows : plan.deferred)
            writers.try_emplace(rows.store, tables->at(rows.store));
    }
    if (!plan.statements.empty()) {
        auto db = connection.connection_state_mut();
        DatabaseConnection& driver = **db;
        bool own_transaction = !connection.in_transaction;
        bool begun = true;
        if (own_transaction) {
            if (auto started = driver.begin(); !started) {
                failure = started.error();
                begun = false;
            } else {
                unwinding.set_own_transaction(true);
                if (auto admitted = connection.admit_transaction(driver, 0); !admitted) {
                    (void)driver.rollback();
                    failure = admitted.error();
                    begun = false;
                }
            }
        }
        if (begun) {
            if (!plan.summaries.empty())
                merge_change_summaries(*connection.captured_changes.borrow_mut(), std::move(plan.summaries));
            failure = run_statements(driver, plan, writers, keep_values);
            if (own_transaction) {
                if (!failure) {
                    if (auto observed = connection.observe_commit(driver, 0); !observed)
                        failure = observed.error();
                    else if (auto committed = driver.commit(); !committed)
                        failure = committed.error();
                }
                if (failure) {
                    (void)driver.rollback();
                    discard_captured_changes(connection);
                }
            }
        }
    }
    unwinding.dismiss();
    connection.is_committing = false;
    if (failure) {
        // A set-aside batch goes back where it was: they are written oldest first.
        if (origin == BatchOrigin::Pending)
            restore_failed_batch(connection, std::move(batch), *failure);
        else
            connection.failed_batches.insert(connection.failed_batches.begin(), { std::move(batch), *failure });
        connection.set_error_text(failure->text());
        return std::unexpected(*failure);
    }
    // Pending edits are newer than every set-aside batch; a set-aside batch is older than the ones after it.
    if (origin == BatchOrigin::Pending) {
        connection.retrying_failed_batch = false;
        drop_overtaken_changes(connection, batch);
    }

    // After-commit steps.
    connection.cache_watermarks.borrow_mut()->clear();
    std::vector<StoreId> stores;
    for (auto& id : batch.touched) {
        if (stores.empty() || stores.back() != id.store)
            stores.push_back(id.store);
    }
    stores.insert(stores.end(), batch.rewritten_stores.begin(), batch.rewritten_stores.end());
    std::sort(stores.begin(), stores.end());
    stores.erase(std::unique(stores.begin(), stores.end()), stores.end());
    // What this commit wrote is what the application used last: the trim keeps it, and it becomes a candidate at the
    // store's next commit. Evicting it at once would free most of a bulk import the moment it was built (and load it
    // back on its next read); the store stays within the capacity plus what its last commit wrote.
    std::map<StoreId, std::vector<ModelKey>> written;
    for (auto& id : batch.touched)
        written[id.store].push_back(id.key);
    for (StoreId store : stores) {
        auto keys = written.find(store);
        trim_record_cache(connection, store,
            keys != written.end() ? std::span<const ModelKey>(keys->second) : std::span<const ModelKey>(), false);
    }

    // Kept keys matter only to a binding that caches keep-on-null values.
    bool caches_values = false;
    {
        auto tables = connection.tables.borrow();
        for (auto& [store, binding] : *tables) {
            caches_values = caches_values
                || (binding.value_loader
                    && std::any_of(binding.columns.begin(), binding.columns.end(),
                        [](const BindingColumn& column) { return column.keep_on_null; }));
        }
    }
    std::map<StoreId, std::vector<ModelKey>> kept;
    std::vector<RecordId> removed;
    for (auto& id : batch.touched) {
        if (batch.changes.at(id).is_removed())
            removed.push_back(id);
        else if (caches_values)
            kept[id.store].push_back(id.key);
    }
    std::vector<std::pair<StoreId, TableBinding>> loaders;
    {
        auto tables = connection.tables.borrow();
        for (StoreId store : batch.rewritten_stores) {
            if (!caches_values)
                break;
            if (auto found = tables->find(store); found != tables->end()) {
                auto keys = found->second.eviction_order();
                kept[store].insert(kept[store].end(), keys.begin(), keys.end());
            }
        }
        for (auto& [store, keys] : kept) {
            auto found = tables->find(store);
            if (found == tables->end() || !found->second.value_loader)
                continue;
            bool keeps = std::any_of(found->second.columns.begin(), found->second.columns.end(),
                [](const BindingColumn& column) { return column.keep_on_null; });
            if (keeps)
                loaders.emplace_back(store, found->second);
        }
    }
    for (auto& [store, binding] : loaders) {
        auto values = binding.value_loader(kept[store]);
        auto cache = connection.value_cache.borrow_mut();
        for (auto& [key, value] : values)
            cache->insert(CacheKey { store, uint64_t(key.id), "record" }, value, connection.value_cache_budget);
    }
    {
        auto cache = connection.value_cache.borrow_mut();
        for (auto& id : removed)
            cache->remove_item(id.store, uint64_t(id.key.id));
    }
    connection.set_error_text(set_aside_error_text(connection));
    for (int pass = 0; pass < 16; ++pass) {
        auto names = std::exchange(*connection.reload_queue.borrow_mut(), {});
        if (names.empty())
            break;
        Result<bool> read;
        {
            detail::Restore<bool> reloading { connection.reloading, false };
            connection.reloading = true;
            read = read_back_committed_rows(connection, std::span<const std::string>(names));
        }
        if (!read) {
            connection.set_error_text(read.error().text());
            break;
        }
        clear_relation_caches_for_tables(connection.relations, names);
        rerun_live_queries_for_tables(connection, names);
    }
    rerun_after_commit(connection, plan.statements);
    if (!connection.in_transaction) {
        QEL_TRY(refresh_committed_state(connection));
    }
    return std::move(plan.statements);
}

} // namespace

std::optional<RecordChange> set_aside_change(const Connection& connection, StoreId store, ModelKey key)
{
    // The latest batch's change is the one that stands.
    for (auto failed = connection.failed_batches.rbegin(); failed != connection.failed_batches.rend(); ++failed) {
        if (auto found = failed->edits.changes.find(RecordId { store, key }); found != failed->edits.changes.end())
            return found->second;
    }
    return std::nullopt;
}

bool set_aside_rewrite(const Connection& connection, StoreId store)
{
    return std::any_of(connection.failed_batches.begin(), connection.failed_batches.end(), [&](const auto& failed) {
        const auto& stores = failed.edits.rewritten_stores;
        return std::find(stores.begin(), stores.end(), store) != stores.end();
    });
}

void retry_failed_batches(Connection& connection)
{
    if (connection.is_committing)
        return;
    // Oldest first, each on its own (not merged with newer edits, which must not wait on them). One that fails again
    // stays first, and the rest wait with it for the next commit, since they would most likely fail alike.
    for (size_t left = connection.failed_batches.size(); left > 0 && !connection.failed_batches.empty(); --left) {
        Connection::FailedBatch next = std::move(connection.failed_batches.front());
        connection.failed_batches.erase(connection.failed_batches.begin());
        if (!has_pending_edits(next.edits))
            continue;
        if (!write_batch(connection, std::move(next.edits), BatchOrigin::SetAside, false))
            break;
    }
}

Result<void> commit_at_close(Connection& connection)
{
    bool had_pending = has_pending_edits(*connection.pending.borrow());
    Result<void> committed = qel_commit_changes(connection);
    if (!committed && has_pending_edits(*connection.pending.borrow())) {
        // Failed once: the one more try that the next turn would have given it.
        committed = qel_commit_changes(connection);
    } else if (committed && !had_pending && !connection.failed_batches.empty()) {
        // A commit that wrote something has retried them already.
        retry_failed_batches(connection);
    }
    if (connection.failed_batches.empty())
        return committed;
    size_t unwritten = 0;
    for (auto& failed : connection.failed_batches)
        unwritten += failed.edits.changes.size() + failed.edits.rewritten_stores.size();
    const PersistenceError& last = connection.failed_batches.back().error;
    return fail(last.kind,
        fmt::format(
            "{} record change(s) could not be written before the database closed: {}", unwritten, last.message));
}

Result<std::vector<CompiledStatement>> commit_driver(Connection& connection)
{
    return commit_batch(connection, true);
}

Result<void> qel_commit_changes(Connection& connection)
{
    // The statements are dropped, so the bulk upserts' values need not outlive their run.
    QEL_TRY(commit_batch(connection, false));
    return {};
}

} // namespace qel_persistence
