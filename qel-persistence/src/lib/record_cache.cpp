/*
 * Keeps the records held in memory for each store in step with the database. Loading goes through
 * select_records, which fetches the missing rows by key and then lets trim_record_cache evict
 * older records, with a watermark per store deciding when that work is due. Refreshing rereads
 * only rows already held, then clears relation caches and reruns live queries, in that order.
 * Changes not written yet, whether pending or set aside, limit both what is loaded and what is
 * evicted, and reload_committed_state refuses to run while edits are pending.
 */
#include "qel_persistence/connection.hpp"

#include "qel_base/try.hpp"
#include "qel_persistence/row_readers.hpp"
#include "qel_persistence/sql_text.hpp"
#include "qel_persistence/statements.hpp"
#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <unordered_set>

namespace qel_persistence {

namespace {

// As a cache capacity this value turns trimming off; as a sum it means the addition would have
// overflowed.
constexpr size_t unbounded = std::numeric_limits<size_t>::max();

// Clamps to the size_t maximum instead of wrapping, since a wrapped sum would give a tiny
// watermark and start a trim at once.
size_t saturating_add(size_t a, size_t b)
{
    return a > unbounded - b ? unbounded : a + b;
}

// Runs "SELECT {columns} FROM {table} WHERE {condition}" for the keys in chunks of 450, collecting whole rows.
[[nodiscard]] Result<void> select_rows_in_chunks(Connection& connection, const TableBinding& binding,
    std::span<const ModelKey> keys, const std::function<Result<void>(std::vector<Row>)>& each_chunk)
{
    KeyCondition condition = key_condition_builder(binding);
    std::string columns = select_column_list(binding.columns);
    std::string table = qualified_name(binding.schema, binding.table);
    // With 450 keys per statement, 1000 keys give chunks of 450, 450 and 100. An empty key list
    // runs no statement and succeeds.
    for (size_t start = 0; start < keys.size(); start += keys_per_select) {
        auto chunk = keys.subspan(start, std::min(keys_per_select, keys.size() - start));
        CompiledStatement where = condition(chunk);
        std::vector<Row> rows;
        Result<void> done;
        {
            // The connection state is held only for this block, so each_chunk runs after it has
            // been released.
            auto db = connection.connection_state_mut();
            done = (*db)->query(fmt::format("SELECT {} FROM {} WHERE {}", columns, table, where.sql), where.params,
                [&](const ValueList& row) { read_whole_row(row, rows); });
        }
        if (!done)
            return done;
        // The first failing chunk stops the loop, but chunks handed over before it stay handled.
        if (auto handled = each_chunk(std::move(rows)); !handled)
            return handled;
    }
    return {};
}

// Returns the binding by value, so the borrow of the table map ends here and callers can go on to
// borrow other parts of the connection. An unknown store gives nullopt, which the callers treat as
// nothing to do.
std::optional<TableBinding> binding_of(Connection& connection, StoreId store)
{
    auto tables = connection.tables.borrow();
    auto found = tables->find(store);
    if (found == tables->end())
        return std::nullopt;
    return found->second;
}

} // namespace

// Loads the records for those keys that are not held yet. Keys already in the binding or removed
// by an unwritten change are skipped, and if none remain the database is not touched.
Result<void> select_records(Connection& connection, StoreId store, std::span<const ModelKey> keys)
{
    auto binding = binding_of(connection, store);
    if (!binding)
        return {};
    std::vector<ModelKey> wanted;
    {
        auto pending = connection.pending.borrow();
        for (ModelKey key : keys) {
            if (binding->contains(key))
                continue;
            // A pending removal blocks the load, while any other pending change lets it go ahead.
            // Set-aside changes are consulted only when nothing is pending for the key, so the
            // pending change takes precedence.
            auto change = pending->changes.find(RecordId { store, key });
            if (change != pending->changes.end() && change->second.is_removed())
                continue;
            // A removal that could not be written yet must not bring the record back either.
            if (change == pending->changes.end()) {
                if (auto aside = set_aside_change(connection, store, key); aside && aside->is_removed())
                    continue;
            }
            wanted.push_back(key);
        }
    }
    if (wanted.empty())
        return {};
    std::vector<ModelKey> loaded;
    auto done = select_rows_in_chunks(connection, *binding, wanted, [&](std::vector<Row> rows) -> Result<void> {
        auto merged = QEL_TRY(binding->merge_rows(std::move(rows)));
        loaded.insert(loaded.end(), merged.begin(), merged.end());
        return {};
    });
    if (!done)
        return done;
    // Only keys asked for are shielded from the trim below; other keys that merge_rows reports
    // stay open to eviction.
    std::unordered_set<ModelKey, KeyedHash> wanted_set(wanted.begin(), wanted.end());
    std::erase_if(loaded, [&](ModelKey key) { return !wanted_set.contains(key); });
    trim_record_cache(connection, store, loaded, false);
    return {};
}

// Evicts records of one store down to the capacity, in the binding's eviction order. Without force
// it acts only once the count passes the store's watermark; with force any count above the
// capacity is enough. Records in protected_keys or with unwritten changes stay, so the store can
// remain above its capacity.
void trim_record_cache(Connection& connection, StoreId store, std::span<const ModelKey> protected_keys, bool force)
{
    size_t capacity = connection.cache_capacity;
    if (capacity == unbounded)
        return;
    auto binding = binding_of(connection, store);
    if (!binding)
        return;
    size_t n = binding->count();
    // Slack is an eighth of the capacity, kept between 64 and 4096: capacity 100 gives 64, 1000
    // gives 125 and 100000 gives 4096.
    size_t slack = force ? 0 : std::min<size_t>(std::max<size_t>(capacity / 8, 64), 4096);
    {
        auto watermarks = connection.cache_watermarks.borrow_mut();
        bool trim;
        if (force) {
            trim = n > capacity;
        } else if (auto found = watermarks->find(store); found != watermarks->end()) {
            trim = n > found->second;
        } else {
            // A store without a watermark gets the slack on top of the capacity, so with capacity
            // 1000 the first trim needs more than 1125 records.
            trim = n > saturating_add(capacity, slack);
        }
        (*watermarks)[store] = std::max(saturating_add(n, std::max(n / 8, slack)), saturating_add(n, 1));
        if (!trim)
            return;
    }
    // Protected keys as many as the records held: all of them, or nearly, were just written or loaded (a bulk
    // import), and matching them one by one would cost more than the few older records it could find. They wait for
    // the store's next trim.
    if (!force && protected_keys.size() >= n)
        return;
    std::vector<ModelKey> order = binding->eviction_order();
    // Counts from the order just read: 1200 records with capacity 1000 leave 200 to evict.
    size_t to_evict = order.size() > capacity ? order.size() - capacity : 0;
    std::vector<ModelKey> candidates;
    {
        auto pending = connection.pending.borrow();
        // A store with a pending or set-aside rewrite is left whole, since its unwritten state is
        // not tracked key by key in the checks below.
        if (std::find(pending->rewritten_stores.begin(), pending->rewritten_stores.end(), store)
                != pending->rewritten_stores.end()
            || set_aside_rewrite(connection, store))
            return;
        std::unordered_set<ModelKey, KeyedHash> kept(protected_keys.begin(), protected_keys.end());
        // Records whose changes are not written yet (pending or set aside) exist only here: they stay.
        for (const auto& failed : connection.failed_batches) {
            if (auto keys = failed.edits.keys_by_store.find(store); keys != failed.edits.keys_by_store.end())
                kept.insert(keys->second.begin(), keys->second.end());
        }
        for (ModelKey key : order) {
            if (!kept.contains(key) && !pending->changes.contains(RecordId { store, key }))
                candidates.push_back(key);
        }
    }
    // The result, not the request, says what went: too few candidates means fewer evictions than
    // to_evict.
    std::vector<ModelKey> gone = to_evict ? binding->evict(candidates, to_evict) : std::vector<ModelKey> {};
    size_t removed = gone.size();
    if (removed > 0) {
        connection.release_record_signals(store, gone);
        // The shared borrow in this condition ends before the body runs, which lets the mutable
        // borrow follow. Cached values of evicted records go too, so none outlives its record.
        if (connection.value_cache.borrow()->size() > 0) {
            auto cache = connection.value_cache.borrow_mut();
            for (ModelKey key : gone)
                cache->remove_item(store, uint64_t(key.id));
        }
    }
    // The next watermark builds on the larger of the capacity and what is left. With capacity 1000
    // and 1300 records that had to stay, it becomes 1300 + 162 = 1462; the extra minimum of one
    // matters when the slack is zero.
    size_t left = removed > n ? 0 : n - removed;
    auto watermarks = connection.cache_watermarks.borrow_mut();
    (*watermarks)[store] = std::max(saturating_add(std::max(capacity, left), std::max(left / 8, slack)),
        saturating_add(std::max(capacity, left), 1));
}

void set_cache_capacity(Connection& connection, size_t capacity)
{
    // Zero is raised to one, so the capacity is at least a single record.
    connection.cache_capacity = capacity == 0 ? 1 : capacity;
    // The ids are collected first because trim_record_cache borrows the table map itself.
    std::vector<StoreId> stores;
    for (auto& [store, binding] : *connection.tables.borrow())
        stores.push_back(store);
    for (StoreId store : stores)
        trim_record_cache(connection, store, {}, true);
}

// Rereads the held records of the named tables, or of every table when names is absent, and tells
// whether any store changed. Rows not held in memory are not brought in. Stores are replaced one
// after another, so an error leaves the earlier ones already refreshed.
Result<bool> read_back_committed_rows(Connection& connection, std::optional<std::span<const std::string>> names)
{
    std::vector<TableBinding> bindings;
    for (auto& [store, binding] : *connection.tables.borrow()) {
        if (!names || std::find(names->begin(), names->end(), binding.table) != names->end())
            bindings.push_back(binding);
    }
    bool changed = false;
    for (auto& binding : bindings) {
        // Cached values are dropped even for a store that holds no records, hence before the empty
        // check.
        connection.value_cache.borrow_mut()->remove_owner(binding.store);
        std::vector<ModelKey> keys = binding.eviction_order();
        if (keys.empty())
            continue;
        // All chunks are gathered before replace_rows, so the binding sees the whole set at once
        // and a failed read leaves its records as they were.
        std::vector<Row> rows;
        QEL_TRY(select_rows_in_chunks(connection, binding, keys, [&](std::vector<Row> chunk) -> Result<void> {
            std::move(chunk.begin(), chunk.end(), std::back_inserter(rows));
            return {};
        }));
        auto refreshed = QEL_TRY(binding.replace_rows(std::move(rows)));
        changed = changed || refreshed;
    }
    return changed;
}

// SQLite changes this number when another connection commits, not for commits made on this one.
Result<std::optional<int64_t>> read_data_version(Connection& connection)
{
    std::optional<int64_t> version;
    auto db = connection.connection_state_mut();
    QEL_TRY(
        (*db)->query("PRAGMA data_version", {}, [&](const ValueList& row) { read_data_version_row(row, version); }));
    return version;
}

Result<void> reload_committed_state(Connection& connection, std::optional<std::span<const std::string>> names)
{
    if (has_pending_edits(*connection.pending.borrow()))
        return fail(ErrorKind::Deny, "refresh committed state before making further model edits");
    QEL_TRY(read_back_committed_rows(connection, names));
    // Relation caches are cleared before the live queries rerun, so these cannot pick up relations
    // cached before the reload.
    if (names) {
        clear_relation_caches_for_tables(connection.relations, *names);
        rerun_live_queries_for_tables(connection, *names);
    } else {
        clear_relation_caches(connection.relations);
        rerun_all_live_queries(connection);
    }
    if (connection.track_data_version) {
        auto version = QEL_TRY(read_data_version(connection));
        if (version)
            connection.data_version = version;
    }
    // Reached only when every step above succeeded; an earlier error leaves the flag and the error
    // text alone.
    connection.refresh_needed = false;
    connection.set_error_text(std::nullopt);
    return {};
}

Result<void> refresh_committed_state(Connection& connection)
{
    // Taking the hint also resets it, so one hint leads to one reload attempt.
    RefreshHint hint = std::exchange(*connection.refresh_hint.borrow_mut(), {});
    if (hint.kind == RefreshHint::Kind::Nothing)
        return {};
    // Set before the attempt and cleared by reload_committed_state on success, so it stays true
    // after a failure.
    connection.refresh_needed = true;
    Result<void> done = hint.kind == RefreshHint::Kind::All
        ? reload_committed_state(connection, std::nullopt)
        : reload_committed_state(connection, std::span<const std::string>(hint.tables));
    if (done)
        return {};
    // The original kind survives only inside the message, as in "CommittedRefreshFailed: Deny:
    // refresh committed state ...".
    PersistenceError wrapped { ErrorKind::CommittedRefreshFailed, done.error().text() };
    connection.set_error_text(wrapped.text());
    return std::unexpected(wrapped);
}

// Drops pending edits and captured changes, then rebuilds the held records from the database.
// Relation caches are cleared even when the read fails, but live queries rerun only on success,
// and a failure is reported as Closed.
Result<void> recover_transaction_cache(Connection& connection)
{
    Result<bool> read;
    {
        // Remembers the current auto_commit value for the end of the block, as the flag is off
        // while recovery runs.
        detail::Restore<bool> commit_flag { connection.auto_commit, connection.auto_commit };
        connection.auto_commit = false;
        *connection.pending.borrow_mut() = PendingEdits {};
        discard_captured_changes(connection);
        read = read_back_committed_rows(connection, std::nullopt);
        clear_relation_caches(connection.relations);
        if (read)
            rerun_all_live_queries(connection);
    }
    if (!read)
        return fail(ErrorKind::Closed, fmt::format("transaction cache recovery failed: {}", read.error().text()));
    return {};
}

} // namespace qel_persistence
