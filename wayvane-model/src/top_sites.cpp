/*
 * Picks the most used sites from the library rows. Visited rows are grouped by host, each group
 * adds up the visit scores of its rows, and one row per group is returned, highest total first.
 * Groups sit in a vector in the order first met, and a map leads from host to position. Bookmarked
 * groups are removed only after the loop, since a later row can still mark a group.
 */
#include "wayvane_model/complete.hpp"

#include "simple_url.hpp"
#include "text.hpp"

#include "qel_url/url.hpp"
#include <algorithm>
#include <unordered_map>

namespace wayvane_model {

namespace {

struct RowSite {
    std::string key;
    bool root_page = false;
};

std::optional<RowSite> row_site(std::string_view url)
{
    auto strip_www = [](std::string host) {
        if (host.size() >= 4 && host.starts_with("www."))
            host.erase(0, 4);
        return host;
    };
    if (auto simple = simple_web_url(url))
        return RowSite { strip_www(std::string(simple->host)),
            (simple->path.empty() || simple->path == "/") && !simple->query };
    auto parsed = qel_url::Url::parse(url);
    if (!parsed)
        return std::nullopt;
    auto host = parsed->host_string();
    // Addresses without a host have no site to be grouped under.
    if (!host || host->empty())
        return std::nullopt;
    return RowSite { strip_www(text::ascii_lowercase(*host)), parsed->pathname() == "/" && !parsed->query() };
}

// `best` and `root` are indices into the rows given to top_sites, not into the groups.
struct SiteGroup {
    std::string key;
    double total = 0;
    bool bookmarked = false;
    size_t best = 0;
    double best_score = 0;
    std::optional<size_t> root;
};

} // namespace

std::vector<LibraryMatch> top_sites(std::span<const LibraryMatch> rows, int64_t now, size_t limit)
{
    std::vector<SiteGroup> groups;
    std::unordered_map<std::string, size_t> by_key;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (row.visits == 0)
            continue;
        auto site = row_site(row.url);
        if (!site)
            continue;
        // The bookmark factor is left out: a bookmarked site never shows here.
        LibraryMatch unmarked_counts { {}, {}, row.last_visit, row.visits, row.typed, false };
        double score = visit_score(unmarked_counts, now);
        // The map stores a position, not a pointer, because the vector may move its elements as it
        // grows. groups.size() is the position the push below will fill.
        auto [found, inserted] = by_key.try_emplace(site->key, groups.size());
        if (inserted) {
            groups.push_back({ site->key, score, row.bookmarked, i, score,
                site->root_page ? std::optional<size_t>(i) : std::nullopt });
            continue;
        }
        auto& group = groups[found->second];
        group.total += score;
        group.bookmarked = group.bookmarked || row.bookmarked;
        // On equal scores the earlier row stays.
        if (score > group.best_score) {
            group.best = i;
            group.best_score = score;
        }
        if (site->root_page)
            group.root = i;
    }
    // The positions in `by_key` are out of date from here on.
    std::erase_if(groups, [](const SiteGroup& group) { return group.bookmarked; });
    std::ranges::stable_sort(groups, [](const SiteGroup& a, const SiteGroup& b) {
        if (a.total != b.total)
            return a.total > b.total;
        // Keys are unique, so equal totals still have a fixed order.
        return a.key < b.key;
    });
    std::vector<LibraryMatch> out;
    // The root page stands for its site even if another page scores higher: a root with 1 and an
    // article with 5 rank the site at 6 and show the root.
    for (size_t i = 0; i < groups.size() && i < limit; ++i)
        out.push_back(rows[groups[i].root.value_or(groups[i].best)]);
    return out;
}

} // namespace wayvane_model
