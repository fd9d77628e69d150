/*
 * Turns the stored user agent choice into what is to be sent: the engine's own, the default, or a
 * given text. desktop_choice swaps a phone preset for its desktop partner by id, and its result
 * can be passed on to user_agent_for_preset.
 */
#include "wayvane_model/user_agent.hpp"

#include "text.hpp"

#include <utility>

namespace wayvane_model {

// The ids are matched letter for letter, and desktop_choice repeats them, so a renamed id has to
// change in both places.
const std::array<UserAgentPreset, 6> USER_AGENT_PRESETS = { {
    { "safari-iphone", "Safari (iPhone)",
        "Mozilla/5.0 (iPhone; CPU iPhone OS 18_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/18.6 Mobile/15E148 Safari/604.1" },
    { "chrome-android", "Chrome (Android)",
        "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/142.0.0.0 Mobile "
        "Safari/537.36" },
    { "firefox-android", "Firefox (Android)", "Mozilla/5.0 (Android 15; Mobile; rv:144.0) Gecko/144.0 Firefox/144.0" },
    { "safari-mac", "Safari (Mac)",
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.6 "
        "Safari/605.1.15" },
    { "chrome-windows", "Chrome (Windows)",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/142.0.0.0 "
        "Safari/537.36" },
    { "firefox-windows", "Firefox (Windows)",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:144.0) Gecko/20100101 Firefox/144.0" },
} };

// "engine" and "custom" are tested before the table, so a preset with either id could not be
// reached.
UserAgentChoice user_agent_for_preset(std::string_view choice, std::string_view custom)
{
    if (choice == "engine")
        return { UserAgentChoice::Engine {} };
    if (choice == "custom") {
        auto trimmed = text::trim(custom);
        // Blank custom text counts as no choice, so an empty user agent is not produced.
        if (trimmed.empty())
            return { UserAgentChoice::Default {} };
        return { UserAgentChoice::Text { std::string(trimmed) } };
    }
    for (const auto& preset : USER_AGENT_PRESETS) {
        if (preset.id == choice)
            return { UserAgentChoice::Text { std::string(preset.user_agent) } };
    }
    return { UserAgentChoice::Default {} };
}

// A choice without a partner, "custom" and "engine" included, comes back unchanged. That result is
// a view of the caller's own text and must not outlive it.
std::string_view desktop_choice(std::string_view choice)
{
    static constexpr std::pair<std::string_view, std::string_view> s_desktop_of[] {
        { "safari-iphone", "safari-mac" },
        { "chrome-android", "chrome-windows" },
        { "firefox-android", "firefox-windows" },
    };
    for (const auto& [phone, desktop] : s_desktop_of) {
        if (choice == phone)
            return desktop;
    }
    return choice;
}

} // namespace wayvane_model
