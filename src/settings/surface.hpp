// The browser's settings model handed to the framework's settings surface: the General section (theme and language),
// the browser's pages as sections with each row bound to its preference, and the About information. Once installed,
// the framework registers the preferences window ("Preferences", Ctrl+comma in the application menu) and the About
// window. Builds plain settings values; never reaches the toolkit. Interface thread only.
#pragma once

#include "settings/settings_page.hpp"

#include <memory>

namespace qel_piece_settings {
struct SettingsModel;
struct Preferences;
} // namespace qel_piece_settings

namespace qelapp::settings {

// The framework's settings description of the browser's pages (General first, then the pages in order).
qel_piece_settings::Preferences browser_preferences(const SettingsHooks& hooks);

// Installs the settings surface once per interface thread (later calls answer the installed model).
std::shared_ptr<qel_piece_settings::SettingsModel> install_settings_surface(const SettingsHooks& hooks);

} // namespace qelapp::settings
