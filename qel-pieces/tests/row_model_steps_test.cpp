/*
 * Checks the free functions that turn indices, keys and rows into one another, and those that
 * compare, select or take entries of plain vectors. The model case reloads before any lookup, then
 * deletes a row so that a later lookup meets a gap. The take cases share one vector, so their
 * order matters: refusals first, then the take that empties it.
 */
#include "list_fixture.hpp"

#include "qel_pieces/row_model_steps.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::list_testing;
using qel_core::testing::run_fresh;

TEST(RowModelSteps, KeysAndRowsSkipWhatIsGone)
{
    run_fresh([] {
        auto rows = std::make_shared<std::vector<Item>>(items({ "a", "b", "c" }));
        ListModel<Item, std::string> model([rows] { return *rows; }, [](const Item& i) { return i.id; });
        list_reload_rows(model);
        // Index 5 lies beyond the three rows and is skipped, so the result can be shorter than the
        // request; what remains keeps the order of the request.
        EXPECT_EQ(keys_at_indices(model, { 5, 0 }), std::vector<std::string> { "a" });
        EXPECT_EQ(keys_at_indices(model, { 2, 1 }), (std::vector<std::string> { "c", "b" }));
        model.delete_row(1);
        auto found = rows_for_keys(model, std::vector<std::string> { "c", "b", "a" });
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].id, "c");
        EXPECT_EQ(found[1].id, "a");
        EXPECT_EQ(row_key_digests(*rows, [](const Item& i) { return i.id; }),
            (std::vector<uint64_t> {
                row_key(std::string("a")), row_key(std::string("b")), row_key(std::string("c")) }));
    });
}

TEST(RowModelSteps, RangesSetsAndPositions)
{
    // The range is half-open: 2 up to 3 holds just 2, and leaving out 2 empties it.
    EXPECT_TRUE(indices_except(2, 3, 2).empty());
    EXPECT_TRUE(indices_except(4, 4, 9).empty());
    EXPECT_EQ(indices_except(0, 4, 1), (std::vector<uint64_t> { 0, 2, 3 }));
    auto both = intersect_keys({ 1, 2, 3 }, { 3, 4, 1 });
    // Sorted first, so the check does not depend on the order in which the common keys come out.
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<uint64_t> { 1, 3 }));

    struct Page {
        std::string id;
    };
    std::vector<Page> pages { { "home" }, { "tabs" }, { "home" } };
    auto id_of = [](const Page& p) -> const std::string& { return p.id; };
    // A new id without a cached page yields fewer positions than ids; a repeated id finds the first page.
    EXPECT_EQ(positions_of_ids(pages, { "tabs", "new", "home" }, id_of), (std::vector<uint64_t> { 1, 0 }));

    std::vector<std::string> old_rows { "a", "b", "c", "d" };
    std::vector<std::string> new_rows { "a", "x", "c", "y", "z" };
    auto differs = [](const std::string& a, const std::string& b) { return a != b; };
    // The end 9 is cut to the shorter vector: b/x and d/y differ at 1 and 3, while z at 4 has no
    // old row and is not reported.
    EXPECT_EQ(changed_indices(old_rows, new_rows, 0, 9, differs), (std::vector<uint64_t> { 1, 3 }));
    EXPECT_EQ(changed_indices(old_rows, new_rows, 2, 3, differs), std::vector<uint64_t> {});

    std::vector<uint64_t> keys_of_items { 7, 8, 9, 7 };
    // Key 7 occurs twice and yields both positions; the last function excludes key 9 although it
    // is selected.
    EXPECT_EQ(selected_positions(
                  keys_of_items, { 7, 9 }, [](uint64_t k) { return k; }, [](uint64_t k) { return k == 9; }),
        (std::vector<uint64_t> { 0, 3 }));
}

TEST(RowModelSteps, TakeInOrderRefusesARepeatedPosition)
{
    std::vector<std::optional<std::string>> entries { "a", "b", "c" };
    auto repeated = take_in_order(entries, { 2, 0, 2 });
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error(), TakeInOrderError::RepeatedPosition);
    EXPECT_EQ(text(repeated.error()), "position used twice");
    EXPECT_EQ(entries, (std::vector<std::optional<std::string>> { "a", "b", "c" })); // nothing moved
    EXPECT_EQ(take_in_order(entries, { 3 }).error(), TakeInOrderError::MissingEntry);

    auto taken = take_in_order(entries, { 2, 0, 1 });
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, (std::vector<std::string> { "c", "a", "b" }));
    EXPECT_FALSE(entries[0]);
    // The take above moved every entry out, so a position that was valid before is now missing.
    EXPECT_EQ(take_in_order(entries, { 1 }).error(), TakeInOrderError::MissingEntry);
}
