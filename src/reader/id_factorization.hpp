// Node ids numbered in order of first appearance: integers by a dense table
// when they fall in a small range and by hashing otherwise, names (byte
// strings) by hashing.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/run_control.hpp"

namespace mrvk::reader {

struct Int_Factorization {
    std::vector<std::int32_t> codes;  ///< the number of every id, in input order
    std::vector<std::int64_t> nodes;  ///< the distinct ids, in order of first appearance
};

/// Numbers `ids` from 0 in order of first appearance. The result does not
/// depend on control.threads. Throws std::length_error when there are more
/// distinct ids than an int32 numbers. Time O(count) when the ids span fewer
/// than about as many values as there are ids (on control.threads
/// threads), else O(count) expected with one hash lookup an id.
Int_Factorization factorize_ids(const std::int64_t* ids, std::size_t count, const Run_Control& control = {});

/// The `count` (at most 8) bytes at `p` as a little-endian word, zeros
/// above them; without a call to memcpy of a variable size.
inline std::uint64_t load_word(const char* p, std::size_t count) noexcept {
    std::uint64_t word = 0;
    if (count >= 8) {
        std::memcpy(&word, p, 8);
    } else if (count >= 4) {  // two loads that overlap: the same bytes land on the same places
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + count - 4, 4);
        word = low | (std::uint64_t{high} << (8 * (count - 4)));
    } else {
        for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    return word;
}

/// The hash of a name that String_Numbering expects.
std::uint64_t name_hash(std::string_view name) noexcept;

/// Numbers names from 0 in order of first appearance, keeping one copy of
/// each distinct name. On one thread: spreading the names over threads by
/// hash was measured slower, as each thread then reads its names scattered
/// over the input.
class String_Numbering {
public:
    /// The numbers of `count` names whose hashes (name_hash) are given,
    /// written to `codes`; new names get the next numbers, in order. Reports
    /// to control.check now and then. The names are copied; they need not
    /// outlive the call.
    void number(const std::string_view* names, const std::uint64_t* hashes, std::size_t count, std::int32_t* codes,
                const Run_Control& control = {});

    std::int32_t number(std::string_view name) {
        std::int32_t code = 0;
        const std::uint64_t hash = name_hash(name);
        number(&name, &hash, 1, &code);
        return code;
    }

    std::size_t size() const noexcept { return ends_.size(); }
    std::string_view name(std::size_t code) const noexcept {
        const std::size_t begin = code == 0 ? 0 : ends_[code - 1];
        return std::string_view(bytes_).substr(begin, ends_[code] - begin);
    }

private:
    // A slot holds the code + 1 (0: empty) under a tag of the hash's upper
    // bits and the name's length, and the name's first eight bytes: a name
    // of up to eight bytes is matched without touching the names.
    struct Slot {
        std::uint64_t key = 0;
        std::uint64_t word = 0;
    };
    static std::uint64_t tag(std::uint64_t hash, std::size_t length) noexcept {
        return ((hash >> 32) & 0xffffff00ULL) | std::min<std::size_t>(length, 255);
    }
    static std::uint64_t first_word(std::string_view name) noexcept {
        return load_word(name.data(), std::min<std::size_t>(name.size(), 8));
    }
    std::int32_t find_or_add(std::string_view name, std::uint64_t hash);
    void grow();

    std::vector<Slot> slots_ = std::vector<Slot>(1024);
    std::vector<std::uint64_t> hashes_;
    std::string bytes_;
    std::vector<std::size_t> ends_;
};

}  // namespace mrvk::reader
