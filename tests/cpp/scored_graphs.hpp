// Graphs for the tests of the core's phases.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/scored_graph.hpp"

namespace mrvk::test {

/// score_graph on one thread, taking a braced list of pairs.
inline Scored_Graph scored(std::int32_t n, const std::vector<Edge>& edges) { return score_graph(n, edges); }

/// A run on `threads` threads without a checkpoint.
inline Run_Control on_threads(unsigned threads) {
    Run_Control control;
    control.threads = threads;
    return control;
}

/// The score of an edge read the plain way, from its ends' ascending lists:
/// one linear merge counts the c entries they share (as multisets), and the
/// score is (c + 1) / (union + 1).
inline double plain_overlap(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b) {
    std::size_t i = 0, j = 0;
    int c = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) ++i;
        else if (b[j] < a[i]) ++j;
        else { ++c; ++i; ++j; }
    }
    const int k = static_cast<int>(a.size() + b.size()) - c;
    return (c + 1.0) / (k + 1.0);
}

/// A graph large enough that construction cuts every pass into many slices
/// (8000 nodes, about 90 000 pairs): blocks of 40
/// nodes with most edges inside, three hubs joined to a quarter of all nodes
/// and to each other, a clique of closely numbered nodes (dense lists),
/// repeated pairs, self-loops, and nodes without edges in the middle and at
/// the end.
inline std::vector<Edge> threaded_test_edges(std::uint32_t seed) {
    constexpr std::int32_t n = 8000;
    constexpr std::int32_t block = 40;
    constexpr std::int32_t isolated_from = n - 50;
    std::mt19937 random(seed);
    const auto below = [&random](std::int32_t bound) {
        return static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(bound));
    };
    std::vector<Edge> edges;
    for (std::int32_t u = 0; u < isolated_from; ++u) {
        if (u % 1000 == 500) continue;  // isolated
        const std::int32_t start = u / block * block;
        for (int j = 0; j < 8; ++j) {
            const std::int32_t v = std::min(isolated_from - 1, start + below(block));
            if (v % 1000 != 500) edges.emplace_back(u, v);
        }
        if (below(4) == 0) edges.emplace_back(below(isolated_from) | 1, u | 1);
        if (below(9) == 0) edges.emplace_back(u, u);
        if (below(7) == 0 && !edges.empty()) edges.push_back(edges[static_cast<std::size_t>(below(static_cast<std::int32_t>(edges.size())))]);
    }
    for (const std::int32_t hub : {1, 3000, 7001}) {
        for (std::int32_t leaf = 0; leaf < isolated_from; leaf += 4) edges.emplace_back(leaf | 1, hub);
        edges.emplace_back(hub, hub);
    }
    edges.insert(edges.end(), {{1, 3000}, {3000, 7001}, {7001, 1}, {1, 3000}});
    for (std::int32_t u = 4100; u < 4200; ++u) {
        for (std::int32_t v = u + 1; v < 4200; ++v) edges.emplace_back(v, u);
    }
    std::shuffle(edges.begin(), edges.end(), random);
    return edges;
}

constexpr std::int32_t threaded_test_nodes = 8000;

}  // namespace mrvk::test
