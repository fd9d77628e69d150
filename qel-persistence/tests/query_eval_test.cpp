/*
 * Checks that predicates evaluated in memory give the answers their compiled SQL gives, with three
 * truth values so that NULL and missing columns stay apart from a plain False. Small RowReader
 * callbacks supply the column values and go to evaluate_predicate together with a ModelKey; one
 * test also runs the compiled WHERE text on a SQLite table and compares the surviving ids. The
 * ordering and the strict equality of SqlValue are pinned down separately, since the two disagree
 * for some values. The last test leaves evaluation aside and walks predicate trees to see which
 * columns, relations and match texts a query depends on.
 */
#include "printers.hpp"
#include "test_keys.hpp"

#include "qel_persistence/query.hpp"
#include "qel_persistence/query_compiler.hpp"
#include "qel_persistence/query_eval.hpp"
#include "qel_persistence/sqlite_connection.hpp"
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace qel_persistence;

namespace {

RowReader row_of(std::vector<std::pair<std::string, SqlValue>> fields)
{
    return [fields = std::move(fields)](std::string_view column) -> std::optional<SqlValue> {
        for (auto& [name, value] : fields) {
            if (name == column)
                return value;
        }
        // An absent column gives nullopt, while a stored NULL gives an engaged optional holding a
        // NULL value; the cases below need both forms.
        return std::nullopt;
    };
}

TEST(InMemoryEvaluation, ThreeValuedCases)
{
    auto i = [](int64_t v) { return SqlValue::integer(v); };
    auto row = row_of({ { "visits", SqlValue::real(1.0) }, { "title", SqlValue::text("") },
        { "data", SqlValue::blob({ 1 }) }, { "nothing", SqlValue::null() } });
    // A missing column reads as NULL, and NULL = 1 is Unknown. The predicate is cloned wherever it
    // is used below, so that it is still intact for the next case.
    auto unknown = Predicate::eq("missing", i(1));
    struct Case {
        std::string name;
        Predicate predicate;
        Truth expected;
    };
    std::vector<Case> cases;
    cases.push_back({ "Int never equals Real", Predicate::eq("visits", i(1)), Truth::False });
    cases.push_back({ "Ne across kinds", Predicate::ne("visits", i(1)), Truth::True });
    // Equality with a NULL literal asks whether the value is NULL, so it answers True or False and
    // not Unknown; a missing column counts as NULL here.
    cases.push_back({ "Eq NULL on a missing column", Predicate::eq("missing", SqlValue::null()), Truth::True });
    cases.push_back({ "Eq NULL on NULL", Predicate::eq("nothing", SqlValue::null()), Truth::True });
    cases.push_back({ "Ne NULL on a value", Predicate::ne("visits", SqlValue::null()), Truth::True });
    cases.push_back({ "Ne NULL on NULL", Predicate::ne("nothing", SqlValue::null()), Truth::False });
    cases.push_back({ "Lt with a NULL literal", Predicate::lt("visits", SqlValue::null()), Truth::Unknown });
    cases.push_back({ "Gt with a NULL literal", Predicate::gt("visits", SqlValue::null()), Truth::Unknown });
    // Between joins two comparisons with And. With bounds NULL and 3, the value 1.0 gives Unknown
    // and True, hence Unknown; with NULL and 0 the upper test is False, which settles the result
    // as False.
    cases.push_back(
        { "Between with a NULL bound", Predicate::between("visits", SqlValue::null(), i(3)), Truth::Unknown });
    cases.push_back(
        { "Between a NULL bound and one below", Predicate::between("visits", SqlValue::null(), i(0)), Truth::False });
    // 1.0 matches neither entry, but the NULL might have been equal, so the answer stays Unknown,
    // and NotIn, its negation, is Unknown too.
    cases.push_back(
        { "In missing from a list with NULL", Predicate::in("visits", { SqlValue::null(), i(2) }), Truth::Unknown });
    cases.push_back({ "NotIn missing from a list with NULL", Predicate::not_in("visits", { SqlValue::null(), i(2) }),
        Truth::Unknown });
    cases.push_back({ "In empty on NULL", Predicate::in("nothing", {}), Truth::False });
    cases.push_back({ "comparison on NULL", Predicate::le("nothing", i(3)), Truth::Unknown });
    cases.push_back({ "Real compares numerically", Predicate::ge("visits", i(1)), Truth::True });
    cases.push_back({ "Between below", Predicate::between("visits", i(2), i(3)), Truth::False });
    cases.push_back({ "Between inside", Predicate::between("visits", i(1), i(3)), Truth::True });
    cases.push_back({ "Between on NULL", Predicate::between("nothing", i(1), i(3)), Truth::Unknown });
    cases.push_back({ "Contains on a blob", Predicate::contains("data", "a"), Truth::Unknown });
    cases.push_back({ "empty needle in empty text", Predicate::contains("title", ""), Truth::True });
    cases.push_back({ "StartsWith on a number", Predicate::starts_with("visits", "1"), Truth::Unknown });
    cases.push_back({ "In finds Real 2.5", Predicate::in("visits", { i(1), SqlValue::real(2.5), SqlValue::text("a") }),
        Truth::False });
    cases.push_back({ "In on NULL", Predicate::in("nothing", { i(1) }), Truth::Unknown });
    cases.push_back({ "NotIn on NULL", Predicate::not_in("nothing", { i(1) }), Truth::Unknown });
    cases.push_back({ "KeyIn empty", Predicate::key_in({}), Truth::False });
    cases.push_back({ "KeyIn present", Predicate::key_in(test_support::keys({ 9, 5, -2 })), Truth::True });
    cases.push_back(
        { "Or of Unknown and True", Predicate::either(clone_predicate(unknown), Predicate::always()), Truth::True });
    cases.push_back({ "Or of Unknown and False", Predicate::either(clone_predicate(unknown), Predicate::key_in({})),
        Truth::Unknown });
    cases.push_back(
        { "And of Unknown and False", Predicate::both(clone_predicate(unknown), Predicate::key_in({})), Truth::False });
    cases.push_back(
        { "And of Unknown and True", Predicate::both(clone_predicate(unknown), Predicate::always()), Truth::Unknown });
    cases.push_back({ "Not of Unknown", Predicate::negate(clone_predicate(unknown)), Truth::Unknown });
    cases.push_back({ "Not of False", Predicate::negate(Predicate::key_in({})), Truth::True });
    // Predicates that are left to SQL count as True in memory: the row is taken to have passed
    // them already.
    cases.push_back({ "decided in SQL", Predicate::raw_sql("0", {}), Truth::True });
    cases.push_back({ "matches passed SQL", Predicate::matches("x", {}), Truth::True });
    cases.push_back({ "related passed SQL", Predicate::related(Quantifier::Empty, "a", "b", "c", Predicate::always()),
        Truth::True });
    for (auto& c : cases)
        EXPECT_EQ(evaluate_predicate(c.predicate, ModelKey { 5 }, row), c.expected) << c.name;
    auto keys = Predicate::key_in(test_support::keys({ -2 }));
    EXPECT_EQ(evaluate_predicate(keys, ModelKey { -2 }, row), Truth::True);
}

// A query must keep the same rows whether SQL or the in-memory evaluation decides them: each predicate runs in
// SQLite (as the compiler writes it) and in memory over the same rows, NULLs in the rows and in the literals
// included, and again under NOT, which tells an Unknown (dropped both times) from a False.
TEST(InMemoryEvaluation, KeepsTheRowsSqlKeeps)
{
    auto opened = open_connection(ConnectionOptions {});
    ASSERT_TRUE(opened);
    DatabaseConnection& db = **opened;
    // Column v is declared without a type, so SQLite applies no conversion and keeps integer,
    // real, text and blob as inserted.
    ASSERT_TRUE(db.execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, v); INSERT INTO t VALUES (1, NULL), (2, 1), "
                                 "(3, 2.5), (4, 'a'), (5, x'01'), (6, -3)"));
    auto i = [](int64_t v) { return SqlValue::integer(v); };
    const SqlValue null = SqlValue::null();
    // Must mirror the inserted rows in order: id n is stored[n - 1], so id 3 is Real 2.5 on both
    // sides.
    std::vector<SqlValue> stored { null, i(1), SqlValue::real(2.5), SqlValue::text("a"), SqlValue::blob({ 1 }), i(-3) };

    std::vector<Predicate> predicates;
    predicates.push_back(Predicate::lt("v", null));
    predicates.push_back(Predicate::le("v", null));
    predicates.push_back(Predicate::gt("v", null));
    predicates.push_back(Predicate::ge("v", null));
    predicates.push_back(Predicate::eq("v", null));
    predicates.push_back(Predicate::ne("v", null));
    predicates.push_back(Predicate::lt("v", i(2)));
    predicates.push_back(Predicate::eq("v", i(1)));
    // The upper bound alone can rule a row out: 'a' and the blob sort after 3, so they are False
    // rather than Unknown, and the negated form keeps ids 4 and 5.
    predicates.push_back(Predicate::between("v", null, i(3)));
    predicates.push_back(Predicate::between("v", i(0), null));
    predicates.push_back(Predicate::between("v", null, null));
    // Bounds of different kinds work because numbers sort before text and text before blobs: ids
    // 2, 3, 4 and 6 lie in the range, the blob does not, and the NULL row is Unknown.
    predicates.push_back(Predicate::between("v", i(-5), SqlValue::text("b")));
    predicates.push_back(Predicate::in("v", { null, i(1) }));
    predicates.push_back(Predicate::in("v", { null }));
    predicates.push_back(Predicate::in("v", { i(1), SqlValue::text("a") }));
    predicates.push_back(Predicate::not_in("v", { null, i(1) }));
    predicates.push_back(Predicate::not_in("v", { i(1) }));
    predicates.push_back(Predicate::in("v", {}));
    predicates.push_back(Predicate::not_in("v", {}));
    predicates.push_back(Predicate::either(Predicate::gt("v", null), Predicate::eq("v", i(1))));
    // For the NULL row Ne gives False, and False And Unknown is False, so only the negated form
    // keeps id 1. For the other rows True And Unknown stays Unknown in both forms.
    predicates.push_back(Predicate::both(Predicate::ne("v", null), Predicate::ge("v", null)));

    QueryCatalog catalog;
    for (const Predicate& base : predicates) {
        for (bool negated : { false, true }) {
            Predicate predicate = negated ? Predicate::negate(clone_predicate(base)) : clone_predicate(base);
            CompileContext compile { catalog, false };
            std::vector<SqlValue> params;
            uint32_t counter = 0;
            auto where = query_sql_writer(predicate, "t", "\"t\"", "\"id\"", compile, params, counter);
            ASSERT_TRUE(where);
            std::vector<int64_t> in_sql;
            ASSERT_TRUE(db.query(fmt::format("SELECT id FROM t WHERE {} ORDER BY id", *where), params,
                [&](const ValueList& row) { in_sql.push_back(*row.values()[0].as_int()); }));
            std::vector<int64_t> in_memory;
            // Ids are visited in ascending order to match ORDER BY id, so the two vectors can be
            // compared directly.
            for (int64_t id = 1; id <= int64_t(stored.size()); ++id) {
                RowReader reader = [&](std::string_view column) -> std::optional<SqlValue> {
                    return column == "v" ? std::optional(stored[size_t(id - 1)]) : std::nullopt;
                };
                // Only True keeps a row, as WHERE drops both False and NULL.
                if (evaluate_predicate(predicate, ModelKey { id }, reader) == Truth::True)
                    in_memory.push_back(id);
            }
            EXPECT_EQ(in_memory, in_sql) << *where;
        }
    }
}

TEST(InMemoryEvaluation, FoldedTestsUseTheSameMapping)
{
    auto row = row_of({ { "title", SqlValue::text("ΟΔΟΣ Straße İz") } });
    // The results follow from lowercasing both sides with the final sigma form: the title's ΟΔΟΣ
    // becomes οδος, which the needle οδοσ does not match but the needle ΟΔΟΣ does. Capital ẞ
    // becomes ß, and İ becomes i followed by U+0307.
    EXPECT_EQ(evaluate_predicate(Predicate::contains_folded("title", "οδοσ"), ModelKey { 1 }, row), Truth::False);
    EXPECT_EQ(evaluate_predicate(Predicate::contains_folded("title", "ΟΔΟΣ"), ModelKey { 1 }, row), Truth::True);
    EXPECT_EQ(evaluate_predicate(Predicate::contains_folded("title", "STRAẞE"), ModelKey { 1 }, row), Truth::True);
    EXPECT_EQ(evaluate_predicate(Predicate::starts_with_folded("title", "οδος"), ModelKey { 1 }, row), Truth::True);
    EXPECT_EQ(evaluate_predicate(Predicate::contains_folded("title", "i\u0307z"), ModelKey { 1 }, row), Truth::True);
}

TEST(InMemoryEvaluation, ValueOrder)
{
    auto i = [](int64_t v) { return SqlValue::integer(v); };
    auto r = [](double v) { return SqlValue::real(v); };
    // Position in the list is the expected rank: NULL, then numbers by value, then text, then
    // blobs. -0.0 sorts just before 0.0, and NaN comes after infinity, which gives it a fixed
    // place.
    std::vector<SqlValue> ascending = { SqlValue::null(), r(-INFINITY), i(-3), r(-0.0), r(0.0), i(1), r(1.5),
        r(INFINITY), r(NAN), SqlValue::text(""), SqlValue::text("a"), SqlValue::text("ab"), SqlValue::text("b"),
        SqlValue::blob({}), SqlValue::blob({ 0 }) };
    for (size_t a = 0; a < ascending.size(); ++a) {
        for (size_t b = 0; b < ascending.size(); ++b) {
            auto expected = a <=> b;
            EXPECT_EQ(compare_sql_values(ascending[a], ascending[b]), expected) << a << " vs " << b;
        }
    }
    // Order and strict equality differ: Integer 1 and Real 1.0 share a rank but are not equal, and
    // NaN has a rank yet does not equal itself.
    EXPECT_EQ(compare_sql_values(i(1), r(1.0)), std::weak_ordering::equivalent);
    EXPECT_FALSE(values_equal_strict(i(1), r(1.0)));
    EXPECT_FALSE(values_equal_strict(r(NAN), r(NAN)));
    std::vector<SqlValue> sorted = { i(1), r(2.5), SqlValue::text("a") };
    EXPECT_TRUE(sorted_values_contain(sorted, r(2.5)));
    EXPECT_FALSE(sorted_values_contain(sorted, i(2)));
    // Integer 1 has the same rank as Real 1.0, so the search must still reject it by strict
    // equality.
    EXPECT_FALSE(sorted_values_contain(sorted, r(1.0)));
    // Both entries share a rank, so the search must look past the first one to find the Real.
    std::vector<SqlValue> equivalents = { i(1), r(1.0) };
    EXPECT_TRUE(sorted_values_contain(equivalents, r(1.0)));
    EXPECT_TRUE(text_contains("", ""));
}

TEST(QueryModel, BuildersAndAnalyses)
{
    // The first filter becomes the predicate itself; only a second one is joined to it with And.
    Query query = query_filter(Query {}, Predicate::eq("title", SqlValue::text("x")));
    EXPECT_TRUE(std::holds_alternative<Predicate::Eq>(query.predicate.node));
    query = query_filter(std::move(query), Predicate::contains("title", "y"));
    ASSERT_TRUE(std::holds_alternative<Predicate::And>(query.predicate.node));
    std::vector<std::string> columns;
    collect_predicate_columns(query.predicate, columns);
    EXPECT_EQ(columns, std::vector<std::string> { "title" });

    auto geo = Predicate::geo_box("lat", "lon", 0, 1, 0, 1);
    columns.clear();
    collect_predicate_columns(geo, columns);
    EXPECT_EQ(columns, (std::vector<std::string> { "lat", "lon" }));

    // The search takes the leftmost match, going through Or and And, but does not look inside a
    // related predicate.
    auto or_match = Predicate::either(
        Predicate::both(Predicate::matches("left", {}), Predicate::always()), Predicate::matches("right", {}));
    EXPECT_EQ(find_match_text(or_match), std::optional<std::string>("left"));
    auto hidden = Predicate::related(Quantifier::Any, "a", "r", "b", Predicate::matches("inside", {}));
    EXPECT_EQ(find_match_text(hidden), std::nullopt);

    auto folded_inside = Predicate::related(Quantifier::Any, "a", "r", "b", Predicate::starts_with_folded("t", "x"));
    EXPECT_TRUE(has_folded_predicate(folded_inside));
    EXPECT_TRUE(has_relation_predicate(Predicate::negate(clone_predicate(folded_inside))));
    EXPECT_FALSE(has_relation_predicate(Predicate::either(Predicate::always(), Predicate::contains_folded("t", "x"))));

    // Nested Ands are flattened into key_in, always and the Not, which makes three; the Not itself
    // counts as one part.
    auto conjuncts = Predicate::both(Predicate::both(Predicate::key_in(test_support::keys({ 1 })), Predicate::always()),
        Predicate::negate(Predicate::always()));
    EXPECT_EQ(split_conjuncts(conjuncts).size(), 3u);

    // Ordering by rank needs no column, so visits is the only one of the root. Columns named
    // inside a relation are kept with that relation: body for notes, label for the nested tags,
    // with the outer relation listed first.
    Query ranked = query_order_by(query_order_by(Query {}, OrderTerm::by_rank()), OrderTerm::desc("visits"));
    ranked = query_filter(std::move(ranked),
        Predicate::related(Quantifier::Any, "folders", "notes", "notes",
            Predicate::both(Predicate::eq("body", SqlValue::null()),
                Predicate::related(
                    Quantifier::Empty, "notes", "tags", "tags", Predicate::eq("label", SqlValue::null())))));
    auto dependencies = query_dependencies(ranked);
    EXPECT_EQ(dependencies.columns, std::vector<std::string> { "visits" });
    ASSERT_EQ(dependencies.relation_uses.size(), 2u);
    EXPECT_EQ(dependencies.relation_uses[0].columns, std::vector<std::string> { "body" });
    EXPECT_EQ(dependencies.relation_uses[1].relation, "tags");
    EXPECT_EQ(dependencies.relation_uses[1].columns, std::vector<std::string> { "label" });

    auto record = prepare_live_query(clone_query(ranked));
    EXPECT_TRUE(record.keys.empty());
    EXPECT_EQ(replace_result_keys(record, test_support::keys({ 4, 5, 6 })), 3u);
    EXPECT_EQ(query_error_message({ QueryError::Code::UnknownRelation, "history", "visits" }),
        "`history.visits` is not a wired relation of this container");
}

} // namespace
