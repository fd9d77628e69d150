/*
 * Builds an ordered list of locale tags, without repeats, from the environment. The pieces of
 * LANGUAGE come first, then LC_ALL, LC_MESSAGES and LANG; they all go through the same clean-up,
 * and a repeated tag keeps its earliest place.
 */
#include "qel_spec/system_locales.hpp"

#include "qel_base/utf8.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace qel_spec {

namespace {

std::optional<std::string_view> unicode_var(const char* name)
{
    // A value that isn't valid UTF-8 is treated like an unset variable.
    const char* value = std::getenv(name);
    if (!value || !qel::utf8::is_valid(value))
        return std::nullopt;
    return std::string_view(value);
}

} // namespace

void push_locale_candidate(std::vector<std::string>& list, std::string_view raw)
{
    // en_US.UTF-8 becomes en-US, while C.UTF-8 is cut to C and then dropped.
    std::string tag(raw.substr(0, raw.find('.')));
    if (tag.empty())
        return;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (tag == "C" || tag == "POSIX")
        return;
    if (std::find(list.begin(), list.end(), tag) != list.end())
        return;
    list.push_back(std::move(tag));
}

std::vector<std::string> system_locale_from_env()
{
    std::vector<std::string> list;
    if (auto language = unicode_var("LANGUAGE")) {
        std::string_view rest = *language;
        while (true) {
            size_t colon = rest.find(':');
            // With no colon left, npos makes substr take the whole rest.
            push_locale_candidate(list, rest.substr(0, colon));
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        if (auto value = unicode_var(name))
            push_locale_candidate(list, *value);
    }
    return list;
}

} // namespace qel_spec
