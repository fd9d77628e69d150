// Start-up of the browser as a user gets it, against a floor: from spawning the program until the first paint of a
// real page (the documentation page with its style sheet, script and images: see bench_programs.hpp) has reached the
// screen, the processor time its process tree had run by then, and the proportional memory (PSS) of that tree 1.5 s
// later (the goal's figure) and again 6 s after the paint, once both have settled, side by side with a minimal
// libadwaita + WebKit program that loads the same page in one window (wayvane_startup_floor), drawing with the renderer
// the browser's windows draw with (the line "renderer ..." names it). The browser starts with its default blocking
// level's real filter lists downloaded and compiled (the warm-up run compiles them) and restores a saved session whose
// one tab is the page. Each round runs both programs, the browser first in odd rounds and the floor first in even ones,
// after warm-up runs of each that fill their homes and the shader cache they share (as a user's programs do); every
// round is printed with the machine's load, then min, median and max of each figure, and whether the goals held in
// every round: time at most 1.2 and memory at most 1.05 times the floor's. Rounds: WAYVANE_BENCH_ROUNDS (default 7).
// Run it as `xvfb-run -a dbus-run-session wayvane_startup_bench`. When WAYVANE_BENCH_SMAPS names a folder, each
// process's memory map is copied there when the memory is taken, as "run-<run>-<program>-<process name>-<pid>.smaps".
#include "bench_programs.hpp"

using namespace wayvane_bench;

namespace {

constexpr auto s_settle = std::chrono::milliseconds(1500);
// The memory once more when the programs have settled: the browser keeps the heap its frames freed until no window has
// drawn for a second, and lets the rest of the first page's work end.
constexpr auto s_settled = std::chrono::milliseconds(6000);
constexpr double s_time_goal = 1.2;
constexpr double s_memory_goal = 1.05;

struct Measure {
    double ms { 0 };
    double mib { 0 };
    double settled_mib { 0 };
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
            std::this_thread::sleep_for(s_settled - s_settle);
            measure.settled_mib = double(tree_pss_kib(program.pid, measure.settled_kib_by_process)) / 1024.0;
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
    if (!have_display("startup") || !bench.set_up("startup"))
        return 2;
    std::vector<double> wayvane_settled, floor_settled, settled_ratio;
    std::vector<double> wayvane_ms, floor_ms, time_ratio, wayvane_mib, floor_mib, memory_ratio, wayvane_cpu, floor_cpu,
        cpu_ratio;
    bool done = alternate_rounds(
        bench, [&](bool browser) { return bench.measure(browser); },
        [&](const Round& round, const Measure& w, const Measure& f) {
            fmt::print("round {} load {:.1f} ({}): wayvane {:.0f} ms {:.1f} MiB ({}) | floor {:.0f} ms {:.1f} MiB ({}) "
                       "| time {:.2f} memory {:.2f}\n",
                round.number, round.load, round.order(), w.ms, w.mib, by_process(w.kib_by_process), f.ms, f.mib,
                by_process(f.kib_by_process), w.ms / f.ms, w.mib / f.mib);
            fmt::print(
                "round {} processor time until the paint: wayvane {:.0f} ms ({}) | floor {:.0f} ms ({}) | {:.2f}\n",
                round.number, w.cpu_ms, by_process(w.cpu_by_process), f.cpu_ms, by_process(f.cpu_by_process),
                w.cpu_ms / f.cpu_ms);
            wayvane_cpu.push_back(w.cpu_ms);
            floor_cpu.push_back(f.cpu_ms);
            cpu_ratio.push_back(w.cpu_ms / f.cpu_ms);
            wayvane_ms.push_back(w.ms);
            floor_ms.push_back(f.ms);
            time_ratio.push_back(w.ms / f.ms);
            fmt::print("round {} settled, {:.0f} s after the paint: wayvane {:.1f} MiB ({}) | floor {:.1f} MiB ({}) | "
                       "memory {:.2f}\n",
                round.number, double(s_settled.count()) / 1000.0, w.settled_mib, by_process(w.settled_kib_by_process),
                f.settled_mib, by_process(f.settled_kib_by_process), w.settled_mib / f.settled_mib);
            wayvane_settled.push_back(w.settled_mib);
            floor_settled.push_back(f.settled_mib);
            settled_ratio.push_back(w.settled_mib / f.settled_mib);
            wayvane_mib.push_back(w.mib);
            floor_mib.push_back(f.mib);
            memory_ratio.push_back(w.mib / f.mib);
        });
    if (!done)
        return 1;
    qel_bench::print_spread("startup wayvane ms", wayvane_ms, 0);
    qel_bench::print_spread("startup floor ms", floor_ms, 0);
    qel_bench::print_spread("startup ratio", time_ratio, 2);
    qel_bench::print_spread("pss wayvane MiB", wayvane_mib, 1);
    qel_bench::print_spread("pss floor MiB", floor_mib, 1);
    qel_bench::print_spread("pss ratio", memory_ratio, 2);
    qel_bench::print_spread("pss settled wayvane MiB", wayvane_settled, 1);
    qel_bench::print_spread("pss settled floor MiB", floor_settled, 1);
    qel_bench::print_spread("pss settled ratio", settled_ratio, 2);
    qel_bench::print_spread("processor time until the paint wayvane ms", wayvane_cpu, 0);
    qel_bench::print_spread("processor time until the paint floor ms", floor_cpu, 0);
    qel_bench::print_spread("processor time until the paint ratio", cpu_ratio, 2);
    auto held = [](const std::vector<double>& ratios, double goal) {
        return std::all_of(ratios.begin(), ratios.end(), [&](double ratio) { return ratio <= goal; }) ? "held"
                                                                                                      : "missed";
    };
    fmt::print(
        "goal time <= {:.2f}x the floor in every round: {}; memory <= {:.2f}x in every round: {} (settled: {})\n",
        s_time_goal, held(time_ratio, s_time_goal), s_memory_goal, held(memory_ratio, s_memory_goal),
        held(settled_ratio, s_memory_goal));
    return 0;
}
