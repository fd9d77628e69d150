// Statement builders for record writes and reloads: key conditions, the multi-row upsert, the grouping of
// per-record statements that differ only by key, and change summaries for a transaction observer. They produce
// SQL text and parameters; none of them executes anything.
#pragma once

#include "qel_persistence/vocabulary.hpp"

namespace qel_persistence {

// One key column: "{col} IN (?, …)"; several: each record's codec condition in parentheses joined with " OR ".
KeyCondition key_condition_builder(const TableBinding& binding);

// "INSERT INTO {t} ({cols}) VALUES (?, …), … ON CONFLICT({keys}) DO UPDATE SET …" for `rows` rows.
std::string upsert_statement(const TableBinding& binding, size_t rows);

// The FNV-1a hash of the parameters' kinds and payloads; selects grouping candidates only.
uint64_t parameter_hash(std::span<const SqlValue> params);

struct GroupKey {
    std::string text;
    StoreId store { 0 };
    uint64_t hash { 0 };
    friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

struct GroupKeyHash {
    size_t operator()(const GroupKey& key) const noexcept
    {
        return std::hash<std::string>()(key.text) ^ (key.store * 0x9e3779b97f4a7c15ULL) ^ key.hash;
    }
};

using GroupIndex = std::unordered_map<GroupKey, size_t, GroupKeyHash>;

// The write planner keeps other entries in the same list; a group is found in an entry through these.
inline StatementGroup* as_group(StatementGroup& entry)
{
    return &entry;
}
template<typename... Ts> StatementGroup* as_group(std::variant<Ts...>& entry)
{
    return std::get_if<StatementGroup>(&entry);
}

bool group_statements_equal(const std::optional<CompiledStatement>& a, const std::optional<CompiledStatement>& b);

// Adds `key` to the newest group with an equal statement for the store, or appends a new group.
template<typename Entry>
void group_statement(std::vector<Entry>& list, GroupIndex& index, StoreId store,
    std::optional<CompiledStatement> statement, ModelKey key)
{
    GroupKey group_key { statement ? statement->sql : std::string(), store,
        statement ? parameter_hash(statement->params) : 0 };
    if (auto found = index.find(group_key); found != index.end() && found->second < list.size()) {
        if (StatementGroup* group = as_group(list[found->second]);
            group && group_statements_equal(group->statement, statement)) {
            group->keys.push_back(key);
            return;
        }
    }
    list.emplace_back(StatementGroup { { key }, std::move(statement), store });
    index[std::move(group_key)] = list.size() - 1;
}

// What a reload of committed rows needs of one table.
struct TableRefreshInput {
    StoreId store { 0 };
    // The quoted column names joined with ", ".
    std::string columns;
    std::string table_sql;
    // The quoted key column for a single-column key, otherwise the binding's key condition.
    std::variant<std::string, KeyCondition> key_expression;
};

// One input per binding, in the given order; only the named tables when names are given.
std::vector<TableRefreshInput> table_refresh_inputs(
    std::span<const TableBinding> bindings, std::optional<std::span<const std::string>> tables);

// Appends the record's change for the observer; drops it when no observer is installed.
void change_summary(bool observer_present, std::vector<ChangeSummary>& summaries, const TableBinding& binding,
    StoreId store, ModelKey key, const PendingEdits& pending, const RecordChange& change);

} // namespace qel_persistence
