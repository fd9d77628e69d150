/*
 * Checks the calculations behind navigation without building a tree: which presentation is chosen,
 * how wide each pane is, which menu rows changed and what the menu value carries. The choice is
 * tested as a table of cases combining a backend's feature answers, a policy number, an optional
 * override and size classes. The row tests start from a small table, copy it and alter one column
 * at a time, so each result can be put down to a single difference.
 */
#include "qel_pieces/nav/menu_value.hpp"
#include "qel_pieces/nav/presentation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qel_pieces;
using namespace qel_pieces::nav;

namespace {

constexpr auto native = qel_core::tree::FeatureSupport::Native;
constexpr auto emulated = qel_core::tree::FeatureSupport::Partial;
constexpr auto unsupported = qel_core::tree::FeatureSupport::None;
// The other answer sets below are best read against this one. The fourth answer decides whether
// the presentation follows the size classes, and the last whether there can be a middle column.
constexpr NavFeatureAnswers gtk_answers { native, native, unsupported, unsupported, native };
// Stands in the height place of the size classes, which comes before the width. With the adaptive
// answers and width 0, height 1 gives stacked but this value gives split.
constexpr uint8_t unknown_height = 255;

// Turns the choice into a word, so a failed case prints something readable rather than a number.
// The value after the switch is for anything outside the four names.
std::string name_of(NavPresentation presentation)
{
    switch (presentation) {
    case NavPresentation::Split:
        return "split";
    case NavPresentation::Stacked:
        return "stacked";
    case NavPresentation::Switcher:
        return "switcher";
    case NavPresentation::SwitcherMedium:
        return "switcher-medium";
    }
    return "?";
}

// The table holds one list per column, all indexed by row, so each row adds an entry to each of
// them, even where it has nothing to say. There must be at least as many labels as ids, because
// the loop runs over the ids.
NavRowTable table_of(std::vector<std::string> ids, std::vector<std::string> labels)
{
    NavRowTable table;
    for (size_t i = 0; i < ids.size(); ++i) {
        table.ids.push_back(ids[i]);
        table.labels.push_back(labels[i]);
        table.icons.push_back(std::nullopt);
        table.badges.push_back(std::nullopt);
        table.trailing_icons.push_back(std::nullopt);
        table.trailing_icon_colors.push_back(std::nullopt);
        table.section_titles.push_back(std::nullopt);
        table.section_keys.push_back(std::nullopt);
        table.icon_colors.push_back(std::nullopt);
        table.menus.emplace_back();
    }
    return table;
}

} // namespace

TEST(NavPresentationPolicy, ChoosesFromSupportPolicyAndSizeClasses)
{
    // Differs from the GTK answers only in the fourth place, so any different outcome for the same
    // policy and classes comes from adapting.
    NavFeatureAnswers adaptive { native, native, unsupported, native, native };
    NavFeatureAnswers no_split_no_switcher { emulated, unsupported, unsupported, unsupported, native };
    struct Case {
        std::string name;
        NavFeatureAnswers answers;
        // The case names give the meaning: 0 is the adaptive policy and 2 the collapsible one,
        // while 1 is what new properties have.
        uint8_t policy;
        std::optional<NavPresentation> override_presentation;
        SizeClasses classes;
        // The expected node and state are kept apart because they can differ: in the last case the
        // node is a split while the state is stacked.
        std::string node;
        std::string state;
    };
    // With policy 0 and classes 1 and 0, the GTK answers give split and the adaptive ones stacked;
    // width 1 makes that the medium switcher and width 3 a split. An override is honoured only
    // where the backend supports it: asking for a switcher or a split without native support ends
    // in stacked. When adapting is merely emulated, the same compact classes give either a
    // switcher or a split that is in the stacked state.
    std::vector<Case> cases {
        { "gtk, new props", gtk_answers, 1, std::nullopt, { 1, 2 }, "switcher", "switcher" },
        { "gtk, adaptive", gtk_answers, 0, std::nullopt, { 1, 0 }, "split", "split" },
        { "gtk, collapsible", gtk_answers, 2, std::nullopt, { 1, 0 }, "split", "split" },
        { "gtk, collapsible, unknown height", gtk_answers, 2, std::nullopt, { unknown_height, 0 }, "split", "split" },
        { "adaptive, compact", adaptive, 0, std::nullopt, { 1, 0 }, "stacked", "stacked" },
        { "adaptive, medium", adaptive, 0, std::nullopt, { 1, 1 }, "switcher-medium", "switcher-medium" },
        { "adaptive, expanded", adaptive, 0, std::nullopt, { 1, 3 }, "split", "split" },
        { "adaptive, unknown height", adaptive, 0, std::nullopt, { unknown_height, 0 }, "split", "split" },
        { "collapsible, compact, adapting", adaptive, 2, std::nullopt, { 1, 0 }, "stacked", "stacked" },
        { "switcher override unsupported", no_split_no_switcher, 1, NavPresentation::Switcher, { 1, 2 }, "stacked",
            "stacked" },
        { "split override without native split", no_split_no_switcher, 1, NavPresentation::Split, { 1, 2 }, "stacked",
            "stacked" },
        { "stacked override", gtk_answers, 1, NavPresentation::Stacked, { 1, 2 }, "stacked", "stacked" },
        { "emulated adapting, switchers available", { native, native, native, emulated, native }, 0, std::nullopt,
            { 1, 0 }, "switcher", "switcher" },
        { "emulated adapting, stacked inside a split", { native, native, unsupported, emulated, native }, 2,
            std::nullopt, { 1, 0 }, "split", "stacked" },
    };
    for (const Case& c : cases) {
        // The last argument asks for a middle column; it is off here and tested separately below.
        NavPresentationChoice choice
            = nav_choose_presentation(c.answers, c.policy, c.override_presentation, c.classes, false);
        EXPECT_EQ(name_of(choice.node), c.node) << c.name;
        EXPECT_EQ(name_of(choice.state), c.state) << c.name;
    }
    // The middle column: only where the backend has one and the node is not a switcher (medium keeps it).
    EXPECT_FALSE(nav_choose_presentation(gtk_answers, 1, std::nullopt, { 1, 2 }, true).has_middle);
    // Only the policy differs from the check before: 0 gives a split, which can hold the column,
    // where 1 gave a switcher.
    EXPECT_TRUE(nav_choose_presentation(gtk_answers, 0, std::nullopt, { 1, 2 }, true).has_middle);
    EXPECT_TRUE(nav_choose_presentation(adaptive, 0, std::nullopt, { 1, 1 }, true).has_middle);
    EXPECT_FALSE(nav_choose_presentation(
        { native, native, unsupported, unsupported, unsupported }, 0, std::nullopt, { 1, 2 }, true)
                     .has_middle);
    // Only a natively adapting backend re-chooses later; GTK never does.
    EXPECT_FALSE(nav_adapts(gtk_answers, std::nullopt));
    EXPECT_TRUE(nav_adapts(adaptive, std::nullopt));
    // A fixed presentation leaves nothing to choose again, even on a backend that adapts.
    EXPECT_FALSE(nav_adapts(adaptive, NavPresentation::Split));
}

TEST(NavPresentationPolicy, PaneWidthsLeaveTheContentTheRest)
{
    // Keeps the presentation and the middle width of 300 fixed, leaving the total width and
    // whether the middle column is shown to vary.
    auto content = [](double width, bool shown) {
        return nav_pane_width(NavPresentation::Split, NavPane::Content, width, 300, shown, true);
    };
    // The content gets what the other panes leave, less 1: 1000 - 240 - 300 - 1 = 459, or 759 when
    // the middle column is hidden. At 500 the sum would be -41, so the width stops at 0 instead of
    // going negative.
    EXPECT_EQ(content(1000, true), 459);
    EXPECT_EQ(content(1000, false), 759);
    EXPECT_EQ(content(600, true), 59);
    EXPECT_EQ(content(500, true), 0);
    EXPECT_EQ(content(200, false), 0);
    // Without a middle column its 300 isn't taken off, even though the shown flag is true; either
    // flag being false is enough.
    EXPECT_EQ(nav_pane_width(NavPresentation::Split, NavPane::Content, 1000, 300, true, false), 759);
    EXPECT_EQ(nav_pane_width(NavPresentation::Split, NavPane::Sidebar, 1000, 300, true, true), 240);
    EXPECT_EQ(nav_pane_width(NavPresentation::Split, NavPane::Middle, 1000, 300, true, true), 300);
    // Stacked panes take the full width whichever pane is asked about, so neither 240 nor 300
    // plays a part.
    for (NavPane pane : { NavPane::Sidebar, NavPane::Middle, NavPane::Content })
        EXPECT_EQ(nav_pane_width(NavPresentation::Stacked, pane, 700, 300, true, true), 700);
    EXPECT_EQ(nav_pane_width(NavPresentation::SwitcherMedium, NavPane::Sidebar, 700, 300, true, true), 240);
    EXPECT_EQ(nav_pane_width(NavPresentation::Switcher, NavPane::Content, 700, 300, true, true), 700);
}

TEST(NavMenuValue, ChangedRowsOnlyWhenTheRowsStayTheSame)
{
    NavRowTable before = table_of({ "a", "b", "c" }, { "A", "B", "C" });
    NavRowTable relabelled = before;
    relabelled.labels[1] = "B2";
    relabelled.badges[2] = "3";
    // A changed label in row 1 and a changed badge in row 2 are both found, and the answer lists
    // row indexes in ascending order.
    EXPECT_EQ(nav_changed_rows(before, relabelled), (std::vector<uint64_t> { 1, 2 }));
    // Equal tables give an empty list, which is not the same as no list: the latter means the rows
    // themselves differ, as below.
    EXPECT_EQ(nav_changed_rows(before, before), std::vector<uint64_t> {});

    NavRowTable nan_colour = before;
    // NaN is not equal to itself, so a row with such a colour counts as changed even when the
    // table is compared with itself. The cost is a needless update, not a missed one.
    nan_colour.icon_colors[0] = Color { std::nan(""), 0, 0, 1 };
    EXPECT_EQ(nav_changed_rows(nan_colour, nan_colour), std::vector<uint64_t> { 0 });

    NavRowTable added = table_of({ "a", "b", "c", "d" }, { "A", "B", "C", "D" });
    EXPECT_EQ(nav_changed_rows(before, added), std::nullopt);
    NavRowTable sectioned = before;
    // The ids are the same, but a section title alters how the rows are laid out, so this counts
    // as different rows rather than a changed one.
    sectioned.section_titles[0] = "Top";
    EXPECT_EQ(nav_changed_rows(before, sectioned), std::nullopt);

    // The selected index and the changed list are passed on as given. The list names row 1 alone
    // although row 2 also has a new badge, and the value doesn't work it out again.
    qel_core::tree::NavMenuValue value = nav_menu_value(relabelled, 1, std::vector<uint64_t> { 1 });
    const auto& rows = std::get<qel_core::tree::NavMenuValue::Rows>(value.change);
    EXPECT_EQ(rows.keys, (std::vector<std::string> { "a", "b", "c" }));
    EXPECT_EQ(rows.rows.titles[1], "B2");
    // The row's badge travels in the values column, at the same index as its key and title.
    EXPECT_EQ(rows.rows.values[2], std::optional<std::string>("3"));
    EXPECT_EQ(rows.selected, std::optional<uint64_t>(1));
    EXPECT_EQ(rows.changed, (std::optional<std::vector<uint64_t>>(std::vector<uint64_t> { 1 })));
}
