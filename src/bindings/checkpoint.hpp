// The checkpoint of a computation that runs with the interpreter lock
// released: the one place where such a run meets Python again, to let signal
// handlers run (SIGINT raises KeyboardInterrupt) and to report progress.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "runtime/run_control.hpp"
#include "sigint_watch.hpp"

namespace mrvk::bindings {

inline const char* phase_name(Phase phase) noexcept {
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

/// The interpreter's switch interval (sys.getswitchinterval()): how long it
/// lets a thread keep the lock before it asks it to let another run.
inline std::chrono::steady_clock::duration switch_interval() {
    constexpr std::chrono::milliseconds fallback{5};  // the interpreter's default
    PyObject* get = PySys_GetObject("getswitchinterval");  // borrowed
    if (get == nullptr) return fallback;
    PyObject* value = PyObject_CallNoArgs(get);
    const double seconds = value != nullptr ? PyFloat_AsDouble(value) : -1.0;
    Py_XDECREF(value);
    if (PyErr_Occurred() != nullptr || !(seconds > 0.0)) {
        PyErr_Clear();
        return fallback;
    }
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(seconds, 1.0)));
}

/// Calls of one kind (the package's clustering) in flight in the process,
/// and which thread ended one last and when: whether a call has company.
/// Kept while a call lives. A call alone may keep the lock while it is young
/// (Python_Checkpoint); a call beside others lets it go at once, so that
/// calls from several Python threads run side by side rather than in turn.
/// A call has company when another is in flight, or when another thread
/// ended one within the last `window` (their calls keep the lock too briefly
/// to overlap, but come in quick succession). Only how long a call keeps the
/// lock depends on it.
class Call_Company {
public:
    explicit Call_Company(std::chrono::steady_clock::duration window) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const bool other_was_last = last_thread.load(std::memory_order_relaxed) != PyThread_get_thread_ident();
        company_ = in_flight.fetch_add(1, std::memory_order_relaxed) > 0 ||
                   (other_was_last && now - last_end.load(std::memory_order_relaxed) < window.count());
    }
    Call_Company(const Call_Company&) = delete;
    Call_Company& operator=(const Call_Company&) = delete;
    ~Call_Company() {
        last_end.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        last_thread.store(PyThread_get_thread_ident(), std::memory_order_relaxed);
        in_flight.fetch_sub(1, std::memory_order_relaxed);
    }

    bool has_company() const noexcept { return company_; }

private:
    static inline std::atomic<int> in_flight{0};
    static inline std::atomic<unsigned long> last_thread{0};
    static inline std::atomic<std::chrono::steady_clock::rep> last_end{0};
    bool company_;
};

/// Hand it to a Run_Control (std::ref) and run the work through run(), which
/// starts it with the lock held.
///
/// While the run is younger than `hold_for`, it keeps the lock: a call that
/// is over by then never lets it go, so it never waits to take it back,
/// which beside a busy Python thread costs up to the switch interval; other
/// threads wait at most as long as the interpreter would let any thread
/// run. At the first check after that, the run lets the lock go for good.
///
/// At a check with the lock held, pending signals run their handlers. Without
/// it, the check takes the lock back only when there is something to do
/// there: a SIGINT has come (sigint_watch.hpp; other signals are looked for
/// every `slow_look`, and every `interval` when the SIGINT handler is not
/// ours), or a report is due. Signal handlers run on the main thread alone:
/// on any other thread (a Dask worker's, say) only a report takes it back.
/// A report is due, when a progress callable was given, at a change of phase
/// and `interval` after the last: it is called as progress(phase, done,
/// total). An exception of a signal handler or of
/// progress stays set as the Python error, and the run stops.
class Python_Checkpoint {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds slow_look{250};

    /// `progress`: None or a callable, alive for the whole run.
    Python_Checkpoint(pybind11::handle progress, Clock::duration interval, Clock::duration hold_for)
        : progress_(progress), interval_(interval), hold_for_(hold_for), signals_here_(on_main_thread()) {}
    Python_Checkpoint(const Python_Checkpoint&) = delete;
    Python_Checkpoint& operator=(const Python_Checkpoint&) = delete;

    /// With the lock held, outside run(): reports `progress` now, when a
    /// progress callable was given (as the first or the last report of a
    /// run); false when it raised, its error set.
    bool report_now(const Progress& progress) {
        return progress_.is_none() || report(progress, Clock::now());
    }

    bool operator()(const Progress& progress) {
        const auto now = Clock::now();
        const bool report_due = !progress_.is_none() && (progress.phase != last_phase_ || now >= next_report_);
        if (saved_ == nullptr) {
            if (report_due && !report(progress, now)) return false;
            if (now < release_at_) return PyErr_CheckSignals() == 0;
            if (!look_for_signals(now)) return false;
            release();
            return true;
        }
        if (!report_due && (!signals_here_ || (sigint_count() == sigints_seen_ && now < next_look_))) return true;
        restore();
        const bool go_on = (!report_due || report(progress, now)) && look_for_signals(now);
        release();
        return go_on;
    }

    /// Runs work() and returns what it returns, with the lock held on both
    /// ends (see the class). What stopped the run is raised: the Python
    /// error a check left set (the core's own Interrupted is only its echo),
    /// else the work's own exception.
    template <class Work>
    auto run(Work&& work) -> decltype(work()) {
        std::optional<decltype(work())> result;
        std::exception_ptr failure;
        const auto start = Clock::now();
        release_at_ = start + hold_for_;
        watch_sigint();
        if (look_for_signals(start)) {
            if (hold_for_ <= Clock::duration::zero()) release();
            try {
                result.emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (saved_ != nullptr) restore();
        if (PyErr_Occurred() != nullptr) throw pybind11::error_already_set();
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }

private:
    void release() noexcept { saved_ = PyEval_SaveThread(); }
    void restore() noexcept {
        // The interpreter ends a thread that asks for the lock while it
        // shuts down (a daemon thread's run at exit) by unwinding its stack,
        // through frames that cannot be unwound: the process would abort.
        // It is about to end anyway, so this thread waits for that instead.
        while (Py_IsFinalizing() != 0) std::this_thread::sleep_for(std::chrono::hours(1));
        PyEval_RestoreThread(saved_);
        saved_ = nullptr;
    }

    static bool on_main_thread() {
        // Whether this thread is threading.main_thread(), where the
        // interpreter runs signal handlers. Asking runs Python code, and so
        // the handler of a signal that has just come: its exception (Ctrl-C's
        // KeyboardInterrupt) is the call's, raised from here before any work.
        const pybind11::object main = pybind11::module_::import("threading").attr("main_thread")();
        return main.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
    }

    // With the lock: lets pending signals run their handlers; false when one
    // raised. SIGINTs counted before it are handled by it; the next look
    // without a SIGINT is due after slow_look, or after interval_ when the
    // SIGINT handler in place is not ours.
    bool look_for_signals(Clock::time_point now) {
        sigints_seen_ = sigint_count();
        next_look_ = now + (sigint_watched() ? Clock::duration(slow_look) : interval_);
        return PyErr_CheckSignals() == 0;
    }

    bool report(const Progress& progress, Clock::time_point now) {
        last_phase_ = progress.phase;
        next_report_ = now + interval_;
        PyObject* result = PyObject_CallFunction(progress_.ptr(), "sKK", phase_name(progress.phase),
                                                 static_cast<unsigned long long>(progress.done),
                                                 static_cast<unsigned long long>(progress.total));
        Py_XDECREF(result);
        return result != nullptr;
    }

    pybind11::handle progress_;
    Clock::duration interval_;
    Clock::duration hold_for_;
    bool signals_here_;  // on the main thread, where signal handlers run
    PyThreadState* saved_ = nullptr;  // the lock is held when null
    Clock::time_point release_at_{};
    Clock::time_point next_report_{};
    Clock::time_point next_look_{};
    std::uint64_t sigints_seen_ = 0;
    std::optional<Phase> last_phase_;
};

}  // namespace mrvk::bindings
