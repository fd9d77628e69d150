// The logging facade: every record has a level and a target (the module path of its origin, written with "::").
// Records go to the one process-wide sink that start-up installs; until then they go to standard error plainly.
// The facade never formats a record whose level is filtered out.
#pragma once

#include <atomic>
#include <cstdint>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel::log {

enum class Level : uint8_t {
    Off = 0,
    Error = 1,
    Warn = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

// "off", "error", "warn", "info", "debug", "trace" (exact lower-case names).
std::string_view level_name(Level level);
std::optional<Level> parse_level(std::string_view name);

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Record& record) = 0;
};

// Records above the maximum level are dropped before formatting. The default is Info.
void set_max_level(Level level);
Level max_level();

// Installs the process-wide sink (replacing any earlier one). Null restores the plain standard-error sink.
void set_sink(std::shared_ptr<Sink> sink);

inline bool enabled(Level level)
{
    extern std::atomic<uint8_t> g_max_level;
    return level != Level::Off && uint8_t(level) <= g_max_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message);

template<typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (!enabled(level))
        return;
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace qel::log

#define QEL_LOG_ERROR(target, ...) ::qel::log::log(::qel::log::Level::Error, target, __VA_ARGS__)
#define QEL_LOG_WARN(target, ...) ::qel::log::log(::qel::log::Level::Warn, target, __VA_ARGS__)
#define QEL_LOG_INFO(target, ...) ::qel::log::log(::qel::log::Level::Info, target, __VA_ARGS__)
#define QEL_LOG_DEBUG(target, ...) ::qel::log::log(::qel::log::Level::Debug, target, __VA_ARGS__)
#define QEL_LOG_TRACE(target, ...) ::qel::log::log(::qel::log::Level::Trace, target, __VA_ARGS__)
