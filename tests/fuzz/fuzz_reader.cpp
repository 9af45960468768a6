// libFuzzer harness of the edge-list reader: the block parser, the choice of
// dialect, the header detection, the weights and the tables of many graphs.
// Each input is read once in one large block on one thread, the reference,
// and again in tiny blocks and slices,
// handed out a few bytes a read, on one thread or two: every seam between
// blocks, slices and reads then falls inside lines, quotes and line breaks.
// The two reads must agree (the same edges, ids and weights, or the same error on
// the same line); any other outcome, or a sanitizer's report, is a find.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/edge_list_reader.hpp"
#include "text_source.hpp"

namespace {

using mrvk::Run_Control;
using mrvk::reader::Edge_File_Error;
using mrvk::reader::Edge_List;
using mrvk::reader::Header;
using mrvk::reader::Read_Options;

// What a read gave: its edges and ids, or its error, as text to compare.
std::string outcome(const std::string& text, Read_Options options, std::size_t piece, unsigned threads) {
    Text_Source source(text, piece);
    Run_Control control;
    control.threads = threads;
    try {
        const Edge_List list = mrvk::reader::read_edge_list(source, options, control);
        std::string shown = "format " + std::to_string(static_cast<int>(list.format)) + " delimiter " +
                            std::string(1, list.delimiter) + " header " + list.header.value_or("(none)") + "\n";
        for (const std::int32_t code : list.codes) shown += std::to_string(code) + " ";
        shown += "\nweights:";
        for (const double weight : list.weights) shown += " " + std::to_string(std::bit_cast<std::uint64_t>(weight));
        shown += list.unread_weights ? "\nunread weights" : "";
        shown += "\nids:";
        for (std::size_t k = 0; k < list.node_count(); ++k)
            shown += " " + (list.integer_ids ? std::to_string(list.int_nodes[k]) : std::string(list.names.name(k)));
        shown += "\ngraphs:";
        for (std::size_t g = 0; g < list.graph_keys.size(); ++g) shown += " " + std::string(list.graph_keys.name(g));
        shown += "\nruns:";
        for (std::size_t r = 0; r < list.run_starts.size(); ++r)
            shown += " " + std::to_string(list.run_starts[r]) + ":" + std::to_string(list.run_graphs[r]);
        return shown;
    } catch (const Edge_File_Error& error) {
        return "error " + std::to_string(error.line) + " " + error.what() + " [" + error.delimiters + "]";
    } catch (const std::invalid_argument& error) {
        return std::string("invalid argument ") + error.what();
    } catch (const std::length_error& error) {
        return std::string("length error ") + error.what();
    }
}

std::uint64_t mixed(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ size;
    for (std::size_t i = 0; i < size && i < 64; ++i) h = (h ^ data[i]) * 0x100000001b3ULL;
    return h ^ (h >> 29);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::uint64_t h = mixed(data, size);
    const auto take = [&h](std::uint64_t count) {
        const std::uint64_t value = h % count;
        h /= count;
        return value;
    };
    // The options, the same for both reads: mostly the defaults, so that the
    // dialect and the header are chosen from the text.
    Read_Options options;
    static constexpr char delimiters[] = {' ', '\t', ',', ';', '|'};
    if (take(4) == 0) options.delimiter = delimiters[take(sizeof delimiters)];
    const std::uint64_t header = take(4);
    options.header = header == 1 ? Header::present : header == 2 ? Header::absent : Header::automatic;
    if (take(8) == 0) options.comment = "";
    options.weights = take(3) == 0;
    // A table of many graphs, keyed by the column the seeds name g.
    if (take(4) == 0) options.keys = {"g"};

    Read_Options whole = options;  // one block for any input the fuzzer makes (-max_len)
    whole.block_size = std::size_t{1} << 16;
    const std::string expected = outcome(text, whole, whole.block_size, 1);
    Read_Options tiny = options;
    tiny.block_size = 1 + take(48);
    tiny.slice_size = 1 + take(12);
    const std::size_t piece = 1 + take(9);
    // Two threads start threads for every tiny block: slow, so one input in
    // four.
    const unsigned threads = take(4) == 0 ? 2 : 1;
    const std::string got = outcome(text, tiny, piece, threads);
    if (got != expected) {
        std::fprintf(stderr, "block %zu slice %zu piece %zu threads %u\nreference: %s\ntiny:      %s\n", tiny.block_size,
                     tiny.slice_size, piece, threads, expected.c_str(), got.c_str());
        std::abort();
    }
    return 0;
}
