#include "qel_localization_ui/localized_text.hpp"

#include "qel_core/ambient.hpp"
#include "qel_core/menu.hpp"
#include "qel_reactive/effect.hpp"

namespace qel_localization_ui {

void install_localization_ui(std::string_view default_locale, std::span<const qel_localization::CatalogEntry> entries)
{
    qel_localization::install_app_catalog(default_locale, entries);
    // Read without tracking: the caller must not become a reader of the locale.
    std::string tag = qel_reactive::untrack([] { return qel_localization::current_locale().get(); });
    qel_core::set_layout_rtl(qel_core::ambient::is_rtl_language(tag));
    // The standard menus' words follow the current locale from now on.
    qel_core::menu::install_menu_localizer([](std::string_view key) {
        std::string locale = qel_reactive::untrack([] { return qel_localization::current_locale().get(); });
        return qel_localization::localize_key(locale, key, {});
    });
}

} // namespace qel_localization_ui
