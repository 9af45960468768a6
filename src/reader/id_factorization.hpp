// Node ids numbered in order of first appearance: integers by a dense table
// when they fall in a small range and by hashing otherwise, names (byte
// strings) by hashing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run_control.hpp"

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

/// The hash of a name that String_Numbering expects.
std::uint64_t name_hash(std::string_view name) noexcept;

/// Numbers names from 0 in order of first appearance, keeping one copy of
/// each distinct name.
class String_Numbering {
public:
    /// The numbers of `count` names whose hashes (name_hash) are given,
    /// written to `codes`; new names get the next numbers, in order.
    void number(const std::string_view* names, const std::uint64_t* hashes, std::size_t count, std::int32_t* codes);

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
    void grow();

    // A slot holds the hash's upper half and the code + 1 (0: empty), so
    // that most mismatches are settled without touching the names.
    std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(1024, 0);
    std::vector<std::uint64_t> hashes_;
    std::string bytes_;
    std::vector<std::size_t> ends_;
};

}  // namespace mrvk::reader
