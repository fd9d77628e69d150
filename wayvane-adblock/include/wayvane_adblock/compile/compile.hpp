// Compilation of a blocking level's downloaded lists into WebKit content-rule files with a manifest, cached on
// disk by the inputs' fingerprint. Blocking; runs on a worker thread and touches only its own level's folders.
#pragma once

#include "wayvane_adblock/blocker_error.hpp"
#include "wayvane_adblock/catalog.hpp"
#include "wayvane_adblock/engine/convert.hpp"
#include "wayvane_adblock/records.hpp"
#include "wayvane_adblock/stored_list.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wayvane_adblock::compile {

constexpr uint64_t default_rule_limit = 150000;

struct ListText {
    std::string id;
    std::string text; // filtered lines, each followed by "\n"
    SourceFormat format = SourceFormat::Adblock;
    SourcePurpose purpose = SourcePurpose::Ads;
};

struct StoredTexts {
    std::vector<ListText> texts; // readable lists, in list order
    std::vector<std::string> missing; // ids of lists whose file cannot be read, in list order
};

uint64_t input_fingerprint(const Level& level, std::span<const StoredList> lists);

// "webkit-{level key}-{output hash}".
std::string output_version(const Level& level, uint64_t fingerprint, uint64_t limit);

StoredTexts read_stored_lists(std::span<const StoredList> lists);

// Removes every entry of `dir` whose name starts with `prefix`, except `keep`. Failures are ignored.
void remove_stale_outputs(const std::filesystem::path& dir, std::string_view prefix, const std::filesystem::path& keep);

// Converted rules after screening, as the texts they are written with, each group in the engine's order. A rule
// file holds a run of blocking rules, then every exception of the filters, then its share of the important blocks,
// then the level's own exceptions. WebKit lets an exception cancel only the rules before it: so no filter's
// exception cancels an important block, and the level's exceptions still do, as in the engines. The important
// blocks come after all other blocking rules and so fill the last files.
struct ScreenedRules {
    std::vector<std::string> blocking; // block and element-hiding rules
    std::vector<std::string> exceptions; // the filters' exceptions
    std::vector<std::string> important; // blocks of important filters
    std::vector<std::string> level_exceptions; // the engine's document exception, then the same-site exception
};

// Drops what WebKit should not get for this level, puts "*" before domain entries, encodes, and sorts the rules
// into their groups.
[[nodiscard]] std::expected<ScreenedRules, BlockerError> screen_rules(
    std::vector<engine::ConvertedRule> rules, const Level& level);

// The exception for same-site subresource loads that levels without same-site blocking add.
const engine::ContentRule& same_site_exception();

[[nodiscard]] std::expected<ContentRules, BlockerError> compile_content_rules(const std::filesystem::path& cache_dir,
    const Level& level, std::span<const StoredList> lists, uint64_t limit = default_rule_limit);

// The output compiled earlier for these inputs when it is complete on disk; never compiles and takes no lock, so the
// interface thread may ask (it reads one small manifest). An output being replaced reads as absent.
std::optional<ContentRules> cached_content_rules(const std::filesystem::path& cache_dir, const Level& level,
    std::span<const StoredList> lists, uint64_t limit = default_rule_limit);

} // namespace wayvane_adblock::compile
