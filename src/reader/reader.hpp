// The reader's state over one read: the preamble (the lines before the data,
// header detection; preamble.cpp) and the blocks of data parsed on threads
// (block_driver.cpp). Private to the reader.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "background_task.hpp"
#include "edge_list_reader.hpp"
#include "lexing.hpp"
#include "matrix_market.hpp"

namespace mrvk::reader {

struct Slice_Result {
    std::uint64_t lines = 0;
    std::vector<std::int64_t> ids;
    std::vector<std::string_view> names;
    std::vector<std::uint64_t> hashes;
    std::vector<double> weights;
    bool non_integer = false;
    bool failed = false;
    std::size_t fault_line = 0;  // offset of the faulty line's start
    std::string fault;
    // With keys: the runs of lines of one key, each its first edge (within
    // the slice), its key's parts (key_count a run) and whether each was quoted.
    std::vector<std::size_t> run_edges;
    std::vector<std::string_view> run_keys;
    std::vector<char> run_quoted;
};

class Reader {
public:
    Reader(Byte_Source& source, const Read_Options& options, const Run_Control& control);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Edge_List read();

private:
    enum class State : std::uint8_t { start, size_line, first_entry, first_line, data };

    std::size_t begin_data(char* base, std::size_t size);
    void take_first_line(std::string_view line);
    void parse_block(char* base, std::size_t size, Background_Task& numbering);
    // Parses the block's slices, which start at `starts`, into results_.
    void parse_slices(char* base, std::size_t size, const std::vector<std::size_t>& starts);
    // Numbers the names of the block's `slices` results, `added` in all.
    void number_block_names(std::size_t slices, std::size_t added, Background_Task& numbering);
    void look_for_weights(std::string_view line);
    void plan_columns(std::string_view line);
    void number_runs(std::size_t slices);
    template <Format format, bool strings, bool weighted, bool keyed>
    char* read_any_line(char* base, char* p, char* last, Line_Ids& ids, Line_Key& key, Slice_Result& out) const;
    template <Format format, bool strings, bool weighted, bool keyed>
    void parse_slice(char* base, std::size_t begin, std::size_t end, std::size_t size, Slice_Result& out) const;
    void to_strings();
    Edge_List result();
    void progress() const { control_.check({Phase::reading, source_.position(), source_.size()}); }

    Byte_Source& source_;
    const Read_Options& options_;
    const Run_Control& control_;
    Run_Control block_control_;
    Dialect dialect_;
    State state_ = State::start;
    bool chosen_ = false;  // the dialect is fixed
    std::uint64_t line_ = 0;
    bool strings_ = false;
    std::vector<std::int64_t> ids_;
    std::vector<std::int32_t> codes_;
    std::vector<double> weights_;  // with options_.weights: one an edge, the pending first line's too
    // Without options_.weights, whether the first data line looks weighted.
    bool looks_weighted_ = false;
    String_Numbering names_;
    // The first data line's ids while it may yet prove a header.
    std::optional<std::array<std::string, 2>> pending_;
    std::string first_text_;
    std::optional<std::string> header_;
    Matrix_Shape matrix_;
    std::size_t edges_ = 0;
    bool sized_ = false;  // ids_ reserved from the first block's density
    std::vector<Slice_Result> results_;
    // A table of many graphs: its columns, the graphs' keys and the runs of
    // edges of one graph.
    bool keyed_ = false;
    Column_Plan plan_;
    std::vector<std::string> columns_;
    String_Numbering graph_keys_;
    std::vector<std::int64_t> run_starts_;
    std::vector<std::int32_t> run_graphs_;
    std::string key_text_;  // scratch: a key's parts joined
    std::vector<std::string_view> block_names_;
    std::vector<std::uint64_t> block_hashes_;
};

}  // namespace mrvk::reader
