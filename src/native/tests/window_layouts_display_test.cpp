// The browser window's layouts under Xvfb with the offline fixture web, measured on the widgets GTK draws: in the
// default window the menu bar shows whole; each time the overview opens (in the default, the narrow and the widest
// window, and as the narrow one widens and narrows again while it is open), its cards lie in 2 columns in the narrow
// window and 4 in the others, each as wide as the others and drawn at the size it is laid out at, with its page's
// picture and close button inside it and its title below the picture, and the selected card's outline is as large as
// the card; a narrow window has one page menu button, one main menu button and no menu bar cut off at its edge; and
// beside a second window of another width, each window shows its own bars, sidebar and menu bar, also once both were
// resized the other way round.
#include "browser/navigation.hpp"
#include "browser/state.hpp"
#include "browser/tabs.hpp"
#include "chrome/tab_sidebar.hpp"
#include "chrome/window_root.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_core/ambient.hpp"
#include "qel_toolkit_gtk/registries.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Last: its X11 header defines macros that clash with the others.
#include "native/tests/browser_driving.hpp"

namespace qelapp::chrome {
namespace {

namespace fs = std::filesystem;
namespace dt = qel_toolkit_gtk::display_testing;
namespace nd = native::display_testing;

// Where a widget is drawn, in the coordinates of `within`.
struct Box {
    double x { 0 }, y { 0 }, width { 0 }, height { 0 };
    double right() const { return x + width; }
    double bottom() const { return y + height; }
};

Box box_of(GtkWidget* widget, GtkWidget* within)
{
    graphene_rect_t bounds;
    if (!widget || !within || !gtk_widget_compute_bounds(widget, within, &bounds))
        return {};
    return { bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height };
}

// Whether `inner` lies inside `outer`'s own area, to half a pixel.
bool inside(GtkWidget* inner, GtkWidget* outer)
{
    Box box = box_of(inner, outer);
    return box.width > 0 && box.x >= -0.5 && box.y >= -0.5 && box.right() <= gtk_widget_get_width(outer) + 0.5
        && box.bottom() <= gtk_widget_get_height(outer) + 0.5;
}

std::string describe(GtkWidget* widget, GtkWidget* within)
{
    Box box = box_of(widget, within);
    return std::to_string(box.x) + "," + std::to_string(box.y) + " " + std::to_string(box.width) + "x"
        + std::to_string(box.height) + " in " + std::to_string(gtk_widget_get_width(within)) + "x"
        + std::to_string(gtk_widget_get_height(within));
}

GtkWidget* shown_element(std::string_view id)
{
    GtkWidget* widget = nd::widget_of(id);
    return widget && gtk_widget_get_mapped(widget) ? widget : nullptr;
}

std::vector<GtkWidget*> mapped_below(GtkWidget* root, const std::function<bool(GtkWidget*)>& matches)
{
    std::vector<GtkWidget*> found;
    if (root)
        nd::mapped_widgets_below(root, matches, found);
    return found;
}

GtkWidget* menu_bar_of(GtkWindow* window)
{
    return dt::widget_below(GTK_WIDGET(window), [](GtkWidget* w) { return GTK_IS_POPOVER_MENU_BAR(w); });
}

// The menu bar as the window shows it: not at all, or whole inside the window.
struct MenuBarSeen {
    bool shown { false };
    bool whole { false };
    std::string where;
};

MenuBarSeen menu_bar_seen(GtkWindow* window)
{
    MenuBarSeen seen;
    GtkWidget* bar = menu_bar_of(window);
    seen.shown = bar && gtk_widget_get_mapped(bar) && gtk_widget_get_width(bar) > 0;
    if (seen.shown) {
        seen.whole = inside(bar, GTK_WIDGET(window));
        seen.where = describe(bar, GTK_WIDGET(window));
    }
    return seen;
}

// The buttons drawn inside the window (a popover's own are not) that open a menu and read one of `labels`.
size_t menu_buttons_shown(GtkWindow* window, std::initializer_list<std::string_view> labels)
{
    size_t count = 0;
    auto opens_menu = [&](GtkWidget* w) {
        if (!GTK_IS_BUTTON(w) || !qel_toolkit_gtk::button_menu_get(w))
            return false;
        const char* label = gtk_widget_get_tooltip_text(w);
        return label && std::find(labels.begin(), labels.end(), std::string_view(label)) != labels.end();
    };
    for (GtkWidget* button : mapped_below(GTK_WIDGET(window), opens_menu)) {
        count += gtk_widget_get_native(button) == GTK_NATIVE(window) && inside(button, GTK_WIDGET(window)) ? 1 : 0;
    }
    return count;
}

struct LayoutsSeen {
    bool ran { false };
    MenuBarSeen default_bar;
    // The overview's cards at their first showing.
    bool overview { false };
    std::vector<std::string> card_faults;
    bool narrow { false };
    MenuBarSeen narrow_bar;
    size_t narrow_page_menus { 0 };
    size_t narrow_main_menus { 0 };
    bool wide { false };
    std::vector<std::string> row_faults;
};

// The sidebar's row of the tab, the pointer over it: the row inside the sidebar; its icon (16 × 16), its title and its
// close button (20 × 20) inside the row, side by side in that order; a title longer than its place cut with an
// ellipsis.
void check_sidebar_row(const std::string& id, const std::string& title, std::vector<std::string>& faults)
{
    GtkWidget* sidebar = shown_element("tab_sidebar");
    GtkWidget* row = shown_element("tab:" + id);
    GtkWidget* close = shown_element("tab_close:" + id);
    if (!sidebar || !row || !close) {
        faults.push_back("the sidebar, the row or its close button is not shown");
        return;
    }
    if (!inside(row, sidebar))
        faults.push_back("row at " + describe(row, sidebar));
    GtkWidget* label = nd::mapped_widget_below(
        row, [&](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_label_get_text(GTK_LABEL(w)) == title; });
    GtkWidget* icon = nd::mapped_widget_below(row, [&](GtkWidget* w) {
        return w != close && !gtk_widget_is_ancestor(w, close) && gtk_widget_get_width(w) == 16
            && gtk_widget_get_height(w) == 16;
    });
    if (!label || !icon) {
        std::string shown;
        for (GtkWidget* part : mapped_below(row, [](GtkWidget*) { return true; }))
            shown += std::string(" ") + G_OBJECT_TYPE_NAME(part) + " " + describe(part, row)
                + (GTK_IS_LABEL(part) ? std::string(" \"") + gtk_label_get_text(GTK_LABEL(part)) + "\"" : "") + ";";
        faults.push_back(
            std::string("the row shows ") + (label ? "" : "no title ") + (icon ? "" : "no icon ") + ":" + shown);
        return;
    }
    for (GtkWidget* part : { icon, label, close })
        if (!inside(part, row))
            faults.push_back("a part of the row lies outside it: " + describe(part, row));
    Box icon_box = box_of(icon, row), title_box = box_of(label, row), close_box = box_of(close, row);
    if (icon_box.right() > title_box.x + 0.5)
        faults.push_back("the icon (" + describe(icon, row) + ") runs into the title (" + describe(label, row) + ")");
    if (title_box.right() > close_box.x + 0.5)
        faults.push_back(
            "the title (" + describe(label, row) + ") runs into the close button (" + describe(close, row) + ")");
    if (gtk_widget_get_width(close) != 20 || gtk_widget_get_height(close) != 20)
        faults.push_back("close button at " + describe(close, row));
    if (!pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label))))
        faults.push_back("the long title is not cut with an ellipsis: " + describe(label, row));
}

// The frame the layout gave the node with the element id.
std::optional<qel_core::tree::Rect> laid_out_frame(std::string_view id)
{
    auto node = qel_core::tree::tree_find_by_id({ std::string(id) });
    if (!node)
        return std::nullopt;
    return qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) -> std::optional<qel_core::tree::Rect> {
        auto* gtk = dynamic_cast<qel_toolkit_gtk::GtkTree*>(&tree);
        const auto* n = gtk ? gtk->node(*node) : nullptr;
        return n ? n->frame : std::nullopt;
    });
}

// The card drawn at the size the layout gave it, its page picture inside it and its title below the picture.
void check_card_picture(const std::string& id, GtkWidget* card, std::vector<std::string>& faults)
{
    std::optional<qel_core::tree::Rect> frame = laid_out_frame("tab_card:" + id);
    if (!frame || std::abs(frame->width - gtk_widget_get_width(card)) > 0.5
        || std::abs(frame->height - gtk_widget_get_height(card)) > 0.5)
        faults.push_back("card " + id + ": drawn " + std::to_string(gtk_widget_get_width(card)) + "x"
            + std::to_string(gtk_widget_get_height(card)) + " where the layout gives "
            + (frame ? std::to_string(frame->width) + "x" + std::to_string(frame->height) : "nothing"));
    // The page's picture and the title are the widest of their kind on the card.
    auto widest = [&](auto is_kind) {
        GtkWidget* found = nullptr;
        for (GtkWidget* w : mapped_below(card, is_kind))
            if (!found || gtk_widget_get_width(w) > gtk_widget_get_width(found))
                found = w;
        return found;
    };
    GtkWidget* picture = widest([](GtkWidget* w) { return GTK_IS_PICTURE(w); });
    GtkWidget* title = widest([](GtkWidget* w) { return GTK_IS_LABEL(w); });
    if (!picture || !title || gtk_widget_get_width(picture) < gtk_widget_get_width(card) / 2) {
        faults.push_back("card " + id + ": no page picture or no title");
        return;
    }
    if (!inside(picture, card))
        faults.push_back("card " + id + ": picture at " + describe(picture, card));
    if (!inside(title, card) || box_of(title, card).y < box_of(picture, card).bottom() - 0.5)
        faults.push_back(
            "card " + id + ": title at " + describe(title, card) + " with the picture at " + describe(picture, card));
}

// Each card's close button at the size it is laid out at (26 × 26), inside the card; the selected card's outline (the
// widest drawing over it) as wide and as tall as the card.
void check_cards(const std::vector<std::string>& ids, const std::string& selected, std::vector<std::string>& faults)
{
    for (const std::string& id : ids) {
        GtkWidget* card = shown_element("tab_card:" + id);
        if (card)
            check_card_picture(id, card, faults);
        // The card's one button.
        GtkWidget* close
            = card ? nd::mapped_widget_below(card, [](GtkWidget* w) { return GTK_IS_BUTTON(w); }) : nullptr;
        if (!card || !close) {
            faults.push_back("card " + id + ": not shown with its close button");
            continue;
        }
        if (gtk_widget_get_width(close) != 26 || gtk_widget_get_height(close) != 26 || !inside(close, card))
            faults.push_back("card " + id + ": close button at " + describe(close, card));
        if (id != selected)
            continue;
        // The id names the card's content; the card is the largest holder around it, up to the overview's row.
        while (GtkWidget* holder = gtk_widget_get_parent(card)) {
            if (gtk_widget_get_width(holder) > gtk_widget_get_width(card) + 2)
                break;
            card = holder;
        }
        GtkWidget* outline = nullptr;
        for (GtkWidget* drawing : mapped_below(card, [](GtkWidget* w) { return GTK_IS_DRAWING_AREA(w); }))
            if (!outline || gtk_widget_get_width(drawing) > gtk_widget_get_width(outline))
                outline = drawing;
        Box box = box_of(outline, card);
        if (!outline || box.x > 0.5 || box.y > 0.5 || std::abs(box.width - gtk_widget_get_width(card)) > 0.5
            || std::abs(box.height - gtk_widget_get_height(card)) > 0.5)
            faults.push_back("card " + id + ": outline at " + (outline ? describe(outline, card) : "none"));
    }
}

// The cards in lines of `columns` (the last may be shorter), side by side, each as wide as the others and wide enough
// to show its page: a line holds as many cells as the overview has columns, also the last one.
void check_card_lines(
    const std::vector<std::string>& ids, size_t columns, double least_width, std::vector<std::string>& faults)
{
    GtkWidget* grid = shown_element("tab_grid");
    std::vector<size_t> lines;
    std::optional<double> line_top;
    std::string where;
    for (const std::string& id : ids) {
        GtkWidget* card = shown_element("tab_card:" + id);
        if (!card)
            return;
        Box box = box_of(card, grid);
        where += " " + id + " at " + describe(card, grid) + ";";
        if (!line_top || std::abs(box.y - *line_top) > 0.5) {
            lines.push_back(0);
            line_top = box.y;
        }
        ++lines.back();
        double first_width = gtk_widget_get_width(shown_element("tab_card:" + ids.front()));
        if (box.width < least_width || std::abs(box.width - first_width) > 1)
            faults.push_back("card " + id + " is " + std::to_string(box.width) + " wide beside "
                + std::to_string(first_width) + " (at least " + std::to_string(least_width) + ")");
    }
    std::vector<size_t> expected;
    for (size_t left = ids.size(); left > 0; left -= std::min(left, columns))
        expected.push_back(std::min(left, columns));
    if (lines != expected) {
        std::string counts;
        for (size_t count : lines)
            counts += " " + std::to_string(count);
        faults.push_back(
            "cards per line:" + counts + " where " + std::to_string(columns) + " columns are due:" + where);
    }
}

void drive_layouts(LayoutsSeen& seen, const fs::path& home)
{
    ASSERT_TRUE(nd::window_shown());
    GtkWindow* window = dt::mapped_application_window();
    ASSERT_TRUE(window);
    browser::Browser browser = nd::window_browser();
    auto order = [&] { return browser.order().get_untracked(); };

    // Three tabs, the last with a long title.
    const std::vector<std::pair<std::string, std::string>> pages { { "https://example.com/", "Example Domain" },
        { "https://bay-news.example/", "Bay News" },
        { "https://a-site-whose-name-runs-on-far-longer-than-any-row.example/",
            "a-site-whose-name-runs-on-far-longer-than-any-row.example" } };
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            nd::keys("key --clearmodifiers ctrl+t");
            dt::spin_until([&] { return order().size() == i + 1; }, 5);
        }
        browser::navigate_selected(browser, pages[i].first, true);
        ASSERT_TRUE(dt::spin_until([&] { return nd::loaded_title(browser, pages[i].second); }, 30)) << pages[i].first;
    }
    std::vector<std::string> ids = order();
    ASSERT_EQ(ids.size(), pages.size());
    dt::spin_for(300);
    seen.default_bar = menu_bar_seen(window);
    nd::screenshot(home / "default.png");

    // The overview opened with the tabs button, its cards checked (2 columns in a compact window, 4 otherwise); then
    // checked again after each resize while it stays open. The first opening is the default window's.
    struct Resize {
        std::string name;
        size_t columns { 4 };
        int width { 0 }, height { 0 };
    };
    auto check_overview = [&](const std::string& name, size_t columns, std::vector<std::string>& faults,
                              std::vector<Resize> resizes = {}) {
        nd::click("tabs_button");
        if (!dt::spin_until([&] { return shown_element("tab_card:" + ids.back()) != nullptr; }, 5)) {
            faults.push_back("the overview did not open");
            return false;
        }
        resizes.insert(resizes.begin(), Resize { name, columns, 0, 0 });
        for (const Resize& step : resizes) {
            if (step.width > 0) {
                nd::resize_browser_window(step.width, step.height);
                dt::spin_until([&] { return window_is_compact(*latest_window_chrome()) == (step.columns == 2); }, 5);
            }
            dt::spin_for(500);
            nd::screenshot(home / ("overview-" + step.name + ".png"));
            std::vector<std::string> found;
            check_cards(ids, ids.back(), found);
            // Wide enough for the page's picture to read as a page, and for the title to show more than a letter.
            check_card_lines(ids, step.columns, 120, found);
            for (const std::string& fault : found)
                faults.push_back(step.name + " wide, " + fault);
        }
        nd::keys("key Escape");
        dt::spin_until([] { return shown_element("overview") == nullptr; }, 5);
        return true;
    };
    seen.overview = check_overview("default", 4, seen.card_faults);

    // The narrow window.
    nd::resize_browser_window(360, 720);
    seen.narrow = dt::spin_until([] { return window_is_compact(*latest_window_chrome()); }, 5);
    dt::spin_for(500);
    nd::screenshot(home / "narrow.png");
    seen.narrow_bar = menu_bar_seen(window);
    seen.narrow_page_menus = menu_buttons_shown(window, { "Page Menu", "More" });
    seen.narrow_main_menus = menu_buttons_shown(window, { "Main Menu" });
    check_overview(
        "360", 2, seen.card_faults, { { "360-widened-to-1024", 4, 1024, 700 }, { "360-again", 2, 360, 720 } });

    // The widest window, its tabs in the sidebar; a screen narrower than that keeps the window narrower: it counts as
    // that wide. The pointer goes over the selected tab's row, the one with the long title.
    nd::resize_browser_window(1700, 900);
    dt::spin_for(500);
    if (gtk_widget_get_width(GTK_WIDGET(window)) < 1600)
        qel_core::ambient::override_size_classes(tab_sidebar_width_class, 1);
    std::string last = "tab:" + ids.back();
    seen.wide = dt::spin_until([&] { return shown_element(last) != nullptr; }, 5);
    if (seen.wide) {
        dt::spin_for(300);
        GtkWidget* row = shown_element(last);
        auto [x, y] = dt::window_point_of(row, gtk_widget_get_width(row) / 2.0, gtk_widget_get_height(row) / 2.0);
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        std::string xid = std::to_string(gdk_x11_surface_get_xid(surface));
        nd::run_while_spinning("xdotool mousemove --window " + xid + " " + std::to_string(x) + " " + std::to_string(y));
        dt::spin_until([&] { return shown_element("tab_close:" + ids.back()) != nullptr; }, 5);
        dt::spin_for(300);
        nd::screenshot(home / "wide.png");
        check_sidebar_row(ids.back(), pages.back().second, seen.row_faults);
        // Wider cards: at their width the pages' pictures would be taller than the room the cards give them.
        check_overview("1700", 4, seen.card_faults);
    }
    qel_core::ambient::clear_size_class_override();

    seen.ran = true;
}

// The element's widget drawn in `window`. The tree answers for the active window first, so `window` is made active
// with the real keyboard focus before it is asked.
GtkWidget* element_in(GtkWindow* window, std::string_view id)
{
    auto node = qel_core::tree::tree_find_by_id({ std::string(id) });
    if (!node)
        return nullptr;
    // An element without a widget of its own (a keyed region) shows through the first widget below it.
    GtkWidget* widget = qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) -> GtkWidget* {
        auto* gtk = dynamic_cast<qel_toolkit_gtk::GtkTree*>(&tree);
        std::optional<qel_core::tree::NodeId> native = gtk ? gtk->native_node_below(*node) : std::nullopt;
        const auto* n = native ? gtk->node(*native) : nullptr;
        return n && n->widget ? n->widget.gtk() : nullptr;
    });
    return widget && gtk_widget_get_root(widget) == GTK_ROOT(window) && nd::drawn(widget) ? widget : nullptr;
}

void activate(GtkWindow* window)
{
    dt::App app { nullptr, window, nullptr, {} };
    nd::run_while_spinning("xdotool windowfocus --sync " + dt::window_xid(app));
    dt::spin_until([&] { return gtk_window_is_active(window); }, 5);
}

// What a window of its width shows, and what it is due to show at that width: the full toolbar from the compact
// width on, the bottom bar below it, the sidebar from the sidebar's width class on, the menu bar where it fits.
struct WindowLayoutSeen {
    int width { 0 };
    bool toolbar { false }, bottom_bar { false }, sidebar { false }, menu_bar { false };
    friend bool operator==(const WindowLayoutSeen&, const WindowLayoutSeen&) = default;
};

WindowLayoutSeen layout_shown(GtkWindow* window)
{
    activate(window);
    MenuBarSeen bar = menu_bar_seen(window);
    return { gtk_widget_get_width(GTK_WIDGET(window)), element_in(window, "toolbar") != nullptr,
        element_in(window, "bottom_bar") != nullptr, element_in(window, "tab_sidebar") != nullptr,
        bar.shown && bar.whole };
}

WindowLayoutSeen layout_due(int width, uint8_t width_class)
{
    return { width, width_class > 0, width_class == 0, width_class >= tab_sidebar_width_class, width_class > 0 };
}

std::string describe(const WindowLayoutSeen& layout)
{
    return std::to_string(layout.width) + " wide:" + (layout.toolbar ? " toolbar" : "")
        + (layout.bottom_bar ? " bottom bar" : "") + (layout.sidebar ? " sidebar" : "")
        + (layout.menu_bar ? " menu bar" : "");
}

struct TwoWindowsSeen {
    bool ran { false };
    bool second_window { false };
    std::vector<std::string> faults;
};

// The first window and a second one opened with Control+N, resized one after the other to different widths and then
// the other way round: each lays itself out by its own width.
void drive_two_windows(TwoWindowsSeen& seen, const fs::path& home)
{
    ASSERT_TRUE(nd::window_shown());
    GtkWindow* first = dt::mapped_application_window();
    ASSERT_TRUE(first);
    nd::keys("key --clearmodifiers ctrl+n");
    GtkWindow* second = nullptr;
    seen.second_window
        = dt::spin_until([&] { return (second = nd::other_mapped_browser_window(first)) != nullptr; }, 20);
    ASSERT_TRUE(second);
    std::array<GtkWindow*, 2> windows { first, second };
    struct Step {
        std::string name;
        std::array<int, 2> widths;
    };
    for (const Step& step : { Step { "first-narrow", { 360, 1700 } }, Step { "second-narrow", { 1700, 360 } } }) {
        for (size_t i = 0; i < windows.size(); ++i) {
            dt::App app { nullptr, windows[i], nullptr, {} };
            nd::run_while_spinning("xdotool windowsize --sync " + dt::window_xid(app) + " "
                + std::to_string(step.widths[i]) + " " + (step.widths[i] < 600 ? "720" : "900") + " windowmove "
                + dt::window_xid(app) + " " + (i == 0 ? "0" : "400") + " 0");
            dt::spin_for(300);
        }
        // A screen narrower than the sidebar's width keeps the window narrower: the first window then counts as that
        // wide, so that the other still has a width class of its own to follow.
        std::array<uint8_t, 2> classes {};
        for (size_t i = 0; i < windows.size(); ++i)
            classes[i]
                = qel_core::ambient::size_classes_for_size(gtk_widget_get_width(GTK_WIDGET(windows[i])), 700).width;
        if (step.widths[0] >= 1600 && classes[0] < tab_sidebar_width_class) {
            qel_core::ambient::override_size_classes(tab_sidebar_width_class, 1);
            classes[0] = tab_sidebar_width_class;
        }
        auto due = [&](size_t i) { return layout_due(gtk_widget_get_width(GTK_WIDGET(windows[i])), classes[i]); };
        dt::spin_until([&] { return layout_shown(windows[0]) == due(0) && layout_shown(windows[1]) == due(1); }, 5);
        nd::screenshot(home / (step.name + ".png"));
        for (size_t i = 0; i < windows.size(); ++i) {
            WindowLayoutSeen shown = layout_shown(windows[i]);
            if (shown != due(i))
                seen.faults.push_back(step.name + ", window " + std::to_string(i + 1) + " shows " + describe(shown)
                    + " where it is due " + describe(due(i)));
        }
        qel_core::ambient::clear_size_class_override();
    }
    seen.ran = true;
}

TEST(WindowLayouts, EachOfTwoWindowsFollowsItsOwnWidth)
{
    dt::hold_display_input();
    fs::path home = nd::prepare_browser_home("two-layouts");
    TwoWindowsSeen seen;
    nd::run_browser_window(1024, 700, [&] { drive_two_windows(seen, home); });

    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.second_window) << "Control+N opens a second window";
    for (const std::string& fault : seen.faults)
        ADD_FAILURE() << fault;
}

TEST(WindowLayouts, EachWidthShowsItsControlsWholeAndInPlace)
{
    dt::hold_display_input();
    fs::path home = nd::prepare_browser_home("layouts");
    LayoutsSeen seen;
    nd::run_browser_window(1024, 700, [&] { drive_layouts(seen, home); });

    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.default_bar.shown && seen.default_bar.whole)
        << "the default window shows its menu bar whole: " << seen.default_bar.where;
    EXPECT_TRUE(seen.overview);
    for (const std::string& fault : seen.card_faults)
        ADD_FAILURE() << fault;
    EXPECT_TRUE(seen.narrow);
    EXPECT_TRUE(!seen.narrow_bar.shown || seen.narrow_bar.whole)
        << "at 360 pixels the menu bar is whole or not shown: " << seen.narrow_bar.where;
    EXPECT_EQ(seen.narrow_page_menus, 1u) << "one page menu button at 360 pixels";
    EXPECT_EQ(seen.narrow_main_menus, 1u) << "the main menu's button inside the window at 360 pixels";
    EXPECT_TRUE(seen.wide) << "the widest window shows the tabs in its sidebar";
    for (const std::string& fault : seen.row_faults)
        ADD_FAILURE() << "the selected row in the sidebar: " << fault;
}

} // namespace
} // namespace qelapp::chrome
