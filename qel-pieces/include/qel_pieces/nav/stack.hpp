// The page stack: a "qel.nav" node showing a root page and, above it, one page per key of a signal holding a list of
// texts, bottom first. Writing the signal navigates: the pages of the longest common prefix stay, the others are
// popped from the top down, the new keys pushed in order. Back requests, native pops (counted so they are not made
// twice), route navigation, a route saved under a key and restored at the next build (not while a deep link waits),
// and toolbar items active only on the top page. Built inside another navigation's page, it makes no node of its
// own and pushes its pages there. Never calls the toolkit except through tree accesses.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_pieces/kinds/toolbar_items.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_pieces/texts.hpp"
#include "qel_reactive/signal.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qel_pieces::nav {

using StackPageBuilder = qel::SharedFn<PieceBox(const std::string& key)>;

struct NavStackProps {
    std::vector<ToolbarItems> toolbars;
    TextValue title = qel_core::text_fixed("");
    // The route is restored from and saved to the navigation hook under this key.
    std::optional<std::string> route_key;
    qel_reactive::Signal<std::vector<std::string>> stack;
    // The root content, built into the root page (or in place when the stack joins an enclosing navigation).
    std::move_only_function<NodeId(NodeId parent)> root;
    StackPageBuilder page;
    // A pushed page's title; the key itself when absent.
    std::optional<qel::SharedFn<std::string(const std::string& key)>> page_title;
    // Offered the pop first; answers whether it took the back request over.
    std::optional<qel::SharedFn<bool(qel::SharedFn<void()> pop)>> on_back;
};

// No toolbars, an empty fixed title, no route key, the root piece, and pages that are empty for every key.
NavStackProps nav_stack_spec_new(qel_reactive::Signal<std::vector<std::string>> stack, PieceBox root);

// Builder steps. A title set by either step is a closure, so the built stack follows it while no page is pushed.
NavStackProps nav_stack_set_page_builder(NavStackProps props, StackPageBuilder page);
NavStackProps nav_stack_set_title_text(NavStackProps props, TextValue title);
NavStackProps nav_stack_set_title_localized(NavStackProps props, LocalizedText title);

// Answers the new "qel.nav" node, or, when the stack joined an enclosing navigation, its root content's node.
NodeId nav_stack_build(NavStackProps props, NodeId parent);

} // namespace qel_pieces::nav
