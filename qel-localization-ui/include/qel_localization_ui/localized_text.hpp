// Localized text as pieces hold it: a message key with its arguments (and optionally its own catalog), resolved
// against the thread's localizer each time the words are needed. Resolving inside a reactive computation makes it
// follow the locale and the argument signals; nothing is cached per text.
#pragma once

#include "qel_localization/localizer.hpp"

#include <string>
#include <string_view>

namespace qel_localization_ui {

struct LocalizedText {
    std::string key;
    qel_localization::LocalizedArgs args;
    const qel_localization::MessageCatalog* catalog { nullptr };
    friend bool operator==(const LocalizedText& a, const LocalizedText& b)
    {
        return a.key == b.key && a.catalog == b.catalog && a.args.size() == b.args.size();
    }
};

LocalizedText localized_text_new(std::string_view key);
LocalizedText localized_text_arg_text(LocalizedText text, std::string_view name, std::string value);
LocalizedText localized_text_arg_number(LocalizedText text, std::string_view name, int64_t value);
// Adds a reactive argument: the text follows the signal's changes.
LocalizedText localized_text_arg_signal(
    LocalizedText text, std::string_view name, qel_localization::LocalizedArg value);

std::string localized_text_resolve(const LocalizedText& text);

// The application's start-up call: installs its catalog (negotiating the locale against it) and sets the interface's
// layout direction from the chosen locale. A later locale change does not change the direction.
void install_localization_ui(std::string_view default_locale, std::span<const qel_localization::CatalogEntry> entries);

} // namespace qel_localization_ui
