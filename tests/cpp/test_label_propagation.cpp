// Label propagation: weighted votes, ties decided by the vote table's
// enumeration order, in-place updates and the stopping rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phases.hpp"

namespace {

using mrvk::Edge;
using mrvk::MRVK_Core;
using List = std::vector<std::int32_t>;

// Visits the centre, node 0, first; the leaves' later visits cannot change
// the centre's choice within the one sweep.
List centre_first(std::size_t n) {
    List order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::int32_t>(i);
    return order;
}

// Star with centre 0: every leaf has the same strength and edge weight, so
// the centre's votes tie exactly unless a leaf appears twice.
struct Star_Case {
    const char* name;
    List leaf_labels;  // label of leaf 1, 2, ... in the centre's list order
    std::int32_t chosen;
};

class TiesAtTheCentreOfAStar : public ::testing::TestWithParam<Star_Case> {};

INSTANTIATE_TEST_SUITE_P(
    VoteTableOrder, TiesAtTheCentreOfAStar,
    ::testing::Values(
        // 0 and 8 share a bucket of 8; the later-seen key is enumerated first.
        Star_Case{"zero_then_eight", {0, 8}, 8}, Star_Case{"eight_then_zero", {8, 0}, 0},
        // Different buckets: the bucket that was filled first comes first.
        Star_Case{"zero_then_one", {0, 1}, 0}, Star_Case{"one_then_zero", {1, 0}, 1},
        // 1 occurs before 8, but the table enumerates 8, 0, 1.
        Star_Case{"zero_one_eight", {0, 1, 8}, 8},
        // The ninth label grows the table to 64 buckets; regrouping puts 8
        // (with 72) ahead of 0 (with 64).
        Star_Case{"nine_labels_regrouped", {0, 8, 64, 72, 1, 2, 3, 4, 5}, 8}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_P(TiesAtTheCentreOfAStar, FirstEnumeratedLabelWins) {
    const auto& c = GetParam();
    const auto leaves = static_cast<std::int32_t>(c.leaf_labels.size());
    std::vector<Edge> edges;
    for (std::int32_t leaf = 1; leaf <= leaves; ++leaf) edges.emplace_back(0, leaf);
    const MRVK_Core g(leaves + 1, edges);
    List labels{-1};
    labels.insert(labels.end(), c.leaf_labels.begin(), c.leaf_labels.end());
    EXPECT_EQ(mrvk::propagate_labels(g, labels, centre_first(labels.size()), 1), 1);
    EXPECT_EQ(labels[0], c.chosen);
}

TEST(LabelPropagation, HeavierVoteBeatsEnumerationOrder) {
    // Centre 0 with leaves 1, 2 and 3; leaf 3 is listed twice, so label 7
    // collects two votes against one each for 0 and 8.
    const MRVK_Core g(4, {{0, 1}, {0, 2}, {0, 3}, {0, 3}});
    List labels{5, 0, 8, 7};
    mrvk::propagate_labels(g, labels, centre_first(labels.size()), 1);
    EXPECT_EQ(labels[0], 7);
}

TEST(LabelPropagation, CurrentLabelHasNoPreference) {
    // The centre carries 0 and ties with 8, which the table lists first.
    const MRVK_Core g(3, {{0, 1}, {0, 2}});
    List labels{0, 0, 8};
    EXPECT_EQ(mrvk::propagate_labels(g, labels, centre_first(labels.size()), 1), 1);
    EXPECT_EQ(labels[0], 8);
}

// Cycle of 17 nodes: all votes tie and only the table order moves labels.
List cycle_after(std::int32_t max_iter, std::int32_t& sweeps) {
    std::vector<Edge> edges;
    for (std::int32_t i = 0; i < 17; ++i) edges.emplace_back(i, (i + 1) % 17);
    const MRVK_Core g(17, edges);
    auto forest = mrvk::grow_seed_forest(g);
    sweeps = mrvk::propagate_labels(g, forest.labels, forest.sweep_order, max_iter);
    return forest.labels;
}

TEST(LabelPropagation, CycleMovesOneNodePerSweepUntilStable) {
    std::int32_t sweeps = 0;
    EXPECT_EQ(cycle_after(0, sweeps), (List{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(sweeps, 0);
    EXPECT_EQ(cycle_after(1, sweeps), (List{1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(cycle_after(2, sweeps), (List{9, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(cycle_after(3, sweeps), (List{9, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(cycle_after(8, sweeps), List(17, 9));
    EXPECT_EQ(sweeps, 8);
    // The ninth sweep changes nothing and ends propagation early.
    EXPECT_EQ(cycle_after(50, sweeps), List(17, 9));
    EXPECT_EQ(sweeps, 9);
    EXPECT_EQ(cycle_after(-3, sweeps), cycle_after(0, sweeps));
}

TEST(LabelPropagation, UpdatesAreVisibleLaterInTheSameSweep) {
    // Triangle: node 0 takes 1 from the tie, so node 2 then sees 1 twice.
    const MRVK_Core g(3, {{0, 1}, {1, 2}, {2, 0}});
    List labels{0, 1, 2};
    EXPECT_EQ(mrvk::propagate_labels(g, labels, {0, 1, 2}, 1), 1);
    EXPECT_EQ(labels, (List{1, 1, 1}));
}

TEST(LabelPropagation, NodesWithoutNeighboursKeepTheirLabelAndChangeNothing) {
    const MRVK_Core g(3, {});
    List labels{0, 1, 2};
    EXPECT_EQ(mrvk::propagate_labels(g, labels, {0, 1, 2}, 50), 1);
    EXPECT_EQ(labels, (List{0, 1, 2}));
}

}  // namespace
