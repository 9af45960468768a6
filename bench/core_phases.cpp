// The phases of a clustering run, timed one by one with Google Benchmark on
// planted-partition graphs of 10^4, 10^5 and 10^6 nodes (about 10 edges per
// node), without Python. Counters: `entries` is the number of adjacency
// entries (twice the edges), `per_entry` the time per entry (per entry and
// sweep for AllSweeps, which also gives `sweeps` and `per_sweep`).
//
// The gather floor reads one label per adjacency entry at the entry's target,
// the least any sweep must do; compare `per_entry` of AllSweeps with it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/phases.hpp"
#include "planted_graph.hpp"

namespace {


// Everything a benchmark of one phase starts from, made once per size.
struct Prepared {
    explicit Prepared(std::int32_t n)
        : edges(mrvk::bench::planted_partition(n, 0x6d72766b + static_cast<std::uint64_t>(n))),
          core(n, edges),
          forest(mrvk::grow_seed_forest(core.graph)),
          final_labels(forest.labels) {
        sweeps = mrvk::propagate_labels(core.graph, final_labels, forest.sweep_order, 50);
    }

    std::vector<mrvk::Edge> edges;
    mrvk::MRVK_Core core;
    mrvk::Seed_Forest forest;
    std::vector<std::int32_t> final_labels;  // after the default run of propagation
    std::int32_t sweeps = 0;
};

const Prepared& prepared(std::int32_t n) {
    static std::map<std::int32_t, std::unique_ptr<Prepared>> cache;
    auto& slot = cache[n];
    if (!slot) slot = std::make_unique<Prepared>(n);
    return *slot;
}

std::int32_t nodes_of(const benchmark::State& state) { return static_cast<std::int32_t>(state.range(0)); }

// `passes`: how many times the benchmarked call walks the adjacency entries.
void count_entries(benchmark::State& state, const Prepared& p, std::int32_t passes = 1) {
    const auto entries = static_cast<double>(p.core.graph.adjacency.targets.size());
    state.counters["entries"] = entries;
    state.counters["per_entry"] = benchmark::Counter(
        entries * passes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Construction(benchmark::State& state) {
    const Prepared& p = prepared(nodes_of(state));
    for (auto _ : state) {
        mrvk::Scored_Graph graph = mrvk::score_graph(nodes_of(state), p.edges);
        benchmark::DoNotOptimize(graph.merge_threshold);
    }
    count_entries(state, p);
}

void SeedForest(benchmark::State& state) {
    const Prepared& p = prepared(nodes_of(state));
    for (auto _ : state) {
        mrvk::Seed_Forest forest = mrvk::grow_seed_forest(p.core.graph);
        benchmark::DoNotOptimize(forest.labels.data());
    }
    count_entries(state, p);
}

// Propagation from the seed labels, as fit_predict runs it; the copy of the
// seed labels is not timed.
void time_propagation(benchmark::State& state, const Prepared& p, std::int32_t max_iter) {
    std::vector<std::int32_t> labels;
    for (auto _ : state) {
        state.PauseTiming();
        labels = p.forest.labels;
        state.ResumeTiming();
        benchmark::DoNotOptimize(mrvk::propagate_labels(p.core.graph, labels, p.forest.sweep_order, max_iter));
        benchmark::ClobberMemory();
    }
}

// The first sweep alone (max_iter = 1).
void OneSweep(benchmark::State& state) {
    const Prepared& p = prepared(nodes_of(state));
    time_propagation(state, p, 1);
    count_entries(state, p);
}

// Every sweep of the default max_iter = 50.
void AllSweeps(benchmark::State& state) {
    const Prepared& p = prepared(nodes_of(state));
    time_propagation(state, p, 50);
    count_entries(state, p, p.sweeps);
    state.counters["sweeps"] = p.sweeps;
    state.counters["per_sweep"] = benchmark::Counter(
        static_cast<double>(p.sweeps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Numbering(benchmark::State& state) {
    const Prepared& p = prepared(nodes_of(state));
    for (auto _ : state) {
        auto numbers = mrvk::community_number_map(p.final_labels);
        benchmark::DoNotOptimize(numbers.size());
    }
    count_entries(state, p);
}

void FitPredict(benchmark::State& state) {
    const Prepared& p = prepared(nodes_of(state));
    for (auto _ : state) {
        auto numbers = p.core.fit_predict(50);
        benchmark::DoNotOptimize(numbers.size());
    }
    count_entries(state, p);
}

// The floor of a sweep: one random read of a label per adjacency entry.
void GatherFloor(benchmark::State& state) {
    const Prepared& p = prepared(nodes_of(state));
    const auto& targets = p.core.graph.adjacency.targets;
    const auto& labels = p.forest.labels;
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const std::int32_t t : targets) sum += labels[static_cast<std::size_t>(t)];
        benchmark::DoNotOptimize(sum);
    }
    count_entries(state, p);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(Construction)->Apply(sizes);
BENCHMARK(SeedForest)->Apply(sizes);
BENCHMARK(OneSweep)->Apply(sizes);
BENCHMARK(AllSweeps)->Apply(sizes);
BENCHMARK(Numbering)->Apply(sizes);
BENCHMARK(FitPredict)->Apply(sizes);
BENCHMARK(GatherFloor)->Apply(sizes);
