/*
 * Reads a text that is either a fixed string or a function called anew on each read, with or
 * without reactive tracking of that call.
 */
#include "qel_core/text_value.hpp"

#include "qel_reactive/effect.hpp"

namespace qel_core {

std::string text_get(const TextValue& text)
{
    if (const auto* fixed = std::get_if<std::string>(&text.value))
        return *fixed;
    return std::get<TextFn>(text.value)();
}

std::string text_get_untracked(const TextValue& text)
{
    if (const auto* fixed = std::get_if<std::string>(&text.value))
        return *fixed;
    return qel_reactive::untrack([&] { return std::get<TextFn>(text.value)(); });
}

} // namespace qel_core
