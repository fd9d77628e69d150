/*
 * Fixes the table of user agent presets and the way a stored choice is turned into what is sent.
 * user_agent_for_preset maps an id, plus the user's own text for "custom", to one of three
 * results: a text, the engine's own or the default. desktop_choice maps one id to another, so its
 * result is passed through user_agent_for_preset to get the text. The last test runs that chain
 * for the whole table.
 */
#include "wayvane_model/user_agent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace wayvane_model;

namespace {

UserAgentChoice custom_text(std::string_view user_agent)
{
    return { UserAgentChoice::Text { std::string(user_agent) } };
}
const UserAgentChoice default_choice { UserAgentChoice::Default {} };

} // namespace

TEST(UserAgentPresets, TableByteForByte)
{
    // A second copy of the table, in the same order. Updating a version in a preset means changing
    // it here too, and the length below if the number of bytes changes.
    const UserAgentPreset expected[] = {
        { "safari-iphone", "Safari (iPhone)",
            "Mozilla/5.0 (iPhone; CPU iPhone OS 18_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Version/18.6 Mobile/15E148 Safari/604.1" },
        { "chrome-android", "Chrome (Android)",
            "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/142.0.0.0 Mobile "
            "Safari/537.36" },
        { "firefox-android", "Firefox (Android)",
            "Mozilla/5.0 (Android 15; Mobile; rv:144.0) Gecko/144.0 Firefox/144.0" },
        { "safari-mac", "Safari (Mac)",
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.6 "
            "Safari/605.1.15" },
        { "chrome-windows", "Chrome (Windows)",
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/142.0.0.0 "
            "Safari/537.36" },
        { "firefox-windows", "Firefox (Windows)",
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:144.0) Gecko/20100101 Firefox/144.0" },
    };
    // Byte counts kept apart from the strings, so an edit made alike in both copies still fails if
    // it alters the length.
    const size_t lengths[] = { 135, 111, 68, 117, 111, 80 };
    // Must stop the test on a mismatch, as the loop indexes both arrays by the table's size.
    ASSERT_EQ(USER_AGENT_PRESETS.size(), std::size(expected));
    for (size_t i = 0; i < USER_AGENT_PRESETS.size(); ++i) {
        EXPECT_EQ(USER_AGENT_PRESETS[i].id, expected[i].id);
        EXPECT_EQ(USER_AGENT_PRESETS[i].label, expected[i].label);
        EXPECT_EQ(USER_AGENT_PRESETS[i].user_agent, expected[i].user_agent);
        EXPECT_EQ(USER_AGENT_PRESETS[i].user_agent.size(), lengths[i]) << expected[i].id;
        // A preset id wins over the custom text, which is passed here to show that it has no
        // effect.
        EXPECT_EQ(user_agent_for_preset(expected[i].id, "ignored"), custom_text(expected[i].user_agent));
    }
}

TEST(UserAgentPresets, Choice)
{
    EXPECT_EQ(user_agent_for_preset("default", "MyAgent"), default_choice);
    EXPECT_EQ(user_agent_for_preset("engine", ""), UserAgentChoice { UserAgentChoice::Engine {} });
    // Ids are matched whole and with case; anything unknown, such as "Engine" or "chrome", gives
    // the default and not an error.
    EXPECT_EQ(user_agent_for_preset("Engine", ""), default_choice);
    EXPECT_EQ(user_agent_for_preset("custom", "  MyAgent/1.0 "), custom_text("MyAgent/1.0"));
    EXPECT_EQ(user_agent_for_preset("custom", ""), default_choice);
    // U+3000, the ideographic space, is trimmed like ASCII space, so this text counts as empty.
    EXPECT_EQ(user_agent_for_preset("custom", " \t\u3000"), default_choice);
    EXPECT_EQ(user_agent_for_preset("chrome", ""), default_choice);
    EXPECT_EQ(user_agent_for_preset("safari", ""), default_choice);
    EXPECT_EQ(user_agent_for_preset("Safari-Mac", ""), default_choice);
}

TEST(UserAgentPresets, DesktopChoice)
{
    // The phone presets change to the desktop preset of the same browser. Other ids come back as
    // they are, even an unknown one like "Safari-iPhone".
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "safari-iphone", "safari-mac" },
        { "chrome-android", "chrome-windows" },
        { "firefox-android", "firefox-windows" },
        { "safari-mac", "safari-mac" },
        { "firefox-windows", "firefox-windows" },
        { "default", "default" },
        { "engine", "engine" },
        { "custom", "custom" },
        { "Safari-iPhone", "Safari-iPhone" },
    };
    for (const auto& [choice, desktop] : cases)
        EXPECT_EQ(desktop_choice(choice), desktop) << choice;
    // Every preset a phone's choice gives way to names a desktop string of the table.
    for (const auto& preset : USER_AGENT_PRESETS) {
        auto agent = user_agent_for_preset(desktop_choice(preset.id), "");
        // Kept as a pointer so that the assertion can reject a choice without text before it is
        // read.
        auto* text = std::get_if<UserAgentChoice::Text>(&agent.value);
        ASSERT_TRUE(text) << preset.id;
        // "Mobile" appears in all three phone strings of the table, so its absence marks a desktop
        // one.
        EXPECT_EQ(text->user_agent.find("Mobile"), std::string::npos) << preset.id;
    }
}
