// The row translations a sidebar list reconciles with, and the settings steps that move realised suffix widgets into
// their rows, forget an object's registrations and key the settings windows.
#include "qel_core_testing/fixture.hpp"
#include "qel_pieces/nav/row_translations.hpp"
#include "qel_pieces/nav/settings_assembly.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace qel_pieces;

namespace {

struct TranslationRow {
    std::string id;
    // Left empty to let an accessor yield nothing for a row the model does hold.
    std::optional<int> weight;
};

std::shared_ptr<ListModel<TranslationRow, std::string>> translation_model(std::vector<TranslationRow> rows)
{
    // The model gets a function for its rows and one for a row's id. The row source captures a
    // copy, so it does not depend on the parameter after this function returns.
    auto model = std::make_shared<ListModel<TranslationRow, std::string>>(
        [rows] { return rows; }, [](const TranslationRow& row) { return row.id; });
    model->reload();
    return model;
}

// Comparing ids avoids the need for an equality operator, which TranslationRow does not define.
std::vector<std::string> translation_ids(const std::vector<TranslationRow>& rows)
{
    std::vector<std::string> ids;
    for (const TranslationRow& row : rows)
        ids.push_back(row.id);
    return ids;
}

} // namespace

TEST(NavRowTranslations, LookupsSkipWhatTheModelDoesNotHold)
{
    auto model = translation_model({ { "a", 1 }, { "b", std::nullopt }, { "c", 3 } });
    // A key the model does not hold gives no entry: the answer is shorter, not padded.
    EXPECT_EQ(translation_ids(nav::rows_for_keys(*model, { row_key(std::string("c")), 77, row_key(std::string("a")) })),
        (std::vector<std::string> { "c", "a" }));
    // The predicate names the keys to leave out: it is true for b, and b is missing from the
    // answer.
    EXPECT_EQ(translation_ids(nav::rows_for_unfiltered_keys(*model,
                  { row_key(std::string("a")), row_key(std::string("b")), row_key(std::string("c")) },
                  [](uint64_t key) { return key == row_key(std::string("b")); })),
        (std::vector<std::string> { "a", "c" }));
    // The index equal to the row count is skipped, and a row whose accessor yields nothing too.
    EXPECT_EQ(nav::row_values_at(*model, { 2, 3, 1, 0 }, [](const TranslationRow& row) { return row.weight; }),
        (std::vector<int> { 3, 1 }));
    // Row b appears here although it has no weight, since a key is read from the row's id alone.
    EXPECT_EQ(nav::row_keys_at(*model, { 1, 3, 0 }), (std::vector<std::string> { "b", "a" }));
    EXPECT_TRUE(nav::rows_for_keys(*model, {}).empty());
    EXPECT_TRUE(nav::row_keys_at(*model, {}).empty());
}

TEST(NavRowTranslations, PositionsSelectionsAndRanges)
{
    std::vector<std::string> keys { "a", "b", "c", "d" };
    // Of the selected keys, x is not in the list and d is ruled out by the predicate, which leaves
    // b at index 1.
    EXPECT_EQ(nav::selected_row_indices(
                  keys, std::set<std::string> { "b", "d", "x" }, [](const std::string& key) { return key == "d"; }),
        (std::vector<uint64_t> { 1 }));
    // Positions come in the order of the ids asked for, and the unknown x is skipped without
    // leaving a gap.
    EXPECT_EQ(nav::positions_of_ids({ "d", "x", "a" }, keys), (std::vector<uint64_t> { 3, 0 }));
    // The end is exclusive: 2 to 5 visits 2, 3 and 4, and equal bounds visit nothing.
    EXPECT_EQ(nav::values_in_range(2, 5, [](uint64_t i) { return i * 10; }), (std::vector<uint64_t> { 20, 30, 40 }));
    EXPECT_TRUE(nav::values_in_range(3, 3, [](uint64_t i) { return i; }).empty());
    std::vector<TranslationRow> rows { { "a", 1 }, { "b", 2 } };
    // The first function reads a value from the row and the second turns it into the result, so
    // weight 1 becomes "2" and weight 2 becomes "4".
    EXPECT_EQ(nav::row_values_mapped(
                  rows, [](const TranslationRow& row) { return row.weight.value_or(0); },
                  [](int weight) { return std::to_string(weight * 2); }),
        (std::vector<std::string> { "2", "4" }));
}

TEST(NavRowTranslations, EntriesAreTakenOutOfTheirSlotsOnce)
{
    std::vector<std::optional<std::string>> slots { "zero", "one", "two" };
    // Index 5 lies past the last slot and is ignored. The taken slots stay in place but become
    // empty, so the indices of the others do not shift.
    EXPECT_EQ(nav::take_entries_at({ 2, 5, 0 }, slots), (std::vector<std::string> { "two", "zero" }));
    EXPECT_EQ(slots, (std::vector<std::optional<std::string>> { std::nullopt, "one", std::nullopt }));
    // Slot 1 still holds "one", so the first take succeeds and the second finds it empty. Unlike
    // an index out of range, that is an error and panics.
    try {
        nav::take_entries_at({ 1, 1 }, slots);
        ADD_FAILURE() << "a slot taken twice must stop";
    } catch (const qel::Panic& stop) {
        EXPECT_STREQ(stop.what(), "nav: entry slot taken twice");
    }
}

TEST(NavRowTranslations, LabelsAreReadTrackedAndTheRestCopied)
{
    qel_core::testing::run_fresh([] {
        auto name = qel_reactive::create_signal(std::string("Inbox"));
        nav::NavRow row;
        row.id = "in";
        // The label reads a signal while the badge is fixed text, so a rerun of the effect can
        // come from the label alone.
        row.label = qel_core::text_from_fn([name] { return name.get(); });
        row.badge = qel_core::text_fixed("4");
        row.icon = "mail";
        row.icon_color = Color { 1, 0, 0, 1 };
        std::vector<nav::NavRow> rows { row };
        auto runs = std::make_shared<int>(0);
        auto effect = qel_reactive::create_effect(
            [rows, runs] {
                ++*runs;
                std::vector<nav::NavResolvedRow> resolved = nav::resolve_row_labels(rows);
                // A failed ASSERT leaves this lambda only; the test body carries on.
                ASSERT_EQ(resolved.size(), 1u);
                EXPECT_EQ(resolved[0].id, std::optional<std::string>("in"));
                EXPECT_EQ(resolved[0].badge, std::optional<std::string>("4"));
                EXPECT_EQ(resolved[0].icon, std::optional<std::string>("mail"));
                EXPECT_EQ(resolved[0].icon_color, std::optional<Color>(Color { 1, 0, 0, 1 }));
            },
            0);
        qel_reactive::flush_now();
        // The count is taken after a flush, so the check below concerns just the run caused by the
        // new name. If the label were read untracked, the count would not move.
        int before = *runs;
        name.set("Outbox");
        qel_reactive::flush_now();
        EXPECT_EQ(*runs, before + 1);
        (void)effect;
    });
}

namespace {

// Widgets as names; the holder is "holder".
struct SuffixWidgets {
    std::map<std::string, std::string> slots; // slot key -> widget
    std::map<std::string, std::string> parents; // widget -> parent
    // Holds the changes in the order they were made; the two lookups leave no trace here.
    std::vector<std::string> calls;

    // An empty answer means that the slot has no widget yet, which keeps its pending entry
    // waiting.
    std::optional<std::string> slot_widget(std::string_view key)
    {
        auto found = slots.find(std::string(key));
        return found == slots.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::optional<std::string> parent(const std::string& widget)
    {
        auto found = parents.find(widget);
        return found == parents.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    void remove_from_holder(const std::string& holder, const std::string& widget)
    {
        calls.push_back("remove " + widget + " from " + holder);
        parents.erase(widget);
    }
    // This and add_suffix both make the row the parent; the differing texts let a test see which
    // way a widget was attached.
    void attach_to_host(const std::string& row, const std::string& widget, std::string_view key)
    {
        calls.push_back("host " + row + " " + widget + " " + std::string(key));
        parents[widget] = row;
    }
    void add_suffix(const std::string& row, const std::string& widget)
    {
        calls.push_back("suffix " + row + " " + widget);
        parents[widget] = row;
    }
};

} // namespace

TEST(SettingsAssembly, RealisedSuffixesMoveIntoTheirRowsAndTheRestWait)
{
    SuffixWidgets widgets;
    widgets.slots = { { "theme", "switch" }, { "font", "picker" }, { "other", "button" } };
    widgets.parents = { { "switch", "holder" }, { "picker", "holder" }, { "button", "elsewhere" } };
    // The flag chooses the way of attaching: true goes through the host with the slot key, false
    // adds a plain suffix. "later" has no widget yet, and the widget of "other" sits under a
    // parent that is not the holder, so both must wait.
    std::vector<nav::PendingSuffix<std::string>> pending { { "theme", false, "row1" }, { "later", false, "row2" },
        { "font", true, "row3" }, { "other", false, "row4" } };
    // A widget leaves the holder before it gets its new parent. Handled entries are erased from
    // pending in place and the rest keep their order.
    nav::attach_pending_suffixes(pending, std::string("holder"), widgets);
    EXPECT_EQ(widgets.calls,
        (std::vector<std::string> {
            "remove switch from holder", "suffix row1 switch", "remove picker from holder", "host row3 picker font" }));
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].slot_key, "later");
    EXPECT_EQ(pending[1].slot_key, "other");

    // The slot realised since is attached by the next call; the one under another parent keeps waiting.
    widgets.calls.clear();
    // Both entries are needed: a widget in the slot, and the holder as its parent.
    widgets.slots["later"] = "entry";
    widgets.parents["entry"] = "holder";
    nav::attach_pending_suffixes(pending, std::string("holder"), widgets);
    EXPECT_EQ(widgets.calls, (std::vector<std::string> { "remove entry from holder", "suffix row2 entry" }));
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].slot_key, "other");
}

TEST(SettingsAssembly, AnObjectsRegistrationsAreForgottenWithTheirHandles)
{
    int first = 0, second = 0;
    auto kept = std::make_shared<int>(1);
    auto dropped = std::make_shared<int>(2);
    // Two registrations share one object and one handle, so forgetting must remove both and not
    // stop at the first.
    std::vector<nav::ObjectRegistration<int>> entries { { &first, dropped }, { &second, kept }, { &first, dropped } };
    std::weak_ptr<int> watch = dropped;
    // The test gives up its own handle, leaving the vector as the sole owner. The weak pointer can
    // then show that forgetting released both copies.
    dropped.reset();
    nav::forget_entries_of(entries, &first);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].object, &second);
    EXPECT_TRUE(watch.expired());
    // Forgetting an object without registrations changes nothing.
    nav::forget_entries_of(entries, &first);
    EXPECT_EQ(entries.size(), 1u);
}

TEST(SettingsAssembly, FlaggedEntriesAreHandedOnInOrder)
{
    struct Panel {
        std::string name;
        bool open { false };
    };
    // The empty pointer sits between two open panels: it has to be skipped before the predicate
    // runs, since that takes a reference.
    std::vector<std::shared_ptr<Panel>> panels { std::make_shared<Panel>(Panel { "a", true }),
        std::make_shared<Panel>(Panel { "b", false }), nullptr, std::make_shared<Panel>(Panel { "c", true }) };
    std::vector<std::shared_ptr<Panel>> open
        = nav::flagged_entries(panels, [](const Panel& panel) { return panel.open; });
    ASSERT_EQ(open.size(), 2u);
    // Shared pointers compare by address, so these are the same panels and not copies.
    EXPECT_EQ(open[0], panels[0]);
    EXPECT_EQ(open[1], panels[3]);
}

TEST(SettingsAssembly, AWindowKeyReplacesTheOldOne)
{
    qel_spec::WindowSpec spec;
    spec.title = "Settings";
    spec.window_key = "old";
    // The new key arrives in the returned spec, with the other fields carried over, as the title
    // shows.
    qel_spec::WindowSpec keyed = nav::window_key(spec, "qel.preferences");
    EXPECT_EQ(keyed.window_key, std::optional<std::string>("qel.preferences"));
    EXPECT_EQ(keyed.title, "Settings");
}
