// Numbering of node ids in order of first appearance: the dense table and
// the hash agree with a plain serial numbering on every thread count.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <unordered_map>
#include <vector>

#include "id_factorization.hpp"

namespace {

using mrvk::Run_Control;
using mrvk::reader::factorize_ids;
using mrvk::reader::Int_Factorization;
using mrvk::reader::String_Numbering;

Int_Factorization serial_numbering(const std::vector<std::int64_t>& ids) {
    Int_Factorization expected;
    std::unordered_map<std::int64_t, std::int32_t> seen;
    for (const std::int64_t id : ids) {
        const auto [at, fresh] = seen.try_emplace(id, static_cast<std::int32_t>(expected.nodes.size()));
        if (fresh) expected.nodes.push_back(id);
        expected.codes.push_back(at->second);
    }
    return expected;
}

std::vector<std::int64_t> random_ids(std::size_t count, std::int64_t low, std::int64_t high, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::int64_t> pick(low, high);
    std::vector<std::int64_t> ids(count);
    for (std::int64_t& id : ids) id = pick(random);
    return ids;
}

TEST(FactorizeIds, MatchesASerialNumberingOnAnyThreadCount) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    const std::vector<std::vector<std::int64_t>> inputs = {
        {},
        {42},
        {5, 5, 5},
        {least, most, 0, most, least},       // hashed: the widest span
        random_ids(300'000, -1000, 50'000, 1),  // dense, spanning slices
        random_ids(300'000, 0, most, 2),        // hashed
        random_ids(3000, 1'000'000'000, 1'000'100'000, 3),
    };
    for (const auto& ids : inputs) {
        const Int_Factorization expected = serial_numbering(ids);
        for (unsigned threads : {1U, 3U, 8U}) {
            Run_Control control;
            control.threads = threads;
            const Int_Factorization got = factorize_ids(ids.data(), ids.size(), control);
            EXPECT_EQ(got.codes, expected.codes) << ids.size() << " ids, " << threads << " threads";
            EXPECT_EQ(got.nodes, expected.nodes) << ids.size() << " ids, " << threads << " threads";
        }
    }
}

TEST(StringNumbering, NumbersInOrderOfFirstAppearanceAcrossGrowth) {
    String_Numbering names;
    for (int i = 0; i < 5000; ++i) EXPECT_EQ(names.number("n" + std::to_string(i)), i);
    for (int i = 4999; i >= 0; --i) EXPECT_EQ(names.number("n" + std::to_string(i)), i);
    EXPECT_EQ(names.number(""), 5000);
    EXPECT_EQ(names.size(), 5001u);
    EXPECT_EQ(names.name(1234), "n1234");
}

}  // namespace
