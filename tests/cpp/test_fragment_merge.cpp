// The merge stage on given fragments: fragments of one dense group join,
// cliques joined by single edges stay apart, and the result is numbered
// densely in order of each community's lowest node.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/fragment_merge.hpp"
#include "core/mrvk_core.hpp"

namespace {

using mrvk::Edge;
using mrvk::merge_fragments;
using mrvk::Scored_Graph;

// `count` cliques of `size` nodes, nodes c * size ... (c + 1) * size - 1,
// each joined to the next (the last to the first) by one edge.
std::vector<Edge> ring_of_cliques(std::int32_t count, std::int32_t size) {
    std::vector<Edge> edges;
    for (std::int32_t c = 0; c < count; ++c) {
        for (std::int32_t a = 0; a < size; ++a) {
            for (std::int32_t b = a + 1; b < size; ++b) edges.emplace_back(c * size + a, c * size + b);
        }
        edges.emplace_back(c * size, ((c + 1) % count) * size + 1);
    }
    return edges;
}

std::vector<std::int32_t> clique_numbers(std::int32_t count, std::int32_t size) {
    std::vector<std::int32_t> numbers;
    for (std::int32_t c = 0; c < count; ++c) numbers.insert(numbers.end(), static_cast<std::size_t>(size), c);
    return numbers;
}

TEST(FragmentMerge, CliquesOfARingStayApart) {
    for (const std::int32_t size : {3, 4, 5}) {
        const std::int32_t count = 40;
        const Scored_Graph graph = mrvk::score_graph(count * size, ring_of_cliques(count, size));
        const std::vector<std::int32_t> cliques = clique_numbers(count, size);
        EXPECT_EQ(merge_fragments(graph, cliques), cliques) << "cliques of " << size;
    }
}

TEST(FragmentMerge, PiecesOfACliqueJoin) {
    // Two cliques of 8 joined by one edge, each given as four pieces of two
    // nodes numbered alternately: every piece is tied to the rest of its
    // clique by 12 edges, and the pieces come back as the two cliques.
    const Scored_Graph graph = mrvk::score_graph(16, ring_of_cliques(2, 8));
    const std::vector<std::int32_t> pieces{0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7};
    EXPECT_EQ(merge_fragments(graph, pieces), clique_numbers(2, 8));
}

TEST(FragmentMerge, NumbersInOrderOfTheLowestNode) {
    // Fragments numbered from the second clique up: the result numbers by
    // the lowest node all the same, and isolated nodes stay alone.
    const Scored_Graph graph = mrvk::score_graph(18, ring_of_cliques(2, 8));
    const std::vector<std::int32_t> pieces{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3};
    EXPECT_EQ(merge_fragments(graph, pieces),
              (std::vector<std::int32_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3}));
}

TEST(FragmentMerge, RefusesNumbersThatAreNotOneANodeInRange) {
    const Scored_Graph graph = mrvk::score_graph(3, std::vector<Edge>{{0, 1}, {1, 2}});
    EXPECT_THROW(merge_fragments(graph, {0, 0}), std::invalid_argument);
    EXPECT_THROW(merge_fragments(graph, {0, 3, 3}), std::invalid_argument);
    EXPECT_THROW(merge_fragments(graph, {0, -1, 1}), std::invalid_argument);
    EXPECT_EQ(merge_fragments(mrvk::score_graph(0, std::vector<Edge>{}), {}), std::vector<std::int32_t>{});
}

}  // namespace
