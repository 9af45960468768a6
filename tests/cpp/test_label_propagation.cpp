// Label propagation: weighted votes, ties decided by the vote table's
// enumeration order, in-place updates and the stopping rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/phases.hpp"
#include "scored_graphs.hpp"

namespace {

using mrvk::Edge;
using mrvk::Scored_Graph;
using mrvk::test::scored;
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
    const Scored_Graph g = scored(leaves + 1, edges);
    List labels{-1};
    labels.insert(labels.end(), c.leaf_labels.begin(), c.leaf_labels.end());
    EXPECT_EQ(mrvk::propagate_labels(g, labels, centre_first(labels.size()), 1), 1);
    EXPECT_EQ(labels[0], c.chosen);
}

TEST(LabelPropagation, HeavierVoteBeatsEnumerationOrder) {
    // Centre 0 with leaves 1, 2 and 3; leaf 3 is listed twice, so label 7
    // collects two votes against one each for 0 and 8.
    const Scored_Graph g = scored(4, {{0, 1}, {0, 2}, {0, 3}, {0, 3}});
    List labels{5, 0, 8, 7};
    mrvk::propagate_labels(g, labels, centre_first(labels.size()), 1);
    EXPECT_EQ(labels[0], 7);
}

TEST(LabelPropagation, CurrentLabelHasNoPreference) {
    // The centre carries 0 and ties with 8, which the table lists first.
    const Scored_Graph g = scored(3, {{0, 1}, {0, 2}});
    List labels{0, 0, 8};
    EXPECT_EQ(mrvk::propagate_labels(g, labels, centre_first(labels.size()), 1), 1);
    EXPECT_EQ(labels[0], 8);
}

// Cycle of 17 nodes: all votes tie and only the table order moves labels.
List cycle_after(std::int32_t max_iter, std::int32_t& sweeps) {
    std::vector<Edge> edges;
    for (std::int32_t i = 0; i < 17; ++i) edges.emplace_back(i, (i + 1) % 17);
    const Scored_Graph g = scored(17, edges);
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
    const Scored_Graph g = scored(3, {{0, 1}, {1, 2}, {2, 0}});
    List labels{0, 1, 2};
    EXPECT_EQ(mrvk::propagate_labels(g, labels, {0, 1, 2}, 1), 1);
    EXPECT_EQ(labels, (List{1, 1, 1}));
}

TEST(LabelPropagation, NodesWithoutNeighboursKeepTheirLabelAndChangeNothing) {
    const Scored_Graph g = scored(3, {});
    List labels{0, 1, 2};
    EXPECT_EQ(mrvk::propagate_labels(g, labels, {0, 1, 2}, 50), 1);
    EXPECT_EQ(labels, (List{0, 1, 2}));
}

// Propagation as plainly as it can be written: a new vote table for every
// visited node, every vote computed where it is cast, every node visited.
std::int32_t plain_propagation(const Scored_Graph& g, List& labels, const List& order, std::int32_t max_iter) {
    const double e = std::exp(1.0);
    std::int32_t sweeps = 0;
    while (sweeps < max_iter) {
        ++sweeps;
        bool changed = false;
        for (const std::int32_t u : order) {
            mrvk::Bucket_List_Map<double> table;
            for (std::size_t k = g.adjacency.begin_of(u); k < g.adjacency.end_of(u); ++k) {
                const auto h = static_cast<std::size_t>(g.adjacency.targets[k]);
                const double vote = std::log(e + g.strength[h]) * g.edge_weight[k];
                double& score = table.get_or_insert(labels[h]);
                score = score + vote;
            }
            if (table.empty()) continue;
            std::int32_t best = -1;
            double best_score = -1.0;
            for (const auto& entry : table) {
                if (entry.value > best_score) {
                    best = entry.key;
                    best_score = entry.value;
                }
            }
            if (best != labels[static_cast<std::size_t>(u)]) {
                labels[static_cast<std::size_t>(u)] = best;
                changed = true;
            }
        }
        if (!changed) break;
    }
    return sweeps;
}

// Blocks of 24 nodes with most edges inside, some across, some repeated, a
// few self-loops and isolated nodes: many sweeps of many tied and contested
// neighbourhoods.
Scored_Graph blocks_graph(std::uint32_t seed) {
    constexpr std::int32_t n = 2000;
    constexpr std::int32_t block = 24;
    std::mt19937 random(seed);
    const auto below = [&random](std::int32_t bound) {
        return static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(bound));
    };
    std::vector<Edge> edges;
    for (std::int32_t u = 0; u < n - 10; ++u) {
        const std::int32_t start = u / block * block;
        for (int j = 0; j < 4; ++j) edges.emplace_back(u, std::min(n - 11, start + below(block)));
        if (below(3) == 0) edges.emplace_back(u, below(n - 10));
    }
    return scored(n, edges);
}

struct Run_Case {
    const char* name;
    std::uint32_t seed;
    std::int32_t max_iter;
    std::int32_t label_offset;  // added to every seed label; labels need not be node indices
};

class MatchesThePlainAlgorithm : public ::testing::TestWithParam<Run_Case> {};

INSTANTIATE_TEST_SUITE_P(
    ManySweeps, MatchesThePlainAlgorithm,
    ::testing::Values(Run_Case{"until_settled", 1, 50, 0}, Run_Case{"other_graph", 2, 50, 0},
                      Run_Case{"two_sweeps", 3, 2, 0}, Run_Case{"three_sweeps", 3, 3, 0},
                      Run_Case{"labels_beyond_the_nodes", 4, 50, 5000},
                      Run_Case{"negative_labels", 5, 50, -1000}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_P(MatchesThePlainAlgorithm, LabelsAndSweeps) {
    const auto& c = GetParam();
    const Scored_Graph g = blocks_graph(c.seed);
    auto forest = mrvk::grow_seed_forest(g);
    for (std::int32_t& label : forest.labels) label += c.label_offset;
    List expected = forest.labels;
    const std::int32_t expected_sweeps = plain_propagation(g, expected, forest.sweep_order, c.max_iter);
    ASSERT_GE(expected_sweeps, std::min(c.max_iter, 3));  // propagation goes on past the first sweep
    EXPECT_EQ(mrvk::propagate_labels(g, forest.labels, forest.sweep_order, c.max_iter), expected_sweeps);
    EXPECT_EQ(forest.labels, expected);
}

// Threaded sweeps take the labels of a block at once and repair them in
// order; they must give the serial sweep's labels, and visit and change the
// same nodes in every sweep (which holds only if the skip marks match too).

// Hub 0 tied to all nodes but every `apart`-th, a ring through the rest, and
// random chords.
Scored_Graph hub_graph(std::int32_t n, std::int32_t apart, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Edge> edges;
    for (std::int32_t u = 1; u < n; ++u) {
        if (u % apart != 0) edges.emplace_back(0, u);
        edges.emplace_back(u, u + 1 < n ? u + 1 : 1);
        if (u % 3 == 0) edges.emplace_back(u, 1 + static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(n - 1)));
    }
    return scored(n, edges);
}

// The hub is busier than a tally of 2^12 entries, then than one of 2^14
// (the largest a helper has): the busiest node is chosen in order.
Scored_Graph busy_hub_graph() { return hub_graph(6000, 4, 7); }
Scored_Graph busier_hub_graph() { return hub_graph(24000, 8, 8); }

// A long cycle: every vote ties, only the table order moves labels.
Scored_Graph tied_cycle_graph() {
    constexpr std::int32_t n = 601;
    std::vector<Edge> edges;
    for (std::int32_t i = 0; i < n; ++i) edges.emplace_back(i, (i + 1) % n);
    return scored(n, edges);
}

Scored_Graph blocks_graph_1() { return blocks_graph(1); }

Scored_Graph mixed_graph() { return scored(mrvk::test::threaded_test_nodes, mrvk::test::threaded_test_edges(11)); }

// More nodes than one slice, so that blocks sized by the sweep itself run.
Scored_Graph large_graph() {
    constexpr std::int32_t n = 40000;
    std::mt19937 random(12);
    std::vector<Edge> edges;
    for (std::int32_t u = 0; u < n; ++u) {
        for (int j = 0; j < 5; ++j) edges.emplace_back(u, u / 50 * 50 + static_cast<std::int32_t>(random() % 50));
        if (u % 3 == 0) edges.emplace_back(u, static_cast<std::int32_t>(random() % n));
        if (u % 97 == 0) edges.emplace_back(u, u);
    }
    return scored(n, edges);
}

enum class Start {
    seeds,     // the seed forest's labels
    shuffled,  // the seed labels scattered over other nodes: most labels change at once
    offset,    // seed labels moved out of the node range: no renumbering
};

struct Threaded_Case {
    const char* name;
    Scored_Graph (*graph)();
    Start start;
    std::int32_t max_iter;
    std::vector<std::size_t> blocks;  // 0: sized by the sweep
};

void PrintTo(const Threaded_Case& c, std::ostream* out) { *out << c.name; }

class ThreadedSweeps : public ::testing::TestWithParam<Threaded_Case> {};

INSTANTIATE_TEST_SUITE_P(
    Graphs, ThreadedSweeps,
    ::testing::Values(Threaded_Case{"ties_self_loops_repeats", blocks_graph_1, Start::seeds, 50, {1, 3, 64}},
                      Threaded_Case{"most_labels_change", blocks_graph_1, Start::shuffled, 50, {2, 17}},
                      Threaded_Case{"labels_outside_the_nodes", blocks_graph_1, Start::offset, 50, {5}},
                      Threaded_Case{"hubs_clique_isolated", mixed_graph, Start::seeds, 50, {16, 1000}},
                      Threaded_Case{"busy_hub", busy_hub_graph, Start::shuffled, 50, {3, 300}},
                      Threaded_Case{"busier_hub", busier_hub_graph, Start::shuffled, 50, {700}},
                      Threaded_Case{"every_vote_ties", tied_cycle_graph, Start::seeds, 12, {1, 9, 500}},
                      Threaded_Case{"two_sweeps", mixed_graph, Start::shuffled, 2, {7}},
                      Threaded_Case{"sized_by_the_sweep", large_graph, Start::shuffled, 50, {0, 256}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_P(ThreadedSweeps, GiveTheSerialLabelsVisitsAndChanges) {
    const Threaded_Case& c = GetParam();
    const Scored_Graph g = c.graph();
    auto forest = mrvk::grow_seed_forest(g);
    if (c.start == Start::shuffled) {
        List from(forest.labels.size());
        std::iota(from.begin(), from.end(), 0);
        std::shuffle(from.begin(), from.end(), std::mt19937(3));
        List scattered(forest.labels.size());
        for (std::size_t u = 0; u < from.size(); ++u) scattered[u] = forest.labels[static_cast<std::size_t>(from[u])];
        forest.labels = scattered;
    } else if (c.start == Start::offset) {
        for (std::int32_t& label : forest.labels) label += 1 << 20;
    }
    List expected = forest.labels;
    std::vector<mrvk::Sweep_Stats> serial;
    const std::int32_t sweeps =
        mrvk::propagate_labels(g, expected, forest.sweep_order, c.max_iter, {}, {.block_nodes = 0, .stats = &serial});
    ASSERT_GE(sweeps, std::min(c.max_iter, 3));  // several sweeps, or the repair shows little
    if (c.start == Start::shuffled) {
        ASSERT_GT(serial[0].changed * 2, serial[0].visited);
    }

    for (const unsigned threads : {1U, 2U, 3U, 5U, 8U}) {
        for (const std::size_t block : c.blocks) {
            mrvk::Run_Control control;
            control.threads = threads;
            List labels = forest.labels;
            std::vector<mrvk::Sweep_Stats> stats;
            EXPECT_EQ(mrvk::propagate_labels(g, labels, forest.sweep_order, c.max_iter, control,
                                             {.block_nodes = block, .stats = &stats}),
                      sweeps)
                << threads << " threads, blocks of " << block;
            EXPECT_EQ(labels, expected) << threads << " threads, blocks of " << block;
            ASSERT_EQ(stats.size(), serial.size());
            std::uint64_t recomputed = 0;
            for (std::size_t k = 0; k < stats.size(); ++k) {
                EXPECT_EQ(stats[k].visited, serial[k].visited) << "sweep " << k << ", " << threads << " threads";
                EXPECT_EQ(stats[k].changed, serial[k].changed) << "sweep " << k << ", " << threads << " threads";
                recomputed += stats[k].recomputed;
            }
            // The threaded way ran, and changes reached later nodes of their
            // block. Blocks sized by the sweep go to the team or to the
            // calling thread alone by time; the team takes the first.
            if (block != 0) {
                EXPECT_GT(stats[0].blocks, 1u);
            } else if (threads > 1) {
                EXPECT_GE(stats[0].blocks, 1u);
            }
            if (block > 1) {
                EXPECT_GT(recomputed, 0u);
            }
        }
    }
}

TEST(ThreadedSweeps, StopInTheMiddleOfASweep) {
    const Scored_Graph g = large_graph();
    const auto forest = mrvk::grow_seed_forest(g);
    List expected = forest.labels;
    mrvk::propagate_labels(g, expected, forest.sweep_order, 50);
    const auto n = static_cast<std::uint64_t>(g.node_count);
    const auto caller = std::this_thread::get_id();
    for (const std::size_t block : {std::size_t{0}, std::size_t{100}}) {
        std::size_t mid_sweep_reports = 0;
        mrvk::Run_Control control;
        control.threads = 5;
        bool stopped = false;
        std::size_t reports_after_stop = 0;
        control.checkpoint = [&](const mrvk::Progress& progress) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            if (stopped) ++reports_after_stop;
            // Sweeps report the visits of all sweeps so far, of 50 sweeps';
            // the fifth report inside a sweep stops the run.
            if (progress.phase == mrvk::Phase::propagation && progress.total == 50 * n && progress.done % n != 0) {
                ++mid_sweep_reports;
            }
            stopped = stopped || mid_sweep_reports == 5;
            return !stopped;
        };
        List labels = forest.labels;
        EXPECT_THROW(mrvk::propagate_labels(g, labels, forest.sweep_order, 50, control, {.block_nodes = block}),
                     mrvk::Interrupted);
        EXPECT_TRUE(stopped);
        EXPECT_EQ(reports_after_stop, 0u);
        labels = forest.labels;
        control.checkpoint = nullptr;
        mrvk::propagate_labels(g, labels, forest.sweep_order, 50, control, {.block_nodes = block});
        EXPECT_EQ(labels, expected);
    }
}

// A node reached by changes before it in its block keeps the team's choice
// only when the changes cannot take its lead back: node 0 (X) sees q nodes
// labelled L, then c nodes that change just before X's visit, then p nodes
// labelled W; all votes are equal. The team, choosing before the changes,
// finds W ahead. Cases at the bound come out tied, and the tie goes to L,
// the label seen first: keeping W there would be wrong.
struct Lead_Case {
    const char* name;
    std::int32_t q, c, p;
    std::int32_t from, to;  // the label each of the c nodes changes from and to
    bool stands;            // the first choice stands without a new tally
    std::int32_t x_label;   // X's label after the sweep
};

constexpr std::int32_t W = 0, L = 1, Z = 2;  // buckets 5, 4 and 3 of 8

void PrintTo(const Lead_Case& c, std::ostream* out) { *out << c.name; }

class ReachedChoices : public ::testing::TestWithParam<Lead_Case> {};

INSTANTIATE_TEST_SUITE_P(
    Leads, ReachedChoices,
    ::testing::Values(
        // Changes away from the winner count twice: the lead is 4, they take
        // back 2 * 2.
        Lead_Case{"winner_loses_exactly_the_lead", 2, 2, 4, W, L, false, L},
        Lead_Case{"winner_loses_less_than_the_lead", 2, 2, 5, W, L, true, W},
        Lead_Case{"winner_loses_more_than_the_lead", 2, 2, 3, W, L, false, L},
        // Changes between two others count once: the lead is 2 over L.
        Lead_Case{"other_gains_exactly_the_lead", 3, 2, 5, Z, L, false, L},
        Lead_Case{"other_gains_less_than_the_lead", 3, 2, 6, Z, L, true, W},
        // Changes to the winner take nothing back, whatever the lead.
        Lead_Case{"winner_gains", 3, 2, 4, Z, W, true, W}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_P(ReachedChoices, StandOnlyWhenTheLeadCannotBeTakenBack) {
    const Lead_Case& c = GetParam();
    // Nodes: X = 0, then the q, c and p neighbours of X in its list order,
    // then an anchor per changing node, labelled like X: with X it makes
    // the changing node take `to`.
    const std::int32_t changing = 1 + c.q, after = changing + c.c, anchors = after + c.p;
    const std::int32_t n = anchors + c.c;
    std::vector<Edge> edges;
    for (std::int32_t v = 1; v < anchors; ++v) edges.emplace_back(0, v);
    for (std::int32_t j = 0; j < c.c; ++j) edges.emplace_back(changing + j, anchors + j);
    Scored_Graph g = scored(n, edges);
    std::fill(g.strength.begin(), g.strength.end(), 0.0);
    std::fill(g.edge_weight.begin(), g.edge_weight.end(), 0.5);
    List start(static_cast<std::size_t>(n), c.to);
    for (std::int32_t v = 1; v < changing; ++v) start[static_cast<std::size_t>(v)] = L;
    for (std::int32_t v = changing; v < after; ++v) start[static_cast<std::size_t>(v)] = c.from;
    for (std::int32_t v = after; v < anchors; ++v) start[static_cast<std::size_t>(v)] = W;
    // The changing nodes are visited first, then X, then the rest.
    List order;
    for (std::int32_t v = changing; v < after; ++v) order.push_back(v);
    order.push_back(0);
    for (std::int32_t v = 1; v < n; ++v) {
        if (v < changing || v >= after) order.push_back(v);
    }

    List expected = start;
    mrvk::propagate_labels(g, expected, order, 1);
    ASSERT_EQ(expected[0], c.x_label);
    for (const unsigned threads : {1U, 2U, 3U, 5U, 8U}) {
        for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
            List labels = start;
            std::vector<mrvk::Sweep_Stats> stats;
            mrvk::propagate_labels(g, labels, order, 1, mrvk::test::on_threads(threads),
                                   {.block_nodes = block, .stats = &stats});
            EXPECT_EQ(labels, expected) << threads << " threads, blocks of " << block;
            // In one block, the team chose X before any change: only X can
            // stand (a change reaches the others only against their lead).
            if (block == 64) {
                EXPECT_EQ(stats.at(0).confirmed, c.stands ? 1u : 0u) << threads << " threads";
                // Chosen again: X unless it stands, the anchors, and the
                // p + q others when X changes.
                const std::int32_t again = c.c + !c.stands + (c.x_label != c.to ? c.q + c.p : 0);
                EXPECT_EQ(stats.at(0).recomputed, static_cast<std::uint64_t>(again)) << threads << " threads";
            }
        }
    }
}

// Large graphs sweep first on the nodes' places in the visiting order, small
// ones on node indices; both give the same labels, sweeps, visits and
// changes, serial or threaded, on every path out of the first sweep.
struct Places_Case {
    const char* name;
    Scored_Graph (*graph)();
    std::int32_t max_iter;
    std::int32_t label_offset;  // labels moved out of the node range: no renumbering
};

void PrintTo(const Places_Case& c, std::ostream* out) { *out << c.name; }

class SweepsOnPlaces : public ::testing::TestWithParam<Places_Case> {};

INSTANTIATE_TEST_SUITE_P(Graphs, SweepsOnPlaces,
                         ::testing::Values(Places_Case{"until_settled", blocks_graph_1, 50, 0},
                                           Places_Case{"labels_outside_the_nodes", blocks_graph_1, 50, 1 << 20},
                                           Places_Case{"one_sweep", mixed_graph, 1, 0},
                                           Places_Case{"every_vote_ties", tied_cycle_graph, 12, 0},
                                           Places_Case{"several_slices", large_graph, 50, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_P(SweepsOnPlaces, GiveTheLabelsOfSweepsOnNodeIndices) {
    const Places_Case& c = GetParam();
    const Scored_Graph g = c.graph();
    auto forest = mrvk::grow_seed_forest(g);
    for (std::int32_t& label : forest.labels) label += c.label_offset;
    constexpr std::size_t never = SIZE_MAX;
    List expected = forest.labels;
    std::vector<mrvk::Sweep_Stats> by_node;
    const std::int32_t sweeps = mrvk::propagate_labels(g, expected, forest.sweep_order, c.max_iter, {},
                                                       {.places_from = never, .stats = &by_node});
    ASSERT_GE(sweeps, std::min(c.max_iter, 3));
    ASSERT_NE(expected, forest.labels);

    for (const unsigned threads : {1U, 3U, 8U}) {
        for (const std::size_t block : {std::size_t{0}, std::size_t{64}}) {
            mrvk::Run_Control control;
            control.threads = threads;
            List labels = forest.labels;
            std::vector<mrvk::Sweep_Stats> stats;
            EXPECT_EQ(mrvk::propagate_labels(g, labels, forest.sweep_order, c.max_iter, control,
                                             {.block_nodes = block, .places_from = 0, .stats = &stats}),
                      sweeps)
                << threads << " threads, blocks of " << block;
            EXPECT_EQ(labels, expected) << threads << " threads, blocks of " << block;
            ASSERT_EQ(stats.size(), by_node.size());
            for (std::size_t k = 0; k < stats.size(); ++k) {
                EXPECT_EQ(stats[k].visited, by_node[k].visited) << "sweep " << k << ", " << threads << " threads";
                EXPECT_EQ(stats[k].changed, by_node[k].changed) << "sweep " << k << ", " << threads << " threads";
            }
        }
    }
}

}  // namespace
