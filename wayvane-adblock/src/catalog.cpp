/*
 * Holds the built-in table of filter lists and works out which lists a blocker configuration
 * needs. `sources_for_config` drives the main path: it gathers the default and per-site levels,
 * expands each into list ids from its preset plus the configured extras, then resolves the ids
 * against the table and the configuration's own sources. Per-site levels are stored and looked up
 * under a normalised host, so edits and lookups must both go through `site_key`. The other
 * functions turn purposes, formats and levels into words and keys. The table is the one piece of
 * shared state, and it is not changed once built.
 */
#include "wayvane_adblock/catalog.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/hash.hpp"
#include "qel_base/utf8.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace wayvane_adblock {

namespace {

constexpr std::string_view easylist_home = "https://easylist.to/";
constexpr std::string_view easylist_license = "GPL-3.0 or CC BY-SA 3.0 (https://easylist.to/pages/licence.html)";
constexpr std::string_view cc_by_license = "CC BY 3.0 (https://creativecommons.org/licenses/by/3.0/)";
constexpr std::string_view cc_by_sa_license = "CC BY-SA 3.0 (https://creativecommons.org/licenses/by-sa/3.0/)";
constexpr std::string_view adserver_home = "https://pgl.yoyo.org/adservers/";

Source make_source(std::string_view id, std::string_view title, ListPurpose purpose, ListFormat format,
    std::vector<std::string> urls, std::string_view homepage, std::string license,
    std::vector<std::string> languages = {})
{
    return Source { std::string(id), std::string(title), purpose, format, std::move(urls), std::string(homepage),
        std::move(license), std::move(languages) };
}

// Regional lists share one download host, so an entry gives just the file name. Homepage and
// license default to EasyList's, and a list published elsewhere overrides them.
Source regional(std::string_view id, std::string_view title, std::string_view file, std::string_view language,
    std::string_view homepage = easylist_home, std::string_view license = easylist_license)
{
    return make_source(id, title, ListPurpose::Regional, ListFormat::Adblock,
        { fmt::format("https://easylist-downloads.adblockplus.org/{}", file) }, homepage, std::string(license),
        { std::string(language) });
}

// The order here is the order `catalog` exposes. Ids must stay unique, since `find_source` stops
// at the first match, and must agree with the ids spelled out in `preset_ids`.
std::vector<Source> build_catalog()
{
    using P = ListPurpose;
    using F = ListFormat;
    std::vector<Source> out;
    out.push_back(make_source("easylist", "EasyList", P::Ads, F::Adblock,
        { "https://easylist.to/easylist/easylist.txt", "https://easylist-downloads.adblockplus.org/easylist.txt" },
        easylist_home, std::string(easylist_license)));
    out.push_back(make_source("easyprivacy", "EasyPrivacy", P::Privacy, F::Adblock,
        { "https://easylist.to/easylist/easyprivacy.txt",
            "https://easylist-downloads.adblockplus.org/easyprivacy.txt" },
        easylist_home, std::string(easylist_license)));
    out.push_back(make_source("abp-anti-cv", "ABP Anti-Circumvention Filter List", P::Ads, F::Adblock,
        { "https://easylist-downloads.adblockplus.org/abp-filters-anti-cv.txt" },
        "https://github.com/abp-filters/abp-filters-anti-cv", "GPL-3.0"));
    out.push_back(make_source("adblock-warning-removal", "Adblock Warning Removal List", P::Ads, F::Adblock,
        { "https://easylist-downloads.adblockplus.org/antiadblockfilters.txt" },
        "https://github.com/easylist/antiadblockfilters", std::string(easylist_license)));
    out.push_back(make_source("social-blocking", "Fanboy's Social Blocking List", P::Social, F::Adblock,
        { "https://easylist.to/easylist/fanboy-social.txt" }, easylist_home, std::string(cc_by_license)));
    out.push_back(make_source("easylist-cookie", "Easylist Cookie List", P::Cookies, F::Adblock,
        { "https://secure.fanboy.co.nz/fanboy-cookiemonster.txt" }, easylist_home, std::string(cc_by_license)));
    out.push_back(make_source("annoyance-blocking", "Fanboy's Annoyance List", P::Annoyances, F::Adblock,
        { "https://secure.fanboy.co.nz/fanboy-annoyance.txt" }, easylist_home, std::string(cc_by_license)));
    // The one entry in hosts format; the others, regional ones included, are Adblock filter lists.
    out.push_back(make_source("adserver-hosts", "Peter Lowe's Ad and tracking server list", P::Ads, F::Hosts,
        { "https://pgl.yoyo.org/adservers/serverlist.php?hostformat=hosts&showintro=0&mimetype=plaintext" },
        adserver_home, fmt::format("No license published; terms at {}", adserver_home)));
    out.push_back(regional("easylist-germany", "EasyList Germany", "easylistgermany.txt", "de"));
    out.push_back(regional("easylist-dutch", "EasyList Dutch", "easylistdutch.txt", "nl"));
    out.push_back(regional("easylist-spanish", "EasyList Spanish", "easylistspanish.txt", "es"));
    out.push_back(regional("easylist-italy", "EasyList Italy", "easylistitaly.txt", "it"));
    out.push_back(regional("easylist-portuguese", "EasyList Portuguese", "easylistportuguese.txt", "pt"));
    out.push_back(regional(
        "easylist-china", "EasyList China", "easylistchina.txt", "zh", "https://github.com/easylist/easylistchina"));
    out.push_back(regional("easylist-polish", "EasyList Polish", "easylistpolish.txt", "pl"));
    // Overrides both defaults, whereas the China entry above replaces the homepage and keeps the
    // EasyList license.
    out.push_back(regional(
        "liste-fr", "Liste FR", "liste_fr.txt", "fr", "https://github.com/easylist/listefr", cc_by_sa_license));
    return out;
}

} // namespace

std::string_view purpose_word(ListPurpose purpose)
{
    switch (purpose) {
    case ListPurpose::Privacy:
        return "privacy";
    case ListPurpose::Ads:
        return "ads";
    case ListPurpose::Cookies:
        return "cookies";
    case ListPurpose::Annoyances:
        return "annoyances";
    case ListPurpose::Social:
        return "social";
    case ListPurpose::Regional:
        return "regional";
    case ListPurpose::Security:
        return "security";
    }
    // Reached only by a value outside the enumerators; the switch has no default case.
    return "ads";
}

std::string_view format_word(ListFormat format)
{
    return format == ListFormat::Hosts ? "hosts" : "adblock";
}

Level Level::custom(CustomLevel custom)
{
    Level level(Kind::Custom);
    level.m_custom = std::move(custom);
    return level;
}

// True for the aggressive preset, or for a custom level that asks for it. `m_custom` counts only
// when the kind is Custom. The rule compiler drops the engine's first-party document exception
// when this holds.
bool Level::document_blocking() const
{
    return m_kind == Kind::Aggressive || (m_kind == Kind::Custom && m_custom.document_blocking);
}

// When this is false, the rule compiler adds an exception that lets first-party subresources load.
bool Level::same_site_blocking() const
{
    return m_kind == Kind::Aggressive || (m_kind == Kind::Custom && m_custom.same_site_blocking);
}

std::string_view level_word(Level::Kind kind)
{
    switch (kind) {
    case Level::Kind::Off:
        return "off";
    case Level::Kind::Light:
        return "light";
    case Level::Kind::Strong:
        return "strong";
    case Level::Kind::Aggressive:
        return "aggressive";
    case Level::Kind::Custom:
        return "custom";
    }
    return "light";
}

std::string_view level_word(const Level& level)
{
    return level_word(level.kind());
}

// Inverts `level_word` by trying each kind, so the two cannot drift apart. The match is exact and
// case-sensitive: "strong" is found, "Strong" gives none. A new kind must be added to this list
// too, or its word will not be recognised.
std::optional<Level::Kind> level_kind_of_word(std::string_view word)
{
    for (auto kind :
        { Level::Kind::Off, Level::Kind::Light, Level::Kind::Strong, Level::Kind::Aggressive, Level::Kind::Custom }) {
        if (level_word(kind) == word)
            return kind;
    }
    return std::nullopt;
}

// `custom` is used for the Custom kind and ignored for the rest. An out-of-range kind ends up as
// light, matching the fallback of `level_word`.
Level level_of_kind(Level::Kind kind, CustomLevel custom)
{
    switch (kind) {
    case Level::Kind::Off:
        return Level::off();
    case Level::Kind::Strong:
        return Level::strong();
    case Level::Kind::Aggressive:
        return Level::aggressive();
    case Level::Kind::Custom:
        return Level::custom(std::move(custom));
    case Level::Kind::Light:
        break;
    }
    return Level::light();
}

// Presets use their plain word as the key. A custom level gets a hash of its settings, so changing
// its sources or options gives it a different key; the rule compiler builds output names from it.
std::string level_key(const Level& level)
{
    const auto* custom = level.custom();
    if (!custom)
        return std::string(level_word(level));
    uint64_t h = qel::fnv1a64_offset_basis;
    // The zero byte after each id marks where it ends: without it, "ab", "c" and "a", "bc" would
    // hash alike. Its length is passed explicitly because a view built from the literal alone
    // would be empty. The order of the sources also affects the hash.
    for (const auto& id : custom->sources)
        h = qel::fnv1a64(std::string_view("\0", 1), qel::fnv1a64(id, h));
    char options[2] = { char(custom->document_blocking ? 1 : 0), char(custom->same_site_blocking ? 1 : 0) };
    h = qel::fnv1a64(std::string_view(options, 2), h);
    // Keeps the low 32 bits, padded to eight hex digits, so the key has a fixed width.
    return fmt::format("custom-{:08x}", uint32_t(h));
}

// Each preset contains the one below it: light's two lists are in strong, and strong's five are in
// aggressive. Lists named in no preset, such as the regional ones, come in through a custom level
// or the configured extras.
std::vector<SourceId> preset_ids(const Level& level)
{
    switch (level.kind()) {
    case Level::Kind::Off:
        return {};
    case Level::Kind::Light:
        return { "easyprivacy", "social-blocking" };
    case Level::Kind::Strong:
        return { "easylist", "abp-anti-cv", "adblock-warning-removal", "easyprivacy", "social-blocking" };
    case Level::Kind::Aggressive:
        return { "easylist", "abp-anti-cv", "adblock-warning-removal", "easyprivacy", "social-blocking",
            "adserver-hosts", "easylist-cookie" };
    case Level::Kind::Custom:
        return level.custom()->sources;
    }
    return {};
}

std::string site_key(std::string_view host)
{
    std::string_view trimmed = qel::utf8::trim(host);
    while (trimmed.ends_with('.'))
        trimmed.remove_suffix(1);
    std::string key = qel::ascii_lowercase(trimmed);
    if (key.size() > 4 && key.starts_with("www."))
        key.erase(0, 4);
    return key;
}

std::optional<Level> site_level_for_host(const SiteLevels& sites, std::string_view host)
{
    std::string key = site_key(host);
    std::string_view k = key;
    while (true) {
        if (auto found = sites.find(std::string(k)); found != sites.end())
            return found->second;
        size_t dot = k.find('.');
        if (dot == std::string_view::npos)
            return std::nullopt;
        // Cutting at a dot keeps the match on whole labels, so "notexample.com" never matches an
        // entry for "example.com".
        k.remove_prefix(dot + 1);
    }
}

// Without a level the entry is removed, and the host falls back to a parent domain's entry if
// there is one. A host that normalises to nothing is ignored.
void site_key_edit(SiteLevels& sites, std::string_view host, std::optional<Level> level)
{
    std::string key = site_key(host);
    if (key.empty())
        return;
    if (level)
        sites.insert_or_assign(std::move(key), std::move(*level));
    else
        sites.erase(key);
}

std::span<const Source> catalog()
{
    // A function-local static is initialised exactly once, other threads waiting for it. Never destroyed: a list
    // job still running on a worker while the process exits reads it after main has returned.
    static const std::vector<Source>* sources = new std::vector<Source>(build_catalog());
    return *sources;
}

// Built-in sources are searched first, so an added source that reuses a built-in id is never
// returned. The result is a copy, which callers may move from.
std::optional<Source> find_source(const BlockerConfig& config, std::string_view id)
{
    for (const auto& source : catalog()) {
        if (source.id == id)
            return source;
    }
    for (const auto& source : config.added) {
        if (source.id == id)
            return source;
    }
    return std::nullopt;
}

std::optional<std::string> source_title(const BlockerConfig& config, std::string_view id)
{
    if (auto source = find_source(config, id))
        return std::move(source->title);
    return std::nullopt;
}

// Extras follow the level's own ids, skipping those already present: light with extras
// "easyprivacy" and "easylist-dutch" gives "easyprivacy", "social-blocking", "easylist-dutch". Off
// yields nothing, even when extras are configured.
std::vector<SourceId> ids_for_level(const BlockerConfig& config, const Level& level)
{
    if (level.is_off())
        return {};
    std::vector<SourceId> ids = preset_ids(level);
    for (const auto& id : config.extra) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    return ids;
}

// Distinct levels that block something, the default first and then those of the sites. Off is left
// out because it needs no lists.
std::vector<Level> levels_in_use(const BlockerConfig& config)
{
    std::vector<Level> out;
    auto take = [&](const Level& level) {
        if (!level.is_off() && std::find(out.begin(), out.end(), level) == out.end())
            out.push_back(level);
    };
    take(config.level);
    for (const auto& [key, level] : config.sites)
        take(level);
    return out;
}

// The union of the lists for all levels in use, each id once, in order of first appearance. With
// light as default and strong on one site, "easyprivacy" and "social-blocking" come first,
// followed by strong's other three.
std::vector<Source> sources_for_config(const BlockerConfig& config)
{
    std::vector<Source> out;
    for (const auto& level : levels_in_use(config)) {
        for (const auto& id : ids_for_level(config, level)) {
            if (std::any_of(out.begin(), out.end(), [&](const Source& s) { return s.id == id; }))
                continue;
            // An id that neither the catalog nor the added sources know is skipped without an
            // error.
            if (auto source = find_source(config, id))
                out.push_back(std::move(*source));
        }
    }
    return out;
}

} // namespace wayvane_adblock
