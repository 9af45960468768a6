// The methods of counting common neighbours.
#include "common_neighbours.hpp"

#include <algorithm>
#include <bit>

namespace mrvk {
namespace {

// With fewer than four entries per word a row would cost more than a scan of
// the list; below 64 entries its bookkeeping would outweigh it.
constexpr std::size_t entries_per_row_word = 4;
constexpr std::size_t shortest_row_list = 64;

// Equal values can only be found side by side because the lists are ascending. An empty or
// one-entry list has no pair to compare, so it returns false.
bool repeats_a_value(std::span<const std::int32_t> list) noexcept {
    for (std::size_t k = 1; k < list.size(); ++k) {
        if (list[k] == list[k - 1]) return true;
    }
    return false;
}

std::size_t row_words(std::span<const std::int32_t> list) noexcept {
    // Counts the 64-bit words from the one holding the first value to the one holding the last, so
    // the list must be non-empty and ascending. Example: front 100 is in word 1 and back 300 is in
    // word 4, which gives 4 - 1 + 1 = 4 words.
    return (static_cast<std::size_t>(list.back()) >> 6) - (static_cast<std::size_t>(list.front()) >> 6) + 1;
}

bool is_dense(std::span<const std::int32_t> list) noexcept {
    // The size test runs first, so row_words never sees an empty list. Example: 64 entries
    // spanning 16 words pass, since 4 * 16 = 64. Spanning 17 words fails, since 68 > 64. Repeats
    // are refused because a bit records only one occurrence.
    return list.size() >= shortest_row_list && entries_per_row_word * row_words(list) <= list.size() &&
           !repeats_a_value(list);
}

// Population counts of a[i] & b[i], and of a[i] alone when b is null.
std::int64_t popcount_portable(const std::uint64_t* a, const std::uint64_t* b, std::size_t words) noexcept {
    std::int64_t c = 0;
    // With b null, the mask of all ones makes this count the bits of a alone.
    for (std::size_t i = 0; i < words; ++i) c += std::popcount(a[i] & (b == nullptr ? ~std::uint64_t{0} : b[i]));
    return c;
}

#if defined(__x86_64__) || defined(__i386__)
// The target attribute lets only this function use the popcnt instruction. The runtime check in
// popcount_words decides whether it is called at all.
__attribute__((target("popcnt"))) std::int64_t popcount_instruction(const std::uint64_t* a, const std::uint64_t* b,
                                                                    std::size_t words) noexcept {
    std::int64_t c = 0;
    if (b == nullptr) {
        for (std::size_t i = 0; i < words; ++i) c += __builtin_popcountll(a[i]);
    } else {
        for (std::size_t i = 0; i < words; ++i) c += __builtin_popcountll(a[i] & b[i]);
    }
    return c;
}
#endif

std::int64_t popcount_words(const std::uint64_t* a, const std::uint64_t* b, std::size_t words) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    // This asks the CPU on every call. Machines without the instruction fall back to
    // std::popcount.
    if (__builtin_cpu_supports("popcnt")) return popcount_instruction(a, b, words);
#endif
    return popcount_portable(a, b, words);
}

}  // namespace

std::int64_t and_popcount(const std::uint64_t* a, const std::uint64_t* b, std::size_t words) noexcept {
    return popcount_words(a, b, words);
}

std::size_t Dense_Rows::rank(const Row& row, std::size_t value) const noexcept {
    const std::uint64_t* bits = words(row);
    // The word index is relative to the row, so value must lie within the row's span.
    const std::size_t word = (value >> 6) - row.first_word;
    const std::uint64_t below = (std::uint64_t{1} << (value & 63)) - 1;
    // Example: first_word 2 and value 200 give word 1 and 200 & 63 = 8. The result is the bits of
    // word 0 plus the bits 0..7 of word 1.
    return static_cast<std::size_t>(popcount_words(bits, nullptr, word) + std::popcount(bits[word] & below));
}

Dense_Rows::Dense_Rows(const Adjacency_Lists& adjacency) {
    const std::size_t node_total = adjacency.offsets.size() - 1;
    std::size_t word_total = 0;
    std::size_t row_total = 0;
    // This starts above any list's length. If no list is dense, min_degree() stays there and every
    // list falls below it.
    min_degree_ = adjacency.targets.size() + 1;
    for (std::size_t y = 0; y < node_total; ++y) {
        const auto list = adjacency[static_cast<std::int32_t>(y)];
        if (!is_dense(list)) continue;
        word_total += row_words(list);
        ++row_total;
        min_degree_ = std::min(min_degree_, list.size());
    }
    // row_of_ stays empty here, so find returns null for every node.
    if (row_total == 0) return;
    row_of_.assign(node_total, 0);
    rows_.reserve(row_total);
    words_.assign(word_total, 0);
    std::size_t at = 0;
    for (std::size_t y = 0; y < node_total; ++y) {
        const auto list = adjacency[static_cast<std::int32_t>(y)];
        if (!is_dense(list)) continue;
        const Row row{static_cast<std::size_t>(list.front()) >> 6, row_words(list), at};
        // The pointer is shifted back by first_word so that the absolute word zs >> 6 lands inside
        // this row's slice.
        std::uint64_t* bits = words_.data() + at - row.first_word;
        for (const std::int32_t z : list) {
            const auto zs = static_cast<std::size_t>(z);
            bits[zs >> 6] |= std::uint64_t{1} << (zs & 63);
        }
        rows_.push_back(row);
        // Stored one-based so that 0 can mean no row.
        row_of_[y] = static_cast<std::uint32_t>(rows_.size());
        at += row.word_count;
    }
}

Neighbour_Marks::Neighbour_Marks(std::size_t node_total) : bits_((node_total + 63) / 64, 0), node_total_(node_total) {}

void Neighbour_Marks::mark(std::span<const std::int32_t> list) {
    // repeats_ describes only the latest list, so clear must get that same list before the next
    // mark.
    repeats_ = repeats_a_value(list);
    // Most graphs repeat no pair: the counts are only made when needed.
    if (repeats_ && counts_.empty()) counts_.assign(node_total_, 0);
    for (const std::int32_t z : list) {
        const auto zs = static_cast<std::size_t>(z);
        if (repeats_) {
            ++counts_[zs];
        } else {
            bits_[zs >> 6] |= std::uint64_t{1} << (zs & 63);
        }
    }
}

void Neighbour_Marks::clear(std::span<const std::int32_t> list) noexcept {
    for (const std::int32_t z : list) {
        const auto zs = static_cast<std::size_t>(z);
        if (repeats_) {
            // Zeroing, rather than decrementing, means a value met again in the list is simply
            // zeroed again.
            counts_[zs] = 0;
        } else {
            bits_[zs >> 6] = 0;  // every bit set in the word is this list's
        }
    }
}

Overlap Neighbour_Marks::scan(std::span<const std::int32_t> other, std::int32_t self) const noexcept {
    std::int32_t c = 0;
    std::size_t self_at = other.size();
    std::int32_t occurrence = 0;
    // -1 is unequal to every node, so the first entry always starts a new run.
    std::int32_t previous = -1;  // no node
    // Two loops, so that the test of which marks are in use stays out of the hot one.
    if (repeats_) {
        for (std::size_t j = 0; j < other.size(); ++j) {
            const std::int32_t z = other[j];
            // Runs of equal values are adjacent in the sorted list. Example: if the marked list
            // holds 5 twice and other holds it three times, occurrences 0, 1, 2 give 2 matches,
            // which is min(2, 3).
            occurrence = z == previous ? occurrence + 1 : 0;
            previous = z;
            c += static_cast<std::int32_t>(occurrence < counts_[static_cast<std::size_t>(z)]);
            self_at = (z == self && occurrence == 0) ? j : self_at;
        }
    } else {
        for (std::size_t j = 0; j < other.size(); ++j) {
            const std::int32_t z = other[j];
            const auto zs = static_cast<std::size_t>(z);
            const bool first = z != previous;
            previous = z;
            // The marked list holds each value once, so only the first of a run can match.
            c += static_cast<std::int32_t>(first & ((bits_[zs >> 6] >> (zs & 63)) & 1U));
            self_at = (z == self && first) ? j : self_at;
        }
    }
    return {c, self_at};
}

std::int32_t Neighbour_Marks::count_with_row(const Dense_Rows& rows, const Dense_Rows::Row& row) const noexcept {
    // At most the row's length, which is a degree, so it fits.
    return static_cast<std::int32_t>(and_popcount(bits_.data() + row.first_word, rows.words(row), row.word_count));
}

}  // namespace mrvk
