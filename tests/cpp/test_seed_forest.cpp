// The seed forest: node order, attachment to the best uphill neighbour above
// the threshold, and root resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "core/phases.hpp"
#include "scored_graphs.hpp"

namespace {

using mrvk::Edge;
using mrvk::Scored_Graph;
using mrvk::test::scored;
using List = std::vector<std::int32_t>;

List seeds(std::int32_t n, const std::vector<Edge>& edges) {
    return mrvk::grow_seed_forest(scored(n, edges)).labels;
}

TEST(SeedForest, SweepOrderIsWeakestFirstWithLowerIndexFirstAmongEquals) {
    Scored_Graph g = scored(4, {});
    g.strength = {2.0, 3.0, 2.0, 1.0};
    EXPECT_EQ(mrvk::grow_seed_forest(g).sweep_order, (List{3, 0, 2, 1}));
}

TEST(SeedForest, NodeOrderAgreesWithAComparisonSort) {
    // Few distinct strengths, so ties are everywhere, over a wide range of
    // magnitudes, with zeros and (though strengths never are) negatives.
    std::mt19937 rng(5);
    const std::vector<double> values = {0.0, -0.0, 1e-300, 0.2, 0.20000000000000004, 0.6000000000000001,
                                        1.0, 2.5, 3.0, 1e300, -1.0, -0.5};
    // Then strengths that differ in every digit of their bits, strengths
    // that are all equal (nothing to sort but the index order), and mostly
    // zeros (nodes without edges) among few others, with and without a
    // negative one.
    std::uniform_real_distribution<double> any_strength(0.0, 40.0);
    const auto draw = [&](std::size_t n, int kind) {
        std::vector<double> strength(n, 0.75);
        for (auto& s : strength) {
            const bool zero = rng() % 8 != 0;
            s = kind == 0   ? values[rng() % values.size()]
                : kind == 1 ? any_strength(rng)
                : kind == 3 ? (zero ? (rng() % 2 == 0 ? 0.0 : -0.0) : values[rng() % 10])
                : kind == 4 ? (zero ? (rng() % 2 == 0 ? 0.0 : -0.0) : 1.5)
                            : s;
        }
        if (kind == 3) strength[n / 2] = -0.5;
        return strength;
    };
    for (const auto& [n, kind] : {std::pair{std::size_t{1}, 0}, std::pair{std::size_t{7}, 0},
                                  std::pair{std::size_t{300}, 0}, std::pair{std::size_t{5000}, 0},
                                  std::pair{std::size_t{5000}, 1}, std::pair{std::size_t{300}, 2},
                                  std::pair{std::size_t{5000}, 3}, std::pair{std::size_t{5000}, 4},
                                  std::pair{std::size_t{3}, 4}}) {
        const std::vector<double> strength = draw(n, kind);
        List expected(n);
        std::iota(expected.begin(), expected.end(), 0);
        std::sort(expected.begin(), expected.end(), [&](std::int32_t a, std::int32_t b) {
            const double sa = strength[static_cast<std::size_t>(a)];
            const double sb = strength[static_cast<std::size_t>(b)];
            return sa > sb || (sa == sb && a > b);
        });
        EXPECT_EQ(mrvk::strongest_first(strength), expected) << n << " nodes, kind " << kind;
    }
}

TEST(SeedForest, WorkedExamples) {
    // Path: the ends attach inwards; the middle nodes' best edges lead downhill.
    EXPECT_EQ(seeds(4, {{0, 1}, {1, 2}, {2, 3}}), (List{1, 1, 2, 2}));
    // Two triangles and a bridge: within each heavy edge of equal strength
    // the lower index attaches to the higher one.
    EXPECT_EQ(seeds(6, {{0, 1}, {1, 2}, {0, 2}, {2, 3}, {3, 4}, {4, 5}, {3, 5}}), (List{1, 1, 2, 3, 5, 5}));
    // Triangle: every weight equals the threshold, and equal does not attach.
    EXPECT_EQ(seeds(3, {{0, 1}, {1, 2}, {2, 0}}), (List{0, 1, 2}));
    // Nodes without neighbours stay roots.
    EXPECT_EQ(seeds(3, {}), (List{0, 1, 2}));
}

TEST(SeedForest, OnlyTheSingleBestNeighbourIsTried) {
    // Node 0 has two heaviest edges, to 1 and 2; 1 comes first in its list.
    Scored_Graph g = scored(3, {{0, 1}, {0, 2}});
    g.merge_threshold = 0.0;
    g.strength = {1.0, 0.5, 2.0};  // 2 lies uphill of 0, 1 does not
    EXPECT_EQ(mrvk::grow_seed_forest(g).labels[0], 0);
    g.strength = {1.0, 2.0, 0.5};
    EXPECT_EQ(mrvk::grow_seed_forest(g).labels[0], 1);
}

TEST(SeedForest, SelfLoopMakesANodeItsOwnBestNeighbour) {
    // 1's loop weighs 1.0, more than the edge to 2, so 1 stays a root even
    // though 2 would be uphill and above the threshold.
    Scored_Graph g = scored(3, {{1, 1}, {1, 2}});
    g.merge_threshold = 0.0;
    g.strength[2] = 100.0;
    EXPECT_EQ(mrvk::grow_seed_forest(g).labels, (List{0, 1, 2}));
}

TEST(SeedForest, ChainsResolveToTheirTopWhateverTheIndexOrder) {
    // A long path where weights and strengths rise towards one end: every node
    // attaches to its neighbour on that side, so the whole path is one tree
    // whose root is that end.
    const std::int32_t n = 5000;
    std::vector<Edge> edges;
    for (std::int32_t i = 0; i + 1 < n; ++i) edges.emplace_back(i, i + 1);
    for (const bool rising : {true, false}) {
        Scored_Graph g = scored(n, edges);
        g.merge_threshold = 0.0;
        const auto height = [&](std::int32_t i) { return static_cast<double>(rising ? i : n - i); };
        for (std::int32_t x = 0; x < n; ++x) {
            g.strength[static_cast<std::size_t>(x)] = height(x);
            for (std::size_t k = g.adjacency.begin_of(x); k < g.adjacency.end_of(x); ++k) {
                g.edge_weight[k] = height(x) + height(g.adjacency.targets[k]);
            }
        }
        const auto forest = mrvk::grow_seed_forest(g);
        EXPECT_EQ(forest.labels, List(static_cast<std::size_t>(n), rising ? n - 1 : 0));
    }
}

}  // namespace
