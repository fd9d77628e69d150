/*
 * Builds the settings window's content as plain data: three pages (search, browsing, privacy) of
 * groups and rows, plus the About page's texts. A row bound to a preference takes its id from the
 * preference's key, while action, navigation and status rows are given one by hand. The hooks'
 * closures are copied into the rows that need them, and a hook may be empty, since the code that
 * renders the rows checks for that. Rows that depend on another preference carry a closure that
 * reads it again when asked, so the pages need not be rebuilt when it changes.
 */
#include "settings/settings_page.hpp"

#include "favicons/favicons.hpp"
#include "library/completions.hpp"
#include "library/jobs.hpp"
#include "qel_base/number_text.hpp"
#include "settings/prefs.hpp"
#include "wayvane_model/search_engines.hpp"
#include "wayvane_model/user_agent.hpp"

namespace qelapp::settings {

namespace {

// For controls bound to a preference. An action, navigation or status control would come out with
// an empty id here, which is why those go through fixed_row.
SettingsRow row(std::string label, RowControl control, std::optional<std::string> caption = std::nullopt)
{
    // The key is read while the control is still whole; the return below moves it into the row.
    std::string id;
    if (auto* bound = std::get_if<control::Switch>(&control))
        id = bound->pref->key;
    else if (auto* field = std::get_if<control::TextField>(&control))
        id = field->pref->key;
    else if (auto* choice = std::get_if<control::Choice>(&control))
        id = std::visit([](const auto* pref) { return pref->key; }, choice->pref);
    // The last two members are the enabled and visible closures. Left empty, they put no condition
    // on the row; callers that need one set it on the returned row.
    return SettingsRow { std::move(label), std::move(caption), std::move(id), std::move(control), {}, {} };
}

// The id comes second and the caption last, both plain strings at the call, so swapping them would
// still compile.
SettingsRow fixed_row(std::string label, std::string id, RowControl control, std::optional<std::string> caption = {})
{
    return SettingsRow { std::move(label), std::move(caption), std::move(id), std::move(control), {}, {} };
}

// Engine names are shown as they stand, so their options are marked as fixed text; the closing
// "custom" option has a localization key as its label.
control::Choice engine_choice()
{
    control::Choice choice { &search_engine_pref, {} };
    for (const auto& engine : wayvane_model::SEARCH_ENGINES)
        choice.options.push_back({ std::string(engine.id), std::string(engine.name), true });
    // This value must stay equal to the "custom" that settings_page compares with, or the template
    // field would not become usable when the option is picked.
    choice.options.push_back({ "custom", "search_custom", false });
    return choice;
}

// The value "default" is also the preference's own default, so an untouched preference matches the
// first option. The value "custom" is what makes the custom user agent field usable.
control::Choice user_agent_choice()
{
    control::Choice choice { &sites_user_agent_pref, {} };
    choice.options.push_back({ "default", "user_agent_default", false });
    for (const auto& preset : wayvane_model::USER_AGENT_PRESETS)
        choice.options.push_back({ std::string(preset.id), std::string(preset.label), true });
    choice.options.push_back({ "engine", "user_agent_engine", false });
    choice.options.push_back({ "custom", "search_custom", false });
    return choice;
}

control::Choice zoom_choice()
{
    control::Choice choice { &zoom_pref, {} };
    // The list must keep 100, the default of zoom_pref, so that an untouched preference has a
    // matching option. The label is fixed text, as in "115%".
    for (int percent : { 50, 75, 85, 100, 115, 125, 150, 175, 200, 250, 300 })
        choice.options.push_back({ int64_t(percent), qel::format_integer(percent) + "%", true });
    return choice;
}

} // namespace

// The order of pages, groups and rows here is the order in which they are added to the window.
// Nothing here keeps a reference to the hooks once the call returns.
std::vector<SettingsPage> settings_page(const SettingsHooks& hooks)
{
    std::vector<SettingsPage> pages;

    // Built ahead of the page because the row needs its enabled closure set before it is moved
    // into the group.
    SettingsRow custom_template = row("search_custom_template",
        control::TextField { &search_custom_pref, "search_custom_placeholder", false }, "search_custom_caption");
    // A tracked read: picking another engine greys the field out at once, and the template already
    // stored is left alone.
    custom_template.enabled = [] { return search_engine_pref.get() == "custom"; };
    pages.push_back(SettingsPage { "settings_search", "search", "search",
        { SettingsGroup { std::nullopt,
            {
                row("search_engine", engine_choice()),
                std::move(custom_template),
                row("search_suggestions", control::Switch { &search_suggestions_pref }, "search_suggestions_caption"),
                row("library_suggestions", control::Switch { &search_library_pref }, "library_suggestions_caption"),
            } } } });

    // The placeholder is sample text and not a localization key, hence the true at the end.
    SettingsRow custom_agent
        = row("user_agent_custom", control::TextField { &sites_user_agent_custom_pref, "Mozilla/5.0 …", true });
    custom_agent.enabled = [] { return sites_user_agent_pref.get() == "custom"; };
    // In the tab closing choice, 0 is the preference's default and so selects the manual option.
    // The numbers are int64_t because an option must hold exactly the type of its preference.
    pages.push_back(SettingsPage { "settings_browsing", "browsing", "tab_group",
        {
            SettingsGroup { std::nullopt,
                {
                    row("home_page", control::TextField { &home_pref, "home_page_placeholder", false }),
                    row("show_frequent", control::Switch { &start_frequent_pref }),
                } },
            SettingsGroup { "settings_tabs",
                {
                    row("restore_tabs", control::Switch { &tabs_restore_pref }),
                    row("address_at_top", control::Switch { &address_top_pref }, "address_at_top_caption"),
                    row("open_links_background", control::Switch { &links_background_pref }),
                    row("close_tabs",
                        control::Choice { &tabs_close_after_pref,
                            {
                                { int64_t(0), "close_tabs_manually", false },
                                { int64_t(1), "close_tabs_day", false },
                                { int64_t(7), "close_tabs_week", false },
                                { int64_t(30), "close_tabs_month", false },
                            } }),
                } },
            SettingsGroup { "settings_address_bar",
                {
                    row("full_address", control::Switch { &address_full_pref }),
                    row("upgrade_https", control::Switch { &https_upgrade_pref }, "upgrade_https_caption"),
                    row("page_zoom", zoom_choice()),
                } },
            SettingsGroup { "settings_websites",
                {
                    row("user_agent", user_agent_choice(), "user_agent_caption"),
                    std::move(custom_agent),
                } },
        } });

    // Without a confirm message the action runs as soon as the row is used. An empty accept hook
    // leaves the row in place but unusable.
    SettingsRow reload = fixed_row("blocking_reload_page", "blocking_reload",
        control::Action { hooks.accept_reload_offer, std::nullopt, std::nullopt, false }, "blocking_reload_offer");
    // Only while there is something to reload: greyed out, the row would still say the lists changed.
    reload.visible = hooks.reload_offer_up;
    // Only the hook is captured, by copy, because the closure outlives this call. The favicons are
    // cleared even when the hook is empty, so this row stays usable without it, unlike the rows
    // that pass a hook on directly.
    auto clear_website_data = [clear_site_data = hooks.clear_site_data] {
        favicons::clear_favicons();
        if (clear_site_data)
            clear_site_data();
    };
    // The status row has an empty label because its whole text comes from the hook. The three
    // clearing rows ask for confirmation and are marked destructive, since they delete what the
    // user has gathered; updating the lists does neither.
    pages.push_back(SettingsPage { "settings_privacy", "privacy", "lock",
        {
            SettingsGroup { "blocking",
                {
                    row("blocking_level",
                        control::Choice { &blocking_level_pref,
                            {
                                { BlockingLevel::Off, "blocking_off", false },
                                { BlockingLevel::Light, "blocking_light", false },
                                { BlockingLevel::Strong, "blocking_strong", false },
                                { BlockingLevel::Aggressive, "blocking_aggressive", false },
                                { BlockingLevel::Custom, "blocking_custom", false },
                            } },
                        "blocking_caption"),
                    fixed_row("blocking_filter_lists", "filter_lists", control::Navigation { hooks.filter_lists_page }),
                    fixed_row("", "blocking_status", control::Status { hooks.blocking_status_text }),
                    std::move(reload),
                    fixed_row("blocking_update", "blocking_update",
                        control::Action { hooks.update_lists_now, std::nullopt, std::nullopt, false }),
                } },
            SettingsGroup { std::nullopt,
                {
                    fixed_row("clear_history", "clear_history_all",
                        control::Action { [] { library::clear_history_range(wayvane_model::ClearRange::All); },
                            "clear_history_confirm", "clear_history", true }),
                    fixed_row("clear_website_data", "clear_website_data",
                        control::Action {
                            clear_website_data, "clear_website_data_confirm", "clear_website_data", true },
                        "clear_website_data_caption"),
                    fixed_row("clear_bookmarks", "clear_bookmarks",
                        control::Action { [] {
                                             // The deletion is submitted to the library's worker
                                             // first, and what the submission returns is handed to
                                             // complete_write together with the kind of write to
                                             // report.
                                             library::complete_write(
                                                 library::submit_delete_all_bookmarks(library::library_jobs_worker()),
                                                 library::WriteReport::ClearBookmarks);
                                         },
                            "clear_bookmarks_confirm", "clear_bookmarks", true }),
                } },
        } });
    return pages;
}

// The tagline and the first half of each link are localization keys; the second half is the
// address, used as it stands.
AboutInfo about_info()
{
    return AboutInfo { "about_tagline",
        {
            { "qel_about_website", "https://wayvane.org/" },
            { "qel_about_source", "https://wayvane.org/source" },
            { "about_privacy_policy", "https://wayvane.org/privacy" },
        } };
}

// Values are equal only when both type and content match: the text "7" does not equal the number
// 7. A stored zoom of 110 matches none of the options from zoom_choice and gives index 0, which is
// 50% there. An empty list also gives 0, so callers must have at least one option before indexing.
size_t shown_option(const control::Choice& choice, const ChoiceValue& stored)
{
    for (size_t i = 0; i < choice.options.size(); ++i) {
        if (choice.options[i].value == stored)
            return i;
    }
    return 0;
}

} // namespace qelapp::settings
