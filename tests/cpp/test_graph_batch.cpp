// Many graphs in one run: each graph's numbers are those it gets alone on
// any number of threads; the caller's checkpoint sees graphs done and stops
// every thread; a failing graph is named.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/graph_batch.hpp"
#include "core/mrvk_core.hpp"

namespace {

using mrvk::Graph_Batch;
using mrvk::Progress;
using mrvk::Run_Control;

// Graphs laid end to end, as the batch reads them.
struct Batch_Arrays {
    // Both ends of every edge, two ints per edge, with all graphs' edges laid one after another.
    std::vector<std::int32_t> ends;
    // Counted in edges, not ints: graph g's edges are offsets[g] to offsets[g + 1], so this holds
    // one more entry than there are graphs.
    std::vector<std::int64_t> offsets{0};
    std::vector<std::int32_t> node_counts;

    // A graph of n nodes in blocks of 20 with `degree` edges a node, most
    // inside its block.
    void add(std::int32_t n, std::int32_t degree, std::mt19937& rng) {
        node_counts.push_back(n);
        // Graphs of 0 or 1 node get no edges, so the node distribution is built only for graphs of
        // two or more nodes.
        if (n > 1) {
            std::uniform_int_distribution<std::int32_t> any(0, n - 1), near(0, 19);
            // n * degree / 2 pairs give an average of `degree` ends a node, computed in 64 bits;
            // for n = 900 and degree 8 that is 3600 edges.
            for (std::int64_t i = 0; i < std::int64_t{n} * degree / 2; ++i) {
                const std::int32_t u = any(rng);
                // About one pair in eight goes anywhere; otherwise v falls in u's block of 20,
                // clamped to the last node for a short last block (u = 47 gives 40..59).
                // Self-loops and repeated pairs can occur.
                const std::int32_t v = rng() % 8 == 0 ? any(rng) : std::min(n - 1, u / 20 * 20 + near(rng));
                ends.push_back(u);
                ends.push_back(v);
            }
        }
        offsets.push_back(static_cast<std::int64_t>(ends.size() / 2));
    }
    // The view points into these vectors, so it holds only while they live and are not resized;
    // weights are left unset.
    Graph_Batch view() const { return {ends.data(), offsets.data(), node_counts.data(), node_counts.size()}; }
};

// Eighty graphs of 0 to 900 nodes, and one of 9000 nodes, with more edges
// than a thread's share and 2^16, that runs on all threads by itself.
Batch_Arrays mixed_batch() {
    // A fixed seed, so every thread count gets the same batch.
    std::mt19937 rng(17);
    Batch_Arrays batch;
    for (int g = 0; g < 80; ++g) batch.add(static_cast<std::int32_t>(rng() % 900), 8, rng);
    // This is graph 80, the one checked against min_edges_on_all_threads below; 9000 * 16 / 2
    // gives 72000 edges.
    batch.add(9000, 16, rng);
    batch.add(5, 0, rng);  // nodes, no edges
    return batch;
}

// The reference: each graph scored and numbered alone with default settings, and the numbers
// joined in graph order.
std::vector<std::int32_t> one_by_one(const Graph_Batch& batch) {
    std::vector<std::int32_t> all;
    for (std::size_t g = 0; g < batch.graph_count; ++g) {
        const auto own = mrvk::community_numbers(
            mrvk::score_graph(batch.node_counts[g], batch.edges(g), {}, batch.edge_weights(g)), 50);
        all.insert(all.end(), own.begin(), own.end());
    }
    return all;
}

class GraphBatch : public ::testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(Threads, GraphBatch, ::testing::Values(1U, 2U, 4U),
                         [](const auto& test) { return std::to_string(test.param) + "_threads"; });

TEST_P(GraphBatch, GivesEachGraphItsNumbersAloneAndCountsGraphsDone) {
    const Batch_Arrays arrays = mixed_batch();
    const Graph_Batch batch = arrays.view();
    // Without this, the run-on-all-threads path would not be tested.
    ASSERT_GE(batch.edge_count(80), static_cast<std::size_t>(mrvk::min_edges_on_all_threads));
    std::vector<Progress> seen;
    // Records every report and always says go on.
    const Run_Control control{GetParam(), [&seen](const Progress& p) {
                                  seen.push_back(p);
                                  return true;
                              }};
    EXPECT_EQ(mrvk::cluster_graph_batch(batch, 50, control), one_by_one(batch));
    ASSERT_FALSE(seen.empty());
    // Every report is for the graphs phase, and `done` never exceeds the total or goes back.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].phase, mrvk::Phase::graphs);
        EXPECT_EQ(seen[i].total, batch.graph_count);
        EXPECT_LE(seen[i].done, batch.graph_count);
        if (i > 0) {
            EXPECT_GE(seen[i].done, seen[i - 1].done);
        }
    }
}

TEST_P(GraphBatch, GivesEachWeightedGraphItsWeightedNumbersAlone) {
    const Batch_Arrays arrays = mixed_batch();
    Graph_Batch batch = arrays.view();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> spread(0.01, 20.0);
    // One weight per edge across the whole batch.
    std::vector<double> weights(arrays.ends.size() / 2);
    for (double& w : weights) w = spread(rng);
    batch.weights = weights.data();
    const std::vector<std::int32_t> numbers = mrvk::cluster_graph_batch(batch, 50, Run_Control{GetParam(), {}});
    EXPECT_EQ(numbers, one_by_one(batch));
    // Proves that the weights are read, not ignored.
    EXPECT_NE(numbers, one_by_one(arrays.view()));
}

TEST_P(GraphBatch, AStopOnTheCallerStopsEveryThread) {
    const Batch_Arrays arrays = mixed_batch();
    int calls_after_stop = 0;
    bool stopped = false;
    const Run_Control control{GetParam(), [&](const Progress& p) {
                                  if (stopped) ++calls_after_stop;
                                  // Once three graphs are done, every later call says stop, and
                                  // any call after that is counted.
                                  stopped = stopped || p.done >= 3;
                                  return !stopped;
                              }};
    EXPECT_THROW(mrvk::cluster_graph_batch(arrays.view(), 50, control), mrvk::Interrupted);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(calls_after_stop, 0);
}

TEST_P(GraphBatch, NamesTheGraphThatFailedWithItsError) {
    Batch_Arrays arrays = mixed_batch();
    ASSERT_GT(arrays.view().edge_count(7), 0U);
    // offsets[7] * 2 is the first end of graph 7's first edge, so + 1 is its second end; setting
    // it to node_counts[7] puts it one past the last node.
    const auto bad = static_cast<std::size_t>(arrays.offsets[7]) * 2 + 1;  // graph 7's first edge
    arrays.ends[bad] = arrays.node_counts[7];
    try {
        mrvk::cluster_graph_batch(arrays.view(), 50, Run_Control{GetParam(), {}});
        FAIL() << "no failure";
    } catch (const mrvk::Graph_Failure& failure) {
        EXPECT_EQ(failure.graph(), 7U);
        EXPECT_THROW(failure.rethrow_cause(), std::out_of_range);
    }
}

}  // namespace
