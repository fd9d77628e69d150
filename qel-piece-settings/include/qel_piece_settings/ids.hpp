// The element id families the settings surface declares (package "qel-piece-settings"), as one table the
// application's declaration table includes.
#pragma once

#include "qel_pieces/element_id.hpp"

#include <span>

namespace qel_piece_settings::ids {

using qel_pieces::IdDeclaration;

// Keyed families.
extern const IdDeclaration& pref;
extern const IdDeclaration& pref_value;
extern const IdDeclaration& pref_decrement;
extern const IdDeclaration& pref_increment;
extern const IdDeclaration& prefs_group;
extern const IdDeclaration& about_link;
// Plain ids.
extern const IdDeclaration& about_name;
extern const IdDeclaration& about_tagline;
extern const IdDeclaration& about_privacy;
extern const IdDeclaration& about_copyright;
extern const IdDeclaration& about_page;
extern const IdDeclaration& about_version;
extern const IdDeclaration& settings_about;
extern const IdDeclaration& language_picker;
extern const IdDeclaration& theme_picker;
extern const IdDeclaration& settings_done;
extern const IdDeclaration& settings_stack;
extern const IdDeclaration& settings_root;
extern const IdDeclaration& prefs_nav;
extern const IdDeclaration& about_done;

// Every declaration of the package, in declaration order ("pref_value" and "prefs_group" twice, as declared).
std::span<const IdDeclaration> declarations();

} // namespace qel_piece_settings::ids
