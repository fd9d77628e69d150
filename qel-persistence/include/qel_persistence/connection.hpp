// The connection record of one open database and what keeps it in step with the model stores: pending edits
// captured from model changes, the schema bookkeeping table and staged migrations, the record caches, live queries,
// the commit of pending edits in batched transactions and the read-back of committed rows. A connection lives on the
// database worker thread that opened it; nothing of it is locked, and re-entrant use is guarded by borrow flags.
#pragma once

#include "qel_model/model_state.hpp"
#include "qel_persistence/query_catalog.hpp"
#include "qel_persistence/relations.hpp"
#include "qel_persistence/value_cache.hpp"
#include "qel_reactive/signal.hpp"
#include <map>

namespace qel_persistence {

class Connection;
class LiveQuery;

// ---------------------------------------------------------------------------------------------------------------
// Transaction observer (none is installed by the browser)

struct RefreshHint {
    enum class Kind : uint8_t {
        Nothing,
        Tables,
        All,
    };
    Kind kind { Kind::Nothing };
    std::vector<std::string> tables;
};

class TransactionObserver {
public:
    virtual ~TransactionObserver() = default;
    [[nodiscard]] virtual Result<void> admit(DatabaseConnection& driver, uint8_t mode) = 0;
    [[nodiscard]] virtual Result<RefreshHint> observe(
        DatabaseConnection& driver, uint8_t mode, std::vector<ChangeSummary> changes)
        = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// Live queries

struct Dependency {
    std::optional<StoreId> through;
    std::vector<std::string> relation_fields;
    std::vector<std::string> read_names;
    StoreId store { 0 };
};

struct RawQuery {
    std::string sql;
    std::vector<SqlValue> params;
    std::vector<std::string> tables;
};

// The result changes a live query has gathered for its reader since it last took them.
struct ResultChanges {
    enum class Kind : uint8_t {
        None,
        List,
        Reset,
    };
    Kind kind { Kind::None };
    std::vector<KeyListChange> changes;
};

using QueryStatus = std::optional<PersistenceError>;

// One registered query over a record type: its current keys (or count), a version signal that advances when the
// result changes and a status signal with the last run's error. Shared by its holders; the connection keeps it weakly.
class LiveQuery {
public:
    static constexpr const char* qel_type_name = "LiveQuery";

    std::optional<RawQuery> raw;
    std::string table;
    qel_reactive::Signal<uint64_t> version;
    qel_reactive::Signal<QueryStatus> status;
    StoreId store { 0 };
    qel::BorrowCell<std::vector<Dependency>> dependencies;
    qel::BorrowCell<std::vector<std::string>> link_columns;
    qel::BorrowCell<LiveQueryRecord> spec;
    qel::BorrowCell<ResultChanges> result_changes;
    uint64_t count { 0 };
    bool is_count { false };
    bool dirty { false };
    bool stale_after_commit { false };

    // The owners of the two signals, disposed with the query.
    qel_reactive::NodeKey version_owner;
    qel_reactive::NodeKey status_owner;
    ~LiveQuery();

    std::vector<ModelKey> keys() const { return spec.borrow()->keys; }
    // Takes the gathered result changes, leaving none.
    ResultChanges take_changes();
};

// ---------------------------------------------------------------------------------------------------------------
// Schema bookkeeping

struct MigrationStage {
    std::move_only_function<Result<void>(DatabaseConnection&)> run;
    uint32_t from { 0 };
    uint32_t to { 0 };
};

// ---------------------------------------------------------------------------------------------------------------
// The connection

class Connection final : public RelationHost, public std::enable_shared_from_this<Connection> {
public:
    static constexpr size_t default_cache_capacity = 8192;

    // Creates the connection around an open driver, with the flags and capacities of a fresh open. The error text
    // signal lives under its own root owner of the calling thread's reactive runtime.
    static std::shared_ptr<Connection> create(std::unique_ptr<DatabaseConnection> driver);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    qel::BorrowCell<std::vector<std::weak_ptr<LiveQuery>>> live_queries;
    qel::BorrowCell<std::vector<TableRegistration>> column_registrations;
    RelationLists relations;
    // Relations through a plain column that holds another table's key (no link table, no foreign key).
    qel::BorrowCell<std::vector<KeyedRelationRecord>> keyed_relations;
    qel::BorrowCell<std::vector<ForeignKeyDecl>> foreign_keys;
    qel::BorrowCell<std::vector<ChangeSummary>> captured_changes;
    qel::BorrowCell<RefreshHint> refresh_hint;
    qel::BorrowCell<SizedValueCache> value_cache;
    qel::BorrowCell<std::vector<std::string>> reload_queue;
    std::optional<int64_t> data_version;
    std::optional<uint64_t> subscriber_id;
    qel_reactive::Signal<std::optional<std::string>> error_text;
    qel::BorrowCell<std::unique_ptr<DatabaseConnection>> driver;
    qel::BorrowCell<std::map<StoreId, TableBinding>> tables;
    qel::BorrowCell<std::vector<std::pair<qel::TypeId, qel::ErasedBox>>> typed_stores;
    qel::BorrowCell<PendingEdits> pending;
    qel::BorrowCell<std::shared_ptr<TransactionObserver>> observer;
    size_t cache_capacity { default_cache_capacity };
    qel::BorrowCell<std::unordered_map<StoreId, size_t>> cache_watermarks;
    uint64_t value_cache_budget { qel_persistence::value_cache_budget };
    bool auto_commit { true };
    bool in_transaction { false };
    bool refresh_needed { false };
    bool reloading { false };
    bool is_committing { false };
    bool track_data_version { false };
    // Opening a query commits pending edits first (off while a worker read runs).
    bool commit_before_query { true };
    bool has_fold { true };
    // Write mode could not be restored after a read snapshot: no further work runs on this connection.
    bool closed { false };
    // The pending edits hold a batch that failed once; a second failure sets it aside (see `commit_driver`).
    bool retrying_failed_batch { false };
    struct FailedBatch {
        PendingEdits edits;
        PersistenceError error;
    };
    // Batches that failed twice, kept (and logged) so that nothing is lost: each is tried again on its own after
    // the next successful commit and at close (`retry_failed_batches`, `commit_at_close`), and the error text shows
    // the failure until it is written. Their records stay in the record cache meanwhile.
    std::vector<FailedBatch> failed_batches;
    // The record nodes this connection holds (see `record_signal`): the node each record of a select was handed
    // through. A reader of a record list depends on each record, not only on the list, and runs again when one of
    // them changes. Entries of evicted records leave with them.
    qel::BorrowCell<std::unordered_map<RecordId, qel_reactive::NodeKey, RecordIdHash>> record_signals;

    // The driver, borrowed for one statement or one transaction step.
    qel::BorrowCell<std::unique_ptr<DatabaseConnection>>::WriteGuard connection_state_mut();
    // Writes "{kind}: {message}" (or none) into the error text signal.
    void set_error_text(std::optional<std::string> text);
    std::optional<std::string> error_text_value() const;

    [[nodiscard]] Result<void> admit_transaction(DatabaseConnection& driver, uint8_t mode);
    [[nodiscard]] Result<void> observe_commit(DatabaseConnection& driver, uint8_t mode);
    void register_connection();
    std::optional<double> query_number_or_report(std::string_view sql, std::span<const SqlValue> params);
    [[nodiscard]] Result<std::vector<ModelKey>> query_keys(std::string_view sql, std::span<const SqlValue> params);
    std::vector<ModelKey> query_keys_or_report(std::string_view sql, std::span<const SqlValue> params);
    void close_connection_bindings();
    // The record's reactive node (made on first use and subscribed to the record's changes); reading it with
    // tracking makes the reader depend on the record. The node is the thread's one node for that record, shared
    // with the thread's other connections.
    qel_reactive::Signal<uint64_t> record_signal(qel_model::ModelNodeKey store_node, StoreId store, ModelKey key);
    // Lets go of the record nodes of the given records that their store no longer holds.
    void release_record_signals(StoreId store, std::span<const ModelKey> keys);

    // RelationHost
    std::vector<ModelKey> select_keys(std::string_view sql, std::vector<SqlValue> params) override;
    std::optional<double> select_real(std::string_view sql, std::vector<SqlValue> params) override;
    std::vector<std::pair<ModelKey, RecordChange>> pending_rows(StoreId store) override;
    std::optional<RecordChange> pending_state(StoreId store, ModelKey key) override;
    bool committing() const override { return is_committing || reloading; }
    bool has_transaction_hook() const override;
    void queue_table_reload(std::string_view table) override;
    void report_error(std::string text) override;

private:
    explicit Connection(std::unique_ptr<DatabaseConnection> connection);
    qel_reactive::NodeKey m_error_owner;
    // The record nodes' store node per store, for letting go of them.
    std::unordered_map<StoreId, qel_model::ModelNodeKey> m_record_stores;
};

namespace detail {

// Puts a connection flag back when the scope ends, also when it unwinds.
template<typename T> struct Restore {
    T& slot;
    T saved;
    ~Restore() { slot = saved; }
};

} // namespace detail

// ---------------------------------------------------------------------------------------------------------------
// Record nodes of the calling thread: at most one reactive node per record address, subscribed to the record's
// changes and shared by the thread's connections, each of which holds it once. A node goes when its last holder
// lets go or when its record leaves the store.

// The record's node, made and subscribed when there is none; the caller holds it once more.
qel_reactive::Signal<uint64_t> acquire_record_node(qel_model::ModelNodeKey store_node, ModelKey key);
// Drops one hold of the node, when the record's node is still that one; the last hold disposes it.
void release_record_node(qel_model::ModelNodeKey store_node, ModelKey key, qel_reactive::NodeKey node);
// Disposes the record's node whatever holds it (the record left its store).
void drop_record_node(qel_model::ModelNodeKey store_node, ModelKey key);
// Whether the record's node is alive and something reads it: such a record stays in its store.
bool record_node_observed(qel_model::ModelNodeKey store_node, ModelKey key);
// The record's live node, if any.
std::optional<qel_reactive::NodeKey> record_node_of(qel_model::ModelNodeKey store_node, ModelKey key);

// ---------------------------------------------------------------------------------------------------------------
// Pending edit capture

void record_change(PendingEdits& pending, const std::map<StoreId, TableBinding>& tables, const ModelChange& change);
// Puts a failed batch back and merges the edits recorded since into it.
PendingEdits merge_pending_edits(PendingEdits batch, PendingEdits newer);
// A later change of the same record folded into an earlier one: a write or removal replaces it; field names join an
// earlier field list and are dropped after an earlier write or removal.
void combine_record_change(RecordChange& older, RecordChange newer);

// ---------------------------------------------------------------------------------------------------------------
// Schema bookkeeping and migrations

inline constexpr std::string_view schema_table_sql
    = "CREATE TABLE IF NOT EXISTS _qel_schema (table_name TEXT PRIMARY KEY, fingerprint TEXT NOT NULL, version "
      "INTEGER NOT NULL)";

[[nodiscard]] Result<void> ensure_schema_table(DatabaseConnection& driver);
[[nodiscard]] Result<std::optional<std::string>> read_table_fingerprint(
    DatabaseConnection& driver, std::string_view table);
[[nodiscard]] Result<void> store_table_fingerprint(
    DatabaseConnection& driver, std::string_view table, std::string_view fingerprint);
[[nodiscard]] Result<bool> table_exists(DatabaseConnection& driver, std::string_view name);
[[nodiscard]] Result<bool> read_foreign_keys_setting(DatabaseConnection& driver);
[[nodiscard]] Result<std::vector<ForeignKeyViolation>> check_foreign_keys(DatabaseConnection& driver);
[[nodiscard]] Result<TableInfo> inspect_table(
    DatabaseConnection& driver, std::optional<std::string_view> schema, std::string_view table);
[[nodiscard]] Result<uint32_t> read_database_version(DatabaseConnection& driver);
[[nodiscard]] Result<void> run_migrations(DatabaseConnection& driver, std::vector<MigrationStage> stages);

// ---------------------------------------------------------------------------------------------------------------
// Record caches, read-back and refresh

[[nodiscard]] Result<void> select_records(Connection& connection, StoreId store, std::span<const ModelKey> keys);
void trim_record_cache(Connection& connection, StoreId store, std::span<const ModelKey> protected_keys, bool force);
void set_cache_capacity(Connection& connection, size_t capacity);

[[nodiscard]] Result<bool> read_back_committed_rows(
    Connection& connection, std::optional<std::span<const std::string>> tables);
[[nodiscard]] Result<std::optional<int64_t>> read_data_version(Connection& connection);
[[nodiscard]] Result<void> reload_committed_state(
    Connection& connection, std::optional<std::span<const std::string>> tables);
[[nodiscard]] Result<void> refresh_committed_state(Connection& connection);
[[nodiscard]] Result<void> recover_transaction_cache(Connection& connection);

// ---------------------------------------------------------------------------------------------------------------
// Live queries

void collect_dependencies(Connection& connection, LiveQuery& query, const Query& description);
QueryCatalog compiler_context(Connection& connection);
bool table_detached(Connection& connection, std::string_view table);
void mark_live_queries(Connection& connection, const ModelChange& change);
std::vector<ModelKey> run_record_query(Connection& connection, LiveQuery& query);
uint64_t run_count_query(Connection& connection, LiveQuery& query);
void rerun_live_query(Connection& connection, LiveQuery& query);
void rerun_all_live_queries(Connection& connection);
void rerun_live_queries_for_tables(Connection& connection, std::span<const std::string> tables);
void rerun_after_commit(Connection& connection, std::span<const CompiledStatement> executed);
// Whether a write statement's text names the table (quoted) as the table it writes.
bool statement_touches_table(std::string_view sql, std::string_view table);

// ---------------------------------------------------------------------------------------------------------------
// Commits

inline constexpr size_t parameter_budget = 900;
inline constexpr size_t keys_per_select = 450;

// A bulk upsert planned without its values: the rows of these held records are read from the store just before
// the statement runs, into one list reused from statement to statement.
struct DeferredRows {
    size_t statement { 0 };
    StoreId store { 0 };
    std::vector<ModelKey> keys;
};

struct WritePlan {
    std::vector<CompiledStatement> statements;
    // In statement order.
    std::vector<DeferredRows> deferred;
    std::vector<ChangeSummary> summaries;
};

WritePlan write_pending_changes(Connection& connection, const PendingEdits& batch, bool observer_present);
[[nodiscard]] Result<std::vector<CompiledStatement>> commit_driver(Connection& connection);
[[nodiscard]] Result<void> qel_commit_changes(Connection& connection);
void discard_captured_changes(Connection& connection);
// Adds a commit's change summaries to those captured for the observer: one summary per table and record key, with
// the labels of both and the two changes combined.
void merge_change_summaries(std::vector<ChangeSummary>& captured, std::vector<ChangeSummary> incoming);
// Writes the set-aside batches, oldest first, each in a transaction of its own; stops at the first that fails
// again, which stays set aside.
void retry_failed_batches(Connection& connection);
// The last commit before the database closes: the pending edits (given their second try when the first fails) and
// the set-aside batches. Answers an error, naming how many record changes stay unwritten, while any batch could not
// be written.
[[nodiscard]] Result<void> commit_at_close(Connection& connection);
// Whether a set-aside batch holds an unwritten change of the record, or rewrites its whole store.
std::optional<RecordChange> set_aside_change(const Connection& connection, StoreId store, ModelKey key);
bool set_aside_rewrite(const Connection& connection, StoreId store);

// ---------------------------------------------------------------------------------------------------------------
// Model-change subscriber and auto-commit hook

// Called for every model change on the connection's thread.
void model_change_subscriber(const std::weak_ptr<Connection>& connection, const ModelChange& change);
void auto_commit_hook(const std::weak_ptr<Connection>& connection);

// Where the connection's commit at the end of every reactive turn is registered. The reactive runtime's turn-end
// list is the default; tests may install another.
using TurnEndRegistrar = void (*)(qel::SharedFn<void()> hook);
void set_turn_end_registrar(TurnEndRegistrar registrar);
void register_auto_commit_hook(const std::shared_ptr<Connection>& connection);
void register_live_connection(const std::shared_ptr<Connection>& connection);
std::vector<std::shared_ptr<Connection>> live_connections();

} // namespace qel_persistence
