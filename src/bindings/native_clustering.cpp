// mrvk._native: construction and clustering of edge arrays.
//
// cluster_edges reads an (m, 2) int32 edge buffer in place, runs the core on
// threads with the interpreter lock released, and returns the community
// numbers as an array indexed by node. While the core runs, the lock is taken
// back only briefly between pieces of work, to let Ctrl-C stop the run and to
// report progress.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "mrvk_core.hpp"
#include "native.hpp"
#include "run_control.hpp"
#include "scored_graph.hpp"

namespace py = pybind11;

namespace mrvk::bindings::native {

namespace {

const char* phase_name(Phase phase) noexcept {
    switch (phase) {
        case Phase::reading: return "reading";
        case Phase::construction: return "construction";
        case Phase::seed_forest: return "seed_forest";
        case Phase::propagation: return "propagation";
        case Phase::numbering: return "numbering";
        case Phase::graphs: return "graphs";
    }
    return "unknown";
}

// A struct-module format for a 4-byte signed integer in native byte order.
bool is_int32_format(const char* format) noexcept {
    if (format == nullptr) return false;
    const bool little = std::endian::native == std::endian::little;
    const char order = *format;
    if (order == '@' || order == '=' || (order == '<' && little) || ((order == '>' || order == '!') && !little)) {
        ++format;
    }
    return std::strcmp(format, "i") == 0 || (sizeof(long) == 4 && std::strcmp(format, "l") == 0);
}

// The (m, 2) int32 edges, held as a buffer view for the whole call: the
// exporter can neither free nor move its memory while the core reads it with
// the lock released. An object that is not already such a buffer is converted
// once, by numpy's safe casting, which refuses values outside int32.
class Edge_Buffer {
public:
    explicit Edge_Buffer(py::handle edges) {
        if (take(edges)) return;
        converted_ = py::array_t<std::int32_t, py::array::c_style>::ensure(edges);
        if (!converted_) {
            throw py::type_error("edges must be an (m, 2) array of node ids that fit in int32");
        }
        if (!take(converted_)) {
            throw py::value_error("edges must be an (m, 2) array of node ids, got shape " +
                                  py::repr(converted_.attr("shape")).cast<std::string>());
        }
    }
    Edge_Buffer(const Edge_Buffer&) = delete;
    Edge_Buffer& operator=(const Edge_Buffer&) = delete;
    ~Edge_Buffer() { PyBuffer_Release(&view_); }

    Edge_Span span() const noexcept {
        return {static_cast<const std::int32_t*>(view_.buf), static_cast<std::size_t>(view_.shape[0])};
    }

private:
    bool take(py::handle source) {
        if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
            PyErr_Clear();
            return false;
        }
        if (view_.ndim == 2 && view_.shape[1] == 2 && view_.itemsize == 4 && is_int32_format(view_.format)) {
            return true;
        }
        PyBuffer_Release(&view_);
        return false;
    }

    Py_buffer view_{};
    py::object converted_;
};

// The checkpoint of a run whose caller has released the lock: at most every
// `interval`, and whenever the phase changes, it takes the lock back, reports
// progress and lets pending signals run their handlers (SIGINT raises
// KeyboardInterrupt). The progress callable's or a handler's exception stays
// set, and the run stops.
class Python_Checkpoint {
public:
    static constexpr std::chrono::milliseconds interval{25};

    explicit Python_Checkpoint(py::handle progress) : progress_(progress) {}

    void release() noexcept { saved_ = PyEval_SaveThread(); }
    void restore() noexcept { PyEval_RestoreThread(saved_); }

    bool operator()(const Progress& progress) {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_ && last_phase_ == progress.phase) return true;
        next_ = now + interval;
        last_phase_ = progress.phase;
        restore();
        const bool go_on = report(progress) && PyErr_CheckSignals() == 0;
        release();
        return go_on;
    }

private:
    bool report(const Progress& progress) const {
        if (progress_.is_none()) return true;
        PyObject* result = PyObject_CallFunction(progress_.ptr(), "sKK", phase_name(progress.phase),
                                                 static_cast<unsigned long long>(progress.done),
                                                 static_cast<unsigned long long>(progress.total));
        Py_XDECREF(result);
        return result != nullptr;
    }

    py::handle progress_;
    PyThreadState* saved_ = nullptr;
    std::chrono::steady_clock::time_point next_{};
    std::optional<Phase> last_phase_;
};

py::array_t<std::int32_t> cluster_edges(std::int32_t n, py::handle edges, std::int32_t max_iter, std::uint32_t threads,
                                        py::handle progress) {
    if (threads == 0) throw py::value_error("threads must be at least 1");
    if (!progress.is_none() && PyCallable_Check(progress.ptr()) == 0) {
        throw py::type_error("progress must be None or a callable(phase, done, total)");
    }
    const Edge_Buffer buffer(edges);
    Python_Checkpoint checkpoint(progress);
    const Run_Control control{threads, std::ref(checkpoint)};
    std::vector<std::int32_t> numbers;
    std::exception_ptr failure;
    checkpoint.release();
    try {
        // The graph is freed before the lock is taken back, whether the run
        // ends or stops.
        const Scored_Graph graph = score_graph(n, buffer.span(), control);
        numbers = community_numbers(graph, max_iter, control);
    } catch (...) {
        failure = std::current_exception();
    }
    checkpoint.restore();
    // An error set by a signal handler or by `progress` is what stopped the
    // run (the core's own Interrupted is only its echo).
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    if (failure) std::rethrow_exception(failure);
    const auto n_labels = static_cast<py::ssize_t>(numbers.size());
    return owned_array(std::move(numbers), {n_labels});
}

}  // namespace

void register_clustering(py::module_& m) {
    m.def("cluster_edges", &cluster_edges, py::arg("n"), py::arg("edges"), py::arg("max_iter"), py::arg("threads"),
          py::arg("progress") = py::none(),
          "The community number of every node of the graph of n nodes and the (m, 2) int32 edges, as\n"
          "fit_predict numbers them, in an int32 array indexed by node. Runs on `threads` threads\n"
          "without the interpreter lock; Ctrl-C stops it with KeyboardInterrupt. `progress`, when\n"
          "given, is called now and then as progress(phase, done, total).");
}

}  // namespace mrvk::bindings::native
