// The decisions of a page stack that need no node tree: which pages a change of the key list keeps, pops and pushes
// (the longest common prefix stays), how a pop the native view already made is not made twice, and what a route or a
// selection saved under a key restores.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_reactive/signal.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_pieces::nav {

struct NavStackPlan {
    // Pages of the common prefix, left as they are.
    size_t keep { 0 };
    // Pages to remove, from the top down.
    size_t pop { 0 };
    // Keys to push, in order.
    std::vector<std::string> push;
    friend bool operator==(const NavStackPlan&, const NavStackPlan&) = default;
};

NavStackPlan nav_stack_plan(const std::vector<std::string>& shown, const std::vector<std::string>& wanted);

// Pops the native view already made itself (its back request came with the native flag): each page removal uses one
// of them up instead of popping the native page again.
class NativePops {
public:
    void add() { ++m_count; }
    // Whether the removal of a page must pop the native page.
    bool take_or_pop()
    {
        if (m_count == 0)
            return true;
        --m_count;
        return false;
    }
    uint64_t pending() const { return m_count; }

private:
    uint64_t m_count { 0 };
};

// The keys a saved route restores: its path segments, unchanged, without its query; none when nothing was saved or a
// deep link is pending (the deep link then decides).
std::optional<std::vector<std::string>> nav_restored_stack(std::optional<std::string> saved, bool deeplink_pending);

// The operations a page stack makes over its key list (read untracked, written through the signal so its readers
// follow): what a back request and the stack's page entry do.
class NavStackOps {
public:
    // `on_back`, when given, is offered the pop first and answers whether it took the back request over.
    NavStackOps(qel_reactive::Signal<std::vector<std::string>> stack,
        std::optional<qel::SharedFn<bool(qel::SharedFn<void()> pop)>> on_back, std::shared_ptr<NativePops> native_pops);

    // Removes the last key; nothing on an empty stack.
    void pop() const;
    void back() const;
    // The stack's back action: a pop the native view already made (`native`) is counted, so the synchronisation does
    // not pop the native page again.
    void back_dispatch(bool native) const;

    // The page entry: only the empty text resets, and only a stack holding keys answers true.
    bool reset(std::string_view text) const;
    bool go_back() const;
    // The last key, the empty text for an empty stack.
    std::string top() const;
    bool push(std::string_view key) const;
    std::vector<std::string> keys() const;

private:
    qel_reactive::Signal<std::vector<std::string>> m_stack;
    std::optional<qel::SharedFn<bool(qel::SharedFn<void()>)>> m_on_back;
    std::shared_ptr<NativePops> m_native_pops;
};

// What a selection saved under a split view's key restores: none leaves the selection alone, an empty text clears
// it, a row id selects that row; a text naming no row leaves the selection alone.
struct RestoredSelection {
    bool change { false };
    std::optional<std::string> selection;
    friend bool operator==(const RestoredSelection&, const RestoredSelection&) = default;
};
RestoredSelection nav_restored_selection(
    std::optional<std::string> saved, bool deeplink_pending, const std::vector<std::optional<std::string>>& row_ids);

} // namespace qel_pieces::nav
