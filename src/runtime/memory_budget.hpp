// A guard against allocations that this machine can never satisfy.
//
// Linux grants address space lazily: a std::vector larger than the machine's
// memory may be handed out, and the process is then killed by the kernel while
// the vector is filled, where new would be expected to throw. Checking an
// estimate of the bytes an operation will hold against the most memory the
// process can ever have turns such a request into an ordinary std::bad_alloc
// before anything is allocated.
#pragma once

#include <cstdint>
#include <new>

namespace mrvk {

/// The most memory this process can ever hold at once, in bytes: physical
/// memory, or the limit of its memory control group when that is lower, plus
/// swap, read from the system on each call (tens of microseconds); the
/// largest std::uint64_t when the system does not tell. Other processes' use is not subtracted: this bounds what is
/// possible, not what is free.
std::uint64_t memory_ceiling() noexcept;

/// Throws Memory_Budget_Exceeded when `bytes` exceed memory_ceiling().
/// Allocates nothing.
void require_memory(std::uint64_t bytes);

/// The std::bad_alloc of require_memory(): its message names the request and
/// the ceiling. Copying it cannot throw.
class Memory_Budget_Exceeded : public std::bad_alloc {
public:
    Memory_Budget_Exceeded(std::uint64_t requested, std::uint64_t ceiling) noexcept;
    const char* what() const noexcept override { return message_; }

private:
    char message_[160];
};

}  // namespace mrvk
