// score_graph: the adjacency lists and degrees, then the edge weights, node
// strengths and the merge threshold; and MRVK_Core's construction from it.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "construction.hpp"
#include "huge_pages.hpp"
#include "memory_budget.hpp"
#include "mrvk_core.hpp"

namespace mrvk {
namespace {

constexpr std::int64_t int32_limit = std::numeric_limits<std::int32_t>::max();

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

/// Index of the first entry y in the list of x, or the list's end.
std::size_t find_entry(const Adjacency_Lists& adjacency, std::int32_t x, std::int32_t y) noexcept {
    const auto list = adjacency[x];
    const auto it = std::lower_bound(list.begin(), list.end(), y);
    return adjacency.begin_of(x) + static_cast<std::size_t>(it - list.begin());
}

// The kernel hands out address space lazily, so a graph larger than the
// machine would be killed while its arrays are filled rather than fail to
// allocate them. The peak of construction is known from the sizes alone: 29
// bytes a node and 40 bytes a pair, reached while the lists are sorted (for
// each of a pair's two entries, records of 12 and 8 bytes, or of 12 bytes
// and the 8 a list entry keeps), while the edges are scored (list entries,
// weights, dense rows and their records: under 19 bytes an entry; marks,
// orientation and the index of rows a node) or while the threshold lays out
// the weights, plus the batches of scattered writes. Small graphs are not
// worth the look at the system's memory figures.
void require_construction_memory(std::int32_t n, std::size_t pairs, unsigned threads) {
    const std::uint64_t peak = construction_memory(n, pairs, threads);
    constexpr std::uint64_t worth_checking = std::uint64_t{1} << 28;
    if (peak >= worth_checking) require_memory(peak);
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
// Each entry knows its pair, so the weights are first laid out in pair order,
// from the one entry of each pair in the list of its lower end (both entries
// of a pair hold the same weight; a self-loop's two write the same place).
double compute_merge_threshold(const Adjacency_Lists& adjacency, const std::vector<double>& edge_weight,
                               const std::vector<std::int32_t>& pair_of_entry, std::size_t pair_total) {
    if (pair_total == 0) return 0.0;
    std::vector<double> pair_weight;
    resize_on_huge_pages(pair_weight, pair_total);
    const auto node_total = static_cast<std::int32_t>(adjacency.offsets.size() - 1);
    for (std::int32_t x = 0; x < node_total; ++x) {
        for (std::size_t k = find_entry(adjacency, x, x); k < adjacency.end_of(x); ++k) {
            pair_weight[static_cast<std::size_t>(pair_of_entry[k])] = edge_weight[k];
        }
    }
    double sum = 0.0;
    double sum_of_squares = 0.0;
    for (const double w : pair_weight) {
        sum = sum + w;
        const double square = w * w;
        sum_of_squares = sum_of_squares + square;
    }
    const auto m = static_cast<double>(pair_total);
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

std::uint64_t construction_memory(std::int32_t n, std::size_t pairs, unsigned threads) noexcept {
    return 29 * static_cast<std::uint64_t>(std::max(n, 0)) + 40 * static_cast<std::uint64_t>(pairs) +
           scoring_scratch_bytes(threads);
}

Scored_Graph score_graph(std::int32_t n, Edge_Span edges, const Run_Control& control) {
    Scored_Graph graph;
    graph.node_count = checked_node_count(n);
    graph.edge_count = checked_edge_count(edges.size());
    require_construction_memory(n, edges.size(), control.threads);
    graph.degree.resize(static_cast<std::size_t>(n));
    graph.strength.resize(static_cast<std::size_t>(n), 0.0);
    const std::vector<std::int32_t> pair_of_entry = sort_adjacency(n, edges, graph.adjacency, graph.degree, control);
    score_edges(graph.adjacency, graph.edge_weight, control);
    compute_strengths(graph.adjacency, graph.edge_weight, graph.strength);
    graph.merge_threshold = compute_merge_threshold(graph.adjacency, graph.edge_weight, pair_of_entry, edges.size());
    return graph;
}

double weight_between(const Scored_Graph& graph, std::int32_t x, std::int32_t y) {
    if (x < 0 || x >= graph.node_count) throw std::out_of_range("node " + std::to_string(x) + " is not in the graph");
    const std::size_t k = find_entry(graph.adjacency, x, y);
    if (k == graph.adjacency.end_of(x) || graph.adjacency.targets[k] != y) {
        throw std::out_of_range("nodes " + std::to_string(x) + " and " + std::to_string(y) + " are not neighbours");
    }
    return graph.edge_weight[k];
}

MRVK_Core::MRVK_Core(std::int32_t n, const std::vector<Edge>& edges) : graph(score_graph(n, edges)) {}

}  // namespace mrvk
