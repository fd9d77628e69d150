// Preferences kept in a map, for the browser's headless tests: what a test stores is what the code reads back.
#pragma once

#include "qel_part_preferences/typed.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qelapp::testing {

struct MemoryPreferences final : qel_part_preferences::PreferenceStore {
    std::map<std::string, std::string, std::less<>> entries;
    std::optional<std::string> get(std::string_view key) override
    {
        auto found = entries.find(key);
        return found == entries.end() ? std::nullopt : std::optional(found->second);
    }
    bool set(std::string_view key, std::string_view value) override
    {
        entries.insert_or_assign(std::string(key), std::string(value));
        return true;
    }
    void remove(std::string_view key) override { entries.erase(std::string(key)); }
};

} // namespace qelapp::testing
