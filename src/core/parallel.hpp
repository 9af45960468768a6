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

/// Runs body(slice, begin, end) once for every slice of `grain` indices of
/// [0, total), slice s covering [s * grain, min(total, (s + 1) * grain)), on
/// up to control.threads threads, the calling thread among them. Slices are
/// handed out in ascending order to whichever thread is free, so `body` must
/// not depend on which thread runs it or on the order slices finish in.
///
/// The calling thread reports `phase` to control.check after each slice it
/// runs, with the slices handed out so far as `done` (of the slice count):
/// keep slices to about a millisecond of work so that a stop lands quickly.
/// When a slice throws or the checkpoint says stop, no further slice starts;
/// once every thread has finished its slice, the first exception is rethrown
/// on the calling thread (Interrupted for a stop). With one thread, or one
/// slice, no thread is started. A thread that cannot be started leaves its
/// share to the others.
template <class Body>
void for_each_slice(const Run_Control& control, Phase phase, std::size_t total, std::size_t grain, Body&& body) {
    const std::size_t slices = slice_count(total, grain);
    const auto bounds = [&](std::size_t s) {
        return std::pair<std::size_t, std::size_t>{s * grain, std::min(total, (s + 1) * grain)};
    };
    const std::size_t helpers = std::min<std::size_t>(std::max(control.threads, 1U) - 1, slices > 0 ? slices - 1 : 0);
    if (helpers == 0) {
        for_each_slice_in_order(control, phase, total, grain, body);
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
    const auto run_one = [&]() -> bool {
        if (stop.load(std::memory_order_relaxed)) return false;
        const std::size_t s = next.fetch_add(1, std::memory_order_relaxed);
        if (s >= slices) return false;
        try {
            const auto [begin, end] = bounds(s);
            body(s, begin, end);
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
            threads.emplace_back([&run_one] {
                while (run_one()) {
                }
            });
        } catch (const std::system_error&) {
            break;  // fewer threads: the others take the remaining slices
        }
    }
    while (run_one()) {
        try {
            control.check({phase, std::min(next.load(std::memory_order_relaxed), slices), slices});
        } catch (...) {
            fail(std::current_exception());
        }
    }
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace mrvk
