/*
 * Builds navigation stacks in a recording tree and checks that pages, native values and saved
 * routes follow the list of keys. StackRig supplies the key signal and notes each key a page is
 * built for. Tests change the keys, inject back events or use the route functions, call flush_now,
 * and then read the keys, the page count and the values sent. Clearing the values between steps
 * makes each comparison cover one step.
 */
#include "nav_hook_fixture.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_pieces/kinds/nav_page.hpp"
#include "qel_pieces/nav/row_model.hpp"
#include "qel_pieces/nav/stack.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace qel_pieces;
using qel_core::testing::inject_event;
using qel_core::testing::run_fresh;
using qel_core::tree::NavNodeValue;
namespace event = qel_core::tree::event;

namespace {

using StackTestHook = qel_pieces::testing::NavTestHook;

// The number of "qel.nav_page" children of the node (the root page included).
size_t stack_page_count(qel_core::testing::RecordingTree& tree, NodeId nav)
{
    // With the root page included, the result is one more than the number of keys of a single
    // stack: a and x give 3.
    size_t count = 0;
    for (NodeId child : tree.node(nav)->children) {
        const auto* node = tree.node(child);
        if (node && node->kind == "qel.nav_page")
            ++count;
    }
    return count;
}

// What the node was sent, in words: "pop", "push:<title>", "title:<text>", "hold:<n>".
std::vector<std::string> stack_values(qel_core::testing::RecordingTree& tree, NodeId nav)
{
    std::vector<std::string> out;
    // The node receives values of more than one type, so all are visited in the order sent and
    // sorted by type here. A type that neither branch handles adds no text.
    tree.node(nav)->visit_kind_values<qel_core::tree::kinds::Nav>([&](const auto& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, NavNodeValue>) {
            std::visit(
                [&](const auto& change) {
                    using C = std::decay_t<decltype(change)>;
                    if constexpr (std::is_same_v<C, NavNodeValue::Pop>)
                        out.push_back("pop");
                    else if constexpr (std::is_same_v<C, NavNodeValue::Pushed>)
                        out.push_back("push:" + change.title);
                    else if constexpr (std::is_same_v<C, NavNodeValue::Title>)
                        out.push_back("title:" + change.text);
                    else
                        out.push_back("other");
                },
                value.change);
        } else if constexpr (std::is_same_v<V, NavHoldValue>) {
            // Holds share the list with navigation changes, so a test can also check where a hold
            // falls among them.
            out.push_back("hold:" + std::to_string(value.held));
        }
    });
    return out;
}

// The state shared by one test. The tree is declared first because the root node is added to it
// during initialisation.
struct StackRig {
    qel_core::testing::RecordingTree& tree;
    NodeId root;
    qel_reactive::Signal<std::vector<std::string>> keys;
    std::shared_ptr<std::vector<std::string>> built = std::make_shared<std::vector<std::string>>();

    StackRig()
        : tree(qel_core::testing::install_recording_tree())
        , root(tree.add("qel.root"))
        , keys(qel_reactive::create_signal(std::vector<std::string>()))
    {
        qel_core::testing::install_queue_posters();
        qel_core::tree::tree_add_root(root);
    }

    // Each call gives new props over the same keys, with an empty root page. A test can set more
    // fields before building.
    nav::NavStackProps props()
    {
        nav::NavStackProps props = nav::nav_stack_spec_new(keys, nav::nav_empty_page());
        // Copies the shared pointer into the function, so the page builder does not depend on the
        // rig's address.
        props.page = [built = built](const std::string& key) {
            built->push_back(key);
            return nav::nav_empty_page();
        };
        return props;
    }
};

} // namespace

TEST(NavStack, PagesFollowTheKeysKeepingTheLongestCommonPrefix)
{
    run_fresh([] {
        StackRig rig;
        // Set before the build, so the build itself makes the pages for a and x above the root.
        rig.keys.set({ "a", "x" });
        NodeId nav = nav::nav_stack_build(rig.props(), rig.root);
        EXPECT_EQ(rig.tree.node(nav)->kind, "qel.nav");
        EXPECT_EQ(stack_page_count(rig.tree, nav), 3u);
        rig.tree.node(nav)->values.clear();

        // The common prefix is a. Page x is popped, b and c are pushed, and the title is sent once
        // at the end, for the new top page.
        rig.keys.set({ "a", "b", "c" });
        qel_reactive::flush_now();
        EXPECT_EQ(stack_page_count(rig.tree, nav), 4u);
        // Key a appears once, because its page was kept.
        EXPECT_EQ(*rig.built, (std::vector<std::string> { "a", "x", "b", "c" }));
        EXPECT_EQ(stack_values(rig.tree, nav), (std::vector<std::string> { "pop", "push:b", "push:c", "title:c" }));

        // The same keys again change nothing.
        rig.tree.node(nav)->values.clear();
        // Writing an equal list leads to an empty plan: no page is built and no value is sent, not
        // even a title.
        rig.keys.set({ "a", "b", "c" });
        qel_reactive::flush_now();
        EXPECT_TRUE(rig.tree.node(nav)->values.empty());
        EXPECT_EQ(rig.built->size(), 4u);
    });
}

// The number in a back event tells whether the native view has already removed the page, and that
// decides whether a pop is sent.
TEST(NavStack, ANativePopIsNotPoppedTwiceAProgrammaticOneIs)
{
    run_fresh([] {
        StackRig rig;
        rig.keys.set({ "a", "b" });
        NodeId nav = nav::nav_stack_build(rig.props(), rig.root);
        rig.tree.node(nav)->values.clear();

        // The native view removed page b itself.
        inject_event(nav, event::Back { 1 });
        qel_reactive::flush_now();
        // The key goes and so does the page node. What remains to be sent is the title of the page
        // now on top.
        EXPECT_EQ(rig.keys.get_untracked(), (std::vector<std::string> { "a" }));
        EXPECT_EQ(stack_page_count(rig.tree, nav), 2u);
        EXPECT_EQ(stack_values(rig.tree, nav), (std::vector<std::string> { "title:a" }));

        // A back request the view did not perform pops the native page.
        rig.tree.node(nav)->values.clear();
        inject_event(nav, event::Back { 0 });
        qel_reactive::flush_now();
        EXPECT_TRUE(rig.keys.get_untracked().empty());
        // The last key is gone, so the pop is not followed by a title.
        EXPECT_EQ(stack_values(rig.tree, nav), (std::vector<std::string> { "pop" }));

        // With nothing pushed a back request does nothing.
        rig.tree.node(nav)->values.clear();
        // The stack is empty by now, and the request has to end without sending a value.
        inject_event(nav, event::Back { 0 });
        qel_reactive::flush_now();
        EXPECT_TRUE(rig.tree.node(nav)->values.empty());
    });
}

// Runs once with a saved route alone and once with a deep link in the environment as well.
TEST(NavStack, TheRouteIsRestoredAndSavedUnderItsKeyUnlessADeepLinkWaits)
{
    for (bool deeplink : { false, true }) {
        if (deeplink)
            setenv("QEL_DEEPLINK", "elsewhere", 1);
        run_fresh([deeplink] {
            StackRig rig;
            auto hook = std::make_shared<StackTestHook>();
            // The query is part of the saved text but does not become a key. The name must equal
            // the route_key set below.
            hook->saved["library"] = "a/b?x=1";
            qel_core::nav::install_nav_hook(hook);
            nav::NavStackProps props = rig.props();
            props.route_key = "library";
            nav::nav_stack_build(std::move(props), rig.root);
            if (deeplink) {
                EXPECT_TRUE(rig.keys.get_untracked().empty());
                // The saved route is ignored, and the empty stack is stored in its place under the
                // same key.
                EXPECT_EQ(hook->stored, (std::vector<std::string> { "library=" }));
                return;
            }
            EXPECT_EQ(rig.keys.get_untracked(), (std::vector<std::string> { "a", "b" }));
            rig.keys.set({ "a", "c" });
            qel_reactive::flush_now();
            // The restored keys are stored first, without the query, and then the changed ones.
            EXPECT_EQ(hook->stored, (std::vector<std::string> { "library=a/b", "library=a/c" }));
        });
        // Also reached after the early return above, which leaves just the lambda. The next test
        // therefore starts without the variable.
        unsetenv("QEL_DEEPLINK");
    }
}

// An interceptor can put off a pop and carry it out later. The hold tells the native side that
// back requests are being intercepted while a page is pushed.
TEST(NavStack, AnInterceptorTakesBackRequestsAndAHoldLastsWhilePagesArePushed)
{
    run_fresh([] {
        StackRig rig;
        // Keeps the pop function beyond the callback, so the test can finish the request itself.
        auto taken = std::make_shared<std::optional<qel::SharedFn<void()>>>();
        nav::NavStackProps props = rig.props();
        props.on_back = [taken](qel::SharedFn<void()> pop) {
            *taken = pop;
            // True means the request was taken over, so the stack leaves its keys alone.
            return true;
        };
        NodeId nav = nav::nav_stack_build(std::move(props), rig.root);
        rig.keys.set({ "a" });
        qel_reactive::flush_now();
        // Nothing was cleared beforehand, so this also shows that building an empty stack with an
        // interceptor sends no value.
        EXPECT_EQ(stack_values(rig.tree, nav), (std::vector<std::string> { "push:a", "hold:1", "title:a" }));

        rig.tree.node(nav)->values.clear();
        inject_event(nav, event::Back { 0 });
        qel_reactive::flush_now();
        EXPECT_EQ(rig.keys.get_untracked(), (std::vector<std::string> { "a" }));
        // Confirms that the interceptor ran before its stored function is called.
        ASSERT_TRUE(*taken);
        (**taken)();
        qel_reactive::flush_now();
        EXPECT_TRUE(rig.keys.get_untracked().empty());
        // The stored function removes the key without asking the interceptor again. With no page
        // left, the hold is released after the pop.
        EXPECT_EQ(stack_values(rig.tree, nav), (std::vector<std::string> { "pop", "hold:0" }));
    });
}

// The stack is reached through the global route functions alone; the node returned by the build is
// not used.
TEST(NavStack, RouteNavigationReachesTheStackThroughItsEntry)
{
    run_fresh([] {
        StackRig rig;
        rig.keys.set({ "a" });
        nav::nav_stack_build(rig.props(), rig.root);
        EXPECT_EQ(qel_core::nav::current_route(), std::optional<std::string>("a"));
        // Reports true while there is a key to remove, and false further down once the stack is
        // empty.
        EXPECT_TRUE(qel_core::nav::navigate_back());
        qel_reactive::flush_now();
        EXPECT_TRUE(rig.keys.get_untracked().empty());
        EXPECT_FALSE(qel_core::nav::navigate_back());
    });
}

// A page of the outer stack contains a second stack, whose pages become children of the outer
// navigation node.
TEST(NavStack, AStackInsideAPageJoinsTheEnclosingNavigation)
{
    run_fresh([] {
        StackRig rig;
        auto inner_keys = qel_reactive::create_signal(std::vector<std::string>());
        // Filled when the inner page is built, and shared so that the test can dispose that owner
        // afterwards.
        auto inner_owner = std::make_shared<qel_reactive::NodeKey>();
        nav::NavStackProps outer = rig.props();
        outer.page = [inner_keys, inner_owner](const std::string&) -> PieceBox {
            nav::NavStackProps inner = nav::nav_stack_spec_new(inner_keys, nav::nav_empty_page());
            auto held = std::make_shared<nav::NavStackProps>(std::move(inner));
            struct JoinedStackPiece final : Piece {
                std::shared_ptr<nav::NavStackProps> props;
                std::shared_ptr<qel_reactive::NodeKey> owner;
                // Building moves the props out, so one piece can be built once.
                NodeId build(NodeId parent) && override
                {
                    *owner = qel_reactive::create_child_owner();
                    // Everything the inner stack registers belongs to this owner, which lets it be
                    // disposed apart from the outer page.
                    return qel_reactive::with_owner(
                        *owner, [&] { return nav::nav_stack_build(std::move(*props), parent); });
                }
            };
            auto piece = std::make_unique<JoinedStackPiece>();
            piece->props = held;
            piece->owner = inner_owner;
            return piece;
        };
        NodeId nav = nav::nav_stack_build(std::move(outer), rig.root);
        rig.keys.set({ "outer" });
        qel_reactive::flush_now();
        // Set after the outer flush, because the inner stack exists once the page for "outer" has
        // been built.
        inner_keys.set({ "p", "q" });
        qel_reactive::flush_now();
        EXPECT_EQ(rig.tree.live_nodes() > 0, true);
        // The root page, "outer", p and q. The inner stack's own root is not counted among the
        // node's page children.
        EXPECT_EQ(stack_page_count(rig.tree, nav), 4u);

        // Disposing the inner stack removes exactly its own pages.
        qel_reactive::dispose_owner(*inner_owner);
        qel_reactive::flush_now();
        // The root page and "outer" remain. The inner pages went with their owner, although the
        // inner keys were not changed.
        EXPECT_EQ(stack_page_count(rig.tree, nav), 2u);
    });
}
