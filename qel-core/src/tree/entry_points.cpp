/*
 * Builds nodes and attaches them to their parents, and keeps reactive state that belongs to the
 * whole core rather than to one node. Node builders first create the node, then attach it in a
 * separate tree call, so a returned node already has its parent. The shared signals are created on
 * first read through lazy_signal. The shield list is not reactive itself; a counter signal is
 * bumped after each change so that readers run again. One-shot frame callbacks leave their table
 * before they are called or destroyed.
 */
#include "qel_core/tree/entry_points.hpp"

#include "core_state.hpp"
#include "qel_base/scope_guard.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

namespace qel_core::tree {

NodeId with_tree_op(NodeId parent, std::string_view kind, qel::ErasedRef props, NodeLayoutRef layout,
    const LayoutParams& params, uint8_t flag)
{
    NodeId node = with_tree([&](NativeTree& tree) {
        return tree.build_piece(kind, props, std::move(layout), params, true, flag != 0, qel_reactive::current_owner());
    });
    tree_attach_child(parent, node);
    return node;
}

NodeId with_tree_op_named(NodeId parent, std::string_view kind, qel::ErasedRef props, const LayoutParams& params)
{
    return with_tree_op(parent, kind, props, plain_layout(), params, 0);
}

NodeId with_tree_op_layout(NodeId parent, NodeLayoutRef layout, const LayoutParams& params, uint8_t flag)
{
    NodeId node = with_tree([&](NativeTree& tree) {
        return build_kind_piece<kinds::Layout>(
            tree, EmptyProps {}, std::move(layout), params, false, flag != 0, qel_reactive::current_owner());
    });
    tree_attach_child(parent, node);
    return node;
}

// The sheet gets two children, first the dimming layer and then the content container, which
// request.build fills. The caller receives the outer sheet node, not the content.
NodeId mount_container_piece(SheetRequest request, NodeId parent)
{
    static const ContainerProps content_props { std::nullopt, 12, true, SurfaceStyle::Background };
    LayoutParams params;
    ContainerProps sheet_props { std::nullopt, 0, false, SurfaceStyle::None };
    NodeId sheet = build_kind<kinds::Container>(
        parent, sheet_props, std::make_shared<layout::SheetLayout>(request.wide), params, 1);
    ContainerProps dim_props { Rgba { 0, 0, 0, 0.32 }, 0, false, SurfaceStyle::None };
    build_kind<kinds::Container>(sheet, dim_props, std::make_shared<layout::SheetFillLayout>(), params, 0);
    NodeId content
        = build_kind<kinds::Container>(sheet, content_props, std::make_shared<layout::SheetFillLayout>(), params, 1);
    auto build = std::move(request.build);
    build(content);
    return sheet;
}

namespace {

// Creates the signal on first use under a new root owner; a re-entrant first use is a programming error.
template<typename T, typename Make>
qel_reactive::Signal<T> lazy_signal(LazySignal CoreState::*field, std::string_view what, Make&& initial)
{
    CoreState& state = core_state_app();
    LazySignal& lazy = state.*field;
    // A version of zero means that the signal has not been created yet.
    if (lazy.key.version != 0)
        return qel_reactive::Signal<T>(lazy.key, qel_reactive::SourceLocation::current());
    if (lazy.creating)
        qel::panic(std::string("qel: the ") + std::string(what) + " signal was read while it was being created");
    lazy.creating = true;
    // Clears the mark on unwinding too, so a failed first read can be tried again.
    qel::ScopeGuard done([&lazy] { lazy.creating = false; });
    // The value is computed before the owner exists, so a failure here leaves no empty root owner
    // behind.
    T value = initial();
    // The signal lives as long as the core needs it, so it must not belong to whichever owner
    // happens to read it first.
    qel_reactive::NodeKey owner = qel_reactive::create_root_owner();
    auto signal = qel_reactive::with_owner(owner, [&] { return qel_reactive::create_signal<T>(std::move(value)); });
    (core_state_app().*field).key = signal.key();
    return signal;
}

} // namespace

bool is_dark_appearance()
{
    // Only the read that creates the signal asks tree_is_dark; later ones return the stored value.
    return lazy_signal<bool>(&CoreState::dark_appearance, "dark appearance", [] { return tree_is_dark(); }).get();
}

void refresh_dark_appearance()
{
    ambient::refresh_dark_appearance();
}

qel_reactive::Signal<uint64_t> window_list_signal()
{
    return lazy_signal<uint64_t>(&CoreState::window_list, "window list", [] { return uint64_t(0); });
}

namespace {
qel_reactive::Signal<uint64_t> shield_trigger()
{
    return lazy_signal<uint64_t>(&CoreState::shield_trigger, "shield", [] { return uint64_t(0); });
}
} // namespace

bool shield_active()
{
    // The value is ignored: the read ties the caller to the trigger that push and clear bump.
    shield_trigger().get();
    return !core_state_app().shields.borrow()->empty();
}

void shield_push(std::shared_ptr<void> shield)
{
    core_state_app().shields.borrow_mut()->push_back(std::move(shield));
    // The borrow of the list ended with the statement above, so readers woken here can borrow it
    // again.
    shield_trigger().update([](uint64_t& n) { ++n; });
}

void shield_clear()
{
    // Holds the old shields until the function returns, so they are destroyed after the borrow and
    // after the trigger.
    std::vector<std::shared_ptr<void>> old;
    {
        auto shields = core_state_app().shields.borrow_mut();
        old = std::exchange(*shields, {});
    }
    shield_trigger().update([](uint64_t& n) { ++n; });
}

std::optional<std::shared_ptr<void>> ambient_animation()
{
    return core_state_app().ambient_animation;
}

void deliver_frame_callback(uint64_t id, const FrameInfo& info)
{
    OneShotFrameCallback callback;
    {
        auto table = core_state_app().one_shot_frames.borrow_mut();
        // Extracting the entry makes the callback run at most once and ends the borrow before the
        // call, so it may register another. An unknown id does nothing.
        if (auto node = table->callbacks.extract(id))
            callback = std::move(node.mapped());
    }
    if (callback)
        callback(info);
}

// Drops the callback without calling it; its captures are destroyed after the table's borrow has
// ended.
void release_frame_callback(uint64_t id)
{
    OneShotFrameCallback callback;
    {
        auto table = core_state_app().one_shot_frames.borrow_mut();
        if (auto node = table->callbacks.extract(id))
            callback = std::move(node.mapped());
    }
}

} // namespace qel_core::tree
