// The bytes a memory test program holds through new, counted by the global
// new and delete of allocation_counter.cpp, which such a program links.
#pragma once

#include <cstdint>

namespace mrvk::test {

std::uint64_t bytes_held() noexcept;
std::uint64_t peak_bytes() noexcept;
/// Starts a new peak from the bytes held now.
void restart_peak() noexcept;

/// Bytes held at the peak of call(), above what was held before it.
template <class Call>
std::uint64_t peak_of(Call&& call) {
    const std::uint64_t before = bytes_held();
    restart_peak();
    call();
    return peak_bytes() - before;
}

}  // namespace mrvk::test
