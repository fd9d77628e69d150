// A real library database in a fresh folder, on its own worker, and a blocking way to run library operations on it.
#pragma once

#include "library/database.hpp"
#include "qel_persistence/database_worker.hpp"
#include "store/library_store.hpp"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string_view>
#include <unistd.h>

namespace qelapp::library::testing {

class LibraryFolder {
public:
    LibraryFolder()
    {
        std::random_device device;
        m_path = std::filesystem::temp_directory_path()
            / ("wayvane-library-" + std::to_string(getpid()) + "-" + std::to_string(device()));
        std::filesystem::create_directories(m_path);
    }
    ~LibraryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// What the statements a connection runs tell of its reads for a text (a search, a filtered history list).
struct TermReadCounts {
    // Reads for a text that reached the database: each reads the library's content stamp first.
    std::atomic<int> reads { 0 };
    // Searches of the library's copies of the texts: each is brought up to date first.
    std::atomic<int> copy_searches { 0 };
    // Statements that read history rows from SQLite for a text: every row tried in turn, or rows read by id.
    std::atomic<int> history_selects { 0 };

    void observe(std::string_view sql)
    {
        if (sql.starts_with("SELECT total_changes(), data_version, schema_version FROM pragma_data_version"))
            ++reads;
        else if (sql.starts_with("SELECT data_version, schema_version FROM pragma_data_version"))
            ++copy_searches;
        else if (sql.find("FROM history WHERE library_match(") != std::string_view::npos
            || sql.find("JOIN history ON history.id = picked WHERE library_match(") != std::string_view::npos)
            ++history_selects;
    }
};

// A worker on "library.db" in the folder whose connection counts its reads for a text.
struct LibraryWorkerFixture {
    LibraryFolder folder;
    std::shared_ptr<TermReadCounts> counts = std::make_shared<TermReadCounts>();
    std::shared_ptr<qel_persistence::DatabaseWorker> worker;

    LibraryWorkerFixture() { start(); }

    void start()
    {
        auto opened = qel_persistence::DatabaseWorker::spawn(
            folder.path(), folder.path() / "library.db", [counts = counts](qel_persistence::ConnectionOptions options) {
                options.statement_observer = [counts](std::string_view sql) { counts->observe(sql); };
                return store::library_store_open_job(std::move(options));
            });
        ASSERT_TRUE(opened) << opened.error().text();
        worker = std::move(*opened);
    }

    // Closes the worker (it commits and ends) and opens the file again.
    void reopen()
    {
        auto ended = worker->when_ended();
        worker.reset();
        ASSERT_TRUE(ended.wait());
        start();
    }

    template<typename T, typename F> T write(F&& body)
    {
        auto reply = worker->write<T>(0, std::forward<F>(body));
        auto result = reply.wait();
        EXPECT_TRUE(result) << result.error().text();
        if constexpr (!std::is_void_v<T>)
            return std::move(*result);
    }
    template<typename T, typename F> T read(F&& body)
    {
        auto reply = worker->read<T>(std::forward<F>(body));
        auto result = reply.wait();
        EXPECT_TRUE(result) << result.error().text();
        return std::move(*result);
    }

    int64_t visit(std::string url, int64_t now, bool typed = false, std::optional<std::string> title = std::nullopt)
    {
        return write<int64_t>(
            [=](ModelContainer& container) { return record_visit(container, url, title, typed, now); });
    }
    int64_t bookmark(std::string url, std::string title, int64_t now = 1)
    {
        return write<int64_t>([=](ModelContainer& container) { return bookmarks_add(container, url, title, now); });
    }
    std::vector<BookmarkRecord> bookmarks()
    {
        return read<std::vector<BookmarkRecord>>(
            [](ModelContainer& container) { return bookmarks_by_position(container); });
    }
    std::vector<HistoryRecord> history(std::string filter = {})
    {
        return read<std::vector<HistoryRecord>>(
            [=](ModelContainer& container) { return recent_history(container, filter, history_list_limit); });
    }
    std::vector<LibraryEntry> search(std::string query)
    {
        return read<std::vector<LibraryEntry>>(
            [=](ModelContainer& container) { return search_library(container, query, completion_history_limit); });
    }
};

} // namespace qelapp::library::testing
