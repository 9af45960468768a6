// fit_predict as a whole and the dense numbering of its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/phases.hpp"

namespace {

using mrvk::Edge;
using mrvk::MRVK_Core;
using List = std::vector<std::int32_t>;
using Items = std::vector<std::pair<std::int32_t, std::int32_t>>;

Items items_of(const mrvk::Bucket_List_Map<std::int32_t>& map) {
    Items out;
    for (const auto& e : map) out.emplace_back(e.key, e.value);
    return out;
}

List numbers_of(const List& labels) {
    List out;
    for (const auto& [node, number] : items_of(mrvk::community_number_map(labels))) out.push_back(number);
    return out;
}

TEST(Numbering, FollowsFirstAppearanceByNodeIndex) {
    EXPECT_EQ(numbers_of({3, 3, 4, 3, 4}), (List{0, 0, 1, 0, 1}));
    EXPECT_EQ(numbers_of({4, 4, 1, 1, 0}), (List{0, 0, 1, 1, 2}));
    EXPECT_EQ(numbers_of({0}), List{0});
}

TEST(Numbering, KeyOrderDependsOnTheNodeCountAlone) {
    for (std::int32_t n : {1, 8, 9, 64, 65, 256}) {
        const auto items = items_of(mrvk::community_number_map(List(static_cast<std::size_t>(n), 0)));
        ASSERT_EQ(items.size(), static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i) EXPECT_EQ(items[static_cast<std::size_t>(i)].first, i);
    }
    // 257 keys need 512 buckets, where 256 shares a bucket with 143.
    List expected;
    for (std::int32_t i = 0; i <= 142; ++i) expected.push_back(i);
    expected.push_back(256);
    for (std::int32_t i = 143; i <= 255; ++i) expected.push_back(i);
    List all_distinct(257);
    for (std::int32_t i = 0; i < 257; ++i) all_distinct[static_cast<std::size_t>(i)] = 256 - i;
    for (const List& labels : {List(257, 7), all_distinct}) {
        List keys;
        for (const auto& [node, number] : items_of(mrvk::community_number_map(labels))) keys.push_back(node);
        EXPECT_EQ(keys, expected);
    }
}

TEST(FitPredict, EmptyGraphGivesAnEmptyMapForAnyIterationLimit) {
    const MRVK_Core g(0, {});
    for (std::int32_t max_iter : {50, 0, -1}) EXPECT_EQ(g.fit_predict(max_iter).size(), 0u);
}

TEST(FitPredict, TwoTrianglesAndABridge) {
    const MRVK_Core g(6, {{0, 1}, {1, 2}, {0, 2}, {2, 3}, {3, 4}, {4, 5}, {3, 5}});
    EXPECT_EQ(items_of(g.fit_predict(50)), (Items{{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}}));
    EXPECT_EQ(items_of(g.fit_predict(0)), (Items{{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 3}}));
    // Calls share nothing: repeating one gives the same map.
    EXPECT_EQ(items_of(g.fit_predict(50)), items_of(g.fit_predict(50)));
}

}  // namespace

// The same run on any number of threads: community_numbers gives fit_predict's
// values, and stops cleanly when its checkpoint says so.
namespace {

using mrvk::Phase;
using mrvk::Progress;
using mrvk::Run_Control;

// Blocks of 40 nodes with most edges inside, some across, repeated edges,
// self-loops, three hubs tied to every 7th node and a tail of isolated nodes:
// ties, long lists and nodes without any.
std::vector<Edge> mixed_edges(std::int32_t n, std::uint32_t seed) {
    constexpr std::int32_t block = 40;
    const std::int32_t linked = n - n / 20;
    std::mt19937 random(seed);
    const auto below = [&random](std::int32_t bound) {
        return static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(bound));
    };
    std::vector<Edge> edges;
    for (std::int32_t u = 0; u < linked; ++u) {
        const std::int32_t start = u / block * block;
        for (int j = 0; j < 3; ++j) edges.emplace_back(u, std::min(linked - 1, start + below(block)));
        if (below(4) == 0) edges.emplace_back(u, below(linked));
        if (below(50) == 0) edges.emplace_back(u, u);
        if (below(30) == 0) edges.push_back(edges[static_cast<std::size_t>(below(static_cast<std::int32_t>(edges.size())))]);
        if (u % 7 == 0) edges.emplace_back(u % 3, u);
    }
    return edges;
}

List map_values(const mrvk::Bucket_List_Map<std::int32_t>& map) {
    List values(map.size());
    for (const auto& e : map) values[static_cast<std::size_t>(e.key)] = e.value;
    return values;
}

Run_Control on_threads(unsigned threads) {
    Run_Control control;
    control.threads = threads;
    return control;
}

struct Graph_Case {
    const char* name;
    std::int32_t nodes;
    std::uint32_t seed;
};

class CommunityNumbers : public ::testing::TestWithParam<Graph_Case> {};

INSTANTIATE_TEST_SUITE_P(Graphs, CommunityNumbers,
                         ::testing::Values(Graph_Case{"one_slice", 6000, 1}, Graph_Case{"several_slices", 100000, 2}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_P(CommunityNumbers, EqualFitPredictsValuesOnAnyNumberOfThreads) {
    const MRVK_Core g(GetParam().nodes, mixed_edges(GetParam().nodes, GetParam().seed));
    for (const std::int32_t max_iter : {50, 2, 1, 0}) {
        const List expected = map_values(g.fit_predict(max_iter));
        // Several communities and several sweeps, or the test shows little.
        ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 100);
        for (const unsigned threads : {1U, 2U, 3U, 8U}) {
            // Below the size where it uses them, community_numbers keeps to
            // one thread; community_numbers_on_threads takes every thread it is given.
            EXPECT_EQ(mrvk::community_numbers(g.graph, max_iter, on_threads(threads)), expected)
                << threads << " threads, max_iter " << max_iter;
            EXPECT_EQ(mrvk::community_numbers_on_threads(g.graph, max_iter, on_threads(threads)), expected)
                << threads << " threads, max_iter " << max_iter;
        }
    }
    EXPECT_TRUE(mrvk::community_numbers(mrvk::Scored_Graph{}, 50).empty());
}

TEST(StrongestFirst, SameOrderOnAnyNumberOfThreads) {
    // Enough nodes for the sort to cut them into slices; few distinct
    // strengths, so most keys tie and stability shows.
    // Then mostly zeros, as a graph of many nodes without edges has.
    std::mt19937 random(9);
    for (const unsigned zero_share : {0U, 7U}) {
        std::vector<double> strength(200000);
        for (double& s : strength) s = random() % 8 < zero_share ? 0.0 : static_cast<double>(random() % 1000) / 8.0;
        const List expected = mrvk::strongest_first(strength);
        for (std::size_t i = 1; i < expected.size(); ++i) {
            const double before = strength[static_cast<std::size_t>(expected[i - 1])];
            const double after = strength[static_cast<std::size_t>(expected[i])];
            ASSERT_TRUE(before > after || (before == after && expected[i - 1] > expected[i])) << i;
        }
        for (const unsigned threads : {2U, 3U, 8U}) {
            EXPECT_EQ(mrvk::strongest_first(strength, on_threads(threads)), expected) << zero_share;
        }
    }
}

struct Stop_Case {
    const char* name;
    Phase phase;
    bool mid_sweep;  // stop inside the last sweep, else at the phase's first report
    unsigned threads;
};

class StoppedRun : public ::testing::TestWithParam<Stop_Case> {};

INSTANTIATE_TEST_SUITE_P(
    Phases, StoppedRun,
    ::testing::Values(Stop_Case{"seed_forest", Phase::seed_forest, false, 1},
                      Stop_Case{"seed_forest_on_threads", Phase::seed_forest, false, 3},
                      Stop_Case{"in_the_last_sweep", Phase::propagation, true, 1},
                      Stop_Case{"in_the_last_sweep_on_threads", Phase::propagation, true, 8},
                      Stop_Case{"propagation_set_up_on_threads", Phase::propagation, false, 3},
                      Stop_Case{"numbering_on_threads", Phase::numbering, false, 2}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_P(StoppedRun, ThrowsInterruptedAndTheNextRunIsRight) {
    const Stop_Case& c = GetParam();
    constexpr std::int32_t n = 100000;
    const MRVK_Core g(n, mixed_edges(n, 3));
    const List expected = map_values(g.fit_predict(50));

    // A sweep reports the visits of every sweep so far, of those of 50
    // sweeps, on the calling thread, so its reports are the same in every
    // run; within a sweep, they are not a whole number of sweeps.
    const auto mid_sweep = [](const Progress& r) {
        return r.phase == Phase::propagation && r.total == 50 * static_cast<std::uint64_t>(n) && r.done % n != 0;
    };
    const auto caller = std::this_thread::get_id();
    std::size_t phase_reports = 0;
    std::size_t sweep_reports = 0;
    Run_Control counting = on_threads(c.threads);
    counting.checkpoint = [&](const Progress& progress) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        if (progress.phase == c.phase) ++phase_reports;
        if (mid_sweep(progress)) ++sweep_reports;
        return true;
    };
    EXPECT_EQ(mrvk::community_numbers_on_threads(g.graph, 50, counting), expected);
    ASSERT_GE(phase_reports, 2u);
    ASSERT_GE(sweep_reports, 2u * 6);  // several reports a sweep, several sweeps

    std::size_t sweep_reports_seen = 0;
    bool stopped = false;
    std::size_t reports_after_stop = 0;
    Run_Control stopping = on_threads(c.threads);
    stopping.checkpoint = [&](const Progress& progress) {
        if (stopped) ++reports_after_stop;
        if (mid_sweep(progress)) ++sweep_reports_seen;
        stopped = stopped || (c.mid_sweep ? sweep_reports_seen == sweep_reports : progress.phase == c.phase);
        return !stopped;
    };
    EXPECT_THROW(mrvk::community_numbers_on_threads(g.graph, 50, stopping), mrvk::Interrupted);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(reports_after_stop, 0u);
    EXPECT_EQ(mrvk::community_numbers_on_threads(g.graph, 50, counting), expected);
}

}  // namespace
