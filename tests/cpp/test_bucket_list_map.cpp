// Bucket_List_Map: exact enumeration order, growth points, lookups, moves,
// clear() and the strong guarantee on allocation failure.
#include "core/bucket_list_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Global new/delete are replaced in this binary so that tests can count
// allocations and make a chosen one fail. They only count until a
// Fail_Allocation guard arms them. Other tests in this binary allocate on
// several threads at once, hence the atomics.
namespace {
// Read only as a difference across a stretch of code (see ClearedMapRefillsWithoutAllocating), so
// whatever earlier tests allocated does not matter.
std::atomic<long> g_allocations{0};
// Once it reaches 0 it stays there, so every allocation after the first failing one also fails
// until the guard resets it to -1.
std::atomic<long> g_fail_countdown{-1};  // successful allocations left before one fails; -1: never
}  // namespace

// Neither is inlined: GCC would otherwise see malloc() paired with `delete`
// (or free() with `new`) at call sites and report a mismatched deallocation.
[[gnu::noinline]] void* operator new(std::size_t bytes) {
    // The check comes before counting, so a failed call neither decrements the countdown nor adds
    // to g_allocations.
    if (g_fail_countdown == 0) {
        throw std::bad_alloc();
    }
    // Only positive values count down; -1 never reaches this branch's effect. Example: a countdown
    // of 2 lets two calls through (2, then 1, then 0) and the third throws.
    if (g_fail_countdown > 0) {
        --g_fail_countdown;
    }
    ++g_allocations;
    // A zero-byte request still asks malloc for one byte, so every successful call returns a
    // distinct non-null pointer, as operator new must.
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) {
        return p;
    }
    throw std::bad_alloc();
}
// Every other form forwards to the scalar one, so the countdown and the count apply to array and
// nothrow allocations alike.
void* operator new[](std::size_t bytes) { return ::operator new(bytes); }
// The injected std::bad_alloc becomes a null return here, so nothrow callers see a failure the
// usual way.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(bytes);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept { return ::operator new(bytes, tag); }
// Pairs with the malloc above; free(nullptr) does nothing, so deleting a null pointer needs no
// check.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
// All remaining delete forms forward here, ignoring the size and tag arguments.
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace {

using mrvk::Bucket_List_Map;
using Keys = std::vector<std::int32_t>;

// The extremes of the key type, used below as edge-case keys and as absent-key probes.
constexpr std::int32_t k_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t k_max = std::numeric_limits<std::int32_t>::max();

// Moves must not throw, so a map moved inside a standard container or across a strong-guarantee
// operation never fails halfway.
static_assert(std::is_nothrow_move_constructible_v<Bucket_List_Map<double>>);
static_assert(std::is_nothrow_move_assignable_v<Bucket_List_Map<std::int32_t>>);
static_assert(!std::is_copy_constructible_v<Bucket_List_Map<double>>);
static_assert(!std::is_copy_assignable_v<Bucket_List_Map<double>>);
// The iterator must satisfy the standard forward_iterator concept, so range-for and standard
// algorithms accept a map.
static_assert(std::forward_iterator<Bucket_List_Map<double>::const_iterator>);
// max_size() is checked at compile time, so it must be constexpr and static.
static_assert(Bucket_List_Map<std::int32_t>::max_size() >= std::uint64_t{k_max});  // the result map's capacity

// The allocation after `let_through` successful ones throws std::bad_alloc.
class Fail_Allocation {
public:
    // The destructor restores -1 even when the guarded call throws, so the code after the guard's
    // scope allocates normally.
    explicit Fail_Allocation(long let_through) noexcept { g_fail_countdown = let_through; }
    ~Fail_Allocation() { g_fail_countdown = -1; }
    Fail_Allocation(const Fail_Allocation&) = delete;
    Fail_Allocation& operator=(const Fail_Allocation&) = delete;
};

// Everything observable about a map.
template <class V>
struct State {
    // The defaulted operator== compares entries in enumeration order, so two states are equal only
    // if the maps list the same keys, with the same values, in the same order, not merely the same
    // set.
    std::vector<std::pair<std::int32_t, V>> entries;
    std::uint64_t size = 0;
    std::uint64_t bucket_count = 0;
    bool operator==(const State&) const = default;
    // gtest finds this through argument-dependent lookup and uses it to print a State in failure
    // messages.
    friend void PrintTo(const State& s, std::ostream* os) {
        *os << "size " << s.size << ", " << s.bucket_count << " buckets:";
        for (const auto& [key, value] : s.entries) {
            *os << " " << key << "=" << value;
        }
    }
};

// Stops one entry past size(), so a broken (cyclic) list fails instead of hanging.
template <class V>
State<V> state_of(const Bucket_List_Map<V>& map) {
    // size and bucket_count are taken first; the walk below then records at most size() + 1
    // entries.
    State<V> s{{}, map.size(), map.bucket_count()};
    // Example: with size() 3 the loop records up to 4 entries, so a cycle produces one more entry
    // than expected and the comparison fails.
    for (auto it = map.begin(); it != map.end() && s.entries.size() <= map.size(); ++it) {
        s.entries.emplace_back(it->key, it->value);
    }
    return s;
}

template <class V>
Keys keys_of(const Bucket_List_Map<V>& map) {
    // Keys in enumeration order, with values dropped; used where only order is checked.
    Keys keys;
    for (const auto& [key, value] : state_of(map).entries) {
        keys.push_back(key);
    }
    return keys;
}

// Each occurrence of a key adds one to its value, so values count occurrences.
template <class V>
void insert_all(Bucket_List_Map<V>& map, const Keys& keys) {
    // The tests compare these values with occurrence counts, so they expect a newly inserted entry
    // to start at zero.
    for (const std::int32_t key : keys) {
        map.get_or_insert(key) += V{1};
    }
}

template <class V>
Bucket_List_Map<V> build(const Keys& keys) {
    // Built by incremental insertion, the reference that direct construction and moved or cleared
    // maps are compared with.
    Bucket_List_Map<V> map;
    insert_all(map, keys);
    return map;
}

// Half-open: iota_keys(0, 8) gives 0 through 7, and first >= last gives an empty list.
Keys iota_keys(std::int32_t first, std::int32_t last) {  // [first, last)
    Keys keys;
    for (std::int32_t k = first; k < last; ++k) {
        keys.push_back(k);
    }
    return keys;
}

// Takes the first list by value so it can append to it and return it without changing the caller's
// copy.
Keys concat(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// n distinct keys, small and full-range, negatives and both extremes included.
Keys distinct_keys(std::uint32_t seed, std::size_t n) {
    // The seed fixes the sequence, so each call with the same seed and n returns the same keys.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::int32_t> full(k_min, k_max);
    std::uniform_int_distribution<std::int32_t> small(-5000, 5000);
    // The four special keys go in first, so every list of at least four keys contains both
    // extremes, 0 and -1.
    Keys keys = {k_min, k_max, 0, -1};
    std::unordered_set<std::int32_t> seen(keys.begin(), keys.end());
    // The seen set rejects repeats, so the list stays distinct; a coin flip chooses between the
    // full range and the small range around zero.
    while (keys.size() < n) {
        const std::int32_t key = (rng() & 1U) != 0 ? full(rng) : small(rng);
        if (seen.insert(key).second) {
            keys.push_back(key);
        }
    }
    // Only shortens the list when n is below the four seeded keys, keeping the first n of them.
    keys.resize(n);
    // Shuffling keeps the seeded extremes from always being inserted first.
    std::shuffle(keys.begin(), keys.end(), rng);
    return keys;
}

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param) {
    // Supplies each case's name as gtest's parameter suffix; the names must be valid identifiers
    // and distinct within a suite.
    return param.param.name;
}

template <class V>
class BucketListMapTyped : public ::testing::Test {};
using Value_Types = ::testing::Types<double, std::int32_t>;
// Each TYPED_TEST of this suite runs once with double values and once with int32_t values.
TYPED_TEST_SUITE(BucketListMapTyped, Value_Types);

// ---------------------------------------------------------------- hashing

TEST(BucketListMapHash, IsFnv1aOverLittleEndianBytes) {
    // Expected hashes of fixed keys, compared exactly, so any change in the hash function shows
    // here.
    const struct {
        std::int32_t key;
        std::uint64_t hash;
    } cases[] = {
        {0, 0x4d25767f9dce13f5ULL},          {1, 0xad2aca7747985764ULL},
        {-1, 0x994f76653e2a3951ULL},         {k_min, 0x4d24f67f9dcd3a75ULL},
        {k_max, 0x994ef6653e295fd1ULL},      {0x12345678, 0xcccfd053e47c3365ULL},
    };
    for (const auto& c : cases) {
        // hash() is static, so it is tested without building a map.
        EXPECT_EQ(Bucket_List_Map<double>::hash(c.key), c.hash) << "key " << c.key;
    }
}

TEST(BucketListMapHash, BucketsOfKnownKeys) {
    // Reduces the hash with a mask, so bucket counts are powers of two. Pairs that share a bucket
    // drive later cases: 0 and 64 both land in bucket 53 of 64, 8 and 72 in bucket 61, 143 and 256
    // in bucket 330 of 512.
    const struct {
        std::int32_t key;
        std::uint64_t buckets;
        std::uint64_t bucket;
    } cases[] = {
        {0, 8, 5},    {1, 8, 4},    {2, 8, 7},    {3, 8, 6},     {4, 8, 1},     {5, 8, 0},
        {6, 8, 3},    {7, 8, 2},    {-1, 8, 1},   {0, 64, 53},   {64, 64, 53},  {8, 64, 61},
        {72, 64, 61}, {143, 512, 330}, {256, 512, 330},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Bucket_List_Map<double>::hash(c.key) & (c.buckets - 1), c.bucket)
            << "key " << c.key << " of " << c.buckets;
    }
}

// ---------------------------------------------------------- enumeration order

struct Order_Case {
    // One enumeration example: the keys inserted in order (duplicates allowed), the enumeration
    // expected afterwards, and the bucket count that should result.
    const char* name;
    Keys inserted;
    Keys expected;
    std::uint64_t bucket_count;
    friend void PrintTo(const Order_Case& c, std::ostream* os) { *os << c.name; }
};

class BucketListMapOrder : public ::testing::TestWithParam<Order_Case> {};

template <class V>
void expect_order(const Order_Case& c) {
    // Built by incremental insertion with each occurrence adding one to the value.
    const auto map = build<V>(c.inserted);
    EXPECT_EQ(keys_of(map), c.expected);
    // The size must equal the expected list's length, so duplicate insertions must not add
    // entries.
    EXPECT_EQ(map.size(), c.expected.size());
    EXPECT_EQ(map.bucket_count(), c.bucket_count);
}

TEST_P(BucketListMapOrder, EnumeratesExactly) {
    // Run for both value types: the order must not depend on the value type.
    expect_order<double>(GetParam());
    expect_order<std::int32_t>(GetParam());
}

// Each bucket's run lists its newest key first, and runs appear in the order their buckets were
// first used. NinthKeyRegroups: the ninth key grows 8 buckets to 64 and the old order 72, 64, 8,
// 0, 1, 2, 3, 4 is re-placed one key at a time; 8 goes before 72 in bucket 61, 0 before 64 in
// bucket 53, giving 8, 72, 0, 64, 1, 2, 3, 4, then 5.
INSTANTIATE_TEST_SUITE_P(
    Examples, BucketListMapOrder,
    ::testing::Values(
        Order_Case{"Ascending0To7", iota_keys(0, 8), iota_keys(0, 8), 8},
        Order_Case{"ZeroThenEight", {0, 8}, {8, 0}, 8},
        Order_Case{"EightThenZero", {8, 0}, {0, 8}, 8},
        Order_Case{"ThreeInOneBucket", {0, 8, 16}, {16, 8, 0}, 8},
        Order_Case{"TwoSharedBuckets", {0, 1, 8, 9}, {8, 0, 9, 1}, 8},
        Order_Case{"DuplicatesChangeNothing", {0, 1, 0, 8, 1, 9, 8, 0}, {8, 0, 9, 1}, 8},
        Order_Case{"NegativeAndExtremeKeys", {0, -1, k_min, k_max}, {k_min, 0, k_max, -1}, 8},
        Order_Case{"FullBeforeGrowth", {0, 8, 64, 72, 1, 2, 3, 4}, {72, 64, 8, 0, 1, 2, 3, 4}, 8},
        Order_Case{"NinthKeyRegroups", {0, 8, 64, 72, 1, 2, 3, 4, 5}, {8, 72, 0, 64, 1, 2, 3, 4, 5}, 64},
        Order_Case{"OneBucketSplitByGrowth",
                   {0, 8, 16, 24, 32, 40, 48, 56, 64},
                   {56, 48, 40, 32, 24, 16, 8, 64, 0},
                   64}),
    case_name<Order_Case>);

TEST(BucketListMapOrderTest, AscendingKeysStayAscendingUpTo256) {
    // Values equal the keys here; only order is checked.
    Bucket_List_Map<std::int32_t> map;
    Keys expected;
    for (std::int32_t n = 0; n < 256; ++n) {
        map.get_or_insert(n) = n;
        expected.push_back(n);
        // ASSERT stops at the first count whose order breaks, and the message names that count.
        ASSERT_EQ(keys_of(map), expected) << "after " << n + 1 << " keys";
    }
    // 257 entries still fit in 512 buckets, so this insertion does not regroup.
    map.get_or_insert(256);
    // 256 shares bucket 330 with 143 and goes to the front of that run, so it appears just before
    // 143 while every other key keeps its place.
    EXPECT_EQ(keys_of(map), concat(concat(iota_keys(0, 143), {256}), iota_keys(143, 256)));
    EXPECT_EQ(map.bucket_count(), std::uint64_t{512});
}

// ------------------------------------------------------------------ growth

TEST(BucketListMapGrowth, BucketCountFollowsEntryCount) {
    // Size after an insertion, mapped to the bucket count it must have: growth happens when the
    // size passes the bucket count, by a factor of 8 below 512 buckets and by 2 from then on.
    const std::unordered_map<std::uint64_t, std::uint64_t> expected = {
        {1, 8},      {8, 8},       {9, 64},      {64, 64},     {65, 512},    {512, 512},
        {513, 1024}, {1024, 1024}, {1025, 2048}, {2048, 2048}, {2049, 4096},
    };
    Bucket_List_Map<double> map;
    // The keys are distinct, so each insertion adds one entry and every size in the table is
    // reached.
    for (const std::int32_t key : distinct_keys(7, 2049)) {
        map.get_or_insert(key);
        if (const auto it = expected.find(map.size()); it != expected.end()) {
            EXPECT_EQ(map.bucket_count(), it->second) << "after " << map.size() << " entries";
        }
    }
    EXPECT_EQ(map.size(), std::uint64_t{2049});
}

// Past 2^24 entries float rounding decides; these sizes are too large to insert.
TEST(BucketListMapGrowth, LoadTestAndNewCountUseSinglePrecision) {
    using Map = Bucket_List_Map<double>;
    // growth_needed and grown_bucket_count are static, so sizes far beyond what a test could
    // insert are checked directly.
    constexpr std::uint64_t p24 = std::uint64_t{1} << 24;
    constexpr std::uint64_t p25 = std::uint64_t{1} << 25;
    const struct {
        std::uint64_t new_size;
        std::uint64_t buckets;
        std::uint64_t grown_to;  // 0: no growth
    } cases[] = {
        {8, 8, 0},
        {9, 8, 64},
        {64, 64, 0},
        {65, 64, 512},
        {600, 64, 1024},  // x8 is not enough: just what is required
        {512, 512, 0},
        {513, 512, 1024},
        {1025, 1024, 2048},
        {p24, p24, 0},
        {p24 + 1, p24, 0},  // rounds to 2^24: load exactly 1
        {p24 + 2, p24, p25},
        {p25 + 2, p25, 0},  // tie rounds to even, down to 2^25
        {p25 + 3, p25, p25 * 2},
        {p25 + 1, p24, p25},  // required rounds down to 2^25, not up to 2^26
        {(std::uint64_t{1} << 31) - 1, std::uint64_t{1} << 31, 0},
    };
    // A grown_to of 0 marks no growth; grown_bucket_count is only asked about sizes that need
    // growth.
    for (const auto& c : cases) {
        const bool grows = c.grown_to != 0;
        EXPECT_EQ(Map::growth_needed(c.new_size, c.buckets), grows) << c.new_size << " in " << c.buckets;
        if (grows) {
            EXPECT_EQ(Map::grown_bucket_count(c.new_size, c.buckets), c.grown_to)
                << c.new_size << " in " << c.buckets;
        }
    }
}

// ------------------------------------------------------------------ lookups

TYPED_TEST(BucketListMapTyped, LookupOfPresentKeyChangesNothing) {
    using V = TypeParam;
    // Each map is full: one more insertion would grow it. The keys, multiples
    // of 8, share buckets (all 8 share one at n = 8), so lookups walk runs.
    for (const std::int32_t n : {8, 64, 512}) {
        // Adds n to every failure message inside this iteration.
        SCOPED_TRACE(n);
        Keys keys;
        for (std::int32_t i = 0; i < n; ++i) {
            // Multiples of 8 starting at -2048, so the keys include negatives and crowd into
            // shared buckets.
            keys.push_back(i * 8 - 2048);
        }
        Bucket_List_Map<V> map;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // Values start at 1, so a lookup that wrongly returned a new zeroed entry would show.
            map.get_or_insert(keys[i]) = static_cast<V>(i + 1);
        }
        const auto before = state_of(map);
        // The size equals the bucket count: the map is exactly full, so any insertion made by
        // mistake during a lookup would grow it and change the state.
        ASSERT_EQ(before.bucket_count, static_cast<std::uint64_t>(n));

        for (std::size_t i = 0; i < keys.size(); ++i) {
            V& value = map.get_or_insert(keys[i]);
            EXPECT_EQ(value, static_cast<V>(i + 1));
            const V* found = map.find(keys[i]);
            ASSERT_NE(found, nullptr);
            // get_or_insert and find must return the address of the same stored value.
            EXPECT_EQ(found, &value);
        }
        // Absent probes: one step past each end of the keys, -2047 and 7 (not multiples of 8), and
        // both extremes.
        for (const std::int32_t absent : {keys.back() + 8, keys.front() - 8, -2047, 7, k_min, k_max}) {
            EXPECT_EQ(map.find(absent), nullptr) << absent;
        }
        // Lookups of present keys, and finds of absent ones, left order, size and bucket count
        // untouched.
        EXPECT_EQ(state_of(map), before);

        // Writing through the returned reference changes the stored value in place.
        map.get_or_insert(keys[3]) = V{42};
        EXPECT_EQ(*map.find(keys[3]), V{42});
    }
}

// -------------------------------------------------------------------- moves

TYPED_TEST(BucketListMapTyped, MoveKeepsOrderAndLeavesNewMap) {
    using V = TypeParam;
    // 700 keys grow the map well past its initial 8 buckets, so a moved state cannot be mistaken
    // for a new map.
    const Keys keys = distinct_keys(3, 700);
    const Keys probe = {0, 8, 64, 72, 1, 2, 3, 4, 5, -1, k_min, k_max};
    // A moved-from map must act as a new one: empty with 8 buckets, and after inserting the probe
    // keys, identical to a map built from them directly.
    const auto expect_new_map = [&](Bucket_List_Map<V>& map) {
        EXPECT_EQ(map.size(), std::uint64_t{0});
        EXPECT_EQ(map.bucket_count(), std::uint64_t{8});
        EXPECT_EQ(map.begin(), map.end());
        EXPECT_EQ(map.find(keys[0]), nullptr);
        insert_all(map, probe);
        EXPECT_EQ(state_of(map), state_of(build<V>(probe)));
    };

    auto source = build<V>(keys);
    const auto before = state_of(source);
    Bucket_List_Map<V> constructed(std::move(source));
    EXPECT_EQ(state_of(constructed), before);
    expect_new_map(source);

    // The target starts with entries of its own, so move assignment must discard them.
    auto assigned = build<V>(probe);
    assigned = std::move(constructed);
    EXPECT_EQ(state_of(assigned), before);
    expect_new_map(constructed);

    // The new owner goes on growing as if it had never moved.
    const Keys more = distinct_keys(4, 1500);
    insert_all(assigned, more);
    // Compared with a map that received every key by insertion alone.
    EXPECT_EQ(state_of(assigned), state_of(build<V>(concat(keys, more))));
}

// -------------------------------------------------------------------- clear

TYPED_TEST(BucketListMapTyped, ClearedMapBehavesLikeNewMap) {
    using V = TypeParam;
    // Sequences chosen for growth and regrouping, duplicates, a regroup at 257 keys, and a long
    // random run with repeated keys.
    const std::vector<Keys> sequences = {
        {0, 8, 64, 72, 1, 2, 3, 4, 5},
        {0, 8, 16, 24, 32, 40, 48, 56, 64},
        {3, 3, 11},
        iota_keys(0, 257),
        concat(distinct_keys(5, 1100), distinct_keys(5, 300)),  // with duplicates
    };
    // Each fill grows the map to at least 512 buckets (70 entries already pass 65), so clear()
    // must shrink the reported count from a grown table.
    for (const std::size_t fill : {std::size_t{70}, std::size_t{600}, std::size_t{2100}}) {
        SCOPED_TRACE(fill);
        const Keys old_keys = distinct_keys(6, fill);
        auto map = build<V>(old_keys);
        ASSERT_GE(map.bucket_count(), std::uint64_t{512});
        map.clear();
        EXPECT_EQ(map.size(), std::uint64_t{0});
        EXPECT_EQ(map.bucket_count(), std::uint64_t{8});
        EXPECT_EQ(map.begin(), map.end());
        EXPECT_EQ(map.find(old_keys[0]), nullptr);

        for (const Keys& sequence : sequences) {
            Bucket_List_Map<V> fresh;
            for (const std::int32_t key : sequence) {
                map.get_or_insert(key) += V{1};
                fresh.get_or_insert(key) += V{1};
                // The bucket count is compared after every insertion, so a cleared map must grow
                // at the same points as a new one.
                ASSERT_EQ(map.bucket_count(), fresh.bucket_count());
            }
            EXPECT_EQ(state_of(map), state_of(fresh));  // values too: no stale ones come back
            // Cleared between sequences, so each sequence starts from a cleared map.
            map.clear();
        }
    }
}

TEST(BucketListMapStorage, ClearedMapRefillsWithoutAllocating) {
    // 2048 keys reach 2048 buckets, the largest table the refills below need.
    const Keys many = distinct_keys(8, 2048);
    const Keys few = {3, 11, 19, 27, 5, 1, 9, 3};
    auto table = build<double>(many);
    // Counting starts after the first build, so only clears and refills are measured.
    const long before = g_allocations;
    for (int round = 0; round < 100; ++round) {
        table.clear();
        insert_all(table, few);
    }
    table.clear();
    // Refilling to 2048 keys grows again from 8 buckets; the test requires that growth to reuse
    // the storage kept by clear().
    insert_all(table, many);
    EXPECT_EQ(g_allocations - before, 0);
    EXPECT_EQ(table.size(), many.size());
}

// ------------------------------------------------------- allocation failure

TYPED_TEST(BucketListMapTyped, FailedAllocationLeavesMapUnchanged) {
    using V = TypeParam;
    // 1100 keys pass the growth points at 8, 64, 512 and 1024 entries.
    const Keys keys = distinct_keys(9, 1100);
    Bucket_List_Map<V> map;
    std::unordered_set<std::uint64_t> failed_at_size;
    for (const std::int32_t key : keys) {
        // Taken outside the guard, since state_of itself allocates.
        const auto before = state_of(map);
        // Fail each allocation this insertion makes in turn, until it goes through.
        for (long let_through = 0;; ++let_through) {
            bool threw = false;
            {
                // The braces end the guard before the checks below, which allocate and would
                // otherwise fail too.
                const Fail_Allocation guard(let_through);
                try {
                    // When get_or_insert throws, the += never runs, so a failed attempt adds
                    // nothing to the value.
                    map.get_or_insert(key) += V{1};
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
            }
            if (!threw) {
                break;
            }
            // Records the size at which some allocation failed, to confirm below that every growth
            // allocates.
            failed_at_size.insert(map.size());
            // Each failure must leave the map exactly as before: same entries, order, size and
            // bucket count.
            ASSERT_EQ(state_of(map), before) << "allocation " << let_through << " failed";
        }
    }
    // The first insertion allocates, and so does every growth.
    constexpr std::uint64_t growth_sizes[] = {0, 8, 64, 512, 1024};
    for (const std::uint64_t size : growth_sizes) {
        EXPECT_TRUE(failed_at_size.count(size) != 0) << size;
    }
    // After all the injected failures, the map must equal one built with no failures at all.
    EXPECT_EQ(state_of(map), state_of(build<V>(keys)));

    bool threw = false;
    {
        const Fail_Allocation guard(0);  // present keys need no memory
        try {
            map.get_or_insert(keys[5]) += V{1};
        } catch (const std::bad_alloc&) {
            threw = true;
        }
    }
    EXPECT_FALSE(threw);
    // The loop above added 1 once for this key and this call added 1 more, hence 2.
    EXPECT_EQ(*map.find(keys[5]), V{2});
}

// -------------------------------------------- differential against a model

// The order rules in their plainest form: one key list per bucket in run
// order, plus the buckets in the order their runs appear. Growth rebuilds it
// by re-placing the old enumeration one key at a time. Its growth points are
// the integer form, exact below 2^24 entries.
class Naive_Model {
public:
    // Returns false for a duplicate, which changes nothing, like get_or_insert on a present key.
    bool insert(std::int32_t key) {
        if (!present_.insert(key).second) {
            return false;
        }
        // The new key already counts in present_, so growth happens when it would be one entry
        // past the bucket count, before the new key is placed.
        if (present_.size() > buckets_) {
            const Keys old = order();
            // One insertion passes the bucket count by only one entry, so a single step of 8 or 2
            // always suffices here.
            buckets_ = buckets_ < 512 ? buckets_ * 8 : buckets_ * 2;
            runs_.assign(buckets_, {});
            run_order_.clear();
            // Re-placing the old enumeration in order rebuilds runs and run order exactly as the
            // map's growth must.
            for (const std::int32_t k : old) {
                place(k);
            }
        }
        place(key);
        return true;
    }
    bool contains(std::int32_t key) const { return present_.count(key) != 0; }
    std::uint64_t bucket_count() const { return buckets_; }
    Keys order() const {
        Keys keys;
        for (const std::size_t b : run_order_) {
            keys.insert(keys.end(), runs_[b].begin(), runs_[b].end());
        }
        return keys;
    }

private:
    void place(std::int32_t key) {
        // Uses the map's own hash, so the model checks only the order rules, not the hash.
        const auto b = static_cast<std::size_t>(Bucket_List_Map<double>::hash(key) & (buckets_ - 1));
        // A bucket joins the run order when its run first becomes non-empty and keeps that
        // position.
        if (runs_[b].empty()) {
            run_order_.push_back(b);
        }
        // The newest key goes to the front of its run.
        runs_[b].insert(runs_[b].begin(), key);
    }

    std::uint64_t buckets_ = 8;
    std::vector<Keys> runs_ = std::vector<Keys>(8);
    std::vector<std::size_t> run_order_;
    std::unordered_set<std::int32_t> present_;
};

enum class Keyspace {
    narrow,    // [-48, 47]: nearly every draw a duplicate once the map fills
    wide,      // all of int32
    low_bits,  // each byte's low bits fixed: long runs in 8 and 64 buckets
    negative,  // [-5000, -1]
};

struct Differential_Case {
    const char* name;
    // Seeds the generator, so each case replays the same sequence.
    std::uint32_t seed;
    Keyspace keyspace;
    std::size_t distinct;  // keys inserted before the run stops
    // Selects the value type the case runs with.
    bool as_double;
    friend void PrintTo(const Differential_Case& c, std::ostream* os) { *os << c.name; }
};

class BucketListMapDifferential : public ::testing::TestWithParam<Differential_Case> {};

std::int32_t draw_key(Keyspace keyspace, std::mt19937& rng) {
    static constexpr std::int32_t specials[] = {k_min, k_max, k_min + 1, k_max - 1, 0, -1};
    // About one draw in 50 takes one of the special keys, whatever the key space.
    if (rng() % 50 == 0) {
        return specials[rng() % std::size(specials)];
    }
    switch (keyspace) {
        case Keyspace::narrow:
            return std::uniform_int_distribution<std::int32_t>(-48, 47)(rng);
        case Keyspace::wide:
            return std::uniform_int_distribution<std::int32_t>(k_min, k_max)(rng);
        case Keyspace::low_bits: {
            // A key keeps the pattern's bits wherever the mask is clear, and only the masked bits
            // vary; the two patterns and two masks vary how many keys share buckets.
            const std::uint32_t pattern = (rng() % 3 == 0) ? 0x01020304U : 0x00000005U;
            const std::uint32_t free_bits = (rng() % 2 == 0) ? 0xF8F8F8F8U : 0xC0C0C0C0U;
            return static_cast<std::int32_t>(pattern | (static_cast<std::uint32_t>(rng()) & free_bits));
        }
        case Keyspace::negative:
            return std::uniform_int_distribution<std::int32_t>(-5000, -1)(rng);
    }
    // Only reached if keyspace holds a value outside its enumerators.
    return 0;
}

bool near_growth_point(std::uint64_t size) {
    constexpr std::uint64_t growth_points[] = {9, 65, 513, 1025, 2049};
    for (const std::uint64_t g : growth_points) {
        // True within 2 of a growth point: for 65, sizes 63 to 67.
        if (size + 2 >= g && size <= g + 2) {
            return true;
        }
    }
    return false;
}

template <class V>
void run_differential(const Differential_Case& c) {
    std::mt19937 rng(c.seed);
    Naive_Model model;
    Bucket_List_Map<V> map;
    // Occurrences of each key, to compare with the map's values, which each insertion raises by
    // one.
    std::unordered_map<std::int32_t, long> count;
    Keys history;

    const auto expect_same = [&](const char* when) {
        std::vector<std::pair<std::int32_t, V>> expected;
        for (const std::int32_t key : model.order()) {
            expected.emplace_back(key, static_cast<V>(count[key]));
        }
        ASSERT_EQ(state_of(map).entries, expected) << when << ", size " << map.size();
    };

    // Twenty draws per wanted key, so a key space too small for the target ends the loop instead
    // of running forever.
    const std::size_t max_steps = c.distinct * 20;
    for (std::size_t step = 0; step < max_steps && map.size() < c.distinct; ++step) {
        const std::int32_t key =
            (!history.empty() && rng() % 5 == 0) ? history[rng() % history.size()] : draw_key(c.keyspace, rng);
        const bool added = model.insert(key);
        if (added) {
            history.push_back(key);
        }
        ++count[key];
        map.get_or_insert(key) += V{1};
        // The map's size must equal the number of distinct keys inserted so far.
        ASSERT_EQ(map.size(), history.size());
        ASSERT_EQ(map.bucket_count(), model.bucket_count()) << "size " << map.size();
        // A full comparison walks the whole map, so it runs only after new keys at small sizes,
        // near growth points and at every 61st size.
        if (added && (map.size() <= 80 || near_growth_point(map.size()) || map.size() % 61 == 0)) {
            expect_same("after insertion");
            // ASSERT inside the lambda returns only from the lambda, so a fatal failure must be
            // checked here to stop the run.
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
        if (rng() % 10 == 0) {
            // Probes may be present or absent; find must agree with the model either way.
            const std::int32_t probe = draw_key(c.keyspace, rng);
            EXPECT_EQ(map.find(probe) != nullptr, model.contains(probe)) << probe;
        }
    }
    // The narrow key space holds 96 values, plus four specials outside it, so 90 distinct keys can
    // be reached.
    ASSERT_EQ(map.size(), c.distinct) << "key space too small for the target";
    expect_same("at the end");
}

TEST_P(BucketListMapDifferential, MatchesNaiveModel) {
    if (GetParam().as_double) {
        run_differential<double>(GetParam());
    } else {
        run_differential<std::int32_t>(GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(
    RandomSequences, BucketListMapDifferential,
    ::testing::Values(Differential_Case{"NarrowA", 1, Keyspace::narrow, 90, true},
                      Differential_Case{"NarrowB", 2, Keyspace::narrow, 90, false},
                      Differential_Case{"Wide1100", 3, Keyspace::wide, 1100, true},
                      Differential_Case{"Wide2500", 4, Keyspace::wide, 2500, false},
                      Differential_Case{"LowBits1100", 5, Keyspace::low_bits, 1100, false},
                      Differential_Case{"LowBits2300", 6, Keyspace::low_bits, 2300, true},
                      Differential_Case{"Negative1100", 7, Keyspace::negative, 1100, true},
                      Differential_Case{"Negative3000", 8, Keyspace::negative, 3000, false}),
    case_name<Differential_Case>);

// ------------------------------------------ ascending keys built directly

// Distinct from the key, so that a value landing in another entry shows.
std::int32_t value_for(std::int32_t key) { return key ^ 0x5a5a5a; }

Bucket_List_Map<std::int32_t> built_directly(std::uint64_t n) {
    // Builds keys 0 through n-1 directly, with value_for(key) as each value; the tests require it
    // to match a map filled by inserting those keys in ascending order.
    return Bucket_List_Map<std::int32_t>::with_ascending_keys(n, value_for);
}

// Size, bucket count, every entry in order, and lookups of absent keys and of
// the keys 0..n-1 (every `stride`-th one and the last); walks both lists in
// step, so it suits maps of millions.
::testing::AssertionResult same_as_incremental(const Bucket_List_Map<std::int32_t>& direct,
                                               const Bucket_List_Map<std::int32_t>& incremental,
                                               std::int32_t stride = 1) {
    const auto n = static_cast<std::int32_t>(incremental.size());
    // Size and bucket count are compared first, so the walk below can assume equal lengths for its
    // message.
    if (direct.size() != incremental.size() || direct.bucket_count() != incremental.bucket_count()) {
        return ::testing::AssertionFailure() << "size " << direct.size() << " in " << direct.bucket_count()
                                             << " buckets, want " << incremental.size() << " in "
                                             << incremental.bucket_count();
    }
    // Walks both maps in step without copying their entries, so maps of millions need no extra
    // memory.
    auto d = direct.begin();
    std::int32_t position = 0;
    for (const auto& want : incremental) {
        if (d == direct.end() || d->key != want.key || d->value != want.value) {
            return ::testing::AssertionFailure()
                   << "entry " << position << " differs from key " << want.key << " of n = " << n;
        }
        ++d;
        ++position;
    }
    if (d != direct.end()) return ::testing::AssertionFailure() << "extra entries past " << n;
    // Starts at (n-1) % stride, so the last key is always among those looked up. Example: n = 10,
    // stride 4 gives 1, 5, 9; n = 0 starts at 0 and looks up nothing.
    for (std::int32_t key = n == 0 ? 0 : (n - 1) % stride; key < n; key += stride) {
        const std::int32_t* found = direct.find(key);
        if (found == nullptr || *found != value_for(key)) {
            return ::testing::AssertionFailure() << "find(" << key << ") fails for n = " << n;
        }
    }
    // n and n+1 lie just past the keys; -1 and the extremes lie far outside.
    for (const std::int32_t absent : {n, n + 1, -1, k_min, k_max}) {
        if (direct.find(absent) != nullptr) return ::testing::AssertionFailure() << "finds absent " << absent;
    }
    return ::testing::AssertionSuccess();
}

TEST(BucketListMapAscendingKeys, EveryCountUpTo4200MatchesInsertion) {
    Bucket_List_Map<std::int32_t> incremental;
    for (std::int32_t n = 0; n <= 4200; ++n) {
        // Compared before key n is inserted, so every count from 0 (an empty map) to 4200 is
        // checked, including all growth points up to 4097.
        ASSERT_TRUE(same_as_incremental(built_directly(static_cast<std::uint64_t>(n)), incremental));
        incremental.get_or_insert(n) = value_for(n);
    }
}

// Inserts 0, 1, ... one at a time and compares the direct map at each count.
void expect_counts_match_insertion(std::vector<std::uint64_t> counts) {
    // Sorted so that the incremental map only grows between comparisons.
    std::sort(counts.begin(), counts.end());
    Bucket_List_Map<std::int32_t> incremental;
    for (const std::uint64_t n : counts) {
        // Inserts keys in ascending order until the incremental map holds n entries.
        while (incremental.size() < n) {
            const auto key = static_cast<std::int32_t>(incremental.size());
            incremental.get_or_insert(key) = value_for(key);
        }
        // The stride keeps lookups near 4096 per count: for 3,000,017 entries it is 1 + 732 = 733.
        ASSERT_TRUE(same_as_incremental(built_directly(n), incremental, 1 + static_cast<std::int32_t>(n >> 12)));
    }
}

// The last count before each doubling of the table from 2^13 to 2^22
// buckets and the first after it, and one count between doublings.
TEST(BucketListMapAscendingKeys, GrowthBoundariesMatchInsertion) {
    // 3,000,017 lies between doublings, above 2^21 and below 2^22.
    std::vector<std::uint64_t> counts = {3'000'017};
    for (int bits = 13; bits <= 21; ++bits) {
        const std::uint64_t p = std::uint64_t{1} << bits;
        // 2^bits entries still fit in 2^bits buckets; 2^bits + 1 doubles the table.
        counts.insert(counts.end(), {p, p + 1});
    }
    expect_counts_match_insertion(counts);
}

// Past 2^24 entries float rounding decides: 2^24 + 1 entries still fit in
// 2^24 buckets (load exactly 1.0f), and the table doubles at 2^24 + 2.
TEST(BucketListMapAscendingKeys, SinglePrecisionGrowthPast2To24MatchesInsertion) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "17 million insertions are too slow under the sanitizers; the optimised tests run this";
#else
    constexpr std::uint64_t p24 = std::uint64_t{1} << 24;
    // One build at each side of the rounding boundary, compared entry by entry with insertion.
    expect_counts_match_insertion({p24 + 1, p24 + 2});
    EXPECT_EQ(built_directly(p24 + 1).bucket_count(), p24);
    EXPECT_EQ(built_directly(p24 + 2).bucket_count(), 2 * p24);
#endif
}

// The direct map goes on as the incremental one: new keys, growth, lookups.
TEST(BucketListMapAscendingKeys, LaterInsertionsContinueAsOnTheIncrementalMap) {
    // Counts include an empty map, one entry, an exactly full map at 8, and sizes before and after
    // several growth points.
    for (const std::int32_t n : {0, 1, 8, 63, 257, 1024, 2100}) {
        SCOPED_TRACE(n);
        auto direct = built_directly(static_cast<std::uint64_t>(n));
        Bucket_List_Map<std::int32_t> incremental;
        for (std::int32_t k = 0; k < n; ++k) incremental.get_or_insert(k) = value_for(k);
        // New keys continue the ascending run past n, then add keys far outside and one already
        // present, then random keys that may repeat earlier ones; += 3 adds to a present key's
        // value and starts a new key at 3.
        const Keys more = concat(concat(iota_keys(n, n + 600), {-1, k_min, k_max, n / 2}), distinct_keys(9, 700));
        for (const std::int32_t key : more) {
            direct.get_or_insert(key) += 3;
            incremental.get_or_insert(key) += 3;
        }
        // Entries, order, size and bucket count must all match after the same insertions.
        EXPECT_EQ(state_of(direct), state_of(incremental));
    }
}

}  // namespace
