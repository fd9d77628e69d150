/*
 * Installs a settings model and opens settings, single sections and About. Preferences::install()
 * merges providers into sections, chooses window or route presentation, publishes the model and
 * then registers windows and navigation pages. open() and open_section() fetch the installed model
 * and branch on route_presentation, so they return false until install() has run on the same
 * thread. Under route presentation the current page is held in navigation_path, under window
 * presentation in selected_section.
 */
#include "qel_piece_settings/open.hpp"

#include "qel_base/log.hpp"
#include "qel_core/app/run.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/windows.hpp"
#include "qel_piece_settings/ids.hpp"
#include "qel_piece_settings/pages.hpp"
#include "qel_piece_settings/pieces_support.hpp"
#include "qel_piece_settings/rows.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/texts.hpp"

#include <algorithm>

namespace qel_piece_settings {

namespace tree = qel_core::tree;
namespace windows = qel_core::windows;
using qel_localization_ui::localized_text_new;
using qel_localization_ui::localized_text_resolve;
using namespace qel_pieces;

namespace {

// Read when About is opened, so the panel may be set after Preferences::install(). On a thread
// without one the About callback does nothing.
thread_local std::optional<qel::SharedFn<void(const AboutInfo&)>> s_about_panel;

bool unsupported(tree::Feature feature)
{
    return tree::tree_supports(feature) == tree::FeatureSupport::None;
}

void set_path(const ModelRef& model, NavigationPath path)
{
    model->navigation_path.set(std::move(path));
}

// Building uses a piece up, so a function is kept that makes a fresh piece for each window opened.
qel_core::WindowContentBuilder content_of(qel::SharedFn<PieceBox()> builder)
{
    return qel_core::WindowContentBuilder([builder] { return build_window_content(builder()); });
}

std::string about_name_now(const ModelRef& model)
{
    return model->about ? about_display_name(*model->about) : std::string(fallback_app_name);
}

} // namespace

// Resolves the text anew on each call. The backend name has to match exactly; another name, or no
// registered backend, gives the settings wording.
std::string default_settings_title()
{
    std::optional<std::string> backend = qel_core::app::registered_backend();
    bool desktop = backend && (*backend == "gtk" || *backend == "qt");
    return localized_text_resolve(localized_text_new(desktop ? "qel_preferences" : "qel_settings"));
}

// Opens the page stack in a window. Its title is read once without tracking and so stays as it was
// at opening.
void settings_page_build(const ModelRef& model)
{
    // A preferences window that is already open keeps its current page; otherwise the path is
    // cleared so that the new one starts at the root.
    if (!windows::windows_find_by_key(windows::preferences_window_key))
        set_path(model, {});
    qel_spec::WindowSpec spec = qel_spec::default_app_spec();
    spec.title = qel_core::text_get_untracked(model->title);
    // The check above and the shell's done control find the window by this key.
    spec.window_key = std::string(windows::preferences_window_key);
    windows::open_window_from_spec(
        spec, content_of(qel::SharedFn<PieceBox()>([model] { return settings_shell_build(model, true); })), 1);
}

bool open()
{
    std::optional<ModelRef> model = installed_model();
    if (!model) {
        QEL_LOG_WARN(log_target, "qel-piece-settings: open() before Preferences::install()");
        return false;
    }
    if ((*model)->route_presentation) {
        // The app's own route comes first; the window is the way out when navigation declines.
        if (qel_core::nav::navigate_route("settings"))
            return true;
        settings_page_build(*model);
        return true;
    }
    return windows::open_preferences();
}

// Opens settings at one section and returns false for an unknown or unavailable one, without
// opening anything.
bool open_section(std::string_view path)
{
    std::optional<ModelRef> model = installed_model();
    if (!model)
        return false;
    // Only the part before the first slash counts: "network/proxy" gives "network". Without a
    // slash, find returns npos and substr keeps the whole path.
    std::string_view segment = path.substr(0, path.find('/'));
    // Tested before the sections, so a section whose id is "about" cannot be reached this way.
    if (segment == "about")
        return windows::open_about();
    if (!(*model)->visible_section(segment))
        return false;
    if ((*model)->route_presentation) {
        std::optional<std::string> route = qel_core::nav::current_route();
        // The slash is part of the prefix, so a route such as "settingsextra" is not taken for an
        // open settings page.
        bool shown = route && (*route == "settings" || route->starts_with("settings/"));
        bool result = shown ? true : open();
        // Has to follow open(), which may go through settings_page_build and clear the path. Set
        // earlier, the section would be lost.
        set_path(*model, { std::string(segment) });
        return result;
    }
    (*model)->selected_section.set(std::string(segment));
    // The choice is already in selected_section at this point, so it is in place before the window
    // is asked for.
    return windows::open_preferences();
}

PieceBox about_content(const AboutContent& content)
{
    PieceBox page = about_page_build(content.model);
    if (!content.wrap)
        return page;
    // A page with its own title bar and a done control, for toolkits without a window of its own for About.
    std::vector<PieceBox> parts;
    std::vector<PieceBox> bar;
    LabelProps title = row_text_label(qel_pieces::localized(content.title));
    title.font = qel_spec::TextStyle::Headline;
    title.weight = 6;
    bar.push_back(box_record(qel_pieces::piece_record(std::move(title)).fill(qel_pieces::FillAxes::Horizontal)));
    bar.push_back(box_record(qel_pieces::button(qel_pieces::localized(localized_text_new("qel_settings_done")))
                                 .action([] { close_about_window(); })
                                 .element_id(qel_pieces::element_id_of(ids::about_done))));
    parts.push_back(
        box_record(as_record(stack(std::move(bar), Axis::Horizontal, 8.0, CrossAlignment::Center)).padding(8)));
    parts.push_back(std::move(page));
    return stack(std::move(parts), Axis::Vertical, 0);
}

// Looks for the key that install() gives the About window, and does nothing if no such window is
// open.
void close_about_window()
{
    if (auto window = windows::windows_find_by_key("qel.about"))
        windows::windows_close(*window);
}

void install_about_panel(qel::SharedFn<void(const AboutInfo&)> panel)
{
    s_about_panel = std::move(panel);
}

// "about" and "settings" are matched before section ids, so sections with those ids are not
// reachable as routes. An unknown segment returns false.
bool settings_route_open(const ModelRef& model, std::string_view segment)
{
    if (segment == "about")
        return windows::open_about();
    if (segment == "settings")
        return windows::open_preferences();
    if (model->visible_section(segment))
        return open_section(segment);
    return false;
}

bool settings_deep_link_window(std::string_view link)
{
    return link == "settings" && windows::open_preferences();
}

// The whole link has to be a section id. open_section alone would cut "network/proxy" down to
// "network" and would accept "about", so this check is narrower than the call it guards.
bool section_deep_link_window(const ModelRef& model, std::string_view link)
{
    return model->visible_section(link) && open_section(link);
}

// Calls settings_page_build directly, because open() would first navigate to the "settings" route,
// which is the one being handled here.
bool settings_route_open_in_app(const ModelRef& model, std::string_view segment)
{
    if (segment == "about")
        return windows::open_about();
    if (segment == "settings") {
        settings_page_build(model);
        return true;
    }
    if (model->visible_section(segment)) {
        settings_page_build(model);
        // Set after the page is built, since building can clear the path.
        set_path(model, { std::string(segment) });
        return true;
    }
    return false;
}

// Moves the page stack through the shared path and opens nothing itself.
bool section_deep_link_in_app(const ModelRef& model, std::string_view link)
{
    if (!model->visible_section(link))
        return false;
    set_path(model, { std::string(link) });
    return true;
}

// Consumes the Preferences and returns the model that is also stored as the installed one.
// Providers run before that model is published, so a set_up or build that calls installed_model()
// gets the previous one or none.
std::shared_ptr<SettingsModel> Preferences::install() &&
{
    // Providers: the table's entries and those registered at run time, then the explicit ones not already listed;
    // excluded or disabled ones skipped.
    std::vector<const SettingsProvider*> listed;
    // This flag leaves out both the table and the run-time registrations; providers added
    // explicitly are still used.
    if (!skip_registered_providers) {
        for (const SettingsProvider* provider : provider_table())
            listed.push_back(provider);
        collect_registered_providers(listed);
    }
    for (const SettingsProvider* provider : providers)
        if (std::find(listed.begin(), listed.end(), provider) == listed.end())
            listed.push_back(provider);
    std::vector<Section> all = std::move(sections);
    for (const SettingsProvider* provider : listed) {
        // Exclusion is tested before enabled() and set_up(), so none of an excluded provider's
        // callbacks run.
        if (std::find(excluded_providers.begin(), excluded_providers.end(), provider->id) != excluded_providers.end())
            continue;
        if (provider->enabled && !provider->enabled())
            continue;
        if (provider->set_up)
            provider->set_up();
        Section built = provider->build();
        // The provider's order replaces the one that its build() may have put on the section.
        built.order = provider->order;
        all.push_back(std::move(built));
    }
    // Stable, so equal orders keep their collected sequence, with directly added sections ahead of
    // providers. A direct section of order 10 and providers of order 5 and 10 come out as provider
    // 5, direct 10, provider 10.
    std::stable_sort(all.begin(), all.end(), [](const Section& a, const Section& b) { return a.order < b.order; });

    Presentation chosen = presentation;
    // An automatic choice needs both features for a window; lacking either one leads to the route.
    if (chosen == Presentation::Automatic) {
        bool no_dialog = unsupported(feature_preferences_window);
        bool no_windows = unsupported(feature_windows);
        chosen = no_dialog || no_windows ? Presentation::Route : Presentation::Window;
    }
    auto model = std::make_shared<SettingsModel>();
    model->sections = std::move(all);
    model->about = std::move(about);
    // The default title is a function, so it is resolved on reading and not frozen at install.
    model->title = title ? std::move(*title) : qel_core::text_from_fn([] { return default_settings_title(); });
    // Both signals belong to the root owner, so they do not end with the window or page that
    // happens to be current during install.
    qel_reactive::NodeKey root = qel_reactive::root_owner();
    model->selected_section = qel_reactive::Signal<std::string>(
        qel_reactive::create_signal<std::string>(root, std::string()), qel_reactive::SourceLocation::current());
    model->navigation_path = qel_reactive::Signal<NavigationPath>(
        qel_reactive::create_signal<NavigationPath>(root, NavigationPath {}), qel_reactive::SourceLocation::current());
    model->route_presentation = chosen == Presentation::Route;
    // Published before anything is registered, so a callback that runs from here on finds this
    // model.
    set_installed_model(model);

    bool no_windows = unsupported(feature_windows);
    qel_spec::WindowSpec spec = qel_spec::default_app_spec();
    spec.title = qel_core::text_get_untracked(model->title);
    // Three outcomes: window presentation registers the panel, route presentation with window
    // support registers the page stack in a window, and route presentation without it registers no
    // preferences window.
    if (!model->route_presentation) {
        spec.default_width = window_width;
        spec.default_height = window_height;
        spec.size_to_content = 1;
        windows::register_preferences(
            spec, content_of(qel::SharedFn<PieceBox()>([model] { return prefs_nav_build(model); })));
    } else if (!no_windows) {
        windows::register_preferences(
            spec, content_of(qel::SharedFn<PieceBox()>([model] { return settings_shell_build(model, true); })));
    }

    if (model->about) {
        if (!model->about->custom_page) {
            windows::register_about(qel::SharedFn<void()>([] {
                // Looked up at call time, so after a second install the panel gets the newer About
                // info.
                std::optional<ModelRef> installed = installed_model();
                if (installed && (*installed)->about && s_about_panel)
                    (*s_about_panel)(*(*installed)->about);
            }));
        } else {
            auto title_text = qel_localization_ui::localized_text_arg_text(
                localized_text_new("qel_about_app"), "app", about_name_now(model));
            qel_spec::WindowSpec about_spec = qel_spec::default_app_spec();
            about_spec.title = localized_text_resolve(title_text);
            about_spec.default_width = 320.0;
            about_spec.default_height = 480.0;
            about_spec.size_to_content = 1;
            AboutContent content { title_text, model, unsupported(feature_preferences_window) };
            windows::register_about(qel::SharedFn<void()>([about_spec, content] {
                // Works on a copy, because the captured spec is const and serves each later
                // opening too.
                qel_spec::WindowSpec spec = about_spec;
                spec.window_key = "qel.about";
                windows::open_window_from_spec(
                    spec, content_of(qel::SharedFn<PieceBox()>([content] { return about_content(content); })), 2);
            }));
        }
    }

    // Makes a navigation page that reacts to opening and deep links alone: it declines back,
    // reports no segments and no top page, and counts as active throughout.
    auto entry = [](qel::SharedFn<bool(std::string_view)> open_fn, qel::SharedFn<bool(std::string_view)> deep_link) {
        auto page = std::make_shared<qel_core::nav::NavPage>();
        page->open = std::move(open_fn);
        page->back = qel::SharedFn<bool()>([] { return false; });
        page->top = qel::SharedFn<std::string()>([] { return std::string(); });
        page->push = std::move(deep_link);
        page->segments = qel::SharedFn<std::vector<std::string>()>([] { return std::vector<std::string>(); });
        page->priority = qel::SharedFn<uint64_t()>([] { return uint64_t(0); });
        page->active = qel::SharedFn<bool()>([] { return true; });
        return page;
    };
    using Handler = qel::SharedFn<bool(std::string_view)>;
    // Without windows, one fallback page handles routes and section links inside the app.
    // Otherwise two pages are registered, as each has one deep-link handler: the first takes
    // "settings", while the second takes section ids and refuses to open routes.
    if (no_windows && model->route_presentation) {
        qel_core::nav::nav_register_fallback_page(
            entry(Handler([model](std::string_view s) { return settings_route_open_in_app(model, s); }),
                Handler([model](std::string_view s) { return section_deep_link_in_app(model, s); })));
    } else {
        qel_core::nav::nav_register_page(
            entry(Handler([model](std::string_view s) { return settings_route_open(model, s); }),
                Handler([](std::string_view s) { return settings_deep_link_window(s); })));
        qel_core::nav::nav_register_page(entry(Handler([](std::string_view) { return false; }),
            Handler([model](std::string_view s) { return section_deep_link_window(model, s); })));
    }
    return model;
}

} // namespace qel_piece_settings
