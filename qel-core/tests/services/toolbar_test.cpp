/*
 * Checks how a window's toolbar is put together and sent to the toolkit. Items enter as
 * contributions, are merged into one bar per window (toolbar_bars_snapshot()), and the bar is
 * compared with what was last published (published_items()) to work out what to send. The first
 * test runs that comparison alone through diff_bar(); the others install a recording tree in place
 * of a toolkit and read back what it was given. They set the current window before adding
 * contributions, and call request_toolbar_build() where a plain variable has changed, since
 * nothing else would announce that.
 */
#include "core_state.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core_testing/fixture.hpp"

#include <gtest/gtest.h>

using namespace qel_core;
using namespace qel_core::testing;
using namespace qel_core::toolbar;
namespace kind = qel_spec::toolbar_kind;
namespace update = qel_spec::toolbar_update;

namespace {

// Two buttons made with the same id and placement are equal, because the label is taken from the
// id and the handler defaults to 0. The diff tests rely on this to get no updates for items that
// stay.
ToolbarItem button(std::string id, ToolbarPlacement placement = ToolbarPlacement::Trailing, uint64_t handler = 0)
{
    ToolbarItem item;
    item.spec.id = std::move(id);
    // Read from the item, not from the parameter, which has just been moved from.
    item.spec.label = item.spec.id;
    item.spec.kind = kind::Button {};
    item.placement = placement;
    item.handler = handler;
    return item;
}

std::vector<std::string> ids(const std::vector<ToolbarItem>& items)
{
    std::vector<std::string> out;
    for (const ToolbarItem& item : items)
        out.push_back(item.spec.id);
    return out;
}

// Writes the operations in order as "-id " or "+id@position ", each with a trailing space, so the
// expected strings end in a space and an empty string means no operations.
std::string describe(const std::vector<ToolbarOp>& ops)
{
    std::string out;
    for (const ToolbarOp& op : ops) {
        if (auto* remove = std::get_if<op::Remove>(&op))
            out += "-" + remove->id + " ";
        else
            out += "+" + std::get<op::Insert>(op).item.spec.id + "@" + std::to_string(std::get<op::Insert>(op).position)
                + " ";
    }
    return out;
}

} // namespace

TEST(Toolbar, DiffKeepsTheLongestRun)
{
    struct Case {
        std::vector<std::string> before;
        std::vector<std::string> after;
        std::string ops;
    };
    // Positions count in the bar as the earlier operations have left it. In the first row "-b -c"
    // leaves [a], "+c@0" gives [c, a] and "+b@1" gives [c, b, a]; a is the item that stays in
    // place.
    const Case cases[] = {
        { { "a", "b", "c" }, { "c", "b", "a" }, "-b -c +c@0 +b@1 " },
        { { "a", "b" }, { "a", "x", "b" }, "+x@1 " },
        { { "a", "b" }, {}, "-a -b " },
        { {}, { "a" }, "+a@0 " },
        { { "a", "b", "c" }, { "a", "b", "c" }, "" },
    };
    for (const Case& c : cases) {
        std::vector<ToolbarItem> before;
        std::vector<ToolbarItem> after;
        for (const auto& id : c.before)
            before.push_back(button(id));
        for (const auto& id : c.after)
            after.push_back(button(id));
        BarDiff diff = diff_bar(before, after);
        EXPECT_EQ(describe(diff.ops), c.ops);
        // An item that stays has the same label on both sides, so a row may yield inserts and
        // removes but no update.
        EXPECT_TRUE(diff.updates.empty());
    }
    // A changed title is an update, a changed shape a remove and an insert.
    ToolbarItem titled = button("a");
    // The id stays "a", which is what lets the diff pair the two items and see only a new label.
    titled.spec.label = "New";
    BarDiff retitled = diff_bar({ button("a") }, { titled });
    EXPECT_TRUE(retitled.ops.empty());
    // Stops the test here on a wrong count, so that updates[0] below is not read from an empty
    // list.
    ASSERT_EQ(retitled.updates.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<update::SetLabel>(retitled.updates[0].change));
    ToolbarItem moved = button("a", ToolbarPlacement::TrailingLater);
    // Id and label are unchanged, yet the new placement alone forces the item out and in again.
    // The insert is at 0 because the removal has emptied the bar.
    EXPECT_EQ(describe(diff_bar({ button("a") }, { moved }).ops), "-a +a@0 ");
}

TEST(Toolbar, ContributionsMergeInSequenceThenPlacement)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId window = tree.add("qel.window");
        core_state_app().current_window = window;
        // Both contributions carry the same number and placement, so the order of adding decides:
        // b1 comes first although a1 would sort before it by name.
        uint64_t b
            = add_toolbar_contribution({ 1, window }, { button("b1", ToolbarPlacement::Trailing) }, std::nullopt);
        add_toolbar_contribution({ 1, window }, { button("a1", ToolbarPlacement::Trailing) }, std::nullopt);
        EXPECT_EQ(ids(toolbar_bars_snapshot().at(0).items), (std::vector<std::string> { "b1", "a1" }));
        // The contribution keeps its id and its earlier turn, but TrailingLater now puts b1 behind
        // a1: placement outweighs the order of adding. The new bar is published by the replacement
        // itself, without a build request.
        replace_toolbar_items(b, { button("b1", ToolbarPlacement::TrailingLater) });
        EXPECT_EQ(ids(published_items(window)), (std::vector<std::string> { "a1", "b1" }));

        LogCapture logs;
        // The second a1 comes from another contribution and has another placement, but the id
        // alone makes it a duplicate. If it were not dropped, the published list would have a
        // third entry.
        add_toolbar_contribution({ 1, window }, { button("a1", ToolbarPlacement::TrailingLast) }, std::nullopt);
        EXPECT_EQ(ids(published_items(window)), (std::vector<std::string> { "a1", "b1" }));
        ASSERT_EQ(logs.records().size(), 1u);
        EXPECT_EQ(logs.records()[0].message,
            "toolbar item id \"a1\" appears twice in one window's bar; only the first is shown (docs/toolbars.md: ids "
            "are unique within a bar)");
    });
}

TEST(Toolbar, ConditionsAndMissingViews)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId window = tree.add("qel.window");
        core_state_app().current_window = window;
        bool shown = false;
        // The condition holds a reference to shown, so it answers with the value at the time it is
        // evaluated. As shown is a plain bool, assigning it notifies nobody and a build has to be
        // requested after each change.
        push_toolbar_scope({ 2, 2 }, 7, window, Condition([&] { return shown; }));
        EXPECT_EQ(innermost_toolbar_scope_flag(), 7);
        uint64_t handler = toolbar_register_handler([](const ToolbarEvent&) {});
        // toolbar_build_context() must be called while the scope is still pushed: it is how the
        // contribution takes the scope's condition along. The bar is therefore still empty after
        // the pop, when shown is false.
        add_toolbar_contribution(
            { 1, window }, { button("x", ToolbarPlacement::Trailing, handler) }, toolbar_build_context());
        pop_toolbar_scope();
        EXPECT_TRUE(published_items(window).empty());

        shown = true;
        // The recording tree now refuses the bar. A refused bar must not be noted as published, or
        // the next build would find no difference and the item would never appear.
        tree.services.toolbar_views = false;
        request_toolbar_build();
        EXPECT_TRUE(published_items(window).empty()); // not accepted: sent again next time
        tree.services.toolbar_views = true;
        // Nothing about the items has changed since the refused build, so this one succeeds only
        // because the bar still counts as unsent.
        request_toolbar_build();
        ASSERT_EQ(published_items(window).size(), 1u);
        uint64_t native = published_items(window)[0].handler;
        // The toolkit is given an id of its own instead of the registered one, and toolbar_alias()
        // leads from it back to the handler.
        EXPECT_NE(native, handler);
        EXPECT_EQ(toolbar_alias(native), handler);

        // The build between the two changes matters: without it the bar would go from shown to
        // shown, the item would never leave, and the check below would prove nothing.
        shown = false;
        request_toolbar_build();
        shown = true;
        request_toolbar_build();
        EXPECT_EQ(published_items(window)[0].handler, native); // the same native id again
    });
}

// The three copies are the contribution's own item, the item in the merged bar and the published
// item. An event from the widget has to reach them all, because a copy left behind would look like
// a change made by the program.
TEST(Toolbar, UserEventsUpdateAllThreeCopiesWithoutCallingTheToolkit)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId window = tree.add("qel.window");
        core_state_app().current_window = window;
        std::vector<std::string> heard;
        uint64_t handler = toolbar_register_handler(
            [&](const ToolbarEvent& event) { heard.push_back(std::get<toolbar::event::Text>(event).text); });
        ToolbarItem search;
        search.spec.id = "search";
        search.spec.kind = kind::Search {};
        search.handler = handler;
        uint64_t id = add_toolbar_contribution({ 1, window }, { search }, std::nullopt);
        uint64_t native = published_items(window).at(0).handler;
        // Publishing the item may already have recorded calls, so the checks below compare with
        // these counts and not with zero.
        size_t updates_before = tree.services.toolbar_updates.size();
        size_t bars_before = tree.services.header_items.size();

        // The event arrives under the native id, as a toolkit would report it, and must find both
        // the registered handler and the item.
        toolbar_apply_update_by_id(native, toolbar::event::Text { "abc" });
        EXPECT_EQ(heard, (std::vector<std::string> { "abc" }));
        auto text_of = [](const ToolbarItem& item) { return std::get<kind::Search>(item.spec.kind).text; };
        EXPECT_EQ(text_of(toolbar_contribution(id)->items.at(0)), "abc");
        EXPECT_EQ(text_of(toolbar_bars_snapshot().at(0).items.at(0)), "abc");
        EXPECT_EQ(text_of(published_items(window).at(0)), "abc");
        EXPECT_EQ(tree.services.toolbar_updates.size(), updates_before);
        // Had the published copy kept its old text, this build would see "abc" as a difference and
        // send the user's own typing back to the widget.
        request_toolbar_build(); // nothing left to send
        EXPECT_EQ(tree.services.toolbar_updates.size(), updates_before);
        EXPECT_EQ(tree.services.header_items.size(), bars_before);

        // A change made by the program reaches the widget as one update, and the next build sends nothing.
        toolbar_apply_item_update({ 1, window }, { "search", update::SetLabel { "Find", std::nullopt } });
        EXPECT_EQ(tree.services.toolbar_updates.size(), updates_before + 1);
        request_toolbar_build();
        EXPECT_EQ(tree.services.toolbar_updates.size(), updates_before + 1);

        // An activation changes nothing and only runs the handler; removing the item releases the handler.
        int activations = 0;
        uint64_t action = menu::register_action_handler([&] { ++activations; });
        // The contribution stays under the same id while its search item gives way to a button
        // that holds the action id.
        replace_toolbar_items(id, { button("go", ToolbarPlacement::Trailing, action) });
        EXPECT_FALSE(menu::action_lookup(handler)); // not an action id: never in the action table
        // The contribution takes its items' handlers with it, so the action id can no longer be
        // looked up, and the emptied bar is published without a build request.
        remove_toolbar_contribution(id);
        EXPECT_FALSE(menu::action_lookup(action));
        EXPECT_TRUE(published_items(window).empty());
    });
}
