/*
 * Checks how predicates and queries become SQLite statements, and that these statements select the
 * right rows. Some tests compare the exact SQL text and the bound values, others run the compiled
 * statement on a small in-memory database and compare the returned keys. The agreement tests take
 * one shared list of predicates and evaluate it both in SQL and row by row in memory, including
 * the fallback used when the catalog has no fold function. A QueryCatalog built at the start of a
 * test tells the compiler which tables, relations, full-text indexes and geo companions exist, so
 * what it holds decides whether a query compiles or is refused.
 */
#include "printers.hpp"
#include "query_fixture.hpp"
#include "test_keys.hpp"

#include "qel_persistence/fold.hpp"
#include "qel_persistence/library_records.hpp"
#include "qel_persistence/query.hpp"
#include "qel_persistence/sql_text.hpp"

using namespace qel_persistence;
using namespace qel_persistence::test_support;

namespace {

// Builds a catalog that knows just the history table. Passing false makes case-insensitive
// predicates fail to compile with NeedsFold, which the failure and fallback tests depend on.
QueryCatalog history_catalog(bool fold = true)
{
    QueryCatalog catalog;
    catalog.entries = catalog_entries(std::vector { table_registration(history_table, "history") });
    catalog.has_fold = fold;
    return catalog;
}

// Compiles a bare predicate without the surrounding SELECT. The writer returns the text and
// appends bound values to out.params as it goes, so the two must be compared together.
CompiledStatement where(const Predicate& predicate, const QueryContext& context, std::string_view model = "history")
{
    CompileContext compile { context, false };
    CompiledStatement out;
    uint32_t counter = 0;
    auto text = query_sql_writer(predicate, model, "\"history\"", "\"id\"", compile, out.params, counter);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failure is recorded
    // here and the "<error>" text below avoids reading a result that is not there.
    EXPECT_TRUE(text);
    out.sql = text ? *text : std::string("<error>");
    return out;
}

// Pins the text and the parameters of each predicate form. The placeholders are positional, so a
// change in the order of writing shows up as a change in the parameter list.
TEST(PredicateSql, EveryVariantAsText)
{
    auto catalog = history_catalog();
    auto i = [](int64_t v) { return SqlValue::integer(v); };
    auto t = [](std::string v) { return SqlValue::text(std::move(v)); };
    struct Case {
        Predicate predicate;
        CompiledStatement expected;
    };
    std::vector<Case> cases;
    cases.push_back({ Predicate::always(), { "1", {} } });
    // Equality with NULL has to turn into IS NULL and bind nothing, because "= NULL" is never true
    // in SQL.
    cases.push_back({ Predicate::eq("title", SqlValue::null()), { "\"history\".\"title\" IS NULL", {} } });
    cases.push_back({ Predicate::eq("visits", i(1)), { "\"history\".\"visits\" = ?", { i(1) } } });
    cases.push_back({ Predicate::ne("title", SqlValue::null()), { "\"history\".\"title\" IS NOT NULL", {} } });
    cases.push_back({ Predicate::ne("visits", i(2)), { "\"history\".\"visits\" <> ?", { i(2) } } });
    // The ordering operators get no such rewrite: NULL is bound like any other value, the
    // comparison yields NULL, and no row matches.
    cases.push_back(
        { Predicate::lt("visits", SqlValue::null()), { "\"history\".\"visits\" < ?", { SqlValue::null() } } });
    cases.push_back({ Predicate::le("visits", i(3)), { "\"history\".\"visits\" <= ?", { i(3) } } });
    cases.push_back({ Predicate::gt("visits", i(4)), { "\"history\".\"visits\" > ?", { i(4) } } });
    cases.push_back({ Predicate::ge("visits", i(5)), { "\"history\".\"visits\" >= ?", { i(5) } } });
    cases.push_back({ Predicate::contains("url", "Ab"), { "instr(\"history\".\"url\", ?) > 0", { t("Ab") } } });
    // The needle is folded while compiling, "ABC" to "abc", whereas the column is folded by
    // qel_fold when the statement runs. Both foldings must follow the same rules or matches are
    // lost.
    cases.push_back(
        { Predicate::contains_folded("url", "ABC"), { "instr(qel_fold(\"history\".\"url\"), ?) > 0", { t("abc") } } });
    // The prefix length counts characters, as SQLite's substr does for text: "é" binds 1 although
    // it takes two bytes in UTF-8.
    cases.push_back(
        { Predicate::starts_with("title", "é"), { "substr(\"history\".\"title\", 1, ?) = ?", { i(1), t("é") } } });
    // The length is taken after folding. "İS" has two characters but folds to i, U+0307 and s, so
    // 3 is bound; using the length of the input would cut the compared prefix short.
    cases.push_back({ Predicate::starts_with_folded("title", "İS"),
        { "substr(qel_fold(\"history\".\"title\"), 1, ?) = ?", { i(3), t("i\u0307s") } } });
    cases.push_back(
        { Predicate::between("visits", i(1), i(9)), { "\"history\".\"visits\" BETWEEN ? AND ?", { i(1), i(9) } } });
    // An empty list becomes the constant 0, so no row matches and no parameter is bound.
    cases.push_back({ Predicate::in("visits", {}), { "0", {} } });
    // The values are bound in sorted order: 3, 1, 2 comes out as 1, 2, 3. Equal sets written in a
    // different order therefore give the same statement.
    cases.push_back({ Predicate::in("visits", { i(3), i(1), i(2) }),
        { "\"history\".\"visits\" IN (?, ?, ?)", { i(1), i(2), i(3) } } });
    // An empty exclusion list accepts any value but still leaves out NULL, just as a NOT IN with
    // values does for a NULL column.
    cases.push_back({ Predicate::not_in("visits", {}), { "\"history\".\"visits\" IS NOT NULL", {} } });
    cases.push_back({ Predicate::not_in("visits", { i(1) }), { "\"history\".\"visits\" NOT IN (?)", { i(1) } } });
    cases.push_back({ Predicate::key_in({}), { "0", {} } });
    cases.push_back(
        { Predicate::key_in(test_support::keys({ 9, 2 })), { "\"history\".\"id\" IN (?, ?)", { i(2), i(9) } } });
    cases.push_back({ Predicate::both(Predicate::gt("visits", i(1)), Predicate::contains("url", "x")),
        { "(\"history\".\"visits\" > ? AND instr(\"history\".\"url\", ?) > 0)", { i(1), t("x") } } });
    cases.push_back({ Predicate::either(Predicate::eq("typed", i(0)), Predicate::eq("typed", i(1))),
        { "(\"history\".\"typed\" = ? OR \"history\".\"typed\" = ?)", { i(0), i(1) } } });
    cases.push_back(
        { Predicate::negate(Predicate::eq("typed", i(0))), { "NOT (\"history\".\"typed\" = ?)", { i(0) } } });
    // Raw SQL is wrapped in parentheses so that an OR inside it cannot regroup with the conditions
    // around it.
    cases.push_back({ Predicate::raw_sql("url LIKE ?", { t("%a%") }), { "(url LIKE ?)", { t("%a%") } } });
    // The history entry has no geo companion, so the box is two plain BETWEEN tests. Bounds are
    // bound as latitude low, latitude high, longitude low, longitude high.
    cases.push_back({ Predicate::geo_box("lat", "lon", 1, 2, 3, 4),
        { "(\"history\".\"lat\" BETWEEN ? AND ? AND \"history\".\"lon\" BETWEEN ? AND ?)",
            { SqlValue::real(1), SqlValue::real(2), SqlValue::real(3), SqlValue::real(4) } } });
    for (auto& c : cases)
        EXPECT_EQ(where(c.predicate, catalog), c.expected);
}

// Pins the error code and the message for predicates that cannot be compiled, then the refusal of
// a table that the catalog does not hold.
TEST(PredicateSql, FailuresAndMessages)
{
    auto no_fold = history_catalog(false);
    struct Case {
        Predicate predicate;
        QueryError::Code code;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({ Predicate::contains_folded("url", "a"), QueryError::Code::NeedsFold,
        "case-insensitive predicate needs the driver's qel_fold function" });
    // Both halves of this AND are unusable, the right one for lack of a fold function. The left
    // half is written first, so its UnknownRelation error is the one reported.
    cases.push_back(
        { Predicate::both(Predicate::related(Quantifier::Any, "history", "visits", "visit", Predicate::always()),
              Predicate::contains_folded("url", "a")),
            QueryError::Code::UnknownRelation, "`history.visits` is not a wired relation of this container" });
    cases.push_back({ Predicate::matches("x", {}), QueryError::Code::NeedsFullText,
        "matches()/rank() needs a #[model(fts(…))] declaration" });
    for (auto& c : cases) {
        CompileContext compile { no_fold, false };
        std::vector<SqlValue> params;
        uint32_t counter = 0;
        auto text = query_sql_writer(c.predicate, "history", "\"history\"", "\"id\"", compile, params, counter);
        ASSERT_FALSE(text) << c.message;
        EXPECT_EQ(text.error().code, c.code);
        EXPECT_EQ(query_error_message(text.error()), c.message);
        // In these cases the error comes before any value is bound, so the caller's parameter list
        // is left untouched.
        EXPECT_TRUE(params.empty());
    }
    Query unknown;
    // The catalog holds only history, so even a query without a filter is refused for notes, by
    // the key select as well as by the count and the fallback.
    auto compiled = compile_select_keys("notes", unknown, no_fold);
    ASSERT_FALSE(compiled);
    EXPECT_EQ(query_error_message(compiled.error()), "`.` is not a wired relation of this container");
    EXPECT_FALSE(compile_count("notes", unknown, no_fold));
    EXPECT_FALSE(compile_fallback_select("notes", unknown, no_fold));
    auto error = query_error_to_persistence(QueryError { QueryError::Code::NeedsFullText, {}, {} });
    EXPECT_EQ(error.kind, ErrorKind::Unsupported);
}

TEST(QueryStatements, KeyCountAndFallbackTexts)
{
    auto catalog = history_catalog();
    // The key is appended as the last sort term even when no order was asked for, which makes the
    // result order fully determined.
    EXPECT_EQ(*compile_select_keys("history", Query {}, catalog),
        (CompiledStatement { "SELECT \"history\".\"id\" FROM \"history\" ORDER BY \"history\".\"id\" ASC", {} }));
    // Order terms keep the order in which they were added, so visits sorts first, title breaks its
    // ties, and the key breaks what remains.
    Query ordered = query_order_by(query_order_by(Query {}, OrderTerm::desc("visits")), OrderTerm::asc("title"));
    ordered.limit = 100;
    EXPECT_EQ(*compile_select_keys("history", ordered, catalog),
        (CompiledStatement { "SELECT \"history\".\"id\" FROM \"history\" ORDER BY \"history\".\"visits\" DESC, "
                             "\"history\".\"title\" ASC, \"history\".\"id\" ASC LIMIT ?",
            { SqlValue::integer(100) } }));
    // SQLite integers are signed 64-bit, so a larger limit is clamped to INT64_MAX. A plain cast
    // would turn UINT64_MAX into -1.
    ordered.limit = UINT64_MAX;
    EXPECT_EQ(compile_select_keys("history", ordered, catalog)->params, std::vector { SqlValue::integer(INT64_MAX) });
    Query counted = query_filter(Query {}, Predicate::gt("visits", SqlValue::integer(1)));
    // A count takes in all matching rows: the limit of 5 leaves no trace in the SQL or in the
    // parameters.
    counted.limit = 5;
    EXPECT_EQ(*compile_count("history", counted, catalog),
        (CompiledStatement {
            "SELECT COUNT(*) FROM \"history\" WHERE \"history\".\"visits\" > ?", { SqlValue::integer(1) } }));
    EXPECT_EQ(compile_count("history", Query {}, catalog)->sql, "SELECT COUNT(*) FROM \"history\"");

    // Without a fold function only the plain half of this filter can go into WHERE. SQL then
    // returns more rows than wanted, and the url and visits columns are selected so that the
    // caller can evaluate the whole predicate on each row.
    Query mixed = query_filter(
        query_filter(Query {}, Predicate::contains_folded("url", "X")), Predicate::gt("visits", SqlValue::integer(1)));
    auto fallback = compile_fallback_select("history", mixed, history_catalog(false));
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->statement,
        (CompiledStatement {
            "SELECT \"history\".\"id\", \"history\".\"url\", \"history\".\"visits\" FROM \"history\" WHERE "
            "\"history\".\"visits\" > ? ORDER BY \"history\".\"id\" ASC",
            { SqlValue::integer(1) } }));
    // The column list leaves out the key, which is the first value of each row. Value i + 1 of a
    // row thus belongs to column i.
    EXPECT_EQ(fallback->columns, (std::vector<std::string> { "url", "visits" }));
    // Here nothing of the filter can run in SQL, so WHERE disappears altogether. The sort column
    // is selected along with the filter column, and the rank term is dropped from the order.
    Query only_folded = query_order_by(
        query_filter(Query {}, Predicate::starts_with_folded("title", "a")), OrderTerm::desc("last_visit"));
    only_folded = query_order_by(std::move(only_folded), OrderTerm::by_rank());
    EXPECT_EQ(compile_fallback_select("history", only_folded, history_catalog(false))->statement.sql,
        "SELECT \"history\".\"id\", \"history\".\"title\", \"history\".\"last_visit\" FROM \"history\" ORDER BY "
        "\"history\".\"last_visit\" DESC, \"history\".\"id\" ASC");
    // A folded predicate inside a relation concerns rows of the related table, which the
    // fallback's single-table select does not fetch. It is refused with its own code, though the
    // message is the same as for NeedsFold.
    Query related = query_filter(Query {},
        Predicate::related(Quantifier::Any, "history", "r", "x", Predicate::starts_with_folded("title", "a")));
    auto refused = compile_fallback_select("history", related, history_catalog(false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, QueryError::Code::NeedsFoldWithRelations);
    EXPECT_EQ(query_error_message(refused.error()), "case-insensitive predicate needs the driver's qel_fold function");

    std::vector<std::string> columns = { "url", "visits" };
    // This row is deliberately one value short. "url" is column 0 and reads row[1]; "visits" would
    // need row[2] and yields nullopt, as does "title", which is not in the column list.
    std::vector<SqlValue> row = { SqlValue::integer(1), SqlValue::text("u") };
    EXPECT_EQ(row_field_value(columns, row, "url"), std::optional(SqlValue::text("u")));
    EXPECT_EQ(row_field_value(columns, row, "visits"), std::nullopt);
    EXPECT_EQ(row_field_value(columns, row, "title"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------------------------
// SQL and in-memory evaluation agree on a fixture table

constexpr std::string_view items_setup = R"(
CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, visits INTEGER, score REAL);
INSERT INTO items VALUES (1, 'Alpha', 3, 1.5), (2, 'beta', NULL, 2.0), (3, NULL, 7, NULL),
    (4, 'ÄRGER straße', 0, -1.0), (5, 'alphabet', 3, 0.0), (6, '', 10, NULL), (7, 'ΟΔΟΣ', 1, 3.25);
)";

// Predicates shared by both agreement tests. They are run against the items rows above, where NULL
// names and visits, an empty name and non-ASCII letters bring out differences between SQL and the
// in-memory evaluator.
std::vector<std::pair<std::string, Predicate>> agreement_cases()
{
    auto i = [](int64_t v) { return SqlValue::integer(v); };
    auto r = [](double v) { return SqlValue::real(v); };
    std::vector<std::pair<std::string, Predicate>> cases;
    auto add = [&](std::string name, Predicate p) { cases.emplace_back(std::move(name), std::move(p)); };
    add("true", Predicate::always());
    add("eq", Predicate::eq("visits", i(3)));
    add("eq null", Predicate::eq("visits", SqlValue::null()));
    // Row 2 has NULL visits, so the comparison is unknown and the row stays out: the keys are 3,
    // 4, 6 and 7.
    add("ne", Predicate::ne("visits", i(3)));
    add("ne null", Predicate::ne("name", SqlValue::null()));
    add("lt", Predicate::lt("visits", i(5)));
    add("le", Predicate::le("visits", i(3)));
    add("gt real", Predicate::gt("score", r(0.0)));
    add("ge real", Predicate::ge("score", r(1.5)));
    add("contains", Predicate::contains("name", "lph"));
    // An empty needle is tried against ordinary names, row 6's empty name and row 3's NULL.
    add("contains empty", Predicate::contains("name", ""));
    add("starts with", Predicate::starts_with("name", "Al"));
    add("contains folded", Predicate::contains_folded("name", "ALPHA"));
    add("contains folded sharp s", Predicate::contains_folded("name", "STRAßE"));
    // Row 7 ends in a capital sigma, which Unicode lowercases to ς at the end of a word and to σ
    // elsewhere. Both evaluators must treat it the same way.
    add("contains folded final sigma", Predicate::contains_folded("name", "οσ"));
    add("starts with folded", Predicate::starts_with_folded("name", "ÄR"));
    add("between", Predicate::between("visits", i(1), i(7)));
    add("in", Predicate::in("visits", { i(7), i(0) }));
    add("in empty", Predicate::in("visits", {}));
    add("not in", Predicate::not_in("visits", { i(3) }));
    add("not in empty", Predicate::not_in("visits", {}));
    // Key 99 has no row and must simply be missing from the result.
    add("key in", Predicate::key_in(test_support::keys({ 5, 2, 99 })));
    add("key in empty", Predicate::key_in({}));
    // Unknown AND true stays unknown. Row 2 contains "a" but has NULL visits, and row 3 has 7
    // visits but a NULL name, so neither is returned.
    add("and with unknown", Predicate::both(Predicate::gt("visits", i(1)), Predicate::contains("name", "a")));
    // Unknown OR true is true, so row 2 is returned for its name "beta" despite its NULL visits.
    add("or with unknown", Predicate::either(Predicate::lt("visits", i(1)), Predicate::contains("name", "beta")));
    // Negating unknown gives unknown again. An evaluator that treated a NULL comparison as false
    // would wrongly return row 2 here.
    add("not of unknown", Predicate::negate(Predicate::eq("visits", i(3))));
    add("not of or",
        Predicate::negate(Predicate::either(Predicate::eq("visits", i(3)), Predicate::contains("name", "a"))));
    // Guards the fallback against replacing a folded term by true wherever it occurs: under NOT
    // that would become false and drop rows the full predicate accepts.
    add("folded under not", Predicate::negate(Predicate::contains_folded("name", "a")));
    add("folded and plain", Predicate::both(Predicate::contains_folded("name", "A"), Predicate::ge("visits", i(1))));
    // In an OR the plain half must not be used alone as a SQL filter. It would fetch only row 3,
    // with 7 visits, and lose row 2, whose name starts with "b".
    add("folded or plain",
        Predicate::either(Predicate::starts_with_folded("name", "b"), Predicate::eq("visits", i(7))));
    return cases;
}

// Reference evaluation in memory: reads all items and keeps the keys for which the predicate is
// true. Rows come sorted by id, the same order that a key select without order terms produces, so
// the two vectors compare directly.
std::vector<int64_t> evaluate_all(DatabaseConnection& db, const Predicate& predicate)
{
    std::vector<int64_t> keys;
    auto done = db.query("SELECT id, name, visits, score FROM items ORDER BY id", {}, [&](const ValueList& row) {
        std::vector<std::string> columns = { "name", "visits", "score" };
        auto reader = [&](std::string_view column) { return row_field_value(columns, row.values(), column); };
        // Only True keeps a row. Unknown is dropped just like False, as SQL's WHERE does with
        // NULL.
        if (evaluate_predicate(predicate, ModelKey { *row.at(0).as_int() }, reader) == Truth::True)
            keys.push_back(*row.at(0).as_int());
    });
    EXPECT_TRUE(done);
    return keys;
}

TEST(QueryAgreement, SqlAndMemoryReturnTheSameKeys)
{
    auto db = memory_database(items_setup);
    QueryCatalog catalog;
    catalog.entries = catalog_entries(std::vector { plain_registration("items", { "id", "name", "visits", "score" }) });
    catalog.has_fold = true;
    for (auto& [name, predicate] : agreement_cases()) {
        // The query takes over the clone; the original is still needed for the in-memory
        // evaluation below.
        Query query = query_filter(Query {}, clone_predicate(predicate));
        auto statement = compile_select_keys("items", query, catalog);
        ASSERT_TRUE(statement) << name;
        auto sql_keys = run_keys(*db, *statement);
        EXPECT_EQ(sql_keys, evaluate_all(*db, predicate)) << name << ": " << statement->sql;
        auto count = compile_count("items", query, catalog);
        ASSERT_TRUE(count) << name;
        // The count statement returns one row with one integer, so run_keys reads the total as if
        // it were a single key.
        EXPECT_EQ(run_keys(*db, *count), std::vector<int64_t> { int64_t(sql_keys.size()) }) << name;
    }
}

// Runs the fallback by hand for the folded predicates: broad SQL first, then evaluation per row,
// then the limit. The result must equal what the fully folded SQL gives with the same order and
// limit.
TEST(QueryAgreement, FoldFallbackMatchesFoldedSql)
{
    auto db = memory_database(items_setup);
    auto registrations = std::vector { plain_registration("items", { "id", "name", "visits", "score" }) };
    QueryCatalog with_fold;
    with_fold.entries = catalog_entries(registrations);
    with_fold.has_fold = true;
    QueryCatalog without_fold;
    // The fold flag is left at its default, and the NeedsFold check in the loop confirms that it
    // is off.
    without_fold.entries = with_fold.entries;
    for (auto& [name, predicate] : agreement_cases()) {
        if (!has_folded_predicate(predicate))
            continue;
        // Several rows tie on visits or hold NULL there, so the comparison also covers
        // tie-breaking by key. For "folded and plain", rows 1 and 5 both have 3 visits and are
        // kept in that order.
        Query query = query_order_by(query_filter(Query {}, clone_predicate(predicate)), OrderTerm::desc("visits"));
        query.limit = 2;
        auto direct = compile_select_keys("items", query, without_fold);
        ASSERT_FALSE(direct) << name;
        EXPECT_EQ(direct.error().code, QueryError::Code::NeedsFold);
        auto fallback = compile_fallback_select("items", query, without_fold);
        ASSERT_TRUE(fallback) << name;
        std::vector<int64_t> kept;
        ASSERT_TRUE(db->query(fallback->statement.sql, fallback->statement.params, [&](const ValueList& row) {
            auto reader
                = [&](std::string_view column) { return row_field_value(fallback->columns, row.values(), column); };
            // The limit counts accepted rows only. Counting fetched rows would let rejected ones
            // use up the two places. Rows arrive already sorted, so the first two accepted are the
            // answer.
            if (kept.size() < *query.limit
                && evaluate_predicate(query.predicate, ModelKey { *row.at(0).as_int() }, reader) == Truth::True)
                kept.push_back(*row.at(0).as_int());
        }));
        EXPECT_EQ(kept, run_keys(*db, *compile_select_keys("items", query, with_fold))) << name;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Relations in SQL

constexpr std::string_view relation_setup = R"(
CREATE TABLE folders (id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE notes (id INTEGER PRIMARY KEY, folder_id INTEGER, body TEXT, owner TEXT);
CREATE TABLE tags (id INTEGER PRIMARY KEY, label TEXT);
CREATE TABLE note_tags (id INTEGER PRIMARY KEY, note_id INTEGER, tag_id INTEGER, position REAL);
CREATE TABLE people (id INTEGER PRIMARY KEY, handle TEXT);
INSERT INTO folders VALUES (1, 'work'), (2, 'home'), (3, 'empty'), (4, 'unknown');
INSERT INTO notes VALUES (10, 1, 'plan', 'ann'), (11, 1, 'budget', 'bob'), (12, 2, 'plan', 'ann'), (13, NULL, NULL, 'cy'),
    (14, 4, NULL, 'cy');
INSERT INTO tags VALUES (100, 'red'), (101, 'blue');
INSERT INTO note_tags VALUES (1, 10, 100, 1.0), (2, 10, 101, 2.0), (3, 12, 101, 1.0);
INSERT INTO people VALUES (1000, 'ann'), (1001, 'bob');
)";

QueryCatalog relation_catalog()
{
    QueryCatalog catalog;
    catalog.entries = catalog_entries(std::vector {
        plain_registration("folders", { "id", "name" }),
        plain_registration("notes", { "id", "folder_id", "body", "owner" }),
        plain_registration("tags", { "id", "label" }),
        plain_registration("note_tags", { "id", "note_id", "tag_id", "position" }),
        plain_registration("people", { "id", "handle" }),
    });
    catalog.foreign_key_relations = { { "folders", "notes", "id", "notes", "id", "folder", "folder_id" } };
    catalog.link_relations = { { "note_tags", "notes", "tags", "id", "tags", "id", "note_id", "tag_id", "notes" } };
    catalog.keyed_relations = { { "notes", "author", "owner", "people", "handle" } };
    catalog.has_fold = true;
    return catalog;
}

// Runs each quantifier and relation shape on real rows and compares keys. Folder 3 without notes
// and folder 4 with a NULL body are the rows that tell the quantifiers apart.
TEST(QueryRelations, QuantifiersOverEveryShape)
{
    auto db = memory_database(relation_setup);
    auto catalog = relation_catalog();
    auto body = [](std::string text) { return Predicate::eq("body", SqlValue::text(std::move(text))); };
    struct Case {
        std::string model;
        Predicate predicate;
        std::vector<int64_t> expected;
    };
    std::vector<Case> cases;
    cases.push_back(
        { "folders", Predicate::related(Quantifier::Any, "folders", "notes", "notes", body("plan")), { 1, 2 } });
    // All is also true for a folder without notes, hence 3. Folder 1 fails because of its "budget"
    // note.
    cases.push_back(
        { "folders", Predicate::related(Quantifier::All, "folders", "notes", "notes", body("plan")), { 2, 3 } });
    // A NULL sub-predicate counts as failing for All (folder 4's only note has a NULL body).
    cases.push_back({ "folders",
        Predicate::related(Quantifier::All, "folders", "notes", "notes", Predicate::negate(body("budget"))),
        { 2, 3 } });
    // For NoneMatch a NULL body is not a match, so folder 4 passes here although it fails under
    // All.
    cases.push_back({ "folders", Predicate::related(Quantifier::NoneMatch, "folders", "notes", "notes", body("budget")),
        { 2, 3, 4 } });
    cases.push_back(
        { "folders", Predicate::related(Quantifier::Empty, "folders", "notes", "notes", Predicate::always()), { 3 } });
    // Folder 1 has two notes, folders 2 and 4 have one each, so a minimum of 2 leaves only folder
    // 1.
    cases.push_back({ "folders",
        Predicate::related(Quantifier::AtLeast, "folders", "notes", "notes", Predicate::always(), 2), { 1 } });
    cases.push_back({ "notes",
        Predicate::related(
            Quantifier::Any, "notes", "folder", "folders", Predicate::eq("name", SqlValue::text("home"))),
        { 12 } });
    cases.push_back({ "notes",
        Predicate::related(Quantifier::Any, "notes", "tags", "tags", Predicate::eq("label", SqlValue::text("blue"))),
        { 10, 12 } });
    // Follows the link table backwards: tag 101 is on notes 10 and 12, tag 100 on note 10 alone.
    cases.push_back(
        { "tags", Predicate::related(Quantifier::AtLeast, "tags", "notes", "notes", Predicate::always(), 2), { 101 } });
    cases.push_back({ "notes",
        Predicate::related(
            Quantifier::Any, "notes", "author", "people", Predicate::eq("handle", SqlValue::text("bob"))),
        { 11 } });
    // Nested relations: note 10 is the only one tagged "red", and it lies in folder 1.
    cases.push_back({ "folders",
        Predicate::related(Quantifier::Any, "folders", "notes", "notes",
            Predicate::related(
                Quantifier::Any, "notes", "tags", "tags", Predicate::eq("label", SqlValue::text("red")))),
        { 1 } });
    for (auto& c : cases) {
        auto statement = compile_select_keys(c.model, query_filter(Query {}, clone_predicate(c.predicate)), catalog);
        ASSERT_TRUE(statement);
        EXPECT_EQ(run_keys(*db, *statement), c.expected) << statement->sql;
    }
}

// Pins how aliases are numbered and in which order values are bound when relations are nested.
TEST(QueryRelations, AliasesAndParameterOrder)
{
    auto catalog = relation_catalog();
    auto nested = Predicate::both(Predicate::eq("name", SqlValue::text("work")),
        Predicate::related(Quantifier::AtLeast, "folders", "notes", "notes",
            Predicate::related(Quantifier::Any, "notes", "tags", "tags", Predicate::eq("label", SqlValue::text("red"))),
            2));
    auto statement = compile_select_keys("folders", query_filter(Query {}, clone_predicate(nested)), catalog);
    ASSERT_TRUE(statement);
    EXPECT_EQ(statement->sql,
        "SELECT \"folders\".\"id\" FROM \"folders\" WHERE (\"folders\".\"name\" = ? AND (SELECT COUNT(*) FROM "
        "\"notes\" AS "
        "qel_r0 WHERE qel_r0.\"folder_id\" = \"folders\".\"id\") >= ?) ORDER BY \"folders\".\"id\" ASC");
    // Values follow the placeholders from left to right: the folder name comes first, then the
    // minimum count.
    EXPECT_EQ(statement->params, (std::vector { SqlValue::text("work"), SqlValue::integer(2) }));

    auto deep = Predicate::related(Quantifier::Any, "folders", "notes", "notes",
        Predicate::related(Quantifier::Any, "notes", "tags", "tags", Predicate::eq("label", SqlValue::text("red"))));
    // Calls the writer directly so that the alias counter can be checked afterwards.
    CompileContext compile { catalog, false };
    std::vector<SqlValue> params;
    uint32_t counter = 0;
    auto text = query_sql_writer(deep, "folders", "\"folders\"", "\"id\"", compile, params, counter);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
        "EXISTS (SELECT 1 FROM \"notes\" AS qel_r0 WHERE qel_r0.\"folder_id\" = \"folders\".\"id\" AND (EXISTS (SELECT "
        "1 "
        "FROM \"note_tags\" AS qel_j2 JOIN \"tags\" AS qel_r1 ON qel_r1.\"id\" = qel_j2.\"tag_id\" WHERE "
        "qel_j2.\"note_id\" = qel_r0.\"id\" AND (qel_r1.\"label\" = ?))))");
    // Both kinds of alias draw on one counter: qel_r0 for notes, qel_r1 for tags and qel_j2 for
    // the link table make three. Distinct numbers keep an inner subquery from hiding a row that it
    // refers to further out.
    EXPECT_EQ(counter, 3u);
}

// Checks name building for catalog entries, the defaults for tables that are not registered, and
// which relation a model and field name resolve to.
TEST(QueryCatalogLookups, EntriesAndRelationOrder)
{
    TableRegistration history = table_registration(history_table, "history");
    history.full_text = true;
    auto plain = catalog_entry_for_table(history);
    EXPECT_EQ(plain.table_sql, "\"history\"");
    EXPECT_EQ(plain.full_text->table_sql, "\"history_fts\"");
    EXPECT_EQ(plain.full_text->match_column, "\"history_fts\"");
    // A schema qualifies the full-text table but not the match column, which stays the bare table
    // name.
    history.schema = "main";
    auto schema = catalog_entry_for_table(history);
    EXPECT_EQ(schema.full_text->table_sql, "\"main\".\"history_fts\"");
    EXPECT_EQ(schema.full_text->match_column, "\"history_fts\"");

    // For a table without an entry the catalog falls back to the quoted name and to rowid as key
    // expression; it reports no key column and no full-text index.
    QueryCatalog catalog;
    EXPECT_EQ(catalog.catalog_table_sql("notes"), "\"notes\"");
    EXPECT_EQ(catalog.catalog_key_expression("notes"), "rowid");
    EXPECT_EQ(catalog.catalog_key_column("notes"), std::nullopt);
    EXPECT_FALSE(catalog.catalog_full_text("notes"));

    // This link has no inverse name, so it can be followed from a to bs but not from b.
    catalog.link_relations = { { "l", "a", "bs", "id", "b", "id", "a_id", "b_id", std::nullopt } };
    EXPECT_TRUE(catalog.catalog_relation("a", "bs"));
    EXPECT_FALSE(catalog.catalog_relation("b", "as"));
    // The table refers to itself and both directions are called "kids". The lookup must settle on
    // the child rows, not on the parent.
    catalog.foreign_key_relations = { { "node", "kids", "id", "node", "id", "kids", "parent_id" } };
    auto self = catalog.catalog_relation("node", "kids");
    ASSERT_TRUE(self);
    EXPECT_TRUE(std::holds_alternative<RelationTarget::ChildRows>(self->shape));
    catalog.keyed_relations = { { "a", "owner", "owner", "people", "handle" } };
    EXPECT_FALSE(catalog.catalog_relation("a", "owner"));
}

// ---------------------------------------------------------------------------------------------------------------
// Full text and geographic boxes

constexpr std::string_view doc_fields[] = { "title", "body" };
constexpr ColumnDecl doc_columns[] = {
    { "id", "id", SqlType::Integer, true, false, false },
    { "title", "title", SqlType::Text, true, false, false },
    { "body", "body", SqlType::Text, true, false, false },
};
// Full text covers title and body; the id column is left out of doc_fields.
constexpr TableDecl docs_table {
    .name = "docs",
    .schema = std::nullopt,
    .columns = doc_columns,
    .indexes = {},
    .unique_sets = {},
    .full_text = FullTextDecl { doc_fields },
    .geo = std::nullopt,
    .default_values = nullptr,
};

// Runs full-text search against a real index: first that the index follows the table's contents,
// then the SQL for plain matches and for ranked order.
TEST(FullText, MatchesAndRankedOrder)
{
    auto db = memory_database(R"(
        CREATE TABLE docs (id INTEGER PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT NULL);
        INSERT INTO docs VALUES (1, 'gardening', 'tomato once'), (2, 'tomato tomato', 'tomato tomato tomato');
    )");
    // Documents 1 and 2 already exist when the index is created. They are found below only if
    // these statements also index existing rows.
    for (auto& statement : full_text_companion_statements(docs_table))
        ASSERT_TRUE(db->execute(statement, {})) << statement;
    // Exercises insert, update and delete after the index exists. Document 4 loses its "tomato"
    // through the update and document 5 is deleted, so just 1 and 2 may match afterwards.
    ASSERT_TRUE(db->execute_batch("INSERT INTO docs VALUES (3, 'cooking', 'no match here'), (4, 'x', 'tomato soup');"
                                  "UPDATE docs SET body = 'potato' WHERE id = 4;"
                                  "INSERT INTO docs VALUES (5, 'tomato', 'tomato'); DELETE FROM docs WHERE id = 5;"));
    QueryCatalog catalog;
    catalog.entries = catalog_entries(std::vector { table_registration(docs_table, "docs") });

    Query matched = query_filter(Query {}, Predicate::matches("tomato", { "title", "body" }));
    auto plain = compile_select_keys("docs", matched, catalog);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->sql,
        "SELECT \"docs\".\"id\" FROM \"docs\" WHERE \"docs\".\"id\" IN (SELECT rowid FROM \"docs_fts\" WHERE "
        "\"docs_fts\" MATCH ?) ORDER BY \"docs\".\"id\" ASC");
    EXPECT_EQ(run_keys(*db, *plain), (std::vector<int64_t> { 1, 2 }));

    // Ordering by rank needs the index joined in, so MATCH moves from a subquery into the join
    // condition and the search text is bound once.
    Query ranked = query_order_by(query_filter(Query {}, Predicate::matches("tomato", {})), OrderTerm::by_rank());
    auto by_rank = compile_select_keys("docs", ranked, catalog);
    ASSERT_TRUE(by_rank);
    EXPECT_EQ(by_rank->sql,
        "SELECT \"docs\".\"id\" FROM \"docs\" JOIN \"docs_fts\" AS qel_rank ON qel_rank.rowid = \"docs\".\"id\" AND "
        "qel_rank.\"docs_fts\" MATCH ? ORDER BY qel_rank.rank, \"docs\".\"id\" ASC");
    EXPECT_EQ(by_rank->params, std::vector { SqlValue::text("tomato") });
    // Document 2 contains the word five times and document 1 once. SQLite's rank is lower for
    // better matches, so ascending order puts 2 first.
    EXPECT_EQ(run_keys(*db, *by_rank), (std::vector<int64_t> { 2, 1 }));

    Query negated = query_order_by(query_filter(Query {},
                                       Predicate::both(Predicate::gt("id", SqlValue::integer(0)),
                                           Predicate::negate(Predicate::matches("tomato", {})))),
        OrderTerm::by_rank());
    auto ranked_not = compile_select_keys("docs", negated, catalog);
    ASSERT_TRUE(ranked_not);
    EXPECT_NE(ranked_not->sql.find("NOT (1)"), std::string::npos);
    // The search text is bound before the 0, although the filter names it second, because the join
    // stands ahead of WHERE in the statement.
    EXPECT_EQ(ranked_not->params, (std::vector { SqlValue::text("tomato"), SqlValue::integer(0) }));

    EXPECT_EQ(run_keys(*db, *compile_count("docs", matched, catalog)), std::vector<int64_t> { 2 });
    // Rank has no meaning without a search text, so ordering by it with no matches() in the filter
    // is refused.
    auto no_match = compile_select_keys("docs", query_order_by(Query {}, OrderTerm::by_rank()), catalog);
    ASSERT_FALSE(no_match);
    EXPECT_EQ(no_match.error().code, QueryError::Code::NeedsFullText);
    EXPECT_FALSE(compile_select_keys("items", ranked, catalog));
}

// Compares a box query that uses the companion table with one that uses just the coordinate
// columns, then checks the in-memory evaluator on the same box.
TEST(GeoBox, CompanionPrefilterAndPlainTestAgree)
{
    auto db = memory_database(R"(
        CREATE TABLE places (id INTEGER PRIMARY KEY, lat REAL, lon REAL);
        INSERT INTO places VALUES (1, 45, 7.5), (2, 44.9, 7.0), (3, 50.0, 7.5), (4, NULL, 7.5), (5, 45.5, 8.0);
        CREATE TABLE places_geo (id INTEGER PRIMARY KEY, min_lat REAL, max_lat REAL, min_lon REAL, max_lon REAL);
        INSERT INTO places_geo SELECT id, lat, lat, lon, lon FROM places WHERE lat IS NOT NULL;
    )");
    auto registration = plain_registration("places", { "id", "lat", "lon" });
    QueryCatalog plain;
    plain.entries = catalog_entries(std::vector { registration });
    // The geo columns are set only after the plain catalog has been built, so the two catalogs
    // differ in nothing but the companion.
    registration.geo = std::pair(std::string("lat"), std::string("lon"));
    QueryCatalog with_geo;
    with_geo.entries = catalog_entries(std::vector { registration });

    auto box = Predicate::geo_box("lat", "lon", 44.5, 45.5, 7.0, 8.0);
    auto prefiltered = compile_select_keys("places", query_filter(Query {}, clone_predicate(box)), with_geo);
    ASSERT_TRUE(prefiltered);
    EXPECT_NE(prefiltered->sql.find("IN (SELECT \"id\" FROM \"places_geo\" WHERE max_lat >= ?"), std::string::npos);
    // The four bounds are bound twice: once for the companion's filter and once for the test on
    // the row's own columns.
    EXPECT_EQ(prefiltered->params.size(), 8u);
    // The limits are inclusive: place 2 lies on the western edge and place 5 on a corner. Place 3
    // is too far north, and place 4 has no latitude.
    std::vector<int64_t> expected = { 1, 2, 5 };
    EXPECT_EQ(run_keys(*db, *prefiltered), expected);
    EXPECT_EQ(
        run_keys(*db, *compile_select_keys("places", query_filter(Query {}, clone_predicate(box)), plain)), expected);

    // With the lower longitude above the upper one the box is empty; it does not wrap around the
    // globe.
    auto inverted = Predicate::geo_box("lat", "lon", 44.5, 45.5, 8.0, 7.0);
    EXPECT_TRUE(
        run_keys(*db, *compile_select_keys("places", query_filter(Query {}, clone_predicate(inverted)), with_geo))
            .empty());
    // An integer latitude must compare with the real bounds as a number.
    auto reader = [](std::string_view column) -> std::optional<SqlValue> {
        return column == "lat" ? SqlValue::integer(45) : SqlValue::real(7.5);
    };
    EXPECT_EQ(evaluate_predicate(box, ModelKey { 1 }, reader), Truth::True);
    EXPECT_EQ(evaluate_predicate(inverted, ModelKey { 1 }, reader), Truth::False);
    // A missing coordinate makes the result Unknown while the other lies inside the box, the same
    // as a NULL column in SQL.
    auto missing = [](std::string_view column) -> std::optional<SqlValue> {
        return column == "lat" ? std::nullopt : std::optional(SqlValue::real(7.5));
    };
    EXPECT_EQ(evaluate_predicate(box, ModelKey { 1 }, missing), Truth::Unknown);
    // Text that looks like a number is not converted. It counts as outside the box, in line with
    // SQLite's ordering of text after all numbers.
    auto text = [](std::string_view) -> std::optional<SqlValue> { return SqlValue::text("45"); };
    EXPECT_EQ(evaluate_predicate(box, ModelKey { 1 }, text), Truth::False);
}

} // namespace
