// Numbering of node ids in order of first appearance: the dense table and
// the hash agree with a plain serial numbering on every thread count.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reader/id_factorization.hpp"

namespace {

using mrvk::Run_Control;
using mrvk::reader::factorize_ids;
using mrvk::reader::Int_Factorization;
using mrvk::reader::String_Numbering;

// Numbers ids in order of first appearance. try_emplace stores the next code, the current count of
// nodes, only when the id is new, so {5, 7, 5} gives codes {0, 1, 0} and nodes {5, 7}.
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

// Draws count ids uniformly from the inclusive range [low, high]. The fixed seed makes each input
// the same on every run.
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
        // The expected numbering is computed once per input, and every thread count must reproduce
        // it exactly.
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
    // The first pass adds 5000 new names while the table grows. The reverse pass must find each of
    // them again at its first number.
    for (int i = 0; i < 5000; ++i) EXPECT_EQ(names.number("n" + std::to_string(i)), i);
    for (int i = 4999; i >= 0; --i) EXPECT_EQ(names.number("n" + std::to_string(i)), i);
    // The empty name has not been seen yet, so it takes the next number, 5000.
    EXPECT_EQ(names.number(""), 5000);
    // Long names alike in their first eight bytes, and names alike but for
    // their length.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(names.number("prefixed name " + std::to_string(i)), 5001 + i);
    // The embedded zero byte makes this a three-byte name distinct from "n1". After the 100
    // prefixed names took 5001 to 5100, it takes 5101.
    EXPECT_EQ(names.number(std::string_view("n1\0", 3)), 5101);
    // The name with suffix 42 was added at 5001 + 42, so it gets 5043 back.
    EXPECT_EQ(names.number("prefixed name 42"), 5043);
    EXPECT_EQ(names.number("n1"), 1);
    // The count is 5000 short names, plus the empty name, 100 prefixed names and the three-byte
    // name: 5102.
    EXPECT_EQ(names.size(), 5102u);
    EXPECT_EQ(names.name(1234), "n1234");
    EXPECT_EQ(names.name(5043), "prefixed name 42");
}

}  // namespace

namespace {

TEST(StringNumbering, BatchesNumberAsOneNameAtATime) {
    std::mt19937_64 random(7);
    std::vector<std::string> texts;
    // Values taken mod 30000 repeat often. Every third name gets the long suffix, so short and
    // long names mix.
    for (int i = 0; i < 200'000; ++i) texts.push_back("v" + std::to_string(random() % 30'000) + (i % 3 ? "" : "-a-longer-name"));
    std::vector<std::string_view> views(texts.begin(), texts.end());
    std::vector<std::uint64_t> hashes;
    // The batch call takes precomputed hashes alongside the views, so the hashes are built here
    // with name_hash.
    for (const std::string_view view : views) hashes.push_back(mrvk::reader::name_hash(view));
    String_Numbering one_at_a_time;
    std::vector<std::int32_t> expected;
    for (const std::string_view view : views) expected.push_back(one_at_a_time.number(view));
    String_Numbering batched;
    std::vector<std::int32_t> codes(views.size());
    // Two calls: names seen in the first are known in the second.
    batched.number(views.data(), hashes.data(), 150'000, codes.data());
    batched.number(views.data() + 150'000, hashes.data() + 150'000, 50'000, codes.data() + 150'000);
    EXPECT_EQ(codes, expected);
    ASSERT_EQ(batched.size(), one_at_a_time.size());
    // Batching must also store the names in the same first-appearance order, not only return equal
    // codes.
    for (std::size_t k = 0; k < batched.size(); ++k) ASSERT_EQ(batched.name(k), one_at_a_time.name(k));
}

}  // namespace
