/*
 * Checks how the blocking level, the custom configuration and the levels of single sites are read
 * from the preference entries and written back. The level is stored as one word, while the lists
 * and flags of a custom level sit under a key of their own, so choosing a preset does not lose
 * them. The tests seed entries, call a writer, settle, and then look at the parsed values, and in
 * places at the raw stored text.
 */
#include "adblock/levels.hpp"
#include "adblock_fixture.hpp"
#include "settings/prefs.hpp"

#include <gtest/gtest.h>

namespace qelapp::adblock {
namespace {

using testing::with_blocking_prefs;
using wayvane_adblock::CustomLevel;

TEST(BlockingLevels, TheLevelWordReadsWithItsFallbacks)
{
    struct Case {
        std::string word;
        Level expected;
    };
    // The match is exact. An empty word, a different case such as "Strong", and an unknown word
    // all read as Light, not as Off.
    std::vector<Case> cases {
        { "off", Level::off() },
        { "light", Level::light() },
        { "strong", Level::strong() },
        { "aggressive", Level::aggressive() },
        { "", Level::light() },
        { "Strong", Level::light() },
        { "banana", Level::light() },
    };
    for (const auto& c : cases) {
        with_blocking_prefs({ { "wayvane.blocking.level", c.word } }, [&](auto&) {
            EXPECT_EQ(blocking_level_untracked(), c.expected) << c.word;
            EXPECT_EQ(current_blocking_level(), c.expected) << c.word;
        });
    }
    EXPECT_EQ(blocking_level_label(BlockingLevel::Off), "blocking_off");
    EXPECT_EQ(blocking_level_label(BlockingLevel::Custom), "blocking_custom");
    // The label goes through the same fallback as the level, so a word that cannot be read is
    // shown as Light.
    with_blocking_prefs({ { "wayvane.blocking.level", "nonsense" } },
        [](auto&) { EXPECT_EQ(current_blocking_level_label(), "blocking_light"); });
}

TEST(BlockingLevels, CustomTakesItsListsFromTheCustomPreferenceAndAnUnreadableOneIsTheDefault)
{
    with_blocking_prefs(
        { { "wayvane.blocking.level", "custom" },
            { "wayvane.blocking.custom", R"({"sources":["easylist","easyprivacy"],"same_site_blocking":true})" } },
        [](auto&) {
            // The stored text does not mention document blocking, and a missing flag reads as
            // false. In CustomLevel the document flag comes before the same-site flag, hence
            // false, true.
            EXPECT_EQ(
                blocking_level_untracked(), Level::custom(CustomLevel { { "easylist", "easyprivacy" }, false, true }));
            EXPECT_TRUE(level_same_site_blocking());
            EXPECT_FALSE(level_document_blocking());
            EXPECT_TRUE(blocking_preset_includes_untracked("easyprivacy"));
            // "easylis" is only the beginning of a stored id; the lookup has to compare whole ids.
            EXPECT_FALSE(blocking_preset_includes_untracked("easylis"));
        });
    with_blocking_prefs(
        { { "wayvane.blocking.level", "custom" }, { "wayvane.blocking.custom", "{\"sources\":" } }, [](auto& prefs) {
            // The level word itself is readable, so the level stays Custom with a default
            // configuration and does not fall back to Light.
            EXPECT_EQ(blocking_level_untracked(), Level::custom(CustomLevel {}));
            EXPECT_EQ(custom_lists_untracked(), CustomLists {});
            // The unreadable text stays until the next write.
            EXPECT_EQ(prefs.entries["wayvane.blocking.custom"], "{\"sources\":");
        });
}

TEST(BlockingLevels, SwitchingAListMakesTheLevelCustomFromThePresetInEffect)
{
    with_blocking_prefs({ { "wayvane.blocking.level", "strong" } }, [](auto& prefs) {
        auto strong = wayvane_adblock::preset_ids(Level::strong());
        // With a single list in the preset, rest would be empty and the order checked below would
        // prove nothing.
        ASSERT_GE(strong.size(), 2u);
        std::string first = strong.front();
        // Taking the first list makes the later move visible: from a, b, c it leaves b, c, and
        // switching a on again gives b, c, a.
        set_list_enabled(first, false);
        testing::settle_blocking();
        std::vector<std::string> rest(strong.begin() + 1, strong.end());
        EXPECT_EQ(prefs.entries["wayvane.blocking.level"], "custom");
        // The two false flags are Strong's own, copied along with the remaining lists.
        EXPECT_EQ(blocking_level_untracked(), Level::custom(CustomLevel { rest, false, false }));
        EXPECT_EQ(current_blocking_level_label(), "blocking_custom");

        // Switched on again it comes last, and twice leaves it there once.
        set_list_enabled(first, true);
        // Called again before anything has settled, so the second call must already see the first
        // one's write or the id would be listed twice.
        set_list_enabled(first, true);
        testing::settle_blocking();
        rest.push_back(first);
        EXPECT_EQ(custom_lists_untracked().sources, rest);

        // A preset chosen later keeps the custom configuration for a return to Custom.
        set_blocking_level_kind(BlockingLevel::Strong);
        testing::settle_blocking();
        EXPECT_EQ(blocking_level_untracked(), Level::strong());
        EXPECT_EQ(custom_lists_untracked().sources, rest);
    });
}

TEST(BlockingLevels, OptionsCopyTheLevelsFlagsUnlessGiven)
{
    with_blocking_prefs({ { "wayvane.blocking.level", "aggressive" } }, [](auto&) {
        // An option given as nullopt takes its value from the level in effect. Here document
        // blocking is set to false and same-site blocking stays true, as in Aggressive.
        set_blocking_options(false, std::nullopt);
        testing::settle_blocking();
        auto level = blocking_level_untracked();
        // custom() gives null for a level that is not Custom, so this must stop the test before
        // the pointer is used.
        ASSERT_NE(level.custom(), nullptr);
        EXPECT_EQ(level.custom()->sources, wayvane_adblock::preset_ids(Level::aggressive()));
        EXPECT_FALSE(level.document_blocking());
        EXPECT_TRUE(level.same_site_blocking());
    });
}

TEST(BlockingLevels, RemovingAnAddedListSwitchesItOffAndForgetsIt)
{
    with_blocking_prefs({ { "wayvane.blocking.level", "light" } }, [](auto&) {
        CustomLists lists;
        auto added = wayvane_adblock::Source { "custom-1", "Mine", wayvane_adblock::SourcePurpose::Ads,
            wayvane_adblock::SourceFormat::Adblock, { "https://lists.example/mine.txt" }, {}, {}, {} };
        lists.added.push_back(added);
        // Storing the list only makes it known. The next call puts its id among the sources and
        // turns Light into a custom level.
        store_custom_lists(lists);
        set_list_enabled("custom-1", true);
        testing::settle_blocking();
        ASSERT_TRUE(blocking_preset_includes_untracked("custom-1"));

        remove_added_list("custom-1");
        testing::settle_blocking();
        // The removal has to clear both places, the id in the sources and the entry in added. The
        // level remains Custom even though Light's lists are what is left.
        EXPECT_FALSE(blocking_preset_includes_untracked("custom-1"));
        EXPECT_TRUE(custom_lists_untracked().added.empty());
        EXPECT_EQ(blocking_level_kind(), BlockingLevel::Custom);
    });
}

TEST(BlockingLevels, SiteLevelsAreKeyedByNormalisedHostAndWrittenInKeyOrder)
{
    with_blocking_prefs({}, [](auto& prefs) {
        // The key is the host alone: scheme and path are dropped, letters are lowered and the
        // trailing dot goes, which gives "news.example.com".
        set_site_level("https://NEWS.Example.COM./a", Level::strong());
        set_site_level("https://another.example/", Level::off());
        // Text without a host yields no key, so nothing is stored and the count below is 2.
        set_site_level("not an address", Level::strong());
        testing::settle_blocking();
        auto sites = site_levels_untracked();
        ASSERT_EQ(sites.size(), 2u);
        EXPECT_EQ(sites.at("news.example.com"), Level::strong());
        EXPECT_EQ(prefs.entries["wayvane.blocking.sites"],
            R"({"another.example":{"level":"off"},"news.example.com":{"level":"strong"}})");

        // nullopt deletes the site's entry. The address differs from the first one in case,
        // trailing dot and path, yet it finds the same key.
        set_site_level("https://news.example.com/b", std::nullopt);
        testing::settle_blocking();
        EXPECT_EQ(site_levels_untracked().count("news.example.com"), 0u);
        // The level and the custom configuration are untouched by site edits.
        EXPECT_EQ(prefs.entries.count("wayvane.blocking.level"), 0u);
    });
}

} // namespace
} // namespace qelapp::adblock
