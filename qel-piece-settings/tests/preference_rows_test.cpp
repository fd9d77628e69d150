// Choice rows bound to typed preferences, and the environment's overrides of the stored appearance.
#include "qel_base_testing/env_guard.hpp"
#include "qel_localization/localizer.hpp"
#include "qel_piece_settings/ids.hpp"
#include "qel_piece_settings/preference_rows.hpp"
#include "settings_fixture.hpp"

using namespace qel_piece_settings;
using namespace qel_piece_settings::testing;
namespace prefs = qel_part_preferences;

// Follows one choice in both directions: a pick in the row reaches the typed preference and then
// the store, and a change to the preference comes back as the selected index. The options stand in
// the order light, dark, system, at indexes 0, 1 and 2.
TEST(PreferenceRows, AppearanceRowBindsBothWaysAndRemovesTheDefault)
{
    qel::testing::EnvGuard env;
    // The stored "dark" counts only while this variable is unset; with it set, the preference
    // starts from System, as the next test shows.
    env.unset("QEL_THEME");
    run_settings(
        [](SettingsWorld& world) {
            Row theme = appearance_choice_row();
            auto& choice = std::get<row_kind::Choice>(theme.kind);
            EXPECT_TRUE(choice.inline_options);
            EXPECT_EQ(theme.id->view(), "theme_picker");
            EXPECT_EQ(choice.options.size(), 3u);
            EXPECT_EQ(choice.selected.get_untracked(), 1u); // stored "dark"
            EXPECT_EQ(world.store->entries.at("qel.appearance"), "dark"); // nothing written at build

            choice.selected.set(0);

            settle();
            EXPECT_EQ(prefs::appearance_pref.signal().get_untracked(), ColorScheme::Light);
            EXPECT_EQ(world.store->entries.at("qel.appearance"), "light");
            EXPECT_EQ(choice.selected.get_untracked(), 0u);
            // System is the default, so picking it erases the stored entry instead of writing a
            // third word.
            choice.selected.set(2);
            settle();
            EXPECT_FALSE(world.store->entries.contains("qel.appearance"));
            // A change made elsewhere reaches the row.
            prefs::appearance_pref.set(ColorScheme::Dark);
            settle();
            EXPECT_EQ(choice.selected.get_untracked(), 1u);
            choice.selected.set(7); // out of range: nothing
            settle();
            EXPECT_EQ(prefs::appearance_pref.signal().get_untracked(), ColorScheme::Dark);
        },
        { { "qel.appearance", "dark" } });
}

// While the variable is set, the stored "light" is neither used nor touched: the preference starts
// at System, the row selects index 2, and the entry still reads "light" afterwards. The variable's
// own "dark" does not show up in the preference either.
TEST(PreferenceRows, ThemeEnvironmentStartsFromTheDefault)
{
    qel::testing::EnvGuard env;
    env.set("QEL_THEME", "dark");
    run_settings(
        [](SettingsWorld& world) {
            EXPECT_EQ(prefs::appearance_pref.signal().get_untracked(), ColorScheme::System);
            Row theme = appearance_choice_row();
            EXPECT_EQ(std::get<row_kind::Choice>(theme.kind).selected.get_untracked(), 2u);
            EXPECT_EQ(world.store->entries.at("qel.appearance"), "light");
        },
        { { "qel.appearance", "light" } });
}

// Covers a value outside the options at two moments. At build the row falls back to index 0;
// later, with "fr" selected, setting the preference to "xx" finds no matching index and leaves the
// selection at 2.
TEST(PreferenceRows, TextRowLeavesAnUnknownValueAlone)
{
    run_settings(
        [](SettingsWorld&) {
            Row language
                = text_choice_row(prefs::locale_pref, qel_localization_ui::localized_text_new("qel_settings_language"),
                    { { "", qel_core::text_fixed("System") }, { "de", qel_core::text_fixed("Deutsch") },
                        { "fr", qel_core::text_fixed("Français") } });
            auto& choice = std::get<row_kind::Choice>(language.kind);
            // No id was given, so the row has one made from the preference's key.
            EXPECT_EQ(language.id->view(), "pref:qel.locale");
            EXPECT_EQ(choice.selected.get_untracked(), 0u); // "xx" is not offered
            choice.selected.set(2);
            settle();
            EXPECT_EQ(prefs::locale_pref.signal().get_untracked(), "fr");
            prefs::locale_pref.set("xx");
            settle();
            EXPECT_EQ(choice.selected.get_untracked(), 2u);
        },
        { { "qel.locale", "xx" } });
}

TEST(PreferenceRows, GeneralSectionHoldsBothRowsInOneGroup)
{
    run_settings([](SettingsWorld&) {
        LocaleList locales { { "de", "Deutsch" }, { "en", "English" } };
        Section general = general_section(locales);
        EXPECT_EQ(general.id, "general");
        EXPECT_EQ(std::get<qel_spec::Symbol>(general.icon), qel_spec::Symbol::Settings);
        ASSERT_EQ(general.groups.size(), 1u);
        ASSERT_EQ(general.groups[0].rows.size(), 2u);
        // Two locales go in and three options come out: the row offers one choice beyond the given
        // languages.
        EXPECT_EQ(std::get<row_kind::Choice>(general.groups[0].rows[1].kind).options.size(), 3u);
        EXPECT_EQ(general.groups[0].rows[1].id->view(), "language_picker");
    });
}

// Both cases store "fr". Without the variable, the first call switches the locale from "en" to
// "fr"; with "de" in the variable, the stored language is not applied.
TEST(PreferenceRows, StoredLanguageAppliesOnceUnlessTheEnvironmentNamesOne)
{
    struct Case {
        const char* environment;
        bool applied;
    };
    for (Case c : { Case { nullptr, true }, Case { "de", false } }) {
        qel::testing::EnvGuard env;
        if (c.environment)
            env.set("QEL_LOCALE", c.environment);
        else
            env.unset("QEL_LOCALE");
        // Each case runs on a fresh thread, which renews the once-per-thread state; on a shared
        // thread the second case would find the first call already spent.
        run_settings(
            [&](SettingsWorld&) {
                // A known start other than "fr", so that "fr" afterwards can only come from the
                // stored preference.
                qel_localization::set_locale_tag("en");
                settings_env_overrides();
                EXPECT_EQ(qel_localization::current_locale().get_untracked() == "fr", c.applied)
                    << (c.environment ? c.environment : "unset");
                // Only once per thread: a later call leaves a locale chosen since alone.
                qel_localization::set_locale_tag("en");
                settings_env_overrides();
                EXPECT_EQ(qel_localization::current_locale().get_untracked(), "en");
            },
            { { "qel.locale", "fr" } });
    }
}
