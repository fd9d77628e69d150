/*
 * Exercises the effects that keep switch signals, the address field and the content blocker in
 * step with the stored blocking state. The tests seed preference entries through
 * with_blocking_prefs, create signals, attach effects to them, and then change one side and read
 * the other. An effect runs once when it is created, so a test settles first and checks that this
 * run changed nothing before it makes the change it is about. Reads are untracked because the test
 * body itself is not an effect.
 */
#include "adblock/effects.hpp"
#include "adblock/levels.hpp"
#include "adblock_fixture.hpp"
#include "browser/app_signals.hpp"
#include "qel_reactive/owner.hpp"
#include "wayvane_adblock/stage.hpp"

#include <gtest/gtest.h>

namespace qelapp::adblock {
namespace {

using testing::settle_blocking;
using testing::with_blocking_prefs;

// Copies the level's word into a string of its own, so expectations compare and print readable
// text.
std::string effects_level_word()
{
    return std::string(wayvane_adblock::level_word(blocking_level_untracked()));
}

// The word must be one that level_kind_of_word knows, because its result is dereferenced without a
// check. Settling comes after the batch has closed, so the effects woken by the write have run
// before the caller looks at a switch.
void effects_write_level(std::string_view word)
{
    qel_reactive::batch([&] { set_blocking_level_kind(*wayvane_adblock::level_kind_of_word(word)); });
    settle_blocking();
}

// A list of the catalog that Light does not use.
std::string effects_list_beyond_light()
{
    // The list is searched for instead of named, so the tests do not depend on what the catalog
    // holds. ADD_FAILURE does not stop the test: if Light held the whole catalog, the failure
    // would be recorded and an empty id returned.
    auto light = wayvane_adblock::preset_ids(Level::light());
    for (const auto& source : wayvane_adblock::catalog())
        if (std::find(light.begin(), light.end(), source.id) == light.end())
            return source.id;
    ADD_FAILURE() << "every list is Light's";
    return {};
}

TEST(BlockingEffects, OptionSwitchesFollowTheLevelButNotAtCreation)
{
    // One level to switch to, with the two flags the switches must show afterwards.
    struct Case {
        std::string word;
        bool document;
        bool same_site;
    };
    // The custom configuration stored for the "custom" case: its own flags.
    CustomLists stored;
    // The two flags differ on purpose: in the custom case, a mix-up between the document switch
    // and the same-site switch would fail.
    stored.document_blocking = true;
    stored.same_site_blocking = false;
    std::vector<Case> cases {
        { "off", false, false },
        { "light", false, false },
        { "aggressive", true, true },
        { "custom", true, false },
    };
    for (const auto& c : cases) {
        with_blocking_prefs({ { "wayvane.blocking.level", "strong" },
                                { "wayvane.blocking.custom", store::encode_custom_lists(stored) } },
            [&](auto&) {
                // Switches that disagree with Strong: the effects' run at creation writes nothing, edits nothing.
                auto document = qel_reactive::create_signal(!c.document);
                // Both switches start as the opposite of what the case's level asks for, so the
                // equality checked after the level is written can only come from the sync effects.
                // Aggressive, for example, starts with both off and must end with both on.
                auto same_site = qel_reactive::create_signal(!c.same_site);
                // The sync effects carry the level into the switch, the other two carry the switch
                // into the level. Both kinds share one signal, so a write from one side wakes the
                // other and has to stop there.
                document_switch_sync_effect(document);
                same_site_switch_sync_effect(same_site);
                document_switch_effect(document);
                same_site_switch_effect(same_site);
                settle_blocking();
                EXPECT_EQ(document.get_untracked(), !c.document) << c.word;
                EXPECT_EQ(same_site.get_untracked(), !c.same_site) << c.word;
                EXPECT_EQ(effects_level_word(), "strong") << c.word;

                // A new level writes its flags into the switches; the switches' own effects find them equal to the
                // level and leave it as it is.
                effects_write_level(c.word);
                EXPECT_EQ(document.get_untracked(), c.document) << c.word;
                EXPECT_EQ(same_site.get_untracked(), c.same_site) << c.word;
                // If a synced switch were taken for an edit by the user, the level would read
                // "custom" here in place of "light" or "aggressive".
                EXPECT_EQ(effects_level_word(), c.word);
            });
    }
}

TEST(BlockingEffects, TurningAnOptionOffUnderAggressiveMakesACustomLevelFromAggressive)
{
    with_blocking_prefs({ { "wayvane.blocking.level", "aggressive" } }, [](auto&) {
        // Starts in agreement with Aggressive, which has document blocking on, so set(false) below
        // is the only edit the effects see.
        auto document = qel_reactive::create_signal(true);
        document_switch_sync_effect(document);
        document_switch_effect(document);
        settle_blocking();
        document.set(false);
        settle_blocking();
        EXPECT_EQ(effects_level_word(), "custom");
        CustomLists custom = custom_lists_untracked();
        // The new configuration is a copy of Aggressive with one change: its lists and its
        // same-site flag stay, only the document flag goes off.
        EXPECT_EQ(custom.sources, wayvane_adblock::preset_ids(Level::aggressive()));
        EXPECT_FALSE(custom.document_blocking);
        EXPECT_TRUE(custom.same_site_blocking);
        EXPECT_FALSE(document.get_untracked());
    });
}

TEST(BlockingEffects, ListSwitchesAddAtTheEndAndRemoveEveryOccurrence)
{
    std::string extra = effects_list_beyond_light();
    with_blocking_prefs({}, [&](auto&) {
        auto on = qel_reactive::create_signal(true); // disagrees with Light: nothing happens at creation
        list_switch_sync_effect(on, extra);
        list_switch_effect(on, extra);
        settle_blocking();
        EXPECT_EQ(effects_level_word(), "light");
        EXPECT_TRUE(on.get_untracked());

        // Turned off and on again by the user: Light's lists followed by this one, both flags off, level Custom.
        on.set(false);
        settle_blocking();
        // Off is what Light already says of this list, so this flip has nothing to write. Turning
        // it on again does differ from the level, and that makes it Custom.
        EXPECT_EQ(effects_level_word(), "light");
        on.set(true);
        settle_blocking();
        EXPECT_EQ(effects_level_word(), "custom");
        // The vectors are compared element by element, so the order counts too: Light's lists
        // first, then the extra one.
        auto expected = wayvane_adblock::preset_ids(Level::light());
        expected.push_back(extra);
        CustomLists custom = custom_lists_untracked();
        EXPECT_EQ(custom.sources, expected);
        EXPECT_FALSE(custom.document_blocking);
        EXPECT_FALSE(custom.same_site_blocking);

        on.set(false);
        settle_blocking();
        EXPECT_EQ(custom_lists_untracked().sources, wayvane_adblock::preset_ids(Level::light()));
    });

    // An id listed twice goes entirely.
    CustomLists twice;
    // The id stands on both sides of another entry. A removal that stopped at the first match
    // would leave "other-list" followed by the id, and the list would still be in effect.
    twice.sources = { extra, "other-list", extra };
    with_blocking_prefs(
        { { "wayvane.blocking.level", "custom" }, { "wayvane.blocking.custom", store::encode_custom_lists(twice) } },
        [&](auto&) {
            auto on = qel_reactive::create_signal(true);
            list_switch_sync_effect(on, extra);
            list_switch_effect(on, extra);
            settle_blocking();
            on.set(false);
            settle_blocking();
            EXPECT_EQ(custom_lists_untracked().sources, std::vector<std::string> { "other-list" });
            EXPECT_FALSE(on.get_untracked());
        });
}

TEST(BlockingEffects, TheAddressFieldEmptiesOnlyAfterAListWasAdded)
{
    // The state to report and the text the field must hold afterwards.
    struct Case {
        browser::AddListState state;
        std::string left;
    };
    std::vector<Case> cases {
        { browser::add_list::Checking {}, "https://lists.example/a.txt" },
        { browser::add_list::Failed { "not a filter list" }, "https://lists.example/a.txt" },
        { browser::add_list::Done { "Extras", 12, 0 }, "" },
    };
    for (const auto& c : cases) {
        with_blocking_prefs({}, [&](auto&) {
            // The state is already Done before the effect exists. An effect that acted on its
            // first run would empty the field right here.
            browser::add_list_state_signal().set(browser::add_list::Done { "Earlier", 1, 0 });
            auto address = qel_reactive::create_signal(std::string("https://lists.example/a.txt"));
            add_list_clear_effect(address);
            settle_blocking();
            EXPECT_EQ(address.get_untracked(), "https://lists.example/a.txt") << "nothing at creation";
            // In the last case one Done follows another, but title and count differ, so the signal
            // still gets a new value.
            browser::add_list_state_signal().set(c.state);
            settle_blocking();
            EXPECT_EQ(address.get_untracked(), c.left) << c.state.index();
            // The state signal is not created by this test, so it goes back to Idle at the end of
            // each case.
            browser::add_list_state_signal().set(browser::add_list::Idle {});
        });
    }
}

TEST(BlockingEffects, TheApplyEffectActsOnlyOnLaterPreferenceWrites)
{
    with_blocking_prefs({}, [](auto&) {
        blocker_test::BlockerFixture fixture;
        // Every address in the catalog gets an answer with a small list, so it does not matter
        // which lists a level selects.
        for (const auto& source : wayvane_adblock::catalog())
            for (const auto& url : source.urls)
                fixture.web.serve(url, blocker_test::Served { 200, "! Title: Effects list\n||ads.example^\n", {} });
        install_content_blocker(fixture.blocker);
        // Preferences written before the effect exists differ from the blocker's configuration; the effect's run at
        // creation still hands nothing over.
        effects_write_level("strong");
        blocking_apply_effect();
        settle_blocking();
        EXPECT_EQ(browser::blocking_requested_generation().get_untracked(), 0u);

        // The same text written again changes nothing the blocker uses.
        effects_write_level("strong");
        effects_write_level("light");
        EXPECT_EQ(browser::blocking_requested_generation().get_untracked(), 0u);
        // This is the first write since the effect was created that raises the count: it goes from
        // 0 to 1, one request for one change of level.
        effects_write_level("aggressive");
        EXPECT_EQ(browser::blocking_requested_generation().get_untracked(), 1u);
        // The last write started work in the blocker. Waiting until the finished generation has
        // caught up with the requested one lets that work end before the fixture goes out of
        // scope.
        testing::settle_blocking_until([] {
            return browser::blocking_requested_generation().get_untracked()
                == browser::blocking_finished_generation().get_untracked();
        });
    });
}

} // namespace
} // namespace qelapp::adblock
