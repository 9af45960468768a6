// The seed forest: every node may point at its heaviest neighbour when that
// neighbour lies uphill; the roots of the trees are the seed communities.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <numeric>
#include <utility>

#include "debug_assert.hpp"
#include "huge_pages.hpp"
#include "phases.hpp"

namespace mrvk {

std::vector<std::int32_t> strongest_first(const std::vector<double>& strength) {
    // A radix sort: stable passes over the key's digits, least significant
    // first, starting from the nodes in descending index order, so equal
    // strengths keep the higher index first. The key maps every double
    // (-0.0 taken as 0.0) to an integer that falls as the strength rises.
    struct Keyed {
        std::uint64_t key;
        std::int32_t node;
    };
    constexpr int digit_bits = 11;
    constexpr int digits = (64 + digit_bits - 1) / digit_bits;
    constexpr std::size_t radix = std::size_t{1} << digit_bits;
    const auto digit = [](std::uint64_t key, int d) {
        return static_cast<std::size_t>(key >> (d * digit_bits)) & (radix - 1);
    };
    const std::size_t n = strength.size();
    // Every element of both buffers is written before it is read.
    auto keyed = std::make_unique_for_overwrite<Keyed[]>(n);
    auto sorted = std::make_unique_for_overwrite<Keyed[]>(n);
    // The counts of every digit, gathered in one pass.
    std::vector<std::array<std::size_t, radix>> count(digits);
    for (std::size_t i = 0; i < n; ++i) {
        const auto bits = std::bit_cast<std::uint64_t>(strength[n - 1 - i] + 0.0);
        const std::uint64_t rising = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
        const std::uint64_t key = ~rising;
        keyed[i] = {key, static_cast<std::int32_t>(n - 1 - i)};
        for (int d = 0; d < digits; ++d) ++count[static_cast<std::size_t>(d)][digit(key, d)];
    }
    // A digit that all keys share orders nothing.
    std::vector<int> passes;
    for (int d = 0; d < digits; ++d) {
        const auto& at = count[static_cast<std::size_t>(d)];
        if (std::find(at.begin(), at.end(), n) == at.end()) passes.push_back(d);
    }
    std::vector<std::int32_t> order;
    resize_on_huge_pages(order, n);
    for (std::size_t p = 0; p < passes.size(); ++p) {
        const int d = passes[p];
        auto& at = count[static_cast<std::size_t>(d)];
        std::size_t start = 0;
        for (std::size_t& c : at) start += std::exchange(c, start);
        if (p + 1 == passes.size()) {
            // The last pass places the nodes alone.
            for (std::size_t i = 0; i < n; ++i) order[at[digit(keyed[i].key, d)]++] = keyed[i].node;
            return order;
        }
        for (std::size_t i = 0; i < n; ++i) sorted[at[digit(keyed[i].key, d)]++] = keyed[i];
        keyed.swap(sorted);
    }
    for (std::size_t i = 0; i < n; ++i) order[i] = keyed[i].node;
    return order;
}

Seed_Forest grow_seed_forest(const Scored_Graph& graph) {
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
    // Both reads are at random: the parent of a node some steps ahead is
    // fetched first, then, once it has arrived, that parent's label.
    constexpr std::size_t parents_ahead = 16;
    constexpr std::size_t roots_ahead = 8;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + parents_ahead < n) {
            __builtin_prefetch(&parent[static_cast<std::size_t>(processing_order[i + parents_ahead])]);
        }
        if (i + roots_ahead < n) {
            const auto ahead = static_cast<std::size_t>(processing_order[i + roots_ahead]);
            __builtin_prefetch(&labels[static_cast<std::size_t>(parent[ahead])]);
        }
        const auto u = static_cast<std::size_t>(processing_order[i]);
        const std::int32_t p = parent[u];
        MRVK_ASSERT(p == static_cast<std::int32_t>(u) || comes_before(p, static_cast<std::int32_t>(u)));
        labels[u] = labels[static_cast<std::size_t>(p)];
    }

    std::reverse(processing_order.begin(), processing_order.end());
    return {std::move(labels), std::move(processing_order)};
}

}  // namespace mrvk
