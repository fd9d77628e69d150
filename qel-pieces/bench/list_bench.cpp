// A list of 100,000 keyed rows over the recording tree, shown by 40 recycling hosts as a native list would show them.
// Prints `first_show <µs> <rows bound>` (build and first show), `reload_one_changed <µs> <rows rebound>` (one shown
// row's title changes) and `reload_reordered <µs> <rows rebound>` (the last row moves to the top), each the median of
// 9 runs; rows bound or rebound are the runs of the row pieces' effects in the last run. A reload's time covers the
// source's new rows, the model's reload and key digests, the reload effect and the hosts binding their rows again.
// Arguments: the row count (default 100000) and the host count (default 40).
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_core_testing/queue_poster.hpp"
#include "qel_core_testing/recorded_hosts.hpp"
#include "qel_pieces/kinds/list.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/runtime.hpp"
#include "qel_reactive/signal.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using qel_core::tree::NodeId;
using namespace qel_pieces;

struct BenchRow {
    std::string id;
    std::string title;
    friend bool operator==(const BenchRow&, const BenchRow&) = default;
};

// A row piece: one node and one effect that reads the row, counting its runs.
struct CountingRow {
    RowState<BenchRow, std::string> state;
    std::shared_ptr<uint64_t> runs;
};

NodeId kind_build(CountingRow row, NodeId parent)
{
    qel_core::tree::EmptyProps props;
    NodeId node = qel_core::tree::with_tree_op_named(
        parent, "bench.row", qel::ErasedRef::of(props), qel_core::tree::LayoutParams {});
    qel_reactive::create_effect([row] {
        (void)row.state.row.get();
        ++*row.runs;
    });
    return node;
}

std::vector<BenchRow> make_rows(size_t count)
{
    std::vector<BenchRow> rows;
    rows.reserve(count);
    for (size_t i = 0; i < count; ++i)
        rows.push_back({ "row-" + std::to_string(i), "Title " + std::to_string(i) });
    return rows;
}

double micros_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

struct Sample {
    double first_show;
    uint64_t bound;
    double one_changed;
    uint64_t one_changed_rebound;
    double reordered;
    uint64_t reordered_rebound;
};

Sample run_once(size_t row_count, size_t host_count)
{
    Sample sample {};
    std::optional<std::string> failure = qel_core::testing::on_fresh_thread([&] {
        qel_core::testing::RecordingTree& tree = qel_core::testing::install_recording_tree();
        qel_core::testing::install_queue_posters();
        NodeId root = tree.add("qel.root");
        tree.set_frame(root, { 0, 0, 400, 600 });
        qel_core::tree::with_tree([&](qel_core::tree::NativeTree& t) { t.add_root(root, 400, 600); });

        auto rows = qel_reactive::create_signal(make_rows(row_count));
        auto runs = std::make_shared<uint64_t>(0);
        auto record = list_new(list_source([rows] { return rows.get(); }, [](const BenchRow& row) { return row.id; }),
            [runs](const RowState<BenchRow, std::string>& state) -> PieceBox {
                return box_record(piece_record(CountingRow { state, runs }));
            });

        Clock::time_point start = Clock::now();
        NodeId list = std::move(record).build(root);
        qel_core::testing::RecordedListHosts hosts(tree, list, host_count);
        hosts.show(0);
        sample.first_show = micros_since(start);
        sample.bound = *runs;

        std::vector<BenchRow> next = rows.get_untracked();
        next[host_count / 2].title += " (changed)";
        *runs = 0;
        start = Clock::now();
        rows.set(std::move(next));
        qel_reactive::run_reactive_turn();
        hosts.reload();
        sample.one_changed = micros_since(start);
        sample.one_changed_rebound = *runs;

        next = rows.get_untracked();
        std::rotate(next.rbegin(), next.rbegin() + 1, next.rend());
        *runs = 0;
        start = Clock::now();
        rows.set(std::move(next));
        qel_reactive::run_reactive_turn();
        hosts.reload();
        sample.reordered = micros_since(start);
        sample.reordered_rebound = *runs;
    });
    if (failure) {
        std::fprintf(stderr, "qel_list_bench: %s\n", failure->c_str());
        std::exit(1);
    }
    return sample;
}

} // namespace

int main(int argc, char** argv)
{
    size_t row_count = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 100000;
    size_t host_count = argc > 2 ? size_t(std::strtoull(argv[2], nullptr, 10)) : 40;
    if (row_count < host_count || host_count < 2) {
        std::fprintf(stderr, "usage: qel_list_bench [rows >= hosts] [hosts >= 2]\n");
        return 2;
    }
    std::vector<double> first_show, one_changed, reordered;
    Sample last {};
    for (int i = 0; i < 9; ++i) {
        last = run_once(row_count, host_count);
        first_show.push_back(last.first_show);
        one_changed.push_back(last.one_changed);
        reordered.push_back(last.reordered);
    }
    std::printf("first_show %.0f %llu\n", median(first_show), (unsigned long long)last.bound);
    std::printf("reload_one_changed %.0f %llu\n", median(one_changed), (unsigned long long)last.one_changed_rebound);
    std::printf("reload_reordered %.0f %llu\n", median(reordered), (unsigned long long)last.reordered_rebound);
    return 0;
}
