/*
 * Takes the GTK application from font registration to its exit status and builds the main window
 * on the way. run_gtk_application connects the signals and then blocks in GLib's main loop:
 * "startup" applies the style settings, "open" queues documents and activates, and the first
 * "activate" builds the window and passes a ShellRecord to the caller's callback. The renderers
 * and options wait in a PendingMainWindow until that activation. The registry that
 * collect_renderers fills travels the same way and ends up in the ShellRecord. Focus changes,
 * close requests and shutdown leave as events through the toolkit's event handler.
 */
#include "frame_trace.hpp"
#include "window_frames.hpp"

#include "qel_base/log.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/app/open_requests.hpp"
#include "qel_core/thread_state.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_spec/capture.hpp"
#include "qel_spec/resource_roots.hpp"
#include "qel_spec/text_markup.hpp"
#include "qel_toolkit_gtk/assets.hpp"
#include "qel_toolkit_gtk/controls.hpp"
#include "qel_toolkit_gtk/icons.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/shell.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"

#include "qel_spec/process_hooks.hpp"

#include <fmt/ranges.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qel_toolkit_gtk {

using namespace qel_core::tree;

namespace {

// The one value the "activate" handler owns, consumed by the first activation.
struct PendingMainWindow {
    // Guards the fields below: the first activation moves the renderers out, so a second one must
    // not read them.
    bool taken { false };
    RendererRegistry renderers;
    // May be empty; on_activate then still builds and presents the window, without content from a
    // caller.
    ActivateCallback activate;
    WindowOptions options;
};

// Folds ASCII letters only; other bytes must match exactly. The size test comes first because this
// form of std::equal reads as many characters from b as a has.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return g_ascii_tolower(x) == g_ascii_tolower(y);
    });
}

// Warns about each bundled font file whose family Pango does not list for the window.
void app_font_check(GtkWidget* widget)
{
    auto files = qel_spec::app_font_files();
    if (files.empty())
        return;
    PangoFontFamily** list = nullptr;
    int count = 0;
    pango_context_list_families(gtk_widget_get_pango_context(widget), &list, &count);
    // A negative count would turn into a huge size_t, so it is raised to 0 first. The names are
    // copied out, which lets the array be freed on the next line; the families in it belong to
    // Pango.
    std::vector<std::string> families = font_family_names({ list, size_t(std::max(count, 0)) });
    g_free(list);
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        // A file that can't be opened, or whose names can't be read below, is passed over without
        // a warning: only a readable family name can be compared.
        if (!in)
            continue;
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto names = qel_spec::read_font_names(bytes);
        if (!names)
            continue;
        bool found = std::any_of(families.begin(), families.end(),
            [&](const std::string& family) { return ascii_equal_ignoring_case(family, names->family); });
        if (!found)
            QEL_LOG_WARN(toolkit_log_target,
                "bundled font family {} ({}) did not register with Pango — labels using it will fall back to the "
                "default face",
                names->family, path.string());
    }
}

// The application counts as active while at least one of its windows is. An event goes out only
// when that differs from the stored value, so repeated checks with the same answer stay silent.
void check_application_active(GtkApplication* application)
{
    bool active = false;
    for (GList* l = gtk_application_get_windows(application); l; l = l->next)
        active = active || gtk_window_is_active(GTK_WINDOW(l->data));
    ToolkitState& state = toolkit_state();
    bool changed = state.app_active != active;
    // Stored before the dispatch, so a handler that leads back here compares against the new value
    // and doesn't report the change twice.
    state.app_active = active;
    if (changed)
        toolkit_dispatch_event(no_target,
            event::Lifecycle { active ? LifecyclePhase::DidBecomeActive : LifecyclePhase::WillResignActive });
}

// While focus moves between two windows of the application there can be a moment when neither is
// active. Checking from an idle callback looks at the settled state instead. The held reference
// keeps the application alive until the callback has run.
void schedule_activity_check(GtkApplication* application)
{
    post_idle_once([held = GObjectPtr<GtkApplication>::ref(application)] { check_application_active(held.get()); });
}

void on_activate(AdwApplication* application, PendingMainWindow& pending)
{
    if (pending.taken)
        return;
    // Set before any work, since each "open" request activates the application again and must not
    // build a second main window.
    pending.taken = true;
    WindowParts parts = build_main_window(application, pending.options, false, 0);
    GtkWindow* window = parts.window;

    // The header bar's height when the window shows one; an overlay title bar reports none here.
    auto shell_record = toolkit_state().window_shells.get(window);
    // Stays 0 unless the header is in view, and 0 is read below as "no bar to allow for".
    double title_bar = 0;
    if (shell_record && *shell_record && (*shell_record)->header_in_view) {
        int minimum = 0, natural = 0;
        // The natural height with no width constraint (-1). A header that measures under 1 is
        // taken as 47, so a visible bar never counts as absent.
        gtk_widget_measure(parts.header_bar, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr, nullptr);
        title_bar = natural >= 1 ? natural : 0;
        if (title_bar == 0)
            title_bar = 47;
    }
    if (shell_record && *shell_record && (*shell_record)->overlay_title_bar_height) {
        double inset = *(*shell_record)->overlay_title_bar_height;
        QEL_LOG_DEBUG(shell_log_target, "gtk: overlay title bar inset {}", inset);
        // The main window's ambient record does not exist yet: the insets wait for it.
        if (qel_core::core_state_available())
            qel_core::ambient::set_pending_safe_area({ inset, 0, 0, 0 });
    }
    double width = pending.options.width;
    double height = pending.options.height;
    bool capture = qel_spec::capture_scale().has_value();
    // With 800 by 600 requested and a bar of 47, the window's default size becomes 800 by 647,
    // which leaves 600 for the content.
    if (capture && title_bar > 0) {
        // Captures want the content at exactly the requested size: the window grows by its top bar.
        gtk_window_set_default_size(
            window, qel::saturating_cast<int>(width), qel::saturating_cast<int>(height + title_bar));
        // The measured height was an estimate made before the window was laid out. Once the loop
        // runs, the bar's real height replaces it: 50 instead of 47 makes the window 650 high. A
        // height of 0 means the bar has no allocation yet, and the first size stands. The
        // references keep both widgets valid until then.
        post_idle_once([header = GObjectPtr<GtkWidget>::ref(parts.header_bar),
                           held = GObjectPtr<GtkWindow>::ref(window), width, height, used = title_bar] {
            double actual = gtk_widget_get_height(header.get());
            if (actual > 0 && actual != used)
                gtk_window_set_default_size(
                    held.get(), qel::saturating_cast<int>(width), qel::saturating_cast<int>(height + actual));
        });
    }
    app_font_check(GTK_WIDGET(window));
    icon_theme_setup(window);

    // With an event handler installed the framework hears of the request and decides what follows;
    // without one nobody would end the application, so it quits here.
    connect_signal<gboolean(GtkWindow*)>(window, "close-request", gboolean(FALSE), [application](GtkWindow*) {
        if (toolkit_has_event_handler())
            toolkit_dispatch_event(no_target, event::CloseRequest {});
        else
            g_application_quit(G_APPLICATION(application));
        // FALSE lets GTK carry on with its own handling, which closes the window.
        return gboolean(FALSE);
    });

    auto shell = std::make_shared<ShellRecord>();
    shell->application = application;
    shell->main_content = parts.content;
    shell->renderers = std::move(pending.renderers);
    // The height left for content. Without a header, or in a capture where the window was grown
    // instead, it is the full height; otherwise 47 comes off, so 600 gives 553, and a height under
    // 47 gives 0.
    double usable = (title_bar == 0 || capture) ? height : std::max(0.0, height - 47);
    // Runs before the window is presented below, so the caller can put its content in place first.
    if (pending.activate)
        pending.activate(shell, window, usable);

    connect_signal<void(GtkWindow*, GParamSpec*)>(window, "notify::is-active",
        [application](GtkWindow*, GParamSpec*) { schedule_activity_check(GTK_APPLICATION(application)); });
    present_unfocused(window);
}

// Assets compiled into the registered resource bundle, under "/qel/assets/".
std::optional<std::vector<uint8_t>> bundle_asset_reader(std::string_view name)
{
    // The copy is needed because the span only points into the asset's bytes, which are held by
    // the local AssetBytes.
    std::optional<AssetBytes> asset = asset_lookup(name);
    if (!asset)
        return std::nullopt;
    std::span<const uint8_t> data = asset->data();
    return std::vector<uint8_t>(data.begin(), data.end());
}

// Adds the fonts to Fontconfig's current configuration (the null argument). A font that fails is
// logged and the rest still register; app_font_check later compares the result with what Pango
// lists.
void register_fonts()
{
    for (const auto& path : qel_spec::app_font_files()) {
        std::string text = path.string();
        // c_str() would end at an embedded NUL and name a different file.
        if (text.find('\0') != std::string::npos)
            continue;
        if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(text.c_str())))
            QEL_LOG_WARN(toolkit_log_target, "could not register bundled font {}", text);
    }
}

} // namespace

// A value that is not valid UTF-8 gives the default id. A variable that is set but empty is
// returned as "", which run_gtk_application treats as having no id.
std::string application_id()
{
    const char* id = std::getenv("QEL_APP_ID");
    if (id && g_utf8_validate(id, -1, nullptr))
        return id;
    return std::string(default_app_id);
}

std::vector<std::string> font_family_names(std::span<PangoFontFamily* const> families)
{
    std::vector<std::string> names;
    for (PangoFontFamily* family : families)
        names.emplace_back(pango_font_family_get_name(family));
    return names;
}

FontFaceEntry font_face_entry(std::string_view name, int pango_weight, PangoStyle style)
{
    FontFaceEntry entry;
    // Clamped before the narrowing to uint16_t: a weight of 1000 becomes 900, and a negative one
    // becomes 100 instead of wrapping around.
    entry.weight = qel_spec::font_weight_step(uint16_t(std::clamp(pango_weight, 100, 900)));
    // Oblique counts as italic too.
    entry.italic = style != PANGO_STYLE_NORMAL;
    entry.name = name.empty() ? qel_spec::font_face_name(entry.weight, entry.italic) : std::string(name);
    return entry;
}

std::vector<FontFaceEntry> font_face_entries(std::span<PangoFontFace* const> faces)
{
    std::vector<FontFaceEntry> entries;
    for (PangoFontFace* face : faces) {
        // The description is a new object owned by this loop, so it is freed after its weight and
        // style are read. The face name belongs to the face and is not freed.
        PangoFontDescription* description = pango_font_face_describe(face);
        const char* name = pango_font_face_get_face_name(face);
        // A null name becomes "", for which font_face_entry makes up a name from the weight and
        // slant.
        entries.push_back(font_face_entry(name ? name : "", int(pango_font_description_get_weight(description)),
            pango_font_description_get_style(description)));
        pango_font_description_free(description);
    }
    return entries;
}

std::vector<std::string> file_uris(std::span<GFile* const> files)
{
    std::vector<std::string> uris;
    for (GFile* file : files) {
        char* uri = g_file_get_uri(file);
        // A missing URI becomes an empty string, so the result keeps one entry per file, in the
        // same order. The string GIO returns is ours to free once copied.
        uris.emplace_back(uri ? uri : "");
        g_free(uri);
    }
    return uris;
}

// The first entry stands for the program name. The "--" ends option parsing, so a document called
// "-draft.txt" arrives as a file and not as an option. Without items there is no "--" either, and
// GLib activates the application instead of opening files.
std::vector<std::string> gtk_command_line(const std::vector<std::string>& items)
{
    std::vector<std::string> args { "qel" };
    if (!items.empty()) {
        args.emplace_back("--");
        args.insert(args.end(), items.begin(), items.end());
    }
    return args;
}

void style_setup(AdwApplication*)
{
    const char* script = std::getenv("QEL_SCRIPT");
    GtkSettings* settings = gtk_settings_get_default();
    // Written before the notify handler below is connected, so this change doesn't set off a
    // reduce-motion refresh.
    if (settings && ((script && *script) || qel_core::ambient::reduce_motion_forced()))
        g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);

    // Both changes can come from a tree operation (a colour scheme or a setting the tree applies): the framework's
    // refresh, which asks the tree, then waits until the tree is free again.
    AdwStyleManager* manager = adw_style_manager_get_default();
    // Connected before QEL_THEME is applied further down, so a forced scheme that flips the
    // appearance is handled here as well.
    connect_signal<void(AdwStyleManager*, GParamSpec*)>(manager, "notify::dark", [](AdwStyleManager*, GParamSpec*) {
        // Pictures in the theme's ink change colour with the appearance; the framework hears of it after.
        refresh_theme_tinted_images();
        qel_core::tree::run_or_defer([] { qel_core::tree::refresh_dark_appearance(); });
    });
    if (settings)
        connect_signal<void(GtkSettings*, GParamSpec*)>(
            settings, "notify::gtk-enable-animations", [](GtkSettings*, GParamSpec*) {
                qel_core::tree::run_or_defer([] { qel_core::ambient::refresh_reduce_motion(); });
            });

    const char* theme = std::getenv("QEL_THEME");
    // Only the exact words "light" and "dark" force a scheme; other values leave the style manager
    // as it is.
    if (theme && g_utf8_validate(theme, -1, nullptr)) {
        if (std::string_view(theme) == "light")
            adw_style_manager_set_color_scheme(manager, ADW_COLOR_SCHEME_FORCE_LIGHT);
        else if (std::string_view(theme) == "dark")
            adw_style_manager_set_color_scheme(manager, ADW_COLOR_SCHEME_FORCE_DARK);
    }

    GObjectPtr<GtkCssProvider> provider = adopt_object(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), "viewport { background-color: @view_bg_color; }", -1);
    if (GdkDisplay* display = gdk_display_get_default()) {
        // The display takes its own reference to the provider, so the local one may go at the end
        // of this function.
        gtk_style_context_add_provider_for_display(
            display, GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        choose_renderer(display);
    }
    install_key_frames();
    trim_heap_when_drawing_stops();
    frame_trace::install();

    if (qel_core::ambient::locale_rtl_cached() == 1)
        gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
}

// Blocks until the application quits. The status is clamped to the range of an exit code: 300
// returns 255 and -1 returns 0.
int run_gtk_application(RendererRegistry renderers, WindowOptions main_window, ActivateCallback activate,
    std::vector<std::string> open_items)
{
    register_fonts();
    std::string id = application_id();
    // The desktop matches a window to its application by the window's class, which GTK takes from the program name:
    // the program goes by its application id, not by the name its command line gives GLib.
    if (!id.empty())
        g_set_prgname(id.c_str());
    // An empty id is no id: GLib rejects "" but runs an application without one.
    GObjectPtr<AdwApplication> owned_application
        = adopt_object(adw_application_new(id.empty() ? nullptr : id.c_str(), G_APPLICATION_HANDLES_OPEN));
    AdwApplication* application = owned_application.get();

    connect_signal<void(GApplication*, GFile**, gint, const char*)>(
        application, "open", [](GApplication* app, GFile** files, gint count, const char*) {
            std::vector<std::string> uris = file_uris({ files, size_t(std::max(count, 0)) });
            QEL_LOG_DEBUG(toolkit_log_target, "gtk: open request {}", fmt::join(uris, ", "));
            // Queued before the activation, so the documents are already waiting when the first
            // activation runs the caller's callback. GLib emits "open" in place of "activate" when
            // it is given files, so the activation has to be asked for here.
            qel_core::app::push_open_requests(uris);
            g_application_activate(app);
        });
    connect_signal<void(AdwApplication*)>(application, "startup", [](AdwApplication* app) { style_setup(app); });

    GObjectPtr<GSimpleAction> quit = adopt_object(g_simple_action_new("quit", nullptr));
    connect_signal<void(GSimpleAction*, GVariant*)>(
        quit.get(), "activate", [app = std::make_shared<WeakObject>(application)](GSimpleAction*, GVariant*) {
            // Weakly: the application holds the action.
            if (GObjectPtr<GObject> alive = app->get())
                g_application_quit(G_APPLICATION(alive.get()));
        });
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit.get()));
    const char* accels[] = { "<Primary>q", nullptr };
    // Actions in the application's own map are addressed with the prefix "app.", hence "app.quit"
    // for the action named "quit".
    gtk_application_set_accels_for_action(GTK_APPLICATION(application), "app.quit", accels);

    // Emitted before g_application_run returns, so the event handler that GtkAppBackend::run
    // clears afterwards can still receive this.
    connect_signal<void(AdwApplication*)>(application, "shutdown",
        [](AdwApplication*) { toolkit_dispatch_event(no_target, event::Lifecycle { LifecyclePhase::WillTerminate }); });

    auto pending = std::make_shared<PendingMainWindow>();
    pending->renderers = std::move(renderers);
    pending->activate = std::move(activate);
    pending->options = std::move(main_window);
    connect_signal<void(AdwApplication*)>(
        application, "activate", [pending](AdwApplication* app) { on_activate(app, *pending); });

    std::vector<std::string> args = gtk_command_line(open_items);
    // These pointers lead into the strings of args, which must stay unchanged and alive until
    // g_application_run returns. The closing null ends the array but is not part of the count
    // passed along.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(application), int(args.size()), argv.data());
    return std::clamp(status, 0, 255);
}

std::span<const RendererFactory> renderer_table()
{
    // The program's renderers join this table as their packages land.
    return controls::control_renderer_factories();
}

// Loads the resource bundle first, if one is named, then calls the factories in table order. A
// bundle that can't be loaded is dropped without a message and no resource reader is set.
RendererRegistry collect_renderers(std::span<const RendererFactory> table)
{
    const char* bundle = std::getenv("QEL_GRESOURCE");
    if (bundle && g_utf8_validate(bundle, -1, nullptr)) {
        GError* error = nullptr;
        if (GResource* resource = g_resource_load(bundle, &error)) {
            g_resources_register(resource);
            // Registration holds its own reference, so the one from loading is released.
            g_resource_unref(resource);
            qel_spec::set_resource_reader(bundle_asset_reader);
        } else {
            g_clear_error(&error);
        }
    }
    RendererRegistry registry;
    for (RendererFactory factory : table) {
        RendererEntry entry = factory();
        // Copied, because the entry that holds the name is moved into the map under it.
        std::string name = entry.name;
        if (registry.entries.contains(name))
            QEL_LOG_WARN("qel_spec", "duplicate renderer for piece kind {} — later registration wins", name);
        registry.entries.insert_or_assign(name, std::move(entry));
    }
    return registry;
}

} // namespace qel_toolkit_gtk
