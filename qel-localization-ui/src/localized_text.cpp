#include "qel_localization_ui/localized_text.hpp"

#include "qel_core/ambient.hpp"
#include "qel_core/menu.hpp"
#include "qel_reactive/effect.hpp"

namespace qel_localization_ui {

LocalizedText localized_text_new(std::string_view key)
{
    return LocalizedText { std::string(key), {}, nullptr };
}

LocalizedText localized_text_arg_text(LocalizedText text, std::string_view name, std::string value)
{
    text.args.emplace_back(std::string(name), std::move(value));
    return text;
}

LocalizedText localized_text_arg_number(LocalizedText text, std::string_view name, int64_t value)
{
    text.args.emplace_back(std::string(name), double(value));
    return text;
}

LocalizedText localized_text_arg_signal(LocalizedText text, std::string_view name, qel_localization::LocalizedArg value)
{
    text.args.emplace_back(std::string(name), std::move(value));
    return text;
}

std::string localized_text_resolve(const LocalizedText& text)
{
    std::string tag = qel_localization::current_locale().get();
    if (text.catalog)
        return qel_localization::localize_with_args(*text.catalog, tag, text.key, text.args);
    return qel_localization::localize_key(tag, text.key, text.args);
}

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
