// Runs each topology through the reactive runtime and through a hand-wired baseline that does the same work with
// plain callbacks, and prints `<name> <ns per update> <baseline ns per update> <ratio>` per topology, then
// `memory <bytes per signal> <bytes per effect>`, then `dispose_rows_<N> <own signal> <shared signal> <empty>`: the
// ns per row of disposing a parent owner with N child owners (list rows) that each hold an effect reading a signal
// of their own, an effect reading one signal all rows share, or nothing. Arguments: a scale for the number of
// updates (default 1) and the name of one topology (or dispose line) to run alone. Lines `load_start` and `load_end`
// give the load averages around the run: the ratios only compare when read beside the machine's load.
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/signal.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

std::atomic<int64_t> g_live_bytes { 0 };

} // namespace

void* operator new(size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    g_live_bytes.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void operator delete(void* p) noexcept
{
    if (!p)
        return;
    g_live_bytes.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    operator delete(p);
}

namespace {

using namespace qel_reactive;
using Clock = std::chrono::steady_clock;

int64_t g_sink = 0;

// The baseline: a value with a list of plain callbacks, called on every write.
struct PlainCell {
    int64_t value { 0 };
    std::vector<std::function<void()>> subscribers;
    void set(int64_t v)
    {
        value = v;
        for (auto& f : subscribers)
            f();
    }
};

struct Topology {
    std::string name;
    // Builds the graph and answers one update step; runs under a fresh owner that is disposed afterwards.
    std::function<std::function<void(int64_t)>()> reactive;
    std::function<std::function<void(int64_t)>(std::vector<std::unique_ptr<PlainCell>>&)> baseline;
};

// Best time per update of each step over several alternating repetitions, so load on the machine weighs on both
// sides alike.
struct Timing {
    double reactive_ns;
    double baseline_ns;
};

template<typename Step> double time_once(Step& step, int64_t updates, int64_t first)
{
    auto start = Clock::now();
    for (int64_t i = 0; i < updates; ++i)
        step(first + i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(updates);
}

template<typename A, typename B> Timing time_both(A& reactive, B& baseline, int64_t updates)
{
    time_once(reactive, updates / 10 + 1, 0);
    time_once(baseline, updates / 10 + 1, 0);
    Timing best { 1e300, 1e300 };
    for (int rep = 0; rep < 9; ++rep) {
        int64_t first = 1000000 * (rep + 1);
        best.reactive_ns = std::min(best.reactive_ns, time_once(reactive, updates, first));
        best.baseline_ns = std::min(best.baseline_ns, time_once(baseline, updates, first));
    }
    return best;
}

std::function<void(int64_t)> reactive_chains(int width, int height)
{
    Signal<int64_t> head = create_signal<int64_t>(0);
    for (int w = 0; w < width; ++w) {
        Signal<int64_t> prev = head;
        for (int h = 0; h < height; ++h) {
            Signal<int64_t> next = create_signal<int64_t>(0);
            bool last = h + 1 == height;
            create_effect([prev, next, last] {
                int64_t v = prev.get();
                if (last)
                    g_sink += v;
                else
                    next.set(v + 1);
            });
            prev = next;
        }
    }
    return [head](int64_t i) {
        head.set(i);
        run_reactive_turn();
    };
}

std::function<void(int64_t)> plain_chains(std::vector<std::unique_ptr<PlainCell>>& cells, int width, int height)
{
    cells.push_back(std::make_unique<PlainCell>());
    PlainCell* head = cells.back().get();
    for (int w = 0; w < width; ++w) {
        PlainCell* prev = head;
        for (int h = 0; h < height; ++h) {
            cells.push_back(std::make_unique<PlainCell>());
            PlainCell* next = cells.back().get();
            bool last = h + 1 == height;
            prev->subscribers.push_back([prev, next, last] {
                int64_t v = prev->value;
                if (last)
                    g_sink += v;
                else
                    next->set(v + 1);
            });
            prev = next;
        }
    }
    return [head](int64_t i) { head->set(i); };
}

std::vector<Topology> topologies()
{
    std::vector<Topology> out;
    out.push_back({ "fanout",
        [] {
            Signal<int64_t> source = create_signal<int64_t>(0);
            for (int i = 0; i < 1000; ++i)
                create_effect([source] { g_sink += source.get(); });
            return std::function<void(int64_t)>([source](int64_t i) {
                source.set(i);
                run_reactive_turn();
            });
        },
        [](std::vector<std::unique_ptr<PlainCell>>& cells) {
            cells.push_back(std::make_unique<PlainCell>());
            PlainCell* source = cells.back().get();
            for (int i = 0; i < 1000; ++i)
                source->subscribers.push_back([source] { g_sink += source->value; });
            return std::function<void(int64_t)>([source](int64_t i) { source->set(i); });
        } });
    out.push_back({ "chain", [] { return reactive_chains(1, 100); },
        [](std::vector<std::unique_ptr<PlainCell>>& cells) { return plain_chains(cells, 1, 100); } });
    for (int w : { 1, 10, 100 }) {
        for (int h : { 1, 10, 100 }) {
            out.push_back(
                { "grid_" + std::to_string(w) + "_" + std::to_string(h), [w, h] { return reactive_chains(w, h); },
                    [w, h](std::vector<std::unique_ptr<PlainCell>>& cells) { return plain_chains(cells, w, h); } });
        }
    }
    out.push_back({ "batch",
        [] {
            std::vector<Signal<int64_t>> sources;
            for (int i = 0; i < 100; ++i) {
                Signal<int64_t> source = create_signal<int64_t>(0);
                sources.push_back(source);
                create_effect([source] { g_sink += source.get(); });
            }
            return std::function<void(int64_t)>([sources](int64_t i) {
                batch([&] {
                    for (const auto& source : sources)
                        source.set(i);
                });
            });
        },
        [](std::vector<std::unique_ptr<PlainCell>>& cells) {
            // Writes mark their readers and queue each once; the readers run when the batch ends.
            struct Reader {
                std::function<void()> run;
                bool queued;
            };
            struct Batch {
                std::vector<PlainCell*> sources;
                std::vector<Reader> readers;
                std::vector<Reader*> queue;
            };
            auto state = std::make_shared<Batch>();
            for (int i = 0; i < 100; ++i) {
                cells.push_back(std::make_unique<PlainCell>());
                PlainCell* source = cells.back().get();
                state->sources.push_back(source);
                state->readers.push_back({ [source] { g_sink += source->value; }, false });
            }
            return std::function<void(int64_t)>([state](int64_t i) {
                for (size_t k = 0; k < state->sources.size(); ++k) {
                    state->sources[k]->value = i;
                    Reader& reader = state->readers[k];
                    if (!reader.queued) {
                        reader.queued = true;
                        state->queue.push_back(&reader);
                    }
                }
                for (Reader* reader : state->queue) {
                    reader->queued = false;
                    reader->run();
                }
                state->queue.clear();
            });
        } });
    return out;
}

// Bytes per signal and per effect: what each allocates on the heap, measured into arena slots that already exist,
// plus the arena slot itself.
void measure_memory()
{
    constexpr int count = 10000;
    constexpr int64_t slot_bytes = int64_t(sizeof(std::optional<ReactiveNode>) + 2 * sizeof(uint32_t));
    auto build = [](std::vector<Signal<int64_t>>& signals, int64_t& signal_bytes, int64_t& effect_bytes) {
        int64_t before = g_live_bytes.load();
        for (int i = 0; i < count; ++i)
            signals.push_back(create_signal<int64_t>(i));
        int64_t after_signals = g_live_bytes.load();
        for (const Signal<int64_t>& source : signals)
            create_effect([source] { g_sink += source.get(); });
        signal_bytes = after_signals - before;
        effect_bytes = g_live_bytes.load() - after_signals;
    };
    std::vector<Signal<int64_t>> signals;
    signals.reserve(count);
    int64_t signal_bytes = 0;
    int64_t effect_bytes = 0;
    for (int pass = 0; pass < 2; ++pass) {
        signals.clear();
        NodeKey owner = create_child_owner();
        with_owner(owner, [&] { build(signals, signal_bytes, effect_bytes); });
        dispose_owner(owner);
    }
    std::printf("memory %lld %lld\n", static_cast<long long>(signal_bytes / count + slot_bytes),
        static_cast<long long>(effect_bytes / count + slot_bytes));
}

enum class RowKind {
    OwnSignal,
    SharedSignal,
    Empty,
};

// Best ns per row of disposing a parent with `rows` child owners of the given kind, over repetitions that together
// dispose about a quarter of a million rows.
double dispose_rows_ns(int rows, RowKind kind)
{
    int repetitions = std::max(3, 256000 / rows);
    double best = 1e300;
    NodeKey outer = create_child_owner();
    Signal<int64_t> shared = with_owner(outer, [] { return create_signal<int64_t>(1); });
    for (int rep = 0; rep < repetitions; ++rep) {
        NodeKey parent = with_owner(outer, [] { return create_child_owner(); });
        with_owner(parent, [&] {
            for (int i = 0; i < rows; ++i) {
                NodeKey row = create_child_owner();
                with_owner(row, [&] {
                    if (kind == RowKind::OwnSignal) {
                        Signal<int64_t> own = create_signal<int64_t>(i);
                        create_effect([own] { g_sink += own.get(); });
                    } else if (kind == RowKind::SharedSignal) {
                        create_effect([shared] { g_sink += shared.get(); });
                    }
                });
            }
        });
        auto start = Clock::now();
        dispose_owner(parent);
        double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(rows);
        best = std::min(best, ns);
    }
    dispose_owner(outer);
    return best;
}

void measure_disposal(const std::string& only)
{
    for (int rows : { 1000, 16000, 64000 }) {
        std::string name = "dispose_rows_" + std::to_string(rows);
        if (!only.empty() && only != name)
            continue;
        double own = dispose_rows_ns(rows, RowKind::OwnSignal);
        double shared = dispose_rows_ns(rows, RowKind::SharedSignal);
        double empty = dispose_rows_ns(rows, RowKind::Empty);
        std::printf("%s %.1f %.1f %.1f\n", name.c_str(), own, shared, empty);
    }
}

void print_load(const char* when)
{
    double load[3] = { 0, 0, 0 };
    if (getloadavg(load, 3) == 3)
        std::printf("load_%s %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

} // namespace

int main(int argc, char** argv)
{
    print_load("start");
    double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    std::string only = argc > 2 ? argv[2] : "";
    for (const Topology& topology : topologies()) {
        if (!only.empty() && topology.name != only)
            continue;
        // Aim for roughly the same number of effect runs per topology.
        int64_t updates = std::max<int64_t>(int64_t(20000 * scale) / 100, 20);
        if (topology.name == "grid_1_1")
            updates = int64_t(200000 * scale);
        else if (topology.name == "grid_10_1" || topology.name == "grid_1_10")
            updates = int64_t(50000 * scale);

        NodeKey owner = create_child_owner();
        auto step = with_owner(owner, [&] { return topology.reactive(); });
        std::vector<std::unique_ptr<PlainCell>> cells;
        auto plain = topology.baseline(cells);
        Timing timing = time_both(step, plain, updates);
        step = nullptr;
        dispose_owner(owner);

        std::printf("%s %.1f %.1f %.2f\n", topology.name.c_str(), timing.reactive_ns, timing.baseline_ns,
            timing.reactive_ns / timing.baseline_ns);
    }
    measure_memory();
    measure_disposal(only);
    print_load("end");
    return g_sink == 42 ? 1 : 0;
}
