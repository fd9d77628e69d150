// Conversion of a strictly read JSON value into nlohmann::ordered_json (member order kept, integers kept exact).
// Kept apart from strict_json.hpp so that only its includers pull in nlohmann-json (link nlohmann_json::nlohmann_json).
#pragma once

#include "qel_base/strict_json.hpp"

#include <nlohmann/json.hpp>

namespace qel {

inline nlohmann::ordered_json to_ordered_json(const JsonValue& value)
{
    switch (value.kind()) {
    case JsonKind::Null:
        return nullptr;
    case JsonKind::Bool:
        return *value.as_bool();
    case JsonKind::Int:
        return *value.as_i64();
    case JsonKind::UInt:
        return *value.as_u64();
    case JsonKind::Float:
        return *value.as_f64();
    case JsonKind::String:
        return *value.as_string();
    case JsonKind::Array: {
        auto out = nlohmann::ordered_json::array();
        for (const auto& element : *value.as_array())
            out.push_back(to_ordered_json(element));
        return out;
    }
    case JsonKind::Object: {
        auto out = nlohmann::ordered_json::object();
        for (const auto& [key, member] : *value.as_object())
            out[key] = to_ordered_json(member);
        return out;
    }
    }
    return nullptr;
}

} // namespace qel
