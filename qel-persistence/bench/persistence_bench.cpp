// The container against raw SQLite on 100,000 history rows (QEL_BENCH_ROWS gives another count; the bulk insert's
// lines are named by it, "bulk_insert_100k", "bulk_insert_1m"). Prints "<name> <ours> <raw> <ratio>" per case, times
// in milliseconds; the goal is a ratio of at most 1.5 everywhere, for the bulk insert in every round. The bulk insert
// prints each warm-up and each round as it ends, with the load average beside it and each side's time on a CPU,
// waiting for one and asleep (the part a loaded disk stretches), then the minimum, median and maximum of each column
// and of the ratio of CPU times. Every line is written out as it is printed, also into a file or a pipe: at a million
// rows a round takes minutes.
// A round is two pairs, the sides taking turns (ours, raw, ours, raw, or the reverse): its figures are those of both,
// per insert, and `first_pair` beside them gives the round's first pair alone, which is what a round of a single pair
// would show.
// Lines `load_start` and `load_end` give the load averages around the run: the figures only compare when read beside
// the machine's load.
#include "qel_bench/rounds.hpp"
#include "qel_model/records.hpp"
#include "qel_persistence/container.hpp"
#include "qel_persistence/library_records.hpp"
#include "qel_persistence/query_compiler.hpp"
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <random>
#include <sqlite3.h>
#include <unistd.h>

using namespace qel_persistence;
using qel_model::HistoryRecord;

namespace {

// A page with a full-text title, for the ranked search.
struct Page {
    static constexpr const char* qel_type_name = "Page";
    qel_model::RecordId id;
    std::string url;
    std::string title;
    friend bool operator==(const Page&, const Page&) = default;
};

} // namespace

template<> struct qel_model::RecordTraits<Page> {
    static constexpr std::array<std::string_view, 3> columns { "id", "url", "title" };
    static ModelKey key(const Page& page) { return record_key(page.id); }
    static Row row(const Page& page)
    {
        return { SqlValue::integer(page.id.value), SqlValue::text(page.url), SqlValue::text(page.title) };
    }
    static bool set_field(Page&, std::string_view, const qel::ErasedBox&) { return false; }
};

namespace {

constexpr ColumnDecl page_columns[] = {
    { "id", "id", SqlType::Integer, true, false, false },
    { "url", "url", SqlType::Text, true, false, false },
    { "title", "title", SqlType::Text, true, false, false },
};
constexpr std::string_view page_text[] = { "title" };
constexpr TableDecl page_table {
    .name = "pages",
    .schema = std::nullopt,
    .columns = page_columns,
    .indexes = {},
    .unique_sets = {},
    .full_text = FullTextDecl { page_text },
    .geo = std::nullopt,
    .default_values = &default_row_values<Page>,
};

} // namespace

template<> struct qel_persistence::TableTraits<Page> {
    static constexpr const TableDecl& table = page_table;
    static constexpr std::string_view model = "pages";
    static Result<Page> from_row(std::span<const SqlValue> row)
    {
        Page page;
        if (row.size() < 3 || !row[0].as_int() || !row[1].as_text() || !row[2].as_text())
            return fail(ErrorKind::Decode, "bad page row");
        page.id.value = *row[0].as_int();
        page.url = *row[1].as_text();
        page.title = *row[2].as_text();
        return page;
    }
};

namespace {

// QEL_BENCH_ROWS overrides the row count (for profiling runs).
const int64_t row_count = getenv("QEL_BENCH_ROWS") ? std::atoll(getenv("QEL_BENCH_ROWS")) : 100000;
// Rounds of bulk inserts, each two pairs (ours, raw); QEL_BENCH_PAIRS overrides.
const int insert_rounds = qel_bench::rounds_from_environment("QEL_BENCH_PAIRS", 7);
// Untimed runs of each side before the rounds; QEL_BENCH_WARM_UPS overrides.
const int warm_ups = qel_bench::rounds_from_environment("QEL_BENCH_WARM_UPS", 2, 0);
constexpr std::string_view words[] = { "river", "Straße", "ΟΔΟΣ", "garden", "news", "weather", "Kitchen", "atlas",
    "harbour", "orbit", "meadow", "lantern", "Quartz", "summit", "velvet", "ember" };

// The bulk insert's name: its row count, "100k" or "1m" where it is round.
std::string insert_name()
{
    if (row_count % 1'000'000 == 0)
        return fmt::format("bulk_insert_{}m", row_count / 1'000'000);
    if (row_count % 1'000 == 0)
        return fmt::format("bulk_insert_{}k", row_count / 1'000);
    return fmt::format("bulk_insert_{}", row_count);
}

std::string title_of(int64_t i)
{
    return fmt::format("{} {} page {}", words[i % 16], words[(i / 16) % 16], i);
}

HistoryRecord history_of(int64_t i)
{
    HistoryRecord record;
    record.id = qel_model::RecordId { i };
    record.url = fmt::format("https://site{}.example/path/{}", i % 997, i);
    record.title = title_of(i);
    record.visits = i % 13;
    record.typed = i % 3;
    record.last_visit = 1700000000 + i;
    record.first_visit = 1600000000 + i;
    return record;
}

double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template<typename F> double timed(F&& body)
{
    double start = now_ms();
    body();
    return now_ms() - start;
}

void report(std::string_view name, double ours, double raw)
{
    fmt::print("{} {:.3f} {:.3f} {:.3f}\n", name, ours, raw, raw > 0 ? ours / raw : 0.0);
}

void check(bool ok, std::string_view what)
{
    if (!ok) {
        fmt::print(stderr, "qel_persistence_bench: {}\n", what);
        std::exit(1);
    }
}

ConnectionOptions file(const std::filesystem::path& path)
{
    ConnectionOptions options;
    options.path = path.string();
    return options;
}

ContainerSchema schema()
{
    return ContainerSchema {}.add<HistoryRecord>().add<qel_model::BookmarkRecord>().add<Page>();
}

// Steps a prepared statement and collects column 0 as integers.
std::vector<int64_t> raw_ids(sqlite3* db, const CompiledStatement& statement)
{
    sqlite3_stmt* prepared = nullptr;
    check(sqlite3_prepare_v2(db, statement.sql.c_str(), -1, &prepared, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
    for (size_t i = 0; i < statement.params.size(); ++i) {
        const SqlValue& value = statement.params[i];
        int index = int(i + 1);
        if (auto* n = value.as_int())
            sqlite3_bind_int64(prepared, index, *n);
        else if (auto* r = value.as_real())
            sqlite3_bind_double(prepared, index, *r);
        else if (auto* t = value.as_text())
            sqlite3_bind_text(prepared, index, t->data(), int(t->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(prepared, index);
    }
    std::vector<int64_t> ids;
    while (sqlite3_step(prepared) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(prepared, 0));
    sqlite3_finalize(prepared);
    return ids;
}

// What one side of a pair took: wall time and the scheduler's account of it.
struct InsertTime {
    double ms { 0 };
    qel_bench::SchedulerCosts costs;
};

InsertTime& operator+=(InsertTime& total, const InsertTime& part)
{
    total.ms += part.ms;
    total.costs += part.costs;
    return total;
}

template<typename F> InsertTime measured(F&& body)
{
    qel_bench::SchedulerCosts before = qel_bench::scheduler_costs();
    double ms = timed(std::forward<F>(body));
    return { ms, qel_bench::scheduler_costs() - before };
}

// The same rows through one prepared INSERT in one transaction, on a file with the same tables in the same state as
// the container's side: the connection that laid out the tables stays open, so its write-ahead log is neither
// checkpointed nor deleted at close, and the insert does not pay for creating the log and syncing its folder again.
InsertTime raw_bulk_insert(const std::filesystem::path& raw_path)
{
    auto tables = open_database(file(raw_path), schema());
    check(bool(tables), "open raw");
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(raw_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK, "raw open");
    InsertTime raw = measured([&] {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
            "INSERT INTO history (id, url, title, visits, typed, last_visit, first_visit) VALUES (?, ?, ?, ?, ?, "
            "?, ?)",
            -1, &insert, nullptr);
        for (int64_t i = 1; i <= row_count; ++i) {
            HistoryRecord record = history_of(i);
            sqlite3_bind_int64(insert, 1, record.id.value);
            sqlite3_bind_text(insert, 2, record.url.data(), int(record.url.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, record.title.data(), int(record.title.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 4, record.visits);
            sqlite3_bind_int64(insert, 5, record.typed);
            sqlite3_bind_int64(insert, 6, record.last_visit);
            sqlite3_bind_int64(insert, 7, record.first_visit);
            check(sqlite3_step(insert) == SQLITE_DONE, sqlite3_errmsg(db));
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "raw commit");
    });
    sqlite3_close(db);
    return raw;
}

// The rows through the container's store and commit, into a fresh file; `with_pages` also writes the pages that the
// ranked search reads (not timed).
InsertTime ours_bulk_insert(const std::filesystem::path& path, bool with_pages)
{
    auto container = open_database(file(path), schema());
    check(bool(container), "open");
    auto store = container->store<HistoryRecord>().store;
    auto pages = container->store<Page>().store;
    InsertTime ours = measured([&] {
        std::vector<HistoryRecord> records;
        records.reserve(size_t(row_count));
        for (int64_t i = 1; i <= row_count; ++i)
            records.push_back(history_of(i));
        qel_reactive::batch(
            [&] { store.insert_labelled_batch("edit", qel_model::ChangeKind::Inserted, std::move(records)); });
        qel_reactive::run_reactive_turn();
    });
    check(!has_pending_edits(*container->connection().pending.borrow()), "commit");
    if (with_pages) {
        qel_reactive::batch([&] {
            for (int64_t i = 1; i <= row_count; ++i) {
                pages.insert_labelled("edit", qel_model::ChangeKind::Inserted, ModelKey { i },
                    Page { qel_model::RecordId { i }, fmt::format("https://p{}.example/", i), title_of(i) });
            }
        });
        qel_reactive::run_reactive_turn();
    }
    return ours;
}

void print_load(std::string_view when)
{
    double load[3] = { 0, 0, 0 };
    if (getloadavg(load, 3) == 3)
        fmt::print("load_{} {:.2f} {:.2f} {:.2f}\n", when, load[0], load[1], load[2]);
}

} // namespace

int main()
{
    // Line by line into a file or a pipe too, so that a long run shows how far it has come.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string insert = insert_name();
    std::random_device device;
    auto folder
        = std::filesystem::temp_directory_path() / fmt::format("qel-persistence-bench-{}-{}", getpid(), device());
    std::filesystem::create_directories(folder);
    auto ours_path = folder / "ours.db";

    print_load("start");
    // Bulk insert: 100,000 records through the container's commit versus prepared inserts in one transaction, each
    // into a fresh file, in pairs whose order alternates so that load on the machine weighs on both sides alike.
    // Untimed runs of each side first warm the file system and the heap each needs: the container holds its 100,000
    // records, and the first round to grow the heap to that paid its page faults (twice the CPU time of any later
    // round on a loaded machine). One is not enough: the allocator gives large blocks back to the system until its
    // thresholds have grown, and after a single warm-up the first timed round still took about 4,000 page faults and
    // up to 1.7 times raw's time; after two, about 2,600 faults and no more time than later rounds. The figures are the
    // medians of the rounds; the first file written through the container serves the searches.
    for (int warm = 0; warm < warm_ups; ++warm) {
        InsertTime raw = raw_bulk_insert(folder / fmt::format("warm-raw-{}.db", warm));
        InsertTime ours = ours_bulk_insert(folder / fmt::format("warm-ours-{}.db", warm), false);
        fmt::print(
            "{} warm_up {} {:.3f} {:.3f} load {:.2f}\n", insert, warm + 1, ours.ms, raw.ms, qel_bench::load_now());
        for (const char* side : { "raw", "ours" })
            for (std::string_view suffix : { "", "-wal", "-shm" })
                std::filesystem::remove(folder / fmt::format("warm-{}-{}.db{}", side, warm, suffix));
    }
    // A stretch of load on the machine (another process's burst) lasts about as long as one insert: in a round of one
    // pair it fell on one side alone and moved that round's ratio by a third to a half (1.585 once, the next round
    // 0.645 as it hit the other side). With the sides taking turns twice, a burst that covers one insert weighs half
    // as much, and one that covers two in a row falls on both sides. (Mirrored pairs, ours, raw, raw, ours, put one
    // side's two inserts next to each other in every other round: a burst there left one round at 1.40 where its
    // first pair showed 1.43.)
    std::vector<double> ours_times, raw_times, ratios, run_ratios, first_ratios;
    for (int round = 0; round < insert_rounds; ++round) {
        InsertTime ours, raw;
        double first_ratio = 0;
        auto ours_file = [&](int half) {
            return round == 0 && half == 0 ? ours_path : folder / fmt::format("ours-{}-{}.db", round, half);
        };
        auto raw_file = [&](int half) { return folder / fmt::format("raw-{}-{}.db", round, half); };
        // Ours first in even rounds, raw first in odd ones, the sides taking turns.
        bool ours_first = round % 2 == 0;
        for (int half = 0; half < 2; ++half) {
            InsertTime first = ours_first ? ours_bulk_insert(ours_file(half), round == 0 && half == 0)
                                          : raw_bulk_insert(raw_file(half));
            InsertTime second = ours_first ? raw_bulk_insert(raw_file(half)) : ours_bulk_insert(ours_file(half), false);
            const InsertTime& ours_half = ours_first ? first : second;
            const InsertTime& raw_half = ours_first ? second : first;
            if (half == 0)
                first_ratio = ours_half.ms / raw_half.ms;
            ours += ours_half;
            raw += raw_half;
        }
        // Per insert, so that the times read as those of a single one.
        ours.ms /= 2;
        raw.ms /= 2;
        ours_times.push_back(ours.ms);
        raw_times.push_back(raw.ms);
        ratios.push_back(ours.ms / raw.ms);
        run_ratios.push_back(ours.costs.run_ms / raw.costs.run_ms);
        first_ratios.push_back(first_ratio);
        // Twice the files of a round of one pair: those no search reads go, with their logs.
        for (int half = 0; half < 2; ++half) {
            for (const auto& written : { ours_file(half), raw_file(half) }) {
                if (written == ours_path)
                    continue;
                std::error_code ignored;
                for (std::string_view suffix : { "", "-wal", "-shm" })
                    std::filesystem::remove(written.string() + std::string(suffix), ignored);
            }
        }
        // Beside the wall times: each side's time on a CPU, waiting for one, and asleep (the disk's syncs), its
        // context switches and page faults, all per insert.
        auto asleep = [](const InsertTime& side) { return side.ms - (side.costs.run_ms + side.costs.queued_ms) / 2; };
        fmt::print("{} round {} {:.3f} {:.3f} {:.3f} load {:.2f} first_pair {:.3f} run_ms {:.0f} {:.0f} "
                   "queued_ms {:.0f} {:.0f} asleep_ms {:.0f} {:.0f} switches {:.0f} {:.0f} faults {:.0f} {:.0f}\n",
            insert, round + 1, ours.ms, raw.ms, ours.ms / raw.ms, qel_bench::load_now(), first_ratio,
            ours.costs.run_ms / 2, raw.costs.run_ms / 2, ours.costs.queued_ms / 2, raw.costs.queued_ms / 2,
            asleep(ours), asleep(raw), ours.costs.switches / 2, raw.costs.switches / 2, ours.costs.page_faults / 2,
            raw.costs.page_faults / 2);
    }
    fmt::print("{} {:.3f} {:.3f} {:.3f}\n", insert, qel_bench::median(ours_times), qel_bench::median(raw_times),
        qel_bench::median(ratios));
    qel_bench::print_spread(insert + "_ours_ms", ours_times);
    qel_bench::print_spread(insert + "_raw_ms", raw_times);
    qel_bench::print_spread(insert + "_ratio", ratios);
    qel_bench::print_spread(insert + "_run_ratio", run_ratios);
    qel_bench::print_spread(insert + "_first_pair_ratio", first_ratios);

    // Searches through the query builder (live queries) versus the same compiled SQL run directly.
    {
        auto container = open_database(file(ours_path), schema());
        check(bool(container), "reopen");
        auto* db = dynamic_cast<SqliteConnection*>(container->connection().connection_state_mut()->get());
        check(db != nullptr, "driver");
        sqlite3* handle = db->handle();
        // Enough repeats that one run is well above timer noise.
        constexpr int repeats = 100;

        Query folded = query_order_by(
            query_filter(Query {}, Predicate::contains_folded("title", "straße")), OrderTerm::desc("last_visit"));
        folded.limit = 100;
        auto folded_sql = compile_select_keys("history", folded, compiler_context(container->connection()));
        check(bool(folded_sql), "compile folded");
        size_t found = 0;
        double ours_folded = timed([&] {
            for (int i = 0; i < repeats; ++i)
                found += container->open_query<HistoryRecord>(clone_query(folded))->keys().size();
        });
        size_t raw_found = 0;
        double raw_folded = timed([&] {
            for (int i = 0; i < repeats; ++i)
                raw_found += raw_ids(handle, *folded_sql).size();
        });
        check(found == raw_found && found > 0, "folded results differ");
        report("folded_search", ours_folded, raw_folded);

        Query ranked
            = query_order_by(query_filter(Query {}, Predicate::matches("garden", { "title" })), OrderTerm::by_rank());
        ranked.limit = 50;
        auto ranked_sql = compile_select_keys("pages", ranked, compiler_context(container->connection()));
        check(bool(ranked_sql), "compile ranked");
        found = raw_found = 0;
        double ours_ranked = timed([&] {
            for (int i = 0; i < repeats / 10; ++i)
                found += container->open_query<Page>(clone_query(ranked))->keys().size();
        });
        double raw_ranked = timed([&] {
            for (int i = 0; i < repeats / 10; ++i)
                raw_found += raw_ids(handle, *ranked_sql).size();
        });
        check(found == raw_found && found > 0, "ranked results differ");
        report("ranked_fts_search", ours_ranked, raw_ranked);
    }

    // Opening the existing file: fingerprints match, so no table is inspected.
    {
        constexpr int repeats = 50;
        double ours_open = timed([&] {
            for (int i = 0; i < repeats; ++i)
                check(bool(open_database(file(ours_path), schema())), "open existing");
        });
        double raw_open = timed([&] {
            for (int i = 0; i < repeats; ++i) {
                sqlite3* db = nullptr;
                check(sqlite3_open_v2(ours_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK, "raw");
                sqlite3_busy_timeout(db, 5000);
                sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
                for (std::string_view table : { "history", "bookmarks", "pages" }) {
                    CompiledStatement read { "SELECT fingerprint FROM _qel_schema WHERE table_name = ?",
                        { SqlValue::text(std::string(table)) } };
                    sqlite3_stmt* prepared = nullptr;
                    sqlite3_prepare_v2(db, read.sql.c_str(), -1, &prepared, nullptr);
                    sqlite3_bind_text(prepared, 1, table.data(), int(table.size()), SQLITE_TRANSIENT);
                    while (sqlite3_step(prepared) == SQLITE_ROW) { }
                    sqlite3_finalize(prepared);
                }
                sqlite3_close(db);
            }
        });
        report("open_existing", ours_open, raw_open);
    }
    print_load("end");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
