// The memory estimate of construction against what construction allocates:
// global new and delete count the bytes held in this binary, and the peak.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "allocation_counter.hpp"
#include "core/scored_graph.hpp"

namespace {

using mrvk::test::peak_of;

class ConstructionMemory : public ::testing::TestWithParam<unsigned> {};

INSTANTIATE_TEST_SUITE_P(Threads, ConstructionMemory, ::testing::Values(1U, 4U),
                         [](const auto& test) { return std::to_string(test.param) + "_threads"; });

// Large enough that the per-node and per-pair arrays outweigh the fixed
// scratch, and with repeated pairs, so that every worker counts repeats.
TEST_P(ConstructionMemory, PeakStaysWithinTheEstimateAndClose) {
    constexpr std::int32_t n = 200'000;
    constexpr std::size_t pairs = 3'000'000;
    std::mt19937 rng(11);
    std::vector<mrvk::Edge> edges;
    edges.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        const auto u = static_cast<std::int32_t>(rng() % n);
        const auto v = i % 10 == 0 && i > 0 ? edges.back().second : static_cast<std::int32_t>(rng() % n);
        edges.emplace_back(u, v);
    }
    mrvk::Run_Control control;
    control.threads = GetParam();
    const std::uint64_t peak = peak_of([&] {
        const mrvk::Scored_Graph graph = mrvk::score_graph(n, edges, control);
        EXPECT_EQ(graph.adjacency.targets.size(), 2 * pairs);
    });
    const std::uint64_t estimate = mrvk::construction_memory(n, pairs, GetParam());
    EXPECT_LE(peak, estimate);
    EXPECT_GE(peak, estimate - estimate / 5) << "the estimate is far above the use; measured " << peak;
}

}  // namespace
