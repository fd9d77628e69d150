// What every navigation shape shares: the brackets that push a navigation scope, a guard or a toolbar scope around a
// build and pop it again (also when the build unwinds), the registration of a page entry with route navigation, the
// layout object of a "qel.nav" node, the node values it is sent, and the removal of a page. Never calls the toolkit
// except through tree accesses.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/layout/layout_object.hpp"
#include "qel_core/toolbar_records.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_pieces/kinds/nav_page.hpp"
#include "qel_pieces/kinds/nav_scope.hpp"
#include "qel_pieces/nav/presentation.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_reactive/node_key.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_pieces::nav {

using qel_core::tree::NavNodeProps;
using qel_core::tree::NavNodeValue;

// Pushes the scope (none: a barrier that hides every enclosing navigation) for the lifetime of the bracket.
class NavScopeBracket {
public:
    explicit NavScopeBracket(std::optional<NavScope> scope);
    ~NavScopeBracket();
    NavScopeBracket(const NavScopeBracket&) = delete;
    NavScopeBracket& operator=(const NavScopeBracket&) = delete;
};

class NavGuardBracket {
public:
    explicit NavGuardBracket(qel::SharedFn<bool()> guard);
    ~NavGuardBracket();
    NavGuardBracket(const NavGuardBracket&) = delete;
    NavGuardBracket& operator=(const NavGuardBracket&) = delete;
};

// Kind 2 for a split view's pages, 3 for pushed pages.
class ToolbarScopeBracket {
public:
    ToolbarScopeBracket(
        NodeId node, uint8_t kind, NodeId window, std::optional<qel_core::toolbar::Condition> condition);
    ~ToolbarScopeBracket();
    ToolbarScopeBracket(const ToolbarScopeBracket&) = delete;
    ToolbarScopeBracket& operator=(const ToolbarScopeBracket&) = delete;
};

// The number of scopes (barriers included) on the thread's stack.
size_t nav_depth();

// What a navigation shape answers route navigation. `open` with the empty text returns to the shape's root.
struct NavEntryOps {
    qel::SharedFn<bool(std::string_view text)> open;
    qel::SharedFn<bool()> back;
    qel::SharedFn<std::string()> top;
    qel::SharedFn<bool(std::string_view text)> push;
    qel::SharedFn<std::vector<std::string>()> segments;
};

// Registers the entry under the current owner (unregistered when it is disposed): ranked by the enclosing cover's
// presentation stamp, active while the guards in force now all agree, ordered by the navigation depth now plus the
// enclosing cover's level. Deep-link segments waiting for a page are offered to it at once.
uint64_t nav_register_entry(NavEntryOps ops);

void nav_send(NodeId nav, NavNodeValue value);

// The layout props of every navigation node: it fills both axes.
qel_core::tree::LayoutParams nav_node_params();

// The cells a "qel.nav" node's layout reads.
struct NavLayoutCells {
    PageSizes page_sizes;
    std::shared_ptr<NavPresentation> presentation = std::make_shared<NavPresentation>(NavPresentation::Stacked);
    std::shared_ptr<NodeId> sidebar = std::make_shared<NodeId>();
    std::shared_ptr<NodeId> middle = std::make_shared<NodeId>();
    std::shared_ptr<bool> middle_shown = std::make_shared<bool>(true);
    double middle_width { nav_default_middle_width };
};

// Measures the proposed size (480 by 640 where nothing is proposed); places every page at the origin, full height,
// with the width of its pane, or with the size the page last reported.
class NavLayout final : public qel_core::layout::LayoutObject {
public:
    explicit NavLayout(NavLayoutCells cells)
        : m_cells(std::move(cells))
    { }
    qel_core::layout::Size measure(qel_core::layout::LayoutContext&, const std::vector<NodeId>&,
        qel_core::layout::ProposedSize proposal) const override;
    void place(qel_core::layout::LayoutContext& cx, const std::vector<NodeId>& children,
        qel_core::layout::NodeFrame bounds) const override;
    std::optional<double> baseline(
        qel_core::layout::LayoutContext&, const std::vector<NodeId>&, double, double) const override
    {
        return std::nullopt;
    }

private:
    NavLayoutCells m_cells;
};

// One page a shape pushed: its key (a row id or a stack key), the owner its content lives under, its node.
struct NavPageEntry {
    std::string key;
    qel_reactive::NodeKey owner {};
    NodeId node {};
};

// A piece whose build is the function.
PieceBox nav_piece(std::move_only_function<NodeId(NodeId parent)> build);

// Disposes the page's owner, forgets its size and removes its node (with a layout pass when asked).
void nav_remove_page(const NavScope& scope, const NavPageEntry& page, bool sync);

// Drops the innermost back action, when there is one.
void nav_drop_back_action(const NavScope& scope);
void nav_push_back_action(const NavScope& scope, BackAction action);
// Calls the innermost back action with the flag; nothing when there is none.
void nav_call_back_action(const NavScope& scope, bool native);

} // namespace qel_pieces::nav
