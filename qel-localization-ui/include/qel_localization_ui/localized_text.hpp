// Localized text for the interface: the texts pieces hold (kept in qel-localization, so headless packages can make
// them too) and the application's start-up call that ties the chosen locale to the core's layout direction and
// standard menus.
#pragma once

#include "qel_localization/localized_text.hpp"

#include <span>
#include <string_view>

namespace qel_localization_ui {

using qel_localization::localized_text_arg_number;
using qel_localization::localized_text_arg_signal;
using qel_localization::localized_text_arg_text;
using qel_localization::localized_text_new;
using qel_localization::localized_text_resolve;
using qel_localization::LocalizedText;

// The application's start-up call: installs its catalog (negotiating the locale against it) and sets the interface's
// layout direction from the chosen locale. A later locale change does not change the direction.
void install_localization_ui(std::string_view default_locale, std::span<const qel_localization::CatalogEntry> entries);

} // namespace qel_localization_ui
