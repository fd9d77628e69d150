/*
 * Checks how row keys are derived and how list and tree models answer lookups by key and by index.
 * Both models read their rows through a function over a shared vector, so a test changes the
 * vector and then reloads before it asks again. Per-row state is a further step: its signals take
 * a new row when that row is published or refreshed. The tree cases cover unknown parents,
 * repeated ids and parent cycles.
 */
#include "list_fixture.hpp"

#include "qel_pieces/row_model.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::list_testing;
using qel_core::testing::run_fresh;

namespace {

// A row that names its parent by id; an empty parent makes it a root.
struct Node {
    std::string id;
    std::optional<std::string> parent;
    friend bool operator==(const Node&, const Node&) = default;
};

// The model's fetch function shares ownership of the vector and returns a copy of it, so edits to
// the vector reach the model through a reload.
std::shared_ptr<TreeModel<Node>> tree_over(std::shared_ptr<std::vector<Node>> rows)
{
    return std::make_shared<TreeModel<Node>>(
        [rows] { return *rows; }, [](const Node& n) { return n.id; }, [](const Node& n) { return n.parent; });
}

uint64_t text_key(std::string_view text)
{
    return row_key(std::string(text));
}

} // namespace

TEST(RowKeys, DigestsOfTextsNumbersAndPairs)
{
    using namespace std::string_literals;
    // A text is hashed as its bytes followed by 0xff, and a number as its eight bytes, lowest
    // first. A pair is hashed as both encodings joined, so its key depends on these exact bytes
    // and on their order.
    EXPECT_EQ(row_key("abc"s), qel::siphash13("abc\xff"s));
    uint64_t number = 0x0102030405060708ull;
    EXPECT_EQ(row_key(number), qel::siphash13("\x08\x07\x06\x05\x04\x03\x02\x01"s));
    EXPECT_EQ(row_key(std::pair<uint64_t, std::string>(number, "ab")),
        qel::siphash13("\x08\x07\x06\x05\x04\x03\x02\x01"s + "ab\xff"s));
    EXPECT_EQ(row_key("a"s), row_key("a"s));
    EXPECT_NE(row_key("ab"s), row_key("a"s));
    // A digest of 0 would read as "no row": it is given another key.
    EXPECT_EQ(row_key_of_digest(0), zero_digest_row_key);
    EXPECT_EQ(row_key_of_digest(7), 7u);
}

TEST(ListModels, ReloadKeysLookupsAndLocalEdits)
{
    run_fresh([] {
        auto rows = std::make_shared<std::vector<Item>>(items({ "a", "b", "c" }));
        ListModel<Item, std::string> model([rows] { return *rows; }, [](const Item& i) { return i.id; });
        EXPECT_EQ(model.row_count(), 0u);
        list_reload_rows(model);
        EXPECT_EQ(model.keys(), (std::vector<uint64_t> { text_key("a"), text_key("b"), text_key("c") }));
        EXPECT_EQ(model.key_at(3), 0u); // at the row count: no row
        EXPECT_EQ(model.index_of_key(text_key("c")), 2u);
        // The target is the index the row has after the move: taking a from 0 to 2 gives b, c, a.
        // Index 3 equals the row count and is refused below.
        EXPECT_TRUE(model.move_row(0, 2));
        EXPECT_EQ(model.keys(), (std::vector<uint64_t> { text_key("b"), text_key("c"), text_key("a") }));
        EXPECT_EQ(model.key_value_at(2), "a");
        EXPECT_FALSE(model.move_row(0, 3));
        // Removes c, leaving two rows, so index 2 is out of range for the next call.
        EXPECT_TRUE(model.delete_row(1));
        EXPECT_FALSE(model.delete_row(2));
        EXPECT_EQ(model.keys(), (std::vector<uint64_t> { text_key("b"), text_key("a") }));
        // The stored rows moved along with their keys: index 1 now gives the row of a, not that of
        // b.
        EXPECT_EQ(model.row_at(1)->title, "title a");

        rows->clear();
        list_reload_rows(model);
        EXPECT_EQ(model.row_count(), 0u);
        EXPECT_FALSE(list_row_signals(model, 0));
    });
}

TEST(ListModels, PublishedRowsReachTheirSignalsOnlyWhenTheyChanged)
{
    run_fresh([] {
        auto rows = std::make_shared<std::vector<Item>>(items({ "a", "b" }));
        ListModel<Item, std::string> model([rows] { return *rows; }, [](const Item& i) { return i.id; });
        list_reload_rows(model);
        auto state = list_row_signals(model, 0);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->id.get_untracked(), "a");
        std::vector<std::string> seen;
        // The effect runs once on creation, which records "title a", and subscribes to the row
        // signal. Later entries in seen therefore count real changes.
        qel_reactive::create_effect([&] { seen.push_back(state->row.get().title); });

        list_publish_row(model, *state, 1);
        list_publish_row(model, *state, 1); // the same row again: nothing re-runs
        list_publish_row(model, *state, 5); // beyond the rows: nothing written
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(state->id.get_untracked(), "b");
        EXPECT_EQ(seen, (std::vector<std::string> { "title a", "title b" }));
        (*rows)[1].title = "renamed";
        // Publishing takes the row from the model, so the renamed title has to be fetched by a
        // reload first.
        list_reload_rows(model);
        list_publish_row(model, *state, 1);
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(seen.back(), "renamed");
    });
}

TEST(TreeModels, IndexOfParentsChildrenAndDuplicates)
{
    run_fresh([] {
        auto rows = std::make_shared<std::vector<Node>>();
        auto model = tree_over(rows);
        EXPECT_TRUE(model->reload().empty());
        EXPECT_EQ(model->child_count(std::nullopt), 0u);

        // C names a parent that no row has: it is a root.
        *rows = { { "A", {} }, { "B", "A" }, { "C", "Z" } };
        auto result = model->reload();
        uint64_t a = text_key("A"), b = text_key("B"), c = text_key("C");
        // The result lists the rows in source order, each with its parent's key; C's unknown
        // parent Z becomes an empty parent.
        EXPECT_EQ(result, (std::vector<std::pair<uint64_t, ParentKey>> { { a, {} }, { b, a }, { c, {} } }));
        EXPECT_EQ(model->child_count(std::nullopt), 2u);
        EXPECT_EQ(model->child_at(std::nullopt, 1), c);
        // The roots are A and C, so position 2 is past the end and gives 0, the key that stands
        // for no row.
        EXPECT_EQ(model->child_at(std::nullopt, 2), 0u);
        EXPECT_EQ(model->child_at(a, 0), b);
        EXPECT_EQ(model->parent_of(c).kind, ParentAnswer::Kind::Root);
        EXPECT_EQ(model->parent_of(b).parent, a);
        // Z is named as a parent but has no row of its own, so it is not present rather than a
        // root.
        EXPECT_EQ(model->parent_of(text_key("Z")).kind, ParentAnswer::Kind::NotPresent);
        EXPECT_EQ(model->id_for_key(b), "B");
        EXPECT_EQ(model->depth(b), 1u);

        // The later row with an id already seen wins its parent and position; both stay listed.
        *rows = { { "A", {} }, { "C", {} }, { "B", "A" }, { "B", "C" } };
        model->reload();
        EXPECT_EQ(model->parent_of(b).parent, c);
        // A still counts the earlier B as a child although parent_of answers C, so walking down
        // and walking up can disagree when an id is repeated.
        EXPECT_EQ(model->child_count(a), 1u);
        EXPECT_EQ(model->child_count(c), 1u);
        EXPECT_EQ(model->order().size(), 4u);
        EXPECT_EQ(model->row_for_key(b)->parent, "C");

        *rows = { { "A", {} } };
        model->reload();
        EXPECT_EQ(model->id_for_key(b), std::nullopt); // gone with its rows
        EXPECT_FALSE(model->row_state_for_key(b));
    });
}

TEST(TreeModels, ParentCyclesEndTheirWalks)
{
    run_fresh([] {
        // A names itself; B and C name each other.
        auto rows = std::make_shared<std::vector<Node>>(std::vector<Node> { { "A", "A" }, { "B", "C" }, { "C", "B" } });
        auto model = tree_over(rows);
        model->reload();
        uint64_t a = text_key("A");
        EXPECT_EQ(model->child_at(a, 0), a); // stored unchanged: A is its own child
        // No root ends this walk, so the row count, 3, serves as the upper bound. The exact length
        // is left open.
        EXPECT_LE(model->ancestors(a).size(), 3u);
        EXPECT_LE(model->depth(text_key("B")), 3u);
    });
}

TEST(TreeModels, RowStatesFollowTheirKey)
{
    run_fresh([] {
        auto rows = std::make_shared<std::vector<Node>>(std::vector<Node> { { "A", {} }, { "B", "A" } });
        auto model = tree_over(rows);
        model->reload();
        auto state = model->row_state_for_key(text_key("A"));
        ASSERT_TRUE(state);
        // The same state object is pointed at another key: its id and row signals are rewritten in
        // place, so whoever holds the state sees B without fetching a new one.
        model->refresh_row_state(*state, text_key("B"));
        EXPECT_EQ(state->id.get_untracked(), "B");
        EXPECT_EQ(state->row.get_untracked().parent, "A");
        // A key without a row leaves the state as it was, still showing B.
        model->refresh_row_state(*state, text_key("missing"));
        EXPECT_EQ(state->id.get_untracked(), "B");
    });
}
