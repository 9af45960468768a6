// Huge pages for the large working arrays of the core read at random, one
// element a node (labels, marks, places): with 4 KiB pages they miss the
// TLB on nearly every read once they outgrow a few megabytes; 2 MiB pages
// keep them covered. Arrays of one element a list entry or an edge are
// written and read front to back, or a list at a time, and keep ordinary
// pages: on a virtual machine whose memory had sat idle, 400 MB took 4-6 s
// of system time to fault in as huge pages, against 0.16 s as 4 KiB pages,
// far more than those arrays' misses cost. Arrays under 32 MiB keep ordinary
// pages too: the TLB covers much of one with 4 KiB pages, while a huge page
// there could take milliseconds to fault in (the seed forest of 10^6 nodes
// took 0.09 s on 8 threads with them, 0.03 s without).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "page_range.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace mrvk {

/// Asks the system to back the whole 2 MiB pages inside [data, data + bytes)
/// with huge pages (Linux transparent huge pages, which may be granted only on
/// request), when they span 32 MiB or more. Best effort: a refusal, or a
/// system without them, costs nothing but speed. Advise memory before first
/// writing it, so that it is faulted in as huge pages rather than collapsed
/// later.
inline void advise_huge_pages(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < smallest_advised_bytes) return;
    const Page_Range pages = whole_pages_inside(data, bytes, std::uintptr_t{1} << 21);
    if (!pages.empty()) static_cast<void>(madvise(reinterpret_cast<void*>(pages.begin), pages.size(), MADV_HUGEPAGE));
#else
    static_cast<void>(data);
    static_cast<void>(bytes);
#endif
}

/// Room for `count` elements in `array`, advised for huge pages before any
/// element is written: give it its contents after this call.
template <class T, class Allocator>
void reserve_huge_pages(std::vector<T, Allocator>& array, std::size_t count) {
    array.reserve(count);
    advise_huge_pages(array.data(), array.capacity() * sizeof(T));
}

/// `array` sized to `count` elements (value-initialised, or left unset by an
/// Unset_Vector) on memory advised for huge pages before its first touch.
template <class T, class Allocator>
void resize_on_huge_pages(std::vector<T, Allocator>& array, std::size_t count) {
    reserve_huge_pages(array, count);
    array.resize(count);
}

/// `count` elements left unset, on memory advised for huge pages: for arrays
/// whose every element is written before it is read, which so skip a pass
/// that would only write zeros over them.
template <class T>
std::unique_ptr<T[]> overwrite_on_huge_pages(std::size_t count) {
    static_assert(std::is_trivially_default_constructible_v<T>);
    auto array = std::make_unique_for_overwrite<T[]>(count);
    advise_huge_pages(array.get(), count * sizeof(T));
    return array;
}

}  // namespace mrvk
