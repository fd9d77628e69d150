#include "qel_part_preferences/file.hpp"

#include "qel_base/debug_quote.hpp"
#include "qel_base/file_io.hpp"
#include "qel_base/log.hpp"
#include "qel_base/utf8.hpp"
#include "qel_spec/app_dirs.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qel_part_preferences {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "qel_part_preferences::file";

std::mutex s_store_lock;

std::atomic<StoreWritesWatch*> s_writes_watch { nullptr };
std::atomic<bool> s_refusing { false };
// Where a write set an unreadable store aside, until the application asks (under the lock).
std::optional<std::filesystem::path> s_untold_aside;

// Tells the watch when the store starts or stops refusing; called with the lock released.
bool note_write(bool taken)
{
    if (s_refusing.exchange(!taken) == !taken)
        return taken;
    if (StoreWritesWatch* watch = s_writes_watch.load())
        (*watch)(taken);
    return taken;
}

enum class ReadState {
    Missing,
    Unreadable,
    Read,
};

// The store as read: the entries that can be kept, and whether it holds a line that cannot be (one that is not UTF-8
// text, or one past `max_entry_bytes`), which only setting the store aside keeps.
struct StoreRead {
    ReadState state { ReadState::Missing };
    PrefsMap map;
    bool damaged { false };
};

// One line of the file without its line feed (and the carriage return before it).
void take_line(StoreRead& read, std::string_view line)
{
    // A line that is not UTF-8 cannot be kept as text; the rest of a damaged store still can.
    if (!qel::utf8::is_valid(line)) {
        read.damaged = true;
        return;
    }
    size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return;
    read.map.insert_or_assign(prefs_unescape(line.substr(0, equals)), prefs_unescape(line.substr(equals + 1)));
}

// Reads the file piece by piece: a line past the bound is passed over as it comes, never held whole.
StoreRead read_store(const fs::path& path)
{
    StoreRead read;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        read.state = errno == ENOENT ? ReadState::Missing : ReadState::Unreadable;
        return read;
    }
    read.state = ReadState::Read;
    std::string line;
    bool too_long = false;
    // A line is held to one byte past the bound: a carriage return there is no part of the line when its line feed
    // follows, and that may come only in the next piece.
    constexpr size_t held_bound = max_entry_bytes + 1;
    auto end_line = [&](std::string_view text) {
        if (text.size() > max_entry_bytes)
            read.damaged = true;
        else
            take_line(read, text);
    };
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            read = StoreRead { ReadState::Unreadable, {}, false };
            ::close(fd);
            return read;
        }
        if (got == 0)
            break;
        std::string_view rest(buffer.data(), size_t(got));
        while (!rest.empty()) {
            size_t newline = rest.find('\n');
            std::string_view piece = rest.substr(0, newline);
            if (!too_long && line.size() + piece.size() > held_bound) {
                too_long = true;
                read.damaged = true;
                line = std::string();
            }
            if (!too_long)
                line += piece;
            if (newline == std::string_view::npos)
                break;
            rest.remove_prefix(newline + 1);
            if (!too_long)
                end_line(std::string_view(line).substr(0, line.size() - (line.ends_with('\r') ? 1 : 0)));
            line.clear();
            too_long = false;
        }
    }
    ::close(fd);
    // The last line needs no line feed, and keeps a carriage return at its end.
    if (!too_long && !line.empty())
        end_line(line);
    return read;
}

bool needs_setting_aside(const StoreRead& read)
{
    return read.state == ReadState::Unreadable || read.damaged;
}

// Copies the store's bytes into `fd`, for a folder that takes no second link to it.
bool copy_store(const fs::path& store, int fd)
{
    int from = ::open(store.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return false;
    std::string buffer(64 * 1024, '\0');
    bool copied = true;
    for (;;) {
        ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        if (!qel::files::write_all(fd, std::string_view(buffer.data(), size_t(got)))) {
            copied = false;
            break;
        }
    }
    ::close(from);
    return copied;
}

// Keeps a store that could not be read whole beside it under a name nothing else uses, so that replacing it loses
// nothing. Answers where the old content is safe; none when it is not.
std::optional<fs::path> set_aside(const fs::path& store, const StoreRead& read)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fs::path aside = store;
        aside += attempt == 0 ? std::string(".unreadable") : ".unreadable-" + std::to_string(attempt);
        bool kept = ::link(store.c_str(), aside.c_str()) == 0;
        if (!kept && errno == EEXIST)
            continue;
        if (!kept && read.state == ReadState::Read) {
            int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd >= 0) {
                kept = copy_store(store, fd) && ::fsync(fd) == 0;
                kept = ::close(fd) == 0 && kept;
                if (!kept)
                    ::unlink(aside.c_str());
            }
        }
        if (!kept)
            break;
        QEL_LOG_WARN(log_target,
            "qel-part-preferences: the store {} could not be read whole (a line that is not UTF-8 text or longer than "
            "{} bytes); it was kept as {} and a new store is written with the entries that could be read",
            store.string(), max_entry_bytes, aside.string());
        return aside;
    }
    QEL_LOG_ERROR(log_target,
        "qel-part-preferences: the store {} could not be read whole and could not be set aside; it is left unchanged "
        "and the write is refused",
        store.string());
    return std::nullopt;
}

// prefs_save_map, telling where an unreadable store was set aside.
bool save_map(const PrefsMap& map, std::optional<fs::path>& aside)
{
    auto path = prefs_file_path();
    if (!path)
        return false;
    // Entries are texts of a bounded size: a store holding other bytes, or a longer line, would read back as damaged,
    // so such a map is refused whole.
    std::string text;
    for (const auto& [key, value] : map) {
        if (!qel::utf8::is_valid(key) || !qel::utf8::is_valid(value))
            return false;
        size_t line_start = text.size();
        text += prefs_escape(key);
        text.push_back('=');
        text += prefs_escape(value);
        if (text.size() - line_start > max_entry_bytes) {
            QEL_LOG_WARN(log_target,
                "qel-part-preferences: the entry {} holds {} bytes, past the store's bound of {}; the store is not "
                "rewritten",
                qel::quoted(key), text.size() - line_start, max_entry_bytes);
            return false;
        }
        text.push_back('\n');
    }
    std::error_code ignored;
    fs::create_directories(path->parent_path(), ignored);

    StoreRead existing = read_store(*path);
    if (needs_setting_aside(existing)) {
        aside = set_aside(*path, existing);
        if (!aside)
            return false;
        s_untold_aside = aside;
    }

    return qel::files::replace_file(*path, text, { .temporary = prefs_temp_path(*path), .durable = true }).has_value();
}

} // namespace

std::optional<fs::path> prefs_file_path()
{
    const char* dir = std::getenv("QEL_PREFS_DIR");
    if (dir && dir[0] != '\0')
        return fs::path(dir) / (qel_spec::app_id() + ".store");
    if (auto config = qel_spec::app_config_dir())
        return *config / "preferences.store";
    return std::nullopt;
}

fs::path prefs_temp_path(const fs::path& store)
{
    fs::path temp = store;
    temp += ".tmp";
    return temp;
}

std::string prefs_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '=':
            out += "\\e";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

std::string prefs_unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i == text.size())
            break;
        switch (text[i]) {
        case 'e':
            out.push_back('=');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        default:
            // Any other character stands for itself; a multi-byte one continues byte by byte.
            out.push_back(text[i]);
        }
    }
    return out;
}

PrefsMap prefs_load_map()
{
    auto path = prefs_file_path();
    if (!path)
        return {};
    return read_store(*path).map;
}

bool prefs_save_map(const PrefsMap& map)
{
    std::optional<fs::path> aside;
    return save_map(map, aside);
}

std::optional<std::string> prefs_file_read(std::string_view key)
{
    std::lock_guard lock(s_store_lock);
    PrefsMap map = prefs_load_map();
    auto it = map.find(key);
    if (it == map.end())
        return std::nullopt;
    return it->second;
}

bool prefs_file_write(std::string_view key, std::string_view value)
{
    bool taken;
    {
        std::lock_guard lock(s_store_lock);
        PrefsMap map = prefs_load_map();
        map.insert_or_assign(std::string(key), std::string(value));
        taken = prefs_save_map(map);
    }
    return note_write(taken);
}

bool prefs_file_remove(std::string_view key)
{
    bool taken;
    {
        std::lock_guard lock(s_store_lock);
        PrefsMap map = prefs_load_map();
        auto it = map.find(key);
        if (it == map.end())
            return false;
        map.erase(it);
        taken = prefs_save_map(map);
    }
    return note_write(taken);
}

std::optional<std::string> prefs_get(std::string_view key)
{
    return prefs_file_read(key);
}

bool prefs_set(std::string_view key, std::string_view value)
{
    return prefs_file_write(key, value);
}

std::optional<fs::path> prefs_set_aside_unreadable()
{
    bool taken;
    {
        std::lock_guard lock(s_store_lock);
        auto path = prefs_file_path();
        if (!path || !needs_setting_aside(read_store(*path)))
            return std::exchange(s_untold_aside, std::nullopt);
        std::optional<fs::path> aside;
        taken = save_map(prefs_load_map(), aside);
    }
    note_write(taken);
    std::lock_guard lock(s_store_lock);
    return std::exchange(s_untold_aside, std::nullopt);
}

bool watch_store_writes(StoreWritesWatch watch)
{
    auto* fresh = new StoreWritesWatch(std::move(watch));
    StoreWritesWatch* none = nullptr;
    if (!s_writes_watch.compare_exchange_strong(none, fresh)) {
        delete fresh;
        return false;
    }
    // A write refused before anyone watched is told now: the next refusal alone would not be.
    if (s_refusing.load())
        (*fresh)(false);
    return true;
}

} // namespace qel_part_preferences
