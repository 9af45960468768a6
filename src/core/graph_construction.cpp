// Construction of MRVK_Core: adjacency lists and degrees, then the edge
// weights, node strengths and the merge threshold.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "debug_assert.hpp"
#include "mrvk_core.hpp"

namespace mrvk {
namespace {

constexpr std::int64_t int32_limit = std::numeric_limits<std::int32_t>::max();

std::string describe_edge(std::size_t position, const Edge& e) {
    return "edge " + std::to_string(position) + " (" + std::to_string(e.first) + ", " +
           std::to_string(e.second) + ")";
}

std::int32_t checked_node_count(std::int32_t n) {
    // The message is the one std::vector gives for an impossible size.
    if (n < 0) throw std::length_error("vector too long");
    return n;
}

std::int32_t checked_edge_count(std::size_t m) {
    if (m > static_cast<std::size_t>(int32_limit)) {
        throw std::length_error("edge list holds " + std::to_string(m) +
                                " pairs; at most 2147483647 are supported");
    }
    return static_cast<std::int32_t>(m);
}

// Every endpoint is checked before the first pair is added, so a bad pair
// anywhere in the list leaves nothing built.
void check_endpoints(std::int32_t n, const std::vector<Edge>& edges) {
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const auto [u, v] = edges[i];
        if (u < 0 || u >= n || v < 0 || v >= n) {
            throw std::out_of_range(describe_edge(i, edges[i]) + " has an endpoint outside [0, " +
                                    std::to_string(n) + ")");
        }
    }
}

// Counts degrees into offsets[x] and checks that every degree, and the degree
// sum at the ends of every edge, fits the 32-bit counts of the weight formula.
void count_degrees(std::int32_t n, const std::vector<Edge>& edges, Adjacency_Lists& adjacency,
                   std::vector<std::int32_t>& degree) {
    auto& offsets = adjacency.offsets;
    offsets.assign(static_cast<std::size_t>(n) + 1, 0);
    for (const auto& [u, v] : edges) {
        ++offsets[static_cast<std::size_t>(u)];
        ++offsets[static_cast<std::size_t>(v)];
    }
    std::size_t max_degree = 0;
    for (std::int32_t x = 0; x < n; ++x) {
        const std::size_t d = offsets[static_cast<std::size_t>(x)];
        if (d > static_cast<std::size_t>(int32_limit)) {
            throw std::overflow_error("node " + std::to_string(x) + " has degree " + std::to_string(d) +
                                      "; degrees above 2147483647 are not supported");
        }
        degree[static_cast<std::size_t>(x)] = static_cast<std::int32_t>(d);
        max_degree = std::max(max_degree, d);
    }
    if (2 * max_degree <= static_cast<std::size_t>(int32_limit)) return;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const auto [u, v] = edges[i];
        const std::int64_t sum = std::int64_t{degree[static_cast<std::size_t>(u)]} +
                                 std::int64_t{degree[static_cast<std::size_t>(v)]};
        if (sum > int32_limit) {
            throw std::overflow_error(describe_edge(i, edges[i]) + " joins nodes whose degrees add up to " +
                                      std::to_string(sum) + "; sums above 2147483647 are not supported");
        }
    }
}

// Fills the flat adjacency array from the degree counts and sorts each list.
void fill_adjacency(const std::vector<Edge>& edges, Adjacency_Lists& adjacency) {
    auto& offsets = adjacency.offsets;
    const std::size_t node_total = offsets.size() - 1;
    // Running sums turn each count into the end of its slice; inserting at
    // --offsets[x] then walks every offset back to the start of its slice.
    std::size_t total = 0;
    for (std::size_t x = 0; x < node_total; ++x) {
        total += offsets[x];
        offsets[x] = total;
    }
    offsets[node_total] = total;
    adjacency.targets.resize(total);
    auto* targets = adjacency.targets.data();
    for (const auto& [u, v] : edges) {
        targets[--offsets[static_cast<std::size_t>(u)]] = v;
        targets[--offsets[static_cast<std::size_t>(v)]] = u;
    }
    for (std::size_t x = 0; x < node_total; ++x) {
        std::sort(targets + offsets[x], targets + offsets[x + 1]);
    }
}

/// Size of the multiset intersection of two ascending lists: one linear merge,
/// duplicates matched one to one.
std::int32_t common_count(std::span<const std::int32_t> a, std::span<const std::int32_t> b) noexcept {
    std::size_t i = 0;
    std::size_t j = 0;
    std::int32_t c = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            ++c;
            ++i;
            ++j;
        }
    }
    return c;
}

/// Index of the first entry y in the list of x, or the list's end.
std::size_t find_entry(const Adjacency_Lists& adjacency, std::int32_t x, std::int32_t y) noexcept {
    const auto list = adjacency[x];
    const auto it = std::lower_bound(list.begin(), list.end(), y);
    return adjacency.begin_of(x) + static_cast<std::size_t>(it - list.begin());
}

// Scores each distinct edge once, from its lower end, and writes the weight
// into every copy of it in both lists. The score is symmetric, so this equals
// scoring every pair of the input on its own.
void compute_edge_weights(const Adjacency_Lists& adjacency, const std::vector<std::int32_t>& degree,
                          std::vector<double>& edge_weight) {
    edge_weight.resize(adjacency.targets.size());
    const auto& targets = adjacency.targets;
    const auto node_total = static_cast<std::int32_t>(degree.size());
    for (std::int32_t x = 0; x < node_total; ++x) {
        const std::size_t end = adjacency.end_of(x);
        std::size_t k = adjacency.begin_of(x);
        while (k < end) {
            const std::int32_t y = targets[k];
            std::size_t run_end = k + 1;
            while (run_end < end && targets[run_end] == y) ++run_end;
            if (y >= x) {
                const std::int32_t c = common_count(adjacency[x], adjacency[y]);
                std::int32_t union_size = degree[static_cast<std::size_t>(x)] + degree[static_cast<std::size_t>(y)];
                union_size = union_size - c;
                const double w = (static_cast<double>(c) + 1.0) / (static_cast<double>(union_size) + 1.0);
                std::fill(edge_weight.begin() + static_cast<std::ptrdiff_t>(k),
                          edge_weight.begin() + static_cast<std::ptrdiff_t>(run_end), w);
                if (y != x) {
                    const std::size_t mirror_end = adjacency.end_of(y);
                    for (std::size_t j = find_entry(adjacency, y, x); j < mirror_end && targets[j] == x; ++j) {
                        edge_weight[j] = w;
                    }
                }
            }
            k = run_end;
        }
    }
}

// Sums in ascending adjacency order: strengths are later compared for
// equality, so the order of additions is part of the result.
void compute_strengths(const Adjacency_Lists& adjacency, const std::vector<double>& edge_weight,
                       std::vector<double>& strength) {
    for (std::size_t x = 0; x < strength.size(); ++x) {
        double s = 0.0;
        for (std::size_t k = adjacency.offsets[x]; k < adjacency.offsets[x + 1]; ++k) s = s + edge_weight[k];
        strength[x] = s;
    }
}

// Mean plus a share of the spread of all pair weights, summed in input order.
double compute_merge_threshold(const Adjacency_Lists& adjacency, const std::vector<std::int32_t>& degree,
                               const std::vector<double>& edge_weight, const std::vector<Edge>& edges) {
    if (edges.empty()) return 0.0;
    double sum = 0.0;
    double sum_of_squares = 0.0;
    for (const auto& [u, v] : edges) {
        // Both lists hold the same weight; search the shorter one.
        const bool from_u = degree[static_cast<std::size_t>(u)] <= degree[static_cast<std::size_t>(v)];
        const double w = edge_weight[from_u ? find_entry(adjacency, u, v) : find_entry(adjacency, v, u)];
        sum = sum + w;
        const double square = w * w;
        sum_of_squares = sum_of_squares + square;
    }
    const auto m = static_cast<double>(edges.size());
    const double mean = sum / m;
    const double mean_of_squares = sum_of_squares / m;
    const double square_of_mean = mean * mean;
    double var = mean_of_squares - square_of_mean;
    if (!(var > 0.0)) var = 0.0;  // rounding can leave a tiny negative variance
    const double sd = std::sqrt(var);
    const double cv = sd / mean;
    const double e = std::exp(-cv);
    const double spread = (1.0 - e) * sd;
    return spread + mean;
}

}  // namespace

MRVK_Core::MRVK_Core(std::int32_t n, const std::vector<Edge>& edges)
    : node_count(checked_node_count(n)),
      edge_count(checked_edge_count(edges.size())),
      degree(static_cast<std::size_t>(n)),
      strength(static_cast<std::size_t>(n), 0.0),
      merge_threshold(0.0) {
    check_endpoints(n, edges);
    count_degrees(n, edges, adjacency, degree);
    fill_adjacency(edges, adjacency);
    compute_edge_weights(adjacency, degree, edge_weight);
    compute_strengths(adjacency, edge_weight, strength);
    merge_threshold = compute_merge_threshold(adjacency, degree, edge_weight, edges);
}

double MRVK_Core::weight_between(std::int32_t x, std::int32_t y) const {
    if (x < 0 || x >= node_count) throw std::out_of_range("node " + std::to_string(x) + " is not in the graph");
    const std::size_t k = find_entry(adjacency, x, y);
    if (k == adjacency.end_of(x) || adjacency.targets[k] != y) {
        throw std::out_of_range("nodes " + std::to_string(x) + " and " + std::to_string(y) + " are not neighbours");
    }
    return edge_weight[k];
}

}  // namespace mrvk
