// The user-agent strings the browser can present, and the choice of one from the settings.
// Pure: the settings are read by the caller; the strings are sent byte for byte as they stand here.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>

namespace wayvane_model {

struct UserAgentPreset {
    std::string_view id;
    std::string_view label;
    std::string_view user_agent;
};

extern const std::array<UserAgentPreset, 6> USER_AGENT_PRESETS;

struct UserAgentChoice {
    // The browser's default behaviour: no preset string.
    struct Default {
        friend bool operator==(const Default&, const Default&) = default;
    };
    // The web engine's own user agent.
    struct Engine {
        friend bool operator==(const Engine&, const Engine&) = default;
    };
    struct Text {
        std::string user_agent;
        friend bool operator==(const Text&, const Text&) = default;
    };

    std::variant<Default, Engine, Text> value;

    friend bool operator==(const UserAgentChoice&, const UserAgentChoice&) = default;
};

// `choice` is the "wayvane.sites.user_agent" value, `custom` the "wayvane.sites.user_agent.custom" value.
UserAgentChoice user_agent_for_preset(std::string_view choice, std::string_view custom);

// The choice a page in desktop mode is asked for with: a phone's preset gives way to the desktop one of the same
// browser (Safari on the Mac for the iPhone's, Chrome and Firefox on Windows for Android's); every other choice is a
// desktop one already and stays.
std::string_view desktop_choice(std::string_view choice);

} // namespace wayvane_model
