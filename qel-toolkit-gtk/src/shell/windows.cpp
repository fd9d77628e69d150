/*
 * Builds the application's windows, reports their size and state as events, and applies changes
 * asked of them later. build_main_window nests the content in its title-bar arrangement and leaves
 * two records in toolkit_state(), keyed by window: one with the node that receives events and the
 * last state reported, one with the header bar, window controls and button permissions. GTK
 * notifications run through sync_window_state, which compares against the first record before
 * dispatching, while updates and decoration refreshes read the second. A window missing from these
 * tables gets no state events, so both records must be in place before later calls count on them.
 * The remaining functions start moves and resizes through the window's GDK surface, which exists
 * once the window is realized.
 */
#include "qel_toolkit_gtk/windows.hpp"
#include "qel_base/log.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_toolkit_gtk/adw_compat.hpp"
#include "qel_toolkit_gtk/nav_views.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/qel_cell.hpp"
#include "qel_toolkit_gtk/qel_fixed.hpp"
#include "qel_toolkit_gtk/shell.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"

#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <variant>

namespace qel_toolkit_gtk {

using namespace qel_core::tree;

namespace {

// Window sizes truncate toward zero; NaN gives 0.
int window_size_of(double value)
{
    return qel::saturating_cast<int>(std::trunc(value));
}

// Indexed by the number window_state returns, so the order here must match it: 2 is Maximized, 3
// is Fullscreen.
constexpr std::string_view state_names[] = { "Normal", "Minimized", "Maximized", "Fullscreen" };

// sync_window_state drops reports for a window that has no record, so this has to run before the
// window's first state change.
void register_window(GtkWindow* window, uint64_t node)
{
    toolkit_state().windows.insert(window, std::make_shared<WindowRecord>(WindowRecord { node }));
}

// The second selector clears the window's direct child as well, whose own background would
// otherwise still be painted over the cleared window.
constexpr const char* transparent_css
    = "window.qel-transparent, window.qel-transparent > * { background: none; box-shadow: none; }";

// The display keeps its own reference to the provider, so the rules stay in force after the local
// pointer lets go. The length of -1 tells GTK that the text ends at its null character.
void add_display_css(const char* css)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    GObjectPtr<GtkCssProvider> provider = adopt_object(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1);
    gtk_style_context_add_provider_for_display(
        display, GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Frameless windows: pressing in the border band starts a resize, hovering it shows the matching cursor.
void resize_edge_pressed(GtkGestureClick* gesture, double x, double y)
{
    GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    if (!GTK_IS_WINDOW(widget))
        return;
    GtkWindow* window = GTK_WINDOW(widget);
    // A maximized or full-screen window has no free edges to pull, so the press passes on to the
    // content.
    if (!gtk_window_get_resizable(window) || gtk_window_is_maximized(window) || gtk_window_is_fullscreen(window))
        return;
    // No edge means the point lies outside the border band; returning without claiming the press
    // leaves it to the widgets beneath.
    auto edge = resize_edge_at(x, y, gtk_widget_get_width(widget), gtk_widget_get_height(widget));
    if (!edge)
        return;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_TOPLEVEL(surface))
        return;
    double dx = 0, dy = 0;
    // The gesture gives window coordinates, but GDK wants surface ones, and the two differ by the
    // space the surface keeps around the window, such as its shadow. With an offset of 20, x = 3
    // becomes 23.
    gtk_native_get_surface_transform(GTK_NATIVE(window), &dx, &dy);
    // The edge number is cast straight to GdkSurfaceEdge, so resize_edge_at has to number edges in
    // that enum's order.
    gdk_toplevel_begin_resize(GDK_TOPLEVEL(surface), GdkSurfaceEdge(*edge),
        gtk_gesture_get_device(GTK_GESTURE(gesture)),
        int(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture))), x + dx, y + dy,
        gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(gesture)));
    // Claiming the press cancels it for other gestures in the window, so a button under the border
    // band is not clicked as well.
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

// The flag belongs to the motion handler that install_resize_edges connects, so each window
// remembers separately whether its present cursor was set here.
void resize_cursor_motion(GtkEventControllerMotion* controller, double x, double y, bool& cursor_set)
{
    GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
    if (!GTK_IS_WINDOW(widget))
        return;
    GtkWindow* window = GTK_WINDOW(widget);
    std::optional<uint8_t> edge;
    // A full-screen window is not excluded here, as it is for the press.
    if (gtk_window_get_resizable(window) && !gtk_window_is_maximized(window))
        edge = resize_edge_at(x, y, gtk_widget_get_width(widget), gtk_widget_get_height(widget));
    if (edge) {
        // The edge number also picks the cursor name, so this table must keep the same order as
        // the edges. The temporary string lives until the call returns.
        gtk_widget_set_cursor_from_name(widget, std::string(resize_cursor_names[*edge]).c_str());
        cursor_set = true;
    } else if (cursor_set) {
        // Only a cursor set here is reset, so cursors other code set stay.
        cursor_set = false;
        gtk_widget_set_cursor(widget, nullptr);
    }
}

void install_resize_edges(GtkWindow* window)
{
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 1);
    // In the capture phase the window sees the press before its children do; later, a widget at
    // the border could take it first.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    connect_signal<void(GtkGestureClick*, gint, gdouble, gdouble)>(click, "pressed",
        [](GtkGestureClick* gesture, gint, gdouble x, gdouble y) { resize_edge_pressed(gesture, x, y); });
    gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(click));

    GtkEventController* motion = gtk_event_controller_motion_new();
    connect_signal<void(GtkEventControllerMotion*, gdouble, gdouble)>(
        motion, "motion", [cursor_set = false](GtkEventControllerMotion* controller, gdouble x, gdouble y) mutable {
            // cursor_set lives inside the mutable lambda and so lasts from one motion event to the
            // next, as long as the handler is connected.
            resize_cursor_motion(controller, x, y, cursor_set);
        });
    gtk_widget_add_controller(GTK_WIDGET(window), motion);
}

// The width of -1 asks for the height without fixing a width.
double natural_height(GtkWidget* widget)
{
    int minimum = 0, natural = 0;
    gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr, nullptr);
    return natural;
}

// Places the header bar and the content per title-bar style; answers whether the header bar sits in the view.
bool build_window_shell(GtkWindow* window, GtkWidget* view, GtkWidget* header, const WindowOptions& options)
{
    auto shell = std::make_shared<WindowShellRecord>();
    shell->header_bar = header;
    bool in_view = false;
    if (options.title_bar_style == TitleBarStyle::HeaderBar) {
        // Only in this style is the header bar placed in the window; in the others it is kept in
        // the record but not added to the view.
        adw_compat::toolbar_view_add_top_bar(view, header);
        adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), view);
        in_view = true;
    } else if (options.title_bar_style == TitleBarStyle::Overlay) {
        // The header bar is not shown in this style, but its natural height still sizes the strip
        // that holds the window controls. If it measures as nothing, 47 stands in.
        double height = natural_height(header);
        if (height <= 0)
            height = 47;
        GtkWidget* overlay = gtk_overlay_new();
        gtk_overlay_set_child(GTK_OVERLAY(overlay), view);
        // The desktop may put buttons on either side, so each top corner gets its own box of
        // controls. The two boxes are separate, leaving the content between them uncovered.
        for (bool start : { true, false }) {
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            g_object_set(box, "height-request", int(height), nullptr);
            gtk_widget_set_halign(box, start ? GTK_ALIGN_START : GTK_ALIGN_END);
            gtk_widget_set_valign(box, GTK_ALIGN_START);
            GtkWidget* controls = gtk_window_controls_new(start ? GTK_PACK_START : GTK_PACK_END);
            gtk_widget_set_valign(controls, GTK_ALIGN_CENTER);
            gtk_widget_set_margin_start(controls, 6);
            gtk_widget_set_margin_end(controls, 6);
            gtk_box_append(GTK_BOX(box), controls);
            // Kept so that refresh_decoration_layout can reach these controls; with no header bar
            // in the window, they are what shows the buttons.
            shell->window_controls.push_back(controls);
            gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
        }
        adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), overlay);
        // Set in this style alone, so a value here also tells other code that the title bar lies
        // over the content.
        shell->overlay_title_bar_height = height;
    } else {
        adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), view);
    }
    shell->header_in_view = in_view;
    gtk_window_set_resizable(window, options.resizable);
    if (!options.decorated)
        gtk_window_set_decorated(window, FALSE);
    if (options.material == qel_core::tree::WindowMaterial::Transparent) {
        ToolkitState& state = toolkit_state();
        // The rule covers the whole display, so it is added once; later transparent windows need
        // just the class.
        if (!state.transparent_css_installed) {
            state.transparent_css_installed = true;
            add_display_css(transparent_css);
        }
        gtk_widget_add_css_class(GTK_WIDGET(window), "qel-transparent");
    }
    // A window without decorations has no frame to pull, so the border band takes over resizing.
    if (!gtk_window_get_decorated(window))
        install_resize_edges(window);
    if (options.min_size) {
        // The header bar takes its height from the window, so it is added to the minimum: content
        // of 400 by 300 under a 47 high bar requests 400 by 347.
        double top = options.title_bar_style == TitleBarStyle::HeaderBar ? std::max(0.0, natural_height(header)) : 0.0;
        gtk_widget_set_size_request(GTK_WIDGET(window), window_size_of(options.min_size->first),
            window_size_of(top + options.min_size->second));
    }
    toolkit_state().window_shells.insert(window, shell);
    return in_view;
}

} // namespace

// Gives null for a window that was not registered, so callers must check before use.
std::shared_ptr<WindowRecord> find_window_record(GtkWindow* window)
{
    return toolkit_state().windows.get(window).value_or(nullptr);
}

// The order of the checks decides when several states hold at once: minimised wins over
// full-screen, and full-screen over maximized. A window maximized and then made full-screen gives
// 3, not 2.
uint8_t window_state(GtkWindow* window, bool minimise_requested)
{
    if (minimise_requested)
        return 1;
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window)); surface && GDK_IS_TOPLEVEL(surface)) {
        // GtkWindow has no property for being minimised, so this is read from the surface, which
        // an unrealized window does not have yet.
        if (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED)
            return 1;
    }
    if (gtk_window_is_fullscreen(window))
        return 3;
    if (gtk_window_is_maximized(window))
        return 2;
    return 0;
}

// One change can arrive through several notifications, for instance the window's maximized
// property and its surface's state. The first one that finds a new state reports it and the rest
// find it equal to last_state and stop, unless force is set.
void sync_window_state(GtkWindow* window, bool force)
{
    auto record = find_window_record(window);
    if (!record)
        return;
    uint8_t state = window_state(window, record->minimise_requested);
    bool changed = state != record->last_state;
    // Stored before the dispatch, so that a call made while the event is being handled compares
    // against the new state and does not report it twice.
    record->last_state = state;
    if (!force && !changed)
        return;
    QEL_LOG_DEBUG(toolkit_log_target, "gtk: window state {} {}", changed ? "now" : "settled at", state_names[state]);
    toolkit_dispatch_event(record->node, event::Flag44 { state });
}

void present_unfocused(GtkWindow* window)
{
    GtkWidget* widget = GTK_WIDGET(window);
    bool can_focus = gtk_widget_get_can_focus(widget);
    gtk_widget_set_can_focus(widget, FALSE);
    gtk_window_present(window);
    // Restores the earlier value instead of TRUE, so a window that could not take focus before
    // stays that way.
    gtk_widget_set_can_focus(widget, can_focus);
}

WindowParts build_main_window(AdwApplication* application, const WindowOptions& options, bool has_node, uint64_t node)
{
    GtkWidget* widget = adw_application_window_new(GTK_APPLICATION(application));
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, window_size_of(options.width), window_size_of(options.height));

    GtkWidget* fixed = qel_fixed_new();
    GtkWidget* cell = qel_cell_new(true);
    gtk_widget_set_parent(fixed, cell);
    GtkWidget* header = adw_header_bar_new();
    GtkWidget* view = adw_compat::toolbar_view_new();
    adw_compat::toolbar_view_set_content(view, cell);
    build_window_shell(window, view, header, options);

    // A window without a node uses the number with all bits set as its event target.
    uint64_t target = has_node ? node : ~uint64_t(0);
    // Shared with the allocate callback, which outlives this function. The start value of 0 by 0
    // matches no size that gets past the callback's check, so the first real size is reported.
    auto last = std::make_shared<std::pair<int, int>>(0, 0);
    qel_cell_set_allocate_callback(
        cell, std::make_shared<std::function<void(int, int)>>([target, last, fixed](int width, int height) {
            // Allocation can run again without a change of size; 800 by 600 twice in a row
            // dispatches one event. Empty sizes are dropped and leave the last size as it was.
            if (width <= 0 || height <= 0 || *last == std::pair(width, height))
                return;
            *last = { width, height };
            toolkit_dispatch_event(target, event::Pair27 { double(width), double(height) });
            // Covers lie over their window's content and follow its size.
            covers_relayout(fixed, width, height);
        }));
    set_cover_layer(fixed, !has_node);
    // Comes before the state handlers are connected, because sync_window_state needs the record to
    // know where to report.
    register_window(window, target);

    // Escape dismisses the window's topmost cover before the focused widget sees the key.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    connect_signal<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(
        keys, "key-pressed", gboolean(FALSE), [widget](GtkEventControllerKey*, guint keyval, guint, GdkModifierType) {
            // Returning TRUE stops the key here. Other keys, and Escape with no cover to dismiss,
            // go on to the focused widget.
            return gboolean(keyval == GDK_KEY_Escape && escape_dismisses_cover(widget));
        });
    gtk_widget_add_controller(widget, keys);

    auto state_changed = [](GtkWindow* w, GParamSpec*) { sync_window_state(w, false); };
    connect_signal<void(GtkWindow*, GParamSpec*)>(window, "notify::maximized", state_changed);
    connect_signal<void(GtkWindow*, GParamSpec*)>(window, "notify::fullscreened", state_changed);
    connect_signal<void(GtkWindow*, GParamSpec*)>(window, "notify::is-active", [](GtkWindow* w, GParamSpec*) {
        if (gtk_window_is_active(w)) {
            toolkit_state().main_window.set(w);
            // An active window is no longer minimised, so the request noted by
            // present_window_state ends here. It must be cleared before the sync below, or
            // window_state would go on answering 1.
            if (auto record = find_window_record(w))
                record->minimise_requested = false;
        }
        sync_window_state(w, false);
    });
    // The surface is created when the window is realized, and anew if it is realized again, so its
    // handler is connected here and not while the window is being built.
    connect_signal<void(GtkWidget*)>(window, "realize", [](GtkWidget* realized) {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(realized));
        if (!surface || !GDK_IS_TOPLEVEL(surface))
            return;
        // The surface's handler must not keep the window alive, nor touch it once it is gone, so
        // it holds a weak reference and checks it on each notification.
        auto weak = std::make_shared<WeakObject>(realized);
        connect_signal<void(GdkSurface*, GParamSpec*)>(surface, "notify::state", [weak](GdkSurface*, GParamSpec*) {
            if (GObjectPtr<GObject> alive = weak->get())
                sync_window_state(GTK_WINDOW(alive.get()), false);
        });
    });
    return { window, fixed, header };
}

std::string launcher_desktop_id()
{
    // An empty variable counts as unset.
    const char* id = std::getenv("QEL_APP_ID");
    if (id && *id)
        return id;
    return "org.tollway.app.Wayvane";
}

// A layout lists buttons separated by commas, with a colon between the start and end sides.
// Without minimisable, "menu:minimize,maximize,close" becomes "menu:maximize,close".
std::string filter_decoration_layout(std::string_view layout, bool closable, bool minimisable, bool maximisable)
{
    std::string out;
    size_t part_start = 0;
    while (true) {
        size_t colon = layout.find(':', part_start);
        // With no further colon the count is npos, which makes substr take the rest of the text.
        std::string_view part = layout.substr(part_start, colon == std::string_view::npos ? colon : colon - part_start);
        std::string kept;
        size_t item_start = 0;
        while (true) {
            size_t comma = part.find(',', item_start);
            std::string_view item
                = part.substr(item_start, comma == std::string_view::npos ? comma : comma - item_start);
            // Names other than these three, such as "menu", are kept whatever the flags say.
            bool dropped = (item == "close" && !closable) || (item == "minimize" && !minimisable)
                || (item == "maximize" && !maximisable);
            if (!dropped) {
                // The comma is written before a kept item, and only after another one, so dropping
                // the first or last item leaves no stray comma: "minimize,close" becomes "close".
                if (!kept.empty())
                    kept += ',';
                kept += item;
            }
            if (comma == std::string_view::npos)
                break;
            item_start = comma + 1;
        }
        out += kept;
        if (colon == std::string_view::npos)
            break;
        // The colon stays even when a side has lost all its buttons, since it decides which side
        // the others are on: "close:menu" without closable gives ":menu".
        out += ':';
        part_start = colon + 1;
    }
    return out;
}

// The point goes from the widget to its window and then to the surface. For a widget 100 from the
// window's left in a surface offset by 20, x = 10 becomes 130.
void begin_window_move(GtkWidget* widget, GtkGesture* gesture, int button, double x, double y)
{
    GtkNative* native = gtk_widget_get_native(widget);
    if (!native)
        return;
    double nx = 0, ny = 0;
    if (!gtk_widget_translate_coordinates(widget, GTK_WIDGET(native), x, y, &nx, &ny))
        return;
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(native, &dx, &dy);
    GdkSurface* surface = gtk_native_get_surface(native);
    GdkDevice* device = gtk_gesture_get_device(gesture);
    if (!surface || !GDK_IS_TOPLEVEL(surface) || !device)
        return;
    QEL_LOG_DEBUG(shell_log_target, "gtk: drag region starts a window move");
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), device, button, nx + dx, ny + dy,
        gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(gesture)));
}

// The menu is opened for the event being handled, so this works only when called from within the
// gesture's own handler; at other times there is no current event and nothing happens.
void show_window_menu(GtkWindow* window, GtkGesture* gesture)
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
    if (!surface || !GDK_IS_TOPLEVEL(surface) || !event)
        return;
    gdk_toplevel_show_window_menu(GDK_TOPLEVEL(surface), event);
}

namespace {

// A text setting of the desktop, or the fallback when there are no settings or the setting has no value.
std::string settings_text(const char* name, std::string fallback)
{
    if (GtkSettings* settings = gtk_settings_get_default()) {
        // g_object_get hands over a copy of the text, which must be freed here; g_free accepts
        // null. The named setting has to be a string, or the pointer would be filled wrongly.
        char* value = nullptr;
        g_object_get(settings, name, &value, nullptr);
        if (value)
            fallback = value;
        g_free(value);
    }
    return fallback;
}

} // namespace

// The desktop's setting chooses the action. A value not handled here, such as "none", does
// nothing.
void title_bar_double_click(GtkWindow* window, GtkGesture* gesture)
{
    std::string action = settings_text("gtk-titlebar-double-click", "toggle-maximize");
    if (action == "menu")
        show_window_menu(window, gesture);
    else if (action == "minimize")
        gtk_window_minimize(window);
    else if (action == "toggle-maximize")
        gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
}

// Filtering starts from the desktop's full layout each time, not from the last filtered one, so a
// button dropped earlier comes back once it is allowed again.
void refresh_decoration_layout(GtkWindow* window)
{
    auto shell = toolkit_state().window_shells.get(window);
    if (!shell || !*shell)
        return;
    std::string layout = settings_text("gtk-decoration-layout", "menu:minimize,maximize,close");
    // Closing is read from the window itself, the other two from the shell record, so a caller
    // must store its change before calling this.
    std::string filtered = filter_decoration_layout(
        layout, gtk_window_get_deletable(window), (*shell)->minimise_allowed, (*shell)->maximise_allowed);
    if ((*shell)->header_bar)
        adw_header_bar_set_decoration_layout(ADW_HEADER_BAR((*shell)->header_bar), filtered.c_str());
    for (GtkWidget* controls : (*shell)->window_controls)
        gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(controls), filtered.c_str());
}

void apply_window_update(GtkWindow* window, const WindowUpdate& update)
{
    using namespace window_update;
    auto shell = toolkit_state().window_shells.get(window).value_or(nullptr);
    // Sizes are of the content, which an overlay title bar covers.
    auto request = [&](const Size& size) {
        // With an overlay title bar 47 high, a request for 800 by 600 gives a window of 800 by
        // 647. Without a shell record or an overlay bar nothing is added.
        double top = shell ? shell->overlay_title_bar_height.value_or(0) : 0;
        return std::pair { window_size_of(size->first), window_size_of(top + size->second) };
    };
    // Each kind of update is matched at compile time. A kind added to the variant without a branch
    // here still compiles and does nothing.
    std::visit(
        [&]<typename U>(const U& change) {
            if constexpr (std::is_same_v<U, DefaultSize>) {
                if (change.size) {
                    auto [width, height] = request(change.size);
                    gtk_window_set_default_size(window, width, height);
                }
            } else if constexpr (std::is_same_v<U, MinimumSize>) {
                // No size lifts the minimum: -1 tells GTK that nothing is requested in that
                // direction.
                auto [width, height] = change.size ? request(change.size) : std::pair { -1, -1 };
                gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
            } else if constexpr (std::is_same_v<U, Resizable>) {
                gtk_window_set_resizable(window, change.on);
            } else if constexpr (std::is_same_v<U, Minimisable> || std::is_same_v<U, Maximisable>) {
                // The permission is stored first because the refresh below reads it back from the
                // record.
                if (shell)
                    (std::is_same_v<U, Minimisable> ? shell->minimise_allowed : shell->maximise_allowed) = change.on;
                refresh_decoration_layout(window);
            } else if constexpr (std::is_same_v<U, Closable>) {
                gtk_window_set_deletable(window, change.on);
                refresh_decoration_layout(window);
            } else if constexpr (std::is_same_v<U, Visible>) {
                if (change.on)
                    gtk_window_present(window);
                else
                    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
            }
        },
        update);
}

// Empty both for a window with no shell record and for one whose title bar is not an overlay.
std::optional<double> overlay_title_bar_height(GtkWindow* window)
{
    auto shell = toolkit_state().window_shells.get(window);
    if (!shell || !*shell)
        return std::nullopt;
    return (*shell)->overlay_title_bar_height;
}

// The numbers are those of window_state; 0 and values outside 1 to 3 restore the normal state.
// Windows without a shell record are left alone.
void present_window_state(GtkWindow* window, uint8_t state)
{
    if (!toolkit_state().window_shells.contains(window))
        return;
    uint8_t current = window_state(window, false);
    switch (state) {
    case 1:
        gtk_window_minimize(window);
        if (GdkDisplay* display = gdk_display_get_default();
            display && std::string_view(G_OBJECT_TYPE_NAME(display)) == "GdkWaylandDisplay") {
            // No state notification follows a minimise on Wayland: the request itself is the report.
            if (auto record = find_window_record(window))
                record->minimise_requested = true;
            sync_window_state(window, false);
        }
        break;
    case 2:
        // Full-screen has to end first, since a window that is still full-screen would not show as
        // maximized and window_state would go on giving 3.
        if (gtk_window_is_fullscreen(window))
            gtk_window_unfullscreen(window);
        if (current == 1)
            gtk_window_present(window);
        gtk_window_maximize(window);
        break;
    case 3:
        if (current == 1)
            gtk_window_present(window);
        gtk_window_fullscreen(window);
        break;
    default:
        // Both states can hold at once, so each is checked and undone separately.
        if (gtk_window_is_fullscreen(window))
            gtk_window_unfullscreen(window);
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        if (current == 1)
            gtk_window_present(window);
        break;
    }
    // The settled state, once the window manager has acted, is reported whether or not it changed.
    auto weak = std::make_shared<WeakObject>(window);
    // The event can repeat a state already reported, so receivers must accept the same value
    // twice. The window may close within this second, hence the weak reference.
    post_timeout(1000, [weak] {
        if (GObjectPtr<GObject> alive = weak->get())
            sync_window_state(GTK_WINDOW(alive.get()), true);
    });
}

void set_widget_cursor(GtkWidget* widget, const qel_core::tree::Cursor& cursor)
{
    std::optional<std::string> name = cursor_name(cursor);
    if (!name) {
        // With no cursor of its own the widget shows its parent's.
        gtk_widget_set_cursor(widget, nullptr);
        return;
    }
    GObjectPtr<GdkCursor> fallback = adopt_object(gdk_cursor_new_from_name("default", nullptr));
    // GDK turns to the fallback when the wanted name cannot be loaded. The widget takes its own
    // reference, so both local ones can be dropped at the end.
    GObjectPtr<GdkCursor> wanted = adopt_object(gdk_cursor_new_from_name(name->c_str(), fallback.get()));
    gtk_widget_set_cursor(widget, wanted.get());
}

void set_widget_focus(GtkWidget* widget, bool focused)
{
    // Beneath a cover the widget takes the focus once the cover has gone.
    auto grab = [](GtkWidget* shown) {
        if (!focus_waits_for_covers(shown))
            gtk_widget_grab_focus(shown);
    };
    if (focused) {
        if (gtk_widget_get_mapped(widget)) {
            grab(widget);
            return;
        }
        // The handler must disconnect itself but its id is known only after connecting, so both
        // share a slot that is filled then. Disconnecting makes it run once: later maps do not
        // take the focus again.
        auto handler = std::make_shared<gulong>(0);
        *handler = connect_signal<void(GtkWidget*)>(widget, "map", [handler, grab](GtkWidget* mapped) {
            g_signal_handler_disconnect(mapped, std::exchange(*handler, 0));
            grab(mapped);
        });
        return;
    }
    constexpr int focus_flags = GTK_STATE_FLAG_FOCUSED | GTK_STATE_FLAG_FOCUS_WITHIN;
    // Focus is cleared only if it is on this widget or inside it, so unfocusing one widget does
    // not take the focus from another.
    if (gtk_widget_get_state_flags(widget) & focus_flags) {
        if (GtkRoot* root = gtk_widget_get_root(widget))
            gtk_root_set_focus(root, nullptr);
    }
}

namespace {

// The controllers a drag region added to its widget, kept on the widget.
WidgetRegistry<std::vector<GtkEventController*>>& drag_regions()
{
    static thread_local WidgetRegistry<std::vector<GtkEventController*>> registry;
    return registry;
}

void drag_region_drag_update(GtkGestureDrag* gesture, double dx, double dy)
{
    GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    if (!widget)
        return;
    auto whole = [](double v) { return qel::saturating_cast<int>(v); };
    // The offsets count from where the press began, so they are checked against 0, 0. Small
    // movements within a click do not start a move.
    if (!gtk_drag_check_threshold(widget, 0, 0, whole(dx), whole(dy)))
        return;
    double x = 0, y = 0;
    // The move begins from the point of the press, not the present pointer position, so the window
    // does not lag behind by the threshold distance.
    gtk_gesture_drag_get_start_point(gesture, &x, &y);
    int button = int(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)));
    begin_window_move(widget, GTK_GESTURE(gesture), button, x, y);
    // The window system takes over the pointer during the move, so the gesture may not see the
    // release. Resetting it also keeps further updates from starting a second move.
    gtk_event_controller_reset(GTK_EVENT_CONTROLLER(gesture));
}

void drag_region_pressed(GtkGestureClick* gesture, int presses)
{
    GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    GtkRoot* root = widget ? gtk_widget_get_root(widget) : nullptr;
    if (!root || !GTK_IS_WINDOW(root))
        return;
    guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    // A single press of the first button falls through to the return unclaimed, which leaves the
    // drag gesture free to turn it into a window move.
    if (button == 1 && presses == 2)
        title_bar_double_click(GTK_WINDOW(root), GTK_GESTURE(gesture));
    else if (button == 3)
        show_window_menu(GTK_WINDOW(root), GTK_GESTURE(gesture));
    else
        return;
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

} // namespace

void set_window_drag_region(GtkWidget* widget, bool enabled)
{
    // Earlier controllers go first even when enabling, so enabling twice does not leave two sets
    // that would each act on a press. For a widget with none, the list is empty.
    std::vector<GtkEventController*> removed
        = drag_regions().remove(widget).value_or(std::vector<GtkEventController*> {});
    for (GtkEventController* controller : removed)
        gtk_widget_remove_controller(widget, controller);
    if (!enabled)
        return;
    GtkGesture* drag = gtk_gesture_drag_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), 1);
    connect_signal<void(GtkGestureDrag*, gdouble, gdouble)>(drag, "drag-update",
        [](GtkGestureDrag* gesture, gdouble dx, gdouble dy) { drag_region_drag_update(gesture, dx, dy); });
    GtkGesture* click = gtk_gesture_click_new();
    // Button 0 listens to all buttons, because the handler needs both the first and the third.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
    connect_signal<void(GtkGestureClick*, gint, gdouble, gdouble)>(click, "pressed",
        [](GtkGestureClick* gesture, gint presses, gdouble, gdouble) { drag_region_pressed(gesture, presses); });
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(drag));
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(click));
    // Adding a controller hands its ownership to the widget, so the registry keeps plain pointers,
    // used later to remove exactly these two.
    drag_regions().insert(widget, { GTK_EVENT_CONTROLLER(drag), GTK_EVENT_CONTROLLER(click) });
}

// The flag is read at each pop, not when connecting, so code that shares it can silence pops it
// causes itself. A null flag silences nothing, and each reported pop counts as one step back.
void connect_navigation_popped(GtkWidget* view, uint64_t node, std::shared_ptr<bool> suppress)
{
    adw_compat::navigation_view_connect_popped(view, [node, suppress = std::move(suppress)] {
        if (!suppress || !*suppress)
            toolkit_dispatch_event(node, event::Back { 1 });
    });
}

} // namespace qel_toolkit_gtk
