// Construction of the scored graph: adjacency, degrees, edge weights, strengths and
// the merge threshold, compared bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/construction.hpp"
#include "scored_graphs.hpp"

namespace {

using mrvk::Edge;
using mrvk::Scored_Graph;
using mrvk::test::scored;
using mrvk::weight_between;
using List = std::vector<std::int32_t>;

List list_of(const Scored_Graph& g, std::int32_t x) {
    const auto a = g.adjacency[x];
    return {a.begin(), a.end()};
}

// The weights, strengths and threshold computed the plain way: one merge per
// input pair, weights kept per (node, neighbour) in a map, sums in the order
// the pairs and lists give.
struct Plain_Scores {
    std::vector<std::map<std::int32_t, double>> weight;
    std::vector<double> strength;
    double threshold = 0.0;
};

Plain_Scores plain_scores(std::int32_t n, const std::vector<Edge>& edges) {
    const auto nn = static_cast<std::size_t>(n);
    std::vector<List> adj(nn);
    for (const auto& [u, v] : edges) {
        adj[static_cast<std::size_t>(u)].push_back(v);
        adj[static_cast<std::size_t>(v)].push_back(u);
    }
    for (auto& a : adj) std::sort(a.begin(), a.end());
    Plain_Scores s;
    s.weight.resize(nn);
    std::vector<double> pair_weights;
    for (const auto& [u, v] : edges) {
        const double w = mrvk::test::plain_overlap(adj[static_cast<std::size_t>(u)], adj[static_cast<std::size_t>(v)]);
        s.weight[static_cast<std::size_t>(u)][v] = w;
        s.weight[static_cast<std::size_t>(v)][u] = w;
        pair_weights.push_back(w);
    }
    for (std::size_t x = 0; x < nn; ++x) {
        double t = 0.0;
        for (const auto y : adj[x]) t += s.weight[x][y];
        s.strength.push_back(t);
    }
    if (pair_weights.empty()) return s;
    const double m = static_cast<double>(pair_weights.size());
    double sum = 0.0, squares = 0.0;
    for (const double w : pair_weights) sum += w;
    const double mean = sum / m;
    for (const double w : pair_weights) squares += w * w;
    double var = squares / m - mean * mean;
    if (!(var > 0.0)) var = 0.0;
    const double sd = std::sqrt(var);
    s.threshold = (1.0 - std::exp(-(sd / mean))) * sd + mean;
    return s;
}

std::vector<Edge> random_multigraph(std::mt19937& rng, std::int32_t n, std::size_t m) {
    std::uniform_int_distribution<std::int32_t> node(0, n - 1);
    std::vector<Edge> edges;
    for (std::size_t i = 0; i < m; ++i) {
        const auto u = node(rng);
        // Self-loops and repeated pairs are common on purpose.
        const auto v = (i % 7 == 0) ? u : (i % 5 == 0 && !edges.empty()) ? edges.back().second : node(rng);
        edges.emplace_back(u, v);
    }
    return edges;
}

TEST(GraphConstruction, NullGraph) {
    const Scored_Graph g = scored(0, {});
    EXPECT_EQ(g.node_count, 0);
    EXPECT_EQ(g.edge_count, 0);
    EXPECT_TRUE(g.degree.empty());
    EXPECT_TRUE(g.strength.empty());
    EXPECT_TRUE(g.adjacency.targets.empty());
    EXPECT_EQ(g.merge_threshold, 0.0);
}

TEST(GraphConstruction, NodesWithoutEdgesAreStillNodes) {
    const Scored_Graph g = scored(5, {{3, 4}});
    EXPECT_EQ(g.node_count, 5);
    for (std::int32_t x = 0; x < 3; ++x) {
        EXPECT_TRUE(g.adjacency[x].empty());
        EXPECT_EQ(g.degree[static_cast<std::size_t>(x)], 0);
        EXPECT_EQ(g.strength[static_cast<std::size_t>(x)], 0.0);
    }
    EXPECT_EQ(list_of(g, 3), List{4});
}

TEST(GraphConstruction, ListsAreSortedWithDuplicatesAndLoopsKept) {
    const Scored_Graph sorted = scored(3, {{2, 0}, {0, 1}});
    EXPECT_EQ(list_of(sorted, 0), (List{1, 2}));
    EXPECT_EQ(list_of(sorted, 1), List{0});
    EXPECT_EQ(list_of(sorted, 2), List{0});
    EXPECT_EQ(sorted.degree, (List{2, 1, 1}));

    const Scored_Graph loop = scored(1, {{0, 0}});
    EXPECT_EQ(list_of(loop, 0), (List{0, 0}));
    EXPECT_EQ(loop.degree, List{2});

    const Scored_Graph repeated = scored(2, {{0, 1}, {0, 1}, {1, 0}});
    EXPECT_EQ(list_of(repeated, 0), (List{1, 1, 1}));
    EXPECT_EQ(list_of(repeated, 1), (List{0, 0, 0}));
    EXPECT_EQ(repeated.degree, (List{3, 3}));
    EXPECT_EQ(repeated.edge_count, 3);
}

struct Scored_Case {
    std::string name;
    std::int32_t n;
    std::vector<Edge> edges;
    std::vector<double> strength;
    double threshold;
};

class ScoredGraphs : public ::testing::TestWithParam<Scored_Case> {};

// Expected values come from exact rational arithmetic rounded once, or from a
// separate step-by-step evaluation of the threshold formula.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ScoredGraphs,
    ::testing::Values(
        Scored_Case{"single_edge", 2, {{0, 1}}, {1.0 / 3, 1.0 / 3}, 1.0 / 3},
        Scored_Case{"triangle", 3, {{0, 1}, {1, 2}, {2, 0}}, {1.0, 1.0, 1.0}, 0.5},
        Scored_Case{"path", 4, {{0, 1}, {1, 2}, {2, 3}}, {0.25, 0.45, 0.45, 0.25}, 0x1.e2813164480d4p-3},
        Scored_Case{"self_loop", 1, {{0, 0}}, {2.0}, 1.0},
        Scored_Case{"self_loop_and_edge", 3, {{0, 0}, {0, 1}}, {2.5, 0.5, 0.0}, 0x1.a448b3b743457p-1},
        Scored_Case{"repeated_edge", 2, {{0, 1}, {0, 1}, {1, 0}},
                    {0.42857142857142855, 0.42857142857142855}, 1.0 / 7},
        // All weights are 0.2, but the mean rounds one unit above them and the
        // variance comes out negative; it is clamped, so the threshold is the mean.
        Scored_Case{"star_with_clamped_variance", 4, {{0, 1}, {0, 2}, {0, 3}},
                    {0.6000000000000001, 0.2, 0.2, 0.2}, 0.20000000000000004},
        // Nodes 2 and 3 have the same true strength but differ in the last
        // bit, because their weights are added in a different order.
        Scored_Case{"two_triangles_and_bridge", 6, {{0, 1}, {1, 2}, {0, 2}, {2, 3}, {3, 4}, {4, 5}, {3, 5}},
                    {0.9, 0.9, 0.9428571428571428, 0.942857142857143, 0.9, 0.9}, 0x1.ad1a01548b24cp-2}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_P(ScoredGraphs, StrengthsAndThresholdAreExact) {
    const auto& c = GetParam();
    const Scored_Graph g = scored(c.n, c.edges);
    EXPECT_EQ(g.strength, c.strength);
    EXPECT_EQ(g.merge_threshold, c.threshold);
    EXPECT_EQ(g.merge_threshold, plain_scores(c.n, c.edges).threshold);
}

TEST(EdgeWeights, MatchTheWorkedExamples) {
    const Scored_Graph path = scored(4, {{0, 1}, {1, 2}, {2, 3}});
    EXPECT_EQ(weight_between(path, 0, 1), 0.25);
    EXPECT_EQ(weight_between(path, 2, 1), 0.2);
    EXPECT_EQ(weight_between(path, 3, 2), 0.25);
    EXPECT_NEAR(path.merge_threshold, 0.23559797847, 1e-11);

    const Scored_Graph loop = scored(3, {{0, 0}, {0, 1}});
    EXPECT_EQ(weight_between(loop, 0, 0), 1.0);
    EXPECT_EQ(weight_between(loop, 1, 0), 0.5);  // 0 is a common neighbour through the loop
    EXPECT_NEAR(loop.merge_threshold, 0.82086717236, 1e-11);

    // Common neighbours are counted as a multiset: for the last pair the lists
    // are [1, 2, 2] and [0, 2, 2, 2], sharing two copies of 2.
    const Scored_Graph multi = scored(3, {{0, 2}, {0, 2}, {1, 2}, {1, 2}, {1, 2}, {0, 1}});
    EXPECT_EQ(weight_between(multi, 0, 1), 0.5);

    const Scored_Graph repeated = scored(2, {{0, 1}, {0, 1}, {1, 0}});
    EXPECT_EQ(weight_between(repeated, 0, 1), 0.14285714285714285);
    for (const double w : repeated.edge_weight) EXPECT_EQ(w, 0.14285714285714285);

    EXPECT_THROW((void)weight_between(path, 0, 2), std::out_of_range);
}

TEST(EdgeWeights, AgreeWithOneMergePerPairOnRandomMultigraphs) {
    std::mt19937 rng(20261214);
    for (int round = 0; round < 40; ++round) {
        const std::int32_t n = 1 + static_cast<std::int32_t>(rng() % 60);
        const auto edges = random_multigraph(rng, n, rng() % 300);
        const Scored_Graph g = scored(n, edges);
        const auto plain = plain_scores(n, edges);
        for (std::int32_t x = 0; x < n; ++x) {
            const auto xs = static_cast<std::size_t>(x);
            ASSERT_EQ(static_cast<std::size_t>(g.degree[xs]), g.adjacency[x].size());
            ASSERT_TRUE(std::is_sorted(g.adjacency[x].begin(), g.adjacency[x].end()));
            for (std::size_t k = g.adjacency.begin_of(x); k < g.adjacency.end_of(x); ++k) {
                ASSERT_EQ(g.edge_weight[k], plain.weight[xs].at(g.adjacency.targets[k])) << "round " << round;
            }
        }
        ASSERT_EQ(g.strength, plain.strength) << "round " << round;
        ASSERT_EQ(g.merge_threshold, plain.threshold) << "round " << round;
    }
}

void expect_plain_scores(std::int32_t n, const std::vector<Edge>& edges) {
    const Scored_Graph g = scored(n, edges);
    const auto plain = plain_scores(n, edges);
    for (std::int32_t x = 0; x < n; ++x) {
        for (std::size_t k = g.adjacency.begin_of(x); k < g.adjacency.end_of(x); ++k) {
            ASSERT_EQ(g.edge_weight[k], plain.weight[static_cast<std::size_t>(x)].at(g.adjacency.targets[k]))
                << "node " << x << ", entry " << g.adjacency.targets[k];
        }
    }
    EXPECT_EQ(g.strength, plain.strength);
    EXPECT_EQ(g.merge_threshold, plain.threshold);
}

TEST(EdgeWeights, AgreeWithOneMergePerPairAroundHubs) {
    // Hubs far larger than their neighbours, joined to each other, with
    // repeated spokes and loops: edges at a hub are scored from the hub.
    std::mt19937 rng(99);
    const std::int32_t n = 400;
    std::vector<Edge> edges;
    for (std::int32_t hub : {0, 1, 2}) {
        for (std::int32_t leaf = 3; leaf < n; ++leaf) {
            if (rng() % 3 != 0) edges.emplace_back(leaf, hub);
            if (rng() % 17 == 0) edges.emplace_back(hub, leaf);
        }
        edges.emplace_back(hub, hub);
    }
    edges.emplace_back(0, 1);
    edges.emplace_back(1, 2);
    auto more = random_multigraph(rng, n, 300);
    edges.insert(edges.end(), more.begin(), more.end());
    expect_plain_scores(n, edges);
}

TEST(EdgeWeights, AgreeWithOneMergePerPairOnDenseLists) {
    // A near-complete graph (dense lists of equal and of unequal lengths), and
    // in a larger sparse graph a closely numbered clique whose lists hold a
    // repeated pair, a self-loop and a far neighbour, next to long lists that
    // are not dense.
    std::mt19937 rng(5);
    std::vector<Edge> near_complete;
    for (std::int32_t u = 0; u < 90; ++u) {
        for (std::int32_t v = u + 1; v < 90; ++v) {
            if ((u * 7 + v) % 11 != 0) near_complete.emplace_back(v, u);
        }
    }
    expect_plain_scores(90, near_complete);

    const std::int32_t n = 3000;
    std::vector<Edge> edges = random_multigraph(rng, n, 4000);
    for (std::int32_t u = 1200; u < 1300; ++u) {
        for (std::int32_t v = u + 1; v < 1300; ++v) edges.emplace_back(u, v);
    }
    edges.insert(edges.end(), {{1210, 1250}, {1220, 1220}, {1290, 2900}});
    for (std::int32_t leaf = 0; leaf < n; leaf += 37) edges.emplace_back(leaf, 1234);
    for (std::int32_t leaf = 0; leaf < n; leaf += 41) edges.emplace_back(2500, leaf);
    expect_plain_scores(n, edges);
}

TEST(EdgeWeights, DoNotDependOnPairOrderOrOrientation) {
    std::mt19937 rng(7);
    auto edges = random_multigraph(rng, 40, 200);
    const Scored_Graph original = scored(40, edges);
    std::shuffle(edges.begin(), edges.end(), rng);
    for (auto& e : edges) {
        if (rng() % 2) std::swap(e.first, e.second);
    }
    const Scored_Graph reordered = scored(40, edges);
    EXPECT_EQ(reordered.adjacency.targets, original.adjacency.targets);
    EXPECT_EQ(reordered.edge_weight, original.edge_weight);
    EXPECT_EQ(reordered.strength, original.strength);
}

template <class Error>
std::string message_of(std::int32_t n, const std::vector<Edge>& edges) {
    try {
        const Scored_Graph g = scored(n, edges);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(ConstructionErrors, NegativeCountComesFirst) {
    EXPECT_EQ(message_of<std::length_error>(-1, {}), "vector too long");
    EXPECT_EQ(message_of<std::length_error>(-1, {{0, 1}, {5, 9}}), "vector too long");
    EXPECT_EQ(message_of<std::length_error>(std::numeric_limits<std::int32_t>::min(), {}), "vector too long");
}

TEST(ConstructionErrors, EndpointOutsideTheGraphNamesTheFirstBadPair) {
    EXPECT_EQ(message_of<std::out_of_range>(6, {{0, 1}, {1, 2}, {2, 3}, {5, 9}, {7, 0}}),
              "edge 3 (5, 9) has an endpoint outside [0, 6)");
    EXPECT_EQ(message_of<std::out_of_range>(2, {{-1, 0}}), "edge 0 (-1, 0) has an endpoint outside [0, 2)");
    EXPECT_EQ(message_of<std::out_of_range>(2, {{0, 1}, {1, 2}}), "edge 1 (1, 2) has an endpoint outside [0, 2)");
    EXPECT_EQ(message_of<std::out_of_range>(0, {{0, 0}}), "edge 0 (0, 0) has an endpoint outside [0, 0)");
}

}  // namespace

namespace {

using mrvk::Edge_Span;
using mrvk::Run_Control;
using mrvk::test::on_threads;
using mrvk::test::threaded_test_edges;
using mrvk::test::threaded_test_nodes;

// Every field, doubles compared bit for bit (EXPECT_EQ on doubles is exact).
void expect_same_graph(const Scored_Graph& a, const Scored_Graph& b) {
    EXPECT_EQ(a.node_count, b.node_count);
    EXPECT_EQ(a.edge_count, b.edge_count);
    EXPECT_EQ(a.adjacency.offsets, b.adjacency.offsets);
    EXPECT_TRUE(a.adjacency.targets == b.adjacency.targets);
    EXPECT_EQ(a.degree, b.degree);
    EXPECT_TRUE(a.edge_weight == b.edge_weight);
    EXPECT_EQ(a.strength, b.strength);
    EXPECT_EQ(a.merge_threshold, b.merge_threshold);
}

class ThreadedConstruction : public ::testing::TestWithParam<unsigned> {};

INSTANTIATE_TEST_SUITE_P(Threads, ThreadedConstruction, ::testing::Values(1U, 2U, 3U, 8U),
                         [](const auto& test) { return std::to_string(test.param) + "_threads"; });

// The sort, the scoring and the sums cut their work into slices fixed by the
// sizes alone; any number of threads gives the bits of the plain reading.
TEST_P(ThreadedConstruction, GivesTheScoresOfOneMergePerPair) {
    for (const std::uint32_t seed : {1U, 2U}) {
        const auto edges = threaded_test_edges(seed);
        const Scored_Graph g = mrvk::score_graph(threaded_test_nodes, edges, on_threads(GetParam()), 1);
        if (GetParam() == 1) {
            ASSERT_NO_FATAL_FAILURE(expect_plain_scores(threaded_test_nodes, edges));
        } else {
            expect_same_graph(g, scored(threaded_test_nodes, edges));
        }
        EXPECT_EQ(g.degree[500], 0);
        EXPECT_EQ(g.strength[threaded_test_nodes - 1], 0.0);
    }
}

// An (m, 2) array read in place gives what the same pairs give.
TEST_P(ThreadedConstruction, ReadsAnArrayOfEndsInPlace) {
    const auto edges = threaded_test_edges(3);
    std::vector<std::int32_t> ends;
    for (const auto& [u, v] : edges) ends.insert(ends.end(), {u, v});
    const Scored_Graph from_array =
        mrvk::score_graph(threaded_test_nodes, Edge_Span(ends.data(), edges.size()), on_threads(GetParam()), 1);
    expect_same_graph(from_array, scored(threaded_test_nodes, edges));
}

TEST_P(ThreadedConstruction, NamesTheFirstBadPairOnAnyNumberOfThreads) {
    auto edges = threaded_test_edges(4);
    edges[edges.size() - 10] = {5, threaded_test_nodes};
    edges[70000] = {-3, 2};
    edges[60000] = {threaded_test_nodes + 1, 2};
    try {
        (void)mrvk::score_graph(threaded_test_nodes, edges, on_threads(GetParam()), 1);
        FAIL() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "edge 60000 (8001, 2) has an endpoint outside [0, 8000)");
    }
}

// A checkpoint that says stop ends construction with Interrupted on the
// calling thread, whichever pass it lands in; the sanitizers see that
// nothing built is left behind.
TEST_P(ThreadedConstruction, StopsWhenTheCheckpointSaysSo) {
    const auto edges = threaded_test_edges(5);
    Run_Control control = on_threads(GetParam());
    const auto caller = std::this_thread::get_id();
    std::size_t calls = 0;
    bool other_thread = false;
    std::uint64_t share = 0;  // of the whole construction, which never goes back
    control.checkpoint = [&](const mrvk::Progress& progress) {
        other_thread = other_thread || std::this_thread::get_id() != caller;
        EXPECT_EQ(progress.phase, mrvk::Phase::construction);
        EXPECT_LE(progress.done, progress.total);
        EXPECT_EQ(progress.total, 1000U);
        EXPECT_GE(progress.done, share);
        share = progress.done;
        ++calls;
        return true;
    };
    const Scored_Graph g = mrvk::score_graph(threaded_test_nodes, edges, control, 1);
    EXPECT_FALSE(other_thread);
    EXPECT_GT(share, 0U);
    const std::size_t total_calls = calls;
    ASSERT_GE(total_calls, 8U);  // every pass reports
    // With threads the calling thread runs a varying share of the slices,
    // so a run may end before the call that says stop; one that gets it stops.
    for (std::size_t stop_at = 1; stop_at <= total_calls; stop_at += total_calls / 9) {
        calls = 0;
        bool said_stop = false;
        control.checkpoint = [&](const mrvk::Progress&) {
            said_stop = said_stop || ++calls >= stop_at;
            return !said_stop;
        };
        try {
            (void)mrvk::score_graph(threaded_test_nodes, edges, control, 1);
            EXPECT_FALSE(said_stop) << "went on after a stop at call " << stop_at;
        } catch (const mrvk::Interrupted&) {
            EXPECT_TRUE(said_stop);
        }
    }
    EXPECT_EQ(g.node_count, threaded_test_nodes);
}

// Another thread may write the caller's array while construction reads it:
// wrong results or an error then, but never an access out of bounds (which
// the sanitizers would catch). The checkpoint changes ends between and
// within passes, to nodes outside the graph and to nodes elsewhere in it.
TEST_P(ThreadedConstruction, SurvivesAnArrayChangedWhileItIsRead) {
    const auto edges = threaded_test_edges(6);
    std::vector<std::int32_t> original;
    for (const auto& [u, v] : edges) original.insert(original.end(), {u, v});
    const Edge_Span span_of_ends(original.data(), edges.size());
    std::size_t total_calls = 0;
    Run_Control control = on_threads(GetParam());
    control.checkpoint = [&](const mrvk::Progress&) { return ++total_calls > 0; };
    (void)mrvk::score_graph(threaded_test_nodes, span_of_ends, control, 1);

    std::mt19937 rng(GetParam());
    std::size_t changes_seen = 0;
    // The edges are read in the first two passes, a few slices each.
    std::vector<std::size_t> change_points;
    for (std::size_t at = 1; at < std::min<std::size_t>(total_calls, 10); ++at) change_points.push_back(at);
    change_points.push_back(total_calls / 2);
    for (const std::int32_t replacement : {threaded_test_nodes, 0}) {
        for (const std::size_t change_at : change_points) {
            std::vector<std::int32_t> ends = original;
            std::size_t calls = 0;
            control.checkpoint = [&](const mrvk::Progress&) {
                if (++calls == change_at) {
                    for (int j = 0; j < 50; ++j) __atomic_store_n(&ends[rng() % ends.size()], replacement, __ATOMIC_RELAXED);
                }
                return true;
            };
            try {
                const Scored_Graph g =
                    mrvk::score_graph(threaded_test_nodes, Edge_Span(ends.data(), edges.size()), control, 1);
                ASSERT_EQ(g.adjacency.offsets.back(), g.adjacency.targets.size());
                for (std::int32_t x = 0; x < threaded_test_nodes; ++x) {
                    const auto list = g.adjacency[x];
                    ASSERT_TRUE(std::is_sorted(list.begin(), list.end()));
                    ASSERT_TRUE(list.empty() || (list.front() >= 0 && list.back() < threaded_test_nodes));
                }
            } catch (const std::runtime_error&) {  // the change was seen
                ++changes_seen;
            } catch (const std::out_of_range&) {  // a bad end read before the first pair was placed
            }
        }
    }
    EXPECT_GT(changes_seen, 0U);
}

}  // namespace
