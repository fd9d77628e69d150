#pragma once

#include "qel_model/model_store_impl.hpp"

#include "qel_base/panic.hpp"

#include <array>

namespace qel_model::testing {

// A record whose key computation fails on demand, so that a writer unwinds while holding the store's write lock.
struct FragileRecord {
    static constexpr const char* qel_type_name = "FragileRecord";
    RecordId id;
    bool explode { false };
};

} // namespace qel_model::testing

template<> struct qel_model::RecordTraits<qel_model::testing::FragileRecord> {
    static constexpr std::array<std::string_view, 1> columns { "id" };
    static ModelKey key(const testing::FragileRecord& record)
    {
        if (record.explode)
            qel::panic("fragile record");
        return record_key(record.id);
    }
    static Row row(const testing::FragileRecord& record) { return { SqlValue::integer(record.id.value) }; }
    static bool set_field(testing::FragileRecord&, std::string_view, const qel::ErasedBox&) { return false; }
};
