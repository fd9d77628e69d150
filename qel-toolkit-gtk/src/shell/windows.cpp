#include "qel_base/log.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_toolkit_gtk/adw_compat.hpp"
#include "qel_toolkit_gtk/qel_cell.hpp"
#include "qel_toolkit_gtk/shell.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"

#include <cmath>

namespace qel_toolkit_gtk {

using namespace qel_core::tree;

namespace {

// Window sizes truncate toward zero; NaN gives 0.
int window_size_of(double value)
{
    return qel::saturating_cast<int>(std::trunc(value));
}

constexpr std::string_view state_names[] = { "Normal", "Minimized", "Maximized", "Fullscreen" };

void register_window(GtkWindow* window, uint64_t node)
{
    auto windows = toolkit_state().windows.borrow_mut();
    std::erase_if(*windows, [](auto& entry) {
        gpointer alive = entry.first->get();
        if (alive)
            g_object_unref(alive);
        return alive == nullptr;
    });
    windows->emplace_back(std::make_unique<WeakObject>(window), std::make_shared<WindowRecord>(WindowRecord { node }));
}

std::shared_ptr<WindowRecord> find_window_record(GtkWindow* window)
{
    for (auto& [weak, record] : *toolkit_state().windows.borrow()) {
        gpointer alive = weak->get();
        if (!alive)
            continue;
        g_object_unref(alive);
        if (alive == window)
            return record;
    }
    return nullptr;
}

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
    if (options.title_bar_style == 0) {
        adw_compat::toolbar_view_add_top_bar(view, header);
        adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), view);
        in_view = true;
    } else if (options.title_bar_style == 1) {
        double height = natural_height(header);
        if (height <= 0)
            height = 47;
        GtkWidget* overlay = gtk_overlay_new();
        gtk_overlay_set_child(GTK_OVERLAY(overlay), view);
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
            gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
        }
        adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), overlay);
        shell->overlay_title_bar_height = height;
    } else {
        adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), view);
    }
    shell->header_in_view = in_view;
    gtk_window_set_resizable(window, options.resizable);
    if (!options.decorated)
        gtk_window_set_decorated(window, FALSE);
    if (options.min_size) {
        double top = options.title_bar_style == 0 ? std::max(0.0, natural_height(header)) : 0.0;
        gtk_widget_set_size_request(GTK_WIDGET(window), window_size_of(options.min_size->first),
            window_size_of(top + options.min_size->second));
    }
    toolkit_state().window_shells.insert(window, shell);
    return in_view;
}

} // namespace

uint8_t window_state(GtkWindow* window, bool minimise_requested)
{
    if (minimise_requested)
        return 1;
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window)); surface && GDK_IS_TOPLEVEL(surface)) {
        if (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED)
            return 1;
    }
    if (gtk_window_is_fullscreen(window))
        return 3;
    if (gtk_window_is_maximized(window))
        return 2;
    return 0;
}

void sync_window_state(GtkWindow* window, bool force)
{
    auto record = find_window_record(window);
    if (!record)
        return;
    uint8_t state = window_state(window, record->minimise_requested);
    bool changed = state != record->last_state;
    record->last_state = state;
    if (!force && !changed)
        return;
    QEL_LOG_DEBUG(toolkit_log_target, "gtk: window state {} {}", changed ? "now" : "settled at", state_names[state]);
    toolkit_dispatch_event(record->node, event::Flag44 { state });
}

WindowParts build_main_window(AdwApplication* application, const WindowOptions& options, bool has_node, uint64_t node)
{
    GtkWidget* widget = adw_application_window_new(GTK_APPLICATION(application));
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, window_size_of(options.width), window_size_of(options.height));

    GtkWidget* fixed = gtk_fixed_new();
    GtkWidget* cell = qel_cell_new(true);
    gtk_widget_set_parent(fixed, cell);
    GtkWidget* header = adw_header_bar_new();
    GtkWidget* view = adw_compat::toolbar_view_new();
    adw_compat::toolbar_view_set_content(view, cell);
    build_window_shell(window, view, header, options);

    uint64_t target = has_node ? node : ~uint64_t(0);
    auto last = std::make_shared<std::pair<int, int>>(0, 0);
    qel_cell_set_allocate_callback(
        cell, std::make_shared<std::function<void(int, int)>>([target, last](int width, int height) {
            if (width <= 0 || height <= 0 || *last == std::pair(width, height))
                return;
            *last = { width, height };
            toolkit_dispatch_event(target, event::Pair27 { double(width), double(height) });
        }));
    register_window(window, target);

    auto state_changed = [](GtkWindow* w, GParamSpec*) { sync_window_state(w, false); };
    connect_signal<void(GtkWindow*, GParamSpec*)>(window, "notify::maximized", state_changed);
    connect_signal<void(GtkWindow*, GParamSpec*)>(window, "notify::fullscreened", state_changed);
    connect_signal<void(GtkWindow*, GParamSpec*)>(window, "notify::is-active", [](GtkWindow* w, GParamSpec*) {
        if (gtk_window_is_active(w)) {
            toolkit_state().main_window.set(w);
            if (auto record = find_window_record(w))
                record->minimise_requested = false;
        }
        sync_window_state(w, false);
    });
    connect_signal<void(GtkWidget*)>(window, "realize", [](GtkWidget* realized) {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(realized));
        if (!surface || !GDK_IS_TOPLEVEL(surface))
            return;
        auto weak = std::make_shared<WeakObject>(realized);
        connect_signal<void(GdkSurface*, GParamSpec*)>(surface, "notify::state", [weak](GdkSurface*, GParamSpec*) {
            gpointer alive = weak->get();
            if (!alive)
                return;
            sync_window_state(GTK_WINDOW(alive), false);
            g_object_unref(alive);
        });
    });
    return { window, fixed, header };
}

} // namespace qel_toolkit_gtk
