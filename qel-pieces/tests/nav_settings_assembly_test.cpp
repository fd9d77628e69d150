/*
 * Exercises the helpers that turn row and section descriptions into the contents of a settings
 * page: building pieces for visible rows, dropping sections, numbering options and finding the
 * rows that differ between two column snapshots. The first test records which rows reach its
 * builder, so a hidden row can be told apart from one whose builder returned nothing. The second
 * runs the plain data helpers one after another on small inputs.
 */
#include "qel_pieces/nav/row_model.hpp"
#include "qel_pieces/nav/settings_assembly.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qel_pieces;

namespace {

struct AssemblyRow {
    std::string name;
    // A row without a function counts as visible: "empty" and "plain" both reach the builder.
    std::optional<qel::SharedFn<bool()>> visible;
    bool yields { true };
};

bool assembly_shown()
{
    return true;
}
bool assembly_hidden()
{
    return false;
}

} // namespace

TEST(SettingsAssembly, VisibleRowsAreBuiltAndARowYieldingNothingIsSkipped)
{
    std::vector<AssemblyRow> rows { { "hidden", qel::SharedFn<bool()>([] { return false; }) },
        { "empty", std::nullopt, false }, { "shown", qel::SharedFn<bool()>([] { return true; }) },
        { "plain", std::nullopt } };
    std::vector<std::string> asked;
    std::vector<PieceBox> pieces = nav::build_visible_row_pieces(
        rows, [](const AssemblyRow& row) -> const auto& { return row.visible; },
        [&](const AssemblyRow& row) -> std::optional<PieceBox> {
            asked.push_back(row.name);
            if (!row.yields)
                return std::nullopt;
            return nav::nav_empty_page();
        });
    // The rows after one that yields nothing are still built.
    EXPECT_EQ(asked, (std::vector<std::string> { "empty", "shown", "plain" }));
    // Three rows were asked for and "empty" gave nothing, which leaves two pieces.
    EXPECT_EQ(pieces.size(), 2u);
}

TEST(SettingsAssembly, SectionsOptionsAndChangedRows)
{
    std::vector<nav::SectionDescriptor> sections { { "a", &assembly_shown }, { "b", &assembly_hidden },
        { "c", &assembly_shown }, { "d", nullptr } };
    // "b" goes because its function returns false and "c" because its id is listed. "zz" matches
    // no section, and "d" stays although its function is null.
    nav::filter_sections(sections, { "c", "zz" });
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].id, "a");
    EXPECT_EQ(sections[1].id, "d");

    auto options = nav::numbered_options({ qel_core::text_fixed("x"), qel_core::text_fixed("y") }, 5);
    ASSERT_EQ(options.size(), 2u);
    // Numbering starts at the second argument, so index 1 gets 5 + 1 = 6.
    EXPECT_EQ(options[1].first, 6u);
    EXPECT_EQ(qel_core::text_get_untracked(options[1].second), "y");

    double nan = std::nan("");
    nav::RowColumnSnapshot before;
    before.texts = { "one", "two", "three", "four" };
    for (auto& column : before.optional_texts)
        column = { std::nullopt, std::nullopt, std::nullopt, std::nullopt };
    before.rectangles = { std::nullopt, std::array<double, 4> { nan, 0, 0, 0 }, std::nullopt, std::nullopt };
    before.triples = { std::nullopt, std::nullopt, std::nullopt, std::pair { std::array<double, 3> { 1, 2, 3 }, 7u } };
    nav::RowColumnSnapshot after = before;
    // The column comes first and the row second: this changes row 2 alone, and the next line
    // changes row 3 alone.
    after.optional_texts[2][2] = "badge";
    after.triples[3]->second = 8;
    // Row 1 holds a NaN on both sides, so it counts as changed; row 0 is the same.
    EXPECT_EQ(nav::changed_row_indices(before, after, 0, 4), (std::vector<uint64_t> { 1, 2, 3 }));
    // The end of the range is exclusive: from 2 to 3 only row 2 is compared, so the changed rows 1
    // and 3 are not reported.
    EXPECT_EQ(nav::changed_row_indices(before, after, 2, 3), (std::vector<uint64_t> { 2 }));
}
