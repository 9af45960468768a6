// Global new and delete of a memory test program: every block carries its
// size, so the bytes held, and their peak, are counted exactly.
#include "allocation_counter.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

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

namespace mrvk::test {

std::uint64_t bytes_held() noexcept { return g_held.load(); }
std::uint64_t peak_bytes() noexcept { return g_peak.load(); }
void restart_peak() noexcept { g_peak.store(g_held.load()); }

}  // namespace mrvk::test
