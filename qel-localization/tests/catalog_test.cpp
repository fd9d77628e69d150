/*
 * Checks that the framework's own catalogs are complete and that a table built from catalogs finds
 * the right message. Data goes from CatalogEntry values, each a tag with its Fluent source,
 * through build_bundle to format_from_table, which picks a bundle for the requested tag and
 * returns text or nothing. Building the table does not parse: a bundle is parsed at its first
 * lookup, so the tests that watch the log start their LogCapture before that lookup. The last test
 * calls the pseudo-locale helpers directly, without a table.
 */
#include "isolation_marks.hpp"
#include "qel_localization/catalog.hpp"
#include "qel_localization/key.hpp"

#include "qel_base_testing/log_capture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qel_localization;

using localization_test::fsi;
using localization_test::pdi;

// The keys the completeness test looks up in each framework locale. A key left out here goes
// unchecked there, and that test also asserts the count of 58, so adding or removing a key means
// changing both.
const std::vector<std::string_view> all_keys = {
    key::qel_ok,
    key::qel_cancel,
    key::qel_yes,
    key::qel_no,
    key::qel_done,
    key::qel_save,
    key::qel_open,
    key::qel_open_folder,
    key::qel_close,
    key::qel_delete,
    key::qel_cut,
    key::qel_copy,
    key::qel_paste,
    key::qel_select_all,
    key::qel_undo,
    key::qel_redo,
    key::qel_about,
    key::qel_quit,
    key::qel_preferences,
    key::qel_minimize,
    key::qel_fullscreen,
    key::qel_edit,
    key::qel_about_app,
    key::qel_quit_app,
    key::qel_window,
    key::qel_new_window,
    key::qel_zoom,
    key::qel_bring_all_front,
    key::qel_settings_language,
    key::qel_settings_theme,
    key::qel_theme_light,
    key::qel_theme_dark,
    key::qel_theme_system,
    key::qel_toggle_sidebar,
    key::qel_file,
    key::qel_view,
    key::qel_help,
    key::qel_menu,
    key::qel_services,
    key::qel_hide,
    key::qel_hide_others,
    key::qel_show_all,
    key::qel_color,
    key::qel_color_hue,
    key::qel_color_shade,
    key::qel_color_opacity,
    key::qel_settings,
    key::qel_check_for_updates,
    key::qel_settings_general,
    key::qel_settings_updates,
    key::qel_about_version,
    key::qel_about_build,
    key::qel_about_website,
    key::qel_about_source,
    key::qel_about_privacy,
    key::qel_about_licenses,
    key::qel_about_acknowledgements,
    key::qel_settings_done,
};

TEST(FrameworkCatalog, EveryKeyResolvesInEveryLocale)
{
    // Capture starts before the lookups because a bundle logs its syntax errors when it is first
    // parsed. The front() in the final check is read only if that check fails, since gtest
    // evaluates streamed text only on failure.
    qel::testing::LogCapture log;
    auto catalog = framework_catalog();
    // A wrong size must stop the test here: the next loop uses the catalog's index on an array of
    // seven tags.
    ASSERT_EQ(catalog.size(), 7u);
    const char* order[] = { "en", "fr", "es", "de", "ja", "zh", "ar" };
    for (size_t i = 0; i < catalog.size(); ++i)
        EXPECT_EQ(catalog[i].tag, order[i]);
    auto table = build_bundle(catalog);
    ASSERT_EQ(all_keys.size(), 58u);
    // One argument set serves all keys, and a message ignores the arguments it does not use. A
    // variable missing from it would come out as a marker such as {$app}, which the search for "{"
    // below catches.
    fluent::NamedValues args { { "app", std::string("X") }, { "version", std::string("1") },
        { "build", std::string("2") } };
    for (const char* tag : order) {
        for (auto key : all_keys) {
            auto text = format_from_table(table, tag, key, args);
            ASSERT_TRUE(text) << tag << " " << key;
            EXPECT_FALSE(text->empty()) << tag << " " << key;
            EXPECT_EQ(text->find('{'), std::string::npos) << tag << " " << key << ": " << *text;
        }
    }
    // Every locale's bundle was parsed by now, without a syntax error.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST(FrameworkCatalog, KnownTexts)
{
    auto table = build_bundle(framework_catalog());
    struct Case {
        const char* tag;
        std::string_view key;
        std::string expected;
    };
    // Where the app name stands beside other text it is wrapped in isolation marks, so the German
    // "about" text is "Über ", the opening mark, "X" and the closing mark. Keys without a variable
    // get the same argument and are unaffected.
    const Case cases[] = {
        { "en", key::qel_cancel, "Cancel" },
        { "fr", key::qel_cancel, "Annuler" },
        { "de", key::qel_cancel, "Abbrechen" },
        { "es", key::qel_theme_dark, "Oscuro" },
        { "en", key::qel_select_all, "Select All" },
        { "en", key::qel_check_for_updates, "Check for Updates\u2026" },
        { "de", key::qel_about_app, "Über " + fsi + "X" + pdi },
        { "de", key::qel_quit_app, fsi + "X" + pdi + " beenden" },
        { "ja", key::qel_quit_app, fsi + "X" + pdi + "を終了" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_from_table(table, c.tag, c.key, { { "app", std::string("X") } }), c.expected)
            << c.tag << " " << c.key;
}

TEST(BundleTable, LookupByTagBaseLanguageAndChineseAliases)
{
    CatalogEntry entries[] = {
        { "de", "k = de\n" },
        { "de-DE", "k = de-DE\n" },
        { "zh", "k = zh\n" },
        { "zh-TW", "k = zh-TW\n" },
        { "zh-CN", "k = zh-CN\n" },
    };
    auto table = build_bundle(entries);
    struct Case {
        const char* tag;
        const char* expected;
    };
    // "de-AT" has no entry and falls back to its language, "de". The calendar extension of
    // "de-DE-u-ca-buddhist" is dropped and the regional entry still wins over "de". With a plain
    // "zh" entry present, both "zh-Hant" and "zh-HK" take it rather than a region, and an unknown
    // language gives nothing.
    const Case cases[] = {
        { "de-AT", "de" },
        { "de-DE-u-ca-buddhist", "de-DE" },
        { "zh-Hant", "zh" },
        { "zh-HK", "zh" },
        { "xx", nullptr },
    };
    for (const auto& c : cases) {
        auto text = format_from_table(table, c.tag, "k", {});
        if (c.expected)
            EXPECT_EQ(text, c.expected) << c.tag;
        else
            EXPECT_FALSE(text) << c.tag;
    }

    // Without a plain "zh" entry the aliases decide: "zh-Hant" reaches the "zh-TW" text, while
    // "zh-Hans-CN" and "zh-SG" reach "zh-CN". "zh-HK" has no alias and finds nothing, though it
    // did find "zh" in the table above.
    CatalogEntry only_regions[] = { { "zh-TW", "k = tw\n" }, { "zh-CN", "k = cn\n" } };
    auto regions = build_bundle(only_regions);
    EXPECT_EQ(format_from_table(regions, "zh-Hant", "k", {}), "tw");
    EXPECT_EQ(format_from_table(regions, "zh-Hans-CN", "k", {}), "cn");
    EXPECT_EQ(format_from_table(regions, "zh-SG", "k", {}), "cn");
    EXPECT_FALSE(format_from_table(regions, "zh-HK", "k", {}));
}

TEST(BundleTable, AttributesAndMissingMessages)
{
    // The message "only" has an attribute but no value, so asking for it without an attribute name
    // gives nothing, just like an unknown message or attribute.
    CatalogEntry entries[] = { { "en", "menu = Menu\n    .tooltip = Open menu\nonly =\n    .a = A\n" } };
    auto table = build_bundle(entries);
    EXPECT_EQ(format_from_table(table, "en", "menu.tooltip", {}), "Open menu");
    EXPECT_FALSE(format_from_table(table, "en", "menu.nothing", {}));
    EXPECT_FALSE(format_from_table(table, "en", "only", {}));
    EXPECT_FALSE(format_from_table(table, "en", "nothing", {}));
}

TEST(BundleTable, SyntaxErrorsAreLoggedOnceAndGoodMessagesStay)
{
    // The entries for "a" and "c" each become junk, which makes the two errors of the expected log
    // line; "b" between them survives. The second lookup reuses the parsed bundle and must not log
    // again.
    CatalogEntry entries[] = { { "de", "a = {\nb = gut\nc = }\n" } };
    qel::testing::LogCapture log;
    auto table = build_bundle(entries);
    EXPECT_EQ(format_from_table(table, "de", "b", {}), "gut");
    EXPECT_EQ(format_from_table(table, "de", "b", {}), "gut");
    // The lookup has to happen while the level is Error, because that is when the second table
    // parses and would warn. The level is put back before the ASSERT, which would leave the test
    // early if it failed.
    qel::log::set_max_level(qel::log::Level::Error);
    auto quiet = build_bundle(entries);
    EXPECT_EQ(format_from_table(quiet, "de", "b", {}), "gut");
    qel::log::set_max_level(qel::log::Level::Info);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "warn qel_localization: qel-localization: de: 2 syntax error(s)");
}

// A program carries every locale it speaks: a run parses only the bundles it asks for.
TEST(BundleTable, OnlyTheBundlesAskedForAreParsed)
{
    // Only the German source is broken, so a log line shows that German was parsed.
    CatalogEntry entries[] = { { "en", "k = English\n" }, { "de", "k = {\n" }, { "fr", "k = Français\n" } };
    qel::testing::LogCapture log;
    auto table = build_bundle(entries);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(format_from_table(table, "en-GB", "k", {}), "English");
    // The "en-GB" lookup fell back to "en", and that alone was parsed.
    EXPECT_TRUE(table.at("en").parsed());
    EXPECT_FALSE(table.at("de").parsed());
    EXPECT_FALSE(table.at("fr").parsed());
    // The German catalog's syntax error is not met until German is asked for.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    // "k" itself is the broken entry, so the lookup finds nothing, but it parses the bundle and so
    // logs its one line.
    EXPECT_FALSE(format_from_table(table, "de", "k", {}));
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(BundleTable, LaterEntryOfTheSameTagWinsAndBadTagsFollowEnglish)
{
    // The two "fr" entries share one slot, hence two bundles from three entries. A tag that is no
    // valid locale is still found by its exact text and takes English rules: 1 selects [one], and
    // 1234.5 is written "1,234.5".
    CatalogEntry entries[] = {
        { "fr", "k = first\n" },
        { "fr", "k = second\n" },
        { "not a tag", "n = {$n ->\n    [one] one\n   *[other] other\n}\nv = {$v}\n" },
    };
    auto table = build_bundle(entries);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(format_from_table(table, "fr", "k", {}), "second");
    EXPECT_EQ(format_from_table(table, "not a tag", "n", { { "n", fluent::Number { 1, {} } } }), "one");
    EXPECT_EQ(format_from_table(table, "not a tag", "v", { { "v", fluent::Number { 1234.5, {} } } }), "1,234.5");
}

TEST(PseudoLocale, AccentsVowelsAndDetectsTags)
{
    EXPECT_EQ(pseudo_localize("Choose Folder"), "Chóósé Fóldér");
    EXPECT_EQ(pseudo_localize("AEIOUY aeiouy xyz"), "ÁÉÍÓÚÝ áéíóúý xýz");
    // A tag counts as pseudo by its ending "-XA", whatever stands before it, even nothing. The
    // hyphen and the upper case are both required.
    EXPECT_TRUE(is_pseudo_locale("en-XA"));
    EXPECT_TRUE(is_pseudo_locale("xx-XA"));
    EXPECT_TRUE(is_pseudo_locale("-XA"));
    EXPECT_FALSE(is_pseudo_locale("XA"));
    EXPECT_FALSE(is_pseudo_locale("en-xa"));
    EXPECT_EQ(strip_isolation_marks("a" + fsi + "b" + pdi + "c"), "abc");
}

} // namespace
