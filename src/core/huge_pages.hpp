// Asking the kernel to back a large array with huge pages.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace mrvk {

/// Advises the kernel to back the whole 2 MiB pages inside [data, data +
/// bytes) with huge pages when they are first touched: random access over an
/// array of gigabytes then misses the address translation cache far less
/// often, and filling it takes one page fault per 2 MiB. Call it before the
/// memory is written (for a std::vector: reserve, advise, then resize). Does
/// nothing where the system has no such advice or refuses it.
inline void advise_huge_pages(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge_page - 1) & ~(huge_page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge_page - 1);
    if (data == nullptr || end <= begin) return;
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace mrvk
