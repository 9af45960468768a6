// Many graphs clustered in one run (graph_batch.hpp).
#include "graph_batch.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "fragment_merge.hpp"
#include "mrvk_core.hpp"
#include "runtime/parallel.hpp"

namespace mrvk {

namespace {

// The first failure of a graph, by graph index, whatever thread met it.
class First_Failure {
public:
    void note(std::size_t g, std::exception_ptr error) {
        const std::lock_guard<std::mutex> hold(lock_);
        if (!error_ || g < graph_) {
            graph_ = g;
            error_ = std::move(error);
        }
    }
    // Throws the failure noted, if any.
    void throw_if_any() {
        const std::lock_guard<std::mutex> hold(lock_);
        if (error_) throw Graph_Failure(graph_, error_);
    }

private:
    std::mutex lock_;
    std::size_t graph_ = 0;
    std::exception_ptr error_;
};

}  // namespace

std::vector<std::int32_t> cluster_graph_batch(const Graph_Batch& batch, std::int32_t max_iter,
                                              const Run_Control& control, bool merge) {
    const std::size_t total = batch.graph_count;
    const unsigned threads = std::max(control.threads, 1U);
    std::vector<std::size_t> first_number(total + 1, 0);
    for (std::size_t g = 0; g < total; ++g) {
        first_number[g + 1] = first_number[g] + static_cast<std::size_t>(batch.node_counts[g]);
    }
    std::vector<std::int32_t> numbers(first_number[total]);

    std::atomic<std::size_t> done{0};
    std::atomic<bool> stop{false};
    // On the calling thread, whatever phase a graph is in, the caller sees
    // how many graphs are done; once it says stop, so do the others.
    const Run_Control on_caller{threads, [&](const Progress&) {
                                    if (stop.load(std::memory_order_relaxed)) return false;
                                    if (!control.checkpoint) return true;
                                    const bool go_on = control.checkpoint(
                                        Progress{Phase::graphs, done.load(std::memory_order_relaxed), total});
                                    if (!go_on) stop.store(true, std::memory_order_relaxed);
                                    return go_on;
                                }};
    First_Failure failure;
    const auto cluster = [&](std::size_t g, const Run_Control& own) {
        try {
            const Scored_Graph graph = score_graph(batch.node_counts[g], batch.edges(g), own, batch.edge_weights(g));
            std::vector<std::int32_t> numbers_of_g = community_numbers(graph, max_iter, own);
            if (merge) numbers_of_g = merge_fragments(graph, numbers_of_g, own);
            std::copy(numbers_of_g.begin(), numbers_of_g.end(),
                      numbers.begin() + static_cast<std::ptrdiff_t>(first_number[g]));
        } catch (const Interrupted&) {
            throw;
        } catch (...) {
            failure.note(g, std::current_exception());
            stop.store(true, std::memory_order_relaxed);
            throw;
        }
        done.fetch_add(1, std::memory_order_relaxed);
    };

    const std::int64_t total_edges = batch.offsets[total];
    std::vector<std::size_t> large, small;
    for (std::size_t g = 0; g < total; ++g) {
        const auto m = static_cast<std::int64_t>(batch.edge_count(g));
        const bool alone = threads > 1 && m >= min_edges_on_all_threads && m * threads >= total_edges;
        (alone ? large : small).push_back(g);
    }
    // Largest first, so that the last graphs handed out are the shortest and
    // the threads run out of work at about the same time.
    std::stable_sort(small.begin(), small.end(), [&batch](std::size_t a, std::size_t b) {
        return batch.edge_count(a) + static_cast<std::size_t>(batch.node_counts[a]) >
               batch.edge_count(b) + static_cast<std::size_t>(batch.node_counts[b]);
    });
    // A graph on the calling thread reports through the checkpoint; on
    // another thread it only looks at the stop flag.
    const Run_Control caller_alone{1, on_caller.checkpoint};
    const Run_Control worker_alone{1, [&stop](const Progress&) { return !stop.load(std::memory_order_relaxed); }};
    try {
        for (const std::size_t g : large) cluster(g, on_caller);
        for_each_slice_on_workers(on_caller, Phase::graphs, small.size(), 1,
                                  [&](std::size_t worker, std::size_t s, std::size_t, std::size_t) {
                                      cluster(small[s], worker == 0 ? caller_alone : worker_alone);
                                  });
    } catch (...) {
        failure.throw_if_any();
        throw;
    }
    return numbers;
}

}  // namespace mrvk
