/*
 * Works out how to turn one list of navigation keys into another, and edits the key list kept in a
 * signal. The edits read an untracked copy, change it and set the whole list again, so code that
 * calls them does not come to depend on the stack. A back request first asks the optional handler
 * and falls through to a plain pop, while a native back skips the handler. The restore functions
 * give way to a pending deep link.
 */
#include "qel_pieces/nav/stack_plan.hpp"

#include "qel_core/nav.hpp"

#include <algorithm>

namespace qel_pieces::nav {

NavStackPlan nav_stack_plan(const std::vector<std::string>& shown, const std::vector<std::string>& wanted)
{
    NavStackPlan plan;
    size_t limit = std::min(shown.size(), wanted.size());
    // Stops at the first difference, since a stack can only change from its top: shown {a, b, c}
    // and wanted {a, x} give keep 1, pop 2, push {x}.
    while (plan.keep < limit && shown[plan.keep] == wanted[plan.keep])
        ++plan.keep;
    plan.pop = shown.size() - plan.keep;
    plan.push.assign(wanted.begin() + int64_t(plan.keep), wanted.end());
    return plan;
}

std::optional<std::vector<std::string>> nav_restored_stack(std::optional<std::string> saved, bool deeplink_pending)
{
    if (deeplink_pending || !saved)
        return std::nullopt;
    return qel_core::nav::parse_route(*saved).segments;
}

NavStackOps::NavStackOps(qel_reactive::Signal<std::vector<std::string>> stack,
    std::optional<qel::SharedFn<bool(qel::SharedFn<void()>)>> on_back, std::shared_ptr<NativePops> native_pops)
    : m_stack(stack)
    , m_on_back(std::move(on_back))
    , m_native_pops(std::move(native_pops))
{ }

void NavStackOps::pop() const
{
    std::vector<std::string> keys = m_stack.get_untracked();
    if (keys.empty())
        return;
    keys.pop_back();
    m_stack.set(std::move(keys));
}

void NavStackOps::back() const
{
    if (m_stack.get_untracked().empty())
        return;
    if (m_on_back) {
        // The handler gets a copy of this object, so it may call the pop later, after the caller's
        // object is gone. Returning true stops the pop below.
        NavStackOps self = *this;
        if ((*m_on_back)([self] { self.pop(); }))
            return;
    }
    pop();
}

void NavStackOps::back_dispatch(bool native) const
{
    if (!native) {
        back();
        return;
    }
    // Counted before the pop, so code that reacts to the signal write already finds the count
    // raised.
    m_native_pops->add();
    pop();
}

bool NavStackOps::reset(std::string_view text) const
{
    if (!text.empty() || m_stack.get_untracked().empty())
        return false;
    m_stack.set({});
    return true;
}

bool NavStackOps::go_back() const
{
    if (m_stack.get_untracked().empty())
        return false;
    back();
    return true;
}

std::string NavStackOps::top() const
{
    std::vector<std::string> keys = m_stack.get_untracked();
    return keys.empty() ? std::string() : keys.back();
}

bool NavStackOps::push(std::string_view key) const
{
    std::vector<std::string> keys = m_stack.get_untracked();
    keys.emplace_back(key);
    m_stack.set(std::move(keys));
    return true;
}

std::vector<std::string> NavStackOps::keys() const
{
    return m_stack.get_untracked();
}

RestoredSelection nav_restored_selection(
    std::optional<std::string> saved, bool deeplink_pending, const std::vector<std::optional<std::string>>& row_ids)
{
    if (deeplink_pending || !saved)
        return {};
    // An empty saved id restores "no row selected", which differs from the empty result below,
    // where nothing is restored.
    if (saved->empty())
        return { true, std::nullopt };
    for (const auto& id : row_ids) {
        if (id && *id == *saved)
            return { true, *saved };
    }
    return {};
}

} // namespace qel_pieces::nav
