/*
 * Settles which application id the program runs under and completes the descriptor that the run
 * function gets. adopt_application_id fixes QEL_APP_ID in the process environment and then moves
 * stored web data to match, so the id has to be final before the move. browser_app_spec builds the
 * descriptor, and prepare_application later works on it in place: its locale and catalogs go to
 * localization, and its title is overwritten with text resolved through them.
 */
#include "browser/app_entry.hpp"
#include "browser/id_declarations.hpp"

#include "qel_base/log.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/nav.hpp"
#include "qel_localization/localizer.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_part_preferences/file.hpp"
#include "qel_piece_webview/requests.hpp"
#include "qel_spec/app_dirs.hpp"
#include "qel_spec/system_locales.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace qelapp::browser {

namespace {

// The folder the toolkit's user data directory names: XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::filesystem::path> user_data_dir()
{
    // An empty or relative value is not absolute, so it falls through to HOME.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return std::nullopt;
    return std::filesystem::path(home) / ".local" / "share";
}

// With HOME=/home/u, XDG_DATA_HOME unset and the id "x", /home/u/.local/share/qel/qel-web-profiles
// becomes /home/u/.local/share/x/qel-web-profiles.
void move_web_data(const std::string& id)
{
    auto base = user_data_dir();
    // Under the id "qel" the old folder and the new one are the same.
    if (!base || id == "qel")
        return;
    for (const char* name : { "qel-web-profiles", "qel-web-content-rules" }) {
        std::filesystem::path from = *base / "qel" / name;
        std::filesystem::path to = *base / id / name;
        std::error_code error;
        // Data already kept under the id wins: the old folder then stays where it is. After a
        // successful move the source is gone, so later runs stop here.
        if (!std::filesystem::is_directory(from, error) || std::filesystem::exists(to, error))
            continue;
        // rename does not create missing parents. A failure here surfaces through the rename,
        // which then fails too and replaces the error.
        std::filesystem::create_directories(to.parent_path(), error);
        std::filesystem::rename(from, to, error);
        if (error)
            QEL_LOG_WARN("qelapp::browser", "could not move {} to {}: {}", from.string(), to.string(), error.message());
    }
}

} // namespace

void adopt_application_id()
{
    const char* value = std::getenv("QEL_APP_ID");
    // The last argument makes setenv overwrite, which a present but empty or malformed value
    // needs.
    if (!value || !*value || !qel::utf8::is_valid(value))
        ::setenv("QEL_APP_ID", std::string(qel_spec::builtin_app_id).c_str(), 1);
    // Read again, because `value` may be null or point at the replaced string.
    move_web_data(std::getenv("QEL_APP_ID"));
}

qel_spec::WindowSpec browser_app_spec()
{
    qel_spec::WindowSpec spec = qel_spec::default_app_spec();
    spec.version = std::string(app_version);
    spec.default_locale = std::string(app_default_locale);
    spec.catalogs = browser_catalogs();
    // Passed as a callback because the catalogs are not installed yet when the descriptor is
    // built.
    spec.title_callback = qel::SharedFn<std::string()>([] { return app_title_callback(); });
    spec.default_width = 1280;
    spec.default_height = 840;
    spec.min_size = std::pair { 360.0, 420.0 };
    return spec;
}

std::string app_title_callback()
{
    return qel_localization_ui::localized_text_resolve(qel_localization_ui::localized_text_new("app_title"));
}

void prepare_application(qel_spec::WindowSpec& spec)
{
    {
        std::vector<std::string> locales = qel_spec::system_locale_from_env();
        qel_localization::register_preferred_locales(locales);
    }
    // A hook the application installed itself is kept; navigation pieces built later remember through it.
    if (!qel_core::nav::has_nav_hook())
        qel_core::nav::install_nav_hook(
            qel_core::nav::preference_nav_hook(&qel_part_preferences::prefs_get, &qel_part_preferences::prefs_set));
    if (!spec.default_locale.empty())
        qel_localization_ui::install_localization_ui(spec.default_locale, spec.catalogs);
    // After localization, so that the name is in the chosen locale.
    if (spec.title_callback)
        spec.title = spec.title_callback();
    // Web views answer the automation's script evaluations; the registration is per interface thread.
    qel_piece_webview::register_eval_support();
    // Before any automation request can ask for the id catalog.
    install_program_id_declarations();
}

} // namespace qelapp::browser
