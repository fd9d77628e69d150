/*
 * Filters log records by a global level and hands them to the installed sink, or to stderr when
 * there is none. The level is a lock-free atomic, while the sink pointer is guarded by a mutex.
 * `bounded_text` separately shortens long text to a fixed number of characters.
 */
#include "qel_base/log.hpp"

#include "qel_base/log_text.hpp"
#include "qel_base/utf8.hpp"

#include <cstdio>
#include <mutex>

namespace qel::log {

std::atomic<uint8_t> g_max_level { uint8_t(Level::Info) };

namespace {

std::mutex s_sink_mutex;
std::shared_ptr<Sink> s_sink;

void write_plain(const Record& record)
{
    // The line is built whole and handed over in one call, so that lines from several threads do
    // not mix.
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
    // The match is exact and case-sensitive: "warn" is found, "Warn" gives nullopt.
    for (auto level : { Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace }) {
        if (name == level_name(level))
            return level;
    }
    return std::nullopt;
}

void set_max_level(Level level)
{
    // Relaxed order is enough, since no other data is published through the level.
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
        // The lock covers only the pointer copy. The copy keeps the sink alive if another thread
        // replaces it, and a sink that logs does not deadlock; in return, sinks may be called from
        // several threads at once.
        std::lock_guard lock(s_sink_mutex);
        sink = s_sink;
    }
    if (sink)
        sink->write(record);
    else
        write_plain(record);
}

std::string bounded_text(std::string_view text)
{
    // A text never has more characters than bytes, so a short one needs no counting.
    if (text.size() <= max_logged_text_length || utf8::scalar_count(text) <= max_logged_text_length)
        return std::string(text);
    // Two thirds for the start with the "…" that ends it; the rest for the end, without the "…" that would start it.
    constexpr size_t head = max_logged_text_length * 2 / 3;
    std::string out = utf8::elide_end(text, head);
    // With a limit of 300, the head takes 200 including its "…"; the tail is cut to 101 and loses
    // its own "…" below, which makes 300.
    std::string tail = utf8::elide_start(text, max_logged_text_length - head + 1);
    out.append(tail, std::string_view("\u2026").size());
    return out;
}

} // namespace qel::log
