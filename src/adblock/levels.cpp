/*
 * Works out the blocking level in effect from the stored preferences and writes edits back to
 * them. Readers come in tracked and untracked forms; the edits use the untracked ones, so an
 * effect that calls them gains no dependency on what it is about to write. An edit of lists or
 * options copies the lists and flags of the level in effect into the custom configuration, changes
 * what was asked, and stores it together with the Custom kind.
 */
#include "adblock/levels.hpp"

#include "wayvane_model/address.hpp"

#include "qel_reactive/effect.hpp"

#include <algorithm>

namespace qelapp::adblock {

using settings::blocking_custom_pref;
using settings::blocking_level_pref;
using settings::blocking_sites_pref;

namespace {

// A preset never reads the custom preference, so a tracked caller depends on that preference only
// while the level is Custom.
Level level_from(BlockingLevel kind, bool tracked)
{
    if (kind != BlockingLevel::Custom)
        return wayvane_adblock::level_of_kind(kind);
    CustomLists custom = tracked ? custom_lists() : custom_lists_untracked();
    return Level::custom({ std::move(custom.sources), custom.document_blocking, custom.same_site_blocking });
}

bool includes(const Level& level, std::string_view id)
{
    auto ids = wayvane_adblock::preset_ids(level);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

Level current_blocking_level()
{
    return level_from(blocking_level_pref.get(), true);
}

Level blocking_level_untracked()
{
    return level_from(blocking_level_pref.signal().get_untracked(), false);
}

CustomLists custom_lists()
{
    return store::custom_lists_or_default(blocking_custom_pref.get());
}

CustomLists custom_lists_untracked()
{
    return store::custom_lists_or_default(blocking_custom_pref.signal().get_untracked());
}

SiteLevels site_levels_untracked()
{
    return blocking_sites_pref.signal().get_untracked();
}

bool level_document_blocking()
{
    return blocking_level_untracked().document_blocking();
}

bool level_same_site_blocking()
{
    return blocking_level_untracked().same_site_blocking();
}

bool blocking_preset_includes(std::string_view id)
{
    return includes(current_blocking_level(), id);
}

bool blocking_preset_includes_untracked(std::string_view id)
{
    return includes(blocking_level_untracked(), id);
}

std::string_view blocking_level_label(BlockingLevel kind)
{
    switch (kind) {
    case BlockingLevel::Off:
        return "blocking_off";
    case BlockingLevel::Strong:
        return "blocking_strong";
    case BlockingLevel::Aggressive:
        return "blocking_aggressive";
    case BlockingLevel::Custom:
        return "blocking_custom";
    case BlockingLevel::Light:
        break;
    }
    // Light arrives here, as would a value outside the enumeration, so each path returns a label.
    return "blocking_light";
}

std::string_view current_blocking_level_label()
{
    return blocking_level_label(blocking_level_pref.get());
}

BlockingLevel blocking_level_kind()
{
    return blocking_level_pref.get();
}

void store_custom_lists(const CustomLists& lists)
{
    blocking_custom_pref.set(store::encode_custom_lists(lists));
}

void set_blocking_level_kind(BlockingLevel kind)
{
    blocking_level_pref.set(kind);
}

void set_blocking_options(std::optional<bool> document_blocking, std::optional<bool> same_site_blocking)
{
    Level level = blocking_level_untracked();
    CustomLists custom = custom_lists_untracked();
    // Starting from the stored configuration keeps its added lists; the lists and both flags come
    // from the level in effect. With Strong in effect and the arguments false and none, the result
    // has Strong's lists, document blocking off and Strong's same-site flag.
    custom.sources = wayvane_adblock::preset_ids(level);
    custom.document_blocking = document_blocking.value_or(level.document_blocking());
    custom.same_site_blocking = same_site_blocking.value_or(level.same_site_blocking());
    qel_reactive::batch([&] {
        store_custom_lists(custom);
        set_blocking_level_kind(BlockingLevel::Custom);
    });
}

void set_list_enabled(std::string_view id, bool on)
{
    Level level = blocking_level_untracked();
    CustomLists custom = custom_lists_untracked();
    std::vector<SourceId> ids = wayvane_adblock::preset_ids(level);
    // Erasing before appending prevents duplicates. From a, b, a, switching a on gives b, a, and
    // switching it off gives b.
    std::erase(ids, id);
    if (on)
        ids.emplace_back(id);
    custom.sources = std::move(ids);
    custom.document_blocking = level.document_blocking();
    custom.same_site_blocking = level.same_site_blocking();
    qel_reactive::batch([&] {
        store_custom_lists(custom);
        set_blocking_level_kind(BlockingLevel::Custom);
    });
}

void remove_added_list(std::string_view id)
{
    qel_reactive::batch([&] {
        // Guarded because set_list_enabled makes the level Custom: removing a list that is not in
        // effect must leave a preset as it is.
        if (blocking_preset_includes_untracked(id))
            set_list_enabled(id, false);
        // Read after the call above, which may have stored new sources; an earlier copy would
        // write the old ones back.
        CustomLists custom = custom_lists_untracked();
        std::erase_if(custom.added, [&](const wayvane_adblock::Source& source) { return source.id == id; });
        // Under a preset the stored sources can still name the list, and a later return to Custom
        // would bring back an id whose source is gone.
        std::erase(custom.sources, id);
        store_custom_lists(custom);
    });
}

void store_site_levels(const SiteLevels& sites)
{
    blocking_sites_pref.set(sites);
}

void set_site_level(std::string_view url, std::optional<Level> level)
{
    auto host = wayvane_model::normalized_host(url);
    // An address without a usable host has no site to key a level by, so nothing is written.
    if (!host)
        return;
    SiteLevels sites = site_levels_untracked();
    wayvane_adblock::site_key_edit(sites, *host, std::move(level));
    store_site_levels(sites);
}

} // namespace qelapp::adblock
