/*
 * Declares the element ids of this package in one table and binds a named reference to the entries
 * that other code uses. The binding goes by position, so the table's order and the indexes below
 * it must change together. declarations() exposes the whole table, repeated entries included.
 */
#include "qel_piece_settings/ids.hpp"

#include <array>

namespace qel_piece_settings::ids {

namespace {

using qel_core::conformance::DeclarationKind;

constexpr std::string_view package = "qel-piece-settings";
constexpr std::string_view version = "0.7.8";

// For ids that are completed with a key at the point of use, such as about_link with the number of
// the link.
constexpr IdDeclaration keyed(std::string_view key)
{
    return { key, package, version, DeclarationKind::Keyed, std::nullopt };
}
constexpr IdDeclaration plain(std::string_view key)
{
    return { key, package, version, DeclarationKind::Static, std::nullopt };
}

// Repeated entries take up slots of their own: pref_value fills 1 and 2, so pref_decrement is 3.
// An entry inserted in the middle shifts the later indexes without a compile error.
const auto table = std::to_array<IdDeclaration>({
    keyed("pref"),
    keyed("pref_value"),
    keyed("pref_value"),
    keyed("pref_decrement"),
    keyed("pref_increment"),
    keyed("prefs_group"),
    keyed("prefs_group"),
    keyed("about_link"),
    plain("about_name"),
    plain("about_tagline"),
    plain("about_privacy"),
    plain("about_copyright"),
    plain("about_page"),
    plain("about_version"),
    plain("settings_about"),
    plain("language_picker"),
    plain("theme_picker"),
    plain("settings_done"),
    plain("settings_stack"),
    plain("settings_root"),
    plain("prefs_nav"),
    plain("about_done"),
});

} // namespace

const IdDeclaration& pref = table[0];
const IdDeclaration& pref_value = table[1];
const IdDeclaration& pref_decrement = table[3];
const IdDeclaration& pref_increment = table[4];
const IdDeclaration& prefs_group = table[5];
const IdDeclaration& about_link = table[7];
const IdDeclaration& about_name = table[8];
const IdDeclaration& about_tagline = table[9];
const IdDeclaration& about_privacy = table[10];
const IdDeclaration& about_copyright = table[11];
const IdDeclaration& about_page = table[12];
const IdDeclaration& about_version = table[13];
const IdDeclaration& settings_about = table[14];
const IdDeclaration& language_picker = table[15];
const IdDeclaration& theme_picker = table[16];
const IdDeclaration& settings_done = table[17];
const IdDeclaration& settings_stack = table[18];
const IdDeclaration& settings_root = table[19];
const IdDeclaration& prefs_nav = table[20];
const IdDeclaration& about_done = table[21];

std::span<const IdDeclaration> declarations()
{
    // A view into static storage, so callers need not copy it.
    return table;
}

} // namespace qel_piece_settings::ids
