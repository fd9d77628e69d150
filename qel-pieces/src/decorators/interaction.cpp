/*
 * Adds tap actions, identifiers, context menus and drop callbacks to pieces, and ties what runs
 * later to the reactive owner it was set up under. The dismiss, menu action and link decorators
 * share build_tappable and differ only in what a tap does. A context menu has one wrapped builder
 * that serves both the native menu and the drawn popup. The owner helpers read the current owner
 * when called, so they have to be called during the build and not from an event.
 */
#include "qel_pieces/decorators/interaction.hpp"

#include "qel_core/menu.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_pieces/decorated.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_pieces/kinds/popup_menu.hpp"
#include "qel_pieces/node_ops.hpp"

namespace qel_pieces {

namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;

namespace {

// Builds the wrapped piece, asks for taps on its node and runs `on_tap` for each tap under the build owner.
template<typename F> NodeId build_tappable(PieceBox inner, NodeId parent, F on_tap)
{
    NodeId node = build_piece(std::move(inner), parent);
    tree::tree_enable_gesture(node, tree::GestureKind::Tap);
    // The node's handler receives other kinds of event as well, so everything but a tap is passed
    // over.
    attach_node_handler(node, [on_tap = std::move(on_tap)](tree::NodeEventValue& value) mutable {
        if (std::holds_alternative<event::Tap>(value))
            on_tap();
    });
    return node;
}

} // namespace

PieceBox DismissDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox MenuActionDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox LinkDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox IdentifierDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox ContextMenuBuilderDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}

NodeId decorated_build(DismissDecorator decorator, PieceBox inner, NodeId parent)
{
    // A signal already disposed takes the write as a no-op.
    return build_tappable(std::move(inner), parent, [signal = decorator.signal] { signal.set(std::nullopt); });
}

NodeId decorated_build(MenuActionDecorator decorator, PieceBox inner, NodeId parent)
{
    return build_tappable(std::move(inner), parent, [signal = decorator.signal, id = decorator.action_id] {
        // Cleared before the action runs, so the action already finds the signal empty.
        signal.set(std::nullopt);
        qel_core::menu::activate_menu_action(id);
    });
}

NodeId decorated_build(LinkDecorator decorator, PieceBox inner, NodeId parent)
{
    return build_tappable(std::move(inner), parent, [target = std::move(decorator.target)] {
        // A target with a leading '#' is a route inside the app and loses the mark: "#settings"
        // navigates to "settings". The empty test has to come first, since front() on an empty
        // string is undefined.
        if (!target.empty() && target.front() == '#')
            qel_core::nav::navigate_route(std::string_view(target).substr(1));
        else
            tree::open_url_externally(target);
    });
}

NodeId decorated_build(IdentifierDecorator decorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_piece(std::move(inner), parent);
    tree::tree_set_node_id(node, std::string_view(decorator.identifier));
    tree::tree_mark_tweaked(node);
    return node;
}

// Wraps the entries so that each menu is built under its own child owner, which lives until the
// next menu is asked for or the build owner ends. At most one such owner is held at a time.
MenuBuilder context_menu_builder(MenuBuilder entries)
{
    qel_reactive::NodeKey build_owner = qel_reactive::current_owner();
    // Shared by the cleanup and by the returned builder with its copies, so all of them see the
    // same current menu.
    auto menu_owner = std::make_shared<std::optional<qel_reactive::NodeKey>>();
    qel_reactive::add_owner_cleanup(build_owner, [menu_owner] {
        // The slot is emptied before the owner is disposed, so anything that runs during the
        // disposal finds no owner left to dispose a second time.
        if (std::optional<qel_reactive::NodeKey> last = std::exchange(*menu_owner, std::nullopt))
            qel_reactive::dispose_owner(*last);
    });
    return [menu_owner, build_owner, entries = std::move(entries)](double x, double y) {
        if (std::optional<qel_reactive::NodeKey> previous = std::exchange(*menu_owner, std::nullopt))
            qel_reactive::dispose_owner(*previous);
        // Without its build owner a menu would make an owner nothing ever disposes.
        if (!qel_reactive::owner_is_alive(build_owner))
            return std::vector<tree::MenuEntry> {};
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(build_owner);
        // The entries run with the new owner current, so signals and effects they create there go
        // away with this menu.
        std::vector<tree::MenuEntry> built = qel_reactive::with_owner(owner, [&] { return entries(x, y); });
        *menu_owner = owner;
        return built;
    };
}

NodeId decorated_build(ContextMenuBuilderDecorator decorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_piece(std::move(inner), parent);
    MenuBuilder builder = context_menu_builder(std::move(decorator.entries));
    // The native menu asks without a point: it is built at the point of the node's last context-menu request.
    auto point = std::make_shared<std::pair<double, double>>(0.0, 0.0);
    // The handler writes the point and the provider reads it through the same pointer; until a
    // first request arrives it is (0, 0).
    attach_node_handler(node, [point](tree::NodeEventValue& value) {
        if (auto* request = std::get_if<event::Quad15>(&value))
            *point = { request->a, request->b };
    });
    // This copy of the builder and the one given to the popup share the menu slot, so opening a
    // menu one way disposes the one opened the other way.
    tree_set_context_menu_provider(node, [builder, point] { return builder(point->first, point->second); });
    // The popup the framework draws itself, for requests the toolkit sends instead of showing its native menu.
    menu_attach(parent, node, builder);
    return node;
}

// The flag starts from the owner's state at this moment and ends with the owner's cleanup. The
// cleanup holds a copy, so this relies on copies of the flag sharing one state.
qel::AliveFlag owner_liveness_flag()
{
    qel_reactive::NodeKey owner = qel_reactive::current_owner();
    qel::AliveFlag alive(qel_reactive::owner_is_alive(owner));
    qel_reactive::add_owner_cleanup(owner, [alive] { alive.end(); });
    return alive;
}

DropCallbacks guard_drop_callbacks(DropCallbacks callbacks)
{
    qel_reactive::NodeKey owner = qel_reactive::current_owner();
    // Made while the same owner is still current, so the flag and the owner captured below belong
    // together.
    qel::AliveFlag alive = owner_liveness_flag();
    DropCallbacks guarded;
    // Payloads arrive after the build, when another owner or none may be current, so the callback
    // is run under the owner it came from. Once that owner has ended the answer is false and the
    // callback is not called.
    guarded.accepts = [alive, owner, accepts = std::move(callbacks.accepts)](const qel_spec::TransferPayload& payload) {
        if (!alive)
            return false;
        return qel_reactive::with_owner(owner, [&] { return accepts(payload); });
    };
    guarded.drop = [alive, owner, drop = std::move(callbacks.drop)](qel_spec::TransferPayload payload) {
        // A payload refused unheard is released here, with its items' texts and bytes.
        if (!alive)
            return false;
        return qel_reactive::with_owner(owner, [&] { return drop(std::move(payload)); });
    };
    return guarded;
}

} // namespace qel_pieces
