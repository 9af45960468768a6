// The phases of MRVK_Core::fit_predict, shared between their sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mrvk_core.hpp"
#include "run_control.hpp"

namespace mrvk {

/// Nodes, and adjacency entries, that one slice of a per-node or per-entry
/// pass covers: a few hundred microseconds of work, enough to pay for a
/// thread and little enough for a stop to land quickly. A graph below one
/// slice runs on the calling thread alone.
constexpr std::size_t node_grain = std::size_t{1} << 14;
constexpr std::size_t entry_grain = std::size_t{1} << 16;

/// Seed labels and the visiting order of label propagation.
struct Seed_Forest {
    /// labels[x] is the root of x's seed tree; a root labels itself.
    std::vector<std::int32_t> labels;
    /// All nodes, weakest first: strength ascending, then index ascending.
    std::vector<std::int32_t> sweep_order;
};

/// All nodes, strongest first; among equal strengths the higher index first.
/// Time complexity: O(n).
std::vector<std::int32_t> strongest_first(const std::vector<double>& strength, const Run_Control& control = {});

/// Attaches every node to its heaviest neighbour when that edge is heavier
/// than the merge threshold and the neighbour lies uphill, and labels every
/// node with the root of its tree. Requires node_count >= 1.
/// Time complexity: O(n log n + |adjacency entries|).
Seed_Forest grow_seed_forest(const Scored_Graph& graph, const Run_Control& control = {});

/// Weighted asynchronous label propagation over `labels` in place: at most
/// `max_iter` sweeps in `sweep_order` (every node once), stopping after a
/// sweep that changes nothing. Labels may be any values. Returns the number
/// of sweeps run. The sweeps run on the calling thread, which reports every
/// few thousand visits to control.check; the set-up between them runs on
/// control.threads. On Interrupted, `labels` hold some mix of old and new.
/// Time complexity: O(sweeps * |adjacency entries|) expected.
std::int32_t propagate_labels(const Scored_Graph& graph, std::vector<std::int32_t>& labels,
                              const std::vector<std::int32_t>& sweep_order, std::int32_t max_iter,
                              const Run_Control& control = {});

/// Replaces every label by its community number: dense from 0, in order of
/// first appearance by node index. Requires labels that are node indices, as
/// the seed forest gives.
/// Time complexity: O(n).
void assign_community_numbers(std::vector<std::int32_t>& labels, const Run_Control& control = {});

/// The same numbers in a map keyed by node index, inserted in ascending order.
/// Time complexity: O(n) expected.
Bucket_List_Map<std::int32_t> community_number_map(std::vector<std::int32_t> labels);

/// community_numbers() on control.threads threads whatever the graph's size.
std::vector<std::int32_t> community_numbers_on_threads(const Scored_Graph& graph, std::int32_t max_iter,
                                                       const Run_Control& control);

/// An upper bound of the bytes one clustering of `graph` holds at once: its
/// working arrays, and the result as an array of numbers, or as fit_predict's
/// map when `as_map`.
std::uint64_t clustering_peak_bytes(const Scored_Graph& graph, bool as_map);

}  // namespace mrvk
