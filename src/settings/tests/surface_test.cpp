// The browser's settings as the framework's settings model: the sections in order, each row bound to its preference,
// the conditions, the choices that write only what the user picks, and the destructive actions.
#include "qel_core_testing/fixture.hpp"
#include "qel_piece_settings/model.hpp"
#include "qel_reactive/effect.hpp"
#include "settings/prefs.hpp"
#include "settings/surface.hpp"
#include "testing/memory_prefs.hpp"

#include <gtest/gtest.h>
#include <map>

namespace qelapp::settings {
namespace {

namespace ps = qel_piece_settings;

using SurfacePrefs = qelapp::testing::MemoryPreferences;

// The store is filled and installed before the model, so rows start from the stored texts. The
// shared pointer held here keeps the model alive while the body uses its reference.
template<typename F> void with_surface(std::map<std::string, std::string, std::less<>> stored, F&& body)
{
    qel_core::testing::run_fresh([&] {
        qel_core::testing::install_recording_tree();
        auto prefs = std::make_shared<SurfacePrefs>();
        prefs->entries = std::move(stored);
        qel_part_preferences::install_preference_store(prefs);
        auto model = install_settings_surface(SettingsHooks {});
        body(*model, *prefs);
        qel_part_preferences::install_preference_store(nullptr);
    });
}

// Matches the end of the row's id, so a prefix in front of it does no harm, but a short id finds
// the first row in section order that ends with it. A miss is reported as a failure and answers a
// static Note row, which keeps the returned reference valid; a caller that then asks for another
// kind with std::get gets an exception.
const ps::Row& row_with_id(const ps::SettingsModel& model, std::string_view id)
{
    for (const ps::Section& section : model.sections)
        for (const ps::Group& group : section.groups)
            for (const ps::Row& row : group.rows)
                if (row.id && row.id->view().ends_with(id))
                    return row;
    ADD_FAILURE() << "no row " << id;
    static const ps::Row none = ps::row(ps::row_kind::Note {}, qel_core::text_fixed(""));
    return none;
}

// Runs one reactive turn, which lets a changed selection reach its preference and store, or a
// changed preference reach the selection.
void settle()
{
    qel_reactive::run_reactive_turn();
}

TEST(BrowserSettingsSurface, SectionsInOrderWithAboutAndSingleInstall)
{
    with_surface({}, [](ps::SettingsModel& model, SurfacePrefs&) {
        std::vector<std::string> ids;
        for (const ps::Section& section : model.sections)
            ids.push_back(section.id);
        EXPECT_EQ(ids, (std::vector<std::string> { "general", "search", "browsing", "privacy" }));
        ASSERT_TRUE(model.about);
        EXPECT_EQ(model.about->links.size(), 3u);
        // A second install must answer the very same object, as rows already shown are bound to
        // the first model's signals.
        EXPECT_EQ(install_settings_surface(SettingsHooks {}).get(), &model);
        EXPECT_EQ(ps::installed_model()->get(), &model);
    });
}

TEST(BrowserSettingsSurface, ConditionsFollowTheirChoices)
{
    with_surface({}, [](ps::SettingsModel& model, SurfacePrefs&) {
        // Each tuple holds the dependent row, the preference that governs it and the value that
        // enables it.
        for (auto [field, choice, on] : { std::tuple { "wayvane.search.custom", &search_engine_pref, "custom" },
                 std::tuple { "wayvane.sites.user_agent.custom", &sites_user_agent_pref, "custom" } }) {
            const ps::Row& row = row_with_id(model, field);
            ASSERT_TRUE(row.enabled) << field;
            EXPECT_FALSE(row.enabled->get_untracked()) << field;
            // No settle comes between the set and the check, so the condition has to be current as
            // soon as set returns.
            choice->set(on);
            EXPECT_TRUE(row.enabled->get_untracked()) << field;
            // For the user agent this is just a text other than "custom", which is all its
            // condition looks at.
            choice->set("duckduckgo");
            EXPECT_FALSE(row.enabled->get_untracked()) << field;
        }
        // Rows whose hook is missing stay but cannot be used.
        const ps::Row& update = row_with_id(model, "blocking_update");
        ASSERT_TRUE(update.enabled);
        EXPECT_FALSE(update.enabled->get_untracked());
    });
}

TEST(BrowserSettingsSurface, ChoicesShowTheFirstOptionForUnknownValuesAndWriteOnlyPicks)
{
    with_surface({ { "wayvane.zoom", "110" } }, [](ps::SettingsModel& model, SurfacePrefs& prefs) {
        const auto& zoom = std::get<ps::row_kind::Choice>(row_with_id(model, "wayvane.zoom").kind);
        EXPECT_EQ(zoom.options.size(), 11u);
        // 110 is not among the options, so the first is shown without being a choice of the
        // user's.
        EXPECT_EQ(zoom.selected.get_untracked(), 0u); // "50%"
        settle();
        // The turn gives a write-back its chance to run; 110 must survive it, or merely opening
        // the settings would turn the zoom into 50.
        EXPECT_EQ(prefs.entries.at("wayvane.zoom"), "110");

        const auto& close = std::get<ps::row_kind::Choice>(row_with_id(model, "wayvane.tabs.close_after").kind);
        // The option order is 0, 1, 7, 30 days, so index 2 stores 7. Neighbouring pairs differ,
        // which makes each step a real change of selection.
        for (auto [index, days] :
            { std::pair { 2u, 7 }, std::pair { 3u, 30 }, std::pair { 1u, 1 }, std::pair { 0u, 0 } }) {
            close.selected.set(index);
            settle();
            EXPECT_EQ(tabs_close_after_pref.get(), days);
        }
        const auto& engine = std::get<ps::row_kind::Choice>(row_with_id(model, "wayvane.search.engine").kind);
        EXPECT_EQ(engine.options.size(), 15u);
        // The other direction: a preference set elsewhere moves the selection, here to the second
        // option.
        search_engine_pref.set("kagi");
        settle();
        EXPECT_EQ(engine.selected.get_untracked(), 1u);
    });
}

// An unreadable level blocks at Light, and the row says so: it used to show Off, the first option.
TEST(BrowserSettingsSurface, TheBlockingRowShowsTheLevelInEffectAndStoresTheChosenWord)
{
    with_surface({ { "wayvane.blocking.level", "Strong" } }, [](ps::SettingsModel& model, SurfacePrefs& prefs) {
        const auto& level = std::get<ps::row_kind::Choice>(row_with_id(model, "wayvane.blocking.level").kind);
        EXPECT_EQ(level.options.size(), 5u);
        EXPECT_EQ(level.selected.get_untracked(), 1u); // Light
        // Options follow Off, Light, Strong, Aggressive, Custom, so index 2 stores "strong" and
        // index 4 "custom". Light is left out because it stores no word.
        for (auto [index, word] : { std::pair { 2u, "strong" }, std::pair { 4u, "custom" }, std::pair { 0u, "off" } }) {
            level.selected.set(index);
            settle();
            EXPECT_EQ(prefs.entries.at("wayvane.blocking.level"), word);
        }
        // Light is the default, so picking it removes the key. The earlier picks matter: the
        // selection has to move back to 1 for this to be a change.
        level.selected.set(1u);
        settle();
        EXPECT_FALSE(prefs.entries.contains("wayvane.blocking.level"));
        // Set from outside the row, the level must show up as index 3.
        blocking_level_pref.set(BlockingLevel::Aggressive);
        settle();
        EXPECT_EQ(level.selected.get_untracked(), 3u);
    });
}

TEST(BrowserSettingsSurface, ClearingActionsAreDestructiveAndAskFirst)
{
    with_surface({}, [](ps::SettingsModel& model, SurfacePrefs&) {
        for (std::string_view id : { "clear_history_all", "clear_website_data", "clear_bookmarks" }) {
            const auto& action = std::get<ps::row_kind::Action>(row_with_id(model, id).kind);
            EXPECT_TRUE(action.destructive) << id;
            // Both the question and its button label are needed for a confirmation.
            EXPECT_TRUE(action.confirm_message && action.confirm_label) << id;
        }
        const auto& update = std::get<ps::row_kind::Action>(row_with_id(model, "blocking_update").kind);
        // Updating the blocking data removes nothing of the user's, so it runs without a question.
        EXPECT_FALSE(update.destructive || update.confirm_message);
    });
}

} // namespace
} // namespace qelapp::settings
