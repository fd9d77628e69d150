#include "store/library_store.hpp"

#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/try.hpp"
#include "qel_model/records.hpp"
#include "qel_persistence/library_records.hpp"
#include "qel_persistence/sqlite_connection.hpp"
#include "qel_spec/app_dirs.hpp"
#include "store/library_search.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qelapp::store {

using namespace qel_persistence;
namespace fs = std::filesystem;

namespace {

constexpr bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr bool names_column(std::string_view sql, std::string_view column)
{
    for (size_t at = sql.find(column); at != std::string_view::npos; at = sql.find(column, at + 1)) {
        size_t end = at + column.size();
        if ((at == 0 || !is_name_char(sql[at - 1])) && (end == sql.size() || !is_name_char(sql[end])))
            return true;
    }
    return false;
}

template<typename R> constexpr bool index_holds_every_column(std::string_view index_sql)
{
    return std::ranges::all_of(
        qel_model::RecordTraits<R>::columns, [&](std::string_view column) { return names_column(index_sql, column); });
}

// A search reads whole rows from its indexes alone only while they hold every column: a new column goes into them
// (under a new index name, so that existing files build it again).
static_assert(index_holds_every_column<qel_model::HistoryRecord>(history_rank_index_sql));
static_assert(index_holds_every_column<qel_model::HistoryRecord>(history_recent_index_sql));
static_assert(index_holds_every_column<qel_model::BookmarkRecord>(bookmark_search_index_sql));

} // namespace

Result<ModelContainer> library_store_open_job(ConnectionOptions options)
{
    auto opened = options.on_open;
    options.on_open = [opened](sqlite3* db) {
        attach_library_search(db);
        // Searches scan the history table: keep all of a large library's pages in memory rather than the default
        // 2 MB, so a keystroke does not read the file again.
        sqlite3_exec(db, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
        // With write-ahead logging the log is synced at checkpoints, not after every visit; a crash can lose the
        // last visits but never damages the file.
        sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
        if (opened)
            opened(db);
    };
    auto schema = ContainerSchema {}.add<qel_model::HistoryRecord>().add<qel_model::BookmarkRecord>();
    ModelContainer container = QEL_TRY(open_database(std::move(options), std::move(schema)));
    {
        auto db = container.connection().connection_state_mut();
        QEL_TRY((*db)->execute_batch(id_table_sql));
        QEL_TRY((*db)->execute_batch(history_rank_index_sql));
        QEL_TRY((*db)->execute_batch(history_recent_index_sql));
        QEL_TRY((*db)->execute_batch(bookmark_search_index_sql));
        // Copied now, on the worker as it starts, rather than at the first keystroke. The copy only speeds searches
        // up: one that cannot be made now is tried again by the first search, and never keeps the library shut.
        for (LibraryOrder order : { LibraryOrder::HistoryRank, LibraryOrder::BookmarkPosition }) {
            if (auto copied = library_first_matching(**db, order, "-", 0); !copied)
                QEL_LOG_WARN("qelapp::store", "library search copy not made at open: {}", copied.error().text());
        }
    }
    set_cache_capacity(container.connection(), library_record_capacity);
    return container;
}

LibraryPlace library_place_from_environment()
{
    const char* memory = std::getenv("WAYVANE_MEMORY_LIBRARY");
    if (memory && std::string_view(memory) == "1")
        return {};
    auto data_dir = qel_spec::app_data_dir();
    return { data_dir, !data_dir };
}

namespace {

// Whether another process holds a lock on the file: SQLite's locks are POSIX record locks, on the database and, with
// a write-ahead log, on its "-shm" file. (Locks of this process never show here, and it holds none on the file now.)
bool locked_elsewhere(const fs::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct flock probe { };
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// The file as an SQLite URI with the query (which says how it is opened) appended.
std::string file_uri(const fs::path& file, std::string_view query)
{
    std::string uri = "file:";
    std::string path = file.string();
    if (path.starts_with('/'))
        uri += "//";
    for (char c : path) {
        if (c == '%' || c == '?' || c == '#')
            uri += fmt::format("%{:02X}", unsigned(static_cast<unsigned char>(c)));
        else
            uri += c;
    }
    uri += query;
    return uri;
}

struct QuickCheck {
    int code { SQLITE_OK };
    // The first line of the check's report: "ok" when nothing was found.
    std::optional<std::string> verdict;
};

QuickCheck quick_check(const std::string& uri)
{
    QuickCheck check;
    sqlite3* db = nullptr;
    check.code
        = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (check.code == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        check.code = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr);
        if (check.code == SQLITE_OK) {
            check.code = sqlite3_step(statement);
            if (check.code == SQLITE_ROW) {
                if (auto* text = sqlite3_column_text(statement, 0))
                    check.verdict = std::string(reinterpret_cast<const char*>(text));
            } else {
                check.code = sqlite3_extended_errcode(db);
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return check;
}

// Whether the check's report tells of pages that do not hold together. SQLite checks every page before any row, so a
// first line about a row's value (a NULL in a NOT NULL column, a text in a number column, a failed CHECK, which
// another writer or an old file leaves) says the pages are sound: such rows are left out as they are read.
bool tells_of_damage(std::string_view verdict)
{
    if (verdict == "ok" || verdict.starts_with("NULL value in ") || verdict.starts_with("CHECK constraint failed in "))
        return false;
    return !(verdict.starts_with("non-") && verdict.find(" value in ") != std::string_view::npos);
}

uint32_t big_endian_word(const unsigned char* bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

// Whether the write-ahead log holds anything SQLite reads: its header names the log's format, a page size SQLite
// takes and the checksum of the header itself. A log without such a header is passed over by every reader, which
// goes by the file alone, and so does the check. (SQLite's reader that leaves the shared-memory index as it is, as
// the check does, waits ten seconds on such a log before it gives up.)
bool log_holds_frames(const fs::path& log)
{
    int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    std::array<unsigned char, 32> header {};
    struct stat found { };
    bool read = ::fstat(fd, &found) == 0 && S_ISREG(found.st_mode)
        && ::pread(fd, header.data(), header.size(), 0) == ssize_t(header.size());
    ::close(fd);
    if (!read)
        return false;
    constexpr uint32_t magic = 0x377f0682;
    uint32_t named = big_endian_word(header.data());
    uint32_t page_size = big_endian_word(header.data() + 8);
    if ((named & ~uint32_t(1)) != magic || page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)))
        return false;
    // The header's checksum runs over its first six words, read in the byte order the magic number's last bit names.
    bool big_endian = named & 1;
    auto word = [&](size_t at) {
        const unsigned char* bytes = header.data() + at;
        return big_endian ? big_endian_word(bytes)
                          : uint32_t(bytes[3]) << 24 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[1]) << 8 | bytes[0];
    };
    uint32_t first = 0;
    uint32_t second = 0;
    for (size_t at = 0; at < 24; at += 8) {
        first += word(at) + second;
        second += word(at + 4) + first;
    }
    return first == big_endian_word(header.data() + 24) && second == big_endian_word(header.data() + 28);
}

// What SQLite makes of the file, read only: whether it is a database and its pages hold together. Neither the file
// nor its log nor its shared-memory index is changed, so a file judged damaged is set aside as the user had it.
LibraryFileState probe_database(const fs::path& file)
{
    constexpr std::array<const char*, 3> suffixes { "-wal", "-shm", "-journal" };
    std::array<bool, 3> had {};
    for (size_t i = 0; i < suffixes.size(); ++i) {
        fs::path companion = file;
        companion += suffixes[i];
        struct stat found { };
        had[i] = ::lstat(companion.c_str(), &found) == 0;
    }
    fs::path log = file;
    log += suffixes[0];
    bool log_read = had[0] && log_holds_frames(log);
    // Without a log that holds frames or a journal the file holds all there is, and is read as one that cannot
    // change: no lock, no index, no file made. A log with its index is read as it is, the index only read. Anything
    // else (a journal that may need rolling back, which a reader cannot do and says so, or a log without its index)
    // is read plainly, and a companion the reading makes is taken away again.
    const char* query = !log_read && !had[2] ? "?immutable=1"
        : log_read && had[1] && !had[2]      ? "?mode=ro&readonly_shm=1"
                                             : "?mode=ro";
    QuickCheck check = quick_check(file_uri(file, query));
    for (size_t i = 0; i < suffixes.size(); ++i) {
        fs::path companion = file;
        companion += suffixes[i];
        if (!had[i])
            ::unlink(companion.c_str());
    }
    switch (check.code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return LibraryFileState::Damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return LibraryFileState::Held;
    case SQLITE_ROW:
        return check.verdict && !tells_of_damage(*check.verdict) ? LibraryFileState::Intact : LibraryFileState::Damaged;
    default:
        return LibraryFileState::Intact;
    }
}

// Renames without replacing what may already stand at `to`.
bool rename_unless_taken(const fs::path& from, const fs::path& to, bool& taken)
{
    taken = false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) {
        taken = true;
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: look first.
    struct stat existing { };
    if (::lstat(to.c_str(), &existing) == 0) {
        taken = true;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::shared_ptr<DatabaseWorker> memory_library(const WorkerOptions& options)
{
    auto worker = DatabaseWorker::spawn_in_memory(library_store_open_job, options);
    if (!worker)
        qel::panic("in-memory library");
    return std::move(*worker);
}

} // namespace

LibraryFileState library_file_state(const fs::path& file)
{
    struct stat found { };
    if (::stat(file.c_str(), &found) != 0)
        return errno == ENOENT ? LibraryFileState::Missing : LibraryFileState::Intact;
    // A folder (or anything else that is not a file) in the file's place.
    if (!S_ISREG(found.st_mode))
        return LibraryFileState::Damaged;
    fs::path shared = file;
    shared += "-shm";
    if (locked_elsewhere(file) || locked_elsewhere(shared))
        return LibraryFileState::Held;
    // SQLite makes no file without its header, and takes a log beside an empty one for a stale one and deletes it:
    // the file was emptied, and what the log holds is kept only by setting both aside.
    fs::path log = file;
    log += "-wal";
    struct stat log_found { };
    if (found.st_size == 0 && ::stat(log.c_str(), &log_found) == 0 && log_found.st_size > 0)
        return LibraryFileState::Damaged;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? LibraryFileState::Damaged : LibraryFileState::Intact;
    ::close(fd);
    return probe_database(file);
}

bool names_damaged_file(const PersistenceError& error)
{
    std::string_view message = error.message;
    return message.find(sqlite3_errstr(SQLITE_CORRUPT)) != std::string_view::npos
        || message.find("malformed database schema") != std::string_view::npos
        || message.find(sqlite3_errstr(SQLITE_NOTADB)) != std::string_view::npos;
}

std::optional<fs::path> set_library_file_aside(const fs::path& file, std::chrono::system_clock::time_point now)
{
    time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    std::string stamp = fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
        utc.tm_hour, utc.tm_min, utc.tm_sec);
    for (int attempt = 1; attempt < 1000; ++attempt) {
        fs::path aside = file;
        aside += ".damaged-" + stamp + (attempt == 1 ? std::string() : "-" + std::to_string(attempt));
        bool taken = false;
        if (!rename_unless_taken(file, aside, taken)) {
            if (taken)
                continue;
            return std::nullopt;
        }
        // The companions go with it: a log left beside a new file of the same name would be taken for its own.
        std::vector<std::pair<fs::path, fs::path>> moved { { file, aside } };
        for (const char* suffix : { "-wal", "-shm", "-journal" }) {
            fs::path companion = file;
            companion += suffix;
            struct stat found { };
            if (::lstat(companion.c_str(), &found) != 0)
                continue;
            fs::path companion_aside = aside;
            companion_aside += suffix;
            if (rename_unless_taken(companion, companion_aside, taken)) {
                moved.emplace_back(companion, companion_aside);
                continue;
            }
            // All back as they were, so no new file starts beside an old companion.
            for (auto it = moved.rbegin(); it != moved.rend(); ++it)
                rename_unless_taken(it->second, it->first, taken);
            return std::nullopt;
        }
        return aside;
    }
    return std::nullopt;
}

LibraryOpening open_library(const LibraryPlace& place)
{
    WorkerOptions options {
        .name = "qel-library", .capacity = library_queue_capacity, .checkpoints = Checkpoints::Aside
    };
    if (!place.data_dir) {
        if (place.no_folder)
            QEL_LOG_ERROR(
                "qelapp::store", "there is no data directory for the library; this session keeps it in memory");
        return { memory_library(options), place.no_folder ? LibraryKeeping::Unkept : LibraryKeeping::Kept,
            std::nullopt };
    }
    fs::path file = *place.data_dir / "library.db";
    auto spawn = [&] { return DatabaseWorker::spawn(*place.data_dir, file, library_store_open_job, options); };
    std::optional<fs::path> aside;
    std::string failure;
    auto set_aside = [&](const std::string& why) {
        aside = set_library_file_aside(file, std::chrono::system_clock::now());
        if (aside)
            QEL_LOG_ERROR("qelapp::store",
                "the library could not be read ({}); it was kept as {} and a new one is started", why, aside->string());
        else
            failure = why + "; the file could not be set aside";
        return aside.has_value();
    };
    // A damaged file is set aside before any connection may write to it (opening turns on write-ahead logging,
    // closing copies the log into the file), so the copy kept is the one the user had.
    if (library_file_state(file) != LibraryFileState::Damaged || set_aside("its file is damaged")) {
        auto worker = spawn();
        if (worker)
            return { std::move(*worker), aside ? LibraryKeeping::Renewed : LibraryKeeping::Kept, aside };
        failure = worker.error().text();
        // A file the check could not judge may show itself damaged only as it opens (every connection of the failed
        // worker is closed by now). Only such a file is moved; one another process holds, or one that reads, stays.
        if (!aside && library_file_state(file) == LibraryFileState::Damaged && set_aside(failure)) {
            auto renewed = spawn();
            if (renewed)
                return { std::move(*renewed), LibraryKeeping::Renewed, aside };
            failure = renewed.error().text();
        }
    }
    QEL_LOG_ERROR("qelapp::store", "the library could not open ({}); this session keeps it in memory", failure);
    return { memory_library(options), LibraryKeeping::Unkept, aside };
}

std::shared_ptr<DatabaseWorker> open_library_worker(const LibraryPlace& place)
{
    return open_library(place).worker;
}

const LibraryOpening& library_opening()
{
    static std::once_flag s_once;
    // Let go at exit, as the worker commits what is left when it ends.
    static LibraryOpening s_opening;
    std::call_once(s_once, [] { s_opening = open_library(library_place_from_environment()); });
    return s_opening;
}

std::shared_ptr<DatabaseWorker> library_worker()
{
    return library_opening().worker;
}

} // namespace qelapp::store
