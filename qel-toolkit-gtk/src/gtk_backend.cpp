// The backend the tree calls, made from the shell, the widgets and the services: it stands above those folders, and
// none of them includes it.
#include "qel_base/debug_quote.hpp"
#include "qel_base/log.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_spec/capture.hpp"
#include "qel_toolkit_gtk/accessibility.hpp"
#include "qel_toolkit_gtk/gestures.hpp"
#include "qel_toolkit_gtk/input_handlers.hpp"
#include "qel_toolkit_gtk/lists.hpp"
#include "qel_toolkit_gtk/menus.hpp"
#include "qel_toolkit_gtk/nav_views.hpp"
#include "qel_toolkit_gtk/panes.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/qel_cell.hpp"
#include "qel_toolkit_gtk/qel_fixed.hpp"
#include "qel_toolkit_gtk/registries.hpp"
#include "qel_toolkit_gtk/shell.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/toolbar.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"
#include "qel_toolkit_gtk/transfer_drop.hpp"
#include "qel_toolkit_gtk/tray.hpp"
#include "qel_toolkit_gtk/widgets.hpp"
#include "qel_toolkit_gtk/windows.hpp"
#include "services/service_backend.hpp"
#include "shell/dialog_windows.hpp"
#include "widgets/widget_backend.hpp"

#include <dlfcn.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace qel_toolkit_gtk {

using qel_core::layout::ProposedSize;
using qel_core::layout::Size;
using namespace qel_core::tree;

namespace {

using qel_core::tree::Cursor;
using qel_core::tree::PresentationMode;
using qel_core::tree::TrayDescription;

// Lends the raw pointer for the length of a call. The reference stays with `ref`, so nothing here
// may unref the result or keep it after `ref` is gone.
GtkWidget* as_widget(const WidgetRef& ref)
{
    return ref.gtk();
}

// A property of the default settings object, set when the value converts to the property's type without change.
void apply_toolkit_setting(const AppSetting& setting)
{
    // The settings object belongs to the default display, so it is null without one. That case
    // takes the same path as an unknown or read-only property: a warning, and nothing is set.
    GtkSettings* settings = gtk_settings_get_default();
    GParamSpec* spec
        = settings ? g_object_class_find_property(G_OBJECT_GET_CLASS(settings), setting.name.c_str()) : nullptr;
    if (!spec || !(spec->flags & G_PARAM_WRITABLE)) {
        QEL_LOG_WARN(shell_log_target, "app setting {} is not a toolkit setting; ignored", qel::quoted(setting.name));
        return;
    }
    // The value is first boxed in the GLib type closest to what the setting holds, and GLib then
    // converts it to the property's own type. That way one piece of code serves whatever type the
    // property has.
    GValue given = G_VALUE_INIT;
    std::visit(
        [&]<typename T>(const T& value) {
            if constexpr (std::is_same_v<T, bool>) {
                g_value_init(&given, G_TYPE_BOOLEAN);
                g_value_set_boolean(&given, value);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                g_value_init(&given, G_TYPE_INT64);
                g_value_set_int64(&given, value);
            } else if constexpr (std::is_same_v<T, double>) {
                g_value_init(&given, G_TYPE_DOUBLE);
                g_value_set_double(&given, value);
            } else {
                g_value_init(&given, G_TYPE_STRING);
                g_value_set_string(&given, value.c_str());
            }
        },
        setting.value);
    // Initialised with the property's type before the conversion, because g_value_transform writes
    // into a value that already has its type. It also makes the unset at the end valid when the
    // conversion was not made.
    GValue wanted = G_VALUE_INIT;
    g_value_init(&wanted, spec->value_type);
    // A value the property would have to clamp or reinterpret is refused rather than applied changed.
    bool taken = g_value_type_transformable(G_VALUE_TYPE(&given), spec->value_type)
        && g_value_transform(&given, &wanted) && !g_param_value_validate(spec, &wanted);
    // The three tests run left to right and each needs the one before: the types must be
    // convertible, the conversion must succeed, and only then is there a value to validate.
    // g_param_value_validate returns true when it had to alter the value, hence the negation: a
    // number above the property's maximum is altered to fit, so it is refused with the warning.
    if (taken)
        g_object_set_property(G_OBJECT(settings), setting.name.c_str(), &wanted);
    else
        QEL_LOG_WARN(shell_log_target, "app setting {} takes a value of type {}; the value given is refused",
            qel::quoted(setting.name), g_type_name(spec->value_type));
    g_value_unset(&wanted);
    g_value_unset(&given);
}

// One table for every view: a key names the view's table it belongs to.
WidgetRegistry<RowHostKey>& row_host_key_table()
{
    // One table per thread: a key put on one thread is not found from another, so the store has to
    // be used from the thread that owns the widgets.
    static thread_local WidgetRegistry<RowHostKey> registry;
    return registry;
}

// Holds no data of its own: every instance reads and writes the same table of the calling thread,
// so `row_host_keys` can hand out a new instance for each call and the keys are still there.
class WidgetRowHostKeys final : public RowHostKeyStore {
public:
    std::optional<RowHostKey> get(const WidgetRef& host) const override
    {
        return host ? row_host_key_table().get(host.gtk()) : std::nullopt;
    }
    // Passing no key removes the host's entry, so a later `get` answers none. A null host is
    // ignored, as `get` answers none for it.
    void put(const WidgetRef& host, std::optional<RowHostKey> key) override
    {
        if (!host)
            return;
        if (key)
            row_host_key_table().insert(host.gtk(), *key);
        else
            row_host_key_table().remove(host.gtk());
    }
};

// Rounds before converting, as a plain conversion to int would cut the fraction off: 99.6 becomes
// 100, not 99. Halves go away from zero, so 12.5 becomes 13. Frames, measured widths and window
// sizes all go through here, so they round alike.
int size_request_of(double value)
{
    return qel::saturating_cast<int>(std::round(value));
}

// Marks a size request that carries a frame (where the widget's parent holds no frames, or it has no parent yet), so
// that it can be taken back once the widget lies in a container that holds its frame.
GQuark frame_request_quark()
{
    // g_quark_from_static_string keeps the pointer rather than a copy, so the name has to be a
    // literal that lives as long as the process.
    static const GQuark quark = g_quark_from_static_string("qel-frame-request");
    return quark;
}

// Sets the request and the mark together. The mark is what lets `take_frame_request` tell a
// request made here from one the widget's own code made, which must stay.
void request_frame(GtkWidget* widget, const Rect& frame)
{
    gtk_widget_set_size_request(widget, size_request_of(frame.width), size_request_of(frame.height));
    g_object_set_qdata(G_OBJECT(widget), frame_request_quark(), GINT_TO_POINTER(1));
}

// The frame's size the widget carried as its size request, which it no longer asks for; none when it carried none.
std::optional<std::pair<int, int>> take_frame_request(GtkWidget* widget)
{
    // Without the mark the widget's size request is not ours and is left as it is. Clearing the
    // mark below means a second call answers none until `request_frame` runs again.
    if (!g_object_get_qdata(G_OBJECT(widget), frame_request_quark()))
        return std::nullopt;
    g_object_set_qdata(G_OBJECT(widget), frame_request_quark(), nullptr);
    int width = -1, height = -1;
    // The size has to be read before the next line resets it: -1 in both directions means no
    // request, and the widget then measures by its own content again.
    gtk_widget_get_size_request(widget, &width, &height);
    gtk_widget_set_size_request(widget, -1, -1);
    return std::pair(width, height);
}

// Turns the tree's calls into toolkit calls. A node's widget is built by `realise_node`, attached
// by `insert_child_widget`, given its frame by `place_widget` and let go by `release_widget`.
// Calls about a window arrive with the window's content widget, not the window: the methods ask
// for a dialog window first, then `window_of`. The shell record is shared with the rest of the
// shell and holds the open windows, the main content and the renderers; the toolkit state keeps
// placed origins and the last active window.
class GtkBackend final : public Backend {
public:
    explicit GtkBackend(std::shared_ptr<ShellRecord> shell)
        : m_shell(std::move(shell))
    {
        // The tray's availability is asked without waiting: find it out now, before the first question.
        start_tray_probe();
    }

    // The tray goes with the backend: destroying the backend stops it, also when it was installed
    // through `install_tray`.
    ~GtkBackend() override { stop_tray(); }

    // The renderer registered for the kind builds the widget, and the returned reference keeps it
    // alive until the tree drops its last copy.
    WidgetRef realise_node(std::string_view kind, qel::ErasedRef props, uint64_t node) override
    {
        return widget_ref(build_node_widget(m_shell->renderers, kind, props, node));
    }

    // Tries the parents with their own way of holding children first, then the two frame-holding
    // containers. `position` matters only to the first group; a fixed container or a cell takes
    // the child after those it has. With any other parent the child stays unattached.
    void insert_child_widget(const WidgetRef& parent_ref, const WidgetRef& child_ref, uint64_t position) override
    {
        // A dialog window is built when its root first gets content.
        if (auto dialog = find_dialog_window(as_widget(parent_ref)))
            build_dialog_content(dialog, m_shell->menu_actions.get());
        // Either call answers true when it took the child, and the child must then not be attached
        // a second time below.
        if (container_attach_child(as_widget(parent_ref), as_widget(child_ref), position)
            || pane_pair_attach_child(as_widget(parent_ref), as_widget(child_ref), position))
            return;
        // The parent the tree names may be a scroller around the container that really holds the
        // children, so the child goes into the inner one. `remove_child_widget` has to unwrap in
        // the same way, or it would look for the child in the wrong parent.
        GtkWidget* parent = unwrap_scrolled_child(as_widget(parent_ref));
        GtkWidget* child = as_widget(child_ref);
        // The native order is the order of insertion; frames come from the next layout pass.
        if (is_qel_fixed(parent)) {
            // Example: a child placed at 200 by 40 while it had no parent carries a marked size
            // request of 200 by 40. Here it is put at 0, 0, the request is taken back to -1 by -1,
            // and the container records 200 by 40 as the child's size.
            qel_fixed_put(parent, child, 0, 0);
            // A frame given before the widget had this parent is held by the container from now on.
            if (auto size = take_frame_request(child))
                qel_fixed_set_child_size(parent, child, size->first, size->second);
        } else if (is_qel_cell(parent))
            gtk_widget_set_parent(child, parent);
    }

    // Undoes `insert_child_widget` by the same tests in the same order, so a child leaves through
    // the kind of parent that took it. Only the attachment ends here; `release_widget` does the
    // rest of the teardown.
    void remove_child_widget(const WidgetRef& parent_ref, const WidgetRef& child_ref) override
    {
        if (container_detach_child(as_widget(parent_ref), as_widget(child_ref))
            || pane_pair_detach_child(as_widget(parent_ref), as_widget(child_ref)))
            return;
        GtkWidget* parent = unwrap_scrolled_child(as_widget(parent_ref));
        GtkWidget* child = as_widget(child_ref);
        if (is_qel_fixed(parent)) {
            qel_fixed_remove(parent, child);
        } else if (is_qel_cell(parent)) {
            cell_remove_child(parent, child);
        }
    }

    // Three cases: a cell takes the whole frame, a fixed container takes position and size
    // separately, and any other parent, or none, gets only the size, as a marked request. The
    // animation is not used, so the frame applies at once.
    void place_widget(const WidgetRef& ref, const Rect& frame, const Animation&) override
    {
        GtkWidget* widget = as_widget(ref);
        ToolkitState& state = toolkit_state();
        // Widgets the toolkit positions itself, and covers while shown, keep their place: a frame
        // from the layout pass would pull them out of it.
        if (state.natively_placed.contains(widget) || is_shown_cover(widget))
            return;
        GtkWidget* parent = gtk_widget_get_parent(widget);
        if (parent && is_qel_cell(parent)) {
            // Only the origin is remembered, in the container's coordinates. It is kept for both
            // kinds of container, so both branches must update it whenever they move the widget.
            state.placed_frames.insert(widget, { float(frame.x), float(frame.y) });
            qel_cell_set_frame(parent, widget, { frame.x, frame.y, frame.width, frame.height });
            return;
        }
        // The frame's size is the container's to hold: as the widget's size request, it would count in the widget's
        // own measurement, and text made shorter would never make it narrower.
        if (is_qel_fixed(parent)) {
            // Drops a request left from a time when the widget had another kind of parent or none.
            // If it stayed, it would act as a minimum and the widget could not become smaller than
            // that old frame. The returned size is not needed, as the new one is set below.
            take_frame_request(widget);
            state.placed_frames.insert(widget, { float(frame.x), float(frame.y) });
            fixed_move_child(parent, widget, frame.x, frame.y);
            qel_fixed_set_child_size(parent, widget, size_request_of(frame.width), size_request_of(frame.height));
            return;
        }
        request_frame(widget, frame);
    }

    // Order matters: windows with this content go first, then a dialog window, then the widget is
    // reported as released, and last it is taken out of whatever parent it still has. `ref` is
    // taken by value and keeps the widget alive through all of it.
    void release_widget(WidgetRef ref) override
    {
        GtkWidget* widget = as_widget(ref);
        if (!widget)
            return;
        // Windows whose content this is go with it.
        std::vector<OpenWindow> closing;
        // The entries leave the shell's list before any window is destroyed, so code that runs
        // during the destruction and goes through the list no longer meets a window that is going
        // away.
        std::erase_if(m_shell->windows, [&](OpenWindow& entry) {
            if (entry.content.get() != widget)
                return false;
            closing.push_back(std::move(entry));
            return true;
        });
        for (OpenWindow& open : closing) {
            // Reported while the window still exists, since the call gets its pointer; the
            // destruction comes after.
            notify_widget_released(open.window.get());
            gtk_window_destroy(open.window.get());
        }
        // Drops the list's references to the windows and their content now, before the rest of the
        // teardown. The widget itself lives on through `ref`.
        closing.clear();
        if (auto dialog = find_dialog_window(widget))
            release_dialog_window(dialog);
        notify_widget_released(widget);
        // Asked only now, because closing the windows and the dialog above may already have
        // changed the parent. Each kind of parent needs its own removal call, as it keeps its own
        // record of its children.
        GtkWidget* parent = gtk_widget_get_parent(widget);
        if (parent && ADW_IS_VIEW_STACK(parent))
            adw_view_stack_remove(ADW_VIEW_STACK(parent), widget);
        else if (is_qel_fixed(parent))
            qel_fixed_remove(parent, widget);
        else if (parent && is_qel_cell(parent))
            cell_remove_child(parent, widget);
        // The caller's reference goes with `ref`.
    }

    void unmount_renderer(std::string_view kind, const WidgetRef& widget) override
    {
        // The unmount hook is optional: a kind without a renderer, or a renderer without the hook,
        // has nothing to undo.
        if (const RendererEntry* entry = m_shell->renderers.find(kind); entry && entry->unmount)
            entry->unmount(as_widget(widget));
    }

    Size measure_widget(const WidgetRef& ref, std::string_view kind, const ProposedSize& proposal) override
    {
        return measure_node_widget(m_shell->renderers, as_widget(ref), kind, proposal);
    }

    // Answers the distance from the widget's top to its natural baseline when it is laid out at
    // this width. The height is not used.
    std::optional<double> widget_baseline(const WidgetRef& ref, double width, double) override
    {
        // The baselines start at -1, which is also what the toolkit reports for a widget without
        // one, such as one that shows no text. That becomes none rather than a baseline at 0.
        int min_h = 0, nat_h = 0, min_b = -1, nat_b = -1;
        gtk_widget_measure(
            as_widget(ref), GTK_ORIENTATION_VERTICAL, size_request_of(width), &min_h, &nat_h, &min_b, &nat_b);
        if (nat_b < 0)
            return std::nullopt;
        return double(nat_b);
    }

    void set_widget_content_size(const WidgetRef& ref, double width, double height) override
    {
        GtkWidget* widget = as_widget(ref);
        GtkWidget* content = unwrap_scrolled_child(widget);
        // When unwrapping gives back the widget itself there is no scroller, and the call does
        // nothing: forcing the size on a plain widget would override its layout. Inside a scroller
        // the request sets how far the content extends.
        if (content != widget)
            gtk_widget_set_size_request(content, size_request_of(width), size_request_of(height));
    }

    void apply_widget_update(
        const WidgetRef& ref, std::string_view kind, qel::ErasedBox& value, const Animation&) override
    {
        // The qualification is needed: inside the class the bare name finds this method, not the
        // free function that does the work. Other methods here that share a name with a free
        // function do the same.
        if (qel_toolkit_gtk::apply_widget_update(m_shell->renderers, as_widget(ref), kind, value))
            return;
        // Once per kind and value type: a value the widget cannot show is a fault of whoever sent it, and later
        // ones of the same pair would only repeat it.
        std::string_view type = value.type().name();
        // The insertion reports whether the pair is new, so test and record are one step. A second
        // value of the same type for the same kind is dropped silently, while another type for
        // that kind warns once more.
        if (m_unrecognised.emplace(std::string(kind), std::string(type)).second)
            QEL_LOG_WARN(shell_log_target,
                "a {} node was given a value of type {}, which its widget does not take; "
                "the value is dropped",
                kind, type);
    }

    void set_widget_opacity(const WidgetRef& ref, double opacity, const Animation& animation) override
    {
        widget_set_opacity(as_widget(ref), opacity, animation);
    }

    void set_widget_visible(const WidgetRef& ref, bool visible) override
    {
        // A window root's visibility is its window's: hiding only the content would leave an empty window.
        GtkWidget* widget = as_widget(ref);
        // The dialog is asked for first because a dialog's content is not in the shell's window
        // list, so `window_of` would not find it and only the content would be hidden.
        if (auto dialog = find_dialog_window(widget)) {
            set_dialog_visible(dialog, visible);
            return;
        }
        if (GtkWindow* window = window_of(widget)) {
            apply_window_update(window, window_update::Visible { visible });
            return;
        }
        gtk_widget_set_visible(widget, visible);
    }

    // Widgets: forwarded to the widget code.
    void set_widget_transform(const WidgetRef& ref, const NodeTransform& transform, const Animation& animation,
        double width, double height) override
    {
        widget_set_transform(as_widget(ref), transform, animation, width, height);
    }
    // The width and height are not used: the drawing commands go to the widget without them.
    void set_widget_drawing(const WidgetRef& ref, const DrawingCommands& commands, double, double) override
    {
        widget_set_drawing(as_widget(ref), commands);
    }
    WidgetRef configure_entry(const WidgetRef& ref, const TextEntrySettings& settings) override
    {
        return widget_ref(qel_toolkit_gtk::configure_entry(as_widget(ref), settings));
    }
    std::optional<TickRegistration> add_tick_callback(
        const WidgetRef& ref, std::move_only_function<void()> callback) override
    {
        return qel_toolkit_gtk::add_tick_callback(as_widget(ref), std::move(callback));
    }

    // Changes a label in place and ignores other widgets. The answer is a null reference in both
    // cases.
    WidgetRef set_label_selectable(const WidgetRef& ref, bool selectable) override
    {
        if (GTK_IS_LABEL(as_widget(ref)))
            gtk_label_set_selectable(GTK_LABEL(as_widget(ref)), selectable);
        return nullptr;
    }

    NativeState read_native_state(const WidgetRef& ref, std::string_view) override
    {
        return services::read_native_state(as_widget(ref));
    }

    void apply_accessibility(const WidgetRef& ref, const AccessibleProps& props) override
    {
        accessible_apply(as_widget(ref), props);
    }

    // Spoken through the main content, whichever window is active.
    void announce(std::string_view text, qel_core::tree::AnnouncePriority priority) override
    {
        accessible_announce(m_shell->main_content, text, priority);
    }

    bool style_is_dark() override { return adw_style_manager_get_dark(adw_style_manager_get_default()); }

    bool toolkit_animations_enabled() override
    {
        GtkSettings* settings = gtk_settings_get_default();
        // Without a display there are no settings to ask, and animations count as enabled, as they
        // do in `enabled` before the property is read.
        if (!settings)
            return true;
        gboolean enabled = TRUE;
        g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
        return enabled;
    }

    void apply_color_scheme(qel_core::tree::ColorScheme scheme) override
    {
        using qel_core::tree::ColorScheme;
        // Light and dark are forced over the desktop's preference; any other value returns the
        // choice to the desktop.
        AdwColorScheme value = scheme == ColorScheme::Light ? ADW_COLOR_SCHEME_FORCE_LIGHT
            : scheme == ColorScheme::Dark                   ? ADW_COLOR_SCHEME_FORCE_DARK
                                                            : ADW_COLOR_SCHEME_DEFAULT;
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), value);
    }

    void apply_app_setting(const AppSetting& setting) override { apply_toolkit_setting(setting); }

    // Has three outcomes: no application, a dialog window over a parent, or a window of its own. A
    // style other than `Application` asks for a dialog, but a dialog needs a parent; when none is
    // found it is built as an ordinary window that cannot be resized.
    OpenWindowAnswer open_window(
        uint64_t root, const WindowOptions& options, qel_core::tree::WindowStyle style) override
    {
        if (!m_shell->application)
            return NoApplication {};
        bool modal = style != qel_core::tree::WindowStyle::Application;
        GtkWindow* parent = modal ? find_parent_window() : nullptr;
        if (parent) {
            // The dialog's content starts as an empty fixed container, and its children arrive
            // later through `insert_child_widget`, which builds the dialog's content first. This
            // path does not add to the shell's window list, which is why the other methods ask for
            // a dialog separately.
            WidgetRef content = widget_ref(qel_fixed_new());
            open_dialog_window(as_widget(content), parent, root, options, style, m_shell->menu_actions.get());
            return WindowContent { std::move(content) };
        }
        WindowParts parts = build_main_window(m_shell->application, options, true, root);
        // An overlay title bar is drawn over the content, so its height is reported as the top
        // inset of the window's root. With a bar of 46 the insets are 46, 0, 0, 0. This happens
        // before the window is shown.
        if (auto inset = overlay_title_bar_height(parts.window)) {
            QEL_LOG_DEBUG(shell_log_target, "gtk: overlay title bar inset {}", *inset);
            qel_core::ambient::set_window_safe_area(NodeId::from_word(root), { *inset, 0, 0, 0 });
        }
        if (modal)
            gtk_window_set_resizable(parts.window, FALSE);
        // Only tells the tree. Returning FALSE lets the toolkit go on and close the window, so a
        // listener cannot keep it open through this event. The handler captures the root's number
        // and not the backend, so it does not depend on the backend's lifetime.
        connect_signal<gboolean(GtkWindow*)>(parts.window, "close-request", gboolean(FALSE), [root](GtkWindow*) {
            toolkit_dispatch_event(root, event::CloseRequest {});
            return gboolean(FALSE);
        });
        connect_signal<void(GtkWindow*, GParamSpec*)>(
            parts.window, "notify::is-active", [root](GtkWindow* window, GParamSpec*) {
                // Remembered only on becoming active and kept when activity is lost, so that
                // `find_parent_window` still has a window to offer while none is active. The event
                // goes out for both changes.
                if (gtk_window_is_active(window))
                    toolkit_state().main_window.set(window);
                toolkit_dispatch_event(root, event::WindowActive { uint8_t(gtk_window_is_active(window) ? 1 : 0) });
            });
        add_window_menu_bar(*m_shell, parts.window);
        if (!options.hidden)
            present_unfocused(parts.window);
        // The list holds its own references to window and content until `release_widget` removes
        // the entry. New entries go at the end, and `find_parent_window` relies on that to prefer
        // the newest. A hidden window is listed too, so it can be shown later.
        m_shell->windows.push_back(
            { GObjectPtr<GtkWindow>::ref(parts.window), GObjectPtr<GtkWidget>::ref(parts.content) });
        return WindowContent { widget_ref(parts.content) };
    }

    void close_window(const WidgetRef& ref) override
    {
        GtkWidget* content = as_widget(ref);
        if (auto dialog = find_dialog_window(content)) {
            close_dialog_window(dialog);
            return;
        }
        // Asks the window to close the way its close button does, so the close-request handler
        // runs and the tree hears of it. The entry in the window list stays until the content is
        // released.
        if (GtkWindow* window = window_of(content))
            gtk_window_close(window);
    }

    void raise_window(const WidgetRef& ref) override
    {
        if (auto dialog = find_dialog_window(as_widget(ref))) {
            raise_dialog_window(*dialog);
            return;
        }
        if (GtkWindow* window = window_of(as_widget(ref)))
            gtk_window_present(window);
    }

    void set_window_title(const WidgetRef& ref, std::string_view title) override
    {
        if (auto dialog = find_dialog_window(as_widget(ref))) {
            set_dialog_title(*dialog, std::string(title));
            return;
        }
        // Copied into a string because the toolkit expects a terminating zero, which a string_view
        // does not promise.
        if (GtkWindow* window = window_of(as_widget(ref)))
            gtk_window_set_title(window, std::string(title).c_str());
    }

    void set_default_size(const WidgetRef& ref, double width, double height) override
    {
        if (auto dialog = find_dialog_window(as_widget(ref))) {
            set_dialog_content_size(*dialog, width, height);
            return;
        }
        GtkWindow* window = window_of(as_widget(ref));
        if (!window)
            return;
        // The content size asked for lies below an overlay title bar drawn over the content.
        double title_bar = overlay_title_bar_height(window).value_or(0);
        // The title bar's height is added so that the content gets what was asked: 600 with a bar
        // of 46 makes a window 646 high. A height that is not a number counts as 0, which leaves
        // the bar's height alone; without an overlay bar nothing is added.
        gtk_window_set_default_size(
            window, size_request_of(width), size_request_of((std::isnan(height) ? 0 : height) + title_bar));
    }

    void quit_application() override
    {
        if (m_shell->application)
            g_application_quit(G_APPLICATION(m_shell->application));
    }

    void hold_application(bool hold) override
    {
        set_application_hold(hold, m_shell->application ? G_APPLICATION(m_shell->application) : nullptr);
    }

    // Starts the default application for the URI. A failure ends here: the error is freed, as its
    // receiver must do, and the caller is not told.
    void open_uri(std::string_view uri) override
    {
        GError* error = nullptr;
        g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, &error);
        if (error)
            g_error_free(error);
    }

    std::vector<MonitorRecord> monitors() override
    {
        std::vector<MonitorRecord> out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display)
            return out;
        GListModel* list = gdk_display_get_monitors(display);
        guint index = 0;
        for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
            // The item is held for the length of the loop body, which keeps the monitor and the
            // strings read from it valid until they are copied into the record.
            GObjectPtr<GObject> item = list_model_item(list, i);
            if (GDK_IS_MONITOR(item.get())) {
                GdkMonitor* monitor = GDK_MONITOR(item.get());
                GdkRectangle geometry;
                gdk_monitor_get_geometry(monitor, &geometry);
                MonitorRecord record;
                record.geometry
                    = { double(geometry.x), double(geometry.y), double(geometry.width), double(geometry.height) };
                record.scale = gdk_monitor_get_scale_factor(monitor);
                const char* connector = gdk_monitor_get_connector(monitor);
                // A monitor without a connector name gets its number among the monitors listed so
                // far, so the first becomes "0". `index` counts monitors only, not other items of
                // the list.
                record.connector = connector ? connector : std::to_string(index);
                if (const char* model = gdk_monitor_get_model(monitor))
                    record.model = model;
                // GTK 4.8 has no monitor description (4.10); the model stands in for it.
                record.description = record.model;
                out.push_back(std::move(record));
                ++index;
            }
        }
        return out;
    }

    // Captures the whole window around the main content, title bar included, not just the content.
    // Without a main content, or while it is in no window, the answer is an error text.
    ImageResult capture_main_window() override
    {
        if (!m_shell->main_content)
            return std::unexpected(std::string("no window"));
        GtkRoot* root = gtk_widget_get_root(m_shell->main_content);
        if (!root)
            return std::unexpected(std::string("no window root"));
        return capture_widget_png(GTK_WIDGET(root));
    }

    ImageResult capture_root() override { return capture_main_window(); }

    ImageResult capture_widget(const WidgetRef& ref) override { return capture_node_widget(as_widget(ref)); }

    bool runtime_feature(qel_core::tree::Feature feature) override
    {
        using qel_core::tree::Feature;
        switch (feature) {
        case Feature::Announce:
            // Looked up at run time instead of being linked, so the program also starts with a GTK
            // that lacks the function; the feature then simply reports as absent.
            return dlsym(RTLD_DEFAULT, "gtk_accessible_announce") != nullptr;
        case Feature::TransparentWindow: {
            GdkDisplay* display = gdk_display_get_default();
            // Transparency needs both: a display that carries an alpha channel and a compositor
            // that blends it with what lies behind.
            return display && gdk_display_is_composited(display) && gdk_display_is_rgba(display);
        }
        case Feature::StatusItem:
            return status_items_available();
        // A feature not named above reports as absent, so one added to the enumeration stays off
        // here until it gets a case.
        default:
            return false;
        }
    }

    // Queries, capture and export.
    std::expected<void, std::string> after_next_paint(const WidgetRef& ref, uint32_t request) override
    {
        return services::after_next_paint(as_widget(ref), m_shell->main_content, request);
    }
    void decode_image(uint64_t request_id, uint64_t handle, ImageBytes bytes) override
    {
        services::decode_image(request_id, handle, std::move(bytes));
    }
    void render_canvas_bitmap(uint64_t request_id, uint64_t handle, const DrawingCommands& drawing, double width,
        double height, double scale) override
    {
        services::render_canvas_bitmap(request_id, handle, drawing, width, height, scale);
    }
    std::optional<ImageInfo> image_info(uint64_t handle) override { return services::image_info(handle); }
    void release_image(uint64_t handle) override { services::release_image(handle); }
    void export_image(uint64_t request_id, uint64_t handle, const ImageExportOptions& options) override
    {
        services::export_image(request_id, handle, options);
    }
    void export_pdf(uint64_t request_id, const PdfDocument& document) override
    {
        services::export_pdf(request_id, document);
    }
    std::vector<FontFamily> font_families() override { return services::font_families(); }
    std::shared_ptr<FontMetrics> font_metrics(std::string_view text, const FontDescription& font) override
    {
        return services::font_metrics(text, font);
    }
    void store_list_source(const WidgetRef& ref, std::shared_ptr<const ListRowSource> source) override
    {
        list_install_row_source(as_widget(ref), std::move(source));
    }
    void store_tree_source(const WidgetRef& ref, std::shared_ptr<const TreeRowSource> source) override
    {
        tree_install_row_source(as_widget(ref), std::move(source));
    }
    std::shared_ptr<RowHostKeyStore> row_host_keys() override { return std::make_shared<WidgetRowHostKeys>(); }
    bool toggle_sidebar(const WidgetRef& ref) override { return toggle_split_sidebar(as_widget(ref)); }

    void attach_gesture(const WidgetRef& ref, uint64_t node, qel_core::tree::GestureKind kind) override
    {
        qel_toolkit_gtk::attach_gesture(as_widget(ref), node, kind);
    }

    void set_focusable(const WidgetRef& ref, uint64_t node, bool on) override
    {
        set_node_focusable(as_widget(ref), node, on);
    }

    void scroll_rect_into_view(const WidgetRef& ref, const Rect& area, bool animate) override
    {
        qel_toolkit_gtk::scroll_rect_into_view(as_widget(ref), area.x, area.y, area.width, area.height, animate);
    }

    void watch_edge_overshoot(const WidgetRef& ref, uint64_t node, uint64_t value) override
    {
        enable_pull_to_refresh(as_widget(ref), node, value);
    }

    void present_window(const WidgetRef& ref, const PresentationMode& mode) override
    {
        // A dialog window has no state of its own to present.
        if (find_dialog_window(as_widget(ref)))
            return;
        GtkWindow* window = window_of(as_widget(ref));
        if (!window)
            return;
        using qel_core::tree::WindowState;
        // In the numbers of the window state reports: 0 normal, 1 minimised, 2 maximised, 3 full screen.
        uint8_t state = mode.full_screen          ? 3
            : mode.mode == WindowState::Maximized ? 2
            : mode.mode == WindowState::Minimized ? 1
                                                  : 0;
        present_window_state(window, state);
    }

    void set_widget_cursor(const WidgetRef& ref, const Cursor& cursor) override
    {
        qel_toolkit_gtk::set_widget_cursor(as_widget(ref), cursor);
    }

    void set_widget_focus(const WidgetRef& ref, bool focused) override
    {
        qel_toolkit_gtk::set_widget_focus(as_widget(ref), focused);
    }

    void set_window_drag_region(const WidgetRef& ref, bool enabled) override
    {
        qel_toolkit_gtk::set_window_drag_region(as_widget(ref), enabled);
    }

    void set_drag_source(const WidgetRef& ref, const ContentProvider& provider) override
    {
        // The provider is copied into the callback, which outlives this call. The content is made
        // when the callback runs, not when the source is attached, so a drag carries the state of
        // that moment; the pointer position plays no part.
        attach_transfer_drag_source(as_widget(ref), [provider](double, double) { return node_transfer(provider); });
    }

    void set_drop_target(const WidgetRef& ref, std::shared_ptr<DropSpec> spec) override
    {
        transfer_drop_target_attach(as_widget(ref), node_drop_target_spec(std::move(spec)));
    }

    bool pack_header_items(const WidgetRef& ref, const HeaderItems& items) override
    {
        return install_header_bar_slots(as_widget(ref), items);
    }

    void apply_toolbar_update(const WidgetRef& ref, const ToolbarItemUpdate& update) override
    {
        route_toolbar_item_update(as_widget(ref), update);
    }

    void install_menu_bar(std::vector<MenuEntry> entries) override
    {
        qel_toolkit_gtk::install_menu_bar(*m_shell, std::move(entries));
    }

    void set_context_menu(const WidgetRef& ref, const std::vector<MenuEntry>& entries) override
    {
        // Passes on a finished list of entries, while `set_context_menu_provider` passes a
        // function that makes them.
        show_popover_menu(as_widget(ref), entries);
    }

    void set_context_menu_provider(const WidgetRef& ref, const MenuFn& provider) override
    {
        qel_toolkit_gtk::set_context_menu_provider(as_widget(ref), provider);
    }

    void set_button_menu(const WidgetRef& ref, const MenuFn& menu) override
    {
        // Only buttons are registered; for other widgets the call does nothing.
        if (GTK_IS_BUTTON(as_widget(ref)))
            button_menu_register(as_widget(ref), { menu, 0 });
    }

    void install_tray(std::shared_ptr<TrayDescription> tray) override
    {
        // A null description does not stop the tray: it starts it with an empty list of items.
        start_tray(tray ? tray->items : std::vector<StatusItem> {});
    }

    void set_launcher_progress(uint64_t kind, double value) override
    {
        // Starts from the values last sent, so the badge count survives a progress change. With a
        // count of 3, kind 2 and value 0.4 give count 3, progress 0.4 and no urgency; kind 4 also
        // sets urgent, and kind 1 clears the progress but leaves the 3.
        set_launcher_props(launcher_with_progress(last_launcher_props(), kind, value));
    }

    void present_alert(uint64_t dialog_id, const qel_core::tree::AlertSpec& alert) override
    {
        // Over the first active window, else the main window.
        GtkWindow* parent = nullptr;
        // The test of `parent` keeps the first active window found although the loop runs on to
        // the end. With no active window and no main window, the alert is presented with a null
        // parent.
        for (const OpenWindow& open : m_shell->windows)
            if (!parent && gtk_window_is_active(open.window.get()))
                parent = open.window.get();
        if (!parent)
            parent = main_window();
        present_alert_dialog(parent, dialog_id, alert.spec);
    }

    void dismiss_dialog(uint64_t dialog_id) override { dismiss_alert_dialog(dialog_id); }

private:
    // Pairs of node kind and value type already warned about. Entries stay for the life of the
    // backend, one per distinct pair.
    std::set<std::pair<std::string, std::string>> m_unrecognised;

    // Finds the window whose root content this widget is, not the window it merely lies in. A
    // widget deeper inside gets null, and that is how `set_widget_visible` tells an ordinary
    // widget from a window's root. Dialog content is not covered, so callers ask for a dialog
    // first.
    GtkWindow* window_of(GtkWidget* content)
    {
        for (const OpenWindow& open : m_shell->windows)
            if (open.content.get() == content)
                return open.window.get();
        // The main content may have no entry in the list, so its window is found through the
        // widget tree. It has none until it is placed in a window.
        if (content == m_shell->main_content) {
            GtkRoot* root = gtk_widget_get_root(content);
            if (root && GTK_IS_WINDOW(root))
                return GTK_WINDOW(root);
        }
        return nullptr;
    }

    // Null before there is a main content, and while that content is in no window.
    GtkWindow* main_window()
    {
        if (!m_shell->main_content)
            return nullptr;
        GtkRoot* root = gtk_widget_get_root(m_shell->main_content);
        return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
    }

    // Picks the window a dialog should belong to, best guess first: an active opened window, the
    // active main window, the last active one if still visible, the newest visible opened window,
    // and at last the main window even when hidden. Null only when all of these fail, and
    // `open_window` then builds an ordinary window.
    GtkWindow* find_parent_window()
    {
        for (const OpenWindow& open : m_shell->windows)
            if (gtk_window_is_active(open.window.get()))
                return open.window.get();
        GtkWindow* main = main_window();
        if (main && gtk_window_is_active(main))
            return main;
        // The remembered window is still held by the application while visible.
        if (GObjectPtr<GObject> remembered = toolkit_state().main_window.get()) {
            GtkWindow* window = GTK_WINDOW(remembered.get());
            if (gtk_widget_get_visible(GTK_WIDGET(window)))
                return window;
        }
        // Walks backwards because new windows are added at the end, so the most recently opened
        // visible window is found first.
        for (auto it = m_shell->windows.rbegin(); it != m_shell->windows.rend(); ++it)
            if (gtk_widget_get_visible(GTK_WIDGET(it->window.get())))
                return it->window.get();
        return main;
    }

    // Shared with the rest of the shell, so changes others make to the windows, the main content
    // or the renderers are seen here at the next call.
    std::shared_ptr<ShellRecord> m_shell;
};

} // namespace

// Makes a counted reference for the tree out of a toolkit pointer. Two calls for one widget give
// two independent counts, which is fine, as each holds a toolkit reference of its own. A null
// widget gives a null reference.
WidgetRef widget_ref(GtkWidget* widget)
{
    if (!widget)
        return nullptr;
    // The reference is a GObjectPtr's, held by the shared pointer: the last copy drops it.
    auto held = std::make_shared<GObjectPtr<GtkWidget>>(GObjectPtr<GtkWidget>::ref(widget));
    // The result points at the widget but shares ownership of `held`, so copies cost no further
    // toolkit reference and no deleter has to be written for the widget.
    return WidgetRef(std::shared_ptr<GtkWidget>(held, held->get()));
}

// Building the backend already starts the tray probe, and destroying it stops the tray, so its
// lifetime should span the application's use of both.
std::unique_ptr<Backend> make_gtk_backend(std::shared_ptr<ShellRecord> shell)
{
    return std::make_unique<GtkBackend>(std::move(shell));
}

} // namespace qel_toolkit_gtk
