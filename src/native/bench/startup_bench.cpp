// Start-up of the browser as a user gets it, against a floor: from spawning the program until the first paint of a
// real page (the documentation page with its style sheet, script and images: see bench_programs.hpp) has reached the
// screen, the processor time its process tree had run by then, and the memory 1.5 s and again 6 s after the paint,
// once both have settled: the proportional memory (PSS) of the whole process tree and what the window's own process
// holds alone (USS), side by side with a minimal libadwaita + WebKit program that loads the same page in one window
// (wayvane_startup_floor). Like with like: the floor draws with the renderer the browser's windows draw with and
// loads the compiled content rules of the browser's default blocking level before its page, as the browser does (its
// first line, "renderer wayvane <name> floor <name> rules <lists>", names both). The browser starts with that level's
// real filter lists downloaded and compiled (the warm-up run compiles them) and restores a saved session whose one tab
// is the page. Each round runs both programs, the browser first in odd rounds and the floor first in even ones, after
// warm-up runs of each that fill their homes and the shader cache they share (as a user's programs do); every round
// is printed with the machine's load, its order, each figure and its ratio to the floor's, then min, median and max of
// each, and one line per goal, held or missed: settled tree PSS at most 1.05 times the floor's at the median of the
// run and 1.10 times in every round, the window process's settled USS at most 1.3 times the floor's in every round,
// time to the paint at most 1.2 times in every round. Rounds: WAYVANE_BENCH_ROUNDS (default 7). Run it as
// `xvfb-run -a dbus-run-session wayvane_startup_bench`. When WAYVANE_BENCH_SMAPS names a folder, each process's memory
// map is copied there when the settled memory is taken, as "run-<run>-<program>-<process name>-<pid>.smaps".
#include "bench_programs.hpp"

using namespace wayvane_bench;

namespace {

constexpr auto s_settle = std::chrono::milliseconds(1500);
// The memory once more when the programs have settled: the browser keeps the heap its frames freed until no window has
// drawn for a second, and lets the rest of the first page's work end.
constexpr auto s_settled = std::chrono::milliseconds(6000);
constexpr double s_time_goal = 1.2;
constexpr double s_tree_median_goal = 1.05;
constexpr double s_tree_round_goal = 1.10;
constexpr double s_window_goal = 1.3;

struct Measure {
    double ms { 0 };
    double mib { 0 };
    double settled_mib { 0 };
    // What the window's process holds alone, at both moments.
    double window_uss_mib { 0 };
    double settled_window_uss_mib { 0 };
    std::map<std::string, uint64_t> settled_kib_by_process;
    std::map<std::string, uint64_t> kib_by_process;
    // The processor time the tree had run when the page was painted.
    double cpu_ms { 0 };
    std::map<std::string, double> cpu_by_process;
};

struct Bench : BenchBase {
    std::optional<Measure> measure(bool browser) { return browser ? measure_wayvane() : measure_floor(); }

    std::optional<Measure> measure_wayvane()
    {
        std::string name = "run-" + std::to_string(++run);
        std::string url = server->doc_page(name, "Startup Page " + std::to_string(run));
        if (!user.save_session({ url }, 0)) {
            std::fprintf(stderr, "run %d: could not save the session\n", run);
            return std::nullopt;
        }
        auto start = Clock::now();
        Spawned program = spawn({ wayvane }, user.environment(), false);
        return finish(program, start, name, wayvane);
    }

    std::optional<Measure> measure_floor()
    {
        std::string name = "run-" + std::to_string(++run);
        std::string url = server->doc_page(name, "Startup Page " + std::to_string(run));
        auto start = Clock::now();
        Spawned program = spawn({ floor, url }, floor_environment(), false);
        return finish(program, start, name, floor);
    }

    std::optional<Measure> finish(
        Spawned& program, Clock::time_point start, const std::string& name, const std::string& program_name)
    {
        if (program.pid <= 0) {
            std::fprintf(stderr, "could not start the program\n");
            return std::nullopt;
        }
        std::optional<Measure> result;
        if (server->wait_painted(name, deadline, [&] { return alive(program.pid); })) {
            Measure measure;
            measure.ms = ms_since(start);
            measure.cpu_ms = tree_cpu_ms(program.pid, measure.cpu_by_process);
            std::this_thread::sleep_for(s_settle);
            measure.mib = double(tree_pss_kib(program.pid, measure.kib_by_process)) / 1024.0;
            measure.window_uss_mib = double(process_uss_kib(program.pid)) / 1024.0;
            std::this_thread::sleep_for(s_settled - s_settle);
            measure.settled_mib = double(tree_pss_kib(program.pid, measure.settled_kib_by_process)) / 1024.0;
            measure.settled_window_uss_mib = double(process_uss_kib(program.pid)) / 1024.0;
            if (const char* folder = std::getenv("WAYVANE_BENCH_SMAPS"); folder && *folder)
                keep_maps(program.pid, fs::path(folder), name + (program_name == wayvane ? "-wayvane" : "-floor"));
            result = measure;
        } else {
            std::fprintf(stderr, "run %d: the page was not painted within the deadline\n", run);
        }
        end(program);
        return result;
    }
};

} // namespace

int main()
{
    Bench bench;
    bench.floor_rules = true;
    if (!have_display("startup") || !bench.set_up("startup"))
        return 2;
    struct Series {
        std::vector<double> wayvane, floor, ratio;
        void add(double w, double f)
        {
            wayvane.push_back(w);
            floor.push_back(f);
            ratio.push_back(w / f);
        }
    };
    Series time, cpu, pss, uss, settled_pss, settled_uss;
    bool done = alternate_rounds(
        bench, [&](bool browser) { return bench.measure(browser); },
        [&](const Round& round, const Measure& w, const Measure& f) {
            fmt::print("round {} load {:.1f} ({}): wayvane {:.0f} ms {:.1f} MiB ({}) | floor {:.0f} ms {:.1f} MiB ({}) "
                       "| time {:.2f} tree PSS {:.2f} | window USS wayvane {:.1f} floor {:.1f} MiB {:.2f}\n",
                round.number, round.load, round.order(), w.ms, w.mib, by_process(w.kib_by_process), f.ms, f.mib,
                by_process(f.kib_by_process), w.ms / f.ms, w.mib / f.mib, w.window_uss_mib, f.window_uss_mib,
                w.window_uss_mib / f.window_uss_mib);
            fmt::print(
                "round {} processor time until the paint: wayvane {:.0f} ms ({}) | floor {:.0f} ms ({}) | {:.2f}\n",
                round.number, w.cpu_ms, by_process(w.cpu_by_process), f.cpu_ms, by_process(f.cpu_by_process),
                w.cpu_ms / f.cpu_ms);
            fmt::print("round {} settled, {:.0f} s after the paint: wayvane {:.1f} MiB ({}) | floor {:.1f} MiB ({}) | "
                       "tree PSS {:.2f} | window USS wayvane {:.1f} floor {:.1f} MiB {:.2f}\n",
                round.number, double(s_settled.count()) / 1000.0, w.settled_mib, by_process(w.settled_kib_by_process),
                f.settled_mib, by_process(f.settled_kib_by_process), w.settled_mib / f.settled_mib,
                w.settled_window_uss_mib, f.settled_window_uss_mib,
                w.settled_window_uss_mib / f.settled_window_uss_mib);
            time.add(w.ms, f.ms);
            cpu.add(w.cpu_ms, f.cpu_ms);
            pss.add(w.mib, f.mib);
            uss.add(w.window_uss_mib, f.window_uss_mib);
            settled_pss.add(w.settled_mib, f.settled_mib);
            settled_uss.add(w.settled_window_uss_mib, f.settled_window_uss_mib);
        });
    if (!done)
        return 1;
    auto spreads = [](const std::string& name, const Series& series, int digits) {
        qel_bench::print_spread(name + " wayvane", series.wayvane, digits);
        qel_bench::print_spread(name + " floor", series.floor, digits);
        qel_bench::print_spread(name + " ratio", series.ratio, 2);
    };
    spreads("startup ms", time, 0);
    spreads("tree pss MiB", pss, 1);
    spreads("window uss MiB", uss, 1);
    spreads("tree pss settled MiB", settled_pss, 1);
    spreads("window uss settled MiB", settled_uss, 1);
    spreads("processor time until the paint ms", cpu, 0);
    auto goal = [](const std::string& name, double figure, double bound) {
        fmt::print(
            "goal {} <= {:.2f}x the floor's: {} ({:.2f})\n", name, bound, figure <= bound ? "held" : "missed", figure);
    };
    auto worst = [](const Series& series) { return *std::max_element(series.ratio.begin(), series.ratio.end()); };
    goal("tree PSS settled at the median of the run", qel_bench::spread(settled_pss.ratio).median, s_tree_median_goal);
    goal("tree PSS settled in every round", worst(settled_pss), s_tree_round_goal);
    goal("window process USS settled in every round", worst(settled_uss), s_window_goal);
    goal("time to the first paint in every round", worst(time), s_time_goal);
    return 0;
}
