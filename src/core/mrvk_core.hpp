// The graph object of the community-detection core, as the bare engine
// exposes it: a scored graph and its clustering. Plain C++, no Python.
#pragma once

#include <cstdint>
#include <vector>

#include "bucket_list_map.hpp"
#include "scored_graph.hpp"

namespace mrvk {

/// One graph, scored and ready to cluster. Nothing changes after construction,
/// so any number of threads may run fit_predict on one object at once.
class MRVK_Core {
public:
    /// score_graph(n, edges) on the calling thread alone, with no checkpoint:
    /// starts no thread; throws what score_graph throws, with nothing built.
    MRVK_Core(std::int32_t n, const std::vector<Edge>& edges);

    /// Clusters the graph: seed forest, then at most `max_iter` sweeps of label
    /// propagation (none when `max_iter` <= 0), then dense numbering. Returns a
    /// map from every node index to its community number, whose enumeration
    /// order depends on `node_count` alone. Reads the object only. Throws
    /// std::bad_alloc when memory runs out, or at once when the run could
    /// never fit in this machine's memory.
    Bucket_List_Map<std::int32_t> fit_predict(std::int32_t max_iter) const;

    Scored_Graph graph;
};

/// Clusters `graph` as fit_predict does and returns every node's community
/// number, indexed by node: the values of fit_predict's map, with no map
/// made. Runs on control.threads threads with the same result on any number;
/// the sweeps of propagation run on the calling thread. control.check is
/// called on the calling thread every few milliseconds and may stop the run
/// with Interrupted, after which nothing of it remains.
/// Throws std::bad_alloc when memory runs out, or at once when the run could
/// never fit in this machine's memory.
std::vector<std::int32_t> community_numbers(const Scored_Graph& graph, std::int32_t max_iter,
                                            const Run_Control& control = {});

}  // namespace mrvk
