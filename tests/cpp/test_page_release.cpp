// Pages handed back before a free: only the whole pages inside the array, and
// only for a large array on more than one thread. The bytes around it, on
// the pages it shares with other memory, stay as they were.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "runtime/page_release.hpp"

namespace {

constexpr std::size_t page = std::size_t{1} << 12;
constexpr std::size_t mib = std::size_t{1} << 20;
constexpr unsigned char filled = 0xAB;

// Anonymous memory of its own, filled with `filled`.
class Mapping {
public:
    explicit Mapping(std::size_t bytes) : bytes_(bytes) {
        void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<unsigned char*>(data);
        std::fill(data_, data_ + bytes_, filled);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { munmap(data_, bytes_); }

    unsigned char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return bytes_; }

private:
    std::size_t bytes_;
    unsigned char* data_ = nullptr;
};

struct Release_Case {
    std::string name;
    unsigned threads;
    std::size_t offset;  // of the array in its mapping
    std::size_t bytes;
    bool released;  // whether the whole pages inside it are dropped
};

class ReleasePages : public ::testing::TestWithParam<Release_Case> {};

INSTANTIATE_TEST_SUITE_P(
    Arrays, ReleasePages,
    ::testing::Values(Release_Case{"unaligned_ends", 4, 100, 40 * mib - 200, true},
                      Release_Case{"page_aligned", 4, page, 40 * mib, true},
                      Release_Case{"just_32_mib", 2, 3000, 32 * mib, true},
                      Release_Case{"one_thread", 1, 100, 40 * mib - 200, false},
                      Release_Case{"under_32_mib", 4, 100, 32 * mib - 1, false}),
    [](const auto& test) { return test.param.name; });

TEST_P(ReleasePages, DropsOnlyTheWholePagesInsideALargeArray) {
    const Release_Case& c = GetParam();
    const Mapping mapping(c.offset + c.bytes + 2 * page);
    unsigned char* array = mapping.data() + c.offset;
    mrvk::release_pages(c.threads, array, c.bytes);

    const auto start = reinterpret_cast<std::uintptr_t>(mapping.data());
    const std::size_t inner_begin = ((start + c.offset + page - 1) & ~(page - 1)) - start;
    const std::size_t inner_end = ((start + c.offset + c.bytes) & ~(page - 1)) - start;
    ASSERT_LT(inner_begin, inner_end);
    const unsigned char* bytes = mapping.data();
    // Before and after the whole pages: untouched.
    EXPECT_TRUE(std::all_of(bytes, bytes + inner_begin, [](unsigned char b) { return b == filled; }));
    EXPECT_TRUE(std::all_of(bytes + inner_end, bytes + mapping.size(), [](unsigned char b) { return b == filled; }));
    const unsigned char expected = c.released ? 0 : filled;
    EXPECT_TRUE(std::all_of(bytes + inner_begin, bytes + inner_end, [=](unsigned char b) { return b == expected; }));
}

}  // namespace
