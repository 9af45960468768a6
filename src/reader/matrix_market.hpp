// Matrix Market coordinate files: the banner, the size line, and the entries
// read as an adjacency matrix, as mrvk.labels reads a scipy matrix.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "edge_list_reader.hpp"

namespace mrvk::reader {

struct Matrix_Shape {
    bool mirrored = false;  ///< symmetric, skew-symmetric or hermitian: one triangle stored
    bool pattern = false;   ///< entries without values
    bool complex = false;   ///< two numbers a value
    bool skew = false;      ///< skew-symmetric: the other triangle holds the values negated
    std::uint64_t rows = 0;
    std::uint64_t entries = 0;
};

/// The error of a matrix whose triangles do not mirror each other (their
/// `values` too, when they are weights).
Edge_File_Error not_mirrored(bool values);

/// The banner `%%MatrixMarket matrix coordinate <field> <symmetry>` of
/// line 1: throws Edge_File_Error for another kind of file.
Matrix_Shape read_banner(std::string_view line);

/// The size line (rows, columns, entries) of a square matrix into shape:
/// throws Edge_File_Error, naming `line`, for anything else.
void read_size_line(std::string_view content, std::uint64_t line, Matrix_Shape& shape);

/// The entries (row, column pairs from 1) as edges between nodes numbered
/// from 0: one an entry of the upper triangle, diagonal included, in
/// row-major order. A stored triangle stands for the symmetric matrix it is
/// half of; a general matrix must be triangular or mirror its triangles
/// (else Edge_File_Error). The codes are written over `entries`' storage.
std::vector<std::int32_t> adjacency_codes(std::vector<std::int64_t>& entries, const Matrix_Shape& shape);

/// The same, with each entry's value: `values`, one an entry, become the
/// edges' weights, in the order of the codes (repeated entries in the
/// order of the file); a general matrix that holds both triangles must
/// mirror their values too.
std::vector<std::int32_t> adjacency_codes(std::vector<std::int64_t>& entries, const Matrix_Shape& shape,
                                          std::vector<double>& values);

}  // namespace mrvk::reader
