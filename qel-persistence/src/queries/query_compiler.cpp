/*
 * Turns a predicate tree and query settings into SQL text with ? markers, plus the list of values
 * bound to them. The tree is walked recursively: query_sql_writer builds a Writer for one node,
 * and compound or relation nodes call back into it with the same context, parameter list and alias
 * counter. Since the markers are positional, values must be pushed in the order in which their
 * markers appear in the final text. The entry points wrap the condition in a key select, a count,
 * or a wider select that leaves folded text tests to be evaluated on the returned rows.
 */
#include "qel_persistence/query_compiler.hpp"

#include "qel_base/try.hpp"
#include "qel_persistence/fold.hpp"
#include "qel_persistence/query.hpp"
#include "qel_persistence/sql_text.hpp"
#include <algorithm>
#include <cstdint>
#include <fmt/format.h>

namespace qel_persistence {

namespace {

// Gives "?, ?, ?" for 3 and an empty string for 0, so callers deal with empty lists before they
// build an IN.
std::string placeholders(size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += i ? ", ?" : "?";
    return out;
}

std::string qualified_column(std::string_view alias, std::string_view column)
{
    return fmt::format("{}.{}", alias, quote_identifier(column));
}

std::unexpected<QueryError> query_fail(QueryError::Code code, std::string model = {}, std::string relation = {})
{
    return std::unexpected(QueryError { code, std::move(model), std::move(relation) });
}

// Visitor with a call operator for each kind of node, writing against one table alias. Its views
// and references are borrowed, so it must not outlive the call that made it. After a failure,
// params may still hold values pushed by earlier siblings, so the whole statement has to be
// dropped.
struct Writer {
    std::string_view model;
    std::string_view alias;
    std::string_view key_sql;
    CompileContext& context;
    std::vector<SqlValue>& params;
    // Shared by the whole statement, so that generated aliases stay distinct at any nesting depth.
    uint32_t& counter;

    [[nodiscard]] QueryResult<std::string> write(const Predicate& node)
    {
        return std::visit([&](const auto& n) { return (*this)(n); }, node.node);
    }

    [[nodiscard]] QueryResult<std::string> sub(const Predicate& node)
    {
        return query_sql_writer(node, model, alias, key_sql, context, params, counter);
    }

    // The bare text 1 is also a signal: the statement builders compare against it and then leave
    // out the condition.
    QueryResult<std::string> operator()(const Predicate::True&) { return std::string("1"); }

    // Codes 1 to 5 give =, <>, <, <= and >, any other gives >=. In SQL, = NULL is never true, so
    // the first two turn a NULL value into IS NULL or IS NOT NULL and bind nothing.
    template<int Code> QueryResult<std::string> operator()(const Predicate::Compare<Code>& n)
    {
        auto column = qualified_column(alias, n.column);
        if constexpr (Code == 1 || Code == 2) {
            if (n.value.is_null())
                return fmt::format(Code == 1 ? "{} IS NULL" : "{} IS NOT NULL", column);
        }
        constexpr std::string_view op = Code == 1 ? "="
            : Code == 2                           ? "<>"
            : Code == 3                           ? "<"
            : Code == 4                           ? "<="
            : Code == 5                           ? ">"
                                                  : ">=";
        params.push_back(n.value);
        return fmt::format("{} {} ?", column, op);
    }

    QueryResult<std::string> operator()(const Predicate::Contains& n)
    {
        // instr gives a 1-based position, or 0 when the needle is absent. Unlike LIKE it has no
        // wildcards, so a % in the needle is an ordinary character.
        params.push_back(SqlValue::text(n.needle));
        return fmt::format("instr({}, ?) > 0", qualified_column(alias, n.column));
    }

    QueryResult<std::string> operator()(const Predicate::ContainsFolded& n)
    {
        // Both sides must be folded: the needle here, the column by qel_fold in SQL. If the
        // catalog lacks that function, no SQL is written; compile_fallback_select can leave such
        // tests out instead.
        if (!context.context.catalog_has_fold())
            return query_fail(QueryError::Code::NeedsFold);
        params.push_back(SqlValue::text(fold_text(n.needle)));
        return fmt::format("instr(qel_fold({}), ?) > 0", qualified_column(alias, n.column));
    }

    QueryResult<std::string> operator()(const Predicate::StartsWith& n)
    {
        // substr counts characters of text, not bytes, so the length is a scalar count. It is
        // pushed first because its marker comes first: a needle of one two-byte character binds 1,
        // then the needle.
        params.push_back(SqlValue::integer(int64_t(scalar_count(n.needle))));
        params.push_back(SqlValue::text(n.needle));
        return fmt::format("substr({}, 1, ?) = ?", qualified_column(alias, n.column));
    }

    QueryResult<std::string> operator()(const Predicate::StartsWithFolded& n)
    {
        if (!context.context.catalog_has_fold())
            return query_fail(QueryError::Code::NeedsFold);
        // Folding can change the number of characters, so count after folding.
        std::string folded = fold_text(n.needle);
        params.push_back(SqlValue::integer(int64_t(scalar_count(folded))));
        params.push_back(SqlValue::text(std::move(folded)));
        return fmt::format("substr(qel_fold({}), 1, ?) = ?", qualified_column(alias, n.column));
    }

    QueryResult<std::string> operator()(const Predicate::Between& n)
    {
        params.push_back(n.low);
        params.push_back(n.high);
        return fmt::format("{} BETWEEN ? AND ?", qualified_column(alias, n.column));
    }

    template<int Code> QueryResult<std::string> operator()(const Predicate::Membership<Code>& n)
    {
        auto column = qualified_column(alias, n.column);
        // No value is in an empty list, so In (code 12) becomes 0, while NotIn holds for any
        // column value that is not NULL.
        if (n.values.empty())
            return Code == 12 ? std::string("0") : fmt::format("{} IS NOT NULL", column);
        params.insert(params.end(), n.values.begin(), n.values.end());
        return fmt::format("{} {}IN ({})", column, Code == 12 ? "" : "NOT ", placeholders(n.values.size()));
    }

    QueryResult<std::string> operator()(const Predicate::KeyIn& n)
    {
        if (n.keys.empty())
            return std::string("0");
        for (ModelKey key : n.keys)
            params.push_back(to_sql_value(key));
        return fmt::format("{}.{} IN ({})", alias, key_sql, placeholders(n.keys.size()));
    }

    // Builds a correlated subquery: source is its FROM part, link ties the related rows to the
    // outer row, and the nested predicate is written with the target's model, key and a fresh
    // alias, so that it reads the related row.
    QueryResult<std::string> operator()(const Predicate::Related& n)
    {
        auto target = context.context.catalog_relation(n.model, n.relation);
        if (!target)
            return query_fail(QueryError::Code::UnknownRelation, n.model, n.relation);
        // With the counter at 0, a relation through a link table takes qel_r0 and qel_j1, and one
        // nested inside it starts at qel_r2. Distinct names matter when a model relates to itself.
        std::string relation_alias = fmt::format("qel_r{}", counter++);
        std::string target_table = context.context.catalog_table_sql(n.target_model);
        std::string source;
        std::string link;
        std::string target_key;
        std::visit(
            [&](const auto& shape) {
                using T = std::decay_t<decltype(shape)>;
                if constexpr (std::is_same_v<T, RelationTarget::LinkRows>) {
                    std::string link_alias = fmt::format("qel_j{}", counter++);
                    // The link table is joined inside the subquery, so the outer query gains no
                    // extra rows. Its target column picks the related row; its owner column ties
                    // it to the outer row in link.
                    source = fmt::format("{} AS {} JOIN {} AS {} ON {}.{} = {}.{}",
                        context.context.catalog_table_sql(shape.link_model), link_alias, target_table, relation_alias,
                        relation_alias, quote_identifier(shape.target_key_column), link_alias,
                        quote_identifier(shape.link_column_target));
                    link = fmt::format("{}.{} = {}", link_alias, quote_identifier(shape.link_column_owner),
                        qualified_column(alias, shape.owner_key_column));
                    target_key = shape.target_key_column;
                } else {
                    source = fmt::format("{} AS {}", target_table, relation_alias);
                    if constexpr (std::is_same_v<T, RelationTarget::ChildRows>)
                        link = fmt::format("{}.{} = {}", relation_alias,
                            quote_identifier(shape.target_foreign_key_column),
                            qualified_column(alias, shape.owner_key_column));
                    else if constexpr (std::is_same_v<T, RelationTarget::ParentRow>)
                        link = fmt::format("{}.{} = {}", relation_alias, quote_identifier(shape.target_key_column),
                            qualified_column(alias, shape.owner_foreign_key_column));
                    else
                        link = fmt::format("{}.{} = {}", relation_alias, quote_identifier(shape.target_column),
                            qualified_column(alias, shape.owner_column));
                    target_key = shape.target_key_column;
                }
            },
            target->shape);
        switch (n.quantifier) {
        case Quantifier::Any:
        case Quantifier::All:
        case Quantifier::NoneMatch: {
            auto inner = query_sql_writer(
                *n.sub, n.target_model, relation_alias, quote_identifier(target_key), context, params, counter);
            if (!inner)
                return inner;
            if (n.quantifier == Quantifier::Any)
                return fmt::format("EXISTS (SELECT 1 FROM {} WHERE {} AND ({}))", source, link, *inner);
            if (n.quantifier == Quantifier::NoneMatch)
                return fmt::format("NOT EXISTS (SELECT 1 FROM {} WHERE {} AND ({}))", source, link, *inner);
            // All means that no related row fails, and a NULL result has to count as failing,
            // hence IS NOT TRUE. For related values 5 and NULL tested with > 3, the NULL row makes
            // All false. With no related rows, All and NoneMatch both hold.
            return fmt::format("NOT EXISTS (SELECT 1 FROM {} WHERE {} AND ({}) IS NOT TRUE)", source, link, *inner);
        }
        case Quantifier::Empty:
            return fmt::format("NOT EXISTS (SELECT 1 FROM {} WHERE {})", source, link);
        case Quantifier::AtLeast:
            // This marker follows the subquery, which binds nothing itself. A count of 0 holds for
            // every row.
            params.push_back(SqlValue::integer(n.count));
            return fmt::format("(SELECT COUNT(*) FROM {} WHERE {}) >= ?", source, link);
        }
        return std::string("0");
    }

    // Left is written before right so that the pushes follow the markers. The brackets keep the
    // tree's grouping: without them, SQL's precedence would regroup an OR under an AND.
    template<typename Node> [[nodiscard]] QueryResult<std::string> binary(const Node& n, std::string_view word)
    {
        auto left = sub(*n.left);
        if (!left)
            return left;
        auto right = sub(*n.right);
        if (!right)
            return right;
        return fmt::format("({} {} {})", *left, word, *right);
    }

    QueryResult<std::string> operator()(const Predicate::And& n) { return binary(n, "AND"); }
    QueryResult<std::string> operator()(const Predicate::Or& n) { return binary(n, "OR"); }

    QueryResult<std::string> operator()(const Predicate::Not& n)
    {
        auto operand = sub(*n.operand);
        if (!operand)
            return operand;
        return fmt::format("NOT ({})", *operand);
    }

    // The text goes in unchanged, so it must hold one positional marker for each param, in the
    // same order. The brackets stop an OR inside it from mixing with its neighbours.
    QueryResult<std::string> operator()(const Predicate::RawSql& n)
    {
        params.insert(params.end(), n.params.begin(), n.params.end());
        return fmt::format("({})", n.sql);
    }

    QueryResult<std::string> operator()(const Predicate::Matches& n)
    {
        // The ranked join already applies MATCH and has bound its text, so nothing may be pushed
        // here; an extra value would shift the ones after it.
        if (context.ranked_join)
            return std::string("1");
        auto full_text = context.context.catalog_full_text(model);
        if (!full_text)
            return query_fail(QueryError::Code::NeedsFullText);
        params.push_back(SqlValue::text(n.query));
        return fmt::format("{}.{} IN (SELECT {} FROM {} WHERE {} MATCH ?)", alias, key_sql,
            context.context.catalog_key_expression(model), full_text->table_sql, full_text->match_column);
    }

    // Tests the box on the two columns and, if the catalog has a geo table for them, adds a key
    // lookup there. The column test stays in both cases, since the lookup only asks whether stored
    // bounds overlap the box.
    QueryResult<std::string> operator()(const Predicate::GeoBox& n)
    {
        auto push_box = [&] {
            params.push_back(SqlValue::real(n.min_latitude));
            params.push_back(SqlValue::real(n.max_latitude));
            params.push_back(SqlValue::real(n.min_longitude));
            params.push_back(SqlValue::real(n.max_longitude));
        };
        push_box();
        std::string test = fmt::format("({} BETWEEN ? AND ? AND {} BETWEEN ? AND ?)",
            qualified_column(alias, n.latitude_column), qualified_column(alias, n.longitude_column));
        auto geo_table = context.context.catalog_geo_table(model, n.latitude_column, n.longitude_column);
        if (!geo_table)
            return test;
        // Eight values are bound in all, four for the lookup and four for the column test. One
        // order fits both, because the lookup compares max_lat with the lower limit and min_lat
        // with the upper one.
        push_box();
        return fmt::format("({0}.{1} IN (SELECT {1} FROM {2} WHERE max_lat >= ? AND min_lat <= ? AND max_lon >= ? AND "
                           "min_lon <= ?) AND {3})",
            alias, key_sql, *geo_table, test);
    }
};

struct Basics {
    std::string key_sql;
    std::string table_sql;
};

[[nodiscard]] QueryResult<Basics> basics(std::string_view model, const QueryContext& context)
{
    auto key = context.catalog_key_column(model);
    if (!key)
        return query_fail(QueryError::Code::UnknownRelation);
    return Basics { quote_identifier(*key), context.catalog_table_sql(model) };
}

std::string order_item(std::string_view table_sql, const OrderTerm& term)
{
    return fmt::format("{}.{} {}", table_sql, quote_identifier(term.column), term.ascending ? "ASC" : "DESC");
}

} // namespace

// Appends to params and advances alias_counter, so repeated calls for one statement must pass the
// same two objects. key_sql must already be quoted.
QueryResult<std::string> query_sql_writer(const Predicate& node, std::string_view model, std::string_view alias,
    std::string_view key_sql, CompileContext& context, std::vector<SqlValue>& params, uint32_t& alias_counter)
{
    Writer writer { model, alias, key_sql, context, params, alias_counter };
    return writer.write(node);
}

// Binding follows the text: the match text in the JOIN, then the condition's values, then the
// limit.
QueryResult<CompiledStatement> compile_select_keys(
    std::string_view model, const Query& query, const QueryContext& context)
{
    auto base = QEL_TRY(basics(model, context));
    CompileContext compile { context, false };
    CompiledStatement statement;
    std::string source = base.table_sql;
    bool ranked = std::any_of(query.order.begin(), query.order.end(), [](auto& term) { return term.rank; });
    if (ranked) {
        auto full_text = context.catalog_full_text(model);
        if (!full_text)
            return query_fail(QueryError::Code::NeedsFullText);
        auto match = find_match_text(query.predicate);
        if (!match)
            return query_fail(QueryError::Code::NeedsFullText);
        statement.params.push_back(SqlValue::text(*match));
        source
            = fmt::format("{0} JOIN {1} AS qel_rank ON qel_rank.{2} = {0}.{3} AND qel_rank.{4} MATCH ?", base.table_sql,
                full_text->table_sql, context.catalog_key_expression(model), base.key_sql, full_text->match_column);
        compile.ranked_join = true;
    }
    uint32_t counter = 0;
    std::string condition = QEL_TRY(
        query_sql_writer(query.predicate, model, base.table_sql, base.key_sql, compile, statement.params, counter));
    statement.sql = fmt::format("SELECT {}.{} FROM {}", base.table_sql, base.key_sql, source);
    if (condition != "1")
        statement.sql += fmt::format(" WHERE {}", condition);
    std::vector<std::string> items;
    for (auto& term : query.order)
        items.push_back(term.rank ? std::string("qel_rank.rank") : order_item(base.table_sql, term));
    // The key comes last as a tie-breaker, so rows equal in the requested terms keep a fixed order
    // and LIMIT cuts at a definite place.
    items.push_back(fmt::format("{}.{} ASC", base.table_sql, base.key_sql));
    statement.sql += fmt::format(" ORDER BY {}", fmt::join(items, ", "));
    // Bound like every other value; a limit beyond the signed range is no limit at all.
    if (query.limit) {
        statement.sql += " LIMIT ?";
        statement.params.push_back(SqlValue::integer(int64_t(std::min<uint64_t>(*query.limit, INT64_MAX))));
    }
    return statement;
}

// Order and limit are not read, so the count can exceed query.limit. No ranked join is made, so a
// full-text test is written as a key subquery.
QueryResult<CompiledStatement> compile_count(std::string_view model, const Query& query, const QueryContext& context)
{
    auto base = QEL_TRY(basics(model, context));
    CompileContext compile { context, false };
    CompiledStatement statement;
    uint32_t counter = 0;
    std::string condition = QEL_TRY(
        query_sql_writer(query.predicate, model, base.table_sql, base.key_sql, compile, statement.params, counter));
    statement.sql = fmt::format("SELECT COUNT(*) FROM {}", base.table_sql);
    if (condition != "1")
        statement.sql += fmt::format(" WHERE {}", condition);
    return statement;
}

// Leaves conjuncts with folded text tests out of WHERE, so the rows may include some that do not
// match, and fetches the columns needed to test them afterwards. query.limit is not written,
// because cutting before that test could lose matching rows.
QueryResult<FallbackStatement> compile_fallback_select(
    std::string_view model, const Query& query, const QueryContext& context)
{
    if (has_relation_predicate(query.predicate) && has_folded_predicate(query.predicate))
        return query_fail(QueryError::Code::NeedsFoldWithRelations);
    auto base = QEL_TRY(basics(model, context));
    FallbackStatement fallback;
    CompileContext compile { context, false };
    uint32_t counter = 0;
    std::vector<std::string> conditions;
    // Only whole top-level conjuncts can be skipped. For a = 1 AND folded(b), SQL gets a = 1; for
    // a = 1 OR folded(b) it gets nothing, since the left side alone would drop rows that match on
    // b.
    for (const Predicate* conjunct : split_conjuncts(query.predicate)) {
        if (has_folded_predicate(*conjunct))
            continue;
        auto text = QEL_TRY(query_sql_writer(
            *conjunct, model, base.table_sql, base.key_sql, compile, fallback.statement.params, counter));
        if (text != "1")
            conditions.push_back(std::move(text));
    }
    collect_predicate_columns(query.predicate, fallback.columns);
    for (auto& term : query.order) {
        if (!term.rank
            && std::find(fallback.columns.begin(), fallback.columns.end(), term.column) == fallback.columns.end())
            fallback.columns.push_back(term.column);
    }
    // The key goes first and the columns follow in the order of fallback.columns, the layout that
    // row_field_value counts on.
    std::string select = fmt::format("{}.{}", base.table_sql, base.key_sql);
    for (auto& column : fallback.columns)
        select += fmt::format(", {}", qualified_column(base.table_sql, column));
    auto& sql = fallback.statement.sql;
    sql = fmt::format("SELECT {} FROM {}", select, base.table_sql);
    if (!conditions.empty())
        sql += fmt::format(" WHERE {}", fmt::join(conditions, " AND "));
    std::vector<std::string> items;
    for (auto& term : query.order) {
        if (!term.rank)
            items.push_back(order_item(base.table_sql, term));
    }
    items.push_back(fmt::format("{}.{} ASC", base.table_sql, base.key_sql));
    sql += fmt::format(" ORDER BY {}", fmt::join(items, ", "));
    return fallback;
}

// The key fills the first place of the row, hence the offset of one. With columns a, b and the row
// 7, x, 30, asking for b finds index 1 and returns row[2], which is 30. An unknown name or a row
// that is too short gives nullopt.
std::optional<SqlValue> row_field_value(
    std::span<const std::string> columns, std::span<const SqlValue> row, std::string_view column)
{
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == column) {
            if (i + 1 < row.size())
                return row[i + 1];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace qel_persistence
