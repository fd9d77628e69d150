// The one vocabulary of the persistence layer: SQL values, errors, model keys, record and table declarations, the
// driver interface, pending edits, queries and relations. Both halves of the layer (values, declarations, the SQLite
// connection, queries and relations below; containers, schema plans, commits and workers above) speak these types.
// The model keys, SQL values, rows and change records are the model stores' own types (qel-model), used here as they
// are. Nothing here touches SQLite or the reactive runtime: plain data and small interfaces only.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_model/change_record.hpp"
#include "qel_model/keyed_hash.hpp"
#include "qel_model/model_key.hpp"
#include "qel_model/sql_value.hpp"
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace qel_persistence {

// ---------------------------------------------------------------------------------------------------------------
// Errors

enum class ErrorKind : uint8_t {
    Closed = 0,
    Busy = 1,
    Cancelled = 2,
    Panicked = 3,
    CommittedRefreshFailed = 4,
    Driver = 5,
    Schema = 6,
    BadKey = 7,
    Decode = 8,
    Unsupported = 9,
    Deny = 10,
};

// "Closed", "Busy", … exactly as the kinds are named.
std::string_view error_kind_name(ErrorKind kind);

struct PersistenceError {
    ErrorKind kind { ErrorKind::Driver };
    std::string message;

    // "{kind}: {message}", the form status texts and logs show.
    std::string text() const;
    friend bool operator==(const PersistenceError&, const PersistenceError&) = default;
};

template<typename T> using Result = std::expected<T, PersistenceError>;

inline std::unexpected<PersistenceError> fail(ErrorKind kind, std::string message)
{
    return std::unexpected(PersistenceError { kind, std::move(message) });
}

// ---------------------------------------------------------------------------------------------------------------
// SQL values

// The one SQL value type of the model stores and this layer.
using qel_model::Bytes;
using qel_model::Row;
using qel_model::SqlValue;
using qel_model::SqlValueKind;

// "INTEGER", "REAL", "TEXT", "BLOB".
enum class SqlType : uint8_t {
    Integer = 0,
    Real = 1,
    Text = 2,
    Blob = 3,
};

// SQL text with its parameters in placeholder order: a whole statement or a condition.
struct CompiledStatement {
    std::string sql;
    std::vector<SqlValue> params;
    friend bool operator==(const CompiledStatement&, const CompiledStatement&) = default;
};

// ---------------------------------------------------------------------------------------------------------------
// Model keys

// Record keys, their values and the process-wide interner are the model stores'. Ordered as unsigned 64-bit numbers
// wherever order matters.
using qel_model::intern_key;
using qel_model::KeyedHash;
using qel_model::KeyValue;
using qel_model::ModelKey;
using qel_model::resolve_key;
using StoreId = uint64_t;

// The path component that stands for "no record key" (-1 as a key, the maximum as an id).
inline constexpr ModelKey no_key { -1 };

inline bool key_less(ModelKey a, ModelKey b)
{
    return uint64_t(a.id) < uint64_t(b.id);
}

// ---------------------------------------------------------------------------------------------------------------
// Record and table declarations (static, one per record type)

struct ColumnDecl {
    std::string_view name;
    std::string_view field;
    SqlType sql_type { SqlType::Integer };
    bool required { false };
    bool unique { false };
    bool indexed { false };
};

struct ColumnSet {
    std::span<const std::string_view> columns;
};

struct FullTextDecl {
    std::span<const std::string_view> columns;
};

struct GeoDecl {
    std::string_view latitude;
    std::string_view longitude;
};

struct TableDecl {
    std::string_view name;
    std::optional<std::string_view> schema;
    std::span<const ColumnDecl> columns;
    std::span<const ColumnSet> indexes;
    std::span<const ColumnSet> unique_sets;
    std::optional<FullTextDecl> full_text;
    std::optional<GeoDecl> geo;
    // The default instance's column values, in column order.
    std::vector<SqlValue> (*default_values)() { nullptr };
};

enum class OnDelete : uint8_t {
    SetNull = 0,
    Cascade = 1,
    Restrict = 2,
};

// A foreign key that a relation registers on a child table before the database opens.
struct ForeignKeyDecl {
    std::string referenced_table_sql;
    std::string child_table;
    std::string child_field;
    std::string child_column;
    std::string referenced_table;
    std::string referenced_column;
    OnDelete on_delete { OnDelete::SetNull };
};

struct ResolvedColumn {
    const ColumnDecl* decl { nullptr };
    size_t ordinal { 0 };
    bool key { false };
    std::optional<ForeignKeyDecl> foreign_key;
};

struct IndexDecl {
    std::string name;
    std::vector<std::string> columns;
    bool unique { false };
    friend bool operator==(const IndexDecl&, const IndexDecl&) = default;
};

// A verified table as queries see it: entered in the connection's registrations after its table plan.
struct TableRegistration {
    std::string model;
    std::string table;
    std::optional<std::string> schema;
    std::vector<std::string> key_columns;
    std::vector<std::string> columns;
    bool full_text { false };
    std::optional<std::pair<std::string, std::string>> geo;
    std::string key_expression { "rowid" };
};

// ---------------------------------------------------------------------------------------------------------------
// The driver

// One result row, valid only during the visitor call it is handed to.
class ValueList {
public:
    explicit ValueList(std::span<const SqlValue> values)
        : m_values(values)
    { }
    size_t len() const { return m_values.size(); }
    bool is_empty() const { return m_values.empty(); }
    // A copy of the value at `index`; Null at or beyond the end.
    SqlValue get(size_t index) const { return index < m_values.size() ? m_values[index] : SqlValue {}; }
    const SqlValue& at(size_t index) const { return m_values[index]; }
    std::span<const SqlValue> values() const { return m_values; }

private:
    std::span<const SqlValue> m_values;
};

using RowVisitor = std::function<void(const ValueList&)>;
using ColumnRowVisitor = std::function<void(std::span<const std::string>, const ValueList&)>;

// Every statement of the persistence layer runs through this interface (the SQLite connection is its only
// implementation). Used on one thread only.
class DatabaseConnection {
public:
    virtual ~DatabaseConnection() = default;
    // One statement that returns no rows; answers the number of rows changed.
    [[nodiscard]] virtual Result<uint64_t> execute(std::string_view sql, std::span<const SqlValue> params) = 0;
    [[nodiscard]] virtual Result<void> query(
        std::string_view sql, std::span<const SqlValue> params, const RowVisitor& visitor)
        = 0;
    [[nodiscard]] virtual Result<void> begin() = 0;
    [[nodiscard]] virtual Result<void> commit() = 0;
    [[nodiscard]] virtual Result<void> rollback() = 0;
    // Any number of statements, each stepped once; rows are ignored.
    [[nodiscard]] virtual Result<void> execute_batch(std::string_view sql) = 0;
    [[nodiscard]] virtual Result<void> query_with_columns(
        std::string_view sql, std::span<const SqlValue> params, const ColumnRowVisitor& visitor)
        = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// Schema inspection (what the pragmas report of a table in the file)

struct FileForeignKey {
    std::string parent_table;
    std::string parent_column;
    std::string on_delete;
    friend bool operator==(const FileForeignKey&, const FileForeignKey&) = default;
};

struct FileColumn {
    std::string name;
    std::string declared_type;
    bool not_null { false };
    bool primary_key { false };
    std::optional<FileForeignKey> foreign_key;
    // The column declares a default (column 4 of "table_info" is not NULL).
    bool has_default { false };
    friend bool operator==(const FileColumn&, const FileColumn&) = default;
};

struct FileIndex {
    std::string name;
    bool unique { false };
    std::string origin;
    std::vector<std::string> columns;
    friend bool operator==(const FileIndex&, const FileIndex&) = default;
};

// One column of "index_info" before the columns are sorted into their index.
struct FileIndexColumn {
    int64_t sequence { 0 };
    std::string name;
};

struct TableInfo {
    std::vector<FileColumn> columns;
    std::vector<FileIndex> indexes;
};

struct ForeignKeyViolation {
    std::string table;
    std::optional<int64_t> row_id;
    std::string parent_table;
    std::optional<int64_t> foreign_key_index;
    friend bool operator==(const ForeignKeyViolation&, const ForeignKeyViolation&) = default;
};

// ---------------------------------------------------------------------------------------------------------------
// Model changes and pending edits

// A change as the model stores announce it: path [store, -1] for the store as a whole, [store, key] for a record,
// [store, key, field hash] for a field; `label` is the field name ("undo", "move" … for record changes) and `origin`
// the change origin in force ("database" while this layer applies rows it read).
using qel_model::ChangeKind;
using ModelChange = qel_model::ChangeRecord;

// What a commit must do for one record.
struct RecordChange {
    enum class Kind : uint8_t {
        Fields,
        Written,
        Removed,
    };
    Kind kind { Kind::Fields };
    // The changed field names (only for Fields), no name twice, first-seen order.
    std::vector<std::string> fields;

    static RecordChange written() { return { Kind::Written, {} }; }
    static RecordChange removed() { return { Kind::Removed, {} }; }
    bool is_removed() const { return kind == Kind::Removed; }
    bool is_written() const { return kind == Kind::Written; }
    friend bool operator==(const RecordChange&, const RecordChange&) = default;
};

struct RecordId {
    StoreId store { 0 };
    ModelKey key { 0 };
    friend bool operator==(const RecordId&, const RecordId&) = default;
};

struct RecordIdHash {
    size_t operator()(const RecordId& id) const noexcept
    {
        return std::hash<uint64_t>()(id.store * 0x9e3779b97f4a7c15ULL ^ uint64_t(id.key.id));
    }
};

// The model edits not yet written, one per connection.
struct PendingEdits {
    std::vector<RecordId> touched;
    std::vector<StoreId> rewritten_stores;
    std::unordered_map<RecordId, RecordChange, RecordIdHash> changes;
    std::unordered_map<StoreId, std::vector<ModelKey>> keys_by_store;
    std::unordered_map<RecordId, std::vector<std::string>, RecordIdHash> record_labels;
    std::unordered_map<StoreId, std::vector<std::string>> store_labels;
};

inline bool has_pending_edits(const PendingEdits& pending)
{
    return !pending.rewritten_stores.empty() || !pending.changes.empty();
}

// ---------------------------------------------------------------------------------------------------------------
// Table bindings and statement building

class SizedValue;

// Given one model key: the condition that selects that record, with its parameters.
using KeyCodec = qel::SharedFn<CompiledStatement(ModelKey)>;
// Given model keys: one condition that selects all of them, with its parameters in placeholder order.
using KeyCondition = qel::SharedFn<CompiledStatement(std::span<const ModelKey>)>;

struct BindingColumn {
    std::string name;
    // The stored value is kept when NULL is written, and the column is never read into the model.
    bool keep_on_null { false };
    // The model field the column stores; empty means the column's own name.
    std::string field {};
    const std::string& field_name() const { return field.empty() ? name : field; }
};

// The binding of one record store to its table. The record-cache operations are shared closures so that one
// generic connection serves every record type.
struct TableBinding {
    StoreId store { 0 };
    const TableDecl* decl { nullptr };
    std::string table;
    std::optional<std::string> schema;
    std::vector<BindingColumn> columns;
    std::vector<std::string> key_columns;
    KeyCodec key_codec;

    qel::SharedFn<void()> shutdown;
    qel::SharedFn<size_t()> count;
    qel::SharedFn<std::vector<ModelKey>()> eviction_order;
    // Gives up at most the number of the candidates, in order, answering the keys of those it gave up.
    qel::SharedFn<std::vector<ModelKey>(std::span<const ModelKey>, size_t)> evict;
    qel::SharedFn<bool(ModelKey)> contains;
    qel::SharedFn<Result<std::vector<ModelKey>>(std::vector<std::vector<SqlValue>>)> merge_rows;
    // Every record of the store with its key, in store order; the row of one key.
    qel::SharedFn<std::vector<std::pair<ModelKey, Row>>()> all_rows;
    qel::SharedFn<std::optional<Row>(ModelKey)> row;
    // The rows of many keys under one lock, in key order (absent: one `row` call per key).
    qel::SharedFn<std::vector<std::optional<Row>>(std::span<const ModelKey>)> rows_of;
    // For bulk writes (both or neither): which of the keys the store holds, under one lock; and the values of the
    // held records among the keys written over one flat list (key order, column order) under one lock, the list
    // resized to the rows written and its values reused in place, answering the number of rows. Absent: rows are
    // fetched one list per record.
    qel::SharedFn<std::vector<bool>(std::span<const ModelKey>)> holds_keys;
    qel::SharedFn<size_t(std::span<const ModelKey>, std::vector<SqlValue>&)> assign_rows;
    // Makes the store hold exactly the records of the rows (under the change origin "database"); answers whether
    // anything changed.
    qel::SharedFn<Result<bool>(std::vector<Row>)> replace_rows;
    // The values of keep-on-null columns to cache after a commit, by key (absent: the table has none).
    qel::SharedFn<std::vector<std::pair<ModelKey, std::shared_ptr<const SizedValue>>>(std::span<const ModelKey>)>
        value_loader;
};

// One group of per-record statements that differ only by key; absent statement = a delete group.
struct StatementGroup {
    std::vector<ModelKey> keys;
    std::optional<CompiledStatement> statement;
    StoreId store { 0 };
};

// One captured change for the transaction observer.
struct ChangeSummary {
    std::vector<SqlValue> key_values;
    std::vector<std::string> labels;
    RecordChange change;
    std::string table;
};

// ---------------------------------------------------------------------------------------------------------------
// Queries

enum class Quantifier : uint8_t {
    Any = 0,
    All = 1,
    NoneMatch = 2,
    Empty = 3,
    AtLeast = 4,
};

// A condition tree over the columns of one record type. Operands are owned, separately allocated nodes; copy with
// `clone_predicate`. The variant order is the variant code.
struct Predicate {
    struct True { };
    template<int Code> struct Compare {
        SqlValue value;
        std::string column;
    };
    using Eq = Compare<1>;
    using Ne = Compare<2>;
    using Lt = Compare<3>;
    using Le = Compare<4>;
    using Gt = Compare<5>;
    using Ge = Compare<6>;
    template<int Code> struct TextTest {
        std::string needle;
        std::string column;
    };
    using Contains = TextTest<7>;
    using ContainsFolded = TextTest<8>;
    using StartsWith = TextTest<9>;
    using StartsWithFolded = TextTest<10>;
    struct Between {
        SqlValue low;
        SqlValue high;
        std::string column;
    };
    template<int Code> struct Membership {
        std::vector<SqlValue> values; // sorted by compare_sql_values
        std::string column;
    };
    using In = Membership<12>;
    using NotIn = Membership<13>;
    struct KeyIn {
        std::vector<ModelKey> keys; // ascending as unsigned numbers
    };
    struct Related {
        Quantifier quantifier { Quantifier::Any };
        int64_t count { 0 };
        std::string model;
        std::string relation;
        std::string target_model;
        std::unique_ptr<Predicate> sub;
    };
    struct And {
        std::unique_ptr<Predicate> left;
        std::unique_ptr<Predicate> right;
    };
    struct Or {
        std::unique_ptr<Predicate> left;
        std::unique_ptr<Predicate> right;
    };
    struct Not {
        std::unique_ptr<Predicate> operand;
    };
    struct RawSql {
        std::string sql;
        std::vector<SqlValue> params;
    };
    struct Matches {
        std::string query;
        std::vector<std::string> columns;
    };
    struct GeoBox {
        std::string latitude_column;
        std::string longitude_column;
        double min_latitude { 0 };
        double max_latitude { 0 };
        double min_longitude { 0 };
        double max_longitude { 0 };
    };

    using Node = std::variant<True, Eq, Ne, Lt, Le, Gt, Ge, Contains, ContainsFolded, StartsWith, StartsWithFolded,
        Between, In, NotIn, KeyIn, Related, And, Or, Not, RawSql, Matches, GeoBox>;
    Node node;

    // Builders. `in`, `not_in` and `key_in` sort their lists, as the in-memory tests require.
    static Predicate always() { return { True {} }; }
    static Predicate eq(std::string column, SqlValue value) { return { Eq { std::move(value), std::move(column) } }; }
    static Predicate ne(std::string column, SqlValue value) { return { Ne { std::move(value), std::move(column) } }; }
    static Predicate lt(std::string column, SqlValue value) { return { Lt { std::move(value), std::move(column) } }; }
    static Predicate le(std::string column, SqlValue value) { return { Le { std::move(value), std::move(column) } }; }
    static Predicate gt(std::string column, SqlValue value) { return { Gt { std::move(value), std::move(column) } }; }
    static Predicate ge(std::string column, SqlValue value) { return { Ge { std::move(value), std::move(column) } }; }
    static Predicate contains(std::string column, std::string needle);
    static Predicate contains_folded(std::string column, std::string needle);
    static Predicate starts_with(std::string column, std::string prefix);
    static Predicate starts_with_folded(std::string column, std::string prefix);
    static Predicate between(std::string column, SqlValue low, SqlValue high);
    static Predicate in(std::string column, std::vector<SqlValue> values);
    static Predicate not_in(std::string column, std::vector<SqlValue> values);
    static Predicate key_in(std::vector<ModelKey> keys);
    static Predicate related(Quantifier quantifier, std::string model, std::string relation, std::string target_model,
        Predicate sub, int64_t count = 0);
    static Predicate both(Predicate left, Predicate right);
    static Predicate either(Predicate left, Predicate right);
    static Predicate negate(Predicate operand);
    static Predicate raw_sql(std::string sql, std::vector<SqlValue> params);
    static Predicate matches(std::string query, std::vector<std::string> columns);
    static Predicate geo_box(std::string latitude_column, std::string longitude_column, double min_latitude,
        double max_latitude, double min_longitude, double max_longitude);
};

struct OrderTerm {
    std::string column;
    bool ascending { true };
    bool rank { false };

    static OrderTerm asc(std::string column) { return { std::move(column), true, false }; }
    static OrderTerm desc(std::string column) { return { std::move(column), false, false }; }
    static OrderTerm by_rank() { return { {}, true, true }; }
};

struct Query {
    std::optional<uint64_t> limit;
    Predicate predicate { Predicate::True {} };
    std::vector<OrderTerm> order;
};

struct QueryError {
    enum class Code : uint8_t {
        NeedsFold = 0,
        NeedsFoldWithRelations = 1,
        UnknownRelation = 2,
        NeedsFullText = 3,
    };
    Code code { Code::NeedsFold };
    std::string model;
    std::string relation;
};

struct RelationUse {
    std::vector<std::string> columns;
    std::string model;
    std::string relation;
    std::string target_model;
};

struct QueryDependencies {
    std::vector<std::string> columns;
    std::vector<RelationUse> relation_uses;
};

// The compiled form of a live query: its description, its current result and what it reads.
struct LiveQueryRecord {
    Query query;
    std::vector<ModelKey> keys;
    QueryDependencies dependencies;
};

struct KeyListChange {
    enum class Kind : uint8_t {
        Insert = 0,
        Remove = 1,
        Move = 2,
    };
    Kind kind { Kind::Insert };
    size_t index { 0 }; // Insert, Remove: the index; Move: the from index
    size_t to { 0 }; // Move only
    ModelKey key { 0 };

    static KeyListChange insert(size_t index, ModelKey key) { return { Kind::Insert, index, 0, key }; }
    static KeyListChange remove(size_t index, ModelKey key) { return { Kind::Remove, index, 0, key }; }
    static KeyListChange move(size_t from, size_t to, ModelKey key) { return { Kind::Move, from, to, key }; }
    friend bool operator==(const KeyListChange&, const KeyListChange&) = default;
};

struct ResultDiff {
    enum class Kind : uint8_t {
        Unchanged,
        Changes,
        Reload,
    };
    Kind kind { Kind::Unchanged };
    std::vector<KeyListChange> changes;
    friend bool operator==(const ResultDiff&, const ResultDiff&) = default;
};

// ---------------------------------------------------------------------------------------------------------------
// Relations

enum class DeleteRule : uint8_t {
    Nullify = 0,
    Cascade = 1,
    Deny = 2,
};

enum class MembershipRule : uint8_t {
    Unlink = 0,
    Cascade = 1,
    Deny = 2,
};

enum class Side : uint8_t {
    Left,
    Right,
};

struct LinkRow {
    ModelKey left { 0 };
    ModelKey right { 0 };
    double position { 0 };
};

class ToManyRelation;
class MembershipRelation;

// The connection's two lists of wired relations, each behind its own borrow flag.
struct RelationLists {
    qel::BorrowCell<std::vector<std::shared_ptr<ToManyRelation>>> to_many;
    qel::BorrowCell<std::vector<std::shared_ptr<MembershipRelation>>> memberships;
};

} // namespace qel_persistence
