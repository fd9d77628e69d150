/*
 * Collects a message key and its named arguments through by-value builder steps, and turns them
 * into a string when resolved, in the locale current at that moment.
 */
#include "qel_localization/localized_text.hpp"

namespace qel_localization {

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

LocalizedText localized_text_arg_signal(LocalizedText text, std::string_view name, LocalizedArg value)
{
    text.args.emplace_back(std::string(name), std::move(value));
    return text;
}

std::string localized_text_resolve(const LocalizedText& text)
{
    std::string tag = current_locale().get();
    // A text bound to a catalog is looked up there; otherwise localize_key searches the app and
    // framework tables, or the catalog its key is qualified with.
    if (text.catalog)
        return localize_with_args(*text.catalog, tag, text.key, text.args);
    return localize_key(tag, text.key, text.args);
}

} // namespace qel_localization
