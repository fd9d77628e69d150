// Interaction decorators: a tap that dismisses (writes none into a signal), runs a menu action or follows a link; an
// identifier for the node and its accessibility description; a context menu whose entries are built afresh at each
// request under an owner of their own. None adds a node: each builds the wrapped piece where it is and works on the
// node it answers. Also the guards for callbacks the toolkit calls later: they run with the owner current when they
// were made, and once that owner is disposed they answer nothing without running.
#pragma once

#include "qel_base/alive_flag.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/signal.hpp"
#include "qel_spec/transfer.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel_pieces {

using DismissSignal = qel_reactive::Signal<std::optional<std::string>>;

struct DismissDecorator final : Decorator {
    DismissSignal signal;
    explicit DismissDecorator(DismissSignal signal)
        : signal(signal)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

// Dismisses, then runs the action (also when the signal is gone).
struct MenuActionDecorator final : Decorator {
    DismissSignal signal;
    uint64_t action_id { 0 };
    MenuActionDecorator(DismissSignal signal, uint64_t action_id)
        : signal(signal)
        , action_id(action_id)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

// "#route" navigates in the application; anything else, the empty target included, opens outside.
struct LinkDecorator final : Decorator {
    std::string target;
    explicit LinkDecorator(std::string target)
        : target(std::move(target))
    { }
    PieceBox wrap(PieceBox inner) && override;
};

// The node keeps one identifier, the last set.
struct IdentifierDecorator final : Decorator {
    std::string identifier;
    explicit IdentifierDecorator(std::string identifier)
        : identifier(std::move(identifier))
    { }
    PieceBox wrap(PieceBox inner) && override;
};

// The entries at a point (x, y in the node's coordinates).
using MenuBuilder = qel::SharedFn<std::vector<qel_core::tree::MenuEntry>(double x, double y)>;

struct ContextMenuBuilderDecorator final : Decorator {
    MenuBuilder entries;
    explicit ContextMenuBuilderDecorator(MenuBuilder entries)
        : entries(std::move(entries))
    { }
    PieceBox wrap(PieceBox inner) && override;
};

NodeId decorated_build(DismissDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(MenuActionDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(LinkDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(IdentifierDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(ContextMenuBuilderDecorator decorator, PieceBox inner, NodeId parent);

// The builder a context menu registers: each call disposes the owner of the previous menu, builds the entries under
// a new child of the build owner, and keeps that owner until the next call or the build owner's disposal. Once the
// build owner is gone it answers no entries.
MenuBuilder context_menu_builder(MenuBuilder entries);

// Cleared when the owner current at the call is disposed (already clear when that owner is gone).
qel::AliveFlag owner_liveness_flag();

template<typename T>
qel::SharedFn<std::optional<T>(double, double)> guard_point_callback(
    qel::SharedFn<std::optional<T>(double, double)> wrapped)
{
    qel_reactive::NodeKey owner = qel_reactive::current_owner();
    return
        [alive = owner_liveness_flag(), owner, wrapped = std::move(wrapped)](double x, double y) -> std::optional<T> {
            if (!alive)
                return std::nullopt;
            return qel_reactive::with_owner(owner, [&] { return wrapped(x, y); });
        };
}

struct DropCallbacks {
    qel::SharedFn<bool(const qel_spec::TransferPayload&)> accepts;
    qel::SharedFn<bool(qel_spec::TransferPayload)> drop;
};

// One flag for both: once the owner is gone, accepts answers false and drop releases the payload and answers false.
DropCallbacks guard_drop_callbacks(DropCallbacks callbacks);

} // namespace qel_pieces
