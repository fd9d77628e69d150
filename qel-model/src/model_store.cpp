/*
 * Hands out store ids and instantiates the store templates for history and bookmark records.
 */
#include "qel_model/model_store_impl.hpp"
#include "qel_model/records.hpp"

namespace qel_model {

std::uint64_t next_store_id()
{
    // Starting at 1 keeps 0 unused short of wraparound; relaxed order suffices, since the atomic
    // increment alone makes ids distinct across threads.
    static std::atomic<std::uint64_t> counter { 1 };
    return counter.fetch_add(1, std::memory_order_relaxed);
}

template struct StoreContents<HistoryRecord>;
template struct StoreContents<BookmarkRecord>;
template class StoreHandle<HistoryRecord>;
template class StoreHandle<BookmarkRecord>;
template void set_record_field(const FieldRef<HistoryRecord, std::string>&, std::string);
template void set_record_field(const FieldRef<HistoryRecord, std::int64_t>&, std::int64_t);
template void set_record_field(const FieldRef<BookmarkRecord, std::string>&, std::string);
template void set_record_field(const FieldRef<BookmarkRecord, std::int64_t>&, std::int64_t);

} // namespace qel_model
