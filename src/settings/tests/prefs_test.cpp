/*
 * Checks the typed browser preferences against an in-memory store: how stored text is read, when a
 * written value is stored or removed, and how the settings pages tie rows to preferences. A test
 * passes its starting entries to with_prefs, which installs the store in a fresh run, and its body
 * then compares typed values with the raw entries. Writes run in a reactive batch, so the store
 * can be inspected right after them. Keys and stored texts are spelled out literally, so a renamed
 * key or a changed text format fails here.
 */
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/effect.hpp"
#include "settings/prefs.hpp"
#include "settings/settings_page.hpp"
#include "testing/memory_prefs.hpp"

#include <gtest/gtest.h>
#include <map>

namespace qelapp::settings {
namespace {

using MemoryPrefs = qelapp::testing::MemoryPreferences;

// The entries go in before the store is installed and the body runs, because preferences take
// their text from the installed store. A failed ASSERT in the body only returns from that lambda,
// so the store is still taken out afterwards.
template<typename F> void with_prefs(std::map<std::string, std::string, std::less<>> stored, F&& body)
{
    qel_core::testing::run_fresh([&] {
        auto prefs = std::make_shared<MemoryPrefs>();
        prefs->entries = std::move(stored);
        qel_part_preferences::install_preference_store(prefs);
        body(*prefs);
        qel_part_preferences::install_preference_store(nullptr);
    });
}

// Recovers the value type from a preference type. The primary template has no definition, so using
// it with anything but a TypedPref does not compile.
template<typename P> struct PrefValue;
template<typename T> struct PrefValue<TypedPref<T>> {
    using type = T;
};

// Both parameters deduce T, so the value must have the preference's exact type: zoom_pref needs
// int64_t(125), as a plain 125 would not compile. The batch ends before the function returns, and
// callers check the store on the next line.
template<typename T> void write(const TypedPref<T>& pref, T value)
{
    qel_reactive::batch([&] { pref.set(std::move(value)); });
}

TEST(BrowserPrefs, TwentyOneKeysReadTheirDefaultsAndDefaultsLeaveTheStore)
{
    with_prefs({}, [](MemoryPrefs& prefs) {
        // Adding or removing a preference has to change this count. It also shows that the loop
        // below does not pass merely because the list is empty.
        ASSERT_EQ(browser_prefs().size(), 21u);
        EXPECT_EQ(search_engine_pref.get(), "duckduckgo");
        EXPECT_EQ(zoom_pref.get(), 100);
        EXPECT_EQ(sites_user_agent_pref.get(), "default");
        EXPECT_EQ(blocking_level_pref.get(), BlockingLevel::Light);
        EXPECT_TRUE(search_library_pref.get());
        EXPECT_FALSE(address_top_pref.get());
        // Every key, set away from its default and back, leaves nothing behind.
        for (const AnyPref& pref : browser_prefs()) {
            // The preferences differ in value type, so the visitor is instantiated per type and
            // picks a changed value at compile time. A new value type needs its own branch unless
            // adding "x" to it compiles.
            std::visit(
                [&](const auto* typed) {
                    using T = typename PrefValue<std::remove_cvref_t<decltype(*typed)>>::type;
                    // The store started empty, so this is the default; writing it again later must
                    // therefore remove the key.
                    T original = typed->get();
                    // Must end up different from the original, or no key would appear. Zoom goes
                    // from 100 to 125, the search engine from "duckduckgo" to "duckduckgox", and
                    // the blocking level from Light to Strong.
                    T changed {};
                    if constexpr (std::is_same_v<T, bool>)
                        changed = !original;
                    else if constexpr (std::is_same_v<T, int64_t>)
                        changed = original + 25;
                    else if constexpr (std::is_same_v<T, BlockingLevel>)
                        changed = BlockingLevel::Strong;
                    else if constexpr (std::is_same_v<T, SiteLevels>)
                        changed = SiteLevels { { "a.example", wayvane_adblock::Level::off() } };
                    else if constexpr (std::is_same_v<T, SiteZooms>)
                        changed = SiteZooms { { "a.example", 150 } };
                    else
                        changed = original + "x";
                    write(*typed, changed);
                    EXPECT_TRUE(prefs.entries.contains(typed->key)) << typed->key;
                    write(*typed, original);
                    EXPECT_FALSE(prefs.entries.contains(typed->key)) << typed->key;
                },
                pref);
        }
        // The loop looks only at each preference's own key; this catches an entry left under some
        // other name.
        EXPECT_TRUE(prefs.entries.empty());
    });
}

TEST(BrowserPrefs, StoredTextsParseByType)
{
    with_prefs(
        { { "wayvane.search.suggestions", "0" }, { "wayvane.address.full", "1" }, { "wayvane.tabs.restore", "yes" },
            { "wayvane.tabs.close_after", "+30" }, { "wayvane.zoom", " 125" } },
        [](MemoryPrefs& prefs) {
            EXPECT_FALSE(search_suggestions_pref.get());
            EXPECT_TRUE(address_full_pref.get());
            EXPECT_TRUE(tabs_restore_pref.get()); // "yes" is no boolean: the default
            // A leading plus sign is accepted in a number.
            EXPECT_EQ(tabs_close_after_pref.get(), 30);
            // The leading space makes " 125" unreadable as a number, so the default of 100
            // applies.
            EXPECT_EQ(zoom_pref.get(), 100);
            // A real write replaces the unreadable text with the plain form, and going back to 100
            // then removes the key altogether.
            write(zoom_pref, int64_t(125));
            EXPECT_EQ(prefs.entries.at("wayvane.zoom"), "125");
            write(zoom_pref, int64_t(100));
            EXPECT_FALSE(prefs.entries.contains("wayvane.zoom"));
        });
}

TEST(BrowserPrefs, SiteZoomLines)
{
    // Mixes both line endings, a site with two lines, a signed number and ab.example, whose name
    // ends like b.example and must not be mistaken for it.
    with_prefs({ { "wayvane.sites.zoom", "a.example=abc\r\nb.example=150\na.example=+80\nab.example=90" } },
        [](MemoryPrefs& prefs) {
            EXPECT_EQ(site_zoom("a.example"), 80); // the unreadable line is passed over
            EXPECT_EQ(site_zoom("b.example"), 150);
            // A site without a line is shown at 100.
            EXPECT_EQ(site_zoom("c.example"), 100);
            // Setting the same zoom twice must leave a single line for the site, which the stored
            // text at the end confirms.
            qel_reactive::batch([] { set_site_zoom("b.example", 175); });
            qel_reactive::batch([] { set_site_zoom("b.example", 175); });
            EXPECT_EQ(site_zoom("b.example"), 175);
            // 100 is what a site without a line gets, so both a.example lines go, the unreadable
            // one included. The changed b.example line now stands after ab.example, though it was
            // stored ahead of it.
            qel_reactive::batch([] { set_site_zoom("a.example", 100); });
            EXPECT_EQ(prefs.entries.at("wayvane.sites.zoom"), "ab.example=90\nb.example=175");
        });
}

TEST(BrowserPrefs, TheBlockingLevelReadsOnlyItsExactLowerCaseWords)
{
    struct Case {
        std::string_view stored;
        BlockingLevel read;
    };
    // The first four words give their own levels. The others fall back to Light, so neither a
    // capital letter nor the trailing space in "strong " is forgiven.
    for (auto [stored, read] : {
             Case { "off", BlockingLevel::Off },
             Case { "strong", BlockingLevel::Strong },
             Case { "aggressive", BlockingLevel::Aggressive },
             Case { "custom", BlockingLevel::Custom },
             Case { "Strong", BlockingLevel::Light },
             Case { "LIGHT", BlockingLevel::Light },
             Case { "strong ", BlockingLevel::Light },
             Case { "", BlockingLevel::Light },
         }) {
        with_prefs({ { "wayvane.blocking.level", std::string(stored) } }, [&](MemoryPrefs& prefs) {
            EXPECT_EQ(blocking_level_pref.get(), read) << stored;
            // Nothing is written back until the level is chosen.
            EXPECT_EQ(prefs.entries.at("wayvane.blocking.level"), stored);
        });
    }
}

// A store the browser wrote before its choices were typed: every value read and written again gives its bytes back.
TEST(BrowserPrefs, StoredChoicesWrittenBackKeepTheirBytes)
{
    // No value here is its preference's default, since writing a default would remove the key and
    // the bytes could not come back. The zoom lines name a.example twice on purpose.
    std::map<std::string, std::string, std::less<>> written {
        { "wayvane.blocking.level", "aggressive" },
        { "wayvane.blocking.sites",
            R"({"a.example":{"level":"off"},"b.example":{"level":"custom","sources":["easylist","x"],)"
            R"("document_blocking":true,"same_site_blocking":false},"c.example":{"level":"strong"}})" },
        { "wayvane.sites.zoom", "a.example=50\nb.example=300\na.example=75" },
        { "wayvane.tabs.close_after", "30" },
        { "wayvane.zoom", "125" },
        { "wayvane.search.engine", "custom" },
    };
    with_prefs(written, [&](MemoryPrefs& prefs) {
        EXPECT_EQ(blocking_level_pref.get(), BlockingLevel::Aggressive);
        SiteLevels sites = blocking_sites_pref.get();
        ASSERT_EQ(sites.size(), 3u);
        EXPECT_EQ(sites.at("c.example"), wayvane_adblock::Level::strong());
        EXPECT_EQ(sites.at("b.example"), wayvane_adblock::Level::custom({ { "easylist", "x" }, true, false }));
        // The typed value keeps repeated sites and their order; folding them into one entry would
        // change the bytes written back.
        EXPECT_EQ(
            sites_zoom_pref.get(), (SiteZooms { { "a.example", 50 }, { "b.example", 300 }, { "a.example", 75 } }));
        // The first readable line for a site wins: 50, not the later 75.
        EXPECT_EQ(site_zoom("a.example"), 50);
        EXPECT_EQ(tabs_close_after_pref.get(), 30);

        for (const AnyPref& pref : browser_prefs()) {
            std::visit(
                [&](const auto* typed) {
                    // Has to be read before the default is written, as the next write removes the
                    // stored text. Writing it back then builds the text anew from the typed value,
                    // which is what puts the format to the test.
                    auto original = typed->get();
                    write(*typed, typed->default_value());
                    EXPECT_FALSE(prefs.entries.contains(typed->key)) << typed->key;
                    write(*typed, original);
                },
                pref);
        }
        // Compares the whole map, so preferences that had no entry must not have gained one
        // either.
        EXPECT_EQ(prefs.entries, written);
    });
}

TEST(SettingsPageModel, RowsBindTheirPreferencesAndConditionsFollowThem)
{
    with_prefs({ { "wayvane.zoom", "110" } }, [](MemoryPrefs&) {
        // Empty hooks are enough, because the page description can be built without running any
        // action.
        auto pages = settings_page({});
        ASSERT_EQ(pages.size(), 3u);
        EXPECT_EQ(pages[0].id, "search");
        EXPECT_EQ(pages[1].symbol, "tab_group");
        // Rows are found by position from here on, so moving a row or group means changing these
        // indexes.
        const auto& search = pages[0].groups[0].rows;
        auto* engines = std::get_if<control::Choice>(&search[0].control);
        ASSERT_TRUE(engines);
        EXPECT_EQ(engines->options.size(), 15u);
        EXPECT_EQ(engines->options.front().value, ChoiceValue("duckduckgo"));
        EXPECT_EQ(engines->options.back().value, ChoiceValue("custom"));
        EXPECT_EQ(search[1].id, "wayvane.search.custom");
        EXPECT_FALSE(search[1].enabled());
        // The same row object is asked again after the change: its condition is worked out on each
        // call and not fixed when the page is built.
        qel_reactive::batch([] { search_engine_pref.set("custom"); });
        EXPECT_TRUE(search[1].enabled());

        const auto& zoom_row = pages[1].groups[2].rows[2];
        auto* zoom = std::get_if<control::Choice>(&zoom_row.control);
        ASSERT_TRUE(zoom);
        EXPECT_EQ(zoom->options.size(), 11u);
        EXPECT_EQ(shown_option(*zoom, int64_t(110)), 0u); // not an option: the first is shown
        EXPECT_EQ(zoom->options[shown_option(*zoom, int64_t(125))].label, "125%");
        auto* close = std::get_if<control::Choice>(&pages[1].groups[1].rows[3].control);
        ASSERT_TRUE(close);
        std::vector<ChoiceValue> values;
        for (const auto& option : close->options)
            values.push_back(option.value);
        // Order matters as well as content, since the surface picks options by index.
        EXPECT_EQ(values, (std::vector<ChoiceValue> { int64_t(0), int64_t(1), int64_t(7), int64_t(30) }));

        const auto& privacy = pages[2].groups[1].rows;
        std::vector<std::string> ids;
        for (const auto& row : privacy) {
            ids.push_back(row.id);
            EXPECT_TRUE(std::get<control::Action>(row.control).destructive);
        }
        EXPECT_EQ(ids, (std::vector<std::string> { "clear_history_all", "clear_website_data", "clear_bookmarks" }));
    });
}

} // namespace
} // namespace qelapp::settings
