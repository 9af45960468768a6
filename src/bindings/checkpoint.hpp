// The checkpoint of a computation that runs with the interpreter lock
// released: the one place where such a run meets Python again, to let signal
// handlers run (SIGINT raises KeyboardInterrupt) and to report progress.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "run_control.hpp"

namespace mrvk::bindings {

inline const char* phase_name(Phase phase) noexcept {
    switch (phase) {
        case Phase::reading: return "reading";
        case Phase::construction: return "construction";
        case Phase::seed_forest: return "seed_forest";
        case Phase::propagation: return "propagation";
        case Phase::numbering: return "numbering";
    }
    return "unknown";
}

/// Hand it to a Run_Control (std::ref) and run the work through run(). At a
/// check it takes the lock back when a report is due: when the phase changes,
/// or `interval` after the last. It then calls progress(phase, done, total)
/// when a progress callable was given, and lets pending signals run their
/// handlers. An exception of either stays set as the Python error, and the
/// run stops.
class Python_Checkpoint {
public:
    using Clock = std::chrono::steady_clock;

    /// `progress`: None or a callable, alive for the whole run.
    explicit Python_Checkpoint(pybind11::handle progress, Clock::duration interval)
        : progress_(progress), interval_(interval) {}
    Python_Checkpoint(const Python_Checkpoint&) = delete;
    Python_Checkpoint& operator=(const Python_Checkpoint&) = delete;

    bool operator()(const Progress& progress) {
        const auto now = Clock::now();
        if (now < next_ && last_phase_ == progress.phase) return true;
        next_ = now + interval_;
        last_phase_ = progress.phase;
        restore();
        const bool go_on = report(progress) && PyErr_CheckSignals() == 0;
        release();
        return go_on;
    }

    /// Runs work() with the lock released and returns what it returns, the
    /// lock held again. What stopped the run is raised: the Python error a
    /// check left set (the core's own Interrupted is only its echo), else
    /// the work's own exception.
    template <class Work>
    auto run(Work&& work) -> decltype(work()) {
        std::optional<decltype(work())> result;
        std::exception_ptr failure;
        release();
        try {
            result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
        restore();
        if (PyErr_Occurred() != nullptr) throw pybind11::error_already_set();
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }

private:
    void release() noexcept { saved_ = PyEval_SaveThread(); }
    void restore() noexcept { PyEval_RestoreThread(saved_); }

    bool report(const Progress& progress) const {
        if (progress_.is_none()) return true;
        PyObject* result = PyObject_CallFunction(progress_.ptr(), "sKK", phase_name(progress.phase),
                                                 static_cast<unsigned long long>(progress.done),
                                                 static_cast<unsigned long long>(progress.total));
        Py_XDECREF(result);
        return result != nullptr;
    }

    pybind11::handle progress_;
    Clock::duration interval_;
    PyThreadState* saved_ = nullptr;
    Clock::time_point next_{};
    std::optional<Phase> last_phase_;
};

}  // namespace mrvk::bindings
