// The query model: building queries from conditions and orderings, and the analyses that the compilers and the
// live-query machinery share. Queries name columns and relations by their declared names, never in SQL form.
#pragma once

#include "qel_persistence/vocabulary.hpp"

namespace qel_persistence {

// Replaces a `True` predicate, otherwise ANDs the new one onto the old.
Query query_filter(Query query, Predicate predicate);
Query query_order_by(Query query, OrderTerm term);
Predicate and_predicates(Predicate left, Predicate right);
Predicate clone_predicate(const Predicate& predicate);
Query clone_query(const Query& query);

// The conjuncts of a predicate: an And contributes its left conjuncts, then its right ones.
std::vector<const Predicate*> split_conjuncts(const Predicate& predicate);
bool has_folded_predicate(const Predicate& predicate);
bool has_relation_predicate(const Predicate& predicate);
std::optional<std::string> find_match_text(const Predicate& predicate);
void collect_predicate_columns(const Predicate& predicate, std::vector<std::string>& columns);
void collect_relation_uses(const Predicate& predicate, std::vector<RelationUse>& uses);
QueryDependencies query_dependencies(const Query& query);

LiveQueryRecord prepare_live_query(Query query);
size_t replace_result_keys(LiveQueryRecord& record, std::vector<ModelKey> keys);

std::string query_error_message(const QueryError& error);
// The error a caller of a compiler reports: kind Unsupported with the query error's message.
PersistenceError query_error_to_persistence(const QueryError& error);

} // namespace qel_persistence
