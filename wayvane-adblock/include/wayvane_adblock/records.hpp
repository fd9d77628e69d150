// JSON forms of the content blocker's records: the compilation manifest and the state file. Decoding is strict
// (duplicate members, wrong types and trailing text are errors) and accepts a record as an object or an array.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wayvane_adblock {

struct ContentRuleList {
    std::string identifier;
    std::filesystem::path path;
    uint64_t rules = 0;

    bool operator==(const ContentRuleList&) const = default;
};

struct ContentRules {
    std::string version;
    std::vector<ContentRuleList> lists;

    bool operator==(const ContentRules&) const = default;
};

struct RuleCounts {
    uint32_t network = 0;
    uint32_t cosmetic = 0;
    uint32_t unsupported = 0;

    bool operator==(const RuleCounts&) const = default;
};

struct UpdateOutcome {
    enum class Kind : uint8_t {
        Updated = 0,
        NotModified = 1,
        NotDue = 2,
        Failed = 3,
    };
    Kind kind = Kind::Updated;
    std::string error; // for Failed

    bool operator==(const UpdateOutcome&) const = default;
};

struct ListState {
    std::optional<std::string> url;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    std::optional<uint64_t> fetched_at;
    std::optional<uint64_t> changed_at;
    std::optional<uint64_t> next_fetch;
    std::optional<uint64_t> refresh_secs;
    uint32_t failures = 0;
    uint64_t bytes = 0;
    std::optional<std::string> content_hash;
    RuleCounts rules;
    std::optional<UpdateOutcome> last_result;

    bool operator==(const ListState&) const = default;
};

struct StateFile {
    uint32_t version = 0;
    std::map<std::string, ListState> lists;

    bool operator==(const StateFile&) const = default;
};

struct DecodeError {
    std::string message;
};

[[nodiscard]] std::expected<ContentRules, DecodeError> decode_content_rules(std::string_view text);
[[nodiscard]] std::expected<StateFile, DecodeError> decode_state_file(std::string_view text);

// The manifest as compilation writes it: pretty JSON, two spaces of indentation, no final newline. Fails with the
// JSON writer's message when a path is not valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> encode_content_rules(const ContentRules& rules);

} // namespace wayvane_adblock
