/*
 * Builds predicate trees, combines and copies them, and walks them to learn what a query needs.
 * Builders take ownership of their arguments and put child predicates on the heap; the analyses
 * visit a node by its type and recurse through its children. Preparing a live query ties these
 * together: columns and relation uses are gathered from the predicate and the sort terms, then
 * stored beside the query with an empty key list. The last functions turn query error codes into
 * text and into persistence errors.
 */
#include "qel_persistence/query.hpp"

#include "qel_persistence/query_eval.hpp"
#include <algorithm>
#include <fmt/format.h>

namespace qel_persistence {

// ---------------------------------------------------------------------------------------------------------------
// Builders

static std::unique_ptr<Predicate> boxed(Predicate predicate)
{
    return std::make_unique<Predicate>(std::move(predicate));
}

Predicate Predicate::contains(std::string column, std::string needle)
{
    // The node takes its needle before its column, the reverse of the parameters. Both are
    // strings, so a swapped order would still compile; the next three builders follow the same
    // pattern.
    return { Contains { std::move(needle), std::move(column) } };
}

Predicate Predicate::contains_folded(std::string column, std::string needle)
{
    return { ContainsFolded { std::move(needle), std::move(column) } };
}

Predicate Predicate::starts_with(std::string column, std::string prefix)
{
    return { StartsWith { std::move(prefix), std::move(column) } };
}

Predicate Predicate::starts_with_folded(std::string column, std::string prefix)
{
    return { StartsWithFolded { std::move(prefix), std::move(column) } };
}

Predicate Predicate::between(std::string column, SqlValue low, SqlValue high)
{
    return { Between { std::move(low), std::move(high), std::move(column) } };
}

// Gives value lists one order by compare_sql_values, so [3,1,2] and [2,3,1] are both stored as
// [1,2,3]. Duplicates stay in the list, and values that compare equal keep the order the caller
// gave them.
static std::vector<SqlValue> sorted_values(std::vector<SqlValue> values)
{
    std::stable_sort(values.begin(), values.end(),
        [](const SqlValue& a, const SqlValue& b) { return compare_sql_values(a, b) < 0; });
    return values;
}

Predicate Predicate::in(std::string column, std::vector<SqlValue> values)
{
    return { In { sorted_values(std::move(values)), std::move(column) } };
}

Predicate Predicate::not_in(std::string column, std::vector<SqlValue> values)
{
    return { NotIn { sorted_values(std::move(values)), std::move(column) } };
}

Predicate Predicate::key_in(std::vector<ModelKey> keys)
{
    // Keys are put in key_less order, so the caller's order is not kept; duplicates remain.
    std::sort(keys.begin(), keys.end(), key_less);
    return { KeyIn { std::move(keys) } };
}

// The sub-predicate applies to rows of target_model, not of model, which is why the column
// analysis below treats it apart from the outer predicate. The count is stored whatever the
// quantifier is.
Predicate Predicate::related(Quantifier quantifier, std::string model, std::string relation, std::string target_model,
    Predicate sub, int64_t count)
{
    return { Related {
        quantifier, count, std::move(model), std::move(relation), std::move(target_model), boxed(std::move(sub)) } };
}

Predicate Predicate::both(Predicate left, Predicate right)
{
    return { And { boxed(std::move(left)), boxed(std::move(right)) } };
}

Predicate Predicate::either(Predicate left, Predicate right)
{
    return { Or { boxed(std::move(left)), boxed(std::move(right)) } };
}

Predicate Predicate::negate(Predicate operand)
{
    return { Not { boxed(std::move(operand)) } };
}

Predicate Predicate::raw_sql(std::string sql, std::vector<SqlValue> params)
{
    return { RawSql { std::move(sql), std::move(params) } };
}

Predicate Predicate::matches(std::string query, std::vector<std::string> columns)
{
    return { Matches { std::move(query), std::move(columns) } };
}

Predicate Predicate::geo_box(std::string latitude_column, std::string longitude_column, double min_latitude,
    double max_latitude, double min_longitude, double max_longitude)
{
    return { GeoBox { std::move(latitude_column), std::move(longitude_column), min_latitude, max_latitude,
        min_longitude, max_longitude } };
}

Query query_filter(Query query, Predicate predicate)
{
    // True adds no condition, so it is replaced rather than wrapped. Adding A, B and C in turn to
    // a query that starts with True gives And(And(A,B),C).
    if (std::holds_alternative<Predicate::True>(query.predicate.node))
        query.predicate = std::move(predicate);
    else
        query.predicate = and_predicates(std::move(query.predicate), std::move(predicate));
    return query;
}

Query query_order_by(Query query, OrderTerm term)
{
    query.order.push_back(std::move(term));
    return query;
}

// Always creates an And node, even when one side is True; query_filter does the check for True
// before it calls this.
Predicate and_predicates(Predicate left, Predicate right)
{
    return Predicate::both(std::move(left), std::move(right));
}

// Copies the tree depth first. Nodes with boxed children are rebuilt around fresh copies of those
// children, so the clone shares no child node with the source. Each such child is dereferenced
// without a null check, so the tree must be complete, as the builders make it; a predicate that
// has been moved from does not qualify.
Predicate clone_predicate(const Predicate& predicate)
{
    return std::visit(
        [](const auto& node) -> Predicate {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, Predicate::Related>)
                return { Predicate::Related { node.quantifier, node.count, node.model, node.relation, node.target_model,
                    boxed(clone_predicate(*node.sub)) } };
            else if constexpr (std::is_same_v<T, Predicate::And>)
                return { Predicate::And { boxed(clone_predicate(*node.left)), boxed(clone_predicate(*node.right)) } };
            else if constexpr (std::is_same_v<T, Predicate::Or>)
                return { Predicate::Or { boxed(clone_predicate(*node.left)), boxed(clone_predicate(*node.right)) } };
            else if constexpr (std::is_same_v<T, Predicate::Not>)
                return { Predicate::Not { boxed(clone_predicate(*node.operand)) } };
            else
                return { node };
        },
        predicate.node);
}

Query clone_query(const Query& query)
{
    // Only the predicate needs the deep copy; the limit and the sort terms are copied directly.
    return Query { query.limit, clone_predicate(query.predicate), query.order };
}

// ---------------------------------------------------------------------------------------------------------------
// Analyses

static void split_into(const Predicate& predicate, std::vector<const Predicate*>& out)
{
    // Only And is taken apart, left side first. Or and Not stay whole, because their parts do not
    // each have to hold for a row to match.
    if (auto* both = std::get_if<Predicate::And>(&predicate.node)) {
        split_into(*both->left, out);
        split_into(*both->right, out);
        return;
    }
    out.push_back(&predicate);
}

// Flattens nested And nodes into a list: And(And(A,B),Or(C,D)) yields A, B and Or(C,D). The list
// has at least one element, since a predicate that is not an And is returned as itself. The
// pointers refer into the given predicate, so they are valid only while it lives and is not
// changed.
std::vector<const Predicate*> split_conjuncts(const Predicate& predicate)
{
    std::vector<const Predicate*> out;
    split_into(predicate, out);
    return out;
}

// Looks inside Related as well, so a folded predicate counts even when it applies only to the rows
// of a related model.
bool has_folded_predicate(const Predicate& predicate)
{
    return std::visit(
        [](const auto& node) -> bool {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T,
                              Predicate::ContainsFolded> || std::is_same_v<T, Predicate::StartsWithFolded>)
                return true;
            else if constexpr (std::is_same_v<T, Predicate::And> || std::is_same_v<T, Predicate::Or>)
                return has_folded_predicate(*node.left) || has_folded_predicate(*node.right);
            else if constexpr (std::is_same_v<T, Predicate::Not>)
                return has_folded_predicate(*node.operand);
            else if constexpr (std::is_same_v<T, Predicate::Related>)
                return has_folded_predicate(*node.sub);
            else
                return false;
        },
        predicate.node);
}

// The search stops at the first Related node on a path; its sub-predicate is not visited, as the
// answer is already known.
bool has_relation_predicate(const Predicate& predicate)
{
    return std::visit(
        [](const auto& node) -> bool {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, Predicate::Related>)
                return true;
            else if constexpr (std::is_same_v<T, Predicate::And> || std::is_same_v<T, Predicate::Or>)
                return has_relation_predicate(*node.left) || has_relation_predicate(*node.right);
            else if constexpr (std::is_same_v<T, Predicate::Not>)
                return has_relation_predicate(*node.operand);
            else
                return false;
        },
        predicate.node);
}

// Returns the query text of the first Matches node, going left before right, so And(Matches x,
// Matches y) gives x. A Matches inside a Related node is not reported, because the search does not
// enter the sub-predicate.
std::optional<std::string> find_match_text(const Predicate& predicate)
{
    return std::visit(
        [](const auto& node) -> std::optional<std::string> {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, Predicate::Matches>) {
                return node.query;
            } else if constexpr (std::is_same_v<T, Predicate::And> || std::is_same_v<T, Predicate::Or>) {
                if (auto left = find_match_text(*node.left))
                    return left;
                return find_match_text(*node.right);
            } else if constexpr (std::is_same_v<T, Predicate::Not>) {
                return find_match_text(*node.operand);
            } else {
                return std::nullopt;
            }
        },
        predicate.node);
}

// Keeps columns unique and in the order they were first seen. The linear search also covers names
// that were in the list before the current walk began.
static void add_column(std::vector<std::string>& columns, const std::string& column)
{
    if (std::find(columns.begin(), columns.end(), column) == columns.end())
        columns.push_back(column);
}

void collect_predicate_columns(const Predicate& predicate, std::vector<std::string>& columns)
{
    std::visit(
        [&](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            // Picks up each node type that has a column member without naming it, so a new leaf
            // type with such a member is covered at once. A type that stores its columns under
            // other names needs its own branch, as Matches and GeoBox have.
            if constexpr (requires { node.column; }) {
                add_column(columns, node.column);
            } else if constexpr (std::is_same_v<T, Predicate::Matches>) {
                for (auto& column : node.columns)
                    add_column(columns, column);
            } else if constexpr (std::is_same_v<T, Predicate::GeoBox>) {
                add_column(columns, node.latitude_column);
                add_column(columns, node.longitude_column);
            } else if constexpr (std::is_same_v<T, Predicate::And> || std::is_same_v<T, Predicate::Or>) {
                collect_predicate_columns(*node.left, columns);
                collect_predicate_columns(*node.right, columns);
            } else if constexpr (std::is_same_v<T, Predicate::Not>) {
                collect_predicate_columns(*node.operand, columns);
            }
        },
        predicate.node);
}

// Records one entry per Related node, the outer one before those nested in it. A relation to
// comments whose sub-predicate holds a relation to authors gives two entries, comments first.
// Entries are not merged, so a relation used twice appears twice.
void collect_relation_uses(const Predicate& predicate, std::vector<RelationUse>& uses)
{
    std::visit(
        [&](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, Predicate::Related>) {
                RelationUse use { {}, node.model, node.relation, node.target_model };
                // Collects only the columns that the sub-predicate uses on the target model
                // itself. Columns of a deeper relation go into that relation's own entry, made by
                // the recursive call below.
                collect_predicate_columns(*node.sub, use.columns);
                uses.push_back(std::move(use));
                collect_relation_uses(*node.sub, uses);
            } else if constexpr (std::is_same_v<T, Predicate::And> || std::is_same_v<T, Predicate::Or>) {
                collect_relation_uses(*node.left, uses);
                collect_relation_uses(*node.right, uses);
            } else if constexpr (std::is_same_v<T, Predicate::Not>) {
                collect_relation_uses(*node.operand, uses);
            }
        },
        predicate.node);
}

// Columns come from the predicate first and then from the sort terms, without repeats: a filter on
// title sorted by title and date gives [title, date]. The limit plays no part.
QueryDependencies query_dependencies(const Query& query)
{
    QueryDependencies dependencies;
    collect_predicate_columns(query.predicate, dependencies.columns);
    for (auto& term : query.order) {
        // A rank term is skipped, so its column field is not recorded as a dependency.
        if (!term.rank)
            add_column(dependencies.columns, term.column);
    }
    collect_relation_uses(query.predicate, dependencies.relation_uses);
    return dependencies;
}

LiveQueryRecord prepare_live_query(Query query)
{
    // The dependencies must be computed before the query is moved into the record on the next
    // line.
    auto dependencies = query_dependencies(query);
    return LiveQueryRecord { std::move(query), {}, std::move(dependencies) };
}

// Stores the new keys without comparing them to the old ones and returns how many there are. Use
// diff_ordered_keys when the changes themselves are needed.
size_t replace_result_keys(LiveQueryRecord& record, std::vector<ModelKey> keys)
{
    record.keys = std::move(keys);
    return record.keys.size();
}

// The model and relation of the error appear only in the UnknownRelation text; the other messages
// are fixed.
std::string query_error_message(const QueryError& error)
{
    switch (error.code) {
    case QueryError::Code::NeedsFold:
    case QueryError::Code::NeedsFoldWithRelations:
        return "case-insensitive predicate needs the driver's qel_fold function";
    case QueryError::Code::UnknownRelation:
        return fmt::format("`{}.{}` is not a wired relation of this container", error.model, error.relation);
    case QueryError::Code::NeedsFullText:
        return "matches()/rank() needs a #[model(fts(…))] declaration";
    }
    // Reached only for a code that none of the cases names; the message is then empty.
    return {};
}

// Each code becomes the same Unsupported kind, so after this step only the message tells errors
// apart, and the two fold codes can no longer be distinguished.
PersistenceError query_error_to_persistence(const QueryError& error)
{
    return PersistenceError { ErrorKind::Unsupported, query_error_message(error) };
}

} // namespace qel_persistence
