/*
 * Pins down the built-in list catalog and the pure lookups around it: presets, level words and
 * keys, site keys and configuration queries. A host name is first normalised to a site key, which
 * selects a level directly or through a parent domain. A level yields list ids, and a
 * configuration resolves those ids to sources, taking the catalog before the user's own additions.
 * Orders and key values are compared exactly because they carry meaning: the compile tests expect
 * the level key in the names of stored outputs.
 */
#include "wayvane_adblock/catalog.hpp"

#include <gtest/gtest.h>

using namespace wayvane_adblock;

namespace {

std::vector<std::string> ids_of(std::span<const Source> sources)
{
    std::vector<std::string> out;
    for (const auto& source : sources)
        out.push_back(source.id);
    return out;
}

// The URL is derived from the id, so sources with different ids never share one. Homepage, licence
// and format keep their defaults.
Source added(std::string id, std::string title)
{
    Source source;
    source.id = std::move(id);
    source.title = std::move(title);
    source.urls = { "https://lists.example/" + source.id };
    return source;
}

} // namespace

TEST(Catalog, SixteenListsInOrderEachWithHomePageAndLicence)
{
    auto sources = catalog();
    EXPECT_EQ(ids_of(sources),
        (std::vector<std::string> { "easylist", "easyprivacy", "abp-anti-cv", "adblock-warning-removal",
            "social-blocking", "easylist-cookie", "annoyance-blocking", "adserver-hosts", "easylist-germany",
            "easylist-dutch", "easylist-spanish", "easylist-italy", "easylist-portuguese", "easylist-china",
            "easylist-polish", "liste-fr" }));
    // A second call returns the same storage, so the spans and pointers taken from the catalog go
    // on pointing at it.
    EXPECT_EQ(catalog().data(), sources.data()) << "built once";
    for (const auto& source : sources) {
        EXPECT_TRUE(source.homepage && source.license) << source.id;
        EXPECT_FALSE(source.urls.empty()) << source.id;
        EXPECT_NE(source.purpose, ListPurpose::Security) << source.id;
        bool regional = source.purpose == ListPurpose::Regional;
        // A regional list names exactly one language and any other list none, so a language always
        // marks a regional list.
        EXPECT_EQ(source.languages.size(), regional ? 1u : 0u) << source.id;
    }
    // The indexes follow the order checked above: 0 is easylist, 1 easyprivacy, 5 easylist-cookie,
    // 7 adserver-hosts and 15 liste-fr.
    EXPECT_EQ(sources[0].title, "EasyList");
    EXPECT_EQ(sources[0].urls.size(), 2u) << "primary and mirror";
    EXPECT_EQ(sources[1].urls.size(), 2u);
    EXPECT_EQ(sources[2].title, "ABP Anti-Circumvention Filter List");
    EXPECT_EQ(sources[2].license, "GPL-3.0");
    EXPECT_EQ(sources[5].title, "Easylist Cookie List");
    EXPECT_EQ(sources[5].purpose, ListPurpose::Cookies);
    EXPECT_EQ(sources[7].format, ListFormat::Hosts);
    EXPECT_EQ(*sources[7].license, "No license published; terms at " + *sources[7].homepage);
    EXPECT_EQ(sources[15].title, "Liste FR");
    EXPECT_EQ(sources[15].languages, std::vector<std::string> { "fr" });
    EXPECT_EQ(purpose_word(ListPurpose::Annoyances), "annoyances");
    EXPECT_EQ(format_word(ListFormat::Hosts), "hosts");
}

TEST(Catalog, PresetsOfEachLevel)
{
    EXPECT_TRUE(preset_ids(Level::off()).empty());
    EXPECT_EQ(preset_ids(Level::light()), (std::vector<std::string> { "easyprivacy", "social-blocking" }));
    std::vector<std::string> strong { "easylist", "abp-anti-cv", "adblock-warning-removal", "easyprivacy",
        "social-blocking" };
    EXPECT_EQ(preset_ids(Level::strong()), strong);
    // Aggressive is Strong with two more ids at the end, so the same vector is extended for the
    // next comparison.
    strong.push_back("adserver-hosts");
    strong.push_back("easylist-cookie");
    EXPECT_EQ(preset_ids(Level::aggressive()), strong);
    CustomLevel custom { { "b", "zz-unknown", "b" }, true, false };
    EXPECT_EQ(preset_ids(Level::custom(custom)), custom.sources) << "duplicates and unknown ids kept";

    // The negated "or" demands that both flags be false: neither Light blocks documents nor Strong
    // same-site loads.
    EXPECT_FALSE(Level::light().document_blocking() || Level::strong().same_site_blocking());
    EXPECT_TRUE(Level::aggressive().document_blocking() && Level::aggressive().same_site_blocking());
    EXPECT_TRUE(Level::custom(custom).document_blocking());
    EXPECT_FALSE(Level::custom(custom).same_site_blocking());
    EXPECT_EQ(Level(), Level::light());
}

TEST(Catalog, EachLevelKindHasOneWordThatReadsBackAsIt)
{
    using Kind = Level::Kind;
    // Goes from kind to word and back for all five kinds, so two kinds sharing a word would fail
    // here.
    for (Kind kind : { Kind::Off, Kind::Light, Kind::Strong, Kind::Aggressive, Kind::Custom }) {
        EXPECT_EQ(level_kind_of_word(level_word(kind)), kind) << level_word(kind);
        EXPECT_EQ(level_of_kind(kind).kind(), kind) << level_word(kind);
    }
    EXPECT_EQ(level_of_kind(Kind::Custom, { { "a" }, true, false }), Level::custom({ { "a" }, true, false }));
    // Words match exactly: no other letter case, no trailing space, and no level key, although a
    // key begins with the word "custom".
    for (std::string_view word : { "Strong", "LIGHT", "", "custom ", "custom-b4eb6fed" })
        EXPECT_FALSE(level_kind_of_word(word)) << word;
}

TEST(Catalog, LevelKeys)
{
    EXPECT_EQ(level_key(Level::off()), "off");
    EXPECT_EQ(level_key(Level::light()), "light");
    EXPECT_EQ(level_key(Level::strong()), "strong");
    EXPECT_EQ(level_key(Level::aggressive()), "aggressive");
    // A custom level has no fixed name, so its key is "custom-" and eight hex digits drawn from
    // its ids and flags. Even the empty one has a definite key.
    EXPECT_EQ(level_key(Level::custom({})), "custom-b4eb6fed");
    EXPECT_EQ(level_key(Level::custom({ { "easylist" }, false, false })), "custom-d059eaa1");

    // Order and options matter, for equality and for the key.
    Level ab = Level::custom({ { "a", "b" }, false, false });
    Level ba = Level::custom({ { "b", "a" }, false, false });
    Level ab_doc = Level::custom({ { "a", "b" }, true, false });
    Level ab_site = Level::custom({ { "a", "b" }, false, true });
    EXPECT_NE(ab, ba);
    EXPECT_NE(level_key(ab), level_key(ba));
    EXPECT_NE(level_key(ab), level_key(ab_doc));
    EXPECT_NE(level_key(ab_doc), level_key(ab_site));
    // Each id ends with a zero byte, so ("ab") and ("a", "b") differ.
    EXPECT_NE(level_key(Level::custom({ { "ab" }, false, false })), level_key(ab));
    EXPECT_EQ(ab, Level::custom({ { "a", "b" }, false, false }));
}

TEST(Catalog, SiteKeys)
{
    struct Case {
        std::string_view host;
        std::string_view key;
    };
    const Case cases[] = {
        { "  WWW.Shop.TEST..  ", "shop.test" }, { "www.", "www" }, { "www.test", "test" }, { "...", "" },
        { "\xC3\x84rger.TEST", "\xC3\x84rger.test" }, // non-ASCII letters keep their case
        { "\xE2\x80\x83host\xE2\x80\x83", "host" }, // Unicode white space
    };
    for (const auto& c : cases)
        EXPECT_EQ(site_key(c.host), c.key) << c.host;
}

TEST(Catalog, SiteLookupClimbsToParentDomains)
{
    SiteLevels sites { { "shop.test", Level::strong() } };
    EXPECT_EQ(site_level_for_host(sites, "a.shop.test"), Level::strong());
    EXPECT_EQ(site_level_for_host(sites, "SHOP.test."), Level::strong());
    EXPECT_EQ(site_level_for_host(sites, "shop.example"), std::nullopt);
    // The climb drops whole labels: "noshop.test" goes on to "test" and never meets "shop.test",
    // though it ends in those letters.
    EXPECT_EQ(site_level_for_host(sites, "noshop.test"), std::nullopt);

    // The nearest entry wins: a.shop.test meets shop.test before test, while other.test finds only
    // test.
    SiteLevels nested { { "test", Level::off() }, { "shop.test", Level::light() } };
    EXPECT_EQ(site_level_for_host(nested, "a.shop.test"), Level::light());
    EXPECT_EQ(site_level_for_host(nested, "other.test"), Level::off());

    SiteLevels edited = sites;
    // A host whose key is empty adds no entry, and removing a site that has none changes nothing,
    // so the map stays equal to its copy.
    site_key_edit(edited, "  ...  ", Level::off());
    site_key_edit(edited, "nothing.test", std::nullopt);
    EXPECT_EQ(edited, sites);
    // The host is normalised before the edit, so this replaces the level of shop.test and does not
    // add a second entry beside it.
    site_key_edit(edited, "WWW.Shop.Test", Level::aggressive());
    EXPECT_EQ(edited, (SiteLevels { { "shop.test", Level::aggressive() } }));
    site_key_edit(edited, "shop.test.", std::nullopt);
    EXPECT_TRUE(edited.empty());
}

TEST(Catalog, ConfigurationLookups)
{
    BlockerConfig config;
    // The second source reuses a catalog id on purpose, to show that an added source cannot take
    // the place of a built-in one.
    config.added = { added("mine", "My list"), added("easylist", "Shadow") };
    config.extra = { "easyprivacy", "mine" };
    EXPECT_EQ(find_source(config, "easylist")->title, "EasyList") << "the catalog wins";
    EXPECT_EQ(find_source(config, "mine")->title, "My list");
    EXPECT_EQ(find_source(config, "nowhere"), std::nullopt);

    std::vector<std::string> titles;
    for (auto id : { "easylist", "nowhere", "easyprivacy" }) {
        if (auto title = source_title(config, id))
            titles.push_back(*title);
    }
    EXPECT_EQ(titles, (std::vector<std::string> { "EasyList", "EasyPrivacy" }));

    EXPECT_TRUE(ids_for_level(config, Level::off()).empty());
    // easyprivacy is both preset and extra but keeps its one place in the preset; mine is new and
    // goes to the end. For Off the extras are not applied either.
    EXPECT_EQ(
        ids_for_level(config, Level::light()), (std::vector<std::string> { "easyprivacy", "social-blocking", "mine" }));

    config.level = Level::off();
    config.sites = { { "a.test", Level::off() }, { "b.test", Level::light() }, { "c.test", Level::light() } };
    // Off needs no lists and is left out, and the two sites on Light count once.
    EXPECT_EQ(levels_in_use(config), std::vector<Level> { Level::light() });
    config.level = Level::strong();
    EXPECT_EQ(levels_in_use(config), (std::vector<Level> { Level::strong(), Level::light() }));

    // Every needed list once, in first-need order; unknown ids are left out.
    config.extra = { "unknown-id" };
    config.level = Level::light();
    // mine is new here, easyprivacy is already needed by Light, and ghost has no source, so this
    // site adds a single list.
    config.sites = { { "a.test", Level::custom({ { "mine", "easyprivacy", "ghost" }, false, false }) } };
    EXPECT_EQ(
        ids_of(sources_for_config(config)), (std::vector<std::string> { "easyprivacy", "social-blocking", "mine" }));
    config.level = Level::off();
    // With the sites gone and the level Off nothing is needed, even though an extra id is still
    // set.
    config.sites.clear();
    EXPECT_TRUE(sources_for_config(config).empty());
}
