/*
 * Checks the whole life of toolbar items: how they convert when mounted, how signals change them,
 * how events from the bar reach their handlers, and when they go away. Each test mounts items with
 * toolbar_mount_items and keeps the id it returns. It then compares two views of the result: the
 * item the core stores, and the updates sent to the bar. Signal writes need a flush before either
 * view is read. The owner that is current while mounting decides how long the toolbar and its menu
 * actions live.
 */
#include "kinds_tree.hpp"

#include "qel_core/menu.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_pieces/kinds/toolbar_items.hpp"
#include "qel_spec/symbol.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::testing;
namespace core = qel_core::toolbar;
namespace spec_kind = qel_spec::toolbar_kind;
namespace update = qel_spec::toolbar_update;
namespace kind = qel_pieces::toolbar_item_kind;

namespace {

template<typename T> Binding<T> binding_of(qel_reactive::Signal<T> signal)
{
    return qel_reactive::create_binding(signal);
}

// A copy of the item as the toolbar core stores it now; an empty item when there is none.
core::ToolbarItem stored(uint64_t toolbar, std::string_view id)
{
    // The contribution is looked up afresh on each call, so a test has to call this again after a
    // flush; an item it got earlier does not change.
    if (std::optional<core::ToolbarContribution> contribution = core::toolbar_contribution(toolbar)) {
        for (const core::ToolbarItem& item : contribution->items)
            if (item.spec.id == id)
                return item;
    }
    return {};
}

// The updates the bar received for an item, described.
std::vector<std::string> updates_for(KindsTree& tree, std::string_view id)
{
    // Holds everything sent since the tree was made, not just the latest change, so the expected
    // lists below grow as a test goes on.
    std::vector<std::string> out;
    for (const auto& [node, sent] : tree.services.toolbar_updates) {
        if (sent.id != id)
            continue;
        // Kinds without a branch of their own become "other" instead of being passed over, so an
        // update nobody expected still makes the comparison fail.
        std::visit(
            [&](const auto& change) {
                using C = std::decay_t<decltype(change)>;
                if constexpr (std::is_same_v<C, update::SetOn>)
                    out.push_back(std::string("on ") + (change.on ? "true" : "false"));
                else if constexpr (std::is_same_v<C, update::Select>)
                    out.push_back("select " + std::to_string(change.index));
                else if constexpr (std::is_same_v<C, update::SetEnabled>)
                    out.push_back(std::string("enabled ") + (change.enabled ? "true" : "false"));
                else
                    out.push_back("other");
            },
            sent.change);
    }
    return out;
}

std::vector<uint64_t> entry_actions(const core::ToolbarItem& item)
{
    std::vector<uint64_t> out;
    // Needs an item that is mounted as a Menu: std::get throws for another kind. The entries are
    // stored without their type, so they have to be asked for by exactly the type they were stored
    // as.
    const auto* entries = std::get<spec_kind::Menu>(item.spec.kind).entries.get<std::vector<MenuEntry>>();
    // Entries of another alternative are passed over, so positions in the result count menu items
    // only. Items inside a nested menu are not collected.
    for (const MenuEntry& entry : *entries)
        if (auto* menu_item = std::get_if<qel_core::tree::MenuItem>(&entry.value))
            out.push_back(menu_item->action_id);
    return out;
}

} // namespace

TEST(ToolbarItems, EachKindConvertsToTheCoreItem)
{
    with_kinds_tree([](KindsTree&, NodeId root) {
        int pressed = 0;
        // Lies beyond the last of the three options on purpose, and serves the empty choice as
        // well.
        auto selection = qel_reactive::create_signal(uint64_t(5));
        auto state = qel_reactive::create_signal(true);
        std::vector<ChoiceOption> options = { { qel_core::text_fixed("One"), Icon::symbol(qel_spec::Symbol::Search) },
            { qel_core::text_fixed("Two"), std::nullopt }, { qel_core::text_fixed("Three"), Icon::asset("three") } };
        std::vector<ToolbarItem> items;
        items.push_back(toolbar_item_new("go", "Go")
                            .with_tooltip(qel_core::text_fixed("Go there"))
                            .with_icon(Icon::symbol(qel_spec::Symbol::Back))
                            .with_flags(4, 5)
                            .with_placement(qel_core::toolbar::ToolbarPlacement::LeadingFirst)
                            .on_activate([&] { ++pressed; }));
        // The handler is given so that the test can show it is not kept for a label.
        items.push_back(toolbar_item("note", kind::Label {}).on_activate([] {}));
        items.push_back(toolbar_item("gap", kind::Separator {}));
        items.push_back(toolbar_item("pick", kind::Choice { std::move(options), binding_of(selection) }));
        items.push_back(toolbar_item("none", kind::Choice { {}, binding_of(selection) }));
        items.push_back(toolbar_item("bound", kind::BoundToggle { binding_of(state) }));
        items.push_back(toolbar_item("getter", kind::Toggle { [] { return false; } }).with_enabled(false));
        items.push_back(toolbar_item("plain", kind::Button {}));

        // The scope's 3 comes back as the third number of the presentation, after the item's own
        // flags 4 and 5. The items must therefore be mounted between the push and the pop.
        qel_core::toolbar::push_toolbar_scope(root, 3, root, std::nullopt);
        uint64_t id = toolbar_mount_items(std::nullopt, std::move(items));
        qel_core::toolbar::pop_toolbar_scope();

        core::ToolbarItem go = stored(id, "go");
        EXPECT_EQ(go.spec.label, "Go");
        EXPECT_EQ(go.spec.tooltip, "Go there");
        // Symbols are stored by name. The number is the one belonging to the Back symbol given
        // above, so this fails if the numbering of the symbols changes.
        EXPECT_EQ(go.spec.symbol, std::optional<std::string>(qel_spec::symbol_name(15)));
        EXPECT_TRUE(std::holds_alternative<spec_kind::Button>(go.spec.kind));
        EXPECT_EQ(go.presentation, (qel_core::toolbar::ToolbarPresentation { 4, 5, 3 }));
        EXPECT_EQ(go.placement, qel_core::toolbar::ToolbarPlacement::LeadingFirst);
        // Activating needs a registered handler, so a 0 ends the test here.
        ASSERT_NE(go.handler, 0u);
        qel_core::menu::activate_menu_action(go.handler);
        EXPECT_EQ(pressed, 1);

        // A label's handler is released, not registered; an item without handler gets 0.
        EXPECT_EQ(stored(id, "note").handler, 0u);
        EXPECT_TRUE(std::holds_alternative<spec_kind::Label>(stored(id, "note").spec.kind));
        EXPECT_TRUE(std::holds_alternative<spec_kind::Separator>(stored(id, "gap").spec.kind));
        EXPECT_EQ(stored(id, "plain").handler, 0u);
        EXPECT_EQ(stored(id, "plain").spec.label, "");
        EXPECT_FALSE(stored(id, "plain").spec.tooltip);

        auto pick = std::get<spec_kind::Segmented>(stored(id, "pick").spec.kind);
        ASSERT_EQ(pick.segments.size(), 3u);
        EXPECT_EQ(pick.segments[0].label, "One");
        EXPECT_EQ(pick.segments[0].symbol, std::optional<std::string>(qel_spec::symbol_name(9)));
        EXPECT_FALSE(pick.segments[1].symbol);
        // The name of an asset goes into the same field as the name of a symbol.
        EXPECT_EQ(pick.segments[2].symbol, "three");
        EXPECT_EQ(pick.selected, 2u); // 5 clamped to the last option
        // With no options there is no last index to clamp to, so the selection is 0 although the
        // binding holds 5.
        EXPECT_EQ(std::get<spec_kind::Segmented>(stored(id, "none").spec.kind).selected, 0u);

        // Both kinds of toggle are read once while mounting: one takes its state from the signal,
        // the other from its function.
        EXPECT_TRUE(std::get<spec_kind::Toggle>(stored(id, "bound").spec.kind).on);
        EXPECT_FALSE(std::get<spec_kind::Toggle>(stored(id, "getter").spec.kind).on);
        EXPECT_FALSE(stored(id, "getter").spec.enabled);
        // No on_activate was given here. The toggle still needs a handler of its own, because a
        // click has to be written back to the binding.
        EXPECT_NE(stored(id, "bound").handler, 0u);
    });
}

TEST(ToolbarItems, StateEffectsSendOnlyChangesAndSelectionsAreClamped)
{
    with_kinds_tree([](KindsTree& tree, NodeId) {
        // Two options leave 1 as the highest index, so the choice is mounted with 1 while the
        // signal goes on holding 9.
        auto selection = qel_reactive::create_signal(uint64_t(9));
        auto state = qel_reactive::create_signal(false);
        auto available = qel_reactive::create_signal(true);
        std::vector<ChoiceOption> options
            = { { qel_core::text_fixed("A"), std::nullopt }, { qel_core::text_fixed("B"), std::nullopt } };
        std::vector<ToolbarItem> items;
        items.push_back(toolbar_item("pick", kind::Choice { std::move(options), binding_of(selection) }));
        items.push_back(
            toolbar_item("bound", kind::BoundToggle { binding_of(state) }).enabled_fn([=] { return available.get(); }));
        uint64_t id = toolbar_mount_items(std::nullopt, std::move(items));

        // The enabled effect's first update comes after the toolbar is stored, so it reaches the bar; the choice's
        // first run finds the clamped index it stored and sends nothing.
        EXPECT_EQ(updates_for(tree, "bound"), std::vector<std::string> { "enabled true" });
        EXPECT_TRUE(updates_for(tree, "pick").empty());

        // The first write moves the stored index from 1 to 0 and is sent. The second changes
        // nothing and stays silent, and the third is clamped from 40 to 1 and sent.
        set_and_flush(selection, uint64_t(0));
        set_and_flush(selection, uint64_t(0));
        set_and_flush(selection, uint64_t(40));
        EXPECT_EQ(updates_for(tree, "pick"), (std::vector<std::string> { "select 0", "select 1" }));
        // The core's copy is kept in step with the bar, so a bar built later from the stored item
        // would show the same segment.
        EXPECT_EQ(std::get<spec_kind::Segmented>(stored(id, "pick").spec.kind).selected, 1u);

        // The toggle and its enabled state are followed separately: the first write sends only "on
        // true". Writing true to available repeats the known value and sends nothing, so the last
        // write adds the only other entry.
        set_and_flush(state, true);
        set_and_flush(available, true);
        set_and_flush(available, false);
        EXPECT_EQ(
            updates_for(tree, "bound"), (std::vector<std::string> { "enabled true", "on true", "enabled false" }));
        EXPECT_TRUE(std::get<spec_kind::Toggle>(stored(id, "bound").spec.kind).on);
        EXPECT_FALSE(stored(id, "bound").spec.enabled);
    });
}

TEST(ToolbarItems, HandlersWriteTheirBindingsAndAGetterToggleSnapsBack)
{
    with_kinds_tree([](KindsTree& tree, NodeId) {
        auto selection = qel_reactive::create_signal(uint64_t(0));
        auto state = qel_reactive::create_signal(false);
        // The handlers below hold this by reference, so it has to outlive the mounted items' last
        // event.
        std::vector<std::string> heard;
        std::vector<ChoiceOption> options
            = { { qel_core::text_fixed("A"), std::nullopt }, { qel_core::text_fixed("B"), std::nullopt } };
        std::vector<ToolbarItem> items;
        items.push_back(
            toolbar_item("pick", kind::Choice { std::move(options), binding_of(selection) }).on_activate([&] {
                heard.push_back("pick");
            }));
        items.push_back(toolbar_item("bound", kind::BoundToggle { binding_of(state) }).on_activate([&] {
            heard.push_back("bound");
        }));
        items.push_back(toolbar_item("getter", kind::Toggle { [] { return false; } }).on_activate([&] {
            heard.push_back("getter");
        }));
        uint64_t id = toolbar_mount_items(std::nullopt, std::move(items));

        // Events are addressed by the handler's number, not by the item's id. One event does two
        // things: it writes the chosen index to the binding and runs the item's own handler.
        core::toolbar_apply_update_by_id(stored(id, "pick").handler, core::event::Selected { 1 });
        EXPECT_EQ(selection.get_untracked(), 1u);
        core::toolbar_apply_update_by_id(stored(id, "bound").handler, core::event::Toggled { true });
        EXPECT_TRUE(state.get_untracked());
        // A selection means nothing to a toggle. If it were taken as a click, "bound" would be
        // heard a second time below.
        core::toolbar_apply_update_by_id(stored(id, "bound").handler, core::event::Selected { 0 }); // ignored
        // The getter says off: asking for on runs the handler, asking for off does not; both snap back to off.
        core::toolbar_apply_update_by_id(stored(id, "getter").handler, core::event::Toggled { true });
        core::toolbar_apply_update_by_id(stored(id, "getter").handler, core::event::Toggled { false });
        // Two events went to the getter toggle, but it is heard once, since asking for off matches
        // what it already says.
        EXPECT_EQ(heard, (std::vector<std::string> { "pick", "bound", "getter" }));
        // The bar has already flipped its own button by the time of an event, so the true state is
        // sent each time, even when it equals the one asked for.
        EXPECT_EQ(updates_for(tree, "getter"), (std::vector<std::string> { "on false", "on false" }));
    });
}

TEST(ToolbarItems, TheToolbarAndItsMenuEntriesGoWithTheMountingOwner)
{
    with_kinds_tree([](KindsTree&, NodeId) {
        int opened = 0;
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        // Both the menu item and the toolbar are made while this owner is current, which is what
        // ties them to it. Mounted outside, they would belong to the surrounding owner and outlast
        // the disposal below.
        uint64_t id = qel_reactive::with_owner(owner, [&] {
            std::vector<ToolbarItem> items;
            items.push_back(toolbar_item(
                "more", kind::Menu { { menu_item(qel_core::text_fixed("Open")).on_activate([&] { ++opened; }) } }));
            return toolbar_mount_items(std::nullopt, std::move(items));
        });
        // The action numbers have to be collected now, because the item can no longer be looked up
        // once the owner is gone.
        std::vector<uint64_t> actions = entry_actions(stored(id, "more"));
        ASSERT_EQ(actions.size(), 1u);
        // Shows that the action works before the disposal; otherwise the failed lookup afterwards
        // would prove little.
        qel_core::menu::activate_menu_action(actions[0]);
        EXPECT_EQ(opened, 1);

        qel_reactive::dispose_owner(owner);
        EXPECT_FALSE(core::toolbar_contribution(id));
        EXPECT_FALSE(qel_core::menu::action_lookup(actions[0]));

        // Mounted while its owner is already gone: removed at once instead of staying for good.
        qel_reactive::NodeKey gone = qel_reactive::create_child_owner();
        qel_reactive::dispose_owner(gone);
        // Mounting still answers an id in this case, so a caller can't tell from the id alone that
        // the toolbar was removed.
        uint64_t orphan = qel_reactive::with_owner(gone,
            [] { return toolbar_mount_items(std::nullopt, std::vector<ToolbarItem> { toolbar_item_new("x", "X") }); });
        EXPECT_FALSE(core::toolbar_contribution(orphan));
    });
}

TEST(ToolbarItems, AComputedGroupKeepsItsToolbarAndReplacesItsItemsEachRun)
{
    with_kinds_tree([](KindsTree&, NodeId) {
        auto count = qel_reactive::create_signal(1);
        auto caption = qel_reactive::create_signal(std::string("first"));
        std::vector<uint64_t> run_actions;
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        uint64_t id = qel_reactive::with_owner(owner, [&] {
            // Passing a function instead of a list makes the group computed: it runs again
            // whenever a signal it reads changes, and the toolbar keeps the id returned here.
            return toolbar_mount_items(std::nullopt, qel::SharedFn<std::vector<ToolbarItem>()>([=] {
                std::vector<ToolbarItem> items;
                // Reading the signal inside the function is what makes the group follow it. One
                // button plus the menu gives 2 items, and a count of 3 gives 4.
                for (int i = 0; i < count.get(); ++i)
                    items.push_back(toolbar_item_new("b" + std::to_string(i), "B"));
                items.push_back(toolbar_item(
                    "more", kind::Menu { { menu_item(qel_core::text_fixed("Open")).on_activate([] {
                    }) } }).with_label(qel_core::text_from_fn([=] { return caption.get(); })));
                return items;
            }));
        });
        ASSERT_EQ(core::toolbar_contribution(id)->items.size(), 2u);
        // Saved from the first run, so that the test can later ask whether exactly these actions
        // were released.
        std::vector<uint64_t> first_run = entry_actions(stored(id, "more"));
        EXPECT_EQ(stored(id, "more").spec.label, "first");

        // A computed label inside a computed group is resolved once per run, not followed on its own.
        set_and_flush(caption, std::string("second"));
        EXPECT_EQ(stored(id, "more").spec.label, "first");

        // Only the count is written, but the rerun builds every item again and so picks up the
        // caption changed earlier.
        set_and_flush(count, 3);
        ASSERT_EQ(core::toolbar_contribution(id)->items.size(), 4u);
        EXPECT_EQ(stored(id, "more").spec.label, "second");
        // The previous run's owner went once the new items existed, and the actions of its menu entries with it.
        EXPECT_FALSE(qel_core::menu::action_lookup(first_run.at(0)));
        // The new menu entry has an action of its own, so releasing the old run must not take this
        // one with it.
        EXPECT_TRUE(qel_core::menu::action_lookup(entry_actions(stored(id, "more")).at(0)));

        qel_reactive::dispose_owner(owner);
        EXPECT_FALSE(core::toolbar_contribution(id));
        // A write after the disposal must not run the group again, or it would bring the removed
        // toolbar back.
        set_and_flush(count, 1);
        EXPECT_FALSE(core::toolbar_contribution(id));
    });
}

TEST(ToolbarItems, ComputedTextsOfAFixedGroupAreRelabelledOnChange)
{
    with_kinds_tree([](KindsTree&, NodeId) {
        auto caption = qel_reactive::create_signal(std::string("Save"));
        std::vector<ToolbarItem> items;
        // Both functions read the same signal, so one write has to change the label and the
        // tooltip. Unlike in a computed group, the texts are followed one by one and the item is
        // not rebuilt.
        items.push_back(toolbar_item("save", kind::Button {})
                            .with_label(qel_core::text_from_fn([=] { return caption.get(); }))
                            .with_tooltip(qel_core::text_from_fn([=] { return caption.get() + " now"; })));
        // Stands beside the computed item to show that relabelling leaves its neighbours alone.
        items.push_back(toolbar_item_new("fixed", "Fixed"));
        uint64_t id = toolbar_mount_items(std::nullopt, std::move(items));
        // Computed texts are already resolved when the mount returns, without a flush.
        EXPECT_EQ(stored(id, "save").spec.tooltip, "Save now");
        set_and_flush(caption, std::string("Keep"));
        EXPECT_EQ(stored(id, "save").spec.label, "Keep");
        EXPECT_EQ(stored(id, "save").spec.tooltip, "Keep now");
        EXPECT_EQ(stored(id, "fixed").spec.label, "Fixed");
    });
}
