// New tabs and the memory of ten tabs, the browser as a user gets it (real filter lists, a restored session) against
// the floor window (wayvane_startup_floor, whose Ctrl+T adds a view), drawing with the renderer the browser's windows
// draw with (the line "renderer ..." names it). Each round starts the program on a real page (the documentation page
// with its style sheet, script and images: see bench_programs.hpp), waits for its first paint and a second more, then
// nine times: Ctrl+T, the address of another such page of the same site typed with real keys, Enter, until that
// page's first paint. Printed per round: the first new tab from Ctrl+T and
// from Enter to its paint, the median of the eight after it, and the proportional memory (PSS) of the process tree
// once the ten tabs have settled for three seconds, with each page process's own PSS and the frame buffers it holds
// (oldest first) and the compiled content rules' share. Then min, median and max of each. Each round runs both
// programs, the browser first in odd rounds and the floor first in even ones, after warm-up runs of each (until the
// shader cache they share stops growing). Rounds: WAYVANE_BENCH_ROUNDS
// (default 7). When WAYVANE_BENCH_SMAPS names a folder, each process's memory map (/proc/<pid>/smaps) is copied there
// when the total is taken, as "<program>-<run>-<process name>-<pid>.smaps", to see what one side's processes hold that
// the other's do not.
// When WAYVANE_BENCH_BUFFER_TIMES is set, each page process is watched while the tabs open, and each round also prints
// how long after its first frame buffer each came to hold a second ("-" for none): a page process needs a second one
// only for a frame drawn while the interface still holds its first (a snapshot also takes one for a moment). Off by
// default, as the watching costs CPU time on both sides. Set to "clock", it also prints when each page process took its
// first and second buffer on the monotonic clock in milliseconds (the clock of the browser's frame trace,
// QEL_FRAME_TRACE), to line a page process's buffers up with the interface's frames.
// When WAYVANE_BENCH_SPLIT is set, each round also prints where the memory went: per kind of process (the interface,
// the page processes together, the network process) the PSS of each kind of mapping, the browser's before the floor's.
// WAYVANE_BENCH_POINTER_AT ("x y", in screen pixels) puts the pointer there before the tabs open; over a page, the
// pointer's hover can make a page draw a second frame.
// Run it as `xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session wayvane_tabs_bench`.
#include "bench_programs.hpp"

#include <array>
#include <atomic>
#include <set>

using namespace wayvane_bench;

namespace {

constexpr auto s_page_deadline = std::chrono::seconds(30);
constexpr int s_tabs = 10;

// Samples the frame buffers of the page processes below a program from a thread of its own: the page processes are
// looked for every 100 ms, their buffers counted every 10 ms.
class FrameBufferWatch {
public:
    explicit FrameBufferWatch(pid_t root)
        : m_thread([this, root] { run(root); })
    { }
    ~FrameBufferWatch() { stop(); }
    FrameBufferWatch(const FrameBufferWatch&) = delete;
    FrameBufferWatch& operator=(const FrameBufferWatch&) = delete;

    // Oldest first: the time from each page process's first frame buffer to its second, none for one that
    // never held two.
    std::vector<std::optional<double>> second_after_first()
    {
        stop();
        std::vector<std::optional<double>> times;
        for (pid_t pid : m_order) {
            const Seen& seen = m_seen.at(pid);
            times.push_back(seen.first && seen.second ? std::optional<double>(
                                std::chrono::duration<double, std::milli>(*seen.second - *seen.first).count())
                                                      : std::nullopt);
        }
        return times;
    }

    // Oldest first: when each page process took its first and second frame buffer, "first/second" in milliseconds on
    // the monotonic clock, "-" for one it never took.
    std::vector<std::string> moments()
    {
        stop();
        auto at = [](const std::optional<Clock::time_point>& moment) {
            return moment
                ? qel::format_fixed(std::chrono::duration<double, std::milli>(moment->time_since_epoch()).count(), 1)
                : std::string("-");
        };
        std::vector<std::string> texts;
        for (pid_t pid : m_order)
            texts.push_back(at(m_seen.at(pid).first) + "/" + at(m_seen.at(pid).second));
        return texts;
    }

private:
    struct Seen {
        std::optional<Clock::time_point> first;
        std::optional<Clock::time_point> second;
    };

    void run(pid_t root)
    {
        for (int tick = 0; !m_stop; ++tick) {
            if (tick % 10 == 0)
                for (const auto& process : process_tree(root))
                    if (process.name.starts_with("WebKitWebProces") && m_seen.try_emplace(process.pid).second)
                        m_order.push_back(process.pid);
            for (pid_t pid : m_order) {
                Seen& seen = m_seen[pid];
                if (seen.second)
                    continue;
                int count = frame_buffer_count(pid);
                if (count >= 1 && !seen.first)
                    seen.first = Clock::now();
                if (count >= 2)
                    seen.second = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    std::atomic<bool> m_stop { false };
    std::map<pid_t, Seen> m_seen;
    std::vector<pid_t> m_order;
    // Last, so it starts once the members it uses are made.
    std::thread m_thread;
};

std::string second_buffer_times(const std::vector<std::optional<double>>& times)
{
    std::string text;
    for (const auto& time : times)
        text += (text.empty() ? "" : " ") + (time ? qel::format_fixed(*time, 0) : std::string("-"));
    return text.empty() ? std::string("(not watched)") : text;
}

// The kinds of mapping the split names, in the order it prints them.
constexpr std::array<std::string_view, 9> s_mapping_kinds { "heap", "anon", "stacks", "frame buffers", "x shm",
    "content rules", "program", "libraries", "files" };

std::string_view mapping_kind(std::string_view name, std::string_view program)
{
    if (name.empty())
        return "anon";
    if (name == "[heap]")
        return "heap";
    if (name.starts_with("[stack"))
        return "stacks";
    if (name.starts_with("["))
        return "anon";
    if (name.find("memfd:WebKitSharedMemory") != std::string_view::npos)
        return "frame buffers";
    if (name.starts_with("/SYSV"))
        return "x shm";
    if (name.find("ContentRuleList") != std::string_view::npos)
        return "content rules";
    if (name == program)
        return "program";
    if (name.find(".so") != std::string_view::npos)
        return "libraries";
    return "files";
}

using Split = std::map<std::string, std::map<std::string_view, uint64_t>>;

// The PSS of every process below `root` by kind of process and kind of mapping, in KiB.
Split memory_split(pid_t root)
{
    Split split;
    std::error_code error;
    std::string program = fs::read_symlink("/proc/" + std::to_string(root) + "/exe", error).string();
    for (const auto& process : process_tree(root)) {
        std::string kind = process.pid == root            ? "interface"
            : process.name.starts_with("WebKitWebProces") ? "pages"
            : process.name.starts_with("WebKitNetwork")   ? "network"
                                                          : process.name;
        auto& kinds = split[kind];
        std::ifstream smaps("/proc/" + std::to_string(process.pid) + "/smaps");
        std::string line;
        std::string_view current = "anon";
        while (std::getline(smaps, line)) {
            if (line.starts_with("Pss:")) {
                kinds[current] += kib_field(line);
                continue;
            }
            // A mapping's first line: address range, permissions, offset, device, inode, then the name if any.
            size_t dash = line.find('-');
            if (dash == std::string::npos || dash == 0 || line.find_first_not_of("0123456789abcdef") != dash)
                continue;
            std::istringstream fields(line);
            std::string skip;
            for (int i = 0; i < 5; ++i)
                fields >> skip;
            std::string name;
            std::getline(fields >> std::ws, name);
            current = mapping_kind(name, program);
        }
    }
    return split;
}

// "interface: heap 14.0/99.2 anon ... | pages: ...", the browser's MiB before the floor's.
std::string split_text(const Split& browser, const Split& floor)
{
    std::set<std::string> processes;
    for (const auto* split : { &browser, &floor })
        for (const auto& [kind, kinds] : *split)
            processes.insert(kind);
    auto mib = [](const Split& split, const std::string& process, std::string_view kind) {
        auto found = split.find(process);
        if (found == split.end())
            return 0.0;
        auto kib = found->second.find(kind);
        return kib == found->second.end() ? 0.0 : double(kib->second) / 1024.0;
    };
    std::string text;
    for (const auto& process : processes) {
        text += (text.empty() ? "" : " | ") + process + ":";
        for (std::string_view kind : s_mapping_kinds)
            text += " " + std::string(kind) + " " + qel::format_fixed(mib(browser, process, kind), 1) + "/"
                + qel::format_fixed(mib(floor, process, kind), 1);
    }
    return text;
}

struct Measure {
    double first_tab_ms { 0 };
    double first_load_ms { 0 };
    double later_tab_ms { 0 };
    double later_load_ms { 0 };
    double mib { 0 };
    std::map<std::string, uint64_t> kib_by_process;
    std::vector<PageProcessMemory> pages;
    std::vector<std::optional<double>> second_buffer_ms;
    std::vector<std::string> buffer_moments;
    Split split;
};

struct Bench : BenchBase {
    std::optional<Measure> measure(bool browser)
    {
        ++run;
        auto page_name = [&](int tab) { return "r" + std::to_string(run) + "-" + std::to_string(tab); };
        std::string first = server->doc_page(page_name(0), "Page 0");
        for (int tab = 1; tab < s_tabs; ++tab)
            server->doc_page(page_name(tab), "Page " + std::to_string(tab));
        Spawned program;
        if (browser) {
            if (!user.save_session({ first }, 0))
                return std::nullopt;
            program = spawn({ wayvane }, user.environment(), false);
        } else {
            program = spawn({ floor, first }, floor_environment(), false);
        }
        auto still = [&] { return alive(program.pid); };
        std::optional<Measure> result;
        if (program.pid > 0 && server->wait_painted(page_name(0), deadline, still)) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            result = open_tabs(program, browser, page_name, still);
        }
        if (!result)
            std::fprintf(stderr, "run %d (%s): a page was not painted within the deadline\n", run,
                browser ? "wayvane" : "floor");
        end(program);
        return result;
    }

    template<typename Name, typename Still>
    std::optional<Measure> open_tabs(const Spawned& program, bool browser, const Name& page_name, const Still& still)
    {
        if (!focus_window_of(program.pid))
            return std::nullopt;
        if (const char* at = std::getenv("WAYVANE_BENCH_POINTER_AT"); at && *at)
            run_to_end({ "/bin/sh", "-c", std::string("/usr/bin/xdotool mousemove ") + at });
        std::optional<FrameBufferWatch> watch;
        if (const char* watched = std::getenv("WAYVANE_BENCH_BUFFER_TIMES"); watched && *watched)
            watch.emplace(program.pid);
        std::vector<double> tab_ms, load_ms;
        for (int tab = 1; tab < s_tabs; ++tab) {
            auto pressed = Clock::now();
            if (!press_keys("ctrl+t") || !type_text(server->address(page_name(tab) + ".html")))
                return std::nullopt;
            auto entered = Clock::now();
            if (!press_keys("Return") || !server->wait_painted(page_name(tab), s_page_deadline, still))
                return std::nullopt;
            tab_ms.push_back(ms_since(pressed));
            load_ms.push_back(ms_since(entered));
        }
        Measure measure;
        measure.first_tab_ms = tab_ms.front();
        measure.first_load_ms = load_ms.front();
        measure.later_tab_ms = qel_bench::median({ tab_ms.begin() + 1, tab_ms.end() });
        measure.later_load_ms = qel_bench::median({ load_ms.begin() + 1, load_ms.end() });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        measure.mib = double(tree_pss_kib(program.pid, measure.kib_by_process)) / 1024.0;
        measure.pages = page_process_memory(program.pid);
        if (const char* split = std::getenv("WAYVANE_BENCH_SPLIT"); split && *split)
            measure.split = memory_split(program.pid);
        if (watch) {
            measure.second_buffer_ms = watch->second_after_first();
            if (std::string_view(std::getenv("WAYVANE_BENCH_BUFFER_TIMES")) == "clock")
                measure.buffer_moments = watch->moments();
        }
        if (const char* folder = std::getenv("WAYVANE_BENCH_SMAPS"); folder && *folder)
            keep_maps(program.pid, fs::path(folder), (browser ? "wayvane-" : "floor-") + std::to_string(run));
        return measure;
    }
};

} // namespace

int main()
{
    Bench bench;
    if (!have_display("tabs") || !bench.set_up("tabs"))
        return 2;
    std::map<std::string, std::vector<double>> figures;
    bool done = alternate_rounds(
        bench, [&](bool browser) { return bench.measure(browser); },
        [&](const Round& round, const Measure& w, const Measure& f) {
            fmt::print(
                "round {} load {:.1f} ({}): new tab (Ctrl+T / Enter to paint) wayvane {:.0f} / {:.0f} ms, floor {:.0f} "
                "/ {:.0f} ms, ratio {:.2f} / {:.2f}; later tabs wayvane {:.0f} / {:.0f}, floor {:.0f} / {:.0f}, "
                "ratio {:.2f} / {:.2f}\n",
                round.number, round.load, round.order(), w.first_tab_ms, w.first_load_ms, f.first_tab_ms,
                f.first_load_ms, w.first_tab_ms / f.first_tab_ms, w.first_load_ms / f.first_load_ms, w.later_tab_ms,
                w.later_load_ms, f.later_tab_ms, f.later_load_ms, w.later_tab_ms / f.later_tab_ms,
                w.later_load_ms / f.later_load_ms);
            fmt::print("round {} ten tabs: wayvane {:.1f} MiB ({}) | floor {:.1f} MiB ({}) | ratio {:.2f}\n",
                round.number, w.mib, by_process(w.kib_by_process), f.mib, by_process(f.kib_by_process), w.mib / f.mib);
            fmt::print("round {} page processes, oldest first (MiB/frame buffers): wayvane {} | floor {}\n",
                round.number, by_page_process(w.pages), by_page_process(f.pages));
            if (!w.second_buffer_ms.empty() || !f.second_buffer_ms.empty())
                fmt::print("round {} second frame buffer, ms after the first, oldest first: wayvane {} | floor {}\n",
                    round.number, second_buffer_times(w.second_buffer_ms), second_buffer_times(f.second_buffer_ms));
            if (!w.buffer_moments.empty() || !f.buffer_moments.empty())
                fmt::print("round {} frame buffers taken (first/second, monotonic ms), oldest first: wayvane {} | "
                           "floor {}\n",
                    round.number, fmt::join(w.buffer_moments, " "), fmt::join(f.buffer_moments, " "));
            if (!w.split.empty() || !f.split.empty())
                fmt::print(
                    "round {} memory by kind, MiB wayvane/floor: {}\n", round.number, split_text(w.split, f.split));
            figures["new tab ratio (Ctrl+T)"].push_back(w.first_tab_ms / f.first_tab_ms);
            figures["new tab ratio (Enter)"].push_back(w.first_load_ms / f.first_load_ms);
            figures["new tab wayvane ms (Enter)"].push_back(w.first_load_ms);
            figures["new tab floor ms (Enter)"].push_back(f.first_load_ms);
            figures["later tabs ratio (Ctrl+T)"].push_back(w.later_tab_ms / f.later_tab_ms);
            figures["later tabs ratio (Enter)"].push_back(w.later_load_ms / f.later_load_ms);
            figures["ten tabs pss wayvane MiB"].push_back(w.mib);
            figures["ten tabs pss floor MiB"].push_back(f.mib);
            figures["ten tabs pss ratio"].push_back(w.mib / f.mib);
        });
    if (!done)
        return 1;
    for (const auto& [name, values] : figures)
        qel_bench::print_spread(name, values, name.find("ratio") != std::string::npos ? 2 : 0);
    return 0;
}
