// Installing the settings model and opening what it describes: the preferences and About registrations with the
// window layer, the route entries "settings", "about" and section ids, and the operations that open the surface or
// one section in the window or the route presentation. Interface thread only.
#pragma once

#include "qel_core/tree/feature.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_piece_settings/model.hpp"

namespace qel_piece_settings {

// The features asked of the toolkit: a preferences window needs more than one window, separate windows an
// application menu to reach them.
inline constexpr qel_core::tree::Feature feature_preferences_window = qel_core::tree::Feature::MultiWindow;
inline constexpr qel_core::tree::Feature feature_windows = qel_core::tree::Feature::AppMenu;

std::string default_settings_title();

bool open();
bool open_section(std::string_view path);
void settings_page_build(const ModelRef& model);

struct AboutContent {
    qel_localization_ui::LocalizedText title;
    ModelRef model;
    bool wrap { false };
};
PieceBox about_content(const AboutContent& content);
void close_about_window();
// Shows the toolkit's About panel from the installed model's About information (the realisation installs it).
void install_about_panel(qel::SharedFn<void(const AboutInfo&)> panel);

// The route-entry handlers, for the navigation layer and tests.
bool settings_route_open(const ModelRef& model, std::string_view segment);
bool settings_deep_link_window(std::string_view link);
bool section_deep_link_window(const ModelRef& model, std::string_view link);
bool settings_route_open_in_app(const ModelRef& model, std::string_view segment);
bool section_deep_link_in_app(const ModelRef& model, std::string_view link);

} // namespace qel_piece_settings
