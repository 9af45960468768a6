// The edge-list reader: one pass over text from any byte source (a file, a
// pipe, a decompressor), the format chosen for the whole input from its first
// lines, the lines parsed in large blocks on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "byte_source.hpp"
#include "id_factorization.hpp"
#include "runtime/run_control.hpp"

namespace mrvk::reader {

enum class Format : std::uint8_t {
    whitespace,     ///< ids separated by runs of spaces and tabs
    tab,            ///< ids separated by single tabs; an id may hold spaces
    delimited,      ///< CSV: a one-character delimiter, fields quoted as in RFC 4180
    matrix_market,  ///< a Matrix Market coordinate file
};

enum class Header : std::uint8_t { automatic, present, absent };

struct Read_Options {
    /// Empty: chosen from the first data line. ' ': whitespace; '\t': tab;
    /// any other character: delimited by it.
    std::optional<char> delimiter;
    /// Characters that, first on a line (after blanks), make it a comment.
    std::string comment = "#%";
    Header header = Header::automatic;
    /// Whether the third field of each line is the edge's weight (a Matrix
    /// Market file's values): a number finite and greater than 0, which
    /// every line must hold. Off, further fields are not looked at.
    bool weights = false;
    /// Bytes read before a block is parsed, and bytes a thread parses at a
    /// time; small values are for tests of block and slice boundaries.
    std::size_t block_size = std::size_t{32} << 20;
    std::size_t slice_size = std::size_t{1} << 20;
    /// A table of many graphs: the names of the columns (at most 16) whose
    /// texts together key each line's graph. The first data line is then the
    /// header naming the columns (whatever `header` says); the ids are the
    /// first two other columns, and the weight the next one. Empty: one graph.
    std::vector<std::string> keys;
};

/// A file that is not an edge list in the chosen format. `line` is 1-based,
/// 0 when the fault is not on one line; what() is the whole message,
/// "line N: ..." or just the fault. `delimiters`, when not empty, holds the
/// delimiters that would each read the file one way: the caller's choice,
/// which each front end names in its own words (an argument, an option).
class Edge_File_Error : public std::runtime_error {
public:
    Edge_File_Error(std::uint64_t line, const std::string& fault, std::string delimiters = {});
    std::uint64_t line;
    std::string delimiters;
};

/// The edges read. A Matrix Market file is read as mrvk.labels reads a
/// matrix: node k is row and column k + 1 (int_nodes 1 to n, isolated ones
/// too), one edge per entry of the upper triangle in row-major order.
struct Edge_List {
    std::vector<std::int32_t> codes;  ///< two node numbers an edge
    bool integer_ids = true;
    std::vector<std::int64_t> int_nodes;  ///< ids of the node numbers, when integer_ids
    String_Numbering names;               ///< ids of the node numbers, otherwise
    Format format = Format::whitespace;
    char delimiter = ' ';
    std::optional<std::string> header;  ///< the first line, skipped as a header
    std::vector<double> weights;        ///< one an edge, in the order of codes, when asked for
    /// Weights not asked for, that the file seems to hold: the first data
    /// line's third field is a number other than 0 and 1 or a word that
    /// names a weight (a header's), or a Matrix Market file's first entry
    /// has such a value. Only the first line is looked at.
    bool unread_weights = false;
    /// With Read_Options::keys: the graphs' keys in order of first
    /// appearance, each its columns' texts (quotes undone) joined by NUL
    /// bytes, and the runs of lines of one graph: run r holds the edges from
    /// run_starts[r] to the next run's start (the last one to the end), of
    /// graph run_graphs[r]; neighbouring runs are of different graphs.
    String_Numbering graph_keys;
    std::vector<std::int64_t> run_starts;
    std::vector<std::int32_t> run_graphs;
    /// With Read_Options::keys: the header's names of the id columns and,
    /// with weights, of the weight column.
    std::vector<std::string> columns;
    std::size_t edge_count() const noexcept { return codes.size() / 2; }
    std::size_t node_count() const noexcept { return integer_ids ? int_nodes.size() : names.size(); }
};

/// Reads an edge list: two node ids a line (and a weight, with
/// options.weights), further fields ignored, blank and comment lines
/// skipped. Ids are integers when every id (but a header's) is
/// written as a canonical int64 (no sign but '-', no leading zero), else
/// names; nodes are numbered in order of first appearance (a Matrix Market
/// file's by row, see Edge_List). Text that no line holds (a NUL, a CR that
/// ends no CRLF) and markup are refused. Reports progress
/// (bytes of the source) to control and stops when it says so; parses on
/// control.threads threads with a result independent of their number.
/// Throws Edge_File_Error for a malformed or ambiguous file.
Edge_List read_edge_list(Byte_Source& source, const Read_Options& options, const Run_Control& control = {});

}  // namespace mrvk::reader
