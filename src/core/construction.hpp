// The steps of score_graph, shared between their sources: the sort of the
// adjacency lists (adjacency_sort.cpp) and the scoring of the edges
// (edge_scoring.cpp); graph_construction.cpp runs them in order.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/parallel.hpp"
#include "runtime/run_control.hpp"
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

/// score_graph on at most one thread for every `entries_per_thread`
/// adjacency entries (score_graph itself takes a measured share), so that
/// tests can run small graphs on many threads.
Scored_Graph score_graph(std::int32_t n, Edge_Span edges, const Run_Control& control, std::size_t entries_per_thread,
                         Weight_Span weights = {});

/// Checks every endpoint against [0, n), counts the degrees into `degree`
/// and fills `adjacency` with every list sorted. Returns, for every entry,
/// the position in `edges` of the pair that made it. Throws as score_graph
/// does for bad endpoints and degrees, with `adjacency` and `degree` then in
/// no particular state.
Unset_Vector<std::int32_t> sort_adjacency(std::int32_t n, Edge_Span edges, Adjacency_Lists& adjacency,
                                         std::vector<std::int32_t>& degree, const Run_Control& control);

/// The weight of every adjacency entry, into `edge_weight` (sized here).
void score_edges(const Adjacency_Lists& adjacency, Unset_Vector<double>& edge_weight, const Run_Control& control);

/// The most bytes score_edges holds beyond the graph's arrays and one
/// worker's marks, on `threads` threads, for `n` nodes.
std::uint64_t scoring_scratch_bytes(unsigned threads, std::int32_t n) noexcept;

/// The most bytes sort_adjacency holds beyond its arrays of nodes and entries.
std::uint64_t sort_scratch_bytes() noexcept;

/// Adjacency entries a slice of per-node work takes: at most about a
/// thousand slices, none so small that handing it out costs more than it.
inline std::size_t entry_grain(std::size_t entries) noexcept {
    return std::max<std::size_t>(std::size_t{1} << 14, (entries + 1023) / 1024);
}

/// Runs body(worker, first, last) of for_each_slice_on_workers for the
/// nodes [first, last) whose lists start in each slice of `grain` entries,
/// so that slices share the work of the lists by their lengths. Nodes with
/// empty lists after the last entry are in no slice.
template <class Body>
void for_each_node_slice(const Run_Control& control, const std::vector<std::size_t>& offsets, std::size_t grain,
                         Body&& body) {
    const auto starts = offsets.begin();
    const auto stops = offsets.end() - 1;
    for_each_slice_on_workers(control, Phase::construction, offsets.back(), grain,
                              [&](std::size_t worker, std::size_t, std::size_t begin, std::size_t end) {
                                  const auto first = std::lower_bound(starts, stops, begin) - starts;
                                  const auto last = std::lower_bound(starts, stops, end) - starts;
                                  body(worker, static_cast<std::size_t>(first), static_cast<std::size_t>(last));
                              });
}

}  // namespace mrvk
