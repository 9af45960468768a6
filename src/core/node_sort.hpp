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

#include "parallel.hpp"
#include "run_control.hpp"

namespace mrvk {

/// The nodes node_at(0), ..., node_at(n - 1) ordered by key_of(node)
/// ascending, equal keys keeping their order. key_of returns an unsigned
/// integer of 32 or 64 bits. Both functions may be called on several threads
/// at once. control.check sees `phase` between slices. Holds 2 * (4 + key
/// size) bytes a node besides the result, in records padded to 8 bytes.
/// Time complexity: O(n).
template <class Node_At, class Key_Of>
std::vector<std::int32_t> sort_nodes_by_key(std::size_t n, Node_At node_at, Key_Of key_of, const Run_Control& control,
                                            Phase phase) {
    using Key = decltype(key_of(std::int32_t{}));
    static_assert(std::is_same_v<Key, std::uint32_t> || std::is_same_v<Key, std::uint64_t>);
    struct Keyed {
        Key key;
        std::int32_t node;
    };
    constexpr int key_bits = 8 * sizeof(Key);
    constexpr int digit_bits = 11;
    constexpr int digits = (key_bits + digit_bits - 1) / digit_bits;
    constexpr std::size_t radix = std::size_t{1} << digit_bits;
    using Counts = std::array<std::uint32_t, radix>;
    if (n == 0) return {};
    const auto digit = [](Key key, int d) {
        return static_cast<std::size_t>(key >> (d * digit_bits)) & (radix - 1);
    };
    // On one thread the slices run in order and share one set of counts,
    // gathered for all digits in one pass. On threads each slice needs the
    // counts of its own nodes in each pass, since the nodes move between
    // slices from pass to pass: one counting pass more per digit, worth it on
    // large arrays only. Either way the slices keep a stop within reach.
    constexpr std::size_t min_grain = std::size_t{1} << 16;
    const bool on_threads = control.threads > 1 && n > min_grain;
    const std::size_t grain = on_threads ? std::max(min_grain, (n + 63) / 64) : min_grain;
    const std::size_t slices = slice_count(n, grain);
    const std::size_t count_sets = on_threads ? slices : 1;
    const auto each_slice = [&](auto&& body) {
        if (on_threads) {
            for_each_slice(control, phase, n, grain, body);
        } else {
            for_each_slice_in_order(control, phase, n, grain, body);
        }
    };

    // Every element of both buffers is written before it is read. They live
    // for one sort, too briefly for huge pages to repay their faults.
    auto keyed = std::make_unique_for_overwrite<Keyed[]>(n);
    auto sorted = std::make_unique_for_overwrite<Keyed[]>(n);
    // count[c * digits + d]: the counts of digit d of count set c, a slice's
    // own on threads.
    std::vector<Counts> count(count_sets * digits);
    const auto counts_of = [&](std::size_t s, int d) -> Counts& {
        return count[(on_threads ? s : 0) * digits + static_cast<std::size_t>(d)];
    };
    // Bits that some keys have and others lack: a digit without one orders
    // nothing.
    std::vector<Key> some(slices), all(slices);
    each_slice([&](std::size_t s, std::size_t begin, std::size_t end) {
        Counts* at = &counts_of(s, 0);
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
    for (std::size_t s = 0; s < slices; ++s) {
        any_bits |= some[s];
        every_bits &= all[s];
    }
    const Key varying = any_bits ^ every_bits;
    std::vector<int> passes;
    for (int d = 0; d < digits; ++d) {
        if (digit(varying, d) != 0) passes.push_back(d);
    }

    std::vector<std::int32_t> order(n);
    if (passes.empty()) {
        each_slice([&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) order[i] = keyed[i].node;
        });
        return order;
    }
    for (std::size_t p = 0; p < passes.size(); ++p) {
        const int d = passes[p];
        if (p > 0 && on_threads) {
            each_slice([&](std::size_t s, std::size_t begin, std::size_t end) {
                Counts& at = counts_of(s, d);
                at.fill(0);
                for (std::size_t i = begin; i < end; ++i) ++at[digit(keyed[i].key, d)];
            });
        }
        // A count set's first place for a digit value follows every smaller
        // value and the same value in earlier sets.
        std::uint32_t start = 0;
        for (std::size_t value = 0; value < radix; ++value) {
            for (std::size_t c_set = 0; c_set < count_sets; ++c_set) {
                std::uint32_t& c = count[c_set * digits + static_cast<std::size_t>(d)][value];
                const std::uint32_t here = c;
                c = start;
                start += here;
            }
        }
        const bool last = p + 1 == passes.size();
        each_slice([&](std::size_t s, std::size_t begin, std::size_t end) {
            Counts& at = counts_of(s, d);
            if (last) {
                // The last pass places the nodes alone.
                for (std::size_t i = begin; i < end; ++i) order[at[digit(keyed[i].key, d)]++] = keyed[i].node;
            } else {
                for (std::size_t i = begin; i < end; ++i) sorted[at[digit(keyed[i].key, d)]++] = keyed[i];
            }
        });
        keyed.swap(sorted);
    }
    return order;
}

}  // namespace mrvk
