/*
 * Keeps the navigation state of a thread while pages are built, and makes scopes, back handlers
 * and toolbar conditions from what is in force at that moment. Functions that read this state or
 * the current owner have to be called during the build they serve. A back handler is used in two
 * ways: the registry can ask it on demand, and an effect follows the same inputs to report when
 * its answer changes.
 */
#include "qel_pieces/kinds/nav_scope.hpp"

#include "qel_base/thread_slot.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/thread_state.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

namespace qel_pieces {

namespace {

thread_local qel::ThreadSlot<NavBuildState> nav_build_slot;

using Guards = std::shared_ptr<const std::vector<qel::SharedFn<bool()>>>;

// Every guard in order, the first false ending the walk.
bool guards_allow(const Guards& guards)
{
    for (const auto& guard : *guards)
        if (!guard())
            return false;
    return true;
}

} // namespace

NavBuildState& nav_build_state()
{
    return nav_build_slot.expect("qel navigation build state");
}

// The state set here, apart from the node, is held through shared pointers, so copies of a scope,
// such as the one innermost_nav_scope returns, work on the same sizes, back actions, flags and
// hold count.
NavScope nav_scope_new(NodeId node)
{
    NavScope scope;
    scope.node = node;
    scope.page_sizes = std::make_shared<qel::BorrowCell<std::unordered_map<NodeId, qel_core::layout::Size>>>();
    scope.back_actions = std::make_shared<qel::BorrowCell<std::vector<BackAction>>>();
    scope.gated = std::make_shared<bool>(false);
    scope.menu_node = std::make_shared<NodeId>();
    scope.no_join = std::make_shared<bool>(false);
    scope.hold_count = std::make_shared<uint64_t>(0);
    return scope;
}

std::optional<NavScope> innermost_nav_scope()
{
    auto scopes = nav_build_state().scopes.borrow();
    if (scopes->empty())
        return std::nullopt;
    return scopes->back();
}

// Returns the number before raising it: at 5 the caller gets 5 and the next one 6.
uint64_t take_presentation_stamp()
{
    return nav_build_state().next_stamp++;
}

std::optional<CoverScope> enclosing_cover_scope(std::optional<qel_reactive::NodeKey> from)
{
    return qel_reactive::context_lookup<CoverScope>(from.value_or(qel_reactive::current_owner()));
}

void back_handler_attach(NodeId node, BackEnabled enabled, qel::SharedFn<void()> handler)
{
    qel_reactive::NodeKey owner = qel_reactive::current_owner();
    std::optional<CoverScope> cover = enclosing_cover_scope(owner);
    // Under a cover the handler shares the cover's stamp and sees later changes of it, since the
    // number is read at each query. Elsewhere it has a cell of its own that stays 0.
    std::shared_ptr<uint64_t> stamp = cover ? cover->stamp : std::make_shared<uint64_t>(0);
    // The guards are copied as they stand now; guards entered or removed later in the build do not
    // touch this handler.
    Guards guards = std::make_shared<const std::vector<qel::SharedFn<bool()>>>(*nav_build_state().guards.borrow());
    auto is_enabled = [enabled] {
        if (auto* fixed = std::get_if<bool>(&enabled))
            return *fixed;
        // Untracked, so whoever asks the registry does not subscribe to the flag. The effect below
        // reads the same flag tracked.
        return qel_reactive::untrack([&] { return std::get<1>(enabled)(); });
    };
    auto registration = std::make_shared<qel_core::nav::BackHandler>(qel_core::nav::BackHandler {
        node, [stamp] { return *stamp; }, [guards] { return guards_allow(guards); }, is_enabled, std::move(handler) });
    uint64_t id = qel_core::nav::register_back_handler(std::move(registration));
    qel_reactive::add_owner_cleanup(owner, [id] {
        // An owner may be cleaned up after the core state has gone, and then there is no registry
        // left to touch.
        if (qel_core::core_state_available())
            qel_core::nav::unregister_nav_entry(id);
    });
    qel_reactive::create_effect(
        [guards, enabled, last = std::optional<bool>()]() mutable {
            bool value = guards_allow(guards);
            if (value) {
                if (auto* fixed = std::get_if<bool>(&enabled))
                    value = *fixed;
                else
                    value = std::get<1>(enabled)();
            }
            // Nothing is remembered at first, so the first run syncs whatever the answer. Answers
            // of false, false, true sync on the first and third run.
            if (last == value)
                return;
            qel_reactive::untrack([] { qel_core::nav::sync_back_enabled(); });
            last = value;
        },
        0);
}

ToolbarContextCapture capture_toolbar_context()
{
    ToolbarContextCapture capture;
    capture.scope = qel_core::toolbar::toolbar_scope_node();
    capture.context = qel_core::toolbar::toolbar_build_context();
    capture.scope_flag = qel_core::toolbar::innermost_toolbar_scope_flag();
    capture.host = qel_core::toolbar::toolbar_host_node();
    return capture;
}

PageToolbarCondition nav_toolbar_condition(std::optional<qel_reactive::Signal<bool>> gate,
    std::optional<qel_reactive::Signal<bool>> bypass, std::optional<VetoSignal> veto)
{
    // A missing gate counts as open, a gate whose signal is gone as closed. With the gate open, a
    // bypass of false gives true without asking the veto, while a bypass of true, or none, leaves
    // the answer to the veto. A veto that is missing, gone or empty does not object.
    return [gate, bypass, veto] {
        bool open = gate ? gate->try_get().value_or(false) : true;
        if (bypass) {
            if (std::optional<bool> bypassing = bypass->try_get()) {
                if (!open)
                    return false;
                if (!*bypassing)
                    return true;
            }
        }
        if (!open)
            return false;
        if (!veto)
            return true;
        std::optional<std::optional<qel::SharedFn<bool()>>> held = veto->try_get();
        if (!held || !*held)
            return true;
        return !(**held)();
    };
}

PageToolbarCondition wrap_with_toolbar_context(PageToolbarCondition condition)
{
    // The surrounding condition is taken when wrapping, not when the result is asked. It goes
    // first, so the page's own condition is not called while it is false.
    std::optional<qel_core::toolbar::Condition> context = qel_core::toolbar::toolbar_build_context();
    if (!context)
        return condition;
    return [context = std::move(*context), condition = std::move(condition)] { return context() && condition(); };
}

} // namespace qel_pieces
