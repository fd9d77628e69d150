/*
 * These tests cover state that is kept outside any single view: which nodes take keys or text
 * input, and which callbacks run when a window is torn down. Marks stay until the node is
 * forgotten, and hooks stay registered, so the tests clean up or allow for what is left. The base
 * directory for output is checked separately.
 */
#include "qel_base_testing/env_guard.hpp"
#include "qel_spec/node_registry.hpp"

#include <gtest/gtest.h>
#include <memory>

using namespace qel_spec;

TEST(NodeRegistry, KeyNodes)
{
    NodeId id { 1, 4 };
    // The ids differ in just one field, and that must be enough to keep their marks apart.
    NodeId other_version { 2, 4 };
    EXPECT_FALSE(is_key_node(id));
    mark_key_node(id);
    EXPECT_TRUE(is_key_node(id));
    EXPECT_FALSE(is_key_node(other_version));
    EXPECT_TRUE(accepts_navigation_key(id, "Escape", 0));
    EXPECT_TRUE(accepts_navigation_key(id, "ArrowDown", 0));
    EXPECT_TRUE(accepts_navigation_key(id, "ArrowUp", 0));
    // A non-zero last argument turns the same key down.
    EXPECT_FALSE(accepts_navigation_key(id, "Escape", 1));
    EXPECT_FALSE(accepts_navigation_key(id, "Enter", 0));
    EXPECT_FALSE(accepts_navigation_key(other_version, "Escape", 0));
    EXPECT_FALSE(spec_sets_contain(id));
    // Text input counts only for a node that also takes keys.
    mark_text_input_node(id);
    mark_text_input_node(other_version);
    EXPECT_TRUE(spec_sets_contain(id));
    EXPECT_FALSE(spec_sets_contain(other_version));
    // Forgetting clears both marks at once. It also accepts ids that were marked only in part or
    // not at all.
    forget_node(id);
    EXPECT_FALSE(is_key_node(id));
    EXPECT_FALSE(spec_sets_contain(id));
    forget_node(other_version);
    forget_node(NodeId { 99, 9 });
}

TEST(NodeRegistry, TeardownHooksRunInOrderFromACopy)
{
    // The hooks stay registered for the thread's life, so they share ownership of what they record into.
    auto calls = std::make_shared<std::vector<std::string>>();
    // Being static, it can be named in the hook without a capture, and its address stays valid as
    // long as the hook is registered.
    static int window = 0;
    run_window_teardown_hooks(&window);
    add_window_teardown_hook([calls](NativeWindow native) {
        EXPECT_EQ(native, &window);
        calls->push_back("A");
        // The first run works on a copy of the list, so a hook added during it waits for the next
        // run. Adding to the list while walking it could invalidate the iteration. Another C is
        // added whenever A runs, so a third run would call it twice.
        add_window_teardown_hook([calls](NativeWindow) { calls->push_back("C"); });
    });
    add_window_teardown_hook([calls](NativeWindow) { calls->push_back("B"); });
    run_window_teardown_hooks(&window);
    EXPECT_EQ(*calls, (std::vector<std::string> { "A", "B" }));
    run_window_teardown_hooks(&window);
    EXPECT_EQ(*calls, (std::vector<std::string> { "A", "B", "A", "B", "C" }));
}

TEST(NodeRegistry, OutputBaseDir)
{
    qel::testing::EnvGuard env;
    env.set("TMPDIR", "/var/tmp");
    EXPECT_EQ(output_base_dir(), "/var/tmp");
    env.unset("TMPDIR");
    EXPECT_EQ(output_base_dir(), "/tmp");
}
