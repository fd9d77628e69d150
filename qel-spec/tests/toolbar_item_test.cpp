/*
 * Checks edits to a list of toolbar items: updates addressed by id, removal by id and insertion by
 * position. An update takes effect only when the id is found and the item's kind supports the
 * change; the return value says whether it did. The tests start from small item lists and compare
 * them, or single fields, after each edit.
 */
#include "qel_spec/toolbar_item.hpp"

#include <gtest/gtest.h>

using namespace qel_spec;

namespace {

// The label repeats the id. The tooltip starts out set, so a label update that clears it can be
// noticed.
ToolbarItemSpec item(std::string id, ToolbarItemKind kind)
{
    ToolbarItemSpec spec;
    spec.id = std::move(id);
    // Copied from the spec because the parameter has already been moved from.
    spec.label = spec.id;
    spec.tooltip = "tip";
    spec.kind = std::move(kind);
    return spec;
}

// The order matters: the tests below reach items by index, such as 1 for the toggle and 4 for the
// segments.
std::vector<ToolbarItemSpec> bar()
{
    // One static object supplies the entries of each bar, so comparing two bars does not depend on
    // how separately built entries compare.
    static const ToolbarMenuEntries menu = ToolbarMenuEntries::of(std::vector<std::string> { "Open", "Close" });
    return {
        item("button", toolbar_kind::Button {}),
        item("toggle", toolbar_kind::Toggle { false }),
        item("menu", toolbar_kind::Menu { menu }),
        item("search", toolbar_kind::Search { "", "Find", {} }),
        item("segments", toolbar_kind::Segmented { { { "a", {} }, { "b", "Add" }, { "c", {} } }, 0 }),
        item("label", toolbar_kind::Label {}),
        item("separator", toolbar_kind::Separator {}),
    };
}

} // namespace

TEST(ToolbarItems, UpdatesApplyOnlyToTheirKinds)
{
    using namespace toolbar_update;
    struct Case {
        ToolbarItemUpdate update;
        bool applies;
    };
    // The three segments accept indexes 0 to 2, so Select 3 is refused although the kind fits.
    // Rows that apply, other than Focus, must use a value that differs from the one in bar(), or
    // the comparison in the loop fails.
    const std::vector<Case> cases = {
        { { "missing", SetEnabled { false } }, false },
        { { "search", Focus {} }, true },
        { { "button", Focus {} }, false },
        { { "search", SetText { "q" } }, true },
        { { "toggle", SetText { "q" } }, false },
        { { "toggle", SetOn { true } }, true },
        { { "button", SetOn { true } }, false },
        { { "segments", Select { 2 } }, true },
        { { "segments", Select { 3 } }, false },
        { { "toggle", Select { 0 } }, false },
        { { "separator", SetEnabled { false } }, true },
        { { "menu", SetEnabled { false } }, true },
        { { "search", SetList { { "x", "y" } } }, true },
        { { "label", SetList { { "x" } } }, false },
        { { "separator", SetLabel { "new", std::nullopt } }, true },
        { { "search", SetPlaceholder { "Type" } }, true },
        { { "button", SetPlaceholder { "Type" } }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.update.id << " " << c.update.change.index());
        // A fresh bar for each row keeps one update from hiding the effect of another.
        auto items = bar();
        EXPECT_EQ(apply_item_update(c.update, items), c.applies);
        bool focus = std::holds_alternative<Focus>(c.update.change);
        // A refused update must leave the whole list as it was. Focus is accepted but stores
        // nothing in the spec, so the list stays equal there too.
        EXPECT_EQ(items == bar(), !c.applies || focus);
    }
}

TEST(ToolbarItems, UpdatesChangeTheSpec)
{
    using namespace toolbar_update;
    auto items = bar();
    ASSERT_TRUE(apply_item_update({ "toggle", SetOn { true } }, items));
    EXPECT_TRUE(std::get<toolbar_kind::Toggle>(items[1].kind).on);
    ASSERT_TRUE(apply_item_update({ "segments", Select { 2 } }, items));
    EXPECT_EQ(std::get<toolbar_kind::Segmented>(items[4].kind).selected, 2u);
    ASSERT_TRUE(apply_item_update({ "search", SetList { { "a", "b" } } }, items));
    ASSERT_TRUE(apply_item_update({ "search", SetText { "query" } }, items));
    ASSERT_TRUE(apply_item_update({ "search", SetPlaceholder { "Type" } }, items));
    // Read after three updates in a row, so this also shows that none of them resets what another
    // one set.
    auto& search = std::get<toolbar_kind::Search>(items[3].kind);
    EXPECT_EQ(search.list, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(search.text, "query");
    EXPECT_EQ(search.placeholder, "Type");
    // A label update carries the tooltip as well: without one, the old "tip" is removed and not
    // kept.
    ASSERT_TRUE(apply_item_update({ "label", SetLabel { "Status", std::nullopt } }, items));
    EXPECT_EQ(items[5].label, "Status");
    EXPECT_EQ(items[5].tooltip, std::nullopt);
    ASSERT_TRUE(apply_item_update({ "label", SetLabel { "S", "T" } }, items));
    EXPECT_EQ(items[5].tooltip, "T");
    ASSERT_TRUE(apply_item_update({ "button", SetEnabled { false } }, items));
    EXPECT_FALSE(items[0].enabled);
}

TEST(ToolbarItems, MenuEntriesTravelWhole)
{
    auto items = bar();
    auto copy = items;
    const auto& entries = std::get<toolbar_kind::Menu>(copy[2].kind).entries;
    ASSERT_TRUE(entries.get<std::vector<std::string>>());
    EXPECT_EQ(*entries.get<std::vector<std::string>>(), (std::vector<std::string> { "Open", "Close" }));
    // Asking for a type other than the stored one gives a null pointer, so callers must test the
    // result before using it.
    EXPECT_EQ(entries.get<std::string>(), nullptr);
    EXPECT_EQ(entries, std::get<toolbar_kind::Menu>(items[2].kind).entries);
    EXPECT_FALSE(ToolbarMenuEntries {});
}

TEST(ToolbarItems, FirstOfSharedIdsAndListOperations)
{
    // Two items share an id on purpose; updates and removal both act on the first match only.
    std::vector<ToolbarItemSpec> items { item("a", toolbar_kind::Toggle {}), item("a", toolbar_kind::Toggle {}) };
    ASSERT_TRUE(apply_item_update({ "a", toolbar_update::SetOn { true } }, items));
    EXPECT_TRUE(std::get<toolbar_kind::Toggle>(items[0].kind).on);
    EXPECT_FALSE(std::get<toolbar_kind::Toggle>(items[1].kind).on);

    auto removed = remove_item_by_id(items, "a");
    ASSERT_TRUE(removed);
    // The item that was switched on comes back, which proves that the first of the two was
    // removed.
    EXPECT_TRUE(std::get<toolbar_kind::Toggle>(removed->kind).on);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(remove_item_by_id(items, "zzz"), std::nullopt);

    // A position past the end appends. From a single "a" the list grows to a, end; then start, a,
    // end; then start, middle, a, end.
    insert_item_at(items, 10, item("end", toolbar_kind::Label {}));
    insert_item_at(items, 0, item("start", toolbar_kind::Label {}));
    insert_item_at(items, 1, item("middle", toolbar_kind::Label {}));
    std::vector<std::string> ids;
    for (auto& spec : items)
        ids.push_back(spec.id);
    EXPECT_EQ(ids, (std::vector<std::string> { "start", "middle", "a", "end" }));
}
