/*
 * Checks how the logger decides on colour, formats a line, reads a level name and applies the
 * QEL_LOG variable. The first three are tested as plain functions of their arguments, with the
 * environment passed in as a value, so they need no real terminal. Only the last test changes the
 * process environment and the installed level, and its steps build on each other.
 */
#include "qel_core/logger.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace qel_core;
using qel::log::Level;

TEST(Logger, ColourDecisionFollowsTheEnvironmentInOrder)
{
    struct Case {
        const char* name;
        ColourEnvironment env;
        bool colour;
    };
    // Marks a variable as set, even to the empty text, which differs from `none`: an empty CI
    // still counts, while an empty NO_COLOR or CLICOLOR_FORCE does not.
    auto s = [](const char* v) { return std::optional<std::string>(v); };
    std::nullopt_t none = std::nullopt;
    // The fields are NO_COLOR, CLICOLOR_FORCE, CLICOLOR, TERM, CI and whether the output is a
    // terminal. Each row differs in what decides: CLICOLOR=1, for example, overrides a dumb
    // terminal.
    std::vector<Case> cases {
        { "terminal with TERM", { none, none, none, s("xterm"), none, true }, true },
        { "NO_COLOR beats CLICOLOR_FORCE", { s("1"), s("1"), none, s("xterm"), none, true }, false },
        { "empty NO_COLOR is ignored", { s(""), none, none, s("xterm"), none, true }, true },
        { "CLICOLOR_FORCE into a file", { none, s("1"), none, none, none, false }, true },
        { "empty CLICOLOR_FORCE is ignored", { none, s(""), none, none, none, false }, false },
        { "CLICOLOR=0 on a terminal", { none, none, s("0"), s("xterm"), none, true }, false },
        { "redirected to a file", { none, none, none, s("xterm"), none, false }, false },
        { "dumb terminal", { none, none, none, s("dumb"), none, true }, false },
        { "dumb terminal with CLICOLOR", { none, none, s("1"), s("dumb"), none, true }, true },
        { "no TERM but CI", { none, none, none, none, s(""), true }, true },
        { "no TERM, no CI", { none, none, none, none, none, true }, false },
    };
    for (auto& c : cases)
        EXPECT_EQ(colour_enabled(c.env), c.colour) << c.name;
}

TEST(Logger, LineFormatByteForByte)
{
    struct Case {
        Level level;
        const char* target;
        const char* message;
        const char* plain;
        const char* coloured;
    };
    // Level names are padded to five characters, and the padding lies inside the colour codes, so
    // targets line up with and without colour. Line breaks in a message and an empty target pass
    // through unchanged.
    std::vector<Case> cases {
        { Level::Warn, "qel_core", "hello", "WARN  qel_core: hello\n", "\x1b[33mWARN \x1b[0m qel_core: hello\n" },
        { Level::Error, "qel_core::tree", "x", "ERROR qel_core::tree: x\n",
            "\x1b[31mERROR\x1b[0m qel_core::tree: x\n" },
        { Level::Info, "qel_core::lifecycle", "up", "INFO  qel_core::lifecycle: up\n",
            "\x1b[32mINFO \x1b[0m qel_core::lifecycle: up\n" },
        { Level::Debug, "a", "two\nlines", "DEBUG a: two\nlines\n", "\x1b[34mDEBUG\x1b[0m a: two\nlines\n" },
        { Level::Trace, "", "", "TRACE : \n", "\x1b[36mTRACE\x1b[0m : \n" },
    };
    for (auto& c : cases) {
        EXPECT_EQ(format_log_line(c.level, c.target, c.message, false), c.plain);
        EXPECT_EQ(format_log_line(c.level, c.target, c.message, true), c.coloured);
    }
}

TEST(Logger, LevelNamesParseWithoutRegardToCase)
{
    struct Case {
        const char* value;
        std::optional<Level> level;
    };
    // Only a whole level name matches: "warning", a number or a leading space gives no level.
    for (Case c : { Case { "off", Level::Off }, Case { "ERROR", Level::Error }, Case { "Warn", Level::Warn },
             Case { "info", Level::Info }, Case { "DEBUG", Level::Debug }, Case { "trace", Level::Trace },
             Case { "warning", std::nullopt }, Case { "3", std::nullopt }, Case { " info", std::nullopt },
             Case { "", std::nullopt } })
        EXPECT_EQ(parse_log_filter(c.value), c.level) << c.value;
}

TEST(Logger, InstallReadsQelLog)
{
    // The last argument, 1, replaces any QEL_LOG inherited from the caller's environment.
    setenv("QEL_LOG", "DEBUG", 1);
    install_logger();
    EXPECT_EQ(qel::log::max_level(), Level::Debug);
    // Not a name: the level set before stays.
    setenv("QEL_LOG", "warning", 1);
    install_logger();
    EXPECT_EQ(qel::log::max_level(), Level::Debug);
    setenv("QEL_LOG", "off", 1);
    install_logger();
    EXPECT_FALSE(qel::log::enabled(Level::Error));
    unsetenv("QEL_LOG");
    install_logger();
    // With the variable removed, the level is still the Off from the step before.
    EXPECT_EQ(qel::log::max_level(), Level::Off);
    // Replaces the Off level and drops the sink, so that tests run later in this process do not
    // inherit them.
    qel::log::set_max_level(Level::Info);
    qel::log::set_sink(nullptr);
}
