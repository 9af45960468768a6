/*
 * Reads the start of a Matrix Market coordinate file and turns its 1-based entries into 0-based
 * edge pairs. read_banner fills a Matrix_Shape from the first line's words, and read_size_line
 * adds the row and entry counts. The adjacency_codes overloads then fold each entry onto the upper
 * triangle as one row-major key, row * n + column. They check that a general matrix holding both
 * triangles mirrors itself, sort the keys and split them back into row, column pairs. The weighted
 * overload carries each value along with its key.
 */
#include "matrix_market.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

#include "lexing.hpp"

namespace mrvk::reader {

namespace {

// Equal lengths plus a folded prefix match means the whole word matches, not just its start.
bool is_word(std::string_view word, std::string_view expected) {
    return word.size() == expected.size() && starts_with_folded(word, expected);
}

}  // namespace

Edge_File_Error not_mirrored(bool values) {
    return Edge_File_Error(0, std::string("the Matrix Market matrix is neither symmetric") +
                                  (values ? " with the same values" : "") +
                                  " nor triangular, so reading one triangle would lose edges: symmetrise it (m + m.T) "
                                  "to keep the edges of both, or keep one triangle, scipy.sparse.triu(m) or "
                                  "scipy.sparse.tril(m), and write it again (scipy.io.mmwrite)");
}

Matrix_Shape read_banner(std::string_view line) {
    std::vector<std::string_view> words;
    // Splits on spaces and tabs only. The last word has no separator after it, so `at` is clamped
    // to the line's end. words[0], the banner itself, is not checked here.
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t begin = line.find_first_not_of(" \t", at);
        if (begin == std::string_view::npos) break;
        at = std::min(line.find_first_of(" \t", begin), line.size());
        words.push_back(line.substr(begin, at - begin));
    }
    if (words.size() < 3 || !is_word(words[1], "matrix") || !is_word(words[2], "coordinate"))
        throw Edge_File_Error(1, "expected a Matrix Market coordinate file ('%%MatrixMarket matrix coordinate "
                                 "...'), got '" + printable(line) + "'");
    Matrix_Shape shape;
    shape.pattern = words.size() > 3 && is_word(words[3], "pattern");
    shape.complex = words.size() > 3 && is_word(words[3], "complex");
    // Any fifth word other than general (symmetric, skew-symmetric, hermitian) marks one stored
    // triangle. A banner with only four words counts as general.
    shape.mirrored = words.size() > 4 && !is_word(words[4], "general");
    shape.skew = words.size() > 4 && is_word(words[4], "skew-symmetric");
    return shape;
}

void read_size_line(std::string_view content, std::uint64_t line, Matrix_Shape& shape) {
    std::array<std::int64_t, 3> numbers{};
    std::size_t at = 0;
    for (std::int64_t& number : numbers) {
        while (at < content.size() && is_blank(content[at])) ++at;
        const std::size_t begin = at;
        while (at < content.size() && !is_blank(content[at])) ++at;
        // Each of the three fields must parse as a non-negative integer. Fields after the third
        // are not read.
        if (!parse_int(content.substr(begin, at - begin), number) || number < 0)
            throw Edge_File_Error(line, "expected the Matrix Market size line (rows, columns, entries), got '" +
                                            printable(content) + "'");
    }
    if (numbers[0] != numbers[1])
        throw Edge_File_Error(line, "expected a square matrix (an adjacency matrix), got " + std::to_string(numbers[0]) +
                                        " rows and " + std::to_string(numbers[1]) + " columns");
    // Rows must fit the int32 codes that adjacency_codes returns, so 2147483647 rows pass and one
    // more is refused.
    if (numbers[0] > std::numeric_limits<std::int32_t>::max())
        throw Edge_File_Error(line, "expected at most 2^31 - 1 rows, got " + std::to_string(numbers[0]));
    shape.rows = static_cast<std::uint64_t>(numbers[0]);
    shape.entries = static_cast<std::uint64_t>(numbers[2]);
}

std::vector<std::int32_t> adjacency_codes(std::vector<std::int64_t>& entries, const Matrix_Shape& shape) {
    // An entry as one key, row-major: row * n + column, from 0.
    const auto n = shape.rows;
    std::vector<std::uint64_t> upper;
    std::vector<std::uint64_t> lower;  // mirrored onto the upper triangle
    upper.reserve(entries.size() / 2);
    for (std::size_t i = 0; i < entries.size(); i += 2) {
        // Entries count from 1. For example, entry (3, 2) of a 4-row matrix becomes row 2, column
        // 1, which is below the diagonal. It is keyed 1 * 4 + 2 = 6 and later decoded as 6 / 4 = 1
        // and 6 % 4 = 2, giving edge (1, 2).
        const auto row = static_cast<std::uint64_t>(entries[i] - 1);
        const auto column = static_cast<std::uint64_t>(entries[i + 1] - 1);
        if (row <= column) {
            upper.push_back(row * n + column);
        } else {
            lower.push_back(column * n + row);
        }
    }
    entries = {};
    // Whether any upper entry lies off the diagonal. If none does, the file holds only the lower
    // triangle plus diagonal, and its entries are simply mirrored.
    const bool triangles = std::any_of(upper.begin(), upper.end(), [n](std::uint64_t key) { return key / n != key % n; });
    if (!lower.empty()) {
        std::sort(lower.begin(), lower.end());
        if (shape.mirrored || !triangles) {
            // One triangle stored: it and its mirror.
            upper.insert(upper.end(), lower.begin(), lower.end());
        } else {
            std::vector<std::uint64_t> off_diagonal;
            for (const std::uint64_t key : upper)
                if (key / n != key % n) off_diagonal.push_back(key);
            std::sort(off_diagonal.begin(), off_diagonal.end());
            // Both triangles of a general matrix are present, so the sorted off-diagonal upper
            // keys must equal the sorted mirrored lower keys, repeats included. The lower keys are
            // then dropped.
            if (off_diagonal != lower) throw not_mirrored(false);
        }
    }
    // Row-major order; equal keys are the same entry, so any sort is stable.
    std::sort(upper.begin(), upper.end());
    std::vector<std::int32_t> codes(2 * upper.size());
    for (std::size_t i = 0; i < upper.size(); ++i) {
        codes[2 * i] = static_cast<std::int32_t>(upper[i] / n);
        codes[2 * i + 1] = static_cast<std::int32_t>(upper[i] % n);
    }
    return codes;
}

std::vector<std::int32_t> adjacency_codes(std::vector<std::int64_t>& entries, const Matrix_Shape& shape,
                                          std::vector<double>& values) {
    // As above, each key with its value, in the file's order (the lower
    // triangle's entries mirrored in place): the sort keeps that order among
    // repeated entries, whose weights add up in it.
    using Entry = std::pair<std::uint64_t, double>;
    const auto n = shape.rows;
    std::vector<Entry> all(entries.size() / 2);
    std::vector<bool> below(all.size());
    bool triangles = false;
    bool lower = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto row = static_cast<std::uint64_t>(entries[2 * i] - 1);
        const auto column = static_cast<std::uint64_t>(entries[2 * i + 1] - 1);
        below[i] = row > column;
        // A lower entry gets the same key as its mirror in the upper triangle, so both sides
        // compare and sort together.
        all[i] = {below[i] ? column * n + row : row * n + column, values[i]};
        triangles |= row < column;
        lower |= row > column;
    }
    entries = {};
    values = {};
    if (lower && triangles && !shape.mirrored) {
        // Both triangles of a general matrix: they must mirror each other,
        // values too, and the upper one stands for both.
        std::vector<Entry> upper_off;
        std::vector<Entry> mirrored;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (below[i]) {
                mirrored.push_back(all[i]);
            } else if (all[i].first / n != all[i].first % n) {
                upper_off.push_back(all[i]);
            }
        }
        std::sort(upper_off.begin(), upper_off.end());
        std::sort(mirrored.begin(), mirrored.end());
        // Pairs compare by key and then by value, so mirrored weights must be exactly equal
        // doubles.
        if (upper_off != mirrored) throw not_mirrored(true);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (!below[i]) all[kept++] = all[i];
        all.resize(kept);
    }
    // Compares keys only, so repeated entries keep their file order, and their weights stay in
    // that order.
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
    std::vector<std::int32_t> codes(2 * all.size());
    values.resize(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        codes[2 * i] = static_cast<std::int32_t>(all[i].first / n);
        codes[2 * i + 1] = static_cast<std::int32_t>(all[i].first % n);
        values[i] = all[i].second;
    }
    return codes;
}

}  // namespace mrvk::reader
