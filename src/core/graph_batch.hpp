// Many graphs clustered in one run: each graph exactly as it is alone, the
// graphs spread over the threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "runtime/run_control.hpp"
#include "scored_graph.hpp"

namespace mrvk {

/// Many graphs laid end to end: graph g has `node_counts[g]` nodes and the
/// edges [offsets[g], offsets[g + 1]) of `ends` (two ends an edge), and,
/// when `weights` is given, the weights of those edges at the same places.
/// Owner: the caller, who keeps the arrays alive and unchanged for the run.
struct Graph_Batch {
    const std::int32_t* ends = nullptr;
    const std::int64_t* offsets = nullptr;  // graph_count + 1 entries, from 0, never decreasing
    const std::int32_t* node_counts = nullptr;
    std::size_t graph_count = 0;
    const double* weights = nullptr;  // one an edge, or none for a batch without weights

    std::size_t edge_count(std::size_t g) const noexcept {
        return static_cast<std::size_t>(offsets[g + 1] - offsets[g]);
    }
    Edge_Span edges(std::size_t g) const noexcept {
        return {ends + 2 * static_cast<std::size_t>(offsets[g]), edge_count(g)};
    }
    /// Graph g's weights, as score_graph takes them for that graph alone.
    Weight_Span edge_weights(std::size_t g) const noexcept {
        if (weights == nullptr) return {};
        return {weights + static_cast<std::size_t>(offsets[g]), edge_count(g)};
    }
};

/// What stopped a batch when one of its graphs failed: the graph, the first
/// by index of those that failed before the batch stopped, and its error.
class Graph_Failure : public std::exception {
public:
    Graph_Failure(std::size_t graph, std::exception_ptr cause) noexcept : graph_(graph), cause_(std::move(cause)) {}
    const char* what() const noexcept override { return "a graph of the batch failed"; }
    std::size_t graph() const noexcept { return graph_; }
    [[noreturn]] void rethrow_cause() const { std::rethrow_exception(cause_); }

private:
    std::size_t graph_;
    std::exception_ptr cause_;
};

/// A graph with at least this many edges, and at least a thread's share of
/// the batch's edges, runs on all threads by itself: spread one a thread,
/// it would keep one thread busy long after the others ran out of graphs.
inline constexpr std::int64_t min_edges_on_all_threads = std::int64_t{1} << 16;

/// Every graph's community numbers, graph after graph, each graph's numbers
/// those community_numbers(score_graph(...)) gives it alone, with its
/// weights when the batch has them, whatever
/// control.threads. Graphs large enough to use every thread run first, one
/// after the other on all threads; the rest are spread over the threads, one
/// graph a thread, largest first. With `merge`, each graph's numbers are
/// then those merge_fragments gives (fragment_merge.hpp).
///
/// control.checkpoint is called on the calling thread only, as a graph runs
/// there and between graphs, with Progress{graphs, graphs done, graph
/// count}; once it says stop, graphs on other threads stop at their next
/// check, and Interrupted is thrown once all threads have let go of the
/// batch. A graph's error is thrown as Graph_Failure.
std::vector<std::int32_t> cluster_graph_batch(const Graph_Batch& batch, std::int32_t max_iter,
                                              const Run_Control& control, bool merge = false);

}  // namespace mrvk
