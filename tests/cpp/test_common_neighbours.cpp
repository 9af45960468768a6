// The methods of counting common neighbours, each against one plain merge,
// on lists chosen where they most easily drift: repeats, a node's own index,
// values at word boundaries, dense spans and very unequal lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/common_neighbours.hpp"

namespace {

using List = std::vector<std::int32_t>;

// Reference count for sorted lists: a two-pointer merge steps past the smaller value and, on a
// match, counts one and steps both, so repeats pair off one for one. For {1, 2, 2, 5, 5, 5}
// against {0, 2, 2, 2, 5, 7}, the two 2s match twice and the 5 once, giving 3.
std::int32_t merge_count(const List& a, const List& b) {
    std::size_t i = 0, j = 0;
    std::int32_t c = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) ++i;
        else if (b[j] < a[i]) ++j;
        else { ++c; ++i; ++j; }
    }
    return c;
}

// Values from `from` up to but not including `to`, `step` apart, in ascending order, and empty
// when from >= to. range_list(0, 5000, 3) gives 1667 values, 0 to 4998.
List range_list(std::int32_t from, std::int32_t to, std::int32_t step = 1) {
    List out;
    for (std::int32_t v = from; v < to; v += step) out.push_back(v);
    return out;
}

// Takes `a` by copy, appends `b` and sorts, so duplicates stay: joined(range_list(0, 256), {100})
// holds 100 twice.
List joined(List a, const List& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
}

// Both lists are sorted ascending, as merge_count, lower_bound and the use of back() as the
// largest value all require.
struct Pair_Case {
    std::string name;
    List marked;
    List other;
    std::int32_t self;  // a value whose first place in `other` is asked for
    bool other_dense;   // whether `other` gets a bitset row
};

class CommonNeighbours : public ::testing::TestWithParam<Pair_Case> {};

INSTANTIATE_TEST_SUITE_P(
    TrickyLists, CommonNeighbours,
    ::testing::Values(
        Pair_Case{"empty_marked", {}, {1, 2, 3}, 2, false},
        Pair_Case{"empty_other", {1, 2}, {}, 0, false},
        Pair_Case{"repeats_on_both_sides", {1, 2, 2, 5, 5, 5}, {0, 2, 2, 2, 5, 7}, 5, false},
        Pair_Case{"repeats_on_the_other_side_only", {2, 3, 9}, {2, 2, 2, 9, 9}, 9, false},
        Pair_Case{"self_loop_twice_in_own_list", {0, 0, 1, 4}, {0, 0, 0, 4, 4}, 0, false},
        Pair_Case{"values_at_word_edges", {0, 63, 64, 127, 128}, {63, 64, 65, 128, 191}, 64, false},
        Pair_Case{"hub_against_a_short_list", range_list(0, 5000, 3), {2, 3, 2997, 4999}, 2997, false},
        Pair_Case{"dense_span", range_list(0, 400, 2), range_list(100, 300), 150, true},
        Pair_Case{"dense_span_off_word_start", range_list(70, 900), range_list(77, 333), 77, true},
        Pair_Case{"dense_span_with_a_far_value", range_list(0, 1000, 5), joined(range_list(10, 266), {9000}), 9000,
                  false},
        Pair_Case{"dense_span_with_a_repeat", range_list(0, 300), joined(range_list(0, 256), {100}), 100, false},
        Pair_Case{"dense_span_ending_at_a_word_edge", range_list(60, 200), range_list(64, 128), 127, true},
        Pair_Case{"one_word_row", {5, 7, 9, 61, 64}, range_list(0, 64), 63, true},
        Pair_Case{"dense_but_short", range_list(0, 40), range_list(3, 50), 10, false}),
    [](const auto& test) { return test.param.name; });

TEST_P(CommonNeighbours, EveryMethodCountsWhatAMergeCounts) {
    const auto& c = GetParam();
    const std::int32_t want = merge_count(c.marked, c.other);
    std::int32_t largest = 0;
    for (const List* l : {&c.marked, &c.other}) {
        if (!l->empty()) largest = std::max(largest, l->back());
    }
    // The marks are sized to the largest value plus one. Because the lists are sorted, back() is
    // the largest, and empty lists are skipped. For the hub case that is 4999 + 1 = 5000.
    const auto node_total = static_cast<std::size_t>(largest) + 1;

    // The lists as the adjacency of nodes 0 and 1 (the values only need to be
    // below the node count the marks are sized for).
    mrvk::Adjacency_Lists adjacency;
    // Offsets in compressed form: node 0's targets fill [0, marked.size()) and node 1's fill the
    // rest, so node 1's list is `other`.
    adjacency.offsets = {0, c.marked.size(), c.marked.size() + c.other.size()};
    adjacency.targets.assign(c.marked.begin(), c.marked.end());
    adjacency.targets.insert(adjacency.targets.end(), c.other.begin(), c.other.end());
    const mrvk::Dense_Rows rows(adjacency);

    mrvk::Neighbour_Marks marks(node_total);
    // Both rounds run every check, so any mark that clear leaves behind would show up as a wrong
    // count in the second round.
    for (int round = 0; round < 2; ++round) {  // a second round finds the marks cleared
        marks.mark(c.marked);
        const mrvk::Overlap scanned = marks.scan(c.other, c.self);
        EXPECT_EQ(scanned.common, want);
        const auto first_self = std::lower_bound(c.other.begin(), c.other.end(), c.self);
        // Index of the first `self` in `other`, or other.size() when it is absent. Other {2, 2, 2,
        // 9, 9} with self 9 gives 3, and an empty `other` gives 0.
        const auto want_at = first_self != c.other.end() && *first_self == c.self
                                 ? static_cast<std::size_t>(first_self - c.other.begin())
                                 : c.other.size();
        EXPECT_EQ(scanned.self_at, want_at);

        const mrvk::Dense_Rows::Row* row = rows.find(1);
        // Stops the test if node 1 has a row when the case says it has none, or has none when the
        // case says it has one.
        ASSERT_EQ(row != nullptr, c.other_dense);
        if (row != nullptr) {
            EXPECT_LE(rows.min_degree(), c.other.size());
            // The row count is only asked for after the marks report no repeats.
            ASSERT_FALSE(marks.has_repeats());
            EXPECT_EQ(marks.count_with_row(rows, *row), want);
            // The row's rank at `self` must equal the first position that lower_bound gave.
            EXPECT_EQ(rows.rank(*row, static_cast<std::size_t>(c.self)), want_at);
        }
        marks.clear(c.marked);
    }
}

TEST(AndPopcount, CountsTheCommonBitsOfEveryWord) {
    const std::vector<std::uint64_t> a = {~0ULL, 0x8000000000000001ULL, 0xF0F0ULL, 0, 1};
    const std::vector<std::uint64_t> b = {0x5555ULL, 0x8000000000000000ULL, 0xFF00ULL, ~0ULL, 1};
    // Per word, all ones against 0x5555 share 8 bits, the top bit is shared once, 0xF0F0 and
    // 0xFF00 share the 4 bits of 0xF000, 0 shares none and 1 shares one, which is 14 in all. A
    // length of 0 counts nothing.
    EXPECT_EQ(mrvk::and_popcount(a.data(), b.data(), a.size()), 8 + 1 + 4 + 0 + 1);
    EXPECT_EQ(mrvk::and_popcount(a.data(), b.data(), 0), 0);
}

}  // namespace
