// What every bench prints about its rounds: each round as it ends, with the machine's load average beside it, and the
// minimum, median and maximum of each figure over the rounds. A figure measured on a shared machine only compares when
// read beside the load it ran under, and a goal that must hold in every round is judged by the worst one, not by a
// median. Benches only: nothing here is linked into the program.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <string_view>
#include <vector>

namespace qel_bench {

// The one-minute load average, 0 when the system does not tell.
inline double load_now()
{
    double load[1] = { 0 };
    return getloadavg(load, 1) == 1 ? load[0] : 0.0;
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
