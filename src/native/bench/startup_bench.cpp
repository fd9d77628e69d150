// Start-up of the browser against a floor: from spawning the program until the title of a local page is shown, and
// the resident memory of its process tree 1.5 s later, side by side with a minimal libadwaita + WebKit program that
// loads the same page in one window (wayvane_startup_floor). Seven rounds, the two programs alternating, after one
// warm-up run of each that fills their homes (the browser's compiled filter lists, caches). Prints
//   startup <wayvane ms> <floor ms> <ratio>
//   rss <wayvane MiB> <floor MiB> <ratio>
// as medians. Needs a display and a session bus: run it as `xvfb-run -a dbus-run-session wayvane_startup_bench`.
//
// The page is served by `python3 -m http.server` on 127.0.0.1 and opened through WAYVANE_START_URL. Each run loads a
// page of its own with a title of its own. The browser is seen to show the title once its history row holds it: the
// bench gives each run's page a history row without a title before the start, and the browser writes the title into
// an existing row in the same turn the tab takes it. Without that row the title would arrive only with the visit,
// which is recorded once the load has finished. The floor prints a line when WebKit reports the title. The browser
// runs on the fixture web (WAYVANE_FIXTURES=1) so that its filter lists come from there, offline.
#include "qel_base/number_text.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <spawn.h>
#include <sqlite3.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int s_rounds = 7;
constexpr auto s_settle = std::chrono::milliseconds(1500);
constexpr auto s_deadline = std::chrono::seconds(60);

struct Spawned {
    pid_t pid { -1 };
    int output { -1 };
};

// Starts `argv` in a process group of its own (so the whole tree can be ended at once), with `extra` before the
// inherited environment; its standard output comes back through a pipe when `capture` is set, its diagnostics are
// dropped so that only the figures are printed.
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra, bool capture)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : extra)
        env.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int pipe_ends[2] = { -1, -1 };
    if (capture && ::pipe(pipe_ends) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    }
    Spawned spawned;
    if (posix_spawn(&spawned.pid, args[0], &actions, &attributes, args.data(), env.data()) != 0)
        spawned.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipe_ends[1] >= 0)
        ::close(pipe_ends[1]);
    spawned.output = pipe_ends[0];
    return spawned;
}

void end(Spawned& spawned)
{
    if (spawned.pid > 0) {
        ::killpg(spawned.pid, SIGTERM);
        int status = 0;
        ::waitpid(spawned.pid, &status, 0);
        // WebKit's helper processes leave with their parent; any that lingers goes with the group.
        ::killpg(spawned.pid, SIGKILL);
    }
    if (spawned.output >= 0)
        ::close(spawned.output);
    spawned = {};
}

bool alive(pid_t pid)
{
    return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0;
}

// The resident memory of `root` and every process below it, in KiB, also summed by process name into `by_name`.
uint64_t tree_rss_kib(pid_t root, std::map<std::string, uint64_t>& by_name)
{
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto pid = qel::parse_integer<pid_t>(entry.path().filename().string());
        if (!pid)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        // After the name: state, then the parent's id.
        size_t state = line.find_first_not_of(' ', close + 1);
        size_t parent_start = line.find(' ', state);
        size_t parent_end = line.find(' ', parent_start + 1);
        if (parent_start == std::string::npos || parent_end == std::string::npos)
            continue;
        if (auto parent = qel::parse_integer<pid_t>(line.substr(parent_start + 1, parent_end - parent_start - 1)))
            children.emplace(*parent, *pid);
    }
    uint64_t total = 0;
    std::vector<pid_t> pending { root };
    while (!pending.empty()) {
        pid_t pid = pending.back();
        pending.pop_back();
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line, name;
        while (std::getline(status, line)) {
            if (line.starts_with("Name:"))
                name = line.substr(line.find_first_not_of(" \t", 5));
            if (!line.starts_with("VmRSS:"))
                continue;
            std::string digits;
            for (char c : line)
                if (c >= '0' && c <= '9')
                    digits += c;
            uint64_t kib = qel::parse_integer<uint64_t>(digits).value_or(0);
            total += kib;
            by_name[name] += kib;
        }
        auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it)
            pending.push_back(it->second);
    }
    return total;
}

bool history_holds_title(const fs::path& database, const std::string& title)
{
    if (!fs::exists(database))
        return false;
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 200);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM history WHERE title = ?1", -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, title.c_str(), -1, SQLITE_TRANSIENT);
            found = sqlite3_step(statement) == SQLITE_ROW;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return found;
}

// Adds a history row for `url` without a title, shaped after the newest row an earlier run left (the warm-up's visit),
// so the bench needs no knowledge of the table's columns beyond the address, the title and the id.
bool add_untitled_history_row(const fs::path& database, const std::string& url)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 2000);
    std::vector<std::string> columns;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info('history')", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
            columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    std::string names, values;
    for (const auto& column : columns) {
        names += (names.empty() ? "\"" : ", \"") + column + "\"";
        std::string value = "\"" + column + "\"";
        if (column == "id")
            value = "(SELECT MAX(id) + 1 FROM history)";
        else if (column == "url")
            value = "?1";
        else if (column == "title")
            value = "''";
        values += (values.empty() ? "" : ", ") + value;
    }
    std::string sql = "INSERT INTO history (" + names + ") SELECT " + values + " FROM history ORDER BY id DESC LIMIT 1";
    bool added = false;
    statement = nullptr;
    if (!columns.empty() && sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, url.c_str(), -1, SQLITE_TRANSIENT);
        added = sqlite3_step(statement) == SQLITE_DONE && sqlite3_changes(db) == 1;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return added;
}

bool line_arrived(int fd, std::string& buffer)
{
    char chunk[256];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            buffer.append(chunk, size_t(got));
            continue;
        }
        break;
    }
    return buffer.find("title\n") != std::string::npos;
}

struct Measure {
    double ms { 0 };
    double mib { 0 };
    std::map<std::string, uint64_t> kib_by_process;
};

struct Bench {
    fs::path root;
    std::string server;
    std::string wayvane;
    std::string floor;
    int run { 0 };

    // A page of its own for each run, so no earlier run's title is taken for this one's.
    std::string next_page(std::string& title)
    {
        ++run;
        title = "Startup Page " + std::to_string(run);
        std::string name = "run-" + std::to_string(run) + ".html";
        std::ofstream(root / "site" / name)
            << "<!doctype html><html><head><meta charset=\"utf-8\"><title>" << title << "</title></head><body><h1>"
            << title << "</h1><p>A local page.</p></body></html>\n";
        return server + name;
    }

    std::vector<std::string> home_env(const fs::path& home)
    {
        return { "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(), "XDG_DATA_HOME=" + (home / "share").string(),
            "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1" };
    }

    std::optional<Measure> measure_wayvane()
    {
        std::string title;
        std::string url = next_page(title);
        fs::path home = root / "wayvane-home";
        auto env = home_env(home);
        for (std::string entry : { "QEL_DATA_DIR=" + (home / "data").string(),
                 "QEL_CACHE_DIR=" + (home / "cache").string(), "QEL_PREFS_DIR=" + (home / "prefs").string(),
                 "QEL_APP_ID=dev.wayvane.StartupBench" + std::to_string(::getpid()), std::string("WAYVANE_FIXTURES=1"),
                 "WAYVANE_START_URL=" + url })
            env.push_back(entry);
        fs::path database = home / "data" / "library.db";
        // The warm-up run has no earlier row to shape one after; it is not counted.
        if (fs::exists(database) && !add_untitled_history_row(database, url)) {
            std::fprintf(stderr, "run %d: could not add the page's history row\n", run);
            return std::nullopt;
        }
        auto start = Clock::now();
        Spawned program = spawn({ wayvane }, env, false);
        return finish(program, start, [&] { return history_holds_title(database, title); });
    }

    std::optional<Measure> measure_floor()
    {
        std::string title;
        std::string url = next_page(title);
        auto start = Clock::now();
        Spawned program = spawn({ floor, url }, home_env(root / "floor-home"), true);
        if (program.output >= 0)
            ::fcntl(program.output, F_SETFL, O_NONBLOCK);
        std::string buffer;
        return finish(program, start, [&] { return line_arrived(program.output, buffer); });
    }

    template<typename Seen> std::optional<Measure> finish(Spawned& program, Clock::time_point start, Seen seen)
    {
        if (program.pid <= 0) {
            std::fprintf(stderr, "could not start the program\n");
            return std::nullopt;
        }
        std::optional<Measure> result;
        while (Clock::now() - start < s_deadline && alive(program.pid)) {
            if (seen()) {
                Measure measure;
                measure.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                std::this_thread::sleep_for(s_settle);
                measure.mib = double(tree_rss_kib(program.pid, measure.kib_by_process)) / 1024.0;
                result = measure;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!result)
            std::fprintf(stderr, "run %d: the title was not shown within the deadline\n", run);
        end(program);
        return result;
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string figure(double value, int digits)
{
    return qel::format_fixed(value, digits);
}

// Where a run's memory went, so a change in the total can be traced to the interface, network or page process.
std::string by_process(const Measure& measure)
{
    std::string text;
    for (const auto& [name, kib] : measure.kib_by_process)
        text += (text.empty() ? "" : ", ") + name + " " + figure(double(kib) / 1024.0, 1);
    return text;
}

} // namespace

int main()
{
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fputs("no display: run as `xvfb-run -a dbus-run-session wayvane_startup_bench`\n", stderr);
        return 2;
    }
    Bench bench;
    bench.wayvane = WAYVANE_BINARY;
    bench.floor = FLOOR_BINARY;
    bench.root = fs::temp_directory_path() / ("wayvane-startup-bench-" + std::to_string(::getpid()));
    fs::remove_all(bench.root);
    fs::create_directories(bench.root / "site");

    // Port 0: the server picks a free one and says which on its first line.
    Spawned server = spawn({ "/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                               (bench.root / "site").string() },
        {}, true);
    std::string announced;
    auto started = Clock::now();
    while (Clock::now() - started < std::chrono::seconds(10) && announced.find('\n') == std::string::npos) {
        char chunk[256];
        ssize_t got = ::read(server.output, chunk, sizeof chunk);
        if (got <= 0)
            break;
        announced.append(chunk, size_t(got));
    }
    size_t port_at = announced.find(" port ");
    std::optional<int> port;
    if (port_at != std::string::npos) {
        size_t digits = port_at + 6;
        size_t stop = announced.find_first_not_of("0123456789", digits);
        port = qel::parse_integer<int>(announced.substr(digits, stop - digits));
    }
    if (!port) {
        std::fprintf(stderr, "the page server did not start: %s\n", announced.c_str());
        end(server);
        return 1;
    }
    bench.server = "http://127.0.0.1:" + std::to_string(*port) + "/";

    int status = 0;
    if (!bench.measure_wayvane() || !bench.measure_floor()) {
        status = 1;
    } else {
        std::vector<double> wayvane_ms, floor_ms, wayvane_mib, floor_mib;
        for (int round = 0; round < s_rounds && status == 0; ++round) {
            auto w = bench.measure_wayvane();
            auto f = bench.measure_floor();
            if (!w || !f) {
                status = 1;
                break;
            }
            std::fprintf(stderr, "round %d: wayvane %s ms %s MiB (%s), floor %s ms %s MiB (%s)\n", round + 1,
                figure(w->ms, 0).c_str(), figure(w->mib, 1).c_str(), by_process(*w).c_str(), figure(f->ms, 0).c_str(),
                figure(f->mib, 1).c_str(), by_process(*f).c_str());
            wayvane_ms.push_back(w->ms);
            floor_ms.push_back(f->ms);
            wayvane_mib.push_back(w->mib);
            floor_mib.push_back(f->mib);
        }
        if (status == 0) {
            double wm = median(wayvane_ms), fm = median(floor_ms);
            double wr = median(wayvane_mib), fr = median(floor_mib);
            std::printf("startup %s %s %s\n", figure(wm, 0).c_str(), figure(fm, 0).c_str(), figure(wm / fm, 2).c_str());
            std::printf("rss %s %s %s\n", figure(wr, 1).c_str(), figure(fr, 1).c_str(), figure(wr / fr, 2).c_str());
        }
    }
    end(server);
    fs::remove_all(bench.root);
    return status;
}
