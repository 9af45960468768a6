// The pages of an array that the system may be asked to treat differently:
// only whole pages, and only those of a large array.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mrvk {

/// Arrays this large or larger get page advice (huge pages, pages handed
/// back); below it the advice costs more than it saves.
inline constexpr std::size_t smallest_advised_bytes = std::size_t{32} << 20;

/// [begin, end) as addresses.
struct Page_Range {
    std::uintptr_t begin;
    std::uintptr_t end;

    bool empty() const noexcept { return end <= begin; }
    std::size_t size() const noexcept { return empty() ? 0 : static_cast<std::size_t>(end - begin); }
};

/// The whole pages of `page_size` (a power of two) inside [data, data + bytes):
/// the pages at either end that the array shares with other memory are left
/// out.
inline Page_Range whole_pages_inside(const void* data, std::size_t bytes, std::uintptr_t page_size) noexcept {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    return {(start + page_size - 1) & ~(page_size - 1), (start + bytes) & ~(page_size - 1)};
}

}  // namespace mrvk
