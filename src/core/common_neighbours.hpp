// Counting common neighbours: the size of the multiset intersection of two
// ascending adjacency lists (every value counts min(occurrences in each)),
// by whichever method suits the shapes of the two lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scored_graph.hpp"

namespace mrvk {

/// The common-neighbour count of two lists, and where in the second list its
/// first entry equal to `self` stands (the list's size when it has none).
struct Overlap {
    std::int32_t common;
    std::size_t self_at;
};

/// Bitset rows of the dense lists: a list of at least 64 entries, without
/// repeats, whose values fill at least a sixteenth of the 64-bit words they
/// span (a clique, the lists of a dense core numbered closely). Intersecting
/// such a list costs one AND and one population count per word of its span
/// instead of a look-up per entry. Every row has at most a quarter as many
/// words as its list has entries, so the rows and their records take less
/// than 2.5 bytes per adjacency entry.
class Dense_Rows {
public:
    struct Row {
        std::size_t first_word;  // of the span, counted from node 0
        std::size_t word_count;
        std::size_t at;          // where the row starts in the word array
    };

    explicit Dense_Rows(const Adjacency_Lists& adjacency);

    /// The row of node y, or null when its list is not dense.
    const Row* find(std::size_t y) const noexcept {
        if (y >= row_of_.size() || row_of_[y] == 0) return nullptr;
        return &rows_[row_of_[y] - 1];
    }
    /// No list shorter than this has a row.
    std::size_t min_degree() const noexcept { return min_degree_; }
    const std::uint64_t* words(const Row& row) const noexcept { return words_.data() + row.at; }
    /// How many values of the row's list lie below `value`, a value of the
    /// list: its place in the list, which repeats none.
    std::size_t rank(const Row& row, std::size_t value) const noexcept;

private:
    std::vector<std::uint32_t> row_of_;  // 1 + index into rows_, or 0; empty when no list is dense
    std::vector<Row> rows_;
    std::vector<std::uint64_t> words_;
    std::size_t min_degree_ = 0;
};

/// One list marked for counting against others: each value's number of
/// occurrences, as bits of a bitmap over all nodes when the list repeats no
/// value (small enough to stay in cache), else as counts. Sized once for all
/// nodes; mark() and clear() cost the length of the list.
class Neighbour_Marks {
public:
    explicit Neighbour_Marks(std::size_t node_total);

    /// Marks `list`; the list marked before must have been cleared.
    void mark(std::span<const std::int32_t> list);
    void clear(std::span<const std::int32_t> list) noexcept;
    bool has_repeats() const noexcept { return repeats_; }

    /// Scans `other`: its t-th occurrence (from 0) of a value z matches when
    /// t < the occurrences of z in the marked list. That is exactly one linear
    /// merge's count, without its unpredictable branches. O(|other|).
    Overlap scan(std::span<const std::int32_t> other, std::int32_t self) const noexcept;

    /// The count against a dense row, with the marked list repeating no value:
    /// then both lists are sets, and the count is the population of the AND.
    /// O(words of the row).
    std::int32_t count_with_row(const Dense_Rows& rows, const Dense_Rows::Row& row) const noexcept;

private:
    std::vector<std::uint64_t> bits_;
    std::vector<std::int32_t> counts_;  // made with the first list that repeats a value
    std::size_t node_total_;
    bool repeats_ = false;
};

/// The population count of a[i] & b[i] over `words` words, by the CPU's own
/// instruction where it has one.
std::int64_t and_popcount(const std::uint64_t* a, const std::uint64_t* b, std::size_t words) noexcept;

}  // namespace mrvk
