/*
 * This test covers a mailbox for one pending URL and hooks that can be installed once. Setting a
 * URL replaces the waiting one and calls the waker; peeking leaves it in place and taking empties
 * the mailbox. The second value offered to each hook must be ignored.
 */
#include "qel_spec/process_hooks.hpp"

#include <gtest/gtest.h>

using namespace qel_spec;

namespace {
// The counters are at namespace scope so that the wakers can reach them without captures.
int first_waker_calls = 0;
int second_waker_calls = 0;
} // namespace

// One test: the cells are process-wide and set once, so their order matters.
TEST(ProcessHooks, MailboxAndSetOnceCells)
{
    // Empties the mailbox of anything left by earlier code.
    while (take_pending_url()) { }
    set_pending_url("early");
    EXPECT_EQ(first_waker_calls, 0);
    set_pending_url_waker([] { ++first_waker_calls; });
    EXPECT_EQ(first_waker_calls, 0) << "installing the waker calls nothing";
    set_pending_url_waker([] { ++second_waker_calls; });

    set_pending_url("a");
    set_pending_url("b");
    // Both calls wake, though "b" has replaced "a".
    EXPECT_EQ(first_waker_calls, 2);
    EXPECT_EQ(second_waker_calls, 0);
    EXPECT_EQ(peek_pending_url(), "b");
    EXPECT_EQ(peek_pending_url(), "b");
    EXPECT_EQ(take_pending_url(), "b");
    EXPECT_EQ(take_pending_url(), std::nullopt);
    EXPECT_EQ(peek_pending_url(), std::nullopt);

    // Kept in a variable, because the later comparison needs this very pointer.
    PlainHook reset = [] {};
    set_panic_reset_hook(reset);
    set_panic_reset_hook([] {});
    EXPECT_EQ(panic_reset_hook(), reset);

    EXPECT_EQ(resource_reader(), nullptr);
    ResourceReader reader = [](std::string_view) -> std::optional<std::vector<uint8_t>> { return std::nullopt; };
    set_resource_reader(reader);
    set_resource_reader(
        [](std::string_view) -> std::optional<std::vector<uint8_t>> { return std::vector<uint8_t> {}; });
    EXPECT_EQ(resource_reader(), reader);
}
