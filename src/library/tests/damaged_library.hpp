// Damage done to a sound library file, the way other writers, crashes and failing disks do it, each the same at every
// run: pages overwritten, a table gone, rows no declaration allows, an index that disagrees with its table, a log left
// beside the file. Only SQLite and the file's bytes: the whole browser's display tests damage the files it made.
#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace qelapp::library::testing {

// Runs the statements on the file through a connection of its own, closed before this returns (so a log it writes
// goes into the file).
inline void run_sql(const std::filesystem::path& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file;
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
}

// The numbers of the file's pages that hold the schema and the named tables with their indexes, and the number of
// pages in all.
inline std::pair<std::set<int64_t>, int64_t> page_layout(
    const std::filesystem::path& file, const std::vector<std::string>& tables)
{
    std::set<int64_t> pages;
    int64_t count = 0;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << file;
    std::string names;
    for (const auto& table : tables)
        names += (names.empty() ? "'" : ", '") + table + "'";
    std::string sql = "SELECT pageno FROM dbstat WHERE name = 'sqlite_schema' OR name IN (SELECT name FROM "
                      "sqlite_master WHERE tbl_name IN ("
        + names + "))";
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(statement) == SQLITE_ROW)
        pages.insert(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &statement, nullptr), SQLITE_OK);
    if (sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return { pages, count };
}

// Overwrites the first 200 bytes of every page but those of the schema (the header's page among them) and of the
// `kept` tables: the file still opens as a database, and what reads only the kept tables finds nothing wrong.
inline void damage_pages(const std::filesystem::path& file, const std::vector<std::string>& kept)
{
    auto [sound, count] = page_layout(file, kept);
    ASSERT_GT(count, int64_t(sound.size()) + 1) << "nothing to damage";
    std::ifstream header(file, std::ios::binary);
    unsigned char size_bytes[2] {};
    header.seekg(16);
    header.read(reinterpret_cast<char*>(size_bytes), 2);
    int64_t page_size = size_bytes[0] << 8 | size_bytes[1];
    if (page_size == 1)
        page_size = 65536;
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    const std::string overwrite(200, '\xa5');
    for (int64_t page = 2; page <= count; ++page) {
        if (sound.contains(page))
            continue;
        out.seekp((page - 1) * page_size);
        out.write(overwrite.data(), std::streamsize(overwrite.size()));
    }
    ASSERT_TRUE(out.flush().good());
}

// Leaves the file with a log and a shared-memory index as a crash leaves them: `sql` committed into the log, which
// nothing has copied into the file yet.
inline void commit_into_log(const std::filesystem::path& file, const std::string& sql)
{
    std::filesystem::path source = file;
    source += ".source";
    std::filesystem::copy_file(file, source);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(source.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    std::string statements = "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; " + sql;
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // Taken while the connection is open, the three files are what a crash at this moment leaves.
    for (const char* suffix : { "", "-wal", "-shm" })
        std::filesystem::copy_file(
            source.string() + suffix, file.string() + suffix, std::filesystem::copy_options::overwrite_existing);
    sqlite3_close(db);
    for (const char* suffix : { "", "-wal", "-shm" })
        std::filesystem::remove(source.string() + suffix);
}

// Gives an index a definition over other columns than those its entries were made from, as a failing disk or another
// writer's schema edit can: SQLite's quick check, which does not compare indexes with their tables, finds the file
// sound, and a write that changes or removes a row of the table fails as malformed.
inline void mismatch_index(const std::filesystem::path& file, const std::string& index, const std::string& wrong_sql)
{
    run_sql(file,
        "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = '" + wrong_sql + "' WHERE name = '" + index
            + "'; PRAGMA writable_schema = OFF;");
}

} // namespace qelapp::library::testing
