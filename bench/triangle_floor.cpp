// The floor of construction: a plain triangle count on the very lists our
// construction sorts, beside construction itself, with Google Benchmark.
//
// Scoring needs every edge's common neighbours; a triangle count finds every
// triangle once, which is the least work that can tell them. The count here
// is the usual one: nodes ranked by degree (then index), each edge kept in
// the list of its lower-ranked end only (the forward lists, none longer than
// about sqrt(2m), which is what keeps the hubs of a power-law graph cheap),
// and each forward edge (x, y) intersecting the forward lists of x and y,
// either by a merge of the two sorted lists or by a scan of y's against
// marks of x's (a bitmap over the nodes). Both count on the slices of the
// core's own worker pool.
//
// Benchmarks, each with args (graph, nodes, threads); graph 0 is a planted
// partition (average degree 20, no hubs), 1 a Chung–Lu graph (degree
// exponent 2.5, largest expected degree 10^4), both of about 10 edges a node:
//   Sort          the core's sort of the adjacency lists alone
//   Score         the core's scoring of the sorted lists alone
//   Construction  the core's whole construction (sort, scoring, strengths, threshold)
//   Orient        the forward lists made from the sorted lists
//   CountMerge    the triangle count by merges, on the forward lists
//   CountMarks    the triangle count by marks, on the forward lists
// `per_edge` is the time per input edge. The floor is Orient plus the
// faster count; compare Score (and Construction) with it:
//   build/bench/bench/mrvk_core_triangle_floor --benchmark_filter='graph:1/nodes:1000000/threads:1'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <tuple>
#include <vector>

#include "chung_lu_graph.hpp"
#include "core/construction.hpp"
#include "runtime/parallel.hpp"
#include "planted_graph.hpp"

namespace {

using mrvk::Adjacency_Lists;

// Each edge once, in the list of its end of lower rank, targets ascending.
struct Forward_Lists {
    std::vector<std::size_t> offsets;
    std::vector<std::int32_t> targets;
};

Forward_Lists orient(const Adjacency_Lists& adjacency, const mrvk::Run_Control& control) {
    const std::size_t n = adjacency.offsets.size() - 1;
    const auto ranks_below = [&](std::size_t x, std::size_t y) {
        const std::size_t dx = mrvk::degree_of(adjacency, x);
        const std::size_t dy = mrvk::degree_of(adjacency, y);
        return dx < dy || (dx == dy && x < y);
    };
    Forward_Lists forward;
    forward.offsets.assign(n + 1, 0);
    const std::size_t grain = std::size_t{1} << 14;
    mrvk::for_each_slice(control, mrvk::Phase::construction, n, grain, [&](std::size_t, std::size_t b, std::size_t e) {
        for (std::size_t x = b; x < e; ++x) {
            std::size_t d = 0;
            std::int32_t previous = -1;
            for (const std::int32_t y : adjacency[static_cast<std::int32_t>(x)]) {
                d += static_cast<std::size_t>(y != previous && ranks_below(x, static_cast<std::size_t>(y)));
                previous = y;
            }
            forward.offsets[x + 1] = d;
        }
    });
    std::partial_sum(forward.offsets.begin(), forward.offsets.end(), forward.offsets.begin());
    forward.targets.resize(forward.offsets[n]);
    mrvk::for_each_slice(control, mrvk::Phase::construction, n, grain, [&](std::size_t, std::size_t b, std::size_t e) {
        for (std::size_t x = b; x < e; ++x) {
            std::size_t at = forward.offsets[x];
            std::int32_t previous = -1;
            for (const std::int32_t y : adjacency[static_cast<std::int32_t>(x)]) {
                if (y != previous && ranks_below(x, static_cast<std::size_t>(y))) forward.targets[at++] = y;
                previous = y;
            }
        }
    });
    return forward;
}

std::span<const std::int32_t> list_of(const Forward_Lists& f, std::size_t x) {
    return {f.targets.data() + f.offsets[x], f.offsets[x + 1] - f.offsets[x]};
}

void prefetch_list(const Forward_Lists& f, std::size_t y) {
    __builtin_prefetch(&f.targets[f.offsets[y]]);
}

// Merge of two ascending lists without repeats, branch-free steps.
std::uint64_t merge_count(std::span<const std::int32_t> a, std::span<const std::int32_t> b) {
    std::size_t i = 0;
    std::size_t j = 0;
    std::uint64_t c = 0;
    while (i < a.size() && j < b.size()) {
        const std::int32_t p = a[i];
        const std::int32_t q = b[j];
        c += static_cast<std::uint64_t>(p == q);
        i += static_cast<std::size_t>(p <= q);
        j += static_cast<std::size_t>(q <= p);
    }
    return c;
}

std::uint64_t count_by_merges(const Forward_Lists& f, const mrvk::Run_Control& control) {
    const std::size_t n = f.offsets.size() - 1;
    const std::size_t grain = std::size_t{1} << 12;
    std::vector<std::uint64_t> per_slice(mrvk::slice_count(n, grain), 0);
    mrvk::for_each_slice(control, mrvk::Phase::construction, n, grain, [&](std::size_t s, std::size_t b, std::size_t e) {
        std::uint64_t c = 0;
        for (std::size_t x = b; x < e; ++x) {
            const auto lx = list_of(f, x);
            for (std::size_t k = 0; k < lx.size(); ++k) {
                if (k + 4 < lx.size()) prefetch_list(f, static_cast<std::size_t>(lx[k + 4]));
                c += merge_count(lx, list_of(f, static_cast<std::size_t>(lx[k])));
            }
        }
        per_slice[s] = c;
    });
    return std::accumulate(per_slice.begin(), per_slice.end(), std::uint64_t{0});
}

std::uint64_t count_by_marks(const Forward_Lists& f, const mrvk::Run_Control& control) {
    const std::size_t n = f.offsets.size() - 1;
    const std::size_t grain = std::size_t{1} << 12;
    std::vector<std::uint64_t> per_slice(mrvk::slice_count(n, grain), 0);
    std::vector<std::vector<std::uint64_t>> marks(mrvk::worker_count(control, per_slice.size()));
    mrvk::for_each_slice_on_workers(
        control, mrvk::Phase::construction, n, grain, [&](std::size_t w, std::size_t s, std::size_t b, std::size_t e) {
            std::vector<std::uint64_t>& bits = marks[w];
            if (bits.empty()) bits.assign((n + 63) / 64, 0);
            std::uint64_t c = 0;
            for (std::size_t x = b; x < e; ++x) {
                const auto lx = list_of(f, x);
                if (lx.size() < 2) continue;
                for (const std::int32_t z : lx) bits[static_cast<std::size_t>(z) >> 6] |= std::uint64_t{1} << (z & 63);
                for (std::size_t k = 0; k < lx.size(); ++k) {
                    if (k + 4 < lx.size()) prefetch_list(f, static_cast<std::size_t>(lx[k + 4]));
                    for (const std::int32_t z : list_of(f, static_cast<std::size_t>(lx[k]))) {
                        c += (bits[static_cast<std::size_t>(z) >> 6] >> (z & 63)) & 1U;
                    }
                }
                for (const std::int32_t z : lx) bits[static_cast<std::size_t>(z) >> 6] = 0;
            }
            per_slice[s] = c;
        });
    return std::accumulate(per_slice.begin(), per_slice.end(), std::uint64_t{0});
}

struct Prepared {
    Prepared(int graph, std::int32_t nodes)
        : n(nodes),
          edges(graph == 0 ? mrvk::bench::planted_partition(n, 0x6d72766b + static_cast<std::uint64_t>(n))
                           : mrvk::bench::chung_lu(n, 0x636c7567 + static_cast<std::uint64_t>(n))) {
        degree.resize(static_cast<std::size_t>(n));
        mrvk::sort_adjacency(n, edges, adjacency, degree, {});
        forward = orient(adjacency, {});
    }

    std::int32_t n;
    std::vector<mrvk::Edge> edges;
    Adjacency_Lists adjacency;
    std::vector<std::int32_t> degree;
    Forward_Lists forward;
};

const Prepared& prepared(const benchmark::State& state) {
    static std::map<std::pair<int, std::int32_t>, std::unique_ptr<Prepared>> cache;
    const auto key = std::pair{static_cast<int>(state.range(0)), static_cast<std::int32_t>(state.range(1))};
    auto& slot = cache[key];
    if (!slot) slot = std::make_unique<Prepared>(key.first, key.second);
    return *slot;
}

mrvk::Run_Control control_of(const benchmark::State& state) {
    mrvk::Run_Control control;
    control.threads = static_cast<unsigned>(state.range(2));
    return control;
}

void per_edge(benchmark::State& state, const Prepared& p) {
    state.counters["edges"] = static_cast<double>(p.edges.size());
    state.counters["per_edge"] = benchmark::Counter(static_cast<double>(p.edges.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void Sort(benchmark::State& state) {
    const Prepared& p = prepared(state);
    const auto control = control_of(state);
    for (auto _ : state) {
        Adjacency_Lists adjacency;
        std::vector<std::int32_t> degree(static_cast<std::size_t>(p.n));
        benchmark::DoNotOptimize(mrvk::sort_adjacency(p.n, p.edges, adjacency, degree, control).data());
    }
    per_edge(state, p);
}

void Score(benchmark::State& state) {
    const Prepared& p = prepared(state);
    const auto control = control_of(state);
    for (auto _ : state) {
        mrvk::Unset_Vector<double> weights;
        mrvk::score_edges(p.adjacency, weights, control);
        benchmark::DoNotOptimize(weights.data());
    }
    per_edge(state, p);
}

void Construction(benchmark::State& state) {
    const Prepared& p = prepared(state);
    const auto control = control_of(state);
    for (auto _ : state) {
        mrvk::Scored_Graph graph = mrvk::score_graph(p.n, p.edges, control);
        benchmark::DoNotOptimize(graph.merge_threshold);
    }
    per_edge(state, p);
}

void Orient(benchmark::State& state) {
    const Prepared& p = prepared(state);
    const auto control = control_of(state);
    for (auto _ : state) benchmark::DoNotOptimize(orient(p.adjacency, control).targets.data());
    per_edge(state, p);
}

template <std::uint64_t (*count)(const Forward_Lists&, const mrvk::Run_Control&)>
void time_count(benchmark::State& state) {
    const Prepared& p = prepared(state);
    const auto control = control_of(state);
    std::uint64_t triangles = 0;
    for (auto _ : state) benchmark::DoNotOptimize(triangles = count(p.forward, control));
    state.counters["triangles"] = static_cast<double>(triangles);
    per_edge(state, p);
}

void CountMerge(benchmark::State& state) { time_count<count_by_merges>(state); }
void CountMarks(benchmark::State& state) { time_count<count_by_marks>(state); }

void graphs(benchmark::internal::Benchmark* b) {
    for (const int graph : {0, 1}) {
        for (const int threads : {1, 8}) b->Args({graph, 1'000'000, threads});
    }
    b->ArgNames({"graph", "nodes", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(Sort)->Apply(graphs);
BENCHMARK(Score)->Apply(graphs);
BENCHMARK(Construction)->Apply(graphs);
BENCHMARK(Orient)->Apply(graphs);
BENCHMARK(CountMerge)->Apply(graphs);
BENCHMARK(CountMarks)->Apply(graphs);
