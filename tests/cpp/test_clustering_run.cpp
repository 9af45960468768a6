// fit_predict as a whole and the dense numbering of its result.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "phases.hpp"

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
    for (const auto& [node, number] : items_of(mrvk::number_communities(labels))) out.push_back(number);
    return out;
}

TEST(Numbering, FollowsFirstAppearanceByNodeIndex) {
    EXPECT_EQ(numbers_of({3, 3, 4, 3, 4}), (List{0, 0, 1, 0, 1}));
    EXPECT_EQ(numbers_of({4, 4, 1, 1, 0}), (List{0, 0, 1, 1, 2}));
    EXPECT_EQ(numbers_of({0}), List{0});
}

TEST(Numbering, KeyOrderDependsOnTheNodeCountAlone) {
    for (std::int32_t n : {1, 8, 9, 64, 65, 256}) {
        const auto items = items_of(mrvk::number_communities(List(static_cast<std::size_t>(n), 0)));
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
        for (const auto& [node, number] : items_of(mrvk::number_communities(labels))) keys.push_back(node);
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
