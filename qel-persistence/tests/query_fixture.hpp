// Fixture tables for the query tests: a catalog over real tables and helpers that run compiled statements.
#pragma once

#include "qel_persistence/declarations.hpp"
#include "qel_persistence/query_catalog.hpp"
#include "qel_persistence/query_compiler.hpp"
#include "qel_persistence/query_eval.hpp"
#include "qel_persistence/sqlite_connection.hpp"
#include <gtest/gtest.h>

namespace qel_persistence::test_support {

// A failing setup script is reported with the driver's text, yet the connection is still returned
// and the test goes on. Ownership passes to the caller.
inline std::unique_ptr<SqliteConnection> memory_database(std::string_view setup)
{
    auto connection = open_connection(ConnectionOptions {});
    EXPECT_TRUE(connection);
    auto done = (*connection)->execute_batch(setup);
    EXPECT_TRUE(done) << (done ? "" : done.error().text());
    return std::move(*connection);
}

// The name is copied into model before it is moved into table, so these two assignments must keep
// their order.
inline TableRegistration plain_registration(std::string name, std::vector<std::string> columns)
{
    TableRegistration registration;
    registration.model = name;
    registration.table = std::move(name);
    registration.key_columns = { "id" };
    registration.columns = std::move(columns);
    return registration;
}

// The first column of the statement must be a non-NULL integer. Keys come back in the statement's
// own order, so tests can check sorting.
inline std::vector<int64_t> run_keys(DatabaseConnection& db, const CompiledStatement& statement)
{
    std::vector<int64_t> keys;
    auto done
        = db.query(statement.sql, statement.params, [&](const ValueList& row) { keys.push_back(*row.at(0).as_int()); });
    EXPECT_TRUE(done) << statement.sql << ": " << (done ? "" : done.error().text());
    return keys;
}

} // namespace qel_persistence::test_support
