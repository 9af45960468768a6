// The phases of MRVK_Core::fit_predict, shared between their sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mrvk_core.hpp"
#include "runtime/run_control.hpp"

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

/// What one sweep of propagate_labels did.
struct Sweep_Stats {
    /// Nodes whose label was chosen; the others had no neighbour change
    /// since their last visit and kept their label unvisited.
    std::uint64_t visited = 0;
    /// Nodes that took a new label.
    std::uint64_t changed = 0;
    /// Of the visited nodes of a threaded sweep, those chosen a second time,
    /// on the calling thread, because a neighbour before them in their block
    /// or the block before changed after the first choice (or chosen there
    /// alone: the busiest).
    std::uint64_t recomputed = 0;
    /// Their list entries, tallied again.
    std::uint64_t recomputed_entries = 0;
    /// Nodes reached like those chosen again whose first choice stood
    /// without a new tally: it had won by more than the changes since could
    /// take back.
    std::uint64_t confirmed = 0;
    /// Blocks of a threaded sweep; 0 for a sweep on the calling thread alone.
    std::uint64_t blocks = 0;
    double seconds = 0.0;
    /// Of `seconds`, those a threaded sweep spent taking the choices in
    /// order, on the calling thread alone (set only when stats are asked for).
    double walk_seconds = 0.0;
    /// Of `seconds`, those a threaded sweep spent in the team's rounds after
    /// its walks, its own share of the choosing included.
    double team_seconds = 0.0;
};

/// How propagate_labels cuts its sweeps, and what it reports of them: for
/// tests and benchmarks. The labels do not depend on either.
struct Propagation_Options {
    /// Nodes (places of the visiting order) in each block of a threaded
    /// sweep, and every sweep runs the threaded way, on a single thread too;
    /// 0 sizes the blocks from the graph and the share of nodes that changed
    /// in the sweep before, and sweeps run the threaded way only on several
    /// threads and large graphs.
    std::size_t block_nodes = 0;
    /// Graphs of at least this many nodes sweep first on the nodes' places
    /// in the visiting order, smaller ones on node indices.
    std::size_t places_from = std::size_t{1} << 21;
    /// When set, receives one entry per sweep run, in order.
    std::vector<Sweep_Stats>* stats = nullptr;
};

/// Weighted asynchronous label propagation over `labels` in place: at most
/// `max_iter` sweeps in `sweep_order` (every node once), stopping after a
/// sweep that changes nothing. Labels may be any values. Returns the number
/// of sweeps run. The labels are those of one thread visiting the nodes in
/// order, whatever control.threads: on threads a sweep chooses the labels
/// of a block of the order at once while the calling thread takes the block
/// before it in order, choosing again the nodes whose neighbour changed
/// after they were chosen. The calling thread reports every few thousand
/// nodes of a sweep to control.check. On Interrupted,
/// `labels` hold some mix of old and new.
/// Time complexity: O(sweeps * |adjacency entries|) expected.
std::int32_t propagate_labels(const Scored_Graph& graph, std::vector<std::int32_t>& labels,
                              const std::vector<std::int32_t>& sweep_order, std::int32_t max_iter,
                              const Run_Control& control = {}, const Propagation_Options& options = {});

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

/// An upper bound of the bytes one clustering of `graph` on `threads` threads
/// holds at once: its working arrays, and the result as an array of numbers,
/// or as fit_predict's map when `as_map`.
std::uint64_t clustering_peak_bytes(const Scored_Graph& graph, bool as_map, unsigned threads = 1);

}  // namespace mrvk
