// A navigation hook over a map for the navigation tests: what a test puts in `saved` is loaded, and every store is
// kept (and recorded in order in `stored`).
#pragma once

#include "qel_core/nav.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_pieces::testing {

class NavTestHook final : public qel_core::nav::NavHook {
public:
    std::map<std::string, std::string> saved;
    std::vector<std::string> stored;
    std::optional<std::string> load(std::string_view key) override
    {
        auto found = saved.find(std::string(key));
        return found == saved.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    void store(std::string_view key, std::string_view value) override
    {
        saved[std::string(key)] = std::string(value);
        stored.push_back(std::string(key) + "=" + std::string(value));
    }
};

} // namespace qel_pieces::testing
