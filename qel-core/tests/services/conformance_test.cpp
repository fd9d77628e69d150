/*
 * Checks the naming and declaration helpers with literal tables, then the search-target registry,
 * the window table and the tree driver. Tests that touch application state run their body inside
 * run_fresh and reach that state through core_state_app(). A search target is stored together with
 * the host in force when it is linked, and front_window_search_target() answers only with a target
 * whose host is the front window. The results therefore depend on the order of scope pushes, links
 * and window changes.
 */
#include "core_state.hpp"
#include "qel_core/conformance.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree_driver.hpp"
#include "qel_core/windows.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest.h>

using namespace qel_core;
using namespace qel_core::testing;
using namespace qel_core::conformance;

namespace { } // namespace

TEST(Conformance, TestNamesAndDuplicates)
{
    // The name is the part after the last "::" with underscores turned into hyphens. A path that
    // ends in "::" has nothing after it and gives an empty name.
    EXPECT_EQ(conformance_test_name("app::tests::opens_settings_page"), "opens-settings-page");
    EXPECT_EQ(conformance_test_name("smoke_test"), "smoke-test");
    EXPECT_EQ(conformance_test_name("a::"), "");
    // Both paths reduce to check-menu although their modules differ, so the pair is reported as a
    // duplicate. With the span cut to one record there is nothing to clash with and the result is
    // nullopt.
    const TestRecord tests[] = { { "a::check_menu", [] { return std::shared_ptr<void>(); } },
        { "b::check_menu", [] { return std::shared_ptr<void>(); } } };
    EXPECT_EQ(
        check_conformance_test_names(tests), "duplicate conformance test name check-menu; rename one before running");
    EXPECT_EQ(check_conformance_test_names(std::span(tests, 1)), std::nullopt);
}

TEST(Conformance, DeclarationsConsolidateByKey)
{
    // The four nav entries agree in everything but position, so they merge into one entry whose
    // locations are sorted and free of repeats: b, a, c, a becomes a:1, b:1, c:1. The catalog is
    // ordered by key, which puts ab first although it is declared last.
    const Declaration same[] = {
        { "nav", "qel", "1", DeclarationKind::Static, SourcePosition { "b", 1 } },
        { "nav", "qel", "1", DeclarationKind::Static, SourcePosition { "a", 1 } },
        { "nav", "qel", "1", DeclarationKind::Static, SourcePosition { "c", 1 } },
        { "nav", "qel", "1", DeclarationKind::Static, SourcePosition { "a", 1 } },
        { "ab", "qel", "1", DeclarationKind::Keyed, std::nullopt },
    };
    auto catalog = consolidate_declarations(same);
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->size(), 2u);
    EXPECT_EQ((*catalog)[0].key, "ab");
    EXPECT_EQ((*catalog)[1].locations, (std::vector<std::string> { "a:1", "b:1", "c:1" }));

    // One key with two kinds cannot be merged. The error lists both declarations, and one without
    // a position is described without the "at" part.
    const Declaration conflict[] = {
        { "nav", "qel", "1", DeclarationKind::Static, SourcePosition { "x.cpp", 3 } },
        { "nav", "qel", "1", DeclarationKind::Keyed, std::nullopt },
    };
    EXPECT_EQ(consolidate_declarations(conflict).error(),
        "conflicting element ID declaration: nav (static in qel 1 at x.cpp:3; keyed in qel 1)");

    struct Case {
        std::string_view id;
        std::string_view family;
    };
    // The "::" in a::b:c is not taken as the cut, so its family is a::b. An id with no colon is
    // its own family, and one that starts with the colon has an empty family.
    for (Case c :
        { Case { "nav:row", "nav" }, Case { "a::b:c", "a::b" }, Case { "plain", "plain" }, Case { ":x", "" } })
        EXPECT_EQ(element_id_family(c.id), c.family);
}

TEST(Conformance, CapturesTypingAndSearchTargets)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        EXPECT_FALSE(capture_opened_url("https://a.example/"));
        // While capture is off the call returns false and keeps nothing, so the list below holds
        // only the second URL. Switching capture off again also empties the list.
        set_url_capture(true);
        EXPECT_TRUE(capture_opened_url("https://b.example/"));
        EXPECT_EQ(captured_opened_urls(), (std::vector<std::string> { "https://b.example/" }));
        set_url_capture(false);
        EXPECT_TRUE(captured_opened_urls().empty());
        // A thrown value that is not a qel::Panic, here an int, carries no text to read and gets
        // the fixed message.
        EXPECT_EQ(panic_message(std::make_exception_ptr(qel::Panic("p"))), "p");
        EXPECT_EQ(panic_message(std::make_exception_ptr(42)), "a panic with no message");

        NodeId label = tree.add("qel.label");
        std::vector<std::string> events;
        tree.node(label)->handlers.push_back(
            [&](const tree::NodeEventValue& value) { events.push_back(std::to_string(value.index())); });
        type_text(label, "hi");
        ASSERT_EQ(events.size(), 2u); // the synthesized text, then the text change

        NodeId first_host { 1, 10 };
        NodeId second_host { 1, 11 };
        NodeId target { 1, 12 };
        toolbar::push_toolbar_scope({ 1, 9 }, 0, first_host, std::nullopt);
        register_search_target(target);
        toolbar::pop_toolbar_scope();
        toolbar::push_toolbar_scope({ 1, 9 }, 0, second_host, std::nullopt);
        // Registering the same target under the second host replaces its first entry instead of
        // adding one. The size stays 1, and the first host no longer finds the target.
        register_search_target(target);
        toolbar::pop_toolbar_scope();
        EXPECT_EQ(core_state_app().services.search_targets.borrow()->size(), 1u);
        install_front_window_query([&] { return std::optional<NodeId>(second_host); });
        EXPECT_EQ(front_window_search_target(), target);
        install_front_window_query([&] { return std::optional<NodeId>(first_host); });
        EXPECT_EQ(front_window_search_target(), std::nullopt);
    });
}

TEST(Conformance, AnInlineSearchLinkedToItsToolbarHostIsTheFrontWindowsSearch)
{
    run_fresh([] {
        NodeId window { 1, 20 };
        NodeId other_window { 1, 21 };
        NodeId field { 1, 22 };
        NodeId older_field { 1, 23 };
        install_front_window_query([window] { return std::optional<NodeId>(window); });

        // Outside every scope the current window hosts the link.
        core_state_app().current_window = window;
        toolbar::toolbar_host_link(older_field);
        EXPECT_EQ(front_window_search_target(), older_field);
        toolbar::push_toolbar_scope({ 1, 9 }, 0, window, std::nullopt);
        toolbar::toolbar_host_link(field);
        toolbar::pop_toolbar_scope();
        EXPECT_EQ(front_window_search_target(), field); // the newest link wins

        // Linking again replaces the node's link: under another host it no longer answers for this window.
        toolbar::push_toolbar_scope({ 1, 9 }, 0, other_window, std::nullopt);
        toolbar::toolbar_host_link(field);
        toolbar::pop_toolbar_scope();
        // Both fields still have one link each: the relink moved field to other_window. That
        // leaves older_field as the only one hosted by the front window.
        EXPECT_EQ(core_state_app().services.search_targets.borrow()->size(), 2u);
        EXPECT_EQ(front_window_search_target(), older_field);

        toolbar::toolbar_host_unlink(older_field);
        EXPECT_EQ(front_window_search_target(), std::nullopt);
        toolbar::toolbar_host_unlink(field);
        toolbar::toolbar_host_unlink(field); // unlinking what is not linked is harmless
        EXPECT_TRUE(core_state_app().services.search_targets.borrow()->empty());
    });
}

TEST(Conformance, WithoutAStandInTheWindowTablesFrontWindowHasTheSearch)
{
    run_fresh([] {
        install_recording_tree();
        // An empty function removes the test's own query, so the front window is taken from the
        // window table.
        install_front_window_query({});
        NodeId first = tree::tree_build_layout_node(tree::plain_layout(), {}, 0);
        NodeId second = tree::tree_build_layout_node(tree::plain_layout(), {}, 0);
        NodeId field { 1, 32 };
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        windows::windows_register(first, std::nullopt, 0, owner, NativeWindowKind {});
        core_state_app().current_window = first;
        toolbar::toolbar_host_link(field);
        EXPECT_EQ(front_window_search_target(), field);
        // Another window in front has no search of its own; bringing the first forward again finds it.
        windows::windows_register(second, std::nullopt, 0, owner, NativeWindowKind {});
        EXPECT_EQ(front_window_search_target(), std::nullopt);
        windows::windows_present(first);
        EXPECT_EQ(front_window_search_target(), field);
    });
}

TEST(TreeDriver, OptionalEntriesFollowThePayload)
{
    run_fresh([] {
        auto payload = std::make_shared<tree_driver::TreePayload>();
        // An empty parent stands for the root, which has three children; an item has none.
        payload->child_count = [](tree_driver::ParentId parent) { return parent ? uint64_t(0) : uint64_t(3); };
        auto driver = tree_driver::tree_driver_new({ 1, 1 }, payload);
        EXPECT_EQ(driver->entry_count(), 11u);
        EXPECT_FALSE(driver->move_refusal);
        EXPECT_EQ(driver->child_count(std::nullopt), 3u);
        EXPECT_EQ(driver->recorded_size(5), 0.0); // no tree: nothing asked
        std::weak_ptr<tree_driver::TreePayload> weak = payload;
        payload.reset();
        EXPECT_FALSE(weak.expired()); // the driver keeps it alive
        driver.reset();
        EXPECT_TRUE(weak.expired());
    });
}

TEST(Conformance, TheApplicationsTableFeedsTheCatalog)
{
    // declarations() hands back this very array rather than a copy, so the table has static
    // storage and stays valid for later calls.
    static const Declaration table[] = {
        { "tab_card", "wayvane", "1", DeclarationKind::Static, SourcePosition { "tabs.cpp", 12 } },
        { "sidebar", "qel", "1", DeclarationKind::Keyed, std::nullopt },
    };
    static const Declaration later[] = { { "other", "qel", "1", DeclarationKind::Static, std::nullopt } };
    EXPECT_TRUE(install_declaration_table(table));
    EXPECT_FALSE(install_declaration_table(later)); // the first table stays
    EXPECT_EQ(declarations().data(), table);
    auto catalog = declaration_catalog();
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->size(), 2u);
    EXPECT_EQ((*catalog)[0].key, "sidebar");
    EXPECT_EQ((*catalog)[1].locations, std::vector<std::string> { "tabs.cpp:12" });
}
