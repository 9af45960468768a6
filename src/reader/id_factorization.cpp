/*
 * Numbers integer ids and names from 0 in order of first appearance. factorize_ids first finds the
 * least and greatest id over fixed slices, then picks one of two methods: factorize_dense, a table
 * indexed by id, when the ids span fewer than max(count, 2^20) values, and factorize_hashed, a
 * serial open-addressing table, otherwise. String_Numbering keeps every distinct name's bytes end
 * to end with their end offsets and hashes, plus a slot table. number grows that table before it
 * is half full, then find_or_add probes it for each name.
 */
#include "id_factorization.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "runtime/parallel.hpp"

namespace mrvk::reader {

namespace {

// Items per slice in every parallel pass. slice_count and for_each_slice must agree on it, since
// `ranges` and `slice_firsts` hold one entry a slice, indexed by the slice number s.
constexpr std::size_t grain = std::size_t{1} << 16;

// Node numbers are int32, so a count above 2^31 - 1 throws std::length_error. Callers pass the
// count including the id about to be added.
void check_count(std::size_t distinct) {
    if (distinct > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("more distinct node ids than 2^31 - 1");
}

// Folds the high half into the low half around two multiplications, so that masking with capacity
// - 1 depends on all 64 bits. Without it, ids that differ only above bit 32 (multiples of 2^32,
// say) would all land in one slot.
inline std::uint64_t mix(std::uint64_t x) noexcept {
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ULL;
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ULL;
    x ^= x >> 32;
    return x;
}

// Ids within [low, low + span): a table indexed by id, first holding the
// least position of each id (its first occurrence, whichever thread gets
// there first), then its number: the count of first occurrences before it,
// read off a bitmap of positions. Every pass runs on slices fixed by index,
// so the numbering is that of a serial pass on any thread count.
//
// The ids may be a caller's buffer that another thread writes meanwhile:
// every id is bounds-checked as it is read, so that such a change gives an
// error or a wrong numbering, never an access outside the tables.
template <class Position>
Int_Factorization factorize_dense(const std::int64_t* ids, std::size_t count, std::int64_t low, std::size_t span,
                                  const Run_Control& control) {
    // The type's largest value marks an id not yet seen. factorize_ids picks uint32 only when
    // count < 2^32 - 1, so no position can equal it.
    constexpr Position absent = std::numeric_limits<Position>::max();
    const auto changed = [] { return std::runtime_error("the node ids changed while they were numbered"); };
    // The unsigned subtraction wraps an id below `low` to a huge offset, so one comparison with
    // span catches ids on either side of the range.
    const auto at = [&](std::size_t i) {
        const std::uint64_t offset = static_cast<std::uint64_t>(ids[i]) - static_cast<std::uint64_t>(low);
        if (offset >= span) throw changed();
        return static_cast<std::size_t>(offset);
    };
    std::vector<Position> table(span, absent);
    for_each_slice(control, Phase::reading, count, grain, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // Each slot ends up with the least position of its id. On failure
            // compare_exchange_weak reloads `seen`, and the loop stops once the slot holds a
            // position no greater than this one.
            std::atomic_ref<Position> slot(table[at(i)]);
            Position seen = slot.load(std::memory_order_relaxed);
            const auto position = static_cast<Position>(i);
            while (position < seen && !slot.compare_exchange_weak(seen, position, std::memory_order_relaxed)) {
            }
        }
    });

    // Bit p of `firsts`: position p is an id's first occurrence.
    const std::size_t words = (count + 63) / 64;
    // One bit per position, so positions must stay below count.
    std::vector<std::uint64_t> firsts(words, 0);
    for_each_slice(control, Phase::reading, span, grain, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            const Position p = table[t];
            if (p == absent) continue;
            // Table entries hold distinct positions, but several positions may share a word, so
            // the OR must be atomic.
            std::atomic_ref<std::uint64_t>(firsts[p >> 6]).fetch_or(std::uint64_t{1} << (p & 63),
                                                                    std::memory_order_relaxed);
        }
    });
    // before[w]: first occurrences at positions below 64 w.
    std::vector<std::uint64_t> before(words + 1, 0);
    // A two-level prefix sum: each slice's popcount in parallel, a serial scan over the slices,
    // then each slice fills in `before` from its start. Example: word popcounts 3, 1, 2 in one
    // slice give before = 0, 3, 4 and distinct = 6.
    const std::size_t word_slices = slice_count(words, grain);
    std::vector<std::uint64_t> slice_firsts(word_slices + 1, 0);
    for_each_slice(control, Phase::reading, words, grain, [&](std::size_t s, std::size_t begin, std::size_t end) {
        std::uint64_t total = 0;
        for (std::size_t w = begin; w < end; ++w) total += static_cast<std::uint64_t>(std::popcount(firsts[w]));
        slice_firsts[s + 1] = total;
    });
    for (std::size_t s = 0; s < word_slices; ++s) slice_firsts[s + 1] += slice_firsts[s];
    // Every distinct id has exactly one first occurrence, so the bit total is the number of
    // distinct ids.
    const std::size_t distinct = slice_firsts[word_slices];
    check_count(distinct);
    for_each_slice(control, Phase::reading, words, grain, [&](std::size_t s, std::size_t begin, std::size_t end) {
        std::uint64_t total = slice_firsts[s];
        for (std::size_t w = begin; w < end; ++w) {
            before[w] = total;
            total += static_cast<std::uint64_t>(std::popcount(firsts[w]));
        }
    });

    Int_Factorization result;
    result.nodes.resize(distinct);
    for_each_slice(control, Phase::reading, span, grain, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            const Position p = table[t];
            if (p == absent) continue;
            // An id's number is the count of first occurrences at lower positions. Example: p = 70
            // gives before[1] (positions 0 to 63) plus the set bits below bit 6 of word 1.
            const std::uint64_t below = firsts[p >> 6] & ((std::uint64_t{1} << (p & 63)) - 1);
            const auto number = static_cast<std::size_t>(before[p >> 6]) + static_cast<std::size_t>(std::popcount(below));
            result.nodes[number] = low + static_cast<std::int64_t>(t);
            // The table entry switches from a position to a number, and the codes pass below reads
            // it that way.
            table[t] = static_cast<Position>(number);
        }
    });
    // Freed before codes is sized, to lower peak memory.
    firsts = {};
    before = {};
    result.codes.resize(count);
    for_each_slice(control, Phase::reading, count, grain, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const Position number = table[at(i)];
            // After numbering, each entry is either a number below distinct or `absent`, which is
            // at least 2^31 - 1. An id that changed into one never seen is therefore caught here.
            if (number >= distinct) throw changed();
            result.codes[i] = static_cast<std::int32_t>(number);
        }
    });
    return result;
}

// Any ids: open addressing on the calling thread.
Int_Factorization factorize_hashed(const std::int64_t* ids, std::size_t count, const Run_Control& control) {
    // Serial, so numbers follow input order. Slots hold node numbers, and ids are compared through
    // result.nodes.
    Int_Factorization result;
    result.codes.resize(count);
    std::size_t capacity = 1024;
    std::vector<std::int32_t> slots(capacity, -1);  // a node number, -1 empty
    for (std::size_t i = 0; i < count; ++i) {
        // Reports progress once every 2^20 ids.
        if ((i & 0xfffff) == 0xfffff) control.check({Phase::reading, i, count});
        // Keeps the load below one half, so a probe always reaches an empty slot. Slot positions
        // depend on capacity, so growing reinserts every known id. Capacity stays a power of two
        // so the mask works.
        if (2 * result.nodes.size() >= capacity) {
            capacity *= 2;
            slots.assign(capacity, -1);
            for (std::size_t k = 0; k < result.nodes.size(); ++k) {
                std::size_t at = mix(static_cast<std::uint64_t>(result.nodes[k])) & (capacity - 1);
                while (slots[at] >= 0) at = (at + 1) & (capacity - 1);
                slots[at] = static_cast<std::int32_t>(k);
            }
        }
        // Linear probing: stops at this id's slot or at the first empty one.
        std::size_t at = mix(static_cast<std::uint64_t>(ids[i])) & (capacity - 1);
        while (slots[at] >= 0 && result.nodes[static_cast<std::size_t>(slots[at])] != ids[i])
            at = (at + 1) & (capacity - 1);
        if (slots[at] < 0) {
            check_count(result.nodes.size() + 1);
            slots[at] = static_cast<std::int32_t>(result.nodes.size());
            result.nodes.push_back(ids[i]);
        }
        result.codes[i] = slots[at];
    }
    return result;
}

}  // namespace

Int_Factorization factorize_ids(const std::int64_t* ids, std::size_t count, const Run_Control& control) {
    // Returns early because ranges[0] would not exist for an empty input.
    if (count == 0) return {};
    const std::size_t slices = slice_count(count, grain);
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges(slices);
    for_each_slice(control, Phase::reading, count, grain, [&](std::size_t s, std::size_t begin, std::size_t end) {
        const auto [least, most] = std::minmax_element(ids + begin, ids + end);
        ranges[s] = {*least, *most};
    });
    std::int64_t low = ranges[0].first;
    std::int64_t high = ranges[0].second;
    for (const auto& [least, most] : ranges) {
        low = std::min(low, least);
        high = std::max(high, most);
    }
    // A table of up to one entry an id (12 bytes each, beside the id's own 8),
    // or 2^20 entries, costs less than hashing.
    const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    // Example: 1000 ids between 5 and 900000 give span 899995 < 2^20, so a dense table of 899996
    // entries. A few ids spread over 2^40 values are hashed.
    if (span < std::max<std::uint64_t>(std::uint64_t{count}, std::uint64_t{1} << 20)) {
        const auto table_size = static_cast<std::size_t>(span) + 1;
        // Positions must fit Position with `absent` left free, hence uint64 for counts of 2^32 - 1
        // and up.
        if (count < std::numeric_limits<std::uint32_t>::max())
            return factorize_dense<std::uint32_t>(ids, count, low, table_size, control);
        return factorize_dense<std::uint64_t>(ids, count, low, table_size, control);
    }
    return factorize_hashed(ids, count, control);
}

// The seed includes the length, so "a" and "a\0" hash apart even though load_word pads the tail
// with zeros. A final mix spreads the bits, since String_Numbering takes its slot from the low
// bits and its tag from the high ones.
std::uint64_t name_hash(std::string_view name) noexcept {
    constexpr std::uint64_t k = 0x9e3779b97f4a7c15ULL;
    std::uint64_t h = (name.size() + 1) * k;
    const char* p = name.data();
    std::size_t left = name.size();
    for (; left >= 8; left -= 8, p += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * k;
        h ^= h >> 29;
    }
    if (left > 0) h = (h ^ load_word(p, left)) * k;
    return mix(h);
}

// Doubles the slots and reinserts each name from its stored hash, so no name is hashed again. Each
// tag and first word are rebuilt from the stored bytes.
void String_Numbering::grow() {
    const std::size_t capacity = 2 * slots_.size();
    slots_.assign(capacity, Slot{});
    for (std::size_t k = 0; k < hashes_.size(); ++k) {
        std::size_t at = hashes_[k] & (capacity - 1);
        while (slots_[at].key != 0) at = (at + 1) & (capacity - 1);
        const std::string_view known = name(k);
        slots_[at] = {(tag(hashes_[k], known.size()) << 32) | (k + 1), first_word(known)};
    }
}

// The loop ends because number grows the table before it is half full, so an empty slot always
// exists.
std::int32_t String_Numbering::find_or_add(std::string_view wanted, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t key_tag = tag(hash, wanted.size()) << 32;
    const std::uint64_t word = first_word(wanted);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot slot = slots_[at];
        // Stored codes are code + 1, so a key of 0 can only mean an empty slot.
        if (slot.key == 0) {
            check_count(ends_.size() + 1);
            const std::size_t code = ends_.size();
            slots_[at] = {key_tag | (code + 1), word};
            hashes_.push_back(hash);
            bytes_.append(wanted);
            ends_.push_back(bytes_.size());
            return static_cast<std::int32_t>(code);
        }
        // For a name of at most 8 bytes, an equal length (in the tag) and an equal first word
        // already prove equality. Longer names fall back to comparing bytes.
        if ((slot.key & 0xffffffff00000000ULL) == key_tag && slot.word == word) {
            const std::size_t code = (slot.key & 0xffffffffULL) - 1;
            if (wanted.size() <= 8 || name(code) == wanted) return static_cast<std::int32_t>(code);
        }
    }
}

void String_Numbering::number(const std::string_view* names, const std::uint64_t* hashes, std::size_t count,
                              std::int32_t* codes, const Run_Control& control) {
    constexpr std::size_t ahead = 48;  // the slot of a name this far ahead is fetched meanwhile
    for (std::size_t i = 0; i < count; ++i) {
        if ((i & 0xfffff) == 0xfffff) control.check({Phase::reading, i, count});
        // Grows while one more name would make the table at least half full, which find_or_add's
        // probe loop relies on.
        if (2 * (ends_.size() + 1) >= slots_.size()) grow();
        // Only a hint: if grow runs before that name is reached, the prefetched slot is stale but
        // harmless.
        if (i + ahead < count) __builtin_prefetch(&slots_[hashes[i + ahead] & (slots_.size() - 1)]);
        codes[i] = find_or_add(names[i], hashes[i]);
    }
}

}  // namespace mrvk::reader
