/*
 * Turns table registrations into catalog entries with ready-made SQL names, and answers lookups by
 * model name from them. Relations are kept in three separate lists, and a lookup translates the
 * matching record into a target seen from the asking model's side. For an unknown model, some
 * lookups return nothing while others fall back to a default name, so callers cannot treat them
 * alike.
 */
#include "qel_persistence/query_catalog.hpp"

#include "qel_persistence/sql_text.hpp"

namespace qel_persistence {

// Returns a view of the schema name, not a copy, so the registration must outlive its use.
static std::optional<std::string_view> schema_of(const TableRegistration& registration)
{
    if (registration.schema)
        return *registration.schema;
    return std::nullopt;
}

CatalogEntry catalog_entry_for_table(const TableRegistration& registration)
{
    CatalogEntry entry;
    entry.model = registration.model;
    entry.table_sql = qualified_name(schema_of(registration), registration.table);
    // Only the first key column is kept, so a table with several key columns is represented by
    // that one; with none listed, the name "id" is used.
    entry.key_column = registration.key_columns.empty() ? std::string("id") : registration.key_columns.front();
    if (registration.full_text) {
        // A table named posts gets the companion posts_fts, stored both with its schema and as a
        // bare quoted name.
        std::string companion = registration.table + "_fts";
        entry.full_text
            = CatalogFullText { qualified_name(schema_of(registration), companion), quote_identifier(companion) };
    }
    if (registration.geo) {
        entry.geo = CatalogGeo { registration.geo->first, registration.geo->second,
            qualified_name(schema_of(registration), registration.table + "_geo") };
    }
    entry.key_expression = registration.key_expression;
    return entry;
}

std::vector<CatalogEntry> catalog_entries(std::span<const TableRegistration> registrations)
{
    std::vector<CatalogEntry> entries;
    for (auto& registration : registrations)
        entries.push_back(catalog_entry_for_table(registration));
    return entries;
}

// A linear search in which the first entry with the name wins. The pointer refers into entries, so
// adding or removing entries can invalidate it.
const CatalogEntry* QueryCatalog::find(std::string_view model) const
{
    for (auto& entry : entries) {
        if (entry.model == model)
            return &entry;
    }
    return nullptr;
}

// Searches foreign keys, then links, then keyed relations, and the first match wins, so a name
// present in several lists resolves to the earliest. A foreign key record serves both directions:
// asked from the parent it yields child rows, asked from the child it yields the parent row.
std::optional<RelationTarget> QueryCatalog::catalog_relation(std::string_view model, std::string_view relation) const
{
    for (auto& record : foreign_key_relations) {
        if (record.parent_model == model && record.parent_relation == relation)
            return RelationTarget { RelationTarget::ChildRows {
                record.child_key_column, record.child_foreign_key_column, record.parent_key_column } };
        if (record.child_model == model && record.child_relation == relation)
            return RelationTarget { RelationTarget::ParentRow {
                record.parent_key_column, record.child_foreign_key_column } };
    }
    for (auto& record : link_relations) {
        if (record.model_a == model && record.relation_a == relation)
            return RelationTarget { RelationTarget::LinkRows { record.link_model, record.link_column_a,
                record.link_column_b, record.key_column_a, record.key_column_b } };
        // The same link seen from its other end: the a and b columns trade places so that the
        // asking model's column comes first. This end has a name only if relation_b is set.
        if (record.relation_b && record.model_b == model && *record.relation_b == relation)
            return RelationTarget { RelationTarget::LinkRows { record.link_model, record.link_column_b,
                record.link_column_a, record.key_column_b, record.key_column_a } };
    }
    for (auto& record : keyed_relations) {
        if (record.model == model && record.relation == relation) {
            // A keyed relation record has no key column for its target, so the target's entry must
            // be in the catalog; otherwise the relation does not resolve.
            auto* target = find(record.target_model);
            if (!target)
                return std::nullopt;
            return RelationTarget { RelationTarget::KeyedRows {
                record.owner_column, record.target_column, target->key_column } };
        }
    }
    return std::nullopt;
}

std::optional<std::string> QueryCatalog::catalog_key_column(std::string_view model) const
{
    if (auto* entry = find(model))
        return entry->key_column;
    return std::nullopt;
}

std::string QueryCatalog::catalog_table_sql(std::string_view model) const
{
    if (auto* entry = find(model))
        return entry->table_sql;
    // A model without an entry is treated as a table of the same name, quoted and without a
    // schema.
    return quote_identifier(model);
}

// An empty result means either that the model is unknown or that it has no full text table.
std::optional<CatalogFullText> QueryCatalog::catalog_full_text(std::string_view model) const
{
    if (auto* entry = find(model))
        return entry->full_text;
    return std::nullopt;
}

std::string QueryCatalog::catalog_key_expression(std::string_view model) const
{
    if (auto* entry = find(model))
        return entry->key_expression;
    // Falls back to SQLite's built-in row identifier for a model without an entry.
    return "rowid";
}

std::optional<std::string> QueryCatalog::catalog_geo_table(
    std::string_view model, std::string_view latitude, std::string_view longitude) const
{
    auto* entry = find(model);
    // Both column names must match the registered pair in the same roles; the pair given in
    // swapped order finds no table.
    if (!entry || !entry->geo || entry->geo->latitude != latitude || entry->geo->longitude != longitude)
        return std::nullopt;
    return entry->geo->table_sql;
}

} // namespace qel_persistence
