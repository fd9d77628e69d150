// What the browser's window benches share: starting a program in a process group of its own, the proportional memory
// of its process tree, a page server on 127.0.0.1 that reports each page's first paint, a home laid out as a user's
// (filter lists downloaded, a session saved), and real keys through xdotool. Benches only: nothing here is linked into
// the program. Every bench runs under `xvfb-run -a dbus-run-session`.
#pragma once

#include "qel_base/hash.hpp"
#include "qel_base/number_text.hpp"
#include "qel_bench/rounds.hpp"
#include "qel_part_preferences/file.hpp"
#include "rule_lists.hpp"
#include "wayvane_adblock/catalog.hpp"
#include "wayvane_adblock/update/state_file.hpp"
#include "wayvane_model/tabs.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace wayvane_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A program's first page is painted within this, except in the warm-up run, where the browser compiles the real
// filter lists for the engine first: that takes minutes on a loaded machine.
inline constexpr std::chrono::milliseconds first_paint_deadline = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds warm_up_deadline = std::chrono::seconds(600);

inline double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spawned {
    pid_t pid { -1 };
    int output { -1 };
};

// Starts `argv` in a process group of its own (so the whole tree can be ended at once), with `extra` before the
// inherited environment; its standard output comes back through a non-blocking pipe when `capture` is set, its
// diagnostics are dropped so that only the figures are printed, or appended to the file WAYVANE_BENCH_LOG names.
inline Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra, bool capture)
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
    const char* log = std::getenv("WAYVANE_BENCH_LOG");
    posix_spawn_file_actions_addopen(
        &actions, STDERR_FILENO, log && *log ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
    int pipe_ends[2] = { -1, -1 };
    if (capture && ::pipe(pipe_ends) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    Spawned spawned;
    if (posix_spawn(&spawned.pid, args[0], &actions, &attributes, args.data(), env.data()) != 0)
        spawned.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipe_ends[1] >= 0)
        ::close(pipe_ends[1]);
    spawned.output = pipe_ends[0];
    if (spawned.output >= 0)
        ::fcntl(spawned.output, F_SETFL, O_NONBLOCK);
    return spawned;
}

inline void end(Spawned& spawned)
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

inline bool alive(pid_t pid)
{
    return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0;
}

// Runs a short helper (xdotool) to its end.
inline bool run_to_end(const std::vector<std::string>& argv)
{
    Spawned helper = spawn(argv, {}, false);
    if (helper.pid <= 0)
        return false;
    int status = 0;
    ::waitpid(helper.pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct TreeProcess {
    pid_t pid;
    std::string name;
};

// The fields of a process's /proc/<pid>/stat from the third on (the state first), empty when it cannot be read: the
// name before them, in parentheses, may hold spaces.
inline std::vector<std::string> stat_fields(const fs::path& process)
{
    std::ifstream stat(process / "stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    std::istringstream words(line.substr(close + 1));
    for (std::string word; words >> word;)
        fields.push_back(std::move(word));
    return fields;
}

// `root` and every process below it, with their names.
inline std::vector<TreeProcess> process_tree(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto pid = qel::parse_integer<pid_t>(entry.path().filename().string());
        if (!pid)
            continue;
        // The state, then the parent's id.
        std::vector<std::string> fields = stat_fields(entry.path());
        if (fields.size() < 2)
            continue;
        if (auto parent = qel::parse_integer<pid_t>(fields[1]))
            children.emplace(*parent, *pid);
    }
    std::vector<TreeProcess> tree;
    std::vector<pid_t> pending { root };
    while (!pending.empty()) {
        pid_t pid = pending.back();
        pending.pop_back();
        std::string name;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::getline(comm, name);
        tree.push_back({ pid, std::move(name) });
        auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it)
            pending.push_back(it->second);
    }
    return tree;
}

// The number of a memory map's "Name:   123 kB" line.
inline uint64_t kib_field(std::string_view line)
{
    std::string digits;
    for (char c : line)
        if (c >= '0' && c <= '9')
            digits += c;
    return qel::parse_integer<uint64_t>(digits).value_or(0);
}

// The proportional set size of `root` and every process below it, in KiB, also summed by process name into
// `by_name`. Shared pages count once over the tree, so the figure is what the program as a whole costs the machine.
inline uint64_t tree_pss_kib(pid_t root, std::map<std::string, uint64_t>& by_name)
{
    uint64_t total = 0;
    for (const auto& process : process_tree(root)) {
        std::ifstream rollup("/proc/" + std::to_string(process.pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line)) {
            if (!line.starts_with("Pss:"))
                continue;
            uint64_t kib = kib_field(line);
            total += kib;
            by_name[process.name] += kib;
            break;
        }
    }
    return total;
}

// What a process holds alone (its unique set size), in KiB: the pages no other process maps.
inline uint64_t process_uss_kib(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    uint64_t total = 0;
    for (std::string line; std::getline(rollup, line);) {
        if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")
            || line.starts_with("Private_Hugetlb:"))
            total += kib_field(line);
    }
    return total;
}

// The processor time `root` and every process below it have run, in milliseconds (the kernel's ticks, 10 ms apart on
// most machines), also summed by process name into `by_name`. Under load a program's start stretches with the work it
// does, not with its time alone.
inline double tree_cpu_ms(pid_t root, std::map<std::string, double>& by_name)
{
    static const double ms_per_tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const auto& process : process_tree(root)) {
        // Fields 14 and 15: the user and system ticks.
        std::vector<std::string> fields = stat_fields("/proc/" + std::to_string(process.pid));
        auto user = fields.size() > 12 ? qel::parse_integer<uint64_t>(fields[11]) : std::nullopt;
        auto system = fields.size() > 12 ? qel::parse_integer<uint64_t>(fields[12]) : std::nullopt;
        if (!user || !system)
            continue;
        double ms = double(*user + *system) * ms_per_tick;
        total += ms;
        by_name[process.name] += ms;
    }
    return total;
}

// What one page process holds, read from its memory map: its PSS, the frame buffers it shares with the interface
// process (WebKit's shared-memory mappings of a megabyte or more) and its share of the compiled content rules.
struct PageProcessMemory {
    uint64_t started { 0 };
    uint64_t pss_kib { 0 };
    int frame_buffers { 0 };
    uint64_t rules_kib { 0 };
};

// Whether a line of /proc/<pid>/maps or smaps opens one of the frame buffers a page process shares with the interface
// process (WebKit's shared-memory mappings of a megabyte or more).
inline bool is_frame_buffer_mapping(const std::string& line)
{
    size_t dash = line.find('-');
    size_t space = line.find(' ');
    if (dash == std::string::npos || space == std::string::npos || dash > space
        || line.find_first_not_of("0123456789abcdef") != dash)
        return false;
    uint64_t from = 0, to = 0;
    std::from_chars(line.data(), line.data() + dash, from, 16);
    std::from_chars(line.data() + dash + 1, line.data() + space, to, 16);
    return to > from && to - from >= (1u << 20) && line.find("memfd:WebKitSharedMemory") != std::string::npos;
}

// The frame buffers a page process holds now, read from its (short) map list rather than its smaps.
inline int frame_buffer_count(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line))
        count += is_frame_buffer_mapping(line) ? 1 : 0;
    return count;
}

// The page processes (WebKit's web processes) below `root`, oldest first.
inline std::vector<PageProcessMemory> page_process_memory(pid_t root)
{
    std::vector<PageProcessMemory> pages;
    for (const auto& process : process_tree(root)) {
        if (!process.name.starts_with("WebKitWebProces"))
            continue;
        std::string dir = "/proc/" + std::to_string(process.pid);
        PageProcessMemory page;
        {
            std::ifstream stat(dir + "/stat");
            std::string line;
            std::getline(stat, line);
            // The start time is the 20th field after the name.
            std::istringstream fields(line.substr(std::min(line.size(), line.rfind(')') + 1)));
            std::string field;
            for (int i = 0; i < 20 && fields >> field; ++i)
                if (i == 19)
                    page.started = qel::parse_integer<uint64_t>(field).value_or(0);
        }
        std::ifstream smaps(dir + "/smaps");
        std::string line;
        bool rules = false;
        while (std::getline(smaps, line)) {
            size_t dash = line.find('-');
            size_t space = line.find(' ');
            if (dash != std::string::npos && space != std::string::npos && dash < space
                && line.find_first_not_of("0123456789abcdef") == dash) {
                if (is_frame_buffer_mapping(line))
                    ++page.frame_buffers;
                rules = line.find("ContentRuleList") != std::string::npos;
                continue;
            }
            if (!line.starts_with("Pss:"))
                continue;
            uint64_t kib = kib_field(line);
            page.pss_kib += kib;
            if (rules)
                page.rules_kib += kib;
        }
        pages.push_back(page);
    }
    std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.started < b.started; });
    return pages;
}

// One page process per entry, oldest first, as "<MiB>/<frame buffers>", then the content rules' share in all of them.
inline std::string by_page_process(const std::vector<PageProcessMemory>& pages)
{
    std::string text;
    uint64_t rules = 0;
    for (const auto& page : pages) {
        text += (text.empty() ? "" : " ") + qel::format_fixed(double(page.pss_kib) / 1024.0, 0) + "/"
            + std::to_string(page.frame_buffers);
        rules += page.rules_kib;
    }
    return text + "; content rules " + qel::format_fixed(double(rules) / 1024.0, 1) + " MiB";
}

// Copies the memory map of `root` and every process below it into `folder`, as "<prefix>-<name>-<pid>.smaps".
inline void keep_maps(pid_t root, const fs::path& folder, const std::string& prefix)
{
    std::error_code error;
    fs::create_directories(folder, error);
    for (const auto& process : process_tree(root)) {
        std::ifstream in("/proc/" + std::to_string(process.pid) + "/smaps", std::ios::binary);
        std::ofstream(
            folder / (prefix + "-" + process.name + "-" + std::to_string(process.pid) + ".smaps"), std::ios::binary)
            << in.rdbuf();
    }
}

// Where a run's memory (KiB, shown in MiB) or processor time (ms) went, so a change in the total can be traced to the
// interface, network or page processes.
template<typename Value> std::string by_process(const std::map<std::string, Value>& by_name)
{
    std::string text;
    for (const auto& [name, value] : by_name) {
        std::string shown = std::is_integral_v<Value> ? qel::format_fixed(double(value) / 1024.0, 1)
                                                      : qel::format_fixed(double(value), 0);
        text += (text.empty() ? "" : ", ") + name + " " + shown;
    }
    return text;
}

// The benches' real page: a documentation page of the size of one (80 KB of HTML: a side bar of links, sections with
// code blocks, tables and notes), with its style sheet, its script (contents built from the headings, copy buttons,
// a filter over the side bar) and two images, kept in bench/pages. Its banner, under the window's bars, is the colour
// `documentation_banner` alone at its middle. `title` stands for the page's title; `tail` goes at the end of its body.
inline constexpr unsigned long documentation_banner = 0x3366aa;

inline std::string documentation_page(const std::string& title, const std::string& tail)
{
    static const std::string s_template = [] {
        std::ifstream in(fs::path(BENCH_PAGES) / "doc.html", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    std::string page = s_template;
    for (size_t at; (at = page.find("@TITLE@")) != std::string::npos;)
        page.replace(at, 7, title);
    if (size_t at = page.find("@END@"); at != std::string::npos)
        page.replace(at, 5, tail);
    return page;
}

// Copies the documentation page's style sheet, script and images into a site's folder; false when they are missing.
inline bool copy_page_assets(const fs::path& site)
{
    std::error_code error;
    fs::create_directories(site, error);
    for (const char* part : { "doc.css", "doc.js", "images" })
        fs::copy(fs::path(BENCH_PAGES) / part, site / part,
            fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    return !error && fs::exists(site / "images" / "week-of-tides.png");
}

// The script that has a page ask for "/painted/<name>" two animation frames after it was first shown.
inline std::string paint_report(const std::string& name)
{
    return "<script>requestAnimationFrame(() => requestAnimationFrame(() => fetch('/painted/" + name
        + "').catch(() => {})));</script>";
}

// Pages on 127.0.0.1. Each page asks for "/painted/<name>" two animation frames after it was first shown, once the
// frame that drew it has gone to the screen; the server answers with no content and prints the name, so the bench
// sees the first paint of each page, the same way for every program it runs. Every other request is printed as
// "get <path> <ms>", the time read on the monotonic clock when the request arrived, for benches that time a page's
// navigation by the server's own clock (see `take_lines`).
class PageServer {
public:
    explicit PageServer(fs::path folder)
        : m_folder(std::move(folder))
    {
        if (!copy_page_assets(m_folder))
            return;
        static constexpr const char* s_script = R"(import functools, http.server, sys, time
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def end_headers(self):
        self.send_header('Cache-Control', 'no-store')
        super().end_headers()
    def do_GET(self):
        if self.path.startswith('/painted/'):
            self.send_response(204)
            self.end_headers()
            sys.stdout.write(self.path[9:] + '\n')
            sys.stdout.flush()
            return
        sys.stdout.write('get %s %.3f\n' % (self.path, time.monotonic() * 1000))
        sys.stdout.flush()
        super().do_GET()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=sys.argv[1]))
sys.stdout.write('port %d\n' % server.server_address[1])
sys.stdout.flush()
server.serve_forever()
)";
        m_process = spawn({ "/usr/bin/python3", "-c", s_script, m_folder.string() }, {}, true);
        auto started = Clock::now();
        while (ms_since(started) < 10000 && m_port == 0 && alive(m_process.pid)) {
            read_lines();
            for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
                if (it->starts_with("port ")) {
                    m_port = qel::parse_integer<int>(it->substr(5)).value_or(0);
                    m_lines.erase(it);
                    break;
                }
            }
            if (m_port == 0)
                wait_readable(20);
        }
    }
    ~PageServer() { end(m_process); }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    bool running() const { return m_port != 0; }

    // The documentation page of its own under `name` (see `documentation_page`), reporting its first paint as the
    // small pages do.
    std::string doc_page(const std::string& name, const std::string& title)
    {
        std::ofstream(m_folder / (name + ".html")) << documentation_page(title, paint_report(name));
        return address(name + ".html");
    }

    // A page of its own under `name`, so no earlier paint is taken for this one's.
    std::string page(const std::string& name, const std::string& title, const std::string& background = "#ffffff")
    {
        std::ofstream(m_folder / (name + ".html"))
            << "<!doctype html><html><head><meta charset=\"utf-8\"><title>" << title
            << "</title></head><body style=\"background: " << background << "\"><h1>" << title
            << "</h1><p>A local page.</p>" << paint_report(name) << "</body></html>\n";
        return address(name + ".html");
    }

    std::string address(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path;
    }

    // Waits until the page under `name` has reported its paint; true when it has within `deadline`, and false early
    // when `still` (the program is alive) says so.
    bool wait_painted(const std::string& name, std::chrono::milliseconds deadline, const std::function<bool()>& still)
    {
        auto start = Clock::now();
        for (;;) {
            read_lines();
            for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
                if (*it == name) {
                    m_lines.erase(it);
                    return true;
                }
            }
            if (Clock::now() - start > deadline || !still())
                return false;
            wait_readable(5);
        }
    }

    // The lines printed so far that begin with `prefix`, taken out of those still to be read.
    std::vector<std::string> take_lines(const std::string& prefix)
    {
        read_lines();
        std::vector<std::string> taken;
        std::erase_if(m_lines, [&](const std::string& line) {
            if (!line.starts_with(prefix))
                return false;
            taken.push_back(line);
            return true;
        });
        return taken;
    }

private:
    void wait_readable(int ms)
    {
        pollfd watched { m_process.output, POLLIN, 0 };
        ::poll(&watched, 1, ms);
    }

    void read_lines()
    {
        char chunk[512];
        for (;;) {
            ssize_t got = ::read(m_process.output, chunk, sizeof chunk);
            if (got <= 0)
                break;
            m_partial.append(chunk, size_t(got));
        }
        size_t at;
        while ((at = m_partial.find('\n')) != std::string::npos) {
            m_lines.push_back(m_partial.substr(0, at));
            m_partial.erase(0, at + 1);
        }
    }

    fs::path m_folder;
    Spawned m_process;
    int m_port { 0 };
    std::string m_partial;
    std::vector<std::string> m_lines;
};

// Mesa's compiled shaders, kept in one folder for every program a bench starts, as every program of a user shares
// them; empty until a bench has its folder. Where GL is drawn by the CPU, a shader the cache lacks takes the web
// process 70-100 ms to compile before its first frame, and a fresh cache fills over several starts.
inline fs::path& shader_cache_folder()
{
    static fs::path folder;
    return folder;
}

// How many shaders the shared cache holds.
inline size_t cached_shaders()
{
    std::error_code error;
    size_t count = 0;
    if (shader_cache_folder().empty())
        return 0;
    for (fs::recursive_directory_iterator it(shader_cache_folder(), error), end; !error && it != end;
         it.increment(error))
        count += it->is_regular_file(error) && it->path().filename() != "index";
    return count;
}

// The environment of a program whose home is `home`: its own configuration, data and cache folders (but the shared
// shader cache), the caret left steady (a blinking caret would draw on its own), and WebKit's sandbox off as the test
// environment has it.
inline std::vector<std::string> home_environment(const fs::path& home)
{
    fs::create_directories(home / "config" / "gtk-4.0");
    std::ofstream(home / "config" / "gtk-4.0" / "settings.ini") << "[Settings]\ngtk-cursor-blink=false\n";
    std::vector<std::string> env { "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(), "XDG_DATA_HOME=" + (home / "share").string(),
        "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1" };
    if (!shader_cache_folder().empty())
        env.push_back("MESA_SHADER_CACHE_DIR=" + shader_cache_folder().string());
    return env;
}

// The filter lists a user has once the browser has downloaded those of its default level. The machine's copies of
// EasyList and EasyPrivacy (as uBlock Origin's package ships them) stand for themselves; a list the machine has no
// copy of is stood in for by the machine's URLhaus list, a real list of a few thousand rules. Every list counts as
// fetched now, so no download is due during the runs.
inline bool lay_out_filter_lists(const fs::path& cache_folder)
{
    const fs::path shipped = "/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/"
                             "uBlock0@raymondhill.net/assets/thirdparties";
    const std::map<std::string, fs::path> copies {
        { "easylist", shipped / "easylist" / "easylist.txt" },
        { "easyprivacy", shipped / "easylist" / "easyprivacy.txt" },
    };
    const fs::path stand_in = shipped / "urlhaus-filter" / "urlhaus-filter-online.txt";
    fs::path folder = cache_folder / "adblock";
    fs::create_directories(folder);
    uint64_t now = uint64_t(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    wayvane_adblock::ListStates states;
    for (const auto& id : wayvane_adblock::preset_ids(wayvane_adblock::Level::light())) {
        auto copy = copies.find(id);
        fs::path source = copy == copies.end() ? stand_in : copy->second;
        std::ifstream in(source, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.empty()) {
            std::fprintf(stderr, "no filter list at %s\n", source.c_str());
            return false;
        }
        if (!wayvane_adblock::write_file_atomically(wayvane_adblock::list_file_path(folder, id), text))
            return false;
        wayvane_adblock::ListState state;
        state.fetched_at = now;
        state.changed_at = now;
        state.refresh_secs = 4 * 86400;
        state.next_fetch = now + 4 * 86400;
        state.bytes = text.size();
        state.content_hash = fmt::format("{:016x}", qel::fnv1a64(text));
        state.last_result = wayvane_adblock::UpdateOutcome {};
        states[id] = state;
    }
    return bool(wayvane_adblock::save_state(folder, states));
}

// The browser as a user starts it: its own folders under `home` (the application id is the bench's, so that no other
// instance on the session bus is taken for it), the default blocking level with real lists, and a saved session of
// the tabs given, which it restores.
struct UserHome {
    fs::path home;
    std::string app_id;

    std::vector<std::string> environment() const
    {
        auto env = home_environment(home);
        env.push_back("QEL_APP_ID=" + app_id);
        return env;
    }

    bool prepare() const
    {
        home_environment(home);
        return lay_out_filter_lists(home / "cache" / app_id);
    }

    // Written through the preference store's own code, with this process's environment pointed at the home for the
    // time of the write.
    bool save_session(const std::vector<std::string>& urls, size_t selected) const
    {
        wayvane_model::Session session;
        for (const auto& url : urls)
            session.tabs.push_back(wayvane_model::SavedTab { url, {}, 0 });
        session.selected = selected;
        const char* names[] = { "QEL_APP_ID", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME" };
        std::map<std::string, std::optional<std::string>> kept;
        for (const char* name : names) {
            const char* value = std::getenv(name);
            kept[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        ::setenv("QEL_APP_ID", app_id.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        bool written
            = qel_part_preferences::prefs_file_write("wayvane.session", wayvane_model::session_to_json(session));
        for (const auto& [name, value] : kept) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        return written;
    }
};

// The browser's home for a bench under `root`, named after `bench`; or, when WAYVANE_BENCH_HOME names a folder, that
// folder, kept after the run, so that the filter lists the first run compiled serve every later bench (one bench at a
// time per folder: its application id is the folder's).
inline UserHome bench_user_home(const fs::path& root, const std::string& bench)
{
    const char* kept = std::getenv("WAYVANE_BENCH_HOME");
    if (kept && *kept)
        return UserHome { fs::path(kept), fmt::format("dev.wayvane.BenchHome{:016x}", qel::fnv1a64(kept)) };
    return UserHome { root / "wayvane-home", "dev.wayvane.Bench" + bench + std::to_string(::getpid()) };
}

// The renderer the browser's windows draw with on this display, by its GSK_RENDERER name: the one GSK_RENDERER names,
// or else the one the browser's own choice gives (wayvane_renderer_probe makes it); empty when it cannot be told.
inline std::string browser_renderer()
{
    if (const char* asked = std::getenv("GSK_RENDERER"); asked && *asked)
        return asked;
    Spawned probe = spawn({ RENDERER_PROBE }, {}, true);
    std::string output;
    auto started = Clock::now();
    while (probe.pid > 0 && ms_since(started) < 30000) {
        pollfd watched { probe.output, POLLIN, 0 };
        ::poll(&watched, 1, 50);
        char chunk[256];
        ssize_t got = ::read(probe.output, chunk, sizeof chunk);
        if (got > 0)
            output.append(chunk, size_t(got));
        else if (got == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    end(probe);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    return output == "unknown" ? std::string() : output;
}

// What every window bench keeps: its folder under the temporary directory (removed at the end), the page server, the
// browser's home, the two programs and the first-paint deadline of the run under way.
struct BenchBase {
    fs::path root;
    std::unique_ptr<PageServer> server;
    UserHome user;
    std::string wayvane { WAYVANE_BINARY };
    std::string floor { FLOOR_BINARY };
    // The renderer both sides draw with: the browser's own choice, given to the floor through GSK_RENDERER.
    std::string renderer;
    // Whether the floor loads the content rules the browser compiled for its default level (its store, filled by
    // the browser's warm-up run); the renderer line, printed once the warm-up has filled it, then names them.
    bool floor_rules { false };
    int run { 0 };
    std::chrono::milliseconds deadline { first_paint_deadline };

    BenchBase() = default;
    BenchBase(const BenchBase&) = delete;
    BenchBase& operator=(const BenchBase&) = delete;
    ~BenchBase()
    {
        server.reset();
        if (!root.empty())
            fs::remove_all(root);
    }

    // Lays out the folder, the page server and the browser's home of the bench `name`; false, with the reason on the
    // standard error, when one of them fails.
    bool set_up(const std::string& name)
    {
        root = fs::temp_directory_path() / ("wayvane-" + name + "-bench-" + std::to_string(::getpid()));
        fs::remove_all(root);
        user = bench_user_home(root, name);
        shader_cache_folder() = root / "shader-cache";
        server = std::make_unique<PageServer>(root / "site");
        if (!server->running() || !user.prepare()) {
            std::fputs("the page server did not start or the browser's home could not be laid out\n", stderr);
            return false;
        }
        renderer = browser_renderer();
        if (renderer.empty()) {
            std::fputs("the renderer the browser draws with could not be told\n", stderr);
            return false;
        }
        if (!floor_rules)
            std::printf("renderer wayvane %s floor %s\n", renderer.c_str(), renderer.c_str());
        std::fflush(stdout);
        return true;
    }

    // The browser's store of compiled content rules.
    fs::path rule_store() const { return user.home / "share" / user.app_id / "qel-web-content-rules"; }

    // Once the warm-up has run: the renderer line naming the floor's rules, when it loads them. False, with the reason
    // on the standard error, when the browser compiled none.
    bool announce_floor_rules() const
    {
        if (!floor_rules)
            return true;
        std::vector<std::string> rules = compiled_rule_lists(rule_store());
        if (rules.empty()) {
            std::fprintf(stderr, "the browser compiled no content rules into %s\n", rule_store().c_str());
            return false;
        }
        fmt::print("renderer wayvane {} floor {} rules {}\n", renderer, renderer, fmt::join(rules, ","));
        std::fflush(stdout);
        return true;
    }

    // The floor's environment: its own home, the browser's renderer and, when it loads them, the browser's rules.
    std::vector<std::string> floor_environment(const std::string& home_name = "floor-home") const
    {
        auto env = home_environment(root / home_name);
        env.push_back("GSK_RENDERER=" + renderer);
        if (floor_rules)
            env.push_back("WAYVANE_FLOOR_RULES=" + rule_store().string());
        return env;
    }
};

// Whether the bench `name` has an X display to run on; says how to run it when not.
inline bool have_display(const std::string& name)
{
    if (std::getenv("DISPLAY"))
        return true;
    std::fprintf(stderr,
        "no X display: run as `xvfb-run -a -s \"-screen 0 1280x800x24\" dbus-run-session wayvane_%s_bench`\n",
        name.c_str());
    return false;
}

// A round of `alternate_rounds`: its number, the load before it and which program ran first.
struct Round {
    int number { 0 };
    double load { 0 };
    bool browser_first { true };

    const char* order() const { return browser_first ? "wayvane first" : "floor first"; }
};

// Warm-up runs of each program (the browser's first compiles the filter lists) until a pair of them adds no shader to
// the shared cache (at most five pairs), then WAYVANE_BENCH_ROUNDS (default 7) rounds of both programs, the order
// turning each round (the browser first in odd rounds, the floor in even ones), so that neither always runs on the
// machine as the other left it; `measure(true)` runs the browser, `measure(false)` the floor, and `report` gets the
// round and both results. False when a run failed.
template<typename Measure, typename Report> bool alternate_rounds(BenchBase& bench, Measure measure, Report report)
{
    constexpr int most_warm_ups = 5;
    int rounds = qel_bench::rounds_from_environment("WAYVANE_BENCH_ROUNDS", 7);
    bench.deadline = warm_up_deadline;
    int warm_ups = 0;
    for (size_t before = 0, after = 0; warm_ups == 0 || (after != before && warm_ups < most_warm_ups); ++warm_ups) {
        before = cached_shaders();
        if (!measure(true) || !measure(false))
            return false;
        after = cached_shaders();
        bench.deadline = first_paint_deadline;
    }
    if (!bench.announce_floor_rules())
        return false;
    std::printf("%d warm-up runs of each program; %zu shaders cached\n", warm_ups, cached_shaders());
    for (int number = 1; number <= rounds; ++number) {
        Round round { number, qel_bench::load_now(), number % 2 == 1 };
        decltype(measure(true)) browser, floor;
        if (round.browser_first) {
            browser = measure(true);
            floor = browser ? measure(false) : std::nullopt;
        } else {
            floor = measure(false);
            browser = floor ? measure(true) : std::nullopt;
        }
        if (!browser || !floor)
            return false;
        report(round, *browser, *floor);
        std::fflush(stdout);
    }
    return true;
}

// Real keys on the X server's focused window, as a person types them.
inline bool press_keys(const std::string& keys)
{
    return run_to_end({ "/usr/bin/xdotool", "key", "--clearmodifiers", keys });
}

inline bool type_text(const std::string& text, int delay_ms = 12)
{
    return run_to_end({ "/usr/bin/xdotool", "type", "--delay", std::to_string(delay_ms), text });
}

// Gives the keyboard focus to the newest visible window of `pid` (no window manager runs under Xvfb).
inline bool focus_window_of(pid_t pid)
{
    return run_to_end({ "/bin/sh", "-c",
        "w=$(/usr/bin/xdotool search --onlyvisible --pid " + std::to_string(pid)
            + " 2>/dev/null | tail -n 1); [ -n \"$w\" ] && /usr/bin/xdotool windowfocus --sync \"$w\"" });
}

} // namespace wayvane_bench
