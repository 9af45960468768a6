// The phases of MRVK_Core::fit_predict, shared between their sources.
#pragma once

#include <cstdint>
#include <vector>

#include "mrvk_core.hpp"

namespace mrvk {

/// Seed labels and the visiting order of label propagation.
struct Seed_Forest {
    /// labels[x] is the root of x's seed tree; a root labels itself.
    std::vector<std::int32_t> labels;
    /// All nodes, weakest first: strength ascending, then index ascending.
    std::vector<std::int32_t> sweep_order;
};

/// All nodes, strongest first; among equal strengths the higher index first.
/// Time complexity: O(n).
std::vector<std::int32_t> strongest_first(const std::vector<double>& strength);

/// Attaches every node to its heaviest neighbour when that edge is heavier
/// than the merge threshold and the neighbour lies uphill, and labels every
/// node with the root of its tree. Requires node_count >= 1.
/// Time complexity: O(n log n + |adjacency entries|).
Seed_Forest grow_seed_forest(const Scored_Graph& graph);

/// Weighted asynchronous label propagation over `labels` in place: at most
/// `max_iter` sweeps in `sweep_order` (every node once), stopping after a
/// sweep that changes nothing. Labels may be any values. Returns the number
/// of sweeps run.
/// Time complexity: O(sweeps * |adjacency entries|) expected.
std::int32_t propagate_labels(const Scored_Graph& graph, std::vector<std::int32_t>& labels,
                              const std::vector<std::int32_t>& sweep_order, std::int32_t max_iter);

/// Dense community numbers from 0, in order of first appearance by node
/// index; the map is keyed by node index, inserted in ascending order.
/// Requires labels that are node indices, as the seed forest gives.
/// Time complexity: O(n) expected.
Bucket_List_Map<std::int32_t> number_communities(std::vector<std::int32_t> labels);

}  // namespace mrvk
