// Chung–Lu graphs for the core's benchmarks, generated in C++: the model of
// chung_lu_graph in graphs.py (its own random numbers, so not the same edges).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "core/mrvk_core.hpp"
#include "planted_graph.hpp"

namespace mrvk::bench {

/// A simple graph of `n` nodes whose expected degrees follow a power law
/// (density ~ w^-exponent, average 20, capped at `max_degree`): each end of
/// each edge drawn in proportion to the weights, self-loops and repeats
/// dropped and drawn again. Nodes carry their weights in random order and the
/// edges come in random order. Same seed, same graph.
inline std::vector<Edge> chung_lu(std::int32_t n, std::uint64_t seed, double exponent = 2.5,
                                  double max_degree = 1e4) {
    constexpr double average_degree = 20.0;
    std::mt19937_64 rng(seed);
    const auto node_total = static_cast<std::size_t>(n);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> weights(node_total);
    for (double& w : weights) w = std::pow(1.0 - unit(rng), -1.0 / (exponent - 1.0));  // Pareto, from 1
    for (int round = 0; round < 20; ++round) {
        double sum = 0.0;
        for (const double w : weights) sum += w;
        const double scale = average_degree * static_cast<double>(n) / sum;
        for (double& w : weights) w = std::min(w * scale, max_degree);
    }
    std::vector<double> cumulative(node_total);
    double total = 0.0;
    for (std::size_t x = 0; x < node_total; ++x) cumulative[x] = total += weights[x];
    const auto by_weight = [&] {
        const auto at = std::upper_bound(cumulative.begin(), cumulative.end(), unit(rng) * total) - cumulative.begin();
        return static_cast<std::uint64_t>(std::min<std::ptrdiff_t>(at, n - 1));
    };

    const auto edge_total = static_cast<std::size_t>(total / 2.0);
    std::vector<std::uint64_t> keys;
    for (int round = 0; round < 20 && keys.size() < edge_total; ++round) {
        const std::size_t missing = edge_total - keys.size();
        for (std::size_t i = 0; i < missing; ++i) {
            const std::uint64_t u = by_weight();
            const std::uint64_t v = by_weight();
            if (u != v) keys.push_back(std::min(u, v) << 32 | std::max(u, v));
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    }
    return shuffled_edges(keys, rng);
}

}  // namespace mrvk::bench
