// Localized text as pieces hold it: a message key with its arguments (and optionally its own catalog), resolved
// against the thread's localizer each time the words are needed. Resolving inside a reactive computation makes it
// follow the locale and the argument signals; nothing is cached per text. Headless: never reaches the core or the
// toolkit, so packages without an interface can hand such texts to whoever shows them.
#pragma once

#include "qel_localization/localizer.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace qel_localization {

struct LocalizedText {
    std::string key;
    LocalizedArgs args;
    const MessageCatalog* catalog { nullptr };
    friend bool operator==(const LocalizedText& a, const LocalizedText& b)
    {
        return a.key == b.key && a.catalog == b.catalog && a.args.size() == b.args.size();
    }
};

LocalizedText localized_text_new(std::string_view key);
LocalizedText localized_text_arg_text(LocalizedText text, std::string_view name, std::string value);
LocalizedText localized_text_arg_number(LocalizedText text, std::string_view name, int64_t value);
// Adds a reactive argument: the text follows the signal's changes.
LocalizedText localized_text_arg_signal(LocalizedText text, std::string_view name, LocalizedArg value);

std::string localized_text_resolve(const LocalizedText& text);

} // namespace qel_localization
