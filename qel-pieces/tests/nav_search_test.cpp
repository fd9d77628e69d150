// The navigation search field: where it is shown, the snapshot it resolves once, and the two-way binding of its query
// with the field in the window's toolbar or inline on the navigation node.
#include "kinds_tree.hpp"

#include "qel_core/conformance.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core_testing/queue_poster.hpp"
#include "qel_pieces/kinds/nav_search.hpp"
#include "qel_reactive/binding.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::testing;
namespace core = qel_core::toolbar;
namespace update = qel_spec::toolbar_update;
using qel_core::tree::FeatureSupport;

namespace {

// What the field in the bar was sent, described.
std::vector<std::string> search_bar_updates(KindsTree& tree)
{
    // The services keep all updates since the test began, so expected lists grow from check to
    // check.
    std::vector<std::string> out;
    for (const auto& [node, sent] : tree.services.toolbar_updates) {
        if (sent.id != nav_search_item_id)
            continue;
        if (auto* text = std::get_if<update::SetText>(&sent.change))
            out.push_back("text " + text->text);
        else if (auto* list = std::get_if<update::SetList>(&sent.change))
            out.push_back("list " + std::to_string(list->list.size()));
        else
            out.push_back("other");
    }
    return out;
}

// What the navigation node was sent inline, described.
std::vector<std::string> search_inline_updates(KindsTree& tree, NodeId node)
{
    std::vector<std::string> out;
    for (const auto& [value, relayout] : tree.pushed_to<qel_core::tree::kinds::Nav, SearchUpdate>(node)) {
        if (auto* text = std::get_if<SearchUpdate::Text>(&value.change))
            out.push_back("text " + text->text);
        else if (auto* scope = std::get_if<SearchUpdate::Scope>(&value.change))
            out.push_back("scope " + std::to_string(scope->index));
        else
            out.push_back("list " + std::to_string(std::get<SearchUpdate::Suggestions>(value.change).list.size()));
    }
    return out;
}

// The search item in the bars as they are now shown; an empty item when no bar shows one.
core::ToolbarItem search_shown_item()
{
    // Returns a copy, so an item read earlier does not follow later rebuilds. Tests take an empty
    // spec id to mean that the field is not shown.
    for (const core::ToolbarItem& item : core::toolbar_items_snapshot())
        if (item.spec.id == nav_search_item_id)
            return item;
    return {};
}

// Suggestions: the query repeated once per letter.
std::vector<std::string> search_echo_suggestions(std::string query)
{
    // The size of the list equals the length of the query, so "list 3" also tells that the
    // suggestions were asked for with a query of three letters.
    return std::vector<std::string>(query.size(), query);
}

} // namespace

TEST(NavSearch, PlacementAndBackendChooseToolbarOrInline)
{
    struct Row {
        NavSearchPlacement placement;
        FeatureSupport toolbar;
        FeatureSupport toolbar_search;
        NavSearchMode mode;
    };
    // Automatic goes to the toolbar when both features are there, and partial support is enough.
    // An explicit Toolbar ignores missing toolbar support but still falls back to inline without
    // toolbar search. Inline stays inline even with full support.
    const Row rows[] = {
        { NavSearchPlacement::Automatic, FeatureSupport::Native, FeatureSupport::Native, NavSearchMode::Toolbar },
        // Without a toolbar the field is inline even where toolbar search is supported.
        { NavSearchPlacement::Automatic, FeatureSupport::None, FeatureSupport::Native, NavSearchMode::Inline },
        { NavSearchPlacement::Automatic, FeatureSupport::Native, FeatureSupport::None, NavSearchMode::Inline },
        { NavSearchPlacement::Automatic, FeatureSupport::Partial, FeatureSupport::Partial, NavSearchMode::Toolbar },
        { NavSearchPlacement::Toolbar, FeatureSupport::None, FeatureSupport::Native, NavSearchMode::Toolbar },
        { NavSearchPlacement::Toolbar, FeatureSupport::Native, FeatureSupport::None, NavSearchMode::Inline },
        { NavSearchPlacement::Inline, FeatureSupport::Native, FeatureSupport::Native, NavSearchMode::Inline },
    };
    for (const Row& row : rows) {
        with_kinds_tree([&](KindsTree& tree, NodeId) {
            // Both features are set for each row, so no case rests on a default of the tree.
            tree.set_support(qel_core::tree::Feature::Toolbar, row.toolbar);
            tree.set_support(qel_core::tree::Feature::ToolbarSearch, row.toolbar_search);
            EXPECT_EQ(nav_search_mode(row.placement), row.mode)
                << int(row.placement) << " " << int(row.toolbar) << " " << int(row.toolbar_search);
        });
    }
}

TEST(NavSearch, TheSnapshotResolvesTheDeclarationOnce)
{
    with_kinds_tree([](KindsTree&, NodeId) {
        auto query = qel_reactive::create_signal(std::string("ab"));
        auto scope = qel_reactive::create_signal(uint64_t(1));
        NavSearch search;
        search.query = qel_reactive::create_binding(query);
        // One fixed and one computed scope title: the snapshot must hold plain strings for both.
        search.scopes = { qel_core::text_fixed("All"), qel_core::text_from_fn([] { return std::string("Open"); }) };
        search.selected_scope = qel::SharedFn<uint64_t()>([=] { return scope.get(); });
        search.suggestions = qel::SharedFn<std::vector<std::string>(std::string)>(search_echo_suggestions);
        // The two flags get different values so that a mix-up between them would show.
        search.flag_a = 6;
        search.flag_b = 7;
        search.placement = NavSearchPlacement::Inline;

        NavSearchSnapshot snapshot = nav_search_snapshot(search);
        EXPECT_EQ(snapshot.query, "ab");
        EXPECT_EQ(snapshot.placeholder, "");
        EXPECT_EQ(snapshot.scopes, (std::vector<std::string> { "All", "Open" }));
        // The suggestion function was called with the current query "ab", and two letters give two
        // entries.
        EXPECT_EQ(snapshot.suggestions, (std::vector<std::string> { "ab", "ab" }));
        EXPECT_EQ(snapshot.selected_scope, 1u);
        EXPECT_EQ(snapshot.flag_a, 6);
        EXPECT_EQ(snapshot.flag_b, 7);
        EXPECT_EQ(snapshot.mode, NavSearchMode::Inline);
    });
}

TEST(NavSearch, InTheToolbarTypingReachesTheQueryOnceAndTheApplicationsChangesReachTheField)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        auto query = qel_reactive::create_signal(std::string("a"));
        auto query_runs = std::make_shared<int>(0);
        // Counts how often a change of the query reaches its readers, which is how the test tells
        // one write from two.
        qel_reactive::create_effect([=] {
            query.get();
            ++*query_runs;
        });
        std::vector<std::string> submitted;
        NavSearch search;
        search.query = qel_reactive::create_binding(query);
        search.placeholder = qel_core::text_fixed("Find");
        search.scopes = { qel_core::text_fixed("All"), qel_core::text_fixed("Tabs") };
        search.suggestions = qel::SharedFn<std::vector<std::string>(std::string)>(search_echo_suggestions);
        search.on_submit = qel::SharedFn<void(std::string)>([&](std::string text) { submitted.push_back(text); });
        search.flag_a = 9;
        search.placement = NavSearchPlacement::Toolbar;

        // The field's effects are created under an owner of their own, so that disposing it at the
        // end can take the field away without touching the rest of the tree.
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        qel_reactive::with_owner(owner, [&] {
            NavSearchSnapshot snapshot = nav_search_snapshot(search);
            // The snapshot goes in along with the declaration, so the effects can compare their
            // first results with what the item already shows.
            nav_split_toolbar_effect(search, root, root, snapshot);
        });
        core::ToolbarItem item = search_shown_item();
        // The placeholder also serves as the label of the item, while the scope titles travel in
        // the payload's list.
        EXPECT_EQ(item.spec.label, "Find");
        EXPECT_FALSE(item.spec.tooltip);
        EXPECT_FALSE(item.spec.symbol);
        EXPECT_TRUE(item.spec.enabled);
        const auto& payload = std::get<qel_spec::toolbar_kind::Search>(item.spec.kind);
        EXPECT_EQ(payload.text, "a");
        EXPECT_EQ(payload.placeholder, "Find");
        EXPECT_EQ(payload.list, (std::vector<std::string> { "All", "Tabs" }));
        EXPECT_EQ(item.presentation, (qel_core::toolbar::ToolbarPresentation { 0, 0, 3 }));
        EXPECT_EQ(item.placement, qel_core::toolbar::ToolbarPlacement::TrailingLast);
        ASSERT_NE(item.handler, 0u);
        // The suggestions' first run finds the snapshot's list and sends nothing.
        EXPECT_TRUE(search_bar_updates(tree).empty());

        // Typing writes the query once and sends nothing back but the new suggestions.
        int runs = *query_runs;
        // The handler number is the way back from the bar to the field: events are delivered by it
        // and not by the item's id.
        core::toolbar_apply_update_by_id(item.handler, core::event::Text { "abc" });
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(query.get_untracked(), "abc");
        EXPECT_EQ(*query_runs, runs + 1);
        // Three letters give three suggestions. A "text abc" here would mean that the user's own
        // typing was written back into the field.
        EXPECT_EQ(search_bar_updates(tree), std::vector<std::string> { "list 3" });

        // The application's new text reaches the field once; the text the user just typed again does not.
        set_and_flush(query, std::string("xy"));
        // Setting an equal text sends neither text nor suggestions again.
        set_and_flush(query, std::string("xy"));
        EXPECT_EQ(search_bar_updates(tree), (std::vector<std::string> { "list 3", "text xy", "list 2" }));
        // The query was last "xy" from the application, so this also shows that typing still goes
        // unechoed after such a change.
        core::toolbar_apply_update_by_id(item.handler, core::event::Text { "xyz" });
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(search_bar_updates(tree), (std::vector<std::string> { "list 3", "text xy", "list 2", "list 3" }));

        // A submission goes to the submit action, not through the query.
        runs = *query_runs;
        core::toolbar_apply_update_by_id(item.handler, core::event::Activated {});
        qel_reactive::run_reactive_turn();
        // The event carries no text; the action receives what the field holds now, "xyz".
        EXPECT_EQ(submitted, std::vector<std::string> { "xyz" });
        EXPECT_EQ(*query_runs, runs);

        // The owner takes the field out of the bar.
        qel_reactive::dispose_owner(owner);
        // An empty id is what the lookup gives when no bar shows the field.
        EXPECT_TRUE(search_shown_item().spec.id.empty());
    });
}

TEST(NavSearch, AComputedPlaceholderRebuildsTheItemKeepingWhatWasTyped)
{
    with_kinds_tree([](KindsTree&, NodeId root) {
        auto query = qel_reactive::create_signal(std::string());
        auto hint = qel_reactive::create_signal(std::string("Find"));
        NavSearch search;
        search.query = qel_reactive::create_binding(query);
        // The placeholder depends on a signal, so a new hint has to rebuild the item and not just
        // send an update to it.
        search.placeholder = qel_core::text_from_fn([=] { return hint.get(); });
        search.placement = NavSearchPlacement::Toolbar;
        NavSearchSnapshot snapshot = nav_search_snapshot(search);
        nav_split_toolbar_effect(search, root, root, snapshot);
        // Kept from before the rebuild, to be compared with the handler afterwards.
        uint64_t handler = search_shown_item().handler;

        // No submit action: submitting does nothing.
        core::toolbar_apply_update_by_id(handler, core::event::Activated {});
        core::toolbar_apply_update_by_id(handler, core::event::Text { "kept" });
        set_and_flush(hint, std::string("Search tabs"));
        core::ToolbarItem item = search_shown_item();
        EXPECT_EQ(item.spec.label, "Search tabs");
        EXPECT_EQ(std::get<qel_spec::toolbar_kind::Search>(item.spec.kind).placeholder, "Search tabs");
        // The snapshot was taken with an empty query, so a rebuild from it alone would lose
        // "kept".
        EXPECT_EQ(std::get<qel_spec::toolbar_kind::Search>(item.spec.kind).text, "kept");
        // The handler survives the rebuild, so events sent with the earlier number still find the
        // field.
        EXPECT_EQ(item.handler, handler);
    });
}

TEST(NavSearch, InlineTheNodeReceivesTextScopeAndSuggestions)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        auto query = qel_reactive::create_signal(std::string("q"));
        auto scope = qel_reactive::create_signal(uint64_t(0));
        NavSearch search;
        search.query = qel_reactive::create_binding(query);
        search.scopes = { qel_core::text_fixed("All"), qel_core::text_fixed("Tabs") };
        search.selected_scope = qel::SharedFn<uint64_t()>([=] { return scope.get(); });
        search.suggestions = qel::SharedFn<std::vector<std::string>(std::string)>(search_echo_suggestions);
        search.placement = NavSearchPlacement::Inline;
        NodeId node = tree.add("qel.nav");
        NavSearchSnapshot snapshot = nav_search_snapshot(search);
        nav_split_toolbar_effect(search, node, root, snapshot);
        // Creating the effects sends nothing, since the snapshot already holds the text, scope and
        // suggestions. The empty item below shows that the field did not go into a bar as well.
        EXPECT_TRUE(search_inline_updates(tree, node).empty());
        EXPECT_TRUE(search_shown_item().spec.id.empty());

        set_and_flush(query, std::string("qr"));
        set_and_flush(scope, uint64_t(1));
        // The index is already 1, so this adds no second "scope 1" to the list below.
        set_and_flush(scope, uint64_t(1));
        // One change of the query gives two updates, first the text and then the suggestions made
        // from it.
        EXPECT_EQ(search_inline_updates(tree, node), (std::vector<std::string> { "text qr", "list 2", "scope 1" }));
        EXPECT_TRUE(search_bar_updates(tree).empty());
    });
}

TEST(NavSearch, InlineTypingReachesTheQueryOnceAndEnterSubmitsIt)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        auto query = qel_reactive::create_signal(std::string());
        auto submitted = std::make_shared<std::vector<std::string>>();
        NavSearch search;
        search.query = qel_reactive::create_binding(query);
        search.on_submit = qel::SharedFn<void(std::string)>(
            [submitted](std::string text) { submitted->push_back(std::move(text)); });
        search.placement = NavSearchPlacement::Inline;
        NodeId node = tree.add("qel.nav");
        nav_split_toolbar_effect(search, node, root, nav_search_snapshot(search));

        qel_core::testing::inject_event(node, qel_core::tree::event::TextChanged { "tabs" });
        // Submit carries no text of its own, so the action gets the "tabs" typed just before.
        qel_core::testing::inject_event(node, qel_core::tree::event::Submit {});
        EXPECT_EQ(query.get_untracked(), "tabs");
        EXPECT_EQ(*submitted, (std::vector<std::string> { "tabs" }));
        // The automation's search step: a search text, then the submitted text.
        qel_core::testing::inject_event(node, qel_core::tree::event::Text37 { "history" });
        EXPECT_EQ(query.get_untracked(), "history");
        qel_core::testing::inject_event(node, qel_core::tree::event::Text40 { "history" });
        EXPECT_EQ(*submitted, (std::vector<std::string> { "tabs", "history" }));
        // Neither what the user typed nor what the automation sent is sent back to the field.
        EXPECT_TRUE(search_inline_updates(tree, node).empty());
    });
}

TEST(NavSearch, InlineTheNodeIsLinkedWithItsToolbarHostUntilItsOwnerEnds)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        // The second field asks for the toolbar, and without toolbar search support that placement
        // falls back to inline. Both fields would then be inline and the test could not tell them
        // apart.
        tree.set_support(qel_core::tree::Feature::ToolbarSearch, FeatureSupport::Native);
        auto query = qel_reactive::create_signal(std::string());
        NodeId window = tree.add("qel.window");
        NodeId inline_node = tree.add("qel.nav");
        NodeId bar_node = tree.add("qel.nav");
        // The search target is looked up through the front window, so the test names its own
        // window as that one.
        qel_core::conformance::install_front_window_query([window] { return std::optional<NodeId>(window); });
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        qel_reactive::with_owner(owner, [&] {
            // The scope ties the fields built inside it to the window. It is popped by hand once
            // both are made, so the push and the pop must stay paired.
            core::push_toolbar_scope(root, 0, window, std::nullopt);
            for (auto [node, placement] : { std::pair { inline_node, NavSearchPlacement::Inline },
                     std::pair { bar_node, NavSearchPlacement::Toolbar } }) {
                NavSearch search;
                search.query = qel_reactive::create_binding(query);
                search.placement = placement;
                nav_split_toolbar_effect(search, node, window, nav_search_snapshot(search));
            }
            core::pop_toolbar_scope();
        });
        // Only the inline field is linked: the one in the bar is found through the bar.
        EXPECT_EQ(qel_core::conformance::front_window_search_target(), inline_node);

        qel_reactive::dispose_owner(owner);
        // The link ends with the owner, so the lookup cannot return a node whose field is gone.
        EXPECT_EQ(qel_core::conformance::front_window_search_target(), std::nullopt);
    });
}
