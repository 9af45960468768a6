// mrvk._native: construction and clustering of edge arrays.
//
// cluster_edges reads an (m, 2) int32 edge buffer (and, given, a float64
// weight buffer) in place, runs the core on threads, and returns the
// community numbers as an array indexed by node. A small graph's run keeps
// the interpreter lock for the few milliseconds it takes, unless other
// threads run such calls too; a longer one lets it go and takes it back only
// briefly, when Ctrl-C was pressed or progress is to be reported
// (checkpoint.hpp).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "checkpoint.hpp"
#include "runtime/debug_assert.hpp"
#include "edge_buffer.hpp"
#include "core/fragment_merge.hpp"
#include "core/mrvk_core.hpp"
#include "native.hpp"
#include "numpy_handoff.hpp"
#include "runtime/run_control.hpp"
#include "core/scored_graph.hpp"

namespace py = pybind11;

namespace mrvk::bindings::native {

namespace {

py::array_t<std::int32_t> cluster_edges(std::int32_t n, py::handle edges, std::int32_t max_iter, std::uint32_t threads,
                                        py::handle progress, py::handle weights, bool merge) {
    MRVK_ASSERT(threads >= 1);  // checked where the user gave it
    if (!progress.is_none() && PyCallable_Check(progress.ptr()) == 0) {
        throw py::type_error("progress must be None or a callable(phase, done, total)");
    }
    const Edge_Buffer buffer(edges);
    const Weight_Buffer weight_buffer(weights);
    const auto hold_for = switch_interval();
    const Call_Company company(hold_for);
    Python_Checkpoint checkpoint(progress, std::chrono::milliseconds(25),
                                 company.has_company() ? std::chrono::steady_clock::duration::zero() : hold_for);
    const Run_Control control{threads, std::ref(checkpoint)};
    std::vector<std::int32_t> numbers = checkpoint.run([&] {
        // The graph is freed before the lock is taken back, whether the run
        // ends or stops.
        Scored_Graph graph = score_graph(n, buffer.span(), control, weight_buffer.span());
        std::vector<std::int32_t> numbers_of_nodes = community_numbers(graph, max_iter, control);
        if (merge) numbers_of_nodes = merge_fragments(graph, numbers_of_nodes, control);
        release_graph_pages(graph, control.threads);
        return numbers_of_nodes;
    });
    const auto n_labels = static_cast<py::ssize_t>(numbers.size());
    return owned_array(std::move(numbers), {n_labels});
}

// The merge stage alone, on given community numbers and with its options
// named: for the benchmarks that tune it.
py::array_t<std::int32_t> merge_numbers(std::int32_t n, py::handle edges, py::handle numbers, std::uint32_t threads,
                                        py::handle weights, double resolution, double own_share, std::int32_t levels,
                                        std::int32_t node_passes, double later_share) {
    if (threads == 0) throw py::value_error("threads must be at least 1");
    const Edge_Buffer buffer(edges);
    const Weight_Buffer weight_buffer(weights);
    const auto given = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(numbers);
    if (!given || given.ndim() != 1) throw py::value_error("numbers must be a 1-D array of int32 community numbers");
    const std::vector<std::int32_t> start(given.data(), given.data() + given.size());
    Merge_Options options;
    options.resolution = resolution;
    options.own_share = own_share;
    options.levels = levels;
    options.node_passes = node_passes;
    options.later_share = later_share;
    const Run_Control control{threads, {}};
    const Scored_Graph graph = score_graph(n, buffer.span(), control, weight_buffer.span());
    std::vector<std::int32_t> merged = merge_fragments(graph, start, control, options);
    const auto size = static_cast<py::ssize_t>(merged.size());
    return owned_array(std::move(merged), {size});
}

}  // namespace

void register_clustering(py::module_& m) {
    m.def("cluster_edges", &cluster_edges, py::arg("n"), py::arg("edges"), py::arg("max_iter"), py::arg("threads"),
          py::arg("progress") = py::none(), py::arg("weights") = py::none(), py::arg("merge") = false,
          "The community number of every node of the graph of n nodes and the (m, 2) int32 edges, as\n"
          "fit_predict numbers them, in an int32 array indexed by node. Runs on `threads` threads\n"
          "without the interpreter lock; Ctrl-C stops it with KeyboardInterrupt. `progress`, when\n"
          "given, is called now and then as progress(phase, done, total). `weights`, when given, is\n"
          "a float64 array of m finite weights greater than 0, read in place: each edge's score is\n"
          "scaled by its weight, and weights all 1.0 give the result of no weights, bit for bit.\n"
          "`merge` runs the second stage that merges the run's communities, as fragments, into larger ones.");
    m.def("merge_numbers", &merge_numbers, py::arg("n"), py::arg("edges"), py::arg("numbers"), py::arg("threads"),
          py::arg("weights") = py::none(), py::arg("resolution") = Merge_Options{}.resolution,
          py::arg("own_share") = Merge_Options{}.own_share, py::arg("levels") = Merge_Options{}.levels,
          py::arg("node_passes") = Merge_Options{}.node_passes, py::arg("later_share") = Merge_Options{}.later_share,
          "The merge stage alone on the community numbers `numbers` of the graph of n nodes and the edges.");
}

}  // namespace mrvk::bindings::native
