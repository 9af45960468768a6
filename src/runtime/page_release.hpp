// Large arrays handed back to the system on several threads just before they
// are freed. Freeing one of a few hundred megabytes unmaps it on the calling
// thread, which gives its pages back one after the other, about 0.1 ms a
// megabyte: 25-35 ms for the sweeps' arrays of 10^7 edges alone, while the
// other threads wait. Dropping the pages first, a share on each thread,
// leaves the free an empty range to unmap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "page_range.hpp"
#include "parallel.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace mrvk {

/// Drops the whole pages inside [data, data + bytes) on up to `threads`
/// threads, when they span 32 MiB or more: the array reads as zeros after
/// this, or faults in anew, so call it only on an array about to be freed.
/// Pages at either end that the array shares with other memory are kept.
/// Best effort: a refusal costs nothing but the time of the free.
inline void release_pages(unsigned threads, void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_DONTNEED)
    if (threads <= 1 || bytes < smallest_advised_bytes) return;
    const Page_Range pages = whole_pages_inside(data, bytes, std::uintptr_t{1} << 12);
    if (pages.empty()) return;
    // Slices of 8 MiB: a few milliseconds each, shared out among the threads.
    constexpr std::size_t grain = std::size_t{8} << 20;
    // No checkpoint: nothing is reported, and the phase named is never seen.
    Run_Control quiet;
    quiet.threads = threads;
    try {
        for_each_slice(quiet, Phase::propagation, pages.size(), grain,
                       [begin = pages.begin](std::size_t, std::size_t first, std::size_t last) {
                           static_cast<void>(madvise(reinterpret_cast<void*>(begin + first), last - first, MADV_DONTNEED));
                       });
    } catch (...) {
        // Nothing it runs throws; the free gives back whatever is left.
    }
#else
    static_cast<void>(threads);
    static_cast<void>(data);
    static_cast<void>(bytes);
#endif
}

}  // namespace mrvk
