/*
 * Keeps one ambient palette per CoreState as a reactive signal. The first request reads the tree's
 * system colours, falls back to the default palette when they cannot be had, and stores the signal
 * with its owner. Later pushes read the colours again and set that same signal.
 */
#include "qel_core/tree/main_container.hpp"

#include "core_state.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/scope_guard.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_reactive/owner.hpp"

namespace qel_core::tree {

using qel_reactive::Signal;
using qel_reactive::SourceLocation;

void init_main_container_state()
{
    CoreState& state = core_state_app();
    if (state.main_container)
        return;
    // A handler run by the palette read below can ask for the palette and land here again, before
    // the record is stored.
    if (state.main_container_creating)
        qel::panic("reentrant init");
    state.main_container_creating = true;
    qel::ScopeGuard done([&state] { state.main_container_creating = false; });
    // Reading the tree pumps and flushes, which may run handlers: nothing of the record exists until it is whole.
    ambient::Palette palette = tree_initial_palette().value_or(ambient::default_palette());
    qel_reactive::NodeKey owner = qel_reactive::create_root_owner();
    qel_reactive::NodeKey signal = qel_reactive::create_signal<ambient::Palette>(owner, palette);
    state.main_container = MainContainerState { owner, signal };
}

bool main_container_state_exists()
{
    CoreState* state = core_state();
    return state && state->main_container;
}

Signal<ambient::Palette> main_container_palette()
{
    init_main_container_state();
    return Signal<ambient::Palette>(core_state_app().main_container->palette, SourceLocation::current());
}

void push_palette()
{
    // Before the record exists there is nothing to update, and its later creation reads fresh
    // colours anyway.
    if (!main_container_state_exists())
        return;
    ambient::Palette palette = tree_initial_palette().value_or(ambient::default_palette());
    Signal<ambient::Palette>(core_state_app().main_container->palette, SourceLocation::current()).set(palette);
}

std::optional<ambient::Palette> tree_initial_palette()
{
    auto colours = tree_system_palette();
    if (!colours)
        return std::nullopt;
    finish_tree_access();
    return ambient::Palette { *colours };
}

} // namespace qel_core::tree
