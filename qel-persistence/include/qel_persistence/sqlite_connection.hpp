// The SQLite connection: opening it with the layer's pragmas and the qel_fold function, the prepared-statement
// cache, binding, row reading and error texts. The only code of the layer that calls SQLite; it never touches the
// model stores. A connection and everything it calls back stay on the thread that opened it.
#pragma once

#include "qel_persistence/vocabulary.hpp"
#include <list>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

namespace qel_persistence {

// A secret text whose bytes are overwritten with zeros before its storage is freed.
class SecretText {
public:
    explicit SecretText(std::string text)
        : m_text(std::move(text))
    { }
    SecretText(const SecretText&) = default;
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText other) noexcept;
    ~SecretText();
    const std::string& reveal() const { return m_text; }

private:
    void wipe() noexcept;
    std::string m_text;
};

struct ConnectionOptions {
    // Absent: a private in-memory database.
    std::optional<std::string> path;
    // Any key is refused: this build has no encryption.
    std::optional<SecretText> key;
    uint32_t busy_timeout_ms { 5000 };
    bool wal { true };
    bool foreign_keys { true };
    // Whether closing the file's last connection copies its log into it and removes the log. A worker turns it off
    // until its container has opened, so that a file which fails to open is closed as it was found.
    bool checkpoint_on_close { true };
    qel::SharedFn<void(sqlite3*)> on_open;
    // Receives the text of every statement the connection starts, with its parameters filled in.
    qel::SharedFn<void(std::string_view)> statement_observer;
};

// What the statement trace remembers between events, to tell a foreign-key action from its own statement.
struct StatementObserverContext {
    qel::SharedFn<void(std::string_view)> observer;
    sqlite3_stmt* last_statement { nullptr };
    uint32_t last_step_count { 0xFFFFFFFF };
};

inline constexpr size_t statement_cache_capacity = 16;

class SqliteConnection final : public DatabaseConnection {
public:
    SqliteConnection(sqlite3* db, std::unique_ptr<StatementObserverContext> observer);
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection() override;

    [[nodiscard]] Result<uint64_t> execute(std::string_view sql, std::span<const SqlValue> params) override;
    [[nodiscard]] Result<void> query(
        std::string_view sql, std::span<const SqlValue> params, const RowVisitor& visitor) override;
    [[nodiscard]] Result<void> begin() override;
    [[nodiscard]] Result<void> commit() override;
    [[nodiscard]] Result<void> rollback() override;
    [[nodiscard]] Result<void> execute_batch(std::string_view sql) override;
    [[nodiscard]] Result<void> query_with_columns(
        std::string_view sql, std::span<const SqlValue> params, const ColumnRowVisitor& visitor) override;

    sqlite3* handle() const { return m_db; }
    // The texts of the cached statements, most recently used first.
    std::vector<std::string> cached_statements() const;

private:
    struct Cached {
        std::string sql;
        sqlite3_stmt* statement;
    };
    [[nodiscard]] Result<sqlite3_stmt*> take_statement(std::string_view sql);
    void return_statement(std::string_view sql, sqlite3_stmt* statement);
    PersistenceError statement_error(std::string_view message, std::string_view sql) const;

    sqlite3* m_db;
    std::list<Cached> m_cache; // most recently used first
    std::unique_ptr<StatementObserverContext> m_observer;
};

[[nodiscard]] Result<std::unique_ptr<SqliteConnection>> open_connection(ConnectionOptions options);

// The body of qel_fold: TEXT folds, every other value gives NULL.
void fold_sql_function(sqlite3_context* context, int argc, sqlite3_value** argv);
// The statement trace callback installed for a statement observer.
int statement_trace(unsigned event, void* context, void* statement, void* text);

// One result column as an owned value (invalid UTF-8 in TEXT is repaired with U+FFFD).
SqlValue column_value(sqlite3_stmt* statement, int column);
inline SqlValue text_to_sql_value(std::string_view text)
{
    return SqlValue::text(std::string(text));
}

// The schema, transaction and worker code reaches the connection through these.
[[nodiscard]] Result<uint64_t> connection_execute(
    DatabaseConnection& connection, std::string_view sql, std::span<const SqlValue> params = {});
[[nodiscard]] Result<void> connection_query(
    DatabaseConnection& connection, std::string_view sql, std::span<const SqlValue> params, const RowVisitor& visitor);
[[nodiscard]] Result<void> connection_execute_batch(DatabaseConnection& connection, std::string_view sql);
[[nodiscard]] Result<void> commit_statement(DatabaseConnection& connection);
[[nodiscard]] Result<void> rollback_statement(DatabaseConnection& connection);

} // namespace qel_persistence
