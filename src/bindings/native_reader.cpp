// mrvk._native: the edge-list reader and the factorization of node ids.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "checkpoint.hpp"
#include "reader/edge_list_reader.hpp"
#include "reader/id_factorization.hpp"
#include "native.hpp"
#include "numpy_handoff.hpp"

namespace py = pybind11;

namespace mrvk::bindings::native {

namespace {

using reader::Byte_Source;

// A Python binary stream (a decompressor) read through readinto with the lock
// taken for each call; `tell` gives the bytes consumed of the underlying file.
class Stream_Source final : public Byte_Source {
public:
    // Looks up `readinto` once, so a stream without it fails here. `tell` may be None. `size` is
    // the byte count that `position()` is measured against.
    Stream_Source(py::object stream, py::object tell, std::uint64_t size)
        : readinto_(stream.attr("readinto")), tell_(std::move(tell)), size_(size) {}

    // The reader runs with the lock let go (see `read_source`), so each read takes it back only
    // for the Python call. The returned count of bytes filled becomes this read's result.
    std::size_t read(char* into, std::size_t capacity) override {
        const py::gil_scoped_acquire hold;
        const py::object got = readinto_(py::memoryview::from_memory(into, static_cast<py::ssize_t>(capacity)));
        const auto count = got.cast<std::size_t>();
        // With a `tell`, the position is whatever `tell()` reports after the read. For a
        // decompressor that is the compressed bytes consumed, which can be compared with `size`.
        // Without one, the counts of bytes delivered are summed, e.g. reads of 4096 then 100 give
        // 4196.
        position_ = tell_.is_none() ? position_ + count : tell_().cast<std::uint64_t>();
        return count;
    }
    std::uint64_t position() const override { return position_; }
    std::uint64_t size() const override { return size_; }

private:
    py::object readinto_;
    py::object tell_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

// Turns the format the reader settled on into the name returned to Python. Any value not listed
// here comes back as "whitespace".
const char* format_name(reader::Format format) {
    switch (format) {
        case reader::Format::tab: return "tab";
        case reader::Format::delimited: return "delimited";
        case reader::Format::matrix_market: return "matrix-market";
        default: return "whitespace";
    }
}

// Reads `file` (a descriptor or a binary stream) with `options`, the lock let
// go while it reads.
reader::Edge_List read_source(py::object file, py::object tell, std::uint64_t size, reader::Read_Options& options,
                              std::optional<std::string> delimiter, const std::string& comment, bool weights,
                              unsigned threads, py::handle progress) {
    // The check is on the UTF-8 bytes of the string, so a non-ASCII one-character delimiter is two
    // or more bytes and is rejected.
    if (delimiter) {
        if (delimiter->size() != 1) throw py::value_error("the delimiter must be one character");
        options.delimiter = (*delimiter)[0];
    }
    options.comment = comment;
    options.weights = weights;
    // A read lets the lock go at once (a stream source takes it back for
    // each of its reads) and reports at every check.
    const auto at_once = Python_Checkpoint::Clock::duration::zero();
    // Both durations are zero, so the checkpoint lets the lock go as soon as the run starts and
    // reports progress at every check the reader makes.
    Python_Checkpoint checkpoint(progress, at_once, at_once);
    Run_Control control;
    control.threads = threads;
    control.checkpoint = std::ref(checkpoint);

    // Only one of the two sources is ever built. Both live on this frame, so `source` stays valid
    // for the whole run.
    std::optional<reader::Fd_Source> fd_source;
    std::optional<Stream_Source> stream_source;
    Byte_Source* source = nullptr;
    // A Python int is taken as a file descriptor. Anything else must be a binary stream.
    if (py::isinstance<py::int_>(file)) {
        source = &fd_source.emplace(file.cast<int>(), control);
    } else {
        source = &stream_source.emplace(file, tell, size);
    }

    reader::Edge_List edges;
    // A `std::system_error` from the reader becomes an `OSError` carrying its errno value.
    // `PyErr_SetFromErrno` reads `errno`, which is why it is set first.
    try {
        edges = checkpoint.run([&] { return reader::read_edge_list(*source, options, control); });
    } catch (const std::system_error& error) {
        errno = error.code().value();
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::error_already_set();
    }
    return edges;
}

// An edge list's codes (int32, m by 2) and node ids (int64 array, or a list of str).
std::pair<py::object, py::object> codes_and_nodes(reader::Edge_List& edges) {
    // `m` is taken before the codes are moved out of `edges`.
    const auto m = static_cast<py::ssize_t>(edges.edge_count());
    // `edges.codes` is moved into the returned array, so `edges` must not be used for its codes
    // after this call.
    py::array_t<std::int32_t> codes = owned_array(std::move(edges.codes), {m, 2});
    py::object nodes;
    // Integer ids come back as an int64 array in code order. Other ids come back as a list of str,
    // decoded strictly as UTF-8.
    if (edges.integer_ids) {
        const auto k = static_cast<py::ssize_t>(edges.int_nodes.size());
        nodes = owned_array(std::move(edges.int_nodes), {k});
    } else {
        py::list names(edges.names.size());
        for (std::size_t k = 0; k < edges.names.size(); ++k) {
            const std::string_view name = edges.names.name(k);
            names[k] = py::reinterpret_steal<py::str>(
                PyUnicode_DecodeUTF8(name.data(), static_cast<py::ssize_t>(name.size()), "strict"));
        }
        nodes = std::move(names);
    }
    return {std::move(codes), std::move(nodes)};
}

py::tuple read_edge_list(py::object file, py::object tell, std::uint64_t size, std::optional<std::string> delimiter,
                         const std::string& comment, std::optional<bool> header, bool weights, unsigned threads,
                         py::handle progress) {
    reader::Read_Options options;
    // The optional `header` maps as follows: None lets the reader decide, True means a header is
    // present, and False means it is absent.
    options.header = !header ? reader::Header::automatic : *header ? reader::Header::present : reader::Header::absent;
    reader::Edge_List edges = read_source(std::move(file), std::move(tell), size, options, std::move(delimiter), comment,
                                          weights, threads, progress);
    // The edge count is read before `codes_and_nodes` moves the codes away.
    const auto m = static_cast<py::ssize_t>(edges.edge_count());
    auto [codes, nodes] = codes_and_nodes(edges);
    // Gives the header line the reader skipped, as str, or None when there was none.
    py::object skipped = edges.header ? py::object(py::str(*edges.header)) : py::object(py::none());
    py::object values = py::none();
    if (weights) values = owned_array(std::move(edges.weights), {m});
    // The tuple order is the order the docstring below promises its callers.
    return py::make_tuple(codes, nodes, skipped, format_name(edges.format), std::string(1, edges.delimiter), values,
                          edges.unread_weights);
}

// Strict decoding, the same decoding `codes_and_nodes` uses for names.
py::str utf8(std::string_view text) {
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "strict"));
}

py::tuple read_edge_table(py::object file, py::object tell, std::uint64_t size, std::optional<std::string> delimiter,
                          const std::string& comment, std::vector<std::string> keys, bool weights, unsigned threads,
                          py::handle progress) {
    // Key columns are what split the table into graphs, so at least one is required.
    // `options.header` is left at its default here.
    if (keys.empty()) throw py::value_error("keys must name at least one column");
    reader::Read_Options options;
    options.keys = std::move(keys);
    reader::Edge_List edges = read_source(std::move(file), std::move(tell), size, options, std::move(delimiter), comment,
                                          weights, threads, progress);
    const auto m = static_cast<py::ssize_t>(edges.edge_count());
    auto [codes, nodes] = codes_and_nodes(edges);
    py::object values = py::none();
    if (weights) values = owned_array(std::move(edges.weights), {m});
    py::list graph_keys(edges.graph_keys.size());
    for (std::size_t g = 0; g < edges.graph_keys.size(); ++g) graph_keys[g] = utf8(edges.graph_keys.name(g));
    py::list columns;
    for (const std::string& column : edges.columns) columns.append(py::str(column));
    // Both run arrays are given this one length, one entry per run.
    const auto runs = static_cast<py::ssize_t>(edges.run_starts.size());
    return py::make_tuple(codes, nodes, std::move(columns), values, edges.unread_weights, std::move(graph_keys),
                          owned_array(std::move(edges.run_starts), {runs}),
                          owned_array(std::move(edges.run_graphs), {runs}));
}

py::tuple factorize_ids(const py::array_t<std::int64_t, py::array::c_style>& ids, unsigned threads) {
    // Only an (m, 2) shape is accepted. For example, ids of shape (5, 2) give codes of shape (5,
    // 2).
    if (ids.ndim() != 2 || ids.shape(1) != 2)
        throw py::value_error("factorize_ids: expected an (m, 2) array of int64 ids");
    const auto count = static_cast<std::size_t>(ids.size());
    reader::Int_Factorization result;
    {
        // Only the C++ buffer of `ids` is read while the lock is let go. The array stays alive
        // through the caller's reference.
        const py::gil_scoped_release release;
        Run_Control control;
        control.threads = threads;
        result = reader::factorize_ids(ids.data(), count, control);
    }
    const auto k = static_cast<py::ssize_t>(result.nodes.size());
    // The codes keep the row count of `ids`. `nodes` holds the k distinct ids in order of first
    // appearance.
    return py::make_tuple(owned_array(std::move(result.codes), {ids.shape(0), 2}), owned_array(std::move(result.nodes), {k}));
}

}  // namespace

void register_reader(py::module_& m) {
    // `ReadError` subclasses `ValueError`, so callers that catch `ValueError` also catch it. The
    // translator below looks it up on the module each time it raises.
    m.attr("ReadError") = py::reinterpret_steal<py::object>(
        PyErr_NewException("mrvk._native.ReadError", PyExc_ValueError, nullptr));
    // The message quotes the file's text, which may not be UTF-8.
    py::register_exception_translator([](std::exception_ptr error) {
        // Only `Edge_File_Error` is handled here. Any other exception escapes the lambda and goes
        // on to pybind11's other translators.
        try {
            if (error) std::rethrow_exception(error);
        } catch (const reader::Edge_File_Error& fault) {
            const std::string_view text = fault.what();
            // The "replace" mode turns bytes that are not UTF-8 into replacement characters, so
            // building the message cannot itself fail on a decode.
            const auto message = py::reinterpret_steal<py::object>(
                PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "replace"));
            const py::object type = py::module_::import("mrvk._native").attr("ReadError");
            // The delimiters that would each read the file: the caller's
            // choice, which each front end names in its own words.
            const py::object raised = type(message);
            // The delimiters are attached to the instance, so they travel with the exception to
            // whichever front end catches it.
            raised.attr("delimiters") = py::str(fault.delimiters);
            // Sets the instance built above, with its `delimiters`, as the pending Python error.
            PyErr_SetObject(type.ptr(), raised.ptr());
        }
    });
    // Every argument is required here. The Python wrappers supply `tell`, `size`, `threads` and
    // `progress` for each call.
    m.def("read_edge_list", &read_edge_list, py::arg("file"), py::arg("tell"), py::arg("size"), py::arg("delimiter"),
          py::arg("comment"), py::arg("header"), py::arg("weights"), py::arg("threads"), py::arg("progress"),
          "Reads an edge list from a file descriptor (int) or a binary stream with readinto; returns (codes, nodes, "
          "skipped header line or None, format, delimiter, weights, unread_weights): weights, float64 one an edge, "
          "when asked for, else None; unread_weights, whether the first line looks weighted when they were not. "
          "Raises ReadError (a ValueError) for a malformed file; its delimiters names the delimiters that would each "
          "read an ambiguous one.");
    m.def("read_edge_table", &read_edge_table, py::arg("file"), py::arg("tell"), py::arg("size"),
          py::arg("delimiter"), py::arg("comment"), py::arg("keys"), py::arg("weights"), py::arg("threads"),
          py::arg("progress"),
          "Reads a table of many graphs whose header names the columns `keys`, which key each line's graph;\n"
          "the ids are the first two other columns, the weight (when asked for) the next: (codes, nodes,\n"
          "the names of the id and weight columns, weights or None, unread_weights, the graphs' keys (str,\n"
          "a key's column texts joined by NUL) in order of first appearance, run_starts int64, run_graphs\n"
          "int32): run r, of graph run_graphs[r], holds the edges from run_starts[r] to the next run's\n"
          "start. Raises ReadError as read_edge_list does.");
    // `threads` must be passed by keyword and defaults to 1.
    m.def("factorize_ids", &factorize_ids, py::arg("ids"), py::kw_only(), py::arg("threads") = 1,
          "Numbers the int64 ids of an (m, 2) array in order of first appearance, row by row: (codes int32 (m, 2), "
          "nodes int64 (k,)). The numbering is the same on any number of threads.");
}

}  // namespace mrvk::bindings::native
