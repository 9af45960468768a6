// The graph object of the community-detection core: one undirected graph with
// everything clustering needs to know about it. Plain C++, no Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "bucket_list_map.hpp"
#include "run_control.hpp"

namespace mrvk {

using Edge = std::pair<std::int32_t, std::int32_t>;

/// Adjacency lists of all nodes in one flat array (compressed sparse rows).
///
/// `(*this)[x]` is the list of x: one entry per edge end at x, the index of
/// the node at the other end, ascending, duplicates kept. A self-loop (x, x)
/// puts x twice into its own list. Entry k of the flat array is the k-th
/// adjacency entry overall, which lets per-entry data (the edge weights) live
/// in a plain array parallel to `targets`.
struct Adjacency_Lists {
    /// offsets[x] .. offsets[x + 1] is the slice of `targets` owned by x.
    std::vector<std::size_t> offsets;
    std::vector<std::int32_t> targets;

    std::span<const std::int32_t> operator[](std::int32_t x) const noexcept {
        const auto i = static_cast<std::size_t>(x);
        return {targets.data() + offsets[i], offsets[i + 1] - offsets[i]};
    }
    std::size_t begin_of(std::int32_t x) const noexcept { return offsets[static_cast<std::size_t>(x)]; }
    std::size_t end_of(std::int32_t x) const noexcept { return offsets[static_cast<std::size_t>(x) + 1]; }
};

/// One graph, scored and ready to cluster. Nothing changes after construction,
/// so any number of threads may run fit_predict on one object at once.
class MRVK_Core {
public:
    /// Builds the graph of `n` nodes from `edges` (pairs of node indices, in
    /// this order; (u, v) and (v, u) are the same edge, every copy counts),
    /// scores every edge and derives strengths and the merge threshold.
    ///
    /// Throws, with nothing built:
    /// - std::length_error "vector too long" for a negative `n` (checked first);
    /// - std::length_error when `edges` holds more than 2^31 - 1 pairs;
    /// - std::out_of_range naming the first pair with an endpoint outside [0, n);
    /// - std::overflow_error when a degree, or the sum of the degrees at the
    ///   ends of an edge, does not fit in 32 bits;
    /// - std::bad_alloc when memory runs out, or at once when the graph is
    ///   larger than this machine could ever hold.
    ///
    /// Time complexity: O(n + m * sqrt(m)); on graphs whose degrees are all
    /// bounded by a constant, O(n + m).
    MRVK_Core(std::int32_t n, const std::vector<Edge>& edges);

    /// Clusters the graph: seed forest, then at most `max_iter` sweeps of label
    /// propagation (none when `max_iter` <= 0), then dense numbering. Returns a
    /// map from every node index to its community number, whose enumeration
    /// order depends on `node_count` alone. Reads the object only. Throws
    /// std::bad_alloc when memory runs out, or at once when the run could
    /// never fit in this machine's memory.
    Bucket_List_Map<std::int32_t> fit_predict(std::int32_t max_iter) const;

    /// Weight of the edge between x and y; y must be a neighbour of x.
    /// O(log deg x). For tests and tools; the phases read `edge_weight` directly.
    double weight_between(std::int32_t x, std::int32_t y) const;

    std::int32_t node_count;
    std::int32_t edge_count;
    Adjacency_Lists adjacency;
    std::vector<std::int32_t> degree;
    /// edge_weight[k] is the weight of adjacency entry k (parallel to
    /// adjacency.targets). Every copy of an edge carries the same weight, so
    /// this holds exactly one weight per (node, neighbour) as a map would.
    std::vector<double> edge_weight;
    std::vector<double> strength;
    double merge_threshold;
};

/// Clusters `graph` as fit_predict does and returns every node's community
/// number, indexed by node: the values of fit_predict's map, with no map
/// made. Runs on control.threads threads with the same result on any number;
/// the sweeps of propagation run on the calling thread. control.check is
/// called on the calling thread every few milliseconds and may stop the run
/// with Interrupted, after which nothing of it remains.
/// Throws std::bad_alloc when memory runs out, or at once when the run could
/// never fit in this machine's memory.
std::vector<std::int32_t> community_numbers(const MRVK_Core& graph, std::int32_t max_iter,
                                            const Run_Control& control = {});

}  // namespace mrvk
