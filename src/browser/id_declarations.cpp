/*
 * Puts together the list of element id families from three sources: the compile-time records
 * below, the menu action ids taken from command_table and the settings piece's own declarations.
 * The first call of program_id_declarations builds the list, and later calls return a view of the
 * same one; install_program_id_declarations passes that view to the core. Repeated records are
 * part of the data, so they must not be folded into one. A command that gains a menu id in the
 * command table gets its record here without further work.
 */
#include "browser/id_declarations.hpp"

#include "browser/commands.hpp"
#include "qel_piece_settings/ids.hpp"

#include <array>
#include <vector>

namespace qelapp::browser {

namespace {

using qel_core::conformance::Declaration;
using qel_core::conformance::DeclarationKind;

// Written into the records of the framework's pieces, so that they can be told from the browser's
// own, which carry declared_package and app_version.
constexpr std::string_view pieces_package = "qel-pieces";
constexpr std::string_view pieces_version = "0.7.8";

// The records are compile-time constants that refer to the key's characters rather than own them.
// The key must therefore live as long as the table, as string literals and the ids in the command
// table do.
constexpr Declaration wayvane_static(std::string_view key)
{
    return { key, declared_package, app_version, DeclarationKind::Static, std::nullopt };
}
// For a family whose ids carry a key after the name, as each tab's web view does, in contrast to
// the static ones, whose id is the name itself.
constexpr Declaration wayvane_keyed(std::string_view key)
{
    return { key, declared_package, app_version, DeclarationKind::Keyed, std::nullopt };
}
// The same two kinds for the framework's pieces. Choosing between these and the wayvane_ pair
// decides which package and version the record names.
constexpr Declaration pieces_static(std::string_view key)
{
    return { key, pieces_package, pieces_version, DeclarationKind::Static, std::nullopt };
}
constexpr Declaration pieces_keyed(std::string_view key)
{
    return { key, pieces_package, pieces_version, DeclarationKind::Keyed, std::nullopt };
}

// One record per place that declares a family, so a family declared in several places has several records. The
// menus' action ids come from the command table.
constexpr auto program_records = std::to_array<Declaration>({
    // The browser's own ids.
    wayvane_static("add_list"),
    wayvane_static("add_list_status"),
    wayvane_static("add_list_url"),
    wayvane_static("address"),
    wayvane_static("address_bar"),
    wayvane_static("address_bar"),
    wayvane_static("address_bar"),
    wayvane_static("address_cancel"),
    wayvane_static("address_cancel"),
    wayvane_static("address_clear"),
    wayvane_static("address_clear"),
    wayvane_static("address_clear"),
    wayvane_static("address_lock"),
    wayvane_static("address_lock"),
    wayvane_static("address_resting"),
    wayvane_static("app_menu"),
    wayvane_static("back"),
    wayvane_static("back"),
    wayvane_static("blocking_reload"),
    wayvane_static("blocking_status"),
    wayvane_static("blocking_update"),
    wayvane_static("bookmark"),
    wayvane_static("bookmarks_empty"),
    wayvane_static("bookmarks_list"),
    wayvane_static("bottom_bar"),
    wayvane_static("clear_bookmarks"),
    wayvane_static("clear_downloads"),
    wayvane_static("clear_downloads"),
    wayvane_static("clear_history"),
    wayvane_static("clear_history"),
    wayvane_static("clear_history_all"),
    wayvane_static("clear_website_data"),
    wayvane_static("document_blocking"),
    wayvane_static("downloads_empty"),
    wayvane_static("downloads_list"),
    wayvane_static("favorites_empty"),
    wayvane_static("filter_lists"),
    wayvane_static("filter_lists_reload"),
    wayvane_static("filter_lists_restore"),
    wayvane_static("filter_lists_status"),
    wayvane_static("filter_lists_update"),
    wayvane_static("find_bar"),
    wayvane_static("find_count"),
    wayvane_static("find_done"),
    wayvane_static("find_field"),
    wayvane_static("find_next"),
    wayvane_static("find_previous"),
    wayvane_static("forward"),
    wayvane_static("forward"),
    wayvane_static("history_empty"),
    wayvane_static("history_list"),
    wayvane_static("home"),
    wayvane_static("home"),
    wayvane_static("library"),
    wayvane_static("library"),
    wayvane_static("library_damaged_notice"),
    wayvane_static("library_damaged_notice_dismiss"),
    wayvane_static("library_done"),
    wayvane_static("library_done"),
    wayvane_static("library_edit"),
    wayvane_static("library_notice"),
    wayvane_static("library_notice_dismiss"),
    wayvane_static("library_page"),
    wayvane_static("library_pane"),
    wayvane_static("library_search"),
    wayvane_static("mini_bar"),
    wayvane_static("more"),
    wayvane_static("more"),
    wayvane_static("overview"),
    wayvane_static("overview_done"),
    wayvane_static("overview_new"),
    wayvane_static("page_menu"),
    wayvane_static("private_explainer"),
    wayvane_static("progress"),
    wayvane_static("reload"),
    wayvane_static("reload"),
    wayvane_static("same_site_blocking"),
    wayvane_static("settings_notice"),
    wayvane_static("settings_notice_dismiss"),
    wayvane_static("settings_reset_notice"),
    wayvane_static("settings_reset_notice_dismiss"),
    wayvane_static("share"),
    wayvane_static("share"),
    wayvane_static("share"),
    wayvane_static("sign_in_cancel"),
    wayvane_static("sign_in_failed"),
    wayvane_static("sign_in_message"),
    wayvane_static("sign_in_page"),
    wayvane_static("sign_in_password"),
    wayvane_static("sign_in_submit"),
    wayvane_static("sign_in_user"),
    wayvane_static("suggestions"),
    wayvane_static("suggestions"),
    wayvane_static("tab_count"),
    wayvane_static("tab_grid"),
    wayvane_static("tab_new"),
    wayvane_static("tab_sidebar"),
    wayvane_static("tabs"),
    wayvane_static("tabs_button"),
    wayvane_static("tabs_button"),
    wayvane_static("tabs_button"),
    wayvane_static("toolbar"),
    wayvane_static("top_bar"),
    wayvane_static("window_refused_dismiss"),
    wayvane_static("window_refused_notice"),
    wayvane_static("window_refused_open"),
    wayvane_keyed("bookmark_row"),
    wayvane_keyed("card_close"),
    wayvane_keyed("download_dismiss"),
    wayvane_keyed("download_name"),
    wayvane_keyed("download_row"),
    wayvane_keyed("download_status"),
    wayvane_keyed("error_message"),
    wayvane_keyed("error_page"),
    wayvane_keyed("error_retry"),
    wayvane_keyed("error_title"),
    wayvane_keyed("error_visit_anyway"),
    wayvane_keyed("favorite"),
    wayvane_keyed("filter_list"),
    wayvane_keyed("frequent"),
    wayvane_keyed("history_remove"),
    wayvane_keyed("history_row"),
    wayvane_keyed("page"),
    wayvane_keyed("remove_list"),
    wayvane_keyed("restore_preset"),
    wayvane_keyed("start_page"),
    wayvane_keyed("suggestion"),
    wayvane_keyed("tab"),
    wayvane_keyed("tab_card"),
    wayvane_keyed("tab_close"),
    // Each tab's web view, "webview:" and the tab's number.
    wayvane_keyed("webview"),
    // The library pane's row menus name their items by their text keys, which automation picks them by.
    wayvane_static("copy_link"),
    wayvane_static("delete_history_item"),
    wayvane_static("open_in_new_tab"),
    wayvane_static("remove_bookmark"),
    // The framework pieces' ids.
    pieces_static("color_picker"),
    pieces_static("color_picker_cancel"),
    pieces_static("color_picker_done"),
    pieces_static("color_picker_hue"),
    pieces_static("color_picker_opacity"),
    pieces_static("color_picker_panel"),
    pieces_static("color_picker_presets"),
    pieces_static("color_picker_shade"),
    pieces_static("color_picker_value"),
    pieces_static("nav_menu"),
    pieces_static("nav_reorder_list"),
    pieces_static("nav_reorder_list"),
    pieces_static("nav_sections"),
    pieces_static("number_field"),
    pieces_static("qel::search"),
    pieces_static("qel::search"),
    pieces_static("qel::sidebar_toggle"),
    pieces_static("qel_inspector_done"),
    pieces_static("qel_split_divider"),
    pieces_static("stepper"),
    pieces_keyed("document_close"),
    pieces_keyed("document_new"),
    pieces_keyed("document_strip"),
    pieces_keyed("document_tab"),
    pieces_keyed("qel_menu_item"),
    pieces_keyed("sidebar"),
    pieces_keyed("sidebar"),
    pieces_keyed("stepper_decrement"),
    pieces_keyed("stepper_increment"),
});

} // namespace

// The table is built by whichever call comes first. Initialization of a local static runs once,
// even if two threads arrive together, so callers need no start-up step of their own.
std::span<const Declaration> program_id_declarations()
{
    // Lives for the whole run: the core keeps a view of it.
    static const std::vector<Declaration>* s_table = [] {
        // Allocated and not freed: the static is a plain pointer, so no destructor at exit ends
        // the life of the records while something still holds the view.
        auto* table = new std::vector<Declaration>(program_records.begin(), program_records.end());
        // A command adds between zero and three records. ShowHistory adds "menu_history" once and
        // "more_history" twice, CopyLink adds "more_copy_link" once, and NewWindow, which has
        // neither kind of id, adds nothing.
        for (const CommandSpec& command : command_table()) {
            // An empty id means that the menu bar does not declare the command, and an empty
            // family name must not get into the table.
            if (!command.menu_id.empty())
                table->push_back(wayvane_static(command.menu_id));
            // `more_in` is a set of bits. Both is 3, that is PageMenu (1) and AppMenu (2)
            // together, so it passes both tests and gives two records with the same key, one per
            // declaring menu. None is 0 and passes neither. A further menu would need the next
            // free bit, 4, and a place in this list.
            for (MenuPlaces place : { MenuPlaces::PageMenu, MenuPlaces::AppMenu }) {
                if (uint8_t(command.more_in) & uint8_t(place))
                    table->push_back(wayvane_static(command.more_id));
            }
        }
        // Appended last, which fixes the table's order: the records above, the menus' ids, then
        // the settings surface's.
        std::span<const Declaration> settings = qel_piece_settings::ids::declarations();
        table->insert(table->end(), settings.begin(), settings.end());
        return table;
    }();
    // The view stays valid because the vector does not change after its initializer. Adding a
    // record later could move the storage and leave the core with a view of freed memory, hence
    // the pointer to const.
    return *s_table;
}

void install_program_id_declarations()
{
    // Builds the table too, if nothing has asked for it before.
    qel_core::conformance::install_declaration_table(program_id_declarations());
}

} // namespace qelapp::browser
