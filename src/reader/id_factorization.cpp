#include "id_factorization.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "parallel.hpp"

namespace mrvk::reader {

namespace {

constexpr std::size_t grain = std::size_t{1} << 16;
constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

void check_count(std::size_t distinct) {
    if (distinct > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("more distinct node ids than 2^31 - 1");
}

inline std::uint64_t mix(std::uint64_t x) noexcept {
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ULL;
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ULL;
    x ^= x >> 32;
    return x;
}

// Ids within [low, low + span): a table indexed by id. Every pass runs on
// slices fixed by index; the first occurrence of an id is the least position
// holding it, whichever thread records it first, so the numbering is that of
// a serial pass.
//
// The ids may be a caller's buffer that another thread writes meanwhile:
// every id is bounds-checked as it is read, so that such a change gives an
// error or a wrong numbering, never an access outside the tables.
Int_Factorization factorize_dense(const std::int64_t* ids, std::size_t count, std::int64_t low, std::size_t span,
                                  const Run_Control& control) {
    const auto at = [&](std::size_t i) {
        const std::uint64_t offset = static_cast<std::uint64_t>(ids[i]) - static_cast<std::uint64_t>(low);
        if (offset >= span) throw std::runtime_error("the node ids changed while they were numbered");
        return static_cast<std::size_t>(offset);
    };
    std::vector<std::uint64_t> first(span, none);
    for_each_slice(control, Phase::reading, count, grain, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            std::atomic_ref<std::uint64_t> slot(first[at(i)]);
            std::uint64_t seen = slot.load(std::memory_order_relaxed);
            while (i < seen && !slot.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
            }
        }
    });
    // New ids of each slice, then the slice's first number from those before.
    const std::size_t slices = slice_count(count, grain);
    std::vector<std::size_t> news(slices + 1, 0);
    for_each_slice(control, Phase::reading, count, grain, [&](std::size_t s, std::size_t begin, std::size_t end) {
        std::size_t found = 0;
        for (std::size_t i = begin; i < end; ++i) found += first[at(i)] == i;
        news[s + 1] = found;
    });
    for (std::size_t s = 0; s < slices; ++s) news[s + 1] += news[s];
    check_count(news[slices]);

    Int_Factorization result;
    result.nodes.resize(news[slices]);
    std::vector<std::int32_t> number(span);
    for_each_slice(control, Phase::reading, count, grain, [&](std::size_t s, std::size_t begin, std::size_t end) {
        std::size_t next = news[s];
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t offset = at(i);
            if (first[offset] != i) continue;
            if (next == news[s + 1]) throw std::runtime_error("the node ids changed while they were numbered");
            result.nodes[next] = low + static_cast<std::int64_t>(offset);
            number[offset] = static_cast<std::int32_t>(next++);
        }
    });
    first = {};
    result.codes.resize(count);
    for_each_slice(control, Phase::reading, count, grain, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) result.codes[i] = number[at(i)];
    });
    return result;
}

// Any ids: open addressing on the calling thread.
Int_Factorization factorize_hashed(const std::int64_t* ids, std::size_t count, const Run_Control& control) {
    Int_Factorization result;
    result.codes.resize(count);
    std::size_t capacity = 1024;
    std::vector<std::int32_t> slots(capacity, -1);  // a node number, -1 empty
    for (std::size_t i = 0; i < count; ++i) {
        if ((i & 0xfffff) == 0xfffff) control.check({Phase::reading, i, count});
        if (2 * result.nodes.size() >= capacity) {
            capacity *= 2;
            slots.assign(capacity, -1);
            for (std::size_t k = 0; k < result.nodes.size(); ++k) {
                std::size_t at = mix(static_cast<std::uint64_t>(result.nodes[k])) & (capacity - 1);
                while (slots[at] >= 0) at = (at + 1) & (capacity - 1);
                slots[at] = static_cast<std::int32_t>(k);
            }
        }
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
    if (count == 0) return {};
    std::int64_t low = ids[0];
    std::int64_t high = ids[0];
    for (std::size_t i = 1; i < count; ++i) {
        low = std::min(low, ids[i]);
        high = std::max(high, ids[i]);
    }
    // A table of up to one entry an id (12 bytes each, beside the id's own 8),
    // or 2^20 entries, costs less than hashing.
    const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    if (span < std::max<std::uint64_t>(std::uint64_t{count}, std::uint64_t{1} << 20))
        return factorize_dense(ids, count, low, static_cast<std::size_t>(span) + 1, control);
    return factorize_hashed(ids, count, control);
}

std::uint64_t name_hash(std::string_view name) noexcept {
    constexpr std::uint64_t k = 0x9e3779b97f4a7c15ULL;
    std::uint64_t h = name.size() * k;
    const char* p = name.data();
    std::size_t left = name.size();
    for (; left >= 8; left -= 8, p += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, 8);
        h = (h ^ mix(word)) * k;
    }
    if (left > 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, left);
        h = (h ^ mix(word + left)) * k;
    }
    return mix(h);
}

void String_Numbering::grow() {
    const std::size_t capacity = 2 * slots_.size();
    slots_.assign(capacity, 0);
    for (std::size_t k = 0; k < hashes_.size(); ++k) {
        std::size_t at = hashes_[k] & (capacity - 1);
        while (slots_[at] != 0) at = (at + 1) & (capacity - 1);
        slots_[at] = (hashes_[k] & 0xffffffff00000000ULL) | (k + 1);
    }
}

void String_Numbering::number(const std::string_view* names, const std::uint64_t* hashes, std::size_t count,
                              std::int32_t* codes) {
    // The slot of a name some way ahead is fetched while this one is looked up.
    constexpr std::size_t ahead = 16;
    for (std::size_t i = 0; i < count; ++i) {
        if (2 * (ends_.size() + 1) >= slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        if (i + ahead < count) __builtin_prefetch(&slots_[hashes[i + ahead] & mask]);
        const std::uint64_t hash = hashes[i];
        const std::uint64_t tag = hash & 0xffffffff00000000ULL;
        std::size_t at = hash & mask;
        for (;; at = (at + 1) & mask) {
            const std::uint64_t slot = slots_[at];
            if (slot == 0) {
                check_count(ends_.size() + 1);
                codes[i] = static_cast<std::int32_t>(ends_.size());
                slots_[at] = tag | (ends_.size() + 1);
                hashes_.push_back(hash);
                bytes_.append(names[i]);
                ends_.push_back(bytes_.size());
                break;
            }
            if ((slot & 0xffffffff00000000ULL) == tag) {
                const std::size_t code = (slot & 0xffffffffULL) - 1;
                if (name(code) == names[i]) {
                    codes[i] = static_cast<std::int32_t>(code);
                    break;
                }
            }
        }
    }
}

}  // namespace mrvk::reader
