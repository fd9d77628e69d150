// What every bench prints about its rounds: each round as it ends, with the machine's load average beside it, and the
// minimum, median and maximum of each figure over the rounds. A figure measured on a shared machine only compares when
// read beside the load it ran under, and a goal that must hold in every round is judged by the worst one, not by a
// median. Benches only: nothing here is linked into the program.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <vector>

namespace qel_bench {

// The one-minute load average, 0 when the system does not tell.
inline double load_now()
{
    double load[1] = { 0 };
    return getloadavg(load, 1) == 1 ? load[0] : 0.0;
}

// The scheduler's account of this process's threads: time on a CPU, time ready to run but waiting for one, and
// context switches, and the process's page faults. On a loaded machine wall time scatters; these show which part grew:
// one's own work (`run_ms`), the wait for a CPU (`queued_ms`), or the rest of the wall time, spent asleep on a disk, a
// peer or a lock. Threads that have ended drop out of the sums, so take both samples of a difference while the same
// threads live.
struct SchedulerCosts {
    double run_ms { 0 };
    double queued_ms { 0 };
    double switches { 0 };
    double page_faults { 0 };

    SchedulerCosts operator-(const SchedulerCosts& earlier) const
    {
        return { run_ms - earlier.run_ms, queued_ms - earlier.queued_ms, switches - earlier.switches,
            page_faults - earlier.page_faults };
    }
    SchedulerCosts& operator+=(const SchedulerCosts& more)
    {
        run_ms += more.run_ms;
        queued_ms += more.queued_ms;
        switches += more.switches;
        page_faults += more.page_faults;
        return *this;
    }
};

inline SchedulerCosts scheduler_costs()
{
    SchedulerCosts costs;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        // "<ns on a CPU> <ns waiting on a run queue> <slices>"
        std::ifstream schedstat(task.path() / "schedstat");
        double run_ns = 0, queued_ns = 0;
        if (schedstat >> run_ns >> queued_ns) {
            costs.run_ms += run_ns / 1e6;
            costs.queued_ms += queued_ns / 1e6;
        }
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                costs.switches += std::atof(line.c_str() + line.find(':') + 1);
        }
    }
    rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        costs.page_faults = double(usage.ru_minflt + usage.ru_majflt);
    return costs;
}

struct Spread {
    double min { 0 };
    double median { 0 };
    double max { 0 };
};

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline Spread spread(const std::vector<double>& values)
{
    if (values.empty())
        return {};
    auto [low, high] = std::minmax_element(values.begin(), values.end());
    return { *low, median(values), *high };
}

// "<name> min <a> median <b> max <c>"
inline void print_spread(std::string_view name, const std::vector<double>& values, int digits = 3)
{
    Spread s = spread(values);
    fmt::print("{} min {:.{}f} median {:.{}f} max {:.{}f}\n", name, s.min, digits, s.median, digits, s.max, digits);
}

// Rounds a bench runs: `fallback`, or the number in the environment variable `variable`, never fewer than `floor`.
inline int rounds_from_environment(const char* variable, int fallback, int floor = 1)
{
    const char* text = std::getenv(variable);
    int rounds = text ? std::atoi(text) : fallback;
    return std::max(rounds, floor);
}

} // namespace qel_bench
