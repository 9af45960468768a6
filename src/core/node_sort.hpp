// A stable sort of nodes by a 64-bit key, on threads: a radix sort whose
// passes place each slice's nodes after those of earlier slices, so the
// result is that of a stable sort, whatever runs where.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "runtime/parallel.hpp"
#include "runtime/run_control.hpp"

namespace mrvk {

namespace node_sort_detail {

constexpr int digit_bits = 11;
constexpr std::size_t radix = std::size_t{1} << digit_bits;
using Counts = std::array<std::uint32_t, radix>;

template <class Key>
struct Keyed {
    Key key;
    std::int32_t node;
};

template <class Key>
constexpr int digits_of = (8 * static_cast<int>(sizeof(Key)) + digit_bits - 1) / digit_bits;

template <class Key>
std::size_t digit(Key key, int d) {
    return static_cast<std::size_t>(key >> (d * digit_bits)) & (radix - 1);
}

// How one sort runs over its slices, and the digit counts of each. On one
// thread the slices run in order and share one set of counts, gathered for
// all digits in one pass. On threads each slice needs the counts of its own
// nodes in each pass, since the nodes move between slices from pass to pass:
// one counting pass more per digit, worth it on large arrays only. Either way
// the slices keep a stop within reach.
template <class Key>
struct Sort_Slices {
    static constexpr int digits = digits_of<Key>;
    static constexpr std::size_t min_grain = std::size_t{1} << 16;

    Sort_Slices(std::size_t total, const Run_Control& run_control, Phase sort_phase)
        : n(total),
          control(run_control),
          phase(sort_phase),
          on_threads(run_control.threads > 1 && total > min_grain),
          grain(on_threads ? std::max(min_grain, (total + 63) / 64) : min_grain),
          slices(slice_count(n, grain)),
          count_sets(on_threads ? slices : 1),
          count(count_sets * digits) {}

    template <class Body>
    void each_slice(Body&& body) const {
        if (on_threads) {
            for_each_slice(control, phase, n, grain, body);
        } else {
            for_each_slice_in_order(control, phase, n, grain, body);
        }
    }

    Counts& counts_of(std::size_t s, int d) { return count[(on_threads ? s : 0) * digits + static_cast<std::size_t>(d)]; }

    std::size_t n;
    const Run_Control& control;
    Phase phase;
    bool on_threads;
    std::size_t grain;
    std::size_t slices;
    std::size_t count_sets;
    /// count[c * digits + d]: the counts of digit d of count set c, a slice's
    /// own on threads.
    std::vector<Counts> count;
};

// Fills `keyed` with each node and its key, counts every digit, and returns
// the digits that some keys have and others lack (a digit without such bits
// orders nothing), least significant first.
template <class Key, class Node_At, class Key_Of>
std::vector<int> key_and_count(Sort_Slices<Key>& sort, Keyed<Key>* keyed, Node_At& node_at, Key_Of& key_of) {
    constexpr int digits = Sort_Slices<Key>::digits;
    std::vector<Key> some(sort.slices), all(sort.slices);
    sort.each_slice([&](std::size_t s, std::size_t begin, std::size_t end) {
        Counts* at = &sort.counts_of(s, 0);
        Key any_bits = 0;
        Key every_bits = ~Key{0};
        for (std::size_t i = begin; i < end; ++i) {
            const std::int32_t node = node_at(i);
            const Key key = key_of(node);
            keyed[i] = {key, node};
            any_bits |= key;
            every_bits &= key;
            for (int d = 0; d < digits; ++d) ++at[d][digit(key, d)];
        }
        some[s] = any_bits;
        all[s] = every_bits;
    });
    Key any_bits = 0;
    Key every_bits = ~Key{0};
    for (std::size_t s = 0; s < sort.slices; ++s) {
        any_bits |= some[s];
        every_bits &= all[s];
    }
    const Key varying = any_bits ^ every_bits;
    std::vector<int> passes;
    for (int d = 0; d < digits; ++d) {
        if (digit(varying, d) != 0) passes.push_back(d);
    }
    return passes;
}

// One pass over digit d: from `keyed` into `sorted`, or, on the last pass,
// the nodes alone into `order`.
template <class Key>
void sort_pass(Sort_Slices<Key>& sort, int d, bool first, bool last, const Keyed<Key>* keyed, Keyed<Key>* sorted,
               std::int32_t* order) {
    constexpr int digits = Sort_Slices<Key>::digits;
    if (!first && sort.on_threads) {
        sort.each_slice([&](std::size_t s, std::size_t begin, std::size_t end) {
            Counts& at = sort.counts_of(s, d);
            at.fill(0);
            for (std::size_t i = begin; i < end; ++i) ++at[digit(keyed[i].key, d)];
        });
    }
    // A count set's first place for a digit value follows every smaller
    // value and the same value in earlier sets.
    std::uint32_t start = 0;
    for (std::size_t value = 0; value < radix; ++value) {
        for (std::size_t c_set = 0; c_set < sort.count_sets; ++c_set) {
            std::uint32_t& c = sort.count[c_set * digits + static_cast<std::size_t>(d)][value];
            const std::uint32_t here = c;
            c = start;
            start += here;
        }
    }
    sort.each_slice([&](std::size_t s, std::size_t begin, std::size_t end) {
        Counts& at = sort.counts_of(s, d);
        if (last) {
            // The last pass places the nodes alone.
            for (std::size_t i = begin; i < end; ++i) order[at[digit(keyed[i].key, d)]++] = keyed[i].node;
        } else {
            for (std::size_t i = begin; i < end; ++i) sorted[at[digit(keyed[i].key, d)]++] = keyed[i];
        }
    });
}

}  // namespace node_sort_detail

/// The nodes node_at(0), ..., node_at(n - 1) ordered by key_of(node)
/// ascending, equal keys keeping their order. key_of returns an unsigned
/// integer of 32 or 64 bits. Both functions may be called on several threads
/// at once. control.check sees `phase` between slices. Holds 2 * (4 + key
/// size) bytes a node besides the result, in records padded to 8 bytes.
/// Time complexity: O(n).
template <class Node_At, class Key_Of>
std::vector<std::int32_t> sort_nodes_by_key(std::size_t n, Node_At node_at, Key_Of key_of, const Run_Control& control,
                                            Phase phase) {
    using namespace node_sort_detail;
    using Key = decltype(key_of(std::int32_t{}));
    static_assert(std::is_same_v<Key, std::uint32_t> || std::is_same_v<Key, std::uint64_t>);
    if (n == 0) return {};
    Sort_Slices<Key> sort(n, control, phase);
    // Every element of both buffers is written before it is read. They live
    // for one sort, too briefly for huge pages to repay their faults.
    auto keyed = std::make_unique_for_overwrite<Keyed<Key>[]>(n);
    auto sorted = std::make_unique_for_overwrite<Keyed<Key>[]>(n);
    const std::vector<int> passes = key_and_count(sort, keyed.get(), node_at, key_of);

    std::vector<std::int32_t> order(n);
    if (passes.empty()) {
        sort.each_slice([&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) order[i] = keyed[i].node;
        });
        return order;
    }
    for (std::size_t p = 0; p < passes.size(); ++p) {
        sort_pass(sort, passes[p], p == 0, p + 1 == passes.size(), keyed.get(), sorted.get(), order.data());
        keyed.swap(sorted);
    }
    return order;
}

}  // namespace mrvk
