/*
 * Registers a back handler for a node, ties its removal to the current reactive owner, and runs an
 * effect that syncs the back state again whenever something can_go_back reads changes.
 */
#include "qel_pieces/back_handler.hpp"

#include "qel_core/nav.hpp"
#include "qel_core/thread_state.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

#include <memory>

namespace qel_pieces {

void register_back_handler_for(
    qel_core::tree::NodeId node, qel::SharedFn<bool()> can_go_back, qel::SharedFn<void()> go_back)
{
    // can_go_back is copied because the effect below needs it too; go_back has its last use here
    // and is moved.
    auto handler = std::make_shared<qel_core::nav::BackHandler>(qel_core::nav::BackHandler {
        node, [] { return uint64_t(0); }, [] { return true; }, can_go_back, std::move(go_back) });
    uint64_t id = qel_core::nav::register_back_handler(std::move(handler));
    qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), [id] {
        if (qel_core::core_state_available())
            qel_core::nav::unregister_nav_entry(id);
    });
    qel_reactive::create_effect(
        [can_go_back = std::move(can_go_back)] {
            // Called only for its tracked reads, so the result is dropped; the sync runs untracked
            // and adds no dependencies.
            can_go_back();
            qel_reactive::untrack([] { qel_core::nav::sync_back_enabled(); });
        },
        0);
}

} // namespace qel_pieces
