#include "favicons/favicons.hpp"

#include "favicons/image.hpp"
#include "fixtures/fixture_web.hpp"
#include "qel_async/blocking.hpp"
#include "qel_base/file_io.hpp"
#include "qel_base/number_text.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_part_http/client/client.hpp"
#include "qel_part_http/client/fetch.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/thread_state.hpp"
#include "qel_spec/app_dirs.hpp"
#include "qel_url/url.hpp"
#include "wayvane_model/address.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

namespace qelapp::favicons {

namespace {

struct FaviconState {
    std::map<std::string, std::optional<IconBytes>, std::less<>> cache;
    std::optional<library::Counter> revision;
    // Advanced by every clear: a download started before it stores nothing.
    uint64_t clear_generation { 0 };
    // Shared with the tasks, which take themselves out when they end, whenever that is.
    std::shared_ptr<std::set<uint64_t>> running_tasks = std::make_shared<std::set<uint64_t>>();
    // Candidates that answered with no icon in this run: a site without one is not asked again on each of its pages.
    std::set<std::string, std::less<>> missing;
};

// Past this many, the candidates known to be missing are forgotten, and asked once more as they come.
constexpr size_t missing_limit = 4096;

FaviconState& state()
{
    return qel_reactive::thread_state<FaviconState>();
}

bool is_web_address(std::string_view address)
{
    auto url = qel_url::Url::parse(address);
    return url && (url->scheme() == "http" || url->scheme() == "https");
}

// The first candidate that answers 200 with a body that decodes; each that answers otherwise is noted as missing
// (unless the cache was cleared meanwhile), one that could not be reached or had a server error is not.
qel::Task<std::optional<std::string>> first_decodable_icon(std::vector<std::string> candidates, uint64_t generation)
{
    auto missing = [generation](const std::string& candidate) {
        auto& favicons = state();
        if (favicons.clear_generation != generation)
            return;
        if (favicons.missing.size() >= missing_limit)
            favicons.missing.clear();
        favicons.missing.insert(candidate);
    };
    namespace http = qel_part_http::client;
    auto deadline = std::chrono::steady_clock::now() + icon_time_limit;
    for (const auto& candidate : candidates) {
        if (!is_web_address(candidate))
            continue;
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        http::HttpRequest request;
        request.url = candidate;
        request.total_timeout = std::chrono::duration_cast<http::Duration>(left);
        auto response = co_await http::fetch_with_limit(http::fetch_client(), std::move(request), max_icon_bytes);
        if (!response)
            continue;
        if (response->status != 200 || response->body.empty()) {
            // A server error may pass; a refusal or an empty answer stands.
            if (response->status < 500)
                missing(candidate);
            continue;
        }
        // Decoding and scaling are the bulk of the work: they run on the blocking-work pool, so that no page's icon
        // holds up the interface.
        auto decoding = qel_async::spawn_blocking([body = std::move(response->body)] {
            return normalize_favicon(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        });
        auto png = co_await decoding;
        if (!png)
            continue;
        if (*png)
            co_return std::move(**png);
        missing(candidate);
    }
    co_return std::nullopt;
}

qel::Task<void> favicon_fetch_task(
    std::vector<std::string> candidates, std::string key, TabFavicon tab_favicon, uint64_t generation)
{
    auto png = co_await first_decodable_icon(std::move(candidates), generation);
    auto& favicons = state();
    if (!png || favicons.clear_generation != generation)
        co_return;
    store_favicon(key, *png);
    auto bytes = std::make_shared<const std::string>(std::move(*png));
    favicons.cache.insert_or_assign(key, bytes);
    library::counter_increment(favicon_revision());
    tab_favicon.set(bytes);
}

// Keeps the task's id while it runs, so clearing the cache can stop it.
qel::Task<void> tracked_fetch(std::vector<std::string> candidates, std::string key, TabFavicon tab_favicon,
    uint64_t generation, std::shared_ptr<uint64_t> id, std::shared_ptr<std::set<uint64_t>> running)
{
    struct Untrack {
        std::shared_ptr<uint64_t> id;
        std::shared_ptr<std::set<uint64_t>> running;
        ~Untrack() { running->erase(*id); }
    } untrack { id, running };
    co_await favicon_fetch_task(std::move(candidates), std::move(key), tab_favicon, generation);
}

std::string_view text_member(const qel::JsonValue& entry, std::string_view name)
{
    const qel::JsonValue* member = entry.find(name);
    const std::string* text = member ? member->as_string() : nullptr;
    return text ? std::string_view(*text) : std::string_view();
}

std::optional<int64_t> token_size(std::string_view token)
{
    size_t x = token.find_first_of("xX");
    return qel::parse_integer<int64_t>(token.substr(0, x));
}

} // namespace

library::Counter favicon_revision()
{
    auto& favicons = state();
    if (!favicons.revision)
        favicons.revision = library::create_root_counter();
    return *favicons.revision;
}

std::optional<std::string> favicon_host_key(std::string_view address)
{
    return wayvane_model::normalized_host(address);
}

std::string favicon_file_name(std::string_view host_key)
{
    std::string name;
    name.reserve(host_key.size() + 4);
    for (char c : host_key) {
        bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        name += kept ? c : '_';
    }
    return name + ".png";
}

std::optional<std::filesystem::path> favicon_path(std::string_view host_key)
{
    auto cache = qel_spec::app_cache_dir();
    if (!cache)
        return std::nullopt;
    return *cache / "favicons" / favicon_file_name(host_key);
}

std::optional<IconBytes> page_favicon(std::string_view address)
{
    (void)library::counter_get(favicon_revision());
    auto key = favicon_host_key(address);
    if (!key)
        return std::nullopt;
    auto& cache = state().cache;
    if (auto found = cache.find(*key); found != cache.end())
        return found->second;
    std::optional<IconBytes> bytes;
    if (auto path = favicon_path(*key)) {
        // A file that is not an icon as the cache writes it (cut short, emptied, garbage) counts as none, so the
        // next visit fetches the icon again and replaces it.
        if (auto read = qel::files::read_whole(*path); read && image::is_stored_icon(*read))
            bytes = std::make_shared<const std::string>(std::move(*read));
    }
    state().cache.insert_or_assign(*key, bytes);
    return bytes;
}

std::optional<IconCandidate> icon_link_score(const qel::JsonValue& entry)
{
    const qel::JsonValue* href_value = entry.find("href");
    const std::string* href_text = href_value ? href_value->as_string() : nullptr;
    if (!href_text)
        return std::nullopt;
    std::string href = *href_text;
    if (auto root = fixtures::fixture_root())
        href = wayvane_model::display_url(*root, href);
    std::string_view rel = text_member(entry, "rel");
    std::string_view type = text_member(entry, "type");
    std::string_view sizes = text_member(entry, "sizes");
    if (type.find("svg") != std::string_view::npos || href.ends_with(".svg"))
        return std::nullopt;
    std::optional<int64_t> size;
    size_t at = 0;
    while (at < sizes.size()) {
        size_t start = sizes.find_first_not_of(" \t\n\r\f", at);
        if (start == std::string_view::npos)
            break;
        size_t end = sizes.find_first_of(" \t\n\r\f", start);
        if (end == std::string_view::npos)
            end = sizes.size();
        if (auto parsed = token_size(sizes.substr(start, end - start)))
            size = std::max(size.value_or(*parsed), *parsed);
        at = end;
    }
    int64_t pixels = size.value_or(rel.find("apple-touch") != std::string_view::npos ? 180 : 32);
    int64_t score = pixels < 64 ? pixels : 1000 - pixels;
    return IconCandidate { score, std::move(href) };
}

std::vector<std::string> favicon_candidates(std::string_view address, std::string_view reply)
{
    std::vector<IconCandidate> scored;
    if (auto json = qel::parse_strict_json(reply)) {
        if (const qel::JsonValue* icons = json->find("icons"); icons && icons->as_array()) {
            for (const auto& entry : *icons->as_array()) {
                if (auto candidate = icon_link_score(entry))
                    scored.push_back(std::move(*candidate));
            }
        }
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    std::vector<std::string> hrefs;
    for (auto& candidate : scored)
        hrefs.push_back(std::move(candidate.href));
    if (auto url = qel_url::Url::parse(address); url && (url->scheme() == "http" || url->scheme() == "https"))
        hrefs.push_back(url->origin() + "/favicon.ico");
    hrefs.erase(std::unique(hrefs.begin(), hrefs.end()), hrefs.end());
    return hrefs;
}

void favicon_from_page(TabFavicon tab_favicon, std::string_view address, std::string_view reply, bool private_tab)
{
    auto key = favicon_host_key(address);
    if (!key) {
        tab_favicon.set(std::nullopt);
        return;
    }
    auto known = qel_reactive::untrack([&] { return page_favicon(address); });
    if (known && *known) {
        tab_favicon.set(*known);
        return;
    }
    // Nothing about a private tab's pages reaches the network or the disk.
    if (private_tab)
        return;
    auto& favicons = state();
    auto candidates = favicon_candidates(address, reply);
    std::erase_if(candidates, [&](const std::string& candidate) { return favicons.missing.contains(candidate); });
    if (candidates.empty())
        return;
    auto id = std::make_shared<uint64_t>(0);
    uint64_t task = qel_core::present::spawn_local_task(
        tracked_fetch(std::move(candidates), *key, tab_favicon, favicons.clear_generation, id, favicons.running_tasks));
    if (task != 0 && !qel_core::present::is_task_finished(task)) {
        *id = task;
        favicons.running_tasks->insert(task);
    }
}

void store_favicon(std::string_view host_key, std::string_view png)
{
    auto path = favicon_path(host_key);
    if (!path)
        return;
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    if (error)
        return;
    // A folder standing where the icon goes would refuse it on every visit.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(*path, error)))
        std::filesystem::remove_all(*path, error);
    (void)qel::files::replace_file(*path, png);
}

void clear_favicons()
{
    auto& favicons = state();
    favicons.cache.clear();
    favicons.missing.clear();
    ++favicons.clear_generation;
    std::set<uint64_t> running = std::exchange(*favicons.running_tasks, {});
    for (uint64_t task : running)
        qel_core::present::cancel_task(task);
    if (auto cache = qel_spec::app_cache_dir()) {
        std::error_code ignored;
        std::filesystem::remove_all(*cache / "favicons", ignored);
    }
    library::counter_increment(favicon_revision());
}

size_t favicon_fetches_running()
{
    return state().running_tasks->size();
}

} // namespace qelapp::favicons
