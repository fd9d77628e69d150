// The process-wide logger behind the logging facade: one line per record on standard error, the level name coloured
// when colour reaches a terminal. Installed first thing at start-up; any thread may log through it.
#pragma once

#include "qel_base/log.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qel_core {

// "off", "error", "warn", "info", "debug" or "trace" in any ASCII case, and nothing else.
std::optional<qel::log::Level> parse_log_filter(std::string_view value);

// The environment the colour decision reads; absent means unset.
struct ColourEnvironment {
    std::optional<std::string> no_color;
    std::optional<std::string> clicolor_force;
    std::optional<std::string> clicolor;
    std::optional<std::string> term;
    std::optional<std::string> ci;
    bool stderr_is_terminal { false };
};
ColourEnvironment colour_environment();
bool colour_enabled(const ColourEnvironment& env);

// The whole line with its line feed: the level name padded to five, a blank, the target, ": ", the message. With
// colour, the first five bytes sit inside the level's colour sequence and a reset.
std::string format_log_line(qel::log::Level level, std::string_view target, std::string_view message, bool colour);

class LogSink final : public qel::log::Sink {
public:
    void write(const qel::log::Record& record) override;
};

// Sets the maximum level from QEL_LOG (info when unset or not a name, unless a level was set before) and registers
// the sink once per process; a later call never replaces it.
void install_logger();

} // namespace qel_core
