/*
 * Checks how table bindings and model keys become SQL: key conditions, upserts, grouped updates
 * and the inputs for a table refresh, plus the summaries given to observers. Most tests compare
 * the generated text and parameters exactly, and the upsert is also run on an in-memory database
 * to prove its effect. They start from pages_binding and change only the fields under test. The
 * parameter hashes are pinned because grouping depends on them.
 */
#include "printers.hpp"
#include "test_keys.hpp"
#include <cmath>

#include "qel_persistence/sql_text.hpp"
#include "qel_persistence/sqlite_connection.hpp"
#include "qel_persistence/statements.hpp"
#include <gtest/gtest.h>

using namespace qel_persistence;

namespace {

using test_support::K;
using test_support::keys;

// The key is the single column id. The flag set on title makes an upsert keep the stored value
// when the new one is null; url has it off and is overwritten.
TableBinding pages_binding()
{
    TableBinding binding;
    binding.store = 1;
    binding.table = "pages";
    binding.columns = { { "id", false }, { "url", false }, { "title", true } };
    binding.key_columns = { "id" };
    return binding;
}

// A single key column gives one IN list. Several key columns give one parenthesised condition per
// key, joined with OR, with the parameters in the order of the keys.
TEST(Statements, KeyConditions)
{
    auto single = key_condition_builder(pages_binding());
    auto keys = test_support::keys({ 7, 9 });
    EXPECT_EQ(single(keys), (CompiledStatement { "\"id\" IN (?, ?)", { SqlValue::integer(7), SqlValue::integer(9) } }));

    TableBinding pair = pages_binding();
    pair.key_columns = { "a", "b" };
    // Splits a key into its decimal digits, so 12 becomes a = 1 and b = 2, and 34 becomes a = 3
    // and b = 4.
    pair.key_codec = [](ModelKey key) {
        return CompiledStatement { "\"a\" = ? AND \"b\" = ?",
            { SqlValue::integer(key.id / 10), SqlValue::integer(key.id % 10) } };
    };
    auto pairs = test_support::keys({ 12, 34 });
    EXPECT_EQ(key_condition_builder(pair)(pairs),
        (CompiledStatement { "(\"a\" = ? AND \"b\" = ?) OR (\"a\" = ? AND \"b\" = ?)",
            { SqlValue::integer(1), SqlValue::integer(2), SqlValue::integer(3), SqlValue::integer(4) } }));
}

TEST(Statements, UpsertRunsAndKeepsStoredValuesOnNull)
{
    auto binding = pages_binding();
    // The second argument is the number of rows, so two rows of three columns need six parameters
    // in a single list.
    auto sql = upsert_statement(binding, 2);
    EXPECT_EQ(sql,
        "INSERT INTO \"pages\" (\"id\", \"url\", \"title\") VALUES (?, ?, ?), (?, ?, ?) ON CONFLICT(\"id\") DO UPDATE "
        "SET \"url\" = excluded.\"url\", \"title\" = COALESCE(excluded.\"title\", \"title\")");
    TableBinding key_only = pages_binding();
    // With nothing besides the key there is no column to update, so a conflict has to be ignored.
    key_only.columns = { { "id", false } };
    EXPECT_EQ(
        upsert_statement(key_only, 1), "INSERT INTO \"pages\" (\"id\") VALUES (?) ON CONFLICT(\"id\") DO NOTHING");

    auto connection = open_connection(ConnectionOptions {});
    ASSERT_TRUE(connection);
    auto& db = **connection;
    ASSERT_TRUE(db.execute_batch("CREATE TABLE pages (id INTEGER PRIMARY KEY, url TEXT, title TEXT)"));
    std::vector<SqlValue> first = { SqlValue::integer(1), SqlValue::text("a"), SqlValue::text("A"),
        SqlValue::integer(2), SqlValue::text("b"), SqlValue::text("B") };
    ASSERT_TRUE(db.execute(sql, first));
    // Both ids exist by now, so each row takes the conflict branch. Row 1 brings a null title and
    // keeps "A" while its url changes, giving "a2:A"; row 2 replaces both.
    std::vector<SqlValue> second = { SqlValue::integer(1), SqlValue::text("a2"), SqlValue::null(), SqlValue::integer(2),
        SqlValue::text("b2"), SqlValue::text("B2") };
    ASSERT_TRUE(db.execute(sql, second));
    std::vector<std::string> rows;
    ASSERT_TRUE(db.query("SELECT url || ':' || title FROM pages ORDER BY id", {},
        [&](const ValueList& row) { rows.push_back(*row.at(0).as_text()); }));
    EXPECT_EQ(rows, (std::vector<std::string> { "a2:A", "b2:B2" }));
}

using PlannedEntry = std::variant<StatementGroup, std::string>;

// Keys share a group only when the number passed before the statement, the statement text and the
// parameters all match. Groups stay in the order in which they were first seen.
TEST(Statements, GroupingByStatementAndParameters)
{
    std::vector<PlannedEntry> list;
    GroupIndex index;
    auto update = [](std::vector<SqlValue> params) {
        return std::optional(CompiledStatement { "\"visits\" = ?", std::move(params) });
    };
    group_statement(list, index, 1, update({ SqlValue::integer(5) }), K(10));
    group_statement(list, index, 1, update({ SqlValue::integer(5) }), K(11));
    group_statement(list, index, 1, update({ SqlValue::integer(6) }), K(12));
    group_statement(list, index, 2, update({ SqlValue::integer(5) }), K(13));
    // No statement at all is a group of its own kind, which key 15 joins below.
    group_statement(list, index, 1, std::nullopt, K(14));
    // An unrelated entry in between must not keep key 15 from finding the group of key 14, so
    // grouping cannot rely on neighbouring entries.
    list.push_back(std::string("another kind of entry"));
    group_statement(list, index, 1, std::nullopt, K(15));
    // 0.0 and -0.0 compare equal as doubles but are different values to store, so they must not be
    // merged.
    group_statement(list, index, 1, update({ SqlValue::real(0.0) }), K(16));
    group_statement(list, index, 1, update({ SqlValue::real(-0.0) }), K(17));
    // NaN is not equal to itself, so keys 18 and 19 end up in separate groups even though their
    // parameters look the same.
    group_statement(list, index, 1, update({ SqlValue::real(NAN) }), K(18));
    group_statement(list, index, 1, update({ SqlValue::real(NAN) }), K(19));

    std::vector<std::vector<ModelKey>> groups;
    for (auto& entry : list) {
        if (auto* group = std::get_if<StatementGroup>(&entry))
            groups.push_back(group->keys);
    }
    EXPECT_EQ(groups,
        (std::vector<std::vector<ModelKey>> { keys({ 10, 11 }), keys({ 12 }), keys({ 13 }), keys({ 14, 15 }),
            keys({ 16 }), keys({ 17 }), keys({ 18 }), keys({ 19 }) }));
    EXPECT_NE(
        parameter_hash(std::vector { SqlValue::real(0.0) }), parameter_hash(std::vector { SqlValue::real(-0.0) }));
    // Including the kind keeps integer 1 and real 1.0 apart.
    EXPECT_NE(
        parameter_hash(std::vector { SqlValue::integer(1) }), parameter_hash(std::vector { SqlValue::real(1.0) }));
}

TEST(Statements, ParameterHashesAreStable)
{
    // FNV-1a 64 over each value's kind byte and its little-endian word or bytes; pinned so that a change of the
    // hash, which would regroup statements differently, is noticed.
    struct Case {
        std::vector<SqlValue> params;
        uint64_t expected;
    };
    // An empty list mixes nothing in and gives the FNV-1a starting value. A null adds only its
    // kind byte.
    const Case cases[] = {
        { {}, 0xcbf29ce484222325ull },
        { { SqlValue::null() }, 0xaf63bd4c8601b7dfull },
        { { SqlValue::integer(-2), SqlValue::real(1.5) }, 0xcdcb33017a399b00ull },
        { { SqlValue::text("caf\xc3\xa9"), SqlValue::blob({ 0x00, 0xff }) }, 0xee5b810b6a37ad91ull },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parameter_hash(c.params), c.expected) << c.params.size();
}

TEST(Statements, ChangeSummariesOnlyWithAnObserver)
{
    auto binding = pages_binding();
    PendingEdits pending;
    pending.record_labels[RecordId { 1, K(4) }] = { "edit", "visit" };
    std::vector<ChangeSummary> summaries;
    // With the first argument false nothing is appended, even though the record has labels.
    change_summary(false, summaries, binding, 1, K(4), pending, RecordChange::written());
    EXPECT_TRUE(summaries.empty());
    change_summary(true, summaries, binding, 1, K(4), pending, RecordChange::written());
    // Key 5 has no entry in record_labels, which gives an empty label list and not an error.
    change_summary(true, summaries, binding, 1, K(5), pending, RecordChange::removed());
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].key_values, std::vector { SqlValue::integer(4) });
    EXPECT_EQ(summaries[0].labels, (std::vector<std::string> { "edit", "visit" }));
    EXPECT_EQ(summaries[0].table, "pages");
    EXPECT_TRUE(summaries[1].labels.empty());
    EXPECT_TRUE(summaries[1].change.is_removed());
}

} // namespace

namespace {

TEST(Statements, TableRefreshInputs)
{
    auto pages = pages_binding();
    TableBinding pairs = pages_binding();
    pairs.table = "pairs";
    pairs.schema = "aux";
    pairs.key_columns = { "a", "b" };
    std::vector<TableBinding> bindings = { pages, pairs };
    // No filter selects all bindings, in their given order.
    auto all = table_refresh_inputs(bindings, std::nullopt);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].columns, "\"id\", \"url\", \"title\"");
    EXPECT_EQ(all[0].table_sql, "\"pages\"");
    EXPECT_EQ(std::get<std::string>(all[0].key_expression), "\"id\"");
    EXPECT_EQ(all[1].table_sql, "\"aux\".\"pairs\"");
    // A composite key cannot be written as one column name, so the variant holds a KeyCondition
    // here instead of the quoted column.
    EXPECT_TRUE(std::holds_alternative<KeyCondition>(all[1].key_expression));
    std::vector<std::string> named = { "pairs" };
    auto some = table_refresh_inputs(bindings, std::span<const std::string>(named));
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].table_sql, "\"aux\".\"pairs\"");
    // An empty list of names selects nothing, unlike nullopt, which selects everything.
    EXPECT_TRUE(table_refresh_inputs(bindings, std::span<const std::string>()).empty());
}

} // namespace
