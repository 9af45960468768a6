// Work split over a few threads of our own with results independent of the
// thread count: the work is cut into slices fixed by index alone, each slice's
// output has one writer, and whatever combines slices does so in slice order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "run_control.hpp"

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
/// grain)), on up to worker_count(control, slices) threads, the calling thread
/// among them. `worker` (from 0; the calling thread is 0) names the thread
/// running the slice, for scratch state of its own; nothing else about the
/// slice may depend on it. Slices are handed out in ascending order to
/// whichever thread is free, so `body` must not depend on which thread runs
/// it or on the order slices finish in.
///
/// The calling thread reports `phase` to control.check after each slice it
/// runs, with the slices handed out so far as `done` (of the slice count),
/// and once more when all are done: keep slices to about a millisecond of
/// work so that a stop lands quickly.
/// When a slice throws or the checkpoint says stop, no further slice starts;
/// once every thread has finished its slice, the first exception is rethrown
/// on the calling thread (Interrupted for a stop). With one thread, or one
/// slice, no thread is started. A thread that cannot be started leaves its
/// share to the others.
template <class Body>
void for_each_slice_on_workers(const Run_Control& control, Phase phase, std::size_t total, std::size_t grain,
                               Body&& body) {
    const std::size_t slices = slice_count(total, grain);
    const auto bounds = [&](std::size_t s) {
        return std::pair<std::size_t, std::size_t>{s * grain, std::min(total, (s + 1) * grain)};
    };
    const std::size_t helpers = worker_count(control, slices) - 1;
    if (helpers == 0) {
        for_each_slice_in_order(control, phase, total, grain,
                                [&body](std::size_t s, std::size_t begin, std::size_t end) {
                                    body(std::size_t{0}, s, begin, end);
                                });
        return;
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failure_lock;
    std::exception_ptr failure;
    const auto fail = [&](std::exception_ptr error) {
        const std::lock_guard<std::mutex> hold(failure_lock);
        if (!failure) failure = error;
        stop.store(true, std::memory_order_relaxed);
    };
    // Runs one slice; false when there is none left or the work stopped.
    const auto run_one = [&](std::size_t worker) -> bool {
        if (stop.load(std::memory_order_relaxed)) return false;
        const std::size_t s = next.fetch_add(1, std::memory_order_relaxed);
        if (s >= slices) return false;
        try {
            const auto [begin, end] = bounds(s);
            body(worker, s, begin, end);
        } catch (...) {
            fail(std::current_exception());
            return false;
        }
        return true;
    };

    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back([&run_one, worker = t + 1] {
                while (run_one(worker)) {
                }
            });
        } catch (const std::system_error&) {
            break;  // fewer threads: the others take the remaining slices
        }
    }
    while (run_one(0)) {
        try {
            control.check({phase, std::min(next.load(std::memory_order_relaxed), slices), slices});
        } catch (...) {
            fail(std::current_exception());
        }
    }
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
    // The helpers may have taken every slice while the caller started them.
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
