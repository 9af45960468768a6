// Construction with edge weights: every adjacency entry's score is its
// overlap times its own pair's weight, and the strengths and the threshold
// sum the scaled scores in the orders of the unweighted graph. Compared bit
// for bit with hand-computed doubles and with a plain reading; weights all
// 1.0 give the unweighted graph on any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/construction.hpp"
#include "core/mrvk_core.hpp"
#include "scored_graphs.hpp"

namespace {

using mrvk::Edge;
using mrvk::Run_Control;
using mrvk::Scored_Graph;
using mrvk::Weight_Span;
using mrvk::test::plain_overlap;
using mrvk::test::scored;
using mrvk::test::on_threads;
using mrvk::test::threaded_test_edges;
using mrvk::test::threaded_test_nodes;

// score_graph on `threads` threads, each taking as little as one entry.
Scored_Graph weighted(std::int32_t n, const std::vector<Edge>& edges, const std::vector<double>& weights,
                      unsigned threads = 1) {
    return mrvk::score_graph(n, edges, on_threads(threads), 1, Weight_Span(weights));
}

std::vector<double> scores_of(const Scored_Graph& g, std::int32_t x) {
    return {g.edge_weight.begin() + static_cast<std::ptrdiff_t>(g.adjacency.begin_of(x)),
            g.edge_weight.begin() + static_cast<std::ptrdiff_t>(g.adjacency.end_of(x))};
}

void expect_same_graph(const Scored_Graph& a, const Scored_Graph& b);
std::vector<double> random_weights(std::mt19937& rng, std::size_t m);

// Expected values are the worked doubles: the overlaps of the unweighted
// examples (1/4, 1/5, 1/7, 1) times the weights in the unit of the largest,
// rounded once, and the threshold from a separate step-by-step evaluation of
// its formula.
TEST(WeightedScores, ScaleEachEntryByItsPairsWeight) {
    // Path 0-1-2-3: overlaps 0.25, 0.2, 0.25; weights 1/2, 1/8 and 1 of the largest.
    const Scored_Graph path = weighted(4, {{0, 1}, {1, 2}, {2, 3}}, {2.0, 0.5, 4.0});
    EXPECT_EQ(scores_of(path, 1), (std::vector<double>{0.125, 0.025}));
    EXPECT_EQ(scores_of(path, 2), (std::vector<double>{0.025, 0.25}));
    EXPECT_EQ(path.strength, (std::vector<double>{0.125, 0.15, 0.275, 0.25}));
    EXPECT_EQ(path.merge_threshold, 0x1.6f0e13b89b82ap-3);

    // A self-loop scores its weight at both of its entries.
    const Scored_Graph loop = weighted(1, {{0, 0}}, {3.0});
    EXPECT_EQ(scores_of(loop, 0), (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(loop.strength, std::vector<double>{2.0});
    EXPECT_EQ(loop.merge_threshold, 1.0);
}

// Each copy of an edge is an entry of its own with its own pair's weight,
// and a list holds the copies of one edge in pair order: the strength adds
// them in that order (another order gives other bits here).
TEST(WeightedScores, RepeatedEdgesAddTheirWeightsInPairOrder) {
    const Scored_Graph g = weighted(2, {{0, 1}, {1, 0}, {0, 1}}, {0.05, 0.2, 1.0});
    const std::vector<double> copies{0x1.d41d41d41d41dp-8, 0x1.d41d41d41d41dp-6, 0x1.2492492492492p-3};
    EXPECT_EQ(scores_of(g, 0), copies);
    EXPECT_EQ(scores_of(g, 1), copies);
    EXPECT_EQ(g.strength, (std::vector<double>{0x1.6db6db6db6db6p-3, 0x1.6db6db6db6db6p-3}));
    EXPECT_NE(g.strength[0], (copies[0] + copies[2]) + copies[1]);
    EXPECT_EQ(g.merge_threshold, 0.09719764027672317);
}

// Weights count in the unit of the largest: a factor that is a power of two
// gives the same graph bit for bit, at the ends of the double range too,
// where the scores themselves would overflow or round to zero; weights
// further apart than the range never score 0.
TEST(WeightedScores, CountInTheUnitOfTheLargestWeight) {
    std::mt19937 rng(5);
    const auto edges = threaded_test_edges(4);
    const auto weights = random_weights(rng, edges.size());
    const Scored_Graph given = weighted(threaded_test_nodes, edges, weights);
    for (const int power : {-1000, -40, 1, 7, 1000}) {
        std::vector<double> scaled;
        for (const double w : weights) scaled.push_back(std::ldexp(w, power));
        expect_same_graph(weighted(threaded_test_nodes, edges, scaled), given);
    }
    const Scored_Graph apart = weighted(3, {{0, 1}, {1, 2}}, {std::numeric_limits<double>::max(), 5e-324});
    EXPECT_EQ(scores_of(apart, 1), (std::vector<double>{0.25, std::numeric_limits<double>::min() / 4.0}));
    EXPECT_GT(scores_of(apart, 1)[1], 0.0);
}

// The weighted graph read the plain way: every node's entries as (neighbour,
// pair) in ascending order, one merge of the neighbour lists per entry, and
// the sums in list and pair order.
void expect_plain_weighted_scores(const Scored_Graph& g, std::int32_t n, const std::vector<Edge>& edges,
                                  const std::vector<double>& weights) {
    const auto nn = static_cast<std::size_t>(n);
    std::vector<std::vector<std::pair<std::int32_t, std::size_t>>> entries(nn);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        entries[static_cast<std::size_t>(edges[i].first)].emplace_back(edges[i].second, i);
        entries[static_cast<std::size_t>(edges[i].second)].emplace_back(edges[i].first, i);
    }
    std::vector<std::vector<std::int32_t>> neighbours(nn);
    for (std::size_t x = 0; x < nn; ++x) {
        std::sort(entries[x].begin(), entries[x].end());
        for (const auto& entry : entries[x]) neighbours[x].push_back(entry.first);
    }
    const auto overlap = [&](std::size_t u, std::size_t v) { return plain_overlap(neighbours[u], neighbours[v]); };
    const double largest = weights.empty() ? 1.0 : *std::max_element(weights.begin(), weights.end());
    const auto unit = [&](std::size_t pair) {
        return std::max(weights[pair] / largest, std::numeric_limits<double>::min());
    };
    for (std::size_t x = 0; x < nn; ++x) {
        double s = 0.0;
        std::vector<double> want;
        for (const auto& [y, pair] : entries[x]) {
            want.push_back(overlap(x, static_cast<std::size_t>(y)) * unit(pair));
            s += want.back();
        }
        ASSERT_EQ(scores_of(g, static_cast<std::int32_t>(x)), want) << "node " << x;
        ASSERT_EQ(g.strength[x], s) << "node " << x;
    }
    if (edges.empty()) return;
    const auto m = static_cast<double>(edges.size());
    double sum = 0.0, squares = 0.0;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        sum += overlap(static_cast<std::size_t>(edges[i].first), static_cast<std::size_t>(edges[i].second)) * unit(i);
    }
    const double mean = sum / m;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const double w =
            overlap(static_cast<std::size_t>(edges[i].first), static_cast<std::size_t>(edges[i].second)) * unit(i);
        squares += w * w;
    }
    double var = squares / m - mean * mean;
    if (!(var > 0.0)) var = 0.0;
    const double sd = std::sqrt(var);
    EXPECT_EQ(g.merge_threshold, (1.0 - std::exp(-(sd / mean))) * sd + mean);
}

std::vector<double> random_weights(std::mt19937& rng, std::size_t m) {
    // Spread over six orders of magnitude, so sums in another order round
    // differently.
    std::uniform_real_distribution<double> exponent(-3.0, 3.0);
    std::vector<double> weights;
    for (std::size_t i = 0; i < m; ++i) weights.push_back(std::pow(10.0, exponent(rng)));
    return weights;
}

class WeightedConstruction : public ::testing::TestWithParam<unsigned> {};

INSTANTIATE_TEST_SUITE_P(Threads, WeightedConstruction, ::testing::Values(1U, 2U, 3U, 8U),
                         [](const auto& test) { return std::to_string(test.param) + "_threads"; });

// Every double of the graph, compared bit for bit.
void expect_same_graph(const Scored_Graph& a, const Scored_Graph& b) {
    EXPECT_EQ(a.adjacency.offsets, b.adjacency.offsets);
    EXPECT_TRUE(a.adjacency.targets == b.adjacency.targets);
    EXPECT_TRUE(a.edge_weight == b.edge_weight);
    EXPECT_EQ(a.strength, b.strength);
    EXPECT_EQ(a.merge_threshold, b.merge_threshold);
}

TEST_P(WeightedConstruction, UnitWeightsGiveTheUnweightedGraph) {
    for (const std::uint32_t seed : {1U, 2U}) {
        const auto edges = threaded_test_edges(seed);
        const Scored_Graph unit = weighted(threaded_test_nodes, edges, std::vector<double>(edges.size(), 1.0), GetParam());
        expect_same_graph(unit, scored(threaded_test_nodes, edges));
        const std::vector<std::int32_t> numbers = mrvk::community_numbers(unit, 50, on_threads(GetParam()));
        EXPECT_EQ(numbers, mrvk::community_numbers(scored(threaded_test_nodes, edges), 50, Run_Control{}));
    }
}

// Hubs, dense lists, repeats and self-loops, with weights of every size:
// the plain reading on one thread, its bits on any number.
TEST_P(WeightedConstruction, GivesThePlainWeightedScoresOnAnyNumberOfThreads) {
    std::mt19937 rng(24);
    const auto edges = threaded_test_edges(3);
    const auto weights = random_weights(rng, edges.size());
    const Scored_Graph g = weighted(threaded_test_nodes, edges, weights, GetParam());
    if (GetParam() == 1) {
        expect_plain_weighted_scores(g, threaded_test_nodes, edges, weights);
    } else {
        expect_same_graph(g, weighted(threaded_test_nodes, edges, weights, 1));
    }
}

TEST(WeightedConstruction, GivesThePlainWeightedScoresOnSmallMultigraphs) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const std::int32_t n = 1 + static_cast<std::int32_t>(rng() % 30);
        std::vector<Edge> edges;
        for (std::size_t i = rng() % 120; i > 0; --i) {
            const auto u = static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(n));
            const auto v = i % 6 == 0 ? u : static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(n));
            edges.emplace_back(u, v);
            if (i % 4 == 0) edges.emplace_back(v, u);
        }
        const auto weights = random_weights(rng, edges.size());
        ASSERT_NO_FATAL_FAILURE(expect_plain_weighted_scores(weighted(n, edges, weights), n, edges, weights))
            << "round " << round;
    }
}

template <class Error>
std::string message_of(std::int32_t n, const std::vector<Edge>& edges, const std::vector<double>& weights,
                       unsigned threads = 1) {
    try {
        (void)weighted(n, edges, weights, threads);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(WeightErrors, NameTheFirstWeightThatIsNotFiniteAndPositive) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::vector<Edge> path{{0, 1}, {1, 2}, {2, 3}};
    for (const auto& [bad, text] : std::vector<std::tuple<double, std::string>>{
             {0.0, "0.0"}, {-0.0, "-0.0"}, {-2.5, "-2.5"}, {inf, "inf"}, {-inf, "-inf"},
             {std::numeric_limits<double>::quiet_NaN(), "nan"}, {-1e300, "-1e+300"}}) {
        EXPECT_EQ(message_of<std::invalid_argument>(4, path, {1.0, bad, 1.0}),
                  "edge 1 has weight " + text + "; weights must be finite and greater than 0");
    }
    // The smallest positive double is a weight like any other.
    EXPECT_EQ(message_of<std::invalid_argument>(4, path, {1.0, 5e-324, 1.0}), "no error");
    EXPECT_EQ(message_of<std::invalid_argument>(4, path, {1.0, 1.0}),
              "weights hold 2 values for 3 edges; give one weight per edge");
    EXPECT_EQ(message_of<std::invalid_argument>(4, {}, {1.0}), "weights hold 1 values for 0 edges; give one weight per edge");
}

TEST_P(WeightedConstruction, NamesTheFirstBadWeightOnAnyNumberOfThreads) {
    const auto edges = threaded_test_edges(4);
    std::vector<double> weights(edges.size(), 0.5);
    weights[edges.size() - 3] = -1.0;
    weights[75000] = 0.0;
    weights[70001] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(message_of<std::invalid_argument>(threaded_test_nodes, edges, weights, GetParam()),
              "edge 70001 has weight nan; weights must be finite and greater than 0");
}

// Another thread may write the weights while construction reads them: wrong
// results or an error then, never a NaN let through to the order of the
// nodes or an access out of bounds.
TEST_P(WeightedConstruction, SurvivesWeightsChangedWhileTheyAreRead) {
    const auto edges = threaded_test_edges(5);
    std::size_t total_calls = 0;
    Run_Control control = on_threads(GetParam());
    control.checkpoint = [&](const mrvk::Progress&) { return ++total_calls > 0; };
    std::vector<double> weights(edges.size(), 2.0);
    (void)mrvk::score_graph(threaded_test_nodes, edges, control, 1, Weight_Span(weights));
    std::size_t refused = 0;
    for (std::size_t change_at = 1; change_at < total_calls; change_at += std::max<std::size_t>(1, total_calls / 12)) {
        std::vector<double> changing(edges.size(), 2.0);
        std::size_t calls = 0;
        control.checkpoint = [&](const mrvk::Progress&) {
            if (++calls == change_at) {
                for (std::size_t i = 0; i < changing.size(); i += 97) {
                    __atomic_store_n(reinterpret_cast<std::uint64_t*>(&changing[i]), 0x7ff8000000000000ULL,
                                     __ATOMIC_RELAXED);
                }
            }
            return true;
        };
        try {
            const Scored_Graph g = mrvk::score_graph(threaded_test_nodes, edges, control, 1, Weight_Span(changing));
            for (const double s : g.strength) ASSERT_FALSE(std::isnan(s)) << "change at call " << change_at;
        } catch (const std::invalid_argument&) {
            ++refused;  // changed before the check
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "the weights changed while they were read");
            ++refused;
        }
    }
    EXPECT_GT(refused, 0U);
}

}  // namespace
