// The steps of score_graph, shared between their sources: the sort of the
// adjacency lists (adjacency_sort.cpp) and the scoring of the edges
// (edge_scoring.cpp); graph_construction.cpp runs them in order.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "run_control.hpp"
#include "scored_graph.hpp"

namespace mrvk {

/// Splits `count` places into blocks of 2^shift consecutive places, at most
/// about 2048 of them: few enough that a write stream per block stays in
/// cache, many enough that one block's places do too.
inline int block_shift(std::size_t count) noexcept {
    return std::max(0, static_cast<int>(std::bit_width(count)) - 11);
}

inline std::size_t degree_of(const Adjacency_Lists& adjacency, std::size_t x) noexcept {
    return adjacency.offsets[x + 1] - adjacency.offsets[x];
}

/// Checks every endpoint against [0, n), counts the degrees into `degree`
/// and fills `adjacency` with every list sorted. Returns, for every entry,
/// the position in `edges` of the pair that made it. Throws as score_graph
/// does for bad endpoints and degrees, with `adjacency` and `degree` then in
/// no particular state.
std::vector<std::int32_t> sort_adjacency(std::int32_t n, Edge_Span edges, Adjacency_Lists& adjacency,
                                         std::vector<std::int32_t>& degree, const Run_Control& control);

/// The weight of every adjacency entry, into `edge_weight` (sized here).
void score_edges(const Adjacency_Lists& adjacency, std::vector<double>& edge_weight, const Run_Control& control);

/// The most bytes score_edges holds beyond the graph's arrays and the
/// per-node marks, on `threads` threads.
std::uint64_t scoring_scratch_bytes(unsigned threads) noexcept;

}  // namespace mrvk
