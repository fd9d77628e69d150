/*
 * Presents content over a window, driven by one optional string: a presentation's read gives the
 * text to show or nothing, and its write changes or clears it. cover_build creates the node and an
 * effect that turns changes of the string into content builds and Present or Dismiss updates.
 * Events return through a node handler, which records the size, clears the string on Back and
 * drops the content after a dismissal. Closing therefore takes two steps, and the content outlives
 * the string for a while. The effects, the handler and the navigation page share one CoverState.
 */
#include "qel_pieces/kinds/cover.hpp"

#include "leaf_support.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/layout/layouts.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/thread_state.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_core/windows.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_pieces/kinds/nav_scope.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

#include <cmath>

namespace qel_pieces {

namespace tree = qel_core::tree;
namespace layout = qel_core::layout;
namespace event = qel_core::tree::event;

namespace {

// Keeps the text the content was built for, so that a repeated presentation can be recognised, and
// the owner that must be disposed with it.
struct CoverContent {
    std::string text;
    qel_reactive::NodeKey owner;
};

// Shared by the build, the effects, the event handler and the navigation registration.
struct CoverState {
    tree::KindNode<tree::kinds::Cover> node {};
    // CoverLayout holds the same pointer, so a size written by the event handler reaches the next
    // layout. Empty until the first Resize event.
    std::shared_ptr<std::optional<layout::Size>> size = std::make_shared<std::optional<layout::Size>>();
    qel::BorrowCell<std::optional<CoverContent>> content;
    // From the moment `Dismiss` is sent until the toolkit reports the end of the dismissal or a new presentation.
    bool dismissed { false };
    // The presentation stamp while open, 0 while closed; the content's `CoverScope` shares it.
    std::shared_ptr<uint64_t> stamp = std::make_shared<uint64_t>(0);
};

// Sends without asking for a layout; a caller that needs one calls relayout afterwards.
void send(tree::KindNode<tree::kinds::Cover> node, CoverUpdate update)
{
    tree::send_value(node, std::move(update), leaf::relayout_none);
}

void relayout(NodeId node)
{
    tree::tree_invalidate_and_relayout(node);
    tree::tree_run_layout();
}

bool has_content(CoverState& state)
{
    return state.content.borrow()->has_value();
}

// Removes the content's nodes and disposes its owner (which ends the effects and handlers it made).
void dispose_content(CoverState& state)
{
    // The content is taken out first and the borrow ends with this statement, so teardown code
    // that looks at the cell finds it empty and free to borrow.
    std::optional<CoverContent> content = std::exchange(*state.content.borrow_mut(), std::nullopt);
    while (tree::tree_child_count(state.node) >= 1) {
        // The first child is asked for again on each turn, because the removal below changes the
        // child list.
        std::optional<NodeId> child = tree::tree_first_child(state.node);
        if (!child)
            break;
        tree::tree_remove_node(*child);
    }
    if (content)
        qel_reactive::dispose_owner(content->owner);
}

std::optional<std::string> read_untracked(const CoverPresentation& presented)
{
    return qel_reactive::untrack([&] { return presented.read(); });
}

// Exposes the presentation to navigation as a page with at most one segment. The order is the
// enclosing cover level plus the open navigation scopes: inside one cover (level 1) with two
// scopes open it is 3.
void register_routed(const CoverPresentation& presented, const std::shared_ptr<CoverState>& state, uint64_t level)
{
    NavBuildState& build_state = nav_build_state();
    uint64_t depth = level + build_state.scopes.borrow()->size();
    // A copy of the guards, so later changes to the build state's list do not alter who is asked.
    auto guards = std::make_shared<const std::vector<qel::SharedFn<bool()>>>(*build_state.guards.borrow());
    auto page = std::make_shared<qel_core::nav::NavPage>();
    page->open = [presented](std::string_view text) { return presented.write(text); };
    // False tells the caller that nothing was open to go back from.
    page->back = [presented] {
        if (!read_untracked(presented))
            return false;
        presented.write(std::nullopt);
        return true;
    };
    page->top = [presented] { return read_untracked(presented).value_or(""); };
    page->push = page->open;
    page->segments = [presented] {
        std::optional<std::string> text = read_untracked(presented);
        return text ? std::vector<std::string> { *text } : std::vector<std::string> {};
    };
    // Read through the shared pointer at call time, so it follows each new presentation and is 0
    // while closed.
    page->priority = [stamp = state->stamp] { return *stamp; };
    // Whether the navigation may leave: every guard captured at the build agrees.
    page->active = [guards] {
        for (const auto& guard : *guards)
            if (!guard())
                return false;
        return true;
    };
    page->order = depth;
    uint64_t id = qel_core::nav::nav_register_page(std::move(page));
    qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), [id] {
        // The owner may be disposed when the core state is no longer available, hence the check
        // before unregistering.
        if (qel_core::core_state_available())
            qel_core::nav::unregister_nav_entry(id);
    });
}

} // namespace

CoverPresentation cover_presentation(qel_reactive::Signal<std::optional<std::string>> presented)
{
    return { [presented] { return presented.get(); },
        [presented](std::optional<std::string_view> text) {
            presented.set(text ? std::optional<std::string>(std::string(*text)) : std::nullopt);
            return true;
        } };
}

// Maps a flag to one fixed route. With route "settings", writing "settings" sets true, writing
// nothing sets false, and writing "other" returns false and leaves the signal alone.
CoverPresentation cover_presentation(qel_reactive::Signal<bool> presented, std::string route)
{
    return { [presented, route] { return presented.get() ? std::optional<std::string>(route) : std::nullopt; },
        [presented, route](std::optional<std::string_view> text) {
            if (text && *text != route)
                return false;
            presented.set(text.has_value());
            return true;
        } };
}

// Maps an index to a route. With routes "a" and "b" and closed 255, the value 1 reads as "b",
// while 2 is out of range and reads as nothing. Writing "b" stores 1, writing nothing stores 255,
// and an unknown text is refused. If a text occurs twice, the first index wins.
CoverPresentation cover_presentation(
    qel_reactive::Signal<uint8_t> presented, std::vector<std::string> routes, uint8_t closed)
{
    auto shared = std::make_shared<const std::vector<std::string>>(std::move(routes));
    return { [presented, shared, closed]() -> std::optional<std::string> {
                uint8_t value = presented.get();
                if (value == closed || value >= shared->size())
                    return std::nullopt;
                return (*shared)[value];
            },
        [presented, shared, closed](std::optional<std::string_view> text) {
            if (!text) {
                presented.set(closed);
                return true;
            }
            for (size_t i = 0; i < shared->size(); ++i) {
                if ((*shared)[i] == *text) {
                    presented.set(uint8_t(i));
                    return true;
                }
            }
            return false;
        } };
}

NodeId cover_build(CoverPiece cover, NodeId parent)
{
    // A sheet the backend cannot show natively is emulated in the cover.
    bool wants_sheet = cover.sheet == 1 && cover.bottom_half == 0
        && tree::tree_supports(tree::Feature::CoverSheet) == tree::FeatureSupport::None;
    // Captured at the build, because the effect can run later, when another window is current.
    NodeId window = qel_core::toolbar::current_window_id();
    auto state = std::make_shared<CoverState>();
    CoverProps props { cover.sheet, cover.bottom_half, cover.large };
    state->node = tree::build_kind<tree::kinds::Cover>(
        parent, props, std::make_shared<layout::CoverLayout>(state->size), tree::LayoutParams {}, 1);
    NodeId node = state->node;
    qel_reactive::NodeKey owner = qel_reactive::current_owner();
    // Covers nest by level: content of an outermost cover gets level 1, and a cover built inside
    // it gives its own content level 2.
    std::optional<CoverScope> enclosing = enclosing_cover_scope(owner);
    uint64_t enclosing_level = enclosing ? enclosing->level : 0;

    // Just the presented text is tracked; the work it triggers runs untracked. last_seen is doubly
    // optional to tell "not run yet" (outer empty) from "ran and saw nothing" (inner empty).
    qel_reactive::create_effect(
        [state, owner, window, wants_sheet, enclosing_level, large = cover.large, frame = cover.frame,
            content = cover.content, presented = cover.presented,
            last_seen = std::optional<std::optional<std::string>>()]() mutable {
            std::optional<std::string> now = presented.read();
            if (last_seen && *last_seen == now)
                return;
            qel_reactive::untrack([&] {
                if (!now) {
                    *state->stamp = 0;
                    // A first run with nothing to present has no content, so no Dismiss is sent.
                    if (has_content(*state) && !state->dismissed) {
                        state->dismissed = true;
                        // The content stays until the toolkit reports the end of the dismissal.
                        send(state->node, CoverUpdate { cover_update::Dismiss {} });
                    }
                    return;
                }
                {
                    // The block ends this borrow before dispose_content borrows the same cell
                    // mutably. Equal text is skipped only while the cover is not being dismissed:
                    // going from "a" to nothing and back to "a" before the dismissal ends must
                    // present again.
                    auto shown = state->content.borrow();
                    if (!state->dismissed && *shown && (*shown)->text == *now)
                        return;
                }
                dispose_content(*state);
                // Cleared so that a late end-of-dismissal event does not dispose the new content.
                state->dismissed = false;
                *state->stamp = take_presentation_stamp();
                // The content gets an owner of its own, so it can be disposed while the cover's
                // effects live on. The scope is provided before the build, so that nested covers
                // can find it.
                qel_reactive::NodeKey content_owner = qel_reactive::create_child_owner_of(owner);
                qel_reactive::context_provide(content_owner, CoverScope { state->stamp, enclosing_level + 1 });
                // The form is chosen at presentation: a size-class change while open keeps it.
                bool sheet_now = false;
                if (wants_sheet) {
                    qel_core::ambient::SizeClasses classes = qel_core::ambient::window_size_classes_untracked(window);
                    // Unknown size classes count as a sheet; just a known height class of 0 keeps
                    // the full cover.
                    sheet_now = !classes.known() || classes.height != 0;
                }
                qel_reactive::with_owner(content_owner, [&] {
                    // The content, and anything it presents, treat the cover as their window.
                    qel_core::with_current_window(state->node, [&] {
                        PieceBox piece = content(*now);
                        if (!sheet_now) {
                            build_piece(std::move(piece), state->node);
                            return;
                        }
                        // The callback moves the piece out of the shared box, so it can build the
                        // content only once.
                        auto held = std::make_shared<PieceBox>(std::move(piece));
                        tree::mount_container_piece(
                            { [held](NodeId box) { build_piece(std::move(*held), box); }, large == 1 }, state->node);
                    });
                });
                *state->content.borrow_mut() = CoverContent { *now, content_owner };
                // An emulated sheet sends an empty frame, a cover with a frame callable sends the
                // frame for this text, and otherwise none is sent.
                std::optional<CoverFrame> sent;
                if (sheet_now)
                    sent = CoverFrame {};
                else if (frame)
                    sent = (*frame)(*now);
                send(state->node, CoverUpdate { cover_update::Present { sent, tree::shield_active() } });
                // Needed because send requests no layout, and the new children have to be placed.
                relayout(state->node);
            });
            // The returns above leave just the untracked block, so the value is recorded on those
            // paths too.
            last_seen = std::move(now);
        },
        0);

    // Forwards shield changes while there is content. A change that comes while closed is not
    // lost, since Present carries the current flag.
    qel_reactive::create_effect(
        [state, last = std::optional<bool>()]() mutable {
            bool flag = tree::shield_active();
            if (last == flag)
                return;
            qel_reactive::untrack([&] {
                if (has_content(*state))
                    send(state->node, CoverUpdate { cover_update::SetFlag { flag } });
            });
            last = flag;
        },
        0);

    attach_node_handler(node, [state, presented = cover.presented](tree::NodeEventValue& payload) {
        if (auto* resize = std::get_if<event::Resize>(&payload)) {
            std::optional<layout::Size>& size = *state->size;
            // A repeated report of the same size causes no layout.
            if (!size || !(size->width == resize->width && size->height == resize->height)) {
                size = layout::Size { resize->width, resize->height };
                relayout(state->node);
            }
        } else if (std::holds_alternative<event::Back>(payload)) {
            // While a shield is up the cover stays.
            if (!tree::shield_active() && read_untracked(presented))
                presented.write(std::nullopt);
        } else if (std::holds_alternative<event::Empty50>(payload)) {
            // Ignored unless a dismissal is under way, which protects content presented again in
            // the meantime.
            if (state->dismissed) {
                state->dismissed = false;
                dispose_content(*state);
            }
        }
    });

    if (cover.routed == 1)
        register_routed(cover.presented, state, enclosing_level);
    return node;
}

} // namespace qel_pieces
