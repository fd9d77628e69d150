/*
 * Turns a blocker configuration into stored lists, built engines and content rules, and admits a
 * custom list by its address. prepare_config downloads the lists that have no file yet and then
 * builds engines level by level, so the builds run after the new files are written. The two
 * content-rule functions start from the same stored lists, one compiling in a blocking job and one
 * asking the cache directly. fetch_added_list checks an address, derives a source from it and runs
 * it through update_lists, then reads the results back from the shared blocker.
 */
#include "wayvane_adblock/stage.hpp"

#include "wayvane_adblock/compile/compile.hpp"
#include "wayvane_adblock/list_text.hpp"
#include "wayvane_adblock/update/download.hpp"
#include "wayvane_adblock/update/state_file.hpp"

#include "blocking_job.hpp"
#include "file_io.hpp"

#include "qel_base/hash.hpp"
#include "qel_base/utf8.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

namespace wayvane_adblock {

namespace {

bool is_stored_file(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

// A failed download does not stop the staging: the engines are built from what is stored, and the
// gaps appear in report.missing.
qel::Task<StageReport> prepare_config(std::shared_ptr<ContentBlocker> blocker, BlockerConfig config)
{
    std::vector<Level> levels = levels_in_use(config);
    blocker->pin_levels(levels);
    std::vector<Source> sources = sources_for_config(config);
    // Lists with a file on disk are dropped, however old, so the forced update below fetches just
    // the absent ones, even those still waiting out a failure backoff.
    std::erase_if(sources,
        [&](const Source& source) { return is_stored_file(list_file_path(blocker->cache_folder(), source.id)); });
    DownloadPass pass;
    {
        auto download = update_lists(blocker, std::move(sources), true);
        pass = co_await download;
    }
    StageReport report { std::move(pass.results), {}, std::nullopt };
    for (const auto& level : levels) {
        auto step = build_level_engines(blocker, config, level);
        if (auto error = co_await step)
            report.error = error->text();
        // A list used by two levels can be missing from both, so ids are merged and reported once.
        auto [stored, missing] = blocker->stored_lists(config, level);
        for (auto& id : missing) {
            if (std::find(report.missing.begin(), report.missing.end(), id) == report.missing.end())
                report.missing.push_back(std::move(id));
        }
    }
    co_return report;
}

qel::Task<std::expected<ContentRules, BlockerError>> content_rules_for_level(
    std::shared_ptr<ContentBlocker> blocker, BlockerConfig config, Level level)
{
    auto [stored, missing] = blocker->stored_lists(config, level);
    if (level.is_off() || stored.empty())
        co_return ContentRules { "empty", {} };
    auto job = detail::run_blocking(
        [folder = blocker->cache_folder(), level, stored = std::move(stored), limit = blocker->max_rules()] {
            return compile::compile_content_rules(folder, level, stored, limit);
        });
    auto result = co_await job;
    // An empty outer optional means the job did not run; otherwise the compiler's own rules or
    // error pass through.
    if (!result)
        co_return std::unexpected(BlockerError { BlockerError::Kind::JobLost, {} });
    co_return std::move(*result);
}

// Uses the same folder, level, lists, limit and "empty" shortcut as content_rules_for_level. Keep
// the two in step, or the lookup would ask for other rules than were compiled.
std::optional<ContentRules> compiled_content_rules_for_level(
    const ContentBlocker& blocker, const BlockerConfig& config, const Level& level)
{
    auto [stored, missing] = blocker.stored_lists(config, level);
    if (level.is_off() || stored.empty())
        return ContentRules { "empty", {} };
    return compile::cached_content_rules(blocker.cache_folder(), level, stored, blocker.max_rules());
}

std::optional<std::string> checked_list_address(std::string_view address)
{
    constexpr std::string_view scheme = "https://";
    std::string_view a = qel::utf8::trim(address);
    if (!a.starts_with(scheme) || qel::utf8::contains_white_space(a))
        return std::nullopt;
    std::string_view rest = a.substr(scheme.size());
    if (rest.substr(0, rest.find_first_of("#/?")).empty())
        return std::nullopt;
    return std::string(a);
}

Source source_for_address(std::string_view address)
{
    Source source;
    // The id depends on the exact bytes of the address, so the same address maps to the same list
    // file and state. Callers pass the trimmed form, which keeps the id equal to the one
    // custom_source derives.
    source.id = fmt::format("custom-{:016x}", qel::fnv1a64(address));
    source.title = std::string(address);
    source.urls = { std::string(address) };
    source.format = SourceFormat::Adblock;
    source.purpose = SourcePurpose::Ads;
    return source;
}

qel::Task<std::expected<std::pair<Source, ListState>, std::string>> fetch_added_list(
    std::shared_ptr<ContentBlocker> blocker, std::string address)
{
    auto checked = checked_list_address(address);
    if (!checked)
        co_return std::unexpected(std::string(bad_list_address));
    Source source = source_for_address(*checked);
    DownloadPass pass;
    {
        auto download = update_lists(blocker, { source }, true);
        pass = co_await download;
    }
    if (pass.results.empty())
        co_return std::unexpected(std::string("the list was not downloaded"));
    const UpdateOutcome& outcome = pass.results.front().second;
    if (outcome.kind == UpdateOutcome::Kind::Failed)
        co_return std::unexpected(outcome.error);
    if (outcome.kind == UpdateOutcome::Kind::NotDue)
        co_return std::unexpected(std::string("the list was not downloaded"));
    ListState state = blocker->list_state(source.id).value_or(ListState {});
    auto job = detail::run_blocking([path = list_file_path(blocker->cache_folder(), source.id)] {
        std::optional<std::string> title;
        if (auto text = detail::read_whole_file(path))
            title = list_title(*text);
        return title;
    });
    // The outer optional is empty if the job was lost, the inner one if the file could not be read
    // or gave no title; in both cases the address stays as the title.
    if (auto title = co_await job; title && *title)
        source.title = std::move(**title);
    co_return std::pair { std::move(source), std::move(state) };
}

} // namespace wayvane_adblock
