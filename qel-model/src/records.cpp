/*
 * Emits the row conversion and the by-name field setter for both record types in this translation
 * unit.
 */
#include "qel_model/records.hpp"

namespace qel_model {

template Row record_row(const HistoryRecord&);
template Row record_row(const BookmarkRecord&);
template bool set_record_field_by_name(HistoryRecord&, std::string_view, const qel::ErasedBox&);
template bool set_record_field_by_name(BookmarkRecord&, std::string_view, const qel::ErasedBox&);

} // namespace qel_model
