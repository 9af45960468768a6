// The seed forest: every node may point at its heaviest neighbour when that
// neighbour lies uphill; the roots of the trees are the seed communities.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <numeric>

#include "debug_assert.hpp"
#include "huge_pages.hpp"
#include "phases.hpp"

namespace mrvk {

std::vector<std::int32_t> strongest_first(const std::vector<double>& strength) {
    // A radix sort: stable passes over the key bytes, least significant
    // first, starting from the nodes in descending index order, so equal
    // strengths keep the higher index first. The key maps every double
    // (-0.0 taken as 0.0) to an integer that falls as the strength rises.
    struct Keyed {
        std::uint64_t key;
        std::int32_t node;
    };
    const std::size_t n = strength.size();
    std::vector<Keyed> keyed(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto bits = std::bit_cast<std::uint64_t>(strength[n - 1 - i] + 0.0);
        const std::uint64_t rising = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
        keyed[i] = {~rising, static_cast<std::int32_t>(n - 1 - i)};
    }
    std::vector<Keyed> sorted(n);
    std::size_t count[257];
    for (int shift = 0; shift < 64; shift += 8) {
        std::fill(std::begin(count), std::end(count), std::size_t{0});
        for (const Keyed& k : keyed) ++count[((k.key >> shift) & 0xff) + 1];
        // A byte that all keys share orders nothing.
        if (std::find(std::begin(count) + 1, std::end(count), n) != std::end(count)) continue;
        for (std::size_t b = 0; b < 256; ++b) count[b + 1] += count[b];
        for (const Keyed& k : keyed) sorted[count[(k.key >> shift) & 0xff]++] = k;
        keyed.swap(sorted);
    }
    std::vector<std::int32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = keyed[i].node;
    return order;
}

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

    std::vector<std::int32_t> processing_order = strongest_first(strength);

    // Attachment reads only the fixed graph, so the visiting order is free.
    // Root resolution, and propagation after it, read labels at random.
    std::vector<std::int32_t> parent;
    resize_on_huge_pages(parent, n);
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
