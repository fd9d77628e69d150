// The node kinds whose widgets hold other nodes' widgets: the navigation node as a tab view under a tab strip, a view
// stack under a switcher, a page stack or a three-pane split; its pages; the inspector and split layouts with their
// dividers; and covers laid over their window. Each registers its record with the container registry (or the
// two-slot panes) so that attached children land where they belong. Changes the framework asks for set the
// container's updating flag, so the container's own handlers send nothing back. Interface thread only.
#pragma once

#include "qel_base/erased.hpp"
#include "qel_core/tree/container_records.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_toolkit_gtk {

// What a container is told to do. Changes made this way send no event back.
struct ContainerCommand {
    struct Pop { };
    // True forbids leaving the top page by the back gesture or button.
    struct BlockBack {
        bool block { false };
    };
    // Counted from the first page after the accessory.
    struct SelectPage {
        uint64_t index { 0 };
    };
    struct ShowMiddlePane {
        bool shown { false };
    };
    std::variant<Pop, BlockBack, SelectPage, ShowMiddlePane> command;
};

// Builders of those kinds; they never fail.
GtkWidget* build_nav_node(const qel_core::tree::NavNodeProps& props, uint64_t node);
GtkWidget* build_nav_page(const qel_core::tree::NavPageProps& props, uint64_t node);
GtkWidget* build_inspector(const qel_core::tree::InspectorProps& props);
GtkWidget* build_split(const qel_core::tree::SplitProps& props, uint64_t node);
GtkWidget* build_pane(const qel_core::tree::PaneProps& props, uint64_t node);
GtkWidget* build_cover(const qel_core::tree::CoverProps& props);
// A cover without the piece's flags: hidden, neither half-height nor dismissed by Escape.
GtkWidget* cover_widget();

// Updates of those kinds.
void nav_node_apply(GtkWidget* widget, const qel_core::tree::NavPageLabels& labels);
void nav_node_apply(GtkWidget* widget, const qel_core::tree::NavTabMenus& menus);
void nav_node_apply(GtkWidget* widget, const qel_core::tree::NavHoldValue& hold);
void nav_node_apply(GtkWidget* widget, const qel_core::tree::SearchUpdate& search);
void nav_node_apply(GtkWidget* widget, bool shown);
void nav_node_apply(GtkWidget* widget, const qel_core::tree::NavNodeValue& value);
void inspector_apply(GtkWidget* widget, const qel_core::tree::InspectorShown& shown);
void split_apply(GtkWidget* widget, const qel_core::tree::SplitChange& change);
void cover_apply(GtkWidget* widget, const qel_core::tree::CoverUpdate& update);

// The tab view: an accessory box (native index 0), the tab bar, then the pages. The strip's new-tab button, closes,
// moves and selections become events for `node` ("qel:tab-new", "qel:tab-close", "qel:tab-move", `SelectIndex`), a
// tab dragged in from another tab view goes back there and becomes "qel:tab-transfer" with its key and position, and
// one let go outside every window goes back to its place and becomes "qel:tab-detach" with its key.
GtkWidget* tab_view_build(uint64_t node, const qel_core::tree::NavTabStrip& strip, const UpdatingFlag& updating,
    std::shared_ptr<TabRecord>& record);
// Under X11, ends a drag let go over the desktop that GDK would leave hanging as a drag with no target (see
// desktop_drops.cpp); once per process, on the first call.
void end_desktop_drops_as_drops_on_no_target();
// Shows or hides the bar of a registered navigation stack that has one: a tab view's tab bar, a view stack's
// switcher.
void set_navigation_bar_visible(GtkWidget* widget, bool visible);
// Gives the tabs of a registered tab view their context menus.
void set_tab_menus(GtkWidget* widget, qel_core::tree::NavTabMenus menus);
// Runs a command on a registered container; a command for another kind, or an index beyond the pages, does nothing.
void run_container_command(GtkWidget* widget, const ContainerCommand& command);
// The title shown in the header of a navigation view's top page.
void set_top_page_title(GtkWidget* widget, const std::string& title);
// The navigation's own title: its accessible label, and the header of a navigation view's top page when that page has
// one (the first page shows its child bare).
void set_navigation_title(GtkWidget* widget, const std::string& title);
// The navigation's content flag. A navigation view shows its last page when set and goes back to its first when clear,
// keeping its pages and reporting nothing; a three-pane split that shows one pane at a time shows its detail pane when
// set and its sidebar when clear. Other containers keep the flag for nothing.
void set_navigation_content_shown(GtkWidget* widget, bool shown);
// The presentation of a three-pane split: stacked shows one pane at a time, any other the panes side by side as their
// flags allow. Other containers are built for their presentation and do not change.
void set_navigation_presentation(GtkWidget* widget, qel_core::tree::NavPresentation presentation);
// Rearranges a container's children (`order[k]` is the old position of the child that goes to position k); tab pages
// follow.
void reorder_container_children(GtkWidget* widget, const std::vector<uint64_t>& order);
// The key a tab page was last given, kept on the page's wrapper cell so that it goes with the page.
std::optional<std::string> tab_page_key(GtkWidget* wrapper);

// A stack page's position from its name: "p" and a decimal n of at least 1 (an optional "+") gives n - 1.
std::optional<uint64_t> stack_page_position(std::string_view name);

// Covers lie over the window they were built in, in its layer (the fixed container at its root): shown, they are
// resized to the layer at every change of its size (the lower half for half-height ones), each cover's node told its
// size.
void covers_relayout(GtkWidget* layer, double width, double height);
// Whether the widget is a cover on show: the cover layout places it, not the tree's layout of its parent.
bool is_shown_cover(GtkWidget* widget);
// Makes the fixed container the layer of the window it lies in; the main window's also takes covers built outside any
// window.
void set_cover_layer(GtkWidget* fixed, bool main_window);
// Escape in the window: its topmost cover, when Escape dismisses it, is sent the back request; answers whether.
bool escape_dismisses_cover(GtkWidget* window);
// While covers hold the keyboard of the widget's window and the widget lies beneath the topmost one, it cannot take
// the focus: it is remembered to take it when the last cover goes, and the answer is true.
bool focus_waits_for_covers(GtkWidget* widget);

// Three-pane dividers: the outer one stays at or below 400 and is remembered from 160 on; the inner one stays at or
// below the larger of its remembered position and 560. Exposed for the pane tests.
void limit_outer_divider(SplitRecord& record);
void limit_inner_divider(SplitRecord& record, double minimum_middle);
// A split's divider as a fraction of its extent (first placement at the first allocation with room); sends
// `RangeValue` when the user moves it by more than 0.0001.
std::optional<double> split_fraction(GtkWidget* widget);
// Toggles the sidebar of a three-pane navigation node; false when the widget is none.
bool toggle_split_sidebar(GtkWidget* widget);

} // namespace qel_toolkit_gtk
