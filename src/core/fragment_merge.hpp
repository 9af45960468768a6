// A second stage after clustering: the communities of a run, taken as
// fragments, merged into larger communities where the edges between them say
// they belong together. Plain C++, no Python.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/run_control.hpp"
#include "scored_graph.hpp"

namespace mrvk {

/// How fragments decide. The defaults are the measured ones
/// (docs/scoring.md, "Merging fragments").
struct Merge_Options {
    /// The weight of the expected edges between a fragment and a community,
    /// as modularity's resolution: higher keeps communities smaller.
    double resolution = 1.0;
    /// The share of its own inner weight a fragment needs to gain, beyond
    /// the expected edges, before it leaves where it is: fragments tied
    /// together more tightly than to any neighbour stay whole.
    double own_share = 0.2;
    /// The same share for the communities of the rounds after the first:
    /// whole communities, which a few chance edges must not join.
    double later_share = 0.05;
    /// Rounds of moving then contracting the communities into the nodes of
    /// the next round, at most; they end once a round moves nothing.
    std::int32_t levels = 6;
    /// Passes over the fragments of one round at most; a round ends earlier
    /// after a pass that moves none.
    std::int32_t max_passes = 50;
    /// Passes of single nodes after the rounds, at most.
    std::int32_t node_passes = 3;
};

/// The nodes of `graph` grouped anew, starting from `numbers`, the community
/// number of every node (in [0, n), as community_numbers gives them):
/// each community is a fragment, the fragments move in order of their
/// numbers into the neighbouring community of greatest gain (modularity's
/// on the edges' scores, less the share of their inner weight), until no
/// fragment moves, and the communities so found are moved again as wholes
/// for options.levels rounds; then single nodes move the same way for
/// options.node_passes passes. Returns the new community number of every
/// node, dense from 0 in order of each one's lowest node. Deterministic, and
/// the same on any thread count. Throws std::invalid_argument for numbers
/// that are not one a node in [0, n); std::bad_alloc when memory runs
/// out; Interrupted when control's checkpoint says stop.
/// Time complexity: O(n + entries) to gather the fragment graph, then
/// O(passes * fragment edges) per round and O(entries) per node pass.
std::vector<std::int32_t> merge_fragments(const Scored_Graph& graph, const std::vector<std::int32_t>& numbers,
                                          const Run_Control& control = {}, const Merge_Options& options = {});

}  // namespace mrvk
