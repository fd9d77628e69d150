// The query catalog: a snapshot of the registered tables, the wired relations and the fold flag, through which the
// compilers resolve every name. Compilation never reads the connection itself.
#pragma once

#include "qel_persistence/vocabulary.hpp"

namespace qel_persistence {

struct CatalogFullText {
    std::string table_sql;
    std::string match_column;
};

struct CatalogGeo {
    std::string latitude;
    std::string longitude;
    std::string table_sql;
};

// What a name lookup can answer for one model. An absent `full_text` or `geo` means the model has
// no such companion table to join.
struct CatalogEntry {
    std::string model;
    std::string table_sql;
    std::string key_column;
    std::optional<CatalogFullText> full_text;
    std::optional<CatalogGeo> geo;
    std::string key_expression;
};

// A wired to-many relation as queries see it.
struct ForeignKeyRelationRecord {
    std::string parent_model;
    std::string parent_relation;
    std::string parent_key_column;
    std::string child_model;
    std::string child_key_column;
    std::string child_relation;
    std::string child_foreign_key_column;
};

// A wired membership relation as queries see it.
struct LinkRelationRecord {
    std::string link_model;
    std::string model_a;
    std::string relation_a;
    std::string key_column_a;
    std::string model_b;
    std::string key_column_b;
    std::string link_column_a;
    std::string link_column_b;
    // None when side b gives the relation no name, which leaves `model_b` nothing to ask for it
    // by.
    std::optional<std::string> relation_b;
};

struct KeyedRelationRecord {
    std::string model;
    std::string relation;
    std::string owner_column;
    std::string target_model;
    std::string target_column;
};

// A relation resolved from the side of the model that asked, the owner; the target is the model it
// leads to. The alternative held in `shape` tells which side stores the reference, and so which
// columns to compare.
struct RelationTarget {
    // The target rows hold the reference: an owner with key 7 is related to the rows whose foreign
    // key column is 7.
    struct ChildRows {
        std::string target_key_column;
        std::string target_foreign_key_column;
        std::string owner_key_column;
    };
    // The reverse direction: the owner holds the reference, so its foreign key column is matched
    // against the target's key.
    struct ParentRow {
        std::string target_key_column;
        std::string owner_foreign_key_column;
    };
    // Neither side holds the reference; a link row pairs an owner key with a target key, so
    // reaching the target takes two comparisons.
    struct LinkRows {
        std::string link_model;
        std::string link_column_owner;
        std::string link_column_target;
        std::string owner_key_column;
        std::string target_key_column;
    };
    // Rows are matched on a pair of named columns, neither of which has to be a key; the target's
    // key column is carried separately.
    struct KeyedRows {
        std::string owner_column;
        std::string target_column;
        std::string target_key_column;
    };
    std::variant<ChildRows, ParentRow, LinkRows, KeyedRows> shape;
};

// What the compilers may ask, by model name.
class QueryContext {
public:
    virtual ~QueryContext() = default;
    virtual std::optional<RelationTarget> catalog_relation(std::string_view model, std::string_view relation) const = 0;
    virtual std::optional<std::string> catalog_key_column(std::string_view model) const = 0;
    // Returns a plain string, so unlike the optional answers it cannot report an unknown model as
    // none.
    virtual std::string catalog_table_sql(std::string_view model) const = 0;
    virtual std::optional<CatalogFullText> catalog_full_text(std::string_view model) const = 0;
    virtual std::string catalog_key_expression(std::string_view model) const = 0;
    // The column pair is part of the question because an entry's geo table belongs to one latitude
    // and longitude pair.
    virtual std::optional<std::string> catalog_geo_table(
        std::string_view model, std::string_view latitude, std::string_view longitude) const = 0;
    virtual bool catalog_has_fold() const = 0;
};

// Owns all its strings and refers to models by name, without pointers to registrations, so a copy
// stays usable on its own.
class QueryCatalog final : public QueryContext {
public:
    std::vector<CatalogEntry> entries;
    std::vector<ForeignKeyRelationRecord> foreign_key_relations;
    std::vector<LinkRelationRecord> link_relations;
    std::vector<KeyedRelationRecord> keyed_relations;
    // False until the builder of the catalog sets it, so folding counts as unavailable by default.
    bool has_fold { false };

    std::optional<RelationTarget> catalog_relation(std::string_view model, std::string_view relation) const override;
    std::optional<std::string> catalog_key_column(std::string_view model) const override;
    std::string catalog_table_sql(std::string_view model) const override;
    std::optional<CatalogFullText> catalog_full_text(std::string_view model) const override;
    std::string catalog_key_expression(std::string_view model) const override;
    std::optional<std::string> catalog_geo_table(
        std::string_view model, std::string_view latitude, std::string_view longitude) const override;
    bool catalog_has_fold() const override { return has_fold; }

private:
    // The result points into `entries`; adding or removing entries can invalidate it, so it must
    // not be kept.
    const CatalogEntry* find(std::string_view model) const;
};

CatalogEntry catalog_entry_for_table(const TableRegistration& registration);
std::vector<CatalogEntry> catalog_entries(std::span<const TableRegistration> registrations);

} // namespace qel_persistence
