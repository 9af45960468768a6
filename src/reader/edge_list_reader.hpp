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

#include "id_factorization.hpp"
#include "run_control.hpp"

namespace mrvk::reader {

/// Bytes in order, read once.
class Byte_Source {
public:
    virtual ~Byte_Source() = default;
    /// Up to `capacity` bytes into `into`; 0 only at the end of the input.
    virtual std::size_t read(char* into, std::size_t capacity) = 0;
    /// Bytes of the input consumed so far, and its size (0 when unknown):
    /// the progress of reading.
    virtual std::uint64_t position() const = 0;
    virtual std::uint64_t size() const = 0;
};

/// An open file descriptor: a file, a pipe, a FIFO or a terminal; not closed.
/// A read interrupted by a signal asks `control` whether to stop (throwing
/// Interrupted) before it tries again.
class Fd_Source final : public Byte_Source {
public:
    Fd_Source(int fd, const Run_Control& control);
    std::size_t read(char* into, std::size_t capacity) override;
    std::uint64_t position() const override { return position_; }
    std::uint64_t size() const override { return size_; }

private:
    int fd_;
    const Run_Control& control_;
    std::uint64_t position_ = 0;
    std::uint64_t size_ = 0;
};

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
    /// Bytes read before a block is parsed, and bytes a thread parses at a
    /// time; small values are for tests of block and slice boundaries.
    std::size_t block_size = std::size_t{32} << 20;
    std::size_t slice_size = std::size_t{1} << 20;
};

/// A file that is not an edge list in the chosen format. `line` is 1-based,
/// 0 when the fault is not on one line; what() is the whole message,
/// "line N: ..." or just the fault.
class Edge_File_Error : public std::runtime_error {
public:
    Edge_File_Error(std::uint64_t line, const std::string& fault);
    std::uint64_t line;
};

struct Edge_List {
    std::vector<std::int32_t> codes;  ///< two node numbers an edge
    bool integer_ids = true;
    std::vector<std::int64_t> int_nodes;  ///< ids of the node numbers, when integer_ids
    String_Numbering names;               ///< ids of the node numbers, otherwise
    Format format = Format::whitespace;
    char delimiter = ' ';
    std::optional<std::string> header;  ///< the first line, skipped as a header
    std::size_t edge_count() const noexcept { return codes.size() / 2; }
    std::size_t node_count() const noexcept { return integer_ids ? int_nodes.size() : names.size(); }
};

/// Reads an edge list: two node ids a line, further fields ignored, blank and
/// comment lines skipped. Ids are integers when every id (but a header's) is
/// written as a canonical int64 (no sign but '-', no leading zero), else
/// names; nodes are numbered in order of first appearance. Reports progress
/// (bytes of the source) to control and stops when it says so; parses on
/// control.threads threads with a result independent of their number.
/// Throws Edge_File_Error for a malformed or ambiguous file.
Edge_List read_edge_list(Byte_Source& source, const Read_Options& options, const Run_Control& control = {});

}  // namespace mrvk::reader
