/*
 * Formats log records into lines, colours the level name when the environment allows it, and
 * writes the lines to stderr. install_logger takes the maximum level from QEL_LOG and registers
 * one LogSink, whose write method asks colour_enabled and then hands the text to format_log_line.
 * The environment is read again for each record written, so a changed variable takes effect
 * without a new install.
 */
#include "qel_core/logger.hpp"

#include "qel_base/ascii.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace qel_core {

namespace {

std::atomic<bool> s_level_set { false };
std::once_flag s_sink_registered;

std::optional<std::string> env(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::string_view upper_name(qel::log::Level level)
{
    switch (level) {
    case qel::log::Level::Error:
        return "ERROR";
    case qel::log::Level::Warn:
        return "WARN";
    case qel::log::Level::Info:
        return "INFO";
    case qel::log::Level::Debug:
        return "DEBUG";
    case qel::log::Level::Trace:
        return "TRACE";
    case qel::log::Level::Off:
        break;
    }
    return "";
}

int colour_number(qel::log::Level level)
{
    switch (level) {
    case qel::log::Level::Error:
        return 1;
    case qel::log::Level::Warn:
        return 3;
    case qel::log::Level::Info:
        return 2;
    case qel::log::Level::Debug:
        return 4;
    case qel::log::Level::Trace:
        return 6;
    case qel::log::Level::Off:
        break;
    }
    // Added to 30 this gives 39, the terminal's default foreground.
    return 9;
}

bool is_utf8_continuation(char byte)
{
    return (uint8_t(byte) & 0xC0) == 0x80;
}

} // namespace

std::optional<qel::log::Level> parse_log_filter(std::string_view value)
{
    return qel::log::parse_level(qel::ascii_lowercase(value));
}

ColourEnvironment colour_environment()
{
    return { env("NO_COLOR"), env("CLICOLOR_FORCE"), env("CLICOLOR"), env("TERM"), env("CI"), isatty(2) == 1 };
}

// The order of the checks decides. A non-empty NO_COLOR beats everything, and a non-empty
// CLICOLOR_FORCE, even "0", turns colour on without a terminal. On a terminal whose TERM is unset
// or "dumb", a CLICOLOR other than "0" or the mere presence of CI is enough.
bool colour_enabled(const ColourEnvironment& e)
{
    if (e.no_color && !e.no_color->empty())
        return false;
    if (e.clicolor_force && !e.clicolor_force->empty())
        return true;
    if (e.clicolor && *e.clicolor == "0")
        return false;
    if (!e.stderr_is_terminal)
        return false;
    if (e.term && *e.term != "dumb")
        return true;
    if (e.clicolor)
        return true;
    return e.ci.has_value();
}

std::string format_log_line(qel::log::Level level, std::string_view target, std::string_view message, bool colour)
{
    std::string plain = fmt::format("{:<5} {}: {}", upper_name(level), target, message);
    if (!colour)
        return plain + "\n";
    // Only the padded level field is coloured. Warn with target "net" and message "down" gives
    // "WARN  net: down", and its first five characters, "WARN ", go between code 33 and the reset.
    size_t split = 5;
    if (plain.size() < 6 || is_utf8_continuation(plain[5]))
        split = plain.size();
    return fmt::format("\x1b[{}m{}\x1b[0m{}\n", 30 + colour_number(level), std::string_view(plain).substr(0, split),
        std::string_view(plain).substr(split));
}

void LogSink::write(const qel::log::Record& record)
{
    if (record.level == qel::log::Level::Off || !qel::log::enabled(record.level))
        return;
    std::string line
        = format_log_line(record.level, record.target, record.message, colour_enabled(colour_environment()));
    // One write under the stream's lock, so lines of different threads never interleave; a failed write is dropped.
    flockfile(stderr);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    funlockfile(stderr);
}

// A valid QEL_LOG sets the level on each call. Without one, Info is set only if no earlier call
// has set a level, so a repeated call leaves the level alone.
void install_logger()
{
    std::optional<qel::log::Level> parsed;
    if (auto value = env("QEL_LOG"))
        parsed = parse_log_filter(*value);
    if (parsed) {
        qel::log::set_max_level(*parsed);
        s_level_set = true;
    } else if (!s_level_set.exchange(true)) {
        qel::log::set_max_level(qel::log::Level::Info);
    }
    std::call_once(s_sink_registered, [] { qel::log::set_sink(std::make_shared<LogSink>()); });
}

} // namespace qel_core
