// The memory a clustering holds at its peak, measured by counting every
// allocation, against the estimate the run checks before it starts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "runtime/memory_budget.hpp"
#include "core/phases.hpp"
#include "scored_graphs.hpp"

namespace {

using mrvk::Edge;
using mrvk::Scored_Graph;
using mrvk::test::peak_of;

Scored_Graph sparse_graph() {
    // Many nodes, few edges: the case construction's own check lets through.
    std::vector<Edge> edges;
    for (std::int32_t u = 0; u + 1 < 2000; ++u) edges.emplace_back(u, u + 1);
    return mrvk::test::scored(1000000, edges);
}

Scored_Graph blocks_graph() {
    // Blocks of 40 and a hub tied to every 5th node: lists long and short.
    constexpr std::int32_t n = 100000;
    std::mt19937 random(4);
    std::vector<Edge> edges;
    for (std::int32_t u = 0; u < n; ++u) {
        for (int j = 0; j < 8; ++j) edges.emplace_back(u, u / 40 * 40 + static_cast<std::int32_t>(random() % 40));
        if (u % 5 == 0) edges.emplace_back(0, u);
    }
    return mrvk::test::scored(n, edges);
}

struct Memory_Case {
    const char* name;
    Scored_Graph (*graph)();
    bool as_map;
    unsigned threads;
};

class ClusteringPeak : public ::testing::TestWithParam<Memory_Case> {};

INSTANTIATE_TEST_SUITE_P(Runs, ClusteringPeak,
                         ::testing::Values(Memory_Case{"sparse_map", sparse_graph, true, 1},
                                           Memory_Case{"sparse_numbers_on_threads", sparse_graph, false, 8},
                                           Memory_Case{"blocks_map", blocks_graph, true, 1},
                                           Memory_Case{"blocks_numbers", blocks_graph, false, 1},
                                           Memory_Case{"blocks_numbers_on_threads", blocks_graph, false, 8}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_P(ClusteringPeak, StaysWithinTheEstimateAndNearIt) {
    const Memory_Case& c = GetParam();
    mrvk::MRVK_Core core(0, {});
    core.graph = c.graph();
    const Scored_Graph& graph = core.graph;
    const auto measured = static_cast<std::int64_t>(peak_of([&] {
        if (c.as_map) {
            EXPECT_EQ(core.fit_predict(50).size(), static_cast<std::uint64_t>(graph.node_count));
        } else {
            mrvk::Run_Control control;
            control.threads = c.threads;
            EXPECT_EQ(mrvk::community_numbers_on_threads(graph, 50, control).size(),
                      static_cast<std::size_t>(graph.node_count));
        }
    }));
    const auto estimate = static_cast<std::int64_t>(mrvk::clustering_peak_bytes(graph, c.as_map, c.threads));
    // An upper bound, and not a loose one: the estimate's constants follow
    // the arrays the run holds.
    EXPECT_LE(measured, estimate);
    EXPECT_GE(measured, estimate / 5 * 3);
}

}  // namespace

namespace {

TEST(ClusteringPeak, TooLargeForTheMachineFailsBeforeAllocating) {
    // The sizes of a graph of 2^31 - 1 nodes, none of whose arrays exist: the
    // check must refuse it before any of them is read.
    mrvk::MRVK_Core core(0, {});
    core.graph.node_count = std::numeric_limits<std::int32_t>::max();
    if (mrvk::clustering_peak_bytes(core.graph, false) <= mrvk::memory_ceiling()) {
        GTEST_SKIP() << "this machine could hold the run";
    }
    const std::uint64_t allocated = peak_of([&] {
        EXPECT_THROW(core.fit_predict(50), std::bad_alloc);
        EXPECT_THROW(mrvk::community_numbers(core.graph, 50), std::bad_alloc);
    });
    EXPECT_LT(allocated, std::uint64_t{1} << 20);
}

}  // namespace
