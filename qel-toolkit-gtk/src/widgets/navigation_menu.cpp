/*
 * Builds and updates a GTK sidebar menu: a scrolling list box of rows above a toggle button, both
 * inside an outer box. State sits in per-thread registries: the record, row keys and titles are
 * found by the outer widget, while section headers and row popovers are found by the inner list
 * box. build_navigation_menu fills the list, connects the signals and registers the outer box,
 * after which the navigation_menu functions look the record up and change it. User actions go out
 * through toolkit_dispatch_event, and updating flags stop changes made by the program from being
 * reported as the user's.
 */
#include "qel_toolkit_gtk/navigation_menu.hpp"

#include "qel_base/panic.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_process/ffi_guard.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/menus.hpp"
#include "qel_toolkit_gtk/registry.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace qel_toolkit_gtk {

using qel_core::tree::MenuEntry;
using qel_core::tree::NavMenuProps;
using qel_core::tree::NavMenuRows;
using qel_core::tree::NavMenuRowValues;
using qel_core::tree::NavMenuToggleValue;
using qel_core::tree::NavMenuValue;

namespace {

// The last selection set or reported. The row-selected handler compares against it, so settling on
// the same row again sends no second event. The index has meaning only while selected is true,
// because clearing the selection leaves the old index in place.
struct Remembered {
    bool selected { false };
    int32_t index { 0 };
};

// One menu's live state, owned by the registry. The signal handlers hold only weak pointers to it,
// so they do nothing once it is gone.
struct MenuRecord {
    GtkListBox* list_box { nullptr }; // inside the outer widget
    // True while the program itself changes rows or selection; the row-selected handler returns
    // early then.
    UpdatingFlag updating { std::make_shared<bool>(false) };
    std::shared_ptr<Remembered> remembered { std::make_shared<Remembered>() };
    size_t rows { 0 };
    // The numbers shown with the rows, kept so that rebuilt rows show them again.
    NavMenuRowValues row_values;
    // Below the rows, hidden until the menu is given a state for it; it shows only the state it was given.
    GtkToggleButton* toggle { nullptr };
    // Separate from the row flag, so that setting the button's state silences only its own toggled
    // handler.
    UpdatingFlag toggle_updating { std::make_shared<bool>(false) };
    // The last state given for the toggle. A press is rolled back to this value.
    bool toggle_on { false };
};

// Outer widget -> its record. The registry is thread-local, so a menu can be found only on the
// thread that built it.
WidgetRegistry<std::shared_ptr<MenuRecord>>& menus()
{
    static thread_local WidgetRegistry<std::shared_ptr<MenuRecord>> registry;
    return registry;
}

// Outer widget -> the keys of its rows, replaced with each change of rows.
WidgetRegistry<std::vector<std::string>>& row_keys()
{
    static thread_local WidgetRegistry<std::vector<std::string>> registry;
    return registry;
}

// Outer widget -> titles, leading icons and the node. The node is read back from here when rows
// change, since an update does not carry it.
WidgetRegistry<NavMenuTitles>& titles()
{
    static thread_local WidgetRegistry<NavMenuTitles> registry;
    return registry;
}

// List box -> the section header above each row (absent: none).
WidgetRegistry<std::vector<std::optional<std::string>>>& header_texts()
{
    static thread_local WidgetRegistry<std::vector<std::optional<std::string>>> registry;
    return registry;
}

// The popovers are parented by hand, so they must also be unparented by hand. The references in
// the vector keep each one valid during the parent check, even if something else has already
// detached it.
void unparent_all(std::vector<GObjectPtr<GtkWidget>> popovers)
{
    for (GObjectPtr<GtkWidget>& popover : popovers) {
        if (gtk_widget_get_parent(popover.get()))
            gtk_widget_unparent(popover.get());
    }
}

// List box -> the context popovers of its rows, parented to the rows' content until released.
WidgetRegistry<std::vector<GObjectPtr<GtkWidget>>>& row_popovers()
{
    static thread_local WidgetRegistry<std::vector<GObjectPtr<GtkWidget>>> registry(unparent_all);
    return registry;
}

// Lets the optional columns be shorter than the titles: with five titles and two leading icons,
// row 3 simply has no icon.
template<typename T> std::optional<T> element(const std::vector<std::optional<T>>& list, size_t index)
{
    return index < list.size() ? list[index] : std::nullopt;
}

// A tint counts only together with an icon name; a tint alone gives no icon.
std::optional<RowIcon> row_icon(const std::vector<std::optional<std::string>>& icons,
    const std::vector<std::optional<qel_core::tree::Rgba>>& tints, size_t index)
{
    std::optional<std::string> name = element(icons, index);
    if (!name)
        return std::nullopt;
    return RowIcon { *name, element(tints, index) };
}

// Decides between the two shapes of row content: a box when this is true, a bare label otherwise.
// Building and refilling in place both rely on it, so they must keep using the same test.
bool row_has_parts(const NavMenuRows& rows, size_t index)
{
    return element(rows.leading_icons, index) || element(rows.values, index) || element(rows.trailing_icons, index);
}

GtkWidget* title_label(const std::string& title)
{
    GtkWidget* label = gtk_label_new(title.c_str());
    // Filling the width with xalign 0 keeps the text at the start while giving the ellipsis the
    // whole row to work with. The expansion also pushes a number added after the title to the far
    // end.
    gtk_widget_set_halign(label, GTK_ALIGN_FILL);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_widget_set_hexpand(label, TRUE);
    return label;
}

// Only appends parts, so a box that is being reused must be emptied first. The index must be
// within the titles, which are read without a bounds check.
void fill_row_box(GtkBox* box, const NavMenuRows& rows, size_t index)
{
    simple_row_fill(box, row_icon(rows.leading_icons, rows.leading_tints, index), rows.titles[index],
        element(rows.values, index), row_icon(rows.trailing_icons, rows.trailing_tints, index));
}

// The row's own menu opens at the pointer on a secondary click or a long press.
GtkWidget* attach_row_menu(GtkWidget* content, const std::vector<MenuEntry>& entries)
{
    GObjectPtr<GSimpleActionGroup> group = adopt_object(g_simple_action_group_new());
    GObjectPtr<GMenu> model = menu_model_build(entries, group.get());
    // The popover becomes a child of the content, and GTK looks actions up through parents, so the
    // group inserted here is within its reach.
    gtk_widget_insert_action_group(content, "qelmenu", G_ACTION_GROUP(group.get()));
    gtk_widget_set_can_target(content, TRUE);
    GtkWidget* popover = gtk_popover_menu_new_from_model(G_MENU_MODEL(model.get()));
    parent_popover(popover, content);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
    add_context_menu_gestures(content, [popover](GtkWidget*, double x, double y) {
        popup_menu_at(popover, x, y);
        return true;
    });
    return popover;
}

// The header function: a dim heading above each row that starts a section.
void section_header(GtkListBoxRow* row, GtkListBoxRow*, gpointer data)
{
    // GTK calls this from C code, so the body runs inside the guard.
    qel_process::ffi_guard([&] {
        // The list box is passed as user data because it is the key to the header texts.
        auto* list_box = static_cast<GtkWidget*>(data);
        std::optional<std::vector<std::optional<std::string>>> headers = header_texts().get(list_box);
        int index = gtk_list_box_row_get_index(row);
        std::optional<std::string> title;
        if (headers && index >= 0 && size_t(index) < headers->size())
            title = (*headers)[size_t(index)];
        if (!title) {
            gtk_list_box_row_set_header(row, nullptr);
            return;
        }
        // GTK may ask again for a row that already has a header, so an existing label is reused
        // and its text is set only when it differs.
        GtkWidget* header = gtk_list_box_row_get_header(row);
        if (header && GTK_IS_LABEL(header)) {
            if (*title != gtk_label_get_text(GTK_LABEL(header)))
                gtk_label_set_text(GTK_LABEL(header), title->c_str());
            return;
        }
        GtkWidget* label = gtk_label_new(title->c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_widget_add_css_class(label, "heading");
        gtk_widget_add_css_class(label, "dim-label");
        // The first row's heading sits close to the top edge, with 2 pixels; later ones get 10 to
        // set their section apart from the row above.
        gtk_widget_set_margin_top(label, index == 0 ? 2 : 10);
        gtk_widget_set_margin_bottom(label, 2);
        gtk_widget_set_margin_start(label, 4);
        gtk_list_box_row_set_header(row, label);
    });
}

// Selects or clears on the program's behalf. The flag keeps the row-selected handler quiet, and
// remembered is brought up to date here because that handler will not do it.
void select_row(MenuRecord& record, std::optional<uint64_t> index)
{
    UpdatingScope updating(record.updating);
    if (index) {
        int32_t at = qel::saturating_cast<int32_t>(*index);
        gtk_list_box_select_row(record.list_box, gtk_list_box_get_row_at_index(record.list_box, at));
        *record.remembered = { true, at };
    } else {
        gtk_list_box_unselect_all(record.list_box);
        record.remembered->selected = false;
    }
}

// A row refilled in place: a plain title stays a label, a row with parts stays a box; anything else cannot be.
bool update_row_in_place(GtkListBox* list_box, const NavMenuRows& rows, size_t index)
{
    GtkListBoxRow* row = gtk_list_box_get_row_at_index(list_box, qel::saturating_cast<int>(index));
    GtkWidget* content = row ? gtk_list_box_row_get_child(row) : nullptr;
    if (!content)
        return false;
    // A plain title that was moved into a box to hold a number is no longer a bare label. It fails
    // this test, and the caller rebuilds all the rows.
    if (!row_has_parts(rows, index)) {
        if (!GTK_IS_LABEL(content))
            return false;
        gtk_label_set_text(GTK_LABEL(content), rows.titles[index].c_str());
        return true;
    }
    if (!GTK_IS_BOX(content))
        return false;
    // Emptying the box also removes any number shown in it, so the caller has to show the row
    // values again afterwards.
    while (GtkWidget* child = gtk_widget_get_first_child(content))
        gtk_box_remove(GTK_BOX(content), child);
    fill_row_box(GTK_BOX(content), rows, index);
    return true;
}

void store_titles(GtkWidget* outer, uint64_t node, const NavMenuRows& rows)
{
    NavMenuTitles record { rows.titles, node, {} };
    // Reading through element pads the icons to one entry per title, so both lists share the same
    // indexes.
    for (size_t i = 0; i < rows.titles.size(); ++i)
        record.icons.push_back(element(rows.leading_icons, i));
    titles().insert(outer, std::move(record));
}

constexpr int toggle_margin = 6;

constexpr const char* row_value_class = "qel-row-value";
constexpr int row_value_size = 16;

// A ring sweeping clockwise from the top by the fraction (0 to 1), over a faint full circle, in the text colour.
void draw_row_ring(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer data)
{
    double fraction = *static_cast<double*>(data);
    GdkRGBA ink;
    gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(area)), &ink);
    // At the usual 16 by 16 this gives 16 / 2 - 2 = 6. Half of the 2.5 line adds 1.25, so the
    // stroke ends at 7.25, inside the 8 available.
    double radius = std::min(width, height) / 2.0 - 2;
    if (radius <= 0)
        return;
    cairo_set_line_width(cr, 2.5);
    cairo_set_source_rgba(cr, ink.red, ink.green, ink.blue, ink.alpha * 0.2);
    cairo_arc(cr, width / 2.0, height / 2.0, radius, 0, 2 * std::numbers::pi);
    cairo_stroke(cr);
    if (fraction <= 0)
        return;
    cairo_set_source_rgba(cr, ink.red, ink.green, ink.blue, ink.alpha);
    // Cairo measures angles from the right and, with y pointing down, clockwise. Minus a quarter
    // turn is therefore the top, and a fraction of 0.25 ends the sweep at the right.
    double start = -std::numbers::pi / 2;
    cairo_arc(cr, width / 2.0, height / 2.0, radius, start, start + fraction * 2 * std::numbers::pi);
    cairo_stroke(cr);
}

// No number gives a spinner, for progress of unknown extent; a number gives a ring.
GtkWidget* row_value_widget(std::optional<double> number)
{
    GtkWidget* widget;
    if (!number) {
        widget = gtk_spinner_new();
        gtk_spinner_start(GTK_SPINNER(widget));
    } else {
        widget = gtk_drawing_area_new();
        // NaN is tested first because clamp would pass it through. So NaN draws an empty ring, 1.4
        // a full one, and 0.4 is reported to assistive tools as 40.
        double fraction = std::isnan(*number) ? 0 : std::clamp(*number, 0.0, 1.0);
        // The drawing area owns this heap copy and frees it through the destroy callback, so the
        // value lasts as long as the function that draws it.
        gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(widget), draw_row_ring, new double(fraction),
            [](gpointer p) { delete static_cast<double*>(p); });
        gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW, fraction * 100, -1);
    }
    // This class is the mark by which remove_row_value tells the number from the row's other
    // parts.
    gtk_widget_add_css_class(widget, row_value_class);
    gtk_widget_set_size_request(widget, row_value_size, row_value_size);
    gtk_widget_set_valign(widget, GTK_ALIGN_CENTER);
    return widget;
}

// The row's content as a box that can take the number: a plain title moves into one (keeping its menu, which hangs
// off the title).
GtkBox* row_value_host(GtkListBoxRow* row)
{
    GtkWidget* content = gtk_list_box_row_get_child(row);
    if (!content)
        return nullptr;
    if (GTK_IS_BOX(content))
        return GTK_BOX(content);
    // Clearing the row's child drops the row's reference. Without this one the title could be
    // destroyed before it reaches the box.
    GObjectPtr<GtkWidget> kept = GObjectPtr<GtkWidget>::ref(content);
    gtk_list_box_row_set_child(row, nullptr);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_append(GTK_BOX(box), kept.get());
    gtk_list_box_row_set_child(row, box);
    return GTK_BOX(box);
}

// Takes out only the marked widgets. A title that was moved into a box stays in that box.
void remove_row_value(GtkListBoxRow* row)
{
    GtkWidget* content = gtk_list_box_row_get_child(row);
    if (!content || !GTK_IS_BOX(content))
        return;
    for (GtkWidget* child = gtk_widget_get_first_child(content); child;) {
        // The next sibling is read before the removal, since a removed child no longer has one.
        GtkWidget* next = gtk_widget_get_next_sibling(child);
        if (gtk_widget_has_css_class(child, row_value_class))
            gtk_box_remove(GTK_BOX(content), child);
        child = next;
    }
}

// Clears the numbers from all rows before adding the recorded ones, so repeated calls do not pile
// up widgets and a row dropped from the values loses its number.
void show_row_values(const MenuRecord& record)
{
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(record.list_box)); child;
         child = gtk_widget_get_next_sibling(child)) {
        // Section headers are children of the list box too, so anything that is not a row is
        // passed over.
        if (GTK_IS_LIST_BOX_ROW(child))
            remove_row_value(GTK_LIST_BOX_ROW(child));
    }
    for (auto [index, number] : record.row_values.values) {
        GtkListBoxRow* row = gtk_list_box_get_row_at_index(record.list_box, qel::saturating_cast<int>(index));
        // A number may name a row that does not exist at present. It stays in the record and
        // appears if a later rebuild brings such a row.
        if (!row)
            continue;
        if (GtkBox* host = row_value_host(row))
            gtk_box_append(host, row_value_widget(number));
    }
}

} // namespace

// Detaches the popovers of the current rows and forgets them; a list box without any is left
// alone. It has to run before the rows are removed, because removing a row does not unparent a
// popover attached by hand.
void list_box_popovers_release(GtkListBox* list_box)
{
    if (std::optional<std::vector<GObjectPtr<GtkWidget>>> popovers = row_popovers().remove(list_box))
        unparent_all(std::move(*popovers));
}

// Appends rows without removing old ones, so the list box must be empty on entry, as it is when
// newly built or after navigation_menu_apply has cleared it.
void list_box_set_rows(GtkListBox* list_box, const NavMenuRows& rows)
{
    list_box_popovers_release(list_box);
    std::vector<GObjectPtr<GtkWidget>> popovers;
    for (size_t i = 0; i < rows.titles.size(); ++i) {
        GtkWidget* content;
        if (row_has_parts(rows, i)) {
            content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
            fill_row_box(GTK_BOX(content), rows, i);
        } else {
            content = title_label(rows.titles[i]);
        }
        // The list box wraps the content in a row of its own, which is why other code reaches the
        // content through gtk_list_box_row_get_child.
        gtk_list_box_append(list_box, content);
        if (i < rows.menus.size() && !rows.menus[i].empty())
            popovers.push_back(GObjectPtr<GtkWidget>::ref(attach_row_menu(content, rows.menus[i])));
    }
    if (!popovers.empty())
        row_popovers().insert(list_box, std::move(popovers));
    // The texts are stored before the headers are invalidated, because section_header reads them.
    // It may already have run during the appends, against the earlier texts, and invalidating
    // makes it run again.
    header_texts().insert(GTK_WIDGET(list_box), rows.headers);
    gtk_list_box_invalidate_headers(list_box);
}

// Returns the outer box, which is the handle the other functions expect. The node is the address
// to which the menu's events are sent.
GtkWidget* build_navigation_menu(const NavMenuProps& props, uint64_t node)
{
    auto record = std::make_shared<MenuRecord>();
    GtkWidget* list_box = gtk_list_box_new();
    record->list_box = GTK_LIST_BOX(list_box);
    gtk_widget_add_css_class(list_box, "navigation-sidebar");
    gtk_widget_set_margin_top(list_box, 4);
    gtk_widget_set_margin_bottom(list_box, 4);
    gtk_list_box_set_selection_mode(record->list_box, GTK_SELECTION_SINGLE);
    gtk_list_box_set_header_func(record->list_box, section_header, list_box, nullptr);
    list_box_set_rows(record->list_box, props.rows);
    record->rows = props.rows.titles.size();
    // A strong pointer in the handlers would keep the record alive for as long as the widgets hold
    // them.
    std::weak_ptr<MenuRecord> weak = record;
    connect_signal<void(GtkListBox*, GtkListBoxRow*)>(
        list_box, "row-selected", [weak, node](GtkListBox*, GtkListBoxRow* row) {
            std::shared_ptr<MenuRecord> live = weak.lock();
            // A null row means the selection was cleared, which is not reported.
            if (!live || *live->updating || !row)
                return;
            int32_t index = gtk_list_box_row_get_index(row);
            if (live->remembered->selected && live->remembered->index == index)
                return;
            *live->remembered = { true, index };
            toolkit_dispatch_event(node, qel_core::tree::event::SelectIndex { uint64_t(index) });
        });
    // The handler is already connected at this point; the flag set inside select_row is what keeps
    // the initial selection from being sent as an event.
    select_row(*record, props.selected);

    GtkWidget* toggle = gtk_toggle_button_new();
    record->toggle = GTK_TOGGLE_BUTTON(toggle);
    gtk_button_set_icon_name(GTK_BUTTON(toggle), "open-menu-symbolic");
    gtk_widget_add_css_class(toggle, "flat");
    gtk_widget_set_halign(toggle, GTK_ALIGN_START);
    gtk_widget_set_margin_start(toggle, toggle_margin);
    gtk_widget_set_margin_top(toggle, toggle_margin);
    gtk_widget_set_margin_bottom(toggle, toggle_margin);
    gtk_widget_set_visible(toggle, FALSE);
    // A press asks; the state shown changes only when the answer comes back as the menu's toggle value.
    connect_signal<void(GtkToggleButton*)>(toggle, "toggled", [weak, node](GtkToggleButton* button) {
        std::shared_ptr<MenuRecord> live = weak.lock();
        if (!live || *live->toggle_updating)
            return;
        {
            // GTK has already flipped the button by now. With toggle_on false, a press makes it
            // active and this sets it back to false, which emits toggled again; the flag stops
            // that second call. The scope closes before the event is dispatched.
            UpdatingScope updating(live->toggle_updating);
            gtk_toggle_button_set_active(button, live->toggle_on);
        }
        toolkit_dispatch_event(node, qel_core::tree::event::NavMenuToggle {});
    });

    // The rows scroll; the toggle stays in view below them.
    GtkWidget* scrolled = gtk_scrolled_window_new();
    // With no horizontal scrolling, long titles are shortened by their ellipsis instead of
    // widening the scrolled area.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), list_box);
    gtk_widget_set_vexpand(scrolled, TRUE);
    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(outer), scrolled);
    gtk_box_append(GTK_BOX(outer), toggle);
    menus().insert(outer, record);
    row_keys().insert(outer, props.keys);
    store_titles(outer, node, props.rows);
    return outer;
}

// Applies either a new selection or a new set of rows. Rows are refilled in place when the change
// lists which ones differ and each keeps its shape; otherwise the list is rebuilt. A widget that
// is not a registered menu is ignored.
void navigation_menu_apply(GtkWidget* outer, const NavMenuValue& value)
{
    std::shared_ptr<MenuRecord> record = menus().get(outer).value_or(nullptr);
    if (!record)
        return;
    if (auto* selection = std::get_if<NavMenuValue::Selection>(&value.change)) {
        select_row(*record, selection->index);
        return;
    }
    const auto& change = std::get<NavMenuValue::Rows>(value.change);
    row_keys().insert(outer, change.keys);
    if (std::optional<NavMenuTitles> known = titles().get(outer))
        store_titles(outer, known->node, change.rows);
    // Removing the selected row changes the selection, so the handler stays silenced for the rest
    // of the function.
    UpdatingScope updating(record->updating);
    if (change.changed) {
        bool in_place = true;
        // Suppose rows 0 and 2 changed and row 2 gained an icon: row 0 is refilled, row 2 refuses,
        // and the rebuild below replaces both. After a refusal no more rows are refilled, but the
        // remaining indexes are still checked.
        for (uint64_t index : *change.changed) {
            if (index >= change.rows.titles.size())
                qel::panic("qel navigation menu: a changed row beyond the rows");
            in_place = in_place && update_row_in_place(record->list_box, change.rows, size_t(index));
        }
        if (in_place) {
            show_row_values(*record);
            return;
        }
    }
    // The popovers go first, while the content they are attached to is still in the list.
    list_box_popovers_release(record->list_box);
    while (GtkWidget* row = gtk_widget_get_first_child(GTK_WIDGET(record->list_box)))
        gtk_list_box_remove(record->list_box, row);
    list_box_set_rows(record->list_box, change.rows);
    record->rows = change.rows.titles.size();
    // The rebuilt rows carry no numbers yet. The recorded ones are matched by row index, not by
    // key.
    show_row_values(*record);
    select_row(*record, change.selected);
}

// Equal values return early, which spares the widgets from being recreated and a running spinner
// from starting over.
void navigation_menu_set_row_values(GtkWidget* outer, const NavMenuRowValues& values)
{
    std::shared_ptr<MenuRecord> record = menus().get(outer).value_or(nullptr);
    if (!record || record->row_values == values)
        return;
    record->row_values = values;
    show_row_values(*record);
}

// The first call also reveals the button. toggle_on is set along with the button, so a later press
// rolls back to this state, and the flag keeps this change from being sent as a press.
void navigation_menu_set_toggle(GtkWidget* outer, const NavMenuToggleValue& value)
{
    std::shared_ptr<MenuRecord> record = menus().get(outer).value_or(nullptr);
    if (!record)
        return;
    record->toggle_on = value.on;
    UpdatingScope updating(record->toggle_updating);
    gtk_toggle_button_set_active(record->toggle, value.on);
    gtk_widget_set_visible(GTK_WIDGET(record->toggle), TRUE);
}

// Null for a widget that is not a registered menu; the button is returned even while it is hidden.
GtkToggleButton* navigation_menu_toggle(GtkWidget* outer)
{
    std::shared_ptr<MenuRecord> record = menus().get(outer).value_or(nullptr);
    return record ? record->toggle : nullptr;
}

// Zero while the toggle is hidden or when there is no such menu, so a caller can use the result
// without checking first.
double navigation_menu_toggle_height(GtkWidget* outer)
{
    GtkToggleButton* toggle = navigation_menu_toggle(outer);
    if (!toggle || !gtk_widget_get_visible(GTK_WIDGET(toggle)))
        return 0;
    int natural = 0;
    gtk_widget_measure(GTK_WIDGET(toggle), GTK_ORIENTATION_VERTICAL, -1, nullptr, &natural, nullptr, nullptr);
    return double(natural + 2 * toggle_margin);
}

GtkListBox* navigation_menu_list_box(GtkWidget* outer)
{
    std::shared_ptr<MenuRecord> record = menus().get(outer).value_or(nullptr);
    return record ? record->list_box : nullptr;
}

// An unknown widget and a menu without keys both give an empty list.
std::vector<std::string> nav_menu_keys_get(GtkWidget* outer)
{
    return row_keys().get(outer).value_or(std::vector<std::string> {});
}

std::optional<NavMenuTitles> nav_menu_titles_get(GtkWidget* outer)
{
    return titles().get(outer);
}

// Read the index only when the first value is true: after row 3 is selected and then cleared, this
// gives false and 3.
std::pair<bool, int32_t> nav_menu_remembered(GtkWidget* outer)
{
    std::shared_ptr<MenuRecord> record = menus().get(outer).value_or(nullptr);
    if (!record)
        return { false, 0 };
    return { record->remembered->selected, record->remembered->index };
}

} // namespace qel_toolkit_gtk
