#include "qel_base/log.hpp"

#include <cstdio>
#include <mutex>

namespace qel::log {

std::atomic<uint8_t> g_max_level { uint8_t(Level::Info) };

namespace {

std::mutex s_sink_mutex;
std::shared_ptr<Sink> s_sink;

void write_plain(const Record& record)
{
    std::string line = fmt::format("{} {}: {}\n", level_name(record.level), record.target, record.message);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

std::string_view level_name(Level level)
{
    switch (level) {
    case Level::Off:
        return "off";
    case Level::Error:
        return "error";
    case Level::Warn:
        return "warn";
    case Level::Info:
        return "info";
    case Level::Debug:
        return "debug";
    case Level::Trace:
        return "trace";
    }
    return "off";
}

std::optional<Level> parse_level(std::string_view name)
{
    for (auto level : { Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace }) {
        if (name == level_name(level))
            return level;
    }
    return std::nullopt;
}

void set_max_level(Level level)
{
    g_max_level.store(uint8_t(level), std::memory_order_relaxed);
}

Level max_level()
{
    return Level(g_max_level.load(std::memory_order_relaxed));
}

void set_sink(std::shared_ptr<Sink> sink)
{
    std::lock_guard lock(s_sink_mutex);
    s_sink = std::move(sink);
}

void write(Level level, std::string_view target, std::string_view message)
{
    if (!enabled(level))
        return;
    Record record { level, target, message };
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard lock(s_sink_mutex);
        sink = s_sink;
    }
    if (sink)
        sink->write(record);
    else
        write_plain(record);
}

} // namespace qel::log
