/*
 * Checks the model behind the filter lists page without building any nodes. The section offers
 * rows, presets and options with callables such as on, set and choose, which read and write the
 * stored preferences. The tests keep one section for their whole run: they act through it, settle,
 * and ask the same object again, so its answers must follow the stored state and not a copy made
 * when it was built.
 */
#include "adblock/lists_section.hpp"
#include "adblock_fixture.hpp"
#include "browser/app_signals.hpp"
#include "wayvane_adblock/stage.hpp"

#include <gtest/gtest.h>

namespace qelapp::adblock {
namespace {

using testing::settle_blocking;
using testing::with_blocking_prefs;

// The reference points into the caller's vector and lasts only as long as that does. With no
// matching row there is nothing to return, so the missing id is reported and the program aborted.
SwitchRowModel& row_of(std::vector<SwitchRowModel>& rows, std::string_view id)
{
    auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.index == id; });
    if (found == rows.end()) {
        ADD_FAILURE() << "no row " << id;
        std::abort();
    }
    return *found;
}

TEST(FilterListsSection, CatalogRowsSplitByRegionAndPresetsOfferFourLevels)
{
    with_blocking_prefs({}, [](auto&) {
        auto section = build_filter_lists_section();
        ASSERT_FALSE(section.general.empty());
        ASSERT_FALSE(section.regional.empty());
        // The sum catches a list that landed in neither group or in both.
        EXPECT_EQ(section.general.size() + section.regional.size(), wayvane_adblock::catalog().size());
        for (const auto& row : section.regional) {
            auto source = wayvane_adblock::find_source({}, row.index);
            ASSERT_TRUE(source);
            EXPECT_EQ(source->purpose, wayvane_adblock::SourcePurpose::Regional);
            // The rows share this id; what tells them apart is index, which holds the list's own
            // id.
            EXPECT_EQ(row.id, "filter_list");
        }
        std::vector<std::string> words;
        for (const auto& item : section.presets)
            words.push_back(item.word);
        // Custom is not among the choices, since that level comes about by changing lists or
        // options.
        EXPECT_EQ(words, (std::vector<std::string> { "off", "light", "strong", "aggressive" }));
        // Position 1 is Light, which is in effect when no preference is stored.
        EXPECT_TRUE(section.presets[1].checked());
        EXPECT_EQ(section.options[0].id, "document_blocking");
        EXPECT_EQ(section.options[1].id, "same_site_blocking");
    });
}

TEST(FilterListsSection, SwitchingAPresetListOffMakesTheLevelCustomAndRestoringAPresetReturns)
{
    with_blocking_prefs({ { "wayvane.blocking.level", "strong" } }, [](auto&) {
        auto section = build_filter_lists_section();
        std::string first = wayvane_adblock::preset_ids(Level::strong()).front();
        auto& row = row_of(section.general, first);
        EXPECT_TRUE(row.on());
        // A redraw that copies the stored state changes nothing.
        row.set(true);
        settle_blocking();
        // Had set(true) written anything for a row that is already on, the level would read as
        // Custom here.
        EXPECT_EQ(section.level_label_key(), "blocking_strong");

        row.set(false);
        settle_blocking();
        EXPECT_EQ(section.level_label_key(), "blocking_custom");
        EXPECT_FALSE(row.on());
        // The other rows are compared with the stored state and not with a fixed value, because
        // Strong need not contain every general list.
        for (auto& other : section.general) {
            if (other.index != first) {
                EXPECT_EQ(other.on(), blocking_preset_includes_untracked(other.index)) << other.index;
            }
        }

        section.presets[2].choose();
        settle_blocking();
        EXPECT_TRUE(section.presets[2].checked());
        // The row is on again because Strong contains the list, although the stored custom
        // configuration still lacks it.
        EXPECT_TRUE(row.on());
        EXPECT_FALSE(custom_lists_untracked().sources.empty()); // the custom configuration stays stored
    });
}

TEST(FilterListsSection, TheAddButtonFollowsTheFieldAndTheAddedRowsCanBeRemoved)
{
    with_blocking_prefs({}, [](auto&) {
        auto section = build_filter_lists_section();
        // An address made up of spaces counts as empty.
        section.address.set("   ");
        EXPECT_FALSE(section.add_enabled());
        section.address.set("https://lists.example/a.txt");
        EXPECT_TRUE(section.add_enabled());
        // Without a blocker the add action does nothing.
        section.add();
        EXPECT_EQ(browser::add_list_state_signal().get_untracked(), browser::AddListState(browser::add_list::Idle {}));
        EXPECT_EQ(section.add_status().front().key, "blocking_add_list_caption");

        CustomLists lists;
        // The id is derived from the address, so the test takes the whole entry from the library
        // and does not spell the id out.
        lists.added.push_back(wayvane_adblock::source_for_address("https://lists.example/a.txt"));
        store_custom_lists(lists);
        settle_blocking();
        auto added = section.added();
        ASSERT_EQ(added.size(), 1u);
        ASSERT_TRUE(added[0].remove_id);
        added[0].remove();
        settle_blocking();
        // added() is asked again after the removal; the vector fetched earlier still holds its one
        // row.
        EXPECT_TRUE(section.added().empty());
    });
}

} // namespace
} // namespace qelapp::adblock
