// The memory guard: the ceiling agrees with the kernel's own figures, and
// requests are refused exactly above it with a std::bad_alloc.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <new>
#include <string>

#include "runtime/memory_budget.hpp"

namespace {

using mrvk::memory_ceiling;
using mrvk::require_memory;

// MemTotal + SwapTotal from /proc/meminfo, in bytes: the most the ceiling
// may be, read from a different source than the one the guard uses.
std::uint64_t meminfo_total() {
    std::ifstream meminfo("/proc/meminfo");
    std::uint64_t total = 0;
    std::string key;
    std::uint64_t kilobytes = 0;
    std::string unit;
    while (meminfo >> key >> kilobytes >> unit) {
        if (key == "MemTotal:" || key == "SwapTotal:") total += kilobytes * 1024;
    }
    return total;
}

TEST(MemoryCeiling, LiesWithinTheMachinesMemory) {
    const std::uint64_t total = meminfo_total();
    ASSERT_GT(total, 0u) << "no /proc/meminfo";
    EXPECT_LE(memory_ceiling(), total);
    EXPECT_GE(memory_ceiling(), std::uint64_t{64} << 20);  // the tests themselves run in it
}

TEST(RequireMemory, AcceptsUpToTheCeilingAndRefusesOneByteMore) {
    const std::uint64_t ceiling = memory_ceiling();
    EXPECT_NO_THROW(require_memory(0));
    EXPECT_NO_THROW(require_memory(ceiling));
    EXPECT_THROW(require_memory(ceiling + 1), std::bad_alloc);
    EXPECT_THROW(require_memory(std::numeric_limits<std::uint64_t>::max()), std::bad_alloc);
}

TEST(RequireMemory, RefusalNamesTheRequestAndTheCeiling) {
    const std::uint64_t ceiling = memory_ceiling();
    try {
        require_memory(ceiling + 12345);
        FAIL() << "no exception";
    } catch (const std::bad_alloc& e) {
        EXPECT_EQ(std::string(e.what()), "needs " + std::to_string(ceiling + 12345) + " bytes, more than the " +
                                             std::to_string(ceiling) + " this machine can provide");
    }
}

}  // namespace
