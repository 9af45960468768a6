// The memory estimate of construction against what construction allocates:
// global new and delete count the bytes held in this binary, and the peak.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "scored_graph.hpp"

namespace {

std::atomic<std::uint64_t> g_held{0};
std::atomic<std::uint64_t> g_peak{0};

// Each block carries its size in front of it, in a header that keeps the
// alignment new promises.
constexpr std::size_t header = alignof(std::max_align_t);

[[gnu::noinline]] void* counted_new(std::size_t bytes) {
    void* block = std::malloc(bytes + header);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = bytes;
    const std::uint64_t held = g_held.fetch_add(bytes) + bytes;
    std::uint64_t peak = g_peak.load();
    while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
    }
    return static_cast<char*>(block) + header;
}

[[gnu::noinline]] void counted_delete(void* p) noexcept {
    if (p == nullptr) return;
    void* block = static_cast<char*>(p) - header;
    g_held.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t bytes) { return counted_new(bytes); }
void* operator new[](std::size_t bytes) { return counted_new(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return counted_new(bytes);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept { return ::operator new(bytes, tag); }
[[gnu::noinline]] void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }

namespace {

// Bytes held at the peak of the call, above what was held before it.
template <class Call>
std::uint64_t peak_of(Call&& call) {
    const std::uint64_t before = g_held.load();
    g_peak.store(before);
    call();
    return g_peak.load() - before;
}

class ConstructionMemory : public ::testing::TestWithParam<unsigned> {};

INSTANTIATE_TEST_SUITE_P(Threads, ConstructionMemory, ::testing::Values(1U, 4U),
                         [](const auto& test) { return std::to_string(test.param) + "_threads"; });

// Large enough that the per-node and per-pair arrays outweigh the fixed
// scratch, and with repeated pairs, so that every worker counts repeats.
TEST_P(ConstructionMemory, PeakStaysWithinTheEstimateAndClose) {
    constexpr std::int32_t n = 200'000;
    constexpr std::size_t pairs = 3'000'000;
    std::mt19937 rng(11);
    std::vector<mrvk::Edge> edges;
    edges.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        const auto u = static_cast<std::int32_t>(rng() % n);
        const auto v = i % 10 == 0 && i > 0 ? edges.back().second : static_cast<std::int32_t>(rng() % n);
        edges.emplace_back(u, v);
    }
    mrvk::Run_Control control;
    control.threads = GetParam();
    const std::uint64_t peak = peak_of([&] {
        const mrvk::Scored_Graph graph = mrvk::score_graph(n, edges, control);
        EXPECT_EQ(graph.adjacency.targets.size(), 2 * pairs);
    });
    const std::uint64_t estimate = mrvk::construction_memory(n, pairs, GetParam());
    EXPECT_LE(peak, estimate);
    EXPECT_GE(peak, estimate - estimate / 5) << "the estimate is far above the use; measured " << peak;
}

}  // namespace
