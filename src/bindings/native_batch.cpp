// mrvk._native: many graphs clustered in one call.
//
// cluster_batch takes the edges of many graphs, each graph's edges one run of
// rows, and returns every graph's community numbers one after the other,
// each graph numbered as cluster_edges numbers it alone (the core's
// cluster_graph_batch). The interpreter lock is released for the whole batch;
// the calling thread takes it back only briefly, when Ctrl-C was pressed or
// progress (graphs done of total) is to be reported (checkpoint.hpp).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "checkpoint.hpp"
#include "runtime/debug_assert.hpp"
#include "edge_buffer.hpp"
#include "core/graph_batch.hpp"
#include "reader/id_factorization.hpp"
#include "runtime/memory_budget.hpp"
#include "core/mrvk_core.hpp"
#include "native.hpp"
#include "numpy_handoff.hpp"
#include "runtime/parallel.hpp"
#include "runtime/run_control.hpp"
#include "core/scored_graph.hpp"
#include "runtime/unset_vector.hpp"

namespace py = pybind11;

namespace mrvk::bindings::native {

namespace {

using Int32_Array = py::array_t<std::int32_t, py::array::c_style>;
using Int64_Array = py::array_t<std::int64_t, py::array::c_style>;

Graph_Batch checked_batch(const Int32_Array& edges, const Int64_Array& offsets, const Int32_Array& node_counts) {
    if (edges.ndim() != 2 || edges.shape(1) != 2) {
        throw py::value_error("edges must be an (m, 2) int32 array");
    }
    if (offsets.ndim() != 1 || node_counts.ndim() != 1 || offsets.shape(0) != node_counts.shape(0) + 1) {
        throw py::value_error("offsets must hold one more entry than node_counts, one a graph");
    }
    const Graph_Batch batch{edges.data(), offsets.data(), node_counts.data(),
                            static_cast<std::size_t>(node_counts.shape(0))};
    const std::int64_t m = edges.shape(0);
    if (batch.offsets[0] != 0 || batch.offsets[batch.graph_count] != m) {
        throw py::value_error("offsets must run from 0 to the number of edges");
    }
    for (std::size_t g = 0; g < batch.graph_count; ++g) {
        if (batch.offsets[g + 1] < batch.offsets[g]) throw py::value_error("offsets must not decrease");
        if (batch.node_counts[g] < 0) throw py::value_error("node counts must not be negative");
    }
    return batch;
}

// The name of graph g in messages: its key when the caller gave keys.
std::string graph_name(py::handle keys, std::size_t g) {
    if (!keys.is_none()) return "graph " + py::repr(keys[py::int_(g)]).cast<std::string>();
    return "graph " + std::to_string(g);
}

// The first graph, in batch order, with an edge whose end is not one of its
// nodes, and that edge; graph_count when every edge is fine. Run before any
// graph, so that the graph named does not depend on the thread count.
std::pair<std::size_t, std::string> first_bad_edge(const Graph_Batch& batch) {
    for (std::size_t g = 0; g < batch.graph_count; ++g) {
        const Edge_Span edges = batch.edges(g);
        const std::int32_t n = batch.node_counts[g];
        for (std::size_t i = 0; i < edges.size(); ++i) {
            const auto [u, v] = edges[i];
            if (u < 0 || u >= n || v < 0 || v >= n) {
                return {g, "edge " + std::to_string(i) + " (" + std::to_string(u) + ", " + std::to_string(v) +
                               ") has a node outside [0, " + std::to_string(n) + ")"};
            }
        }
    }
    return {batch.graph_count, {}};
}

// The first graph, in batch order, with a weight that is not finite and
// greater than 0, and that weight's edge; graph_count when every weight is
// fine. Run before any graph, as first_bad_edge is.
std::pair<std::size_t, std::string> first_bad_weight(const Graph_Batch& batch) {
    for (std::size_t g = 0; g < batch.graph_count; ++g) {
        const Weight_Span weights = batch.edge_weights(g);
        for (std::size_t i = 0; i < weights.size(); ++i) {
            if (const double w = weights[i]; !Weight_Span::usable(w)) {
                return {g, "edge " + std::to_string(i) + " has weight " + py::repr(py::float_(w)).cast<std::string>() +
                               "; weights must be finite and greater than 0"};
            }
        }
    }
    return {batch.graph_count, {}};
}

// Raises the error that graph `g` met as the Python exception pybind11 gives
// its type, its message led by the graph's name.
[[noreturn]] void raise_for_graph(const Graph_Failure& failure, const std::string& name) {
    PyObject* type = PyExc_RuntimeError;
    std::string what;
    try {
        failure.rethrow_cause();
    } catch (const std::bad_alloc& error) {
        type = PyExc_MemoryError;
        what = error.what();
    } catch (const std::out_of_range& error) {
        type = PyExc_IndexError;
        what = error.what();
    } catch (const std::overflow_error& error) {
        type = PyExc_OverflowError;
        what = error.what();
    } catch (const std::logic_error& error) {  // length_error, invalid_argument, domain_error
        type = PyExc_ValueError;
        what = error.what();
    } catch (const std::range_error& error) {
        type = PyExc_ValueError;
        what = error.what();
    } catch (const std::exception& error) {
        what = error.what();
    }
    PyErr_SetString(type, (name + ": " + what).c_str());
    throw py::error_already_set();
}

// Refuses, before anything is built, a batch whose largest graph could never
// fit in this machine's memory.
void require_batch_memory(const Graph_Batch& batch, unsigned threads, py::handle keys) {
    std::uint64_t most = 0;
    std::size_t largest = 0;
    for (std::size_t g = 0; g < batch.graph_count; ++g) {
        const std::uint64_t bytes = construction_memory(batch.node_counts[g], batch.edge_count(g), threads);
        if (bytes > most) {
            most = bytes;
            largest = g;
        }
    }
    const std::uint64_t ceiling = memory_ceiling();
    if (most > ceiling) {
        PyErr_SetString(PyExc_MemoryError,
                        (graph_name(keys, largest) + " (" + std::to_string(batch.node_counts[largest]) + " nodes, " +
                         std::to_string(batch.edge_count(largest)) + " edges) needs about " + std::to_string(most) +
                         " bytes, more than the " + std::to_string(ceiling) + " this machine can provide")
                            .c_str());
        throw py::error_already_set();
    }
}

py::array_t<std::int32_t> cluster_batch(const Int32_Array& edges, const Int64_Array& offsets,
                                        const Int32_Array& node_counts, std::int32_t max_iter, std::uint32_t threads,
                                        py::handle progress, py::handle keys, py::handle weights, bool merge) {
    MRVK_ASSERT(threads >= 1);  // checked where the user gave it
    if (!progress.is_none() && PyCallable_Check(progress.ptr()) == 0) {
        throw py::type_error("progress must be None or a callable(phase, done, total)");
    }
    if (!keys.is_none() && py::len(keys) != static_cast<std::size_t>(node_counts.size())) {
        throw py::value_error("keys must name every graph");
    }
    Graph_Batch batch = checked_batch(edges, offsets, node_counts);
    const Weight_Buffer weight_buffer(weights);
    if (const Weight_Span all = weight_buffer.span(); all.given()) {
        if (all.size() != static_cast<std::size_t>(edges.shape(0))) {
            throw py::value_error("weights hold " + std::to_string(all.size()) + " values for " +
                                  std::to_string(edges.shape(0)) + " edges; give one weight per edge");
        }
        batch.weights = weight_buffer.data();
    }
    if (const auto [g, what] = first_bad_edge(batch); g < batch.graph_count) {
        throw py::value_error(graph_name(keys, g) + ": " + what);
    }
    if (const auto [g, what] = first_bad_weight(batch); g < batch.graph_count) {
        throw py::value_error(graph_name(keys, g) + ": " + what);
    }
    require_batch_memory(batch, threads, keys);

    // Released at once: a batch is seldom short, and its threads run from the start.
    const auto at_once = Python_Checkpoint::Clock::duration::zero();
    Python_Checkpoint checkpoint(progress, std::chrono::milliseconds(25), at_once);
    const Progress none_done{Phase::graphs, 0, batch.graph_count};
    if (!checkpoint.report_now(none_done)) throw py::error_already_set();
    const Run_Control control{threads, std::ref(checkpoint)};
    std::vector<std::int32_t> numbers;
    try {
        numbers = checkpoint.run([&] { return cluster_graph_batch(batch, max_iter, control, merge); });
    } catch (const Graph_Failure& failure) {
        raise_for_graph(failure, graph_name(keys, failure.graph()));
    }
    if (!checkpoint.report_now({Phase::graphs, batch.graph_count, batch.graph_count})) {
        throw py::error_already_set();
    }
    const auto size = static_cast<py::ssize_t>(numbers.size());
    return owned_array(std::move(numbers), {size});
}

// Each graph's ids numbered from 0 in order of first appearance in its own
// rows, every graph on its own table (small, so it stays in cache) and the
// graphs spread over the threads.
// The ids at one end of every edge: an int32 array read in place, anything
// else as int64 (converted when it is not that already).
class Id_Column {
public:
    explicit Id_Column(py::handle ids) {
        if (py::isinstance<Int32_Array>(ids)) {
            array_ = py::reinterpret_borrow<py::array>(ids);
            narrow_ = static_cast<const std::int32_t*>(array_.data());
        } else if (Int64_Array wide = Int64_Array::ensure(ids)) {
            array_ = std::move(wide);
            wide_ = static_cast<const std::int64_t*>(array_.data());
        } else {
            throw py::value_error("first and second must be arrays of integer ids");
        }
    }
    const py::array& array() const noexcept { return array_; }
    std::int64_t operator[](std::size_t i) const noexcept { return narrow_ != nullptr ? narrow_[i] : wide_[i]; }

private:
    py::array array_;
    const std::int32_t* narrow_ = nullptr;
    const std::int64_t* wide_ = nullptr;
};

// One worker's numbering of graph after graph. Ids spanning a range no wider
// than the graph's ends (or 2^16) are numbered in one pass through a table
// indexed by id, kept from graph to graph and cleared of the graph's ids
// after it: most graphs of a batch are small, and the reader's
// factorize_ids, built for one large graph on many threads, spends more on
// its passes and allocations than on such a graph's ids. Other ids go to
// factorize_ids. Either way an id's number is the count of distinct ids
// before its first appearance, edge by edge, first end first.
class Graph_Numbering {
public:
    // Writes the numbers of rows [begin, end) to codes[2 begin, 2 end) and
    // returns the distinct ids in order of first appearance.
    std::vector<std::int64_t> number(const Id_Column& first, const Id_Column& second, std::size_t begin,
                                     std::size_t end, std::int32_t* codes) {
        const std::size_t count = 2 * (end - begin);
        if (count == 0) return {};
        std::int64_t low = first[begin], high = low;
        for (std::size_t i = begin; i < end; ++i) {
            low = std::min({low, first[i], second[i]});
            high = std::max({high, first[i], second[i]});
        }
        const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
        const auto most_distinct = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
        if (span >= std::max<std::uint64_t>(count, std::uint64_t{1} << 16) || count > most_distinct) {
            return hashed(first, second, begin, end, codes);
        }
        if (table_.size() <= span) table_.resize(static_cast<std::size_t>(span) + 1, -1);
        std::vector<std::int64_t> nodes;
        const auto number_of = [&](std::int64_t id) {
            // Checked again: Python code may write the arrays while this runs without the lock.
            const std::uint64_t offset = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(low);
            if (offset > span) throw std::runtime_error("the node ids changed while they were numbered");
            std::int32_t& slot = table_[static_cast<std::size_t>(offset)];
            if (slot < 0) {
                slot = static_cast<std::int32_t>(nodes.size());
                nodes.push_back(id);
            }
            return slot;
        };
        for (std::size_t i = begin; i < end; ++i) {
            codes[2 * i] = number_of(first[i]);
            codes[2 * i + 1] = number_of(second[i]);
        }
        for (const std::int64_t id : nodes) {
            table_[static_cast<std::size_t>(static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(low))] = -1;
        }
        return nodes;
    }

private:
    std::vector<std::int64_t> hashed(const Id_Column& first, const Id_Column& second, std::size_t begin,
                                     std::size_t end, std::int32_t* codes) {
        ends_.resize(2 * (end - begin));
        for (std::size_t i = begin; i < end; ++i) {
            ends_[2 * (i - begin)] = first[i];
            ends_[2 * (i - begin) + 1] = second[i];
        }
        reader::Int_Factorization own = reader::factorize_ids(ends_.data(), ends_.size());
        std::copy(own.codes.begin(), own.codes.end(), codes + 2 * begin);
        return std::move(own.nodes);
    }

    std::vector<std::int32_t> table_;  // id - low -> its number in the graph at hand, -1 between graphs
    std::vector<std::int64_t> ends_;   // the graph's ids, row by row, for factorize_ids
};

py::tuple factorize_batch(py::handle first_ids, py::handle second_ids, const Int64_Array& offsets, unsigned threads) {
    MRVK_ASSERT(threads >= 1);  // checked where the user gave it
    const Id_Column first(first_ids), second(second_ids);
    if (first.array().ndim() != 1 || second.array().ndim() != 1 || first.array().shape(0) != second.array().shape(0)) {
        throw py::value_error("first and second must be int32 or int64 arrays of one length, an entry an edge");
    }
    if (offsets.ndim() != 1 || offsets.shape(0) < 1) throw py::value_error("offsets must hold one entry a graph, plus one");
    const std::size_t graph_count = static_cast<std::size_t>(offsets.shape(0)) - 1;
    // A copy: the checks below must hold for the rows the workers write, while
    // Python code may run.
    const std::vector<std::int64_t> bounds(offsets.data(), offsets.data() + offsets.shape(0));
    const std::int64_t rows = first.array().shape(0);
    if (bounds[0] != 0 || bounds[graph_count] != rows) {
        throw py::value_error("offsets must run from 0 to the number of rows");
    }
    for (std::size_t g = 0; g < graph_count; ++g) {
        if (bounds[g + 1] < bounds[g]) throw py::value_error("offsets must not decrease");
    }
    // Owners: `codes` goes to Python, every entry written by its graph's
    // numbering (the graphs cover the rows); each graph's distinct ids are
    // held in `own_nodes` until they are laid end to end in `nodes`.
    Unset_Vector<std::int32_t> codes(2 * static_cast<std::size_t>(rows));
    std::vector<std::vector<std::int64_t>> own_nodes(graph_count);
    std::vector<std::int32_t> node_counts(graph_count);
    std::vector<std::int64_t> nodes;
    {
        const py::gil_scoped_release release;
        const Run_Control control{threads, {}};
        std::vector<Graph_Numbering> numbering(worker_count(control, graph_count));
        for_each_slice_on_workers(control, Phase::graphs, graph_count, 1,
                                  [&](std::size_t worker, std::size_t g, std::size_t, std::size_t) {
            own_nodes[g] = numbering[worker].number(first, second, static_cast<std::size_t>(bounds[g]),
                                                    static_cast<std::size_t>(bounds[g + 1]), codes.data());
            node_counts[g] = static_cast<std::int32_t>(own_nodes[g].size());
        });
        std::size_t total = 0;
        for (const auto& own : own_nodes) total += own.size();
        nodes.reserve(total);
        for (auto& own : own_nodes) {
            nodes.insert(nodes.end(), own.begin(), own.end());
            own = {};
        }
    }
    const auto k = static_cast<py::ssize_t>(nodes.size());
    return py::make_tuple(owned_array(std::move(codes), {rows, 2}),
                          owned_array(std::move(node_counts), {static_cast<py::ssize_t>(graph_count)}),
                          owned_array(std::move(nodes), {k}));
}

}  // namespace

void register_batch(py::module_& m) {
    m.def("factorize_batch", &factorize_batch, py::arg("first"), py::arg("second"), py::arg("offsets"), py::kw_only(),
          py::arg("threads") = 1,
          "Numbers the int32 or int64 ids of each graph, edge i running from first[i] to second[i] and graph g\n"
          "holding edges offsets[g]:offsets[g + 1], from 0 in order of first appearance in its own\n"
          "edges, edge by edge, first end first: (codes int32 (m, 2), node_counts int32, nodes int64:\n"
          "each graph's distinct ids, one graph after the other). The same on any number of threads.");
    m.def("cluster_batch", &cluster_batch, py::arg("edges"), py::arg("offsets"), py::arg("node_counts"),
          py::arg("max_iter"), py::arg("threads"), py::arg("progress") = py::none(), py::arg("keys") = py::none(),
          py::arg("weights") = py::none(), py::arg("merge") = false,
          "The community numbers of many graphs, one after the other in graph order, in one int32\n"
          "array: graph g has node_counts[g] nodes and the edges[offsets[g]:offsets[g + 1]] of the\n"
          "(m, 2) int32 edges, and its numbers are those cluster_edges gives it alone. Runs on\n"
          "`threads` threads without the interpreter lock, small graphs one a thread; Ctrl-C stops\n"
          "it with KeyboardInterrupt. `progress`, when given, is called now and then as\n"
          "progress('graphs', done, total); `keys`, when given, names the graphs in errors.\n"
          "`weights`, when given, is a float64 array of m finite weights greater than 0, one an edge,\n"
          "each graph weighted by its own as cluster_edges weights it alone. `merge` merges each\n"
          "graph's communities as cluster_edges(merge=True) does.");
}

}  // namespace mrvk::bindings::native
