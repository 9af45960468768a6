// The seed forest: every node may point at its heaviest neighbour when that
// neighbour lies uphill; the roots of the trees are the seed communities.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/debug_assert.hpp"
#include "node_sort.hpp"
#include "runtime/parallel.hpp"
#include "phases.hpp"

namespace mrvk {

namespace {

// The key of a strength: every double (-0.0 taken as 0.0) as an integer
// that falls as the strength rises.
std::uint64_t falling_key(double strength) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(strength + 0.0);
    const std::uint64_t rising = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
    return ~rising;
}

// Nodes of strength 0 (those without edges, in effect) come last, the
// higher index first, as a stable sort of the nodes entered in descending
// index order leaves them: a sparse graph's many need no sort. Worth it, and
// valid, when they are many and no strength is below 0 (none ever is).
// Returns the order, or nothing when the sort should have them all.
std::vector<std::int32_t> zeros_apart(const std::vector<double>& strength, const Run_Control& control) {
    const std::size_t n = strength.size();
    const std::size_t slices = slice_count(n, node_grain);
    std::vector<std::size_t> zeros(slices, 0);
    std::vector<char> negative(slices, 0);
    // Slice s covers the entry places [s * grain, ...), node n - 1 - i at place i.
    for_each_slice(control, Phase::seed_forest, n, node_grain, [&](std::size_t s, std::size_t first, std::size_t last) {
        std::size_t z = 0;
        bool below = false;
        for (std::size_t i = first; i < last; ++i) {
            const double v = strength[n - 1 - i];
            z += static_cast<std::size_t>(v == 0.0);
            below |= v < 0.0;
        }
        zeros[s] = z;
        negative[s] = below;
    });
    std::size_t zero_total = 0;
    for (std::size_t s = 0; s < slices; ++s) {
        if (negative[s] != 0) return {};
        zero_total += zeros[s];
    }
    if (zero_total < n / 4 || zero_total == 0) return {};

    // Each slice's nodes with strength in place order, then its zeros after
    // those of earlier slices.
    const std::size_t strong_total = n - zero_total;
    std::vector<std::int32_t> strong(strong_total);
    std::vector<std::int32_t> order(n);
    std::vector<std::size_t> strong_at(slices), zero_at(slices);
    for (std::size_t s = 0, a = 0, b = strong_total; s < slices; ++s) {
        strong_at[s] = a;
        zero_at[s] = b;
        a += std::min(n, (s + 1) * node_grain) - s * node_grain - zeros[s];
        b += zeros[s];
    }
    for_each_slice(control, Phase::seed_forest, n, node_grain, [&](std::size_t s, std::size_t first, std::size_t last) {
        std::size_t a = strong_at[s];
        std::size_t b = zero_at[s];
        for (std::size_t i = first; i < last; ++i) {
            const auto node = static_cast<std::int32_t>(n - 1 - i);
            if (strength[n - 1 - i] == 0.0) {
                order[b++] = node;
            } else {
                strong[a++] = node;
            }
        }
    });
    const std::vector<std::int32_t> sorted = sort_nodes_by_key(
        strong_total, [&strong](std::size_t i) { return strong[i]; },
        [&strength](std::int32_t node) { return falling_key(strength[static_cast<std::size_t>(node)]); }, control,
        Phase::seed_forest);
    std::copy(sorted.begin(), sorted.end(), order.begin());
    return order;
}

}  // namespace

std::vector<std::int32_t> strongest_first(const std::vector<double>& strength, const Run_Control& control) {
    if (std::vector<std::int32_t> order = zeros_apart(strength, control); !order.empty()) return order;
    // The nodes enter in descending index order and the sort is stable, so
    // equal strengths keep the higher index first.
    const std::size_t n = strength.size();
    return sort_nodes_by_key(
        n, [n](std::size_t i) { return static_cast<std::int32_t>(n - 1 - i); },
        [&strength](std::int32_t node) { return falling_key(strength[static_cast<std::size_t>(node)]); }, control,
        Phase::seed_forest);
}

namespace {

// parent[u]: u's heaviest neighbour when that edge is heavier than the merge
// threshold and the neighbour comes before u, else u itself.
template <class Comes_Before>
void attach(const Scored_Graph& graph, const Comes_Before& comes_before, std::int32_t* parent,
            const Run_Control& control) {
    const auto& targets = graph.adjacency.targets;
    const auto& weight = graph.edge_weight;
    // Attachment reads only the fixed graph, so each node is its own task.
    for_each_slice(control, Phase::seed_forest, static_cast<std::size_t>(graph.node_count), node_grain,
                   [&](std::size_t, std::size_t first, std::size_t last) {
                       for (auto u = static_cast<std::int32_t>(first); u < static_cast<std::int32_t>(last); ++u) {
                           parent[u] = u;
                           const std::size_t begin = graph.adjacency.begin_of(u);
                           const std::size_t end = graph.adjacency.end_of(u);
                           if (begin == end) continue;
                           // The earliest entry of greatest weight wins: only a
                           // strictly heavier edge replaces the best found so far.
                           std::size_t best = begin;
                           for (std::size_t k = begin + 1; k < end; ++k) {
                               if (weight[k] > weight[best]) best = k;
                           }
                           if (weight[best] > graph.merge_threshold && comes_before(targets[best], u)) {
                               parent[u] = targets[best];
                           }
                       }
                   });
}

// Every parent lies uphill, i.e. earlier in processing_order, so walking that
// order finds each parent's root already resolved: one step per node even on
// long chains. Resolves `parent` into the labels in place.
void resolve_roots_in_order(std::vector<std::int32_t>& parent, const std::vector<std::int32_t>& processing_order,
                            const Run_Control& control) {
    std::vector<std::int32_t>& labels = parent;
    const std::size_t n = parent.size();
    // Both reads are at random: the parent of a node some steps ahead is
    // fetched first, then, once it has arrived, that parent's label.
    constexpr std::size_t parents_ahead = 16;
    constexpr std::size_t roots_ahead = 8;
    for_each_slice_in_order(control, Phase::seed_forest, n, node_grain, [&](std::size_t, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            if (i + parents_ahead < n) {
                __builtin_prefetch(&parent[static_cast<std::size_t>(processing_order[i + parents_ahead])]);
            }
            if (i + roots_ahead < n) {
                const auto ahead = static_cast<std::size_t>(processing_order[i + roots_ahead]);
                __builtin_prefetch(&labels[static_cast<std::size_t>(parent[ahead])]);
            }
            const auto u = static_cast<std::size_t>(processing_order[i]);
            labels[u] = labels[static_cast<std::size_t>(parent[u])];
        }
    });
}

// The same labels on threads: each node climbs a few steps towards its root,
// which is as far as nearly every node needs; the few left on the way are
// finished in processing order, where the node they reached, being uphill,
// is already resolved.
std::vector<std::int32_t> resolve_roots_on_threads(const std::vector<std::int32_t>& parent,
                                                   const std::vector<std::int32_t>& processing_order,
                                                   const Run_Control& control) {
    constexpr int climb = 8;
    const std::size_t n = parent.size();
    std::vector<std::int32_t> labels(n);
    std::vector<std::vector<std::int32_t>> unfinished(slice_count(n, node_grain));
    for_each_slice(control, Phase::seed_forest, n, node_grain, [&](std::size_t s, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const std::int32_t u = processing_order[i];
            std::int32_t x = u;
            for (int step = 0; step < climb && parent[static_cast<std::size_t>(x)] != x; ++step) {
                x = parent[static_cast<std::size_t>(x)];
            }
            labels[static_cast<std::size_t>(u)] = x;
            if (parent[static_cast<std::size_t>(x)] != x) unfinished[s].push_back(u);
        }
    });
    for (const auto& nodes : unfinished) {
        for (const std::int32_t u : nodes) {
            auto& label = labels[static_cast<std::size_t>(u)];
            label = labels[static_cast<std::size_t>(label)];
        }
    }
    return labels;
}

}  // namespace

Seed_Forest grow_seed_forest(const Scored_Graph& graph, const Run_Control& control) {
    const auto n = static_cast<std::size_t>(graph.node_count);
    const auto& strength = graph.strength;

    // Node a comes before node b when it is stronger, or equally strong with
    // the higher index: a strict total order, so every sort agrees.
    const auto comes_before = [&strength](std::int32_t a, std::int32_t b) {
        const double sa = strength[static_cast<std::size_t>(a)];
        const double sb = strength[static_cast<std::size_t>(b)];
        return sa > sb || (sa == sb && a > b);
    };

    std::vector<std::int32_t> processing_order = strongest_first(strength, control);

    // The forest's arrays, the sort's among them, keep ordinary pages: the
    // calling thread faults most of them in, and here huge pages cost far
    // more to fault in than they save in the TLB (10^7 nodes on 8 threads:
    // the forest took 1.1-1.3 s with them, 0.3 s without, and propagation,
    // which goes on to use the labels, took no longer).
    std::vector<std::int32_t> parent(n);
    attach(graph, comes_before, parent.data(), control);
#if defined(MRVK_DEBUG_ASSERTS)
    for (std::size_t u = 0; u < n; ++u) {
        const std::int32_t p = parent[u];
        MRVK_ASSERT(p == static_cast<std::int32_t>(u) || comes_before(p, static_cast<std::int32_t>(u)));
    }
#endif

    std::vector<std::int32_t> labels;
    if (control.threads <= 1 || n <= node_grain) {
        resolve_roots_in_order(parent, processing_order, control);
        labels = std::move(parent);
    } else {
        labels = resolve_roots_on_threads(parent, processing_order, control);
        std::vector<std::int32_t>().swap(parent);
    }

    // Reversed in place, each slice swapping its own pairs.
    for_each_slice(control, Phase::seed_forest, n / 2, node_grain,
                   [&processing_order, n](std::size_t, std::size_t first, std::size_t last) {
                       for (std::size_t i = first; i < last; ++i) std::swap(processing_order[i], processing_order[n - 1 - i]);
                   });
    return {std::move(labels), std::move(processing_order)};
}

}  // namespace mrvk
