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
#include "debug_assert.hpp"
#include "edge_buffer.hpp"
#include "mrvk_core.hpp"
#include "native.hpp"
#include "numpy_handoff.hpp"
#include "run_control.hpp"
#include "scored_graph.hpp"

namespace py = pybind11;

namespace mrvk::bindings::native {

namespace {

py::array_t<std::int32_t> cluster_edges(std::int32_t n, py::handle edges, std::int32_t max_iter, std::uint32_t threads,
                                        py::handle progress, py::handle weights) {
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
        release_graph_pages(graph, control.threads);
        return numbers_of_nodes;
    });
    const auto n_labels = static_cast<py::ssize_t>(numbers.size());
    return owned_array(std::move(numbers), {n_labels});
}

}  // namespace

void register_clustering(py::module_& m) {
    m.def("cluster_edges", &cluster_edges, py::arg("n"), py::arg("edges"), py::arg("max_iter"), py::arg("threads"),
          py::arg("progress") = py::none(), py::arg("weights") = py::none(),
          "The community number of every node of the graph of n nodes and the (m, 2) int32 edges, as\n"
          "fit_predict numbers them, in an int32 array indexed by node. Runs on `threads` threads\n"
          "without the interpreter lock; Ctrl-C stops it with KeyboardInterrupt. `progress`, when\n"
          "given, is called now and then as progress(phase, done, total). `weights`, when given, is\n"
          "a float64 array of m finite weights greater than 0, read in place: each edge's score is\n"
          "scaled by its weight, and weights all 1.0 give the result of no weights, bit for bit.");
}

}  // namespace mrvk::bindings::native
