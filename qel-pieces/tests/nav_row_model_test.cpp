/*
 * Checks how a navigation list turns declared entries into display rows, and which moves of a row
 * it accepts. Small builders make rows, move models and mobility answers, and the results are
 * mostly compared as plain text, a refusal by its wording. The reorder check and the first regroup
 * check count section headers as positions, while the apply check takes row indices without
 * headers. The last two tests flatten a declaration before looking anything up, because flattening
 * calls the groups and records their pages in the spec.
 */
#include "qel_core_testing/fixture.hpp"
#include "qel_pieces/nav/row_model.hpp"
#include "qel_reactive/signal.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace qel_pieces;
using namespace qel_pieces::nav;
using qel_core::testing::run_fresh;

namespace {

// The title alone decides whether the row starts a section: a key passed without a title is
// dropped, and a title without a key gives a section whose key is absent.
NavRow nav_item(std::optional<std::string> id, std::optional<std::string> section_key = std::nullopt,
    std::optional<std::string> section_title = std::nullopt)
{
    NavRow row;
    row.id = id;
    row.label = qel_core::text_fixed("label " + id.value_or("-"));
    if (section_title)
        row.section = NavSection { section_key, qel_core::text_fixed(*section_title) };
    return row;
}

// Rows with a section starting at each id the set names (key "k" and the id).
NavMoveModel move_model(std::vector<std::string> ids, std::vector<std::string> starts)
{
    NavMoveModel model;
    for (const std::string& id : ids) {
        // The three vectors grow together, so one index means the same row in all of them. Ids A,
        // B, C with a start at B give starts false, true, false and keys none, "kB", none: C
        // carries no key although it sits in B's section.
        bool start = std::find(starts.begin(), starts.end(), id) != starts.end();
        model.ids.push_back(id);
        model.starts.push_back(start);
        model.section_keys.push_back(start ? std::optional<std::string>("k" + id) : std::nullopt);
    }
    return model;
}

// Ids the map does not name are Movable, so an empty map makes the whole list movable. The closure
// holds its own copy of the map, because the parameter is gone by the time a check asks.
MobilityFn mobility_of(std::map<std::string, RowMobility> answers)
{
    return [answers](const std::optional<std::string>& id) {
        auto it = answers.find(id.value_or(""));
        return it == answers.end() ? RowMobility::Movable : it->second;
    };
}

std::string describe(const NavMove& move)
{
    if (const auto* refused = std::get_if<NavMoveRefused>(&move))
        return std::string(refused->text);
    if (std::holds_alternative<NavMoveUnchanged>(move))
        return "unchanged";
    // With the two other outcomes handled above, a target is left; std::get throws if the variant
    // holds anything else.
    const auto& to = std::get<NavMoveTo>(move);
    // A set at_end wins over before, and "-" as the section means one without a key.
    return "move " + to.row.value_or("-") + " to " + to.section.value_or("-") + " before "
        + (to.at_end ? std::string("end") : to.before.value_or("-"));
}

} // namespace

TEST(NavRowModel, ReorderStaysInsideASectionAndRefusesWithItsTexts)
{
    // Rows A, B, C with a section at B: A 0, header 1, B 2, C 3.
    std::vector<std::optional<std::string>> ids { "A", "B", "C" };
    // A title opens a section at its row and its header takes a position of its own, which is why
    // B sits at 2 and not at 1.
    std::vector<std::optional<std::string>> titles { std::nullopt, "Second", std::nullopt };
    std::vector<std::pair<std::string, std::string>> calls;
    // The check itself calls this when it accepts a move, with the moved row first and the row now
    // at the target second. Both ids are dereferenced, so the rows used here must have ids.
    qel::SharedFn<void(std::optional<std::string>, std::optional<std::string>)> on_reorder
        = [&](std::optional<std::string> a, std::optional<std::string> b) { calls.emplace_back(*a, *b); };
    auto movable = mobility_of({});
    struct Case {
        uint64_t from, to;
        MobilityFn mobility;
        std::string answer;
    };
    // Moving 0 to 2 would cross the header at 1, and 4 is one past the last position. Fixed
    // refuses with a different text depending on whether it is the moved row (B) or the row to be
    // passed (C). Sorted does not stop a reorder, as the last case shows.
    std::vector<Case> cases {
        { 0, 2, movable, std::string(refusal::reorder_in_the_way) },
        { 2, 3, movable, "3" },
        { 2, 2, movable, "2" },
        { 1, 2, movable, std::string(refusal::reorder_fixed_or_out_of_range) },
        { 2, 4, movable, std::string(refusal::reorder_fixed_or_out_of_range) },
        { 2, 3, mobility_of({ { "B", RowMobility::Fixed } }), std::string(refusal::reorder_fixed_or_out_of_range) },
        { 2, 3, mobility_of({ { "C", RowMobility::Fixed } }), std::string(refusal::reorder_in_the_way) },
        { 3, 2, mobility_of({ { "C", RowMobility::Sorted } }), "2" },
    };
    for (const Case& c : cases) {
        auto answer = nav_reorder_check(ids, titles, c.mobility, on_reorder, c.from, c.to);
        EXPECT_EQ(answer ? std::to_string(*answer) : std::string(answer.error()), c.answer) << c.from << "→" << c.to;
    }
    // Only the two moves between different rows reached the callback.
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::string>> { { "B", "C" }, { "C", "B" } }));
    // No rows at all.
    auto none = nav_reorder_check({}, {}, movable, on_reorder, 0, 0);
    EXPECT_EQ(none.error(), refusal::reorder_fixed_or_out_of_range);
}

TEST(NavRowModel, RegroupDecidesTheSectionAndTheLandingRow)
{
    auto movable = mobility_of({});
    struct Case {
        std::string name;
        NavMoveModel model;
        MobilityFn mobility;
        uint64_t from, to;
        std::string answer;
    };
    // abc: A 0, header 1, B 2, C 3. hab: header 0, A 1, B 2. two: header 0, A 1, B 2, header 3, C 4, D 5.
    NavMoveModel abc = move_model({ "A", "B", "C" }, { "B" });
    NavMoveModel hab = move_model({ "A", "B" }, { "A" });
    NavMoveModel two = move_model({ "A", "B", "C", "D" }, { "A", "C" });
    // The target reads as a position in the list once the moved row is taken out. In two, removing
    // A leaves header 0, B 1, header 2, C 3, D 4, so target 4 lands before D and target 5 at the
    // end of that section. In abc, C put at 1 comes above B's header and so ends the first
    // section.
    std::vector<Case> cases {
        { "into the keyless first section", abc, movable, 3, 1, "move C to - before end" },
        { "above the first header", hab, movable, 1, 0, std::string(refusal::regroup_above_first_header) },
        { "from a header", two, movable, 0, 2, std::string(refusal::regroup_header_or_out_of_range) },
        { "from past the end", two, movable, 6, 2, std::string(refusal::regroup_header_or_out_of_range) },
        { "to past the end", two, movable, 1, 6, std::string(refusal::regroup_target_out_of_range) },
        { "fixed row", two, mobility_of({ { "A", RowMobility::Fixed } }), 1, 5,
            std::string(refusal::regroup_fixed_or_out_of_range) },
        { "section holding a fixed row", two, mobility_of({ { "D", RowMobility::Fixed } }), 1, 4,
            std::string(refusal::regroup_fixed_in_section) },
        { "sorted inside its section", two, mobility_of({ { "A", RowMobility::Sorted } }), 1, 2,
            std::string(refusal::regroup_sorted) },
        { "sorted into another section", two, mobility_of({ { "A", RowMobility::Sorted } }), 1, 4,
            "move A to kC before D" },
        { "to the end of the next section", two, movable, 1, 5, "move A to kC before end" },
        { "onto its own place", two, movable, 1, 1, "unchanged" },
        { "last row to its own end", two, movable, 5, 5, "unchanged" },
        { "before the next row", two, movable, 2, 1, "move B to kA before A" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(nav_regroup_check(c.model, c.mobility, c.from, c.to)), c.answer) << c.name;
    // Source and target are both out of range in an empty model; the refusal for the source is the
    // one reported.
    EXPECT_EQ(describe(nav_regroup_check({}, movable, 0, 0)), refusal::regroup_header_or_out_of_range);
}

// The numbers here are row indices A 0, B 1, C 2, D 3: the moved row, the row that starts the
// target section, and the row to land before.
TEST(NavRowModel, RegroupByRowIndicesChecksItsOwnRules)
{
    auto movable = mobility_of({});
    NavMoveModel two = move_model({ "A", "B", "C", "D" }, { "A", "C" });
    // B at 1 starts no section and 4 is past the last row; both get the same refusal.
    EXPECT_EQ(describe(nav_regroup_apply_check(two, movable, 0, 1, std::nullopt)), refusal::regroup_no_section_start);
    EXPECT_EQ(describe(nav_regroup_apply_check(two, movable, 0, 4, std::nullopt)), refusal::regroup_no_section_start);
    // The section starting at C holds rows 2 and 3, so landing before 0 or 1 falls outside it,
    // while 3 lands before D.
    EXPECT_EQ(describe(nav_regroup_apply_check(two, movable, 0, 2, 0)), refusal::regroup_before_outside);
    EXPECT_EQ(describe(nav_regroup_apply_check(two, movable, 0, 2, 1)), refusal::regroup_before_outside);
    EXPECT_EQ(describe(nav_regroup_apply_check(two, movable, 0, 2, 3)), "move A to kC before D");
    EXPECT_EQ(
        describe(nav_regroup_apply_check(two, movable, 9, 2, std::nullopt)), refusal::regroup_fixed_or_out_of_range);
}

TEST(NavRowModel, FlattenedRowsBecomeDisplayRowsAndBack)
{
    run_fresh([] {
        auto badge = qel_reactive::create_signal(std::string(""));
        NavRow first = nav_item("a");
        first.badge = qel_core::text_from_fn([badge] { return badge.get(); });
        first.icon = "star";
        NavRow second = nav_item("b", std::nullopt, "Keyless");
        NavRow third = nav_item(std::nullopt, "k", "Keyed");
        int group_calls = 0;
        // The counter shows that flattening asks the group once. The group's row starts no
        // section, so it must fall under the one opened before it.
        NavGroup group = [&] {
            ++group_calls;
            NavEntry entry { nav_item("g"), PageBuilder([] { return PieceBox(); }) };
            entry.row.title_flag = true;
            return std::vector<NavEntry> { entry };
        };
        auto spec = nav_spec({ NavEntry { first, std::nullopt }, NavEntry { second, std::nullopt },
                                 NavEntry { third, std::nullopt }, group },
            std::nullopt);
        NavRowTable table = nav_flatten_rows(*spec);
        ASSERT_EQ(table.size(), 4u);
        EXPECT_EQ(table.badges[0], std::nullopt); // an empty badge is no badge
        EXPECT_EQ(group_calls, 1);
        EXPECT_TRUE(spec->dynamic_pages.borrow()->contains("g"));
        // The model has to be taken before the table is moved into nav_display_rows below.
        NavMoveModel from_spec = nav_model_from_spec(table);

        std::vector<NavDisplayRow> rows = nav_display_rows(std::move(table));
        std::vector<std::string> shown;
        for (const NavDisplayRow& row : rows)
            shown.push_back(row.display_id + "<" + row.header_id.value_or("") + ">" + row.label);
        // A row that starts a section yields two display rows, its header first. The header's id
        // uses the section key, or the row's own id when there is no key, hence "header:b" beside
        // "header:k". A row without an id becomes plain "item:".
        EXPECT_EQ(shown,
            (std::vector<std::string> { "item:a<>label a", "header:b<>Keyless", "item:b<header:b>label b",
                "header:k<>Keyed", "item:<header:k>label -", "item:g<header:k>label g" }));
        EXPECT_EQ(rows[0].icon, std::optional<std::string>("star"));

        NavMoveModel from_display = nav_move_model_from_display_rows(rows);
        EXPECT_EQ(from_display.ids, from_spec.ids);
        // Headers fold back into flags on the row after them, so six display rows give four
        // entries. The keyless section still counts as a start, which the keys alone could not
        // tell.
        EXPECT_EQ(from_display.starts, (std::vector<bool> { false, true, true, false }));
        EXPECT_EQ(from_display.section_keys, from_spec.section_keys);

        // The flag lookup does reach a row that came from a group, unlike the label lookup below.
        EXPECT_TRUE(nav_row_flag_by_id(*spec, "g"));
        EXPECT_FALSE(nav_row_flag_by_id(*spec, "a"));
        EXPECT_EQ(qel_core::text_get_untracked(*nav_row_label_by_id(*spec, "b")), "label b");
        EXPECT_FALSE(nav_row_label_by_id(*spec, "g")); // groups are not asked
    });
}

TEST(NavRowModel, PagesPreferStaticThenRecordedThenFallback)
{
    run_fresh([] {
        std::vector<std::string> built;
        // Each builder notes its name when it runs, not when it is made, so the list shows which
        // page was really built.
        auto page = [&](std::string name) {
            return PageBuilder([&built, name] {
                built.push_back(name);
                return PieceBox();
            });
        };
        NavGroup group = [&] {
            return std::vector<NavEntry> { { nav_item("x"), page("dynamic x") }, { nav_item("y"), page("dynamic y") } };
        };
        // The id "x" is declared three times. Of the two static entries the later one wins, and
        // both come before the group's page.
        auto spec = nav_spec(
            { NavEntry { nav_item("x"), page("static x") }, NavEntry { nav_item("x"), page("later x") }, group },
            FallbackPage([&](const std::optional<std::string>& id) {
                built.push_back("fallback " + id.value_or("none"));
                return PieceBox();
            }));
        // This must precede the lookups: it records the group's pages, and "y" is found nowhere
        // else.
        nav_flatten_rows(*spec);
        nav_page_for_id(*spec, std::string("x"));
        nav_page_for_id(*spec, std::string("y"));
        nav_page_for_id(*spec, std::string("z"));
        nav_page_for_id(*spec, std::nullopt);
        EXPECT_EQ(built, (std::vector<std::string> { "later x", "dynamic y", "fallback z", "fallback none" }));

        // Without a fallback an unknown id still gives a page that can be built, a node with no
        // children.
        spec->fallback.reset();
        auto& tree = qel_core::testing::install_recording_tree();
        NodeId root = tree.add("qel.root");
        NodeId empty = build_piece(nav_page_for_id(*spec, std::string("z")), root);
        ASSERT_TRUE(tree.node(empty));
        EXPECT_TRUE(tree.node(empty)->children.empty());
    });
}
