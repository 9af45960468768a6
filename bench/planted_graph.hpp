// Planted-partition graphs for the core's benchmarks, generated in C++ so that
// no Python is needed: the same model as the plain planted graphs of
// compare.py (its own random numbers, so not the same edges).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "core/mrvk_core.hpp"

namespace mrvk::bench {

/// The pairs low * 2^32 + high as edges, in a random order.
inline std::vector<Edge> shuffled_edges(std::vector<std::uint64_t>& keys, std::mt19937_64& rng) {
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<Edge> edges;
    edges.reserve(keys.size());
    for (const std::uint64_t key : keys) {
        edges.emplace_back(static_cast<std::int32_t>(key >> 32), static_cast<std::int32_t>(key & 0xffffffffU));
    }
    return edges;
}

/// A simple graph of `n` nodes with average degree 20: communities of 50 to
/// 150 nodes, 80 % of the edges inside a community and the rest between
/// uniformly random nodes, no self-loops, no repeated pairs. Nodes are numbered
/// in random order and the edges come in random order. Same seed, same graph.
inline std::vector<Edge> planted_partition(std::int32_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    const auto node_total = static_cast<std::size_t>(n);

    // Community c is the run members[first[c]] .. members[first[c + 1] - 1]
    // of a random permutation of the nodes.
    std::vector<std::int32_t> members(node_total);
    std::iota(members.begin(), members.end(), 0);
    std::shuffle(members.begin(), members.end(), rng);
    std::vector<std::int32_t> first{0};
    std::uniform_int_distribution<std::int32_t> size_of(50, 150);
    while (first.back() < n) first.push_back(std::min(n, first.back() + size_of(rng)));
    if (first.size() > 2 && first.back() - first[first.size() - 2] < 50) {
        first.erase(first.end() - 2);  // a short last run joins the one before
    }
    std::vector<std::size_t> community_of(node_total);
    for (std::size_t c = 0; c + 1 < first.size(); ++c) {
        for (auto i = first[c]; i < first[c + 1]; ++i) {
            community_of[static_cast<std::size_t>(members[static_cast<std::size_t>(i)])] = c;
        }
    }

    std::uniform_int_distribution<std::int32_t> any_node(0, n - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto inner_pair = [&] {
        const std::int32_t u = any_node(rng);
        const std::size_t c = community_of[static_cast<std::size_t>(u)];
        const auto size = static_cast<double>(first[c + 1] - first[c]);
        const auto offset = std::min(static_cast<std::int32_t>(unit(rng) * size), first[c + 1] - first[c] - 1);
        return Edge{u, members[static_cast<std::size_t>(first[c] + offset)]};
    };
    const auto outer_pair = [&] { return Edge{any_node(rng), any_node(rng)}; };

    // Distinct pairs as low * 2^32 + high, drawn until `count` are distinct.
    std::vector<std::uint64_t> keys;
    const auto draw_distinct = [&](auto&& draw, std::size_t count) {
        const std::size_t begin = keys.size();
        for (int round = 0; round < 20 && keys.size() - begin < count; ++round) {
            const std::size_t missing = count - (keys.size() - begin);
            for (std::size_t i = 0; i < missing; ++i) {
                const auto [u, v] = draw();
                if (u == v) continue;
                const auto low = static_cast<std::uint64_t>(std::min(u, v));
                const auto high = static_cast<std::uint64_t>(std::max(u, v));
                keys.push_back(low << 32 | high);
            }
            std::sort(keys.begin() + static_cast<std::ptrdiff_t>(begin), keys.end());
            keys.erase(std::unique(keys.begin() + static_cast<std::ptrdiff_t>(begin), keys.end()), keys.end());
        }
    };
    const std::size_t edge_total = node_total * 10;
    draw_distinct(inner_pair, edge_total * 4 / 5);
    draw_distinct(outer_pair, edge_total - edge_total * 4 / 5);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());  // an outer pair may repeat an inner one
    return shuffled_edges(keys, rng);
}

}  // namespace mrvk::bench
