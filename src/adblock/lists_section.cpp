/*
 * Fills the section's model with closures that read the blocking state when they are called, so a
 * control shows the present state and not the one at build time. Edits go out through the blocking
 * functions, and their changes come back through the closures' tracked reads. Presets, catalog
 * rows and options are fixed once the section is built, while the added rows are made anew on each
 * call. The hooks at the end give the settings page the same status and actions.
 */
#include "adblock/lists_section.hpp"

#include "adblock/blocking.hpp"
#include "adblock/effects.hpp"
#include "adblock/lists_page.hpp"
#include "adblock/tasks.hpp"
#include "browser/app_signals.hpp"

#include "qel_reactive/effect.hpp"

#include <memory>

namespace qelapp::adblock {

namespace {

// Catalog and added lists share this row. The closures copy what they need because the row
// outlives the caller's loop over the sources.
SwitchRowModel list_row(const wayvane_adblock::Source& source, bool added)
{
    SwitchRowModel row;
    row.id = "filter_list";
    row.index = source.id;
    row.title = [title = source.title] { return title; };
    row.subtitle = [source] { return list_status_line(source); };
    row.on = [id = source.id] { return blocking_preset_includes(id); };
    row.set = [id = source.id](bool value) { list_switch_changed(id, value); };
    // The sync effect comes first so the switch can take the stored state before the edit effect
    // compares the two; in the other order a fresh switch's initial value could pass for an edit.
    row.bind = [id = source.id](qel_reactive::Signal<bool> switch_on) {
        list_switch_sync_effect(switch_on, id);
        list_switch_effect(switch_on, id);
    };
    // Catalog rows leave both fields unset, so check remove_id before calling remove.
    if (added) {
        row.remove_id = source.id;
        row.remove = [id = source.id] { remove_added_list(id); };
    }
    return row;
}

// The flag picks both the state read and the edit made: true for document blocking, false for
// same-site blocking. The keys are resolved on each call, not here.
SwitchRowModel option_row(std::string id, std::string title_key, std::string caption_key, bool document)
{
    SwitchRowModel row;
    row.id = std::move(id);
    row.title = [key = std::move(title_key)] {
        return qel_localization_ui::localized_text_resolve(qel_localization_ui::localized_text_new(key));
    };
    row.subtitle = [key = std::move(caption_key)] {
        return qel_localization_ui::localized_text_resolve(qel_localization_ui::localized_text_new(key));
    };
    row.on = [document] {
        Level level = current_blocking_level();
        return document ? level.document_blocking() : level.same_site_blocking();
    };
    row.set = [document](bool value) {
        if (document)
            document_switch_changed(value);
        else
            same_site_switch_changed(value);
    };
    row.bind = [document](qel_reactive::Signal<bool> switch_on) {
        if (document) {
            document_switch_sync_effect(switch_on);
            document_switch_effect(switch_on);
        } else {
            same_site_switch_sync_effect(switch_on);
            same_site_switch_effect(switch_on);
        }
    };
    return row;
}

} // namespace

FilterListsSection build_filter_lists_section()
{
    FilterListsSection section;
    section.level_label_key = [] { return std::string(current_blocking_level_label()); };
    section.status = [] { return blocking_status_text(); };
    section.reload_offered = [] { return browser::reload_offer_up(); };
    section.accept_reload = [] { accept_blocking_reload_offer(); };
    section.update = [] { blocking_update_now(); };
    for (BlockingLevel kind :
        { BlockingLevel::Off, BlockingLevel::Light, BlockingLevel::Strong, BlockingLevel::Aggressive }) {
        // The batch holds effects back until the whole level change is written, so none runs on a
        // half-made change.
        section.presets.push_back(PresetItemModel { std::string(wayvane_adblock::level_word(kind)),
            std::string(blocking_level_label(kind)), [kind] { return blocking_level_kind() == kind; },
            [kind] { qel_reactive::batch([&] { set_blocking_level_kind(kind); }); } });
    }
    // Catalog order is kept within each group: Ads, Regional, Privacy gives Ads and Privacy in
    // general, and one regional row.
    for (const auto& source : wayvane_adblock::catalog()) {
        bool regional = source.purpose == wayvane_adblock::SourcePurpose::Regional;
        (regional ? section.regional : section.general).push_back(list_row(source, false));
    }
    section.address = qel_reactive::create_signal<std::string>(std::string());
    add_list_clear_effect(section.address);
    // The button's state needs the tracked read to follow typing; the add action reads untracked
    // so that its caller does not subscribe to the field.
    section.add_enabled = [address = section.address] { return add_list_enabled(address.get()); };
    section.add = [address = section.address] { add_filter_list(address.get_untracked()); };
    section.add_status = [] { return add_list_status_text(); };
    section.added = [] {
        std::vector<SwitchRowModel> rows;
        for (const auto& source : custom_lists().added)
            rows.push_back(list_row(source, true));
        return rows;
    };
    section.options.push_back(
        option_row("document_blocking", "blocking_document_blocking", "blocking_document_blocking_caption", true));
    section.options.push_back(
        option_row("same_site_blocking", "blocking_same_site", "blocking_same_site_caption", false));
    return section;
}

// Overwrites just the blocking hooks and returns the rest as they were passed in.
settings::SettingsHooks blocking_settings_hooks(settings::SettingsHooks hooks)
{
    hooks.blocking_status_text = [] { return qel_localization_ui::localized_text_resolve(blocking_status_text()); };
    hooks.reload_offer_up = [] { return browser::reload_offer_up(); };
    hooks.accept_reload_offer = [] { accept_blocking_reload_offer(); };
    hooks.update_lists_now = [] { blocking_update_now(); };
    hooks.filter_lists_page = [] { return filter_lists_page_content(); };
    return hooks;
}

} // namespace qelapp::adblock
