// The seed forest: every node may point at its heaviest neighbour when that
// neighbour lies uphill; the roots of the trees are the seed communities.
#include <algorithm>
#include <numeric>

#include "debug_assert.hpp"
#include "phases.hpp"

namespace mrvk {

Seed_Forest grow_seed_forest(const MRVK_Core& graph) {
    const auto n = static_cast<std::size_t>(graph.node_count);
    const auto& strength = graph.strength;
    const auto& targets = graph.adjacency.targets;
    const auto& weight = graph.edge_weight;

    // Node a comes before node b when it is stronger, or equally strong with
    // the higher index: a strict total order, so every sort agrees.
    const auto comes_before = [&strength](std::int32_t a, std::int32_t b) {
        const double sa = strength[static_cast<std::size_t>(a)];
        const double sb = strength[static_cast<std::size_t>(b)];
        return sa > sb || (sa == sb && a > b);
    };

    // Sorting (strength, index) records sorts by the same keys without
    // chasing every comparison through the strength array.
    struct Ranked {
        double strength;
        std::int32_t node;
    };
    std::vector<Ranked> ranked(n);
    for (std::size_t i = 0; i < n; ++i) ranked[i] = {strength[i], static_cast<std::int32_t>(i)};
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.strength > b.strength || (a.strength == b.strength && a.node > b.node);
    });
    std::vector<std::int32_t> processing_order(n);
    for (std::size_t i = 0; i < n; ++i) processing_order[i] = ranked[i].node;
    ranked = {};

    // Attachment reads only the fixed graph, so the visiting order is free.
    std::vector<std::int32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    for (std::int32_t u = 0; u < graph.node_count; ++u) {
        const std::size_t begin = graph.adjacency.begin_of(u);
        const std::size_t end = graph.adjacency.end_of(u);
        if (begin == end) continue;
        // The earliest entry of greatest weight wins: only a strictly heavier
        // edge replaces the best found so far.
        std::size_t best = begin;
        for (std::size_t k = begin + 1; k < end; ++k) {
            if (weight[k] > weight[best]) best = k;
        }
        if (weight[best] > graph.merge_threshold && comes_before(targets[best], u)) {
            parent[static_cast<std::size_t>(u)] = targets[best];
        }
    }

    // Every parent lies uphill, i.e. earlier in processing_order, so walking
    // that order finds each parent's root already resolved: one step per node
    // even on long chains.
    std::vector<std::int32_t>& labels = parent;
    for (const std::int32_t u : processing_order) {
        const std::int32_t p = parent[static_cast<std::size_t>(u)];
        MRVK_ASSERT(p == u || comes_before(p, u));
        labels[static_cast<std::size_t>(u)] = labels[static_cast<std::size_t>(p)];
    }

    std::reverse(processing_order.begin(), processing_order.end());
    return {std::move(labels), std::move(processing_order)};
}

}  // namespace mrvk
