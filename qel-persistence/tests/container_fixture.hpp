// Real database files in a fresh temporary folder, containers over the library's two record types, and the model
// edits that the stores announce.
#pragma once

#include "printers.hpp"

#include "qel_model/records.hpp"
#include "qel_persistence/container.hpp"
#include "qel_persistence/library_records.hpp"
#include "qel_reactive/effect.hpp"
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

namespace qel_persistence::test_support {

// Owns one folder on disk from construction to destruction. Declare it before any connection to a
// file inside it, so that the folder is destroyed after the connection.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device device;
        // The process id and a random number keep test processes running side by side out of each
        // other's folder.
        m_path = std::filesystem::temp_directory_path()
            / ("qel-persistence-" + std::to_string(getpid()) + "-" + std::to_string(device()));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder()
    {
        // The overload with an error code reports a failed removal there instead of throwing,
        // which would end the process inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Builds the path and nothing more; the file itself is not created here.
    std::string file(std::string_view name) const { return (m_path / name).string(); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Opens the driver connection alone, with no container around it, and hands ownership to the
// caller.
inline std::unique_ptr<SqliteConnection> raw_connection(const std::string& path)
{
    ConnectionOptions options;
    options.path = path;
    auto opened = open_connection(std::move(options));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    return std::move(*opened);
}

inline ConnectionOptions file_options(const std::string& path)
{
    ConnectionOptions options;
    options.path = path;
    return options;
}

inline ContainerSchema library_schema()
{
    return ContainerSchema {}.add<qel_model::HistoryRecord>().add<qel_model::BookmarkRecord>();
}

// The title is derived from the id, so history(3, "u3") is titled "t3". Fields without a
// parameter, such as typed, keep the record's own defaults.
inline qel_model::HistoryRecord history(int64_t id, std::string url, int64_t visits = 1, int64_t last_visit = 0)
{
    qel_model::HistoryRecord record;
    record.id = qel_model::RecordId { id };
    record.url = std::move(url);
    record.title = "t" + std::to_string(id);
    record.visits = visits;
    record.last_visit = last_visit;
    return record;
}

// Titles start with "b" here, so bookmark 1 is "b1", a value that relation filters can look for.
inline qel_model::BookmarkRecord bookmark(int64_t id, std::string url, int64_t position)
{
    qel_model::BookmarkRecord record;
    record.id = qel_model::RecordId { id };
    record.url = std::move(url);
    record.title = "b" + std::to_string(id);
    record.position = position;
    return record;
}

// Model edits as the application makes them: announced, so the connection records them.
template<typename R> void put(const qel_model::StoreHandle<R>& store, R record)
{
    // The key is read in a statement of its own: argument evaluation order is unspecified, so the
    // record could otherwise be moved from first.
    ModelKey key = qel_model::RecordTraits<R>::key(record);
    store.insert_labelled("edit", qel_model::ChangeKind::Inserted, key, std::move(record));
}

// T is deduced from the argument, so callers spell out int64_t(9) or std::string("x"); a bare 9
// would make a shared int.
template<typename R, typename T>
void set_field(const qel_model::StoreHandle<R>& store, int64_t id, std::string_view field, T value)
{
    EXPECT_TRUE(store.set_field(ModelKey { id }, field, qel_model::make_shared_value<T>(std::move(value))));
}

template<typename R> void erase(const qel_model::StoreHandle<R>& store, int64_t id)
{
    store.remove_labelled("delete", qel_model::ChangeKind::Removed, ModelKey { id });
}

// Runs `body`, then a reactive turn: the connection commits at its end.
template<typename F> void in_turn(F&& body)
{
    qel_reactive::batch(std::forward<F>(body));
    qel_reactive::run_reactive_turn();
}

// Copies the rows in the order the statement yields them. On failure the expectation is recorded
// and the rows gathered so far are returned.
inline std::vector<std::vector<SqlValue>> rows_of(DatabaseConnection& db, std::string_view sql)
{
    std::vector<std::vector<SqlValue>> rows;
    auto done
        = db.query(sql, {}, [&](const ValueList& row) { rows.emplace_back(row.values().begin(), row.values().end()); });
    EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error().text());
    return rows;
}

// Gives -1 when there is no row or the first value is not an integer, which keeps a missing result
// apart from a count of 0.
inline int64_t count_of(DatabaseConnection& db, std::string_view sql)
{
    auto rows = rows_of(db, sql);
    return rows.empty() || rows[0].empty() || !rows[0][0].as_int() ? -1 : *rows[0][0].as_int();
}

inline std::string text_of(DatabaseConnection& db, std::string_view sql)
{
    auto rows = rows_of(db, sql);
    return rows.empty() || rows[0].empty() || !rows[0][0].as_text() ? std::string("<none>") : *rows[0][0].as_text();
}

} // namespace qel_persistence::test_support
