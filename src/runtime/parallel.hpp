// Work split over a few threads of our own with results independent of the
// thread count: the work is cut into slices fixed by index alone, each slice's
// output has one writer, and whatever combines slices does so in slice order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>

#include "run_control.hpp"
#include "worker_pool.hpp"

namespace mrvk {

/// Slices of `grain` consecutive indices (the last may be shorter) that cover
/// [0, total).
inline std::size_t slice_count(std::size_t total, std::size_t grain) noexcept {
    return grain == 0 ? 0 : (total + grain - 1) / grain;
}

/// Runs body(slice, begin, end) for the slices of `grain` indices of
/// [0, total) one after the other in ascending order on the calling thread,
/// reporting `phase` to control.check after each: for work in which a slice
/// depends on the slices before it.
template <class Body>
void for_each_slice_in_order(const Run_Control& control, Phase phase, std::size_t total, std::size_t grain,
                             Body&& body) {
    const std::size_t slices = slice_count(total, grain);
    for (std::size_t s = 0; s < slices; ++s) {
        body(s, s * grain, std::min(total, (s + 1) * grain));
        control.check({phase, s + 1, slices});
    }
}

/// How many threads for_each_slice and for_each_slice_on_workers run
/// `slices` slices on: at most control.threads, at most one a slice.
inline std::size_t worker_count(const Run_Control& control, std::size_t slices) noexcept {
    return std::max<std::size_t>(1, std::min<std::size_t>(std::max(control.threads, 1U), slices));
}

/// Runs body(worker, slice, begin, end) once for every slice of `grain`
/// indices of [0, total), slice s covering [s * grain, min(total, (s + 1) *
/// grain)), on up to worker_count(control, slices) threads: the calling
/// thread and helpers from the process's worker pool (worker_pool.hpp).
/// `worker` (from 0; the calling thread is 0) names the thread running the
/// slice, for scratch state of its own; nothing else about the slice may
/// depend on it. Slices are handed out in ascending order to whichever thread
/// is free, so `body` must not depend on which thread runs it or on the order
/// slices finish in.
///
/// The calling thread reports `phase` to control.check after each slice it
/// runs, with the slices handed out so far as `done` (of the slice count),
/// and once more when all are done: keep slices to about a millisecond of
/// work so that a stop lands quickly.
/// When a slice throws or the checkpoint says stop, no further slice starts;
/// once every thread has finished its slice, the first exception is rethrown
/// on the calling thread (Interrupted for a stop). With one thread, or one
/// slice, the pool is not asked. Helpers the pool cannot give (its threads
/// busy with other calls, or not startable) leave their share to the others,
/// the calling thread at least; a body may itself call this function.
template <class Body>
void for_each_slice_on_workers(const Run_Control& control, Phase phase, std::size_t total, std::size_t grain,
                               Body&& body) {
    const std::size_t slices = slice_count(total, grain);
    const std::size_t helpers = worker_count(control, slices) - 1;
    if (helpers == 0) {
        for_each_slice_in_order(control, phase, total, grain,
                                [&body](std::size_t s, std::size_t begin, std::size_t end) {
                                    body(std::size_t{0}, s, begin, end);
                                });
        return;
    }

    struct Shared {
        Shared(Body& work, std::size_t total_, std::size_t grain_, std::size_t slices_)
            : body(work), total(total_), grain(grain_), slices(slices_) {}

        Body& body;
        std::size_t total;
        std::size_t grain;
        std::size_t slices;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false};
        std::mutex failure_lock;
        std::exception_ptr failure;

        void fail(std::exception_ptr error) {
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = error;
            stop.store(true, std::memory_order_relaxed);
        }
        // Runs one slice; false when there is none left or the work stopped.
        bool run_one(std::size_t worker) {
            if (stop.load(std::memory_order_relaxed)) return false;
            const std::size_t s = next.fetch_add(1, std::memory_order_relaxed);
            if (s >= slices) return false;
            try {
                body(worker, s, s * grain, std::min(total, (s + 1) * grain));
            } catch (...) {
                fail(std::current_exception());
                return false;
            }
            return true;
        }
    } shared{body, total, grain, slices};

    Pool_Job job{[](void* context, std::size_t worker) noexcept {
                     auto& work = *static_cast<Shared*>(context);
                     while (work.run_one(worker)) {
                     }
                 },
                 &shared, helpers};
    {
        const Pool_Offer offer(job);
        while (shared.run_one(0)) {
            try {
                control.check({phase, std::min(shared.next.load(std::memory_order_relaxed), slices), slices});
            } catch (...) {
                shared.fail(std::current_exception());
            }
        }
    }  // the helpers have left
    if (shared.failure) std::rethrow_exception(shared.failure);
    // The helpers may have taken every slice the caller did not check after.
    control.check({phase, slices, slices});
}

/// Runs body(slice, begin, end) once for every slice of `grain` indices of
/// [0, total): for_each_slice_on_workers for a body that keeps no state of
/// its own between slices.
template <class Body>
void for_each_slice(const Run_Control& control, Phase phase, std::size_t total, std::size_t grain, Body&& body) {
    for_each_slice_on_workers(control, phase, total, grain,
                              [&body](std::size_t, std::size_t s, std::size_t begin, std::size_t end) {
                                  body(s, begin, end);
                              });
}

}  // namespace mrvk
