// A team of threads kept alive across many short rounds of work. Starting
// threads costs a few hundred microseconds, far more than one round of a
// fine-grained loop; a team started once hands each round to threads that
// are already waiting for it.
//
// Threads of its own rather than the pool's (worker_pool.hpp): the pool's
// threads sleep on a lock between jobs and wake for each one, several
// microseconds a job and more on a busy machine, while the sweeps run rounds
// of tens of microseconds, thousands a sweep. A team's helpers spin briefly
// between rounds and take the next one from a single atomic store; spinning
// is fair only on threads that one computation owns for its length.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace mrvk {

class Worker_Team {
public:
    /// A team of `threads` members, the calling thread counted as member 0:
    /// starts threads - 1 helpers. A helper that cannot be started leaves the
    /// team smaller; size() says how large it is.
    explicit Worker_Team(unsigned threads) {
        const unsigned helpers = threads > 1 ? threads - 1 : 0;
        threads_.reserve(helpers);
        for (unsigned t = 0; t < helpers; ++t) {
            try {
                threads_.emplace_back([this, member = t + 1] { serve(member); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    Worker_Team(const Worker_Team&) = delete;
    Worker_Team& operator=(const Worker_Team&) = delete;

    /// Stops the helpers and joins them; they are idle between rounds.
    ~Worker_Team() {
        // A helper late for an earlier round may read it at any time.
        quit_.store(true, std::memory_order_relaxed);
        round_.fetch_add(1, std::memory_order_release);
        round_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    /// Members, the calling thread included.
    std::size_t size() const noexcept { return threads_.size() + 1; }

    /// Runs job(member) once on every member, the calling thread as member 0,
    /// and returns when all have finished. What the caller wrote before the
    /// call is visible to every member, and what the members wrote is visible
    /// to the caller afterwards. If a member throws, the others still finish
    /// their call, and the first exception is rethrown here.
    template <class Job>
    void run(Job&& job) {
        start(job, true);
        work(0);
        wait_for_helpers(false);
    }

    /// Runs job(member) on the helpers that come in time, with own() on the
    /// calling thread first; then the calling thread runs job(0) and returns
    /// once the helpers that came have finished. A helper that comes after
    /// that skips the round: on a machine busy with other work, a helper that
    /// is not running does not hold the round up. The job must therefore be
    /// complete when run by member 0 alone, whatever the others did (shared
    /// out in pieces that members take until none is left). Visibility and
    /// failures as for run(); if own() throws, the calling thread skips
    /// job(0), waits for the helpers that came and rethrows.
    template <class Job, class Own>
    void run_beside(Job&& job, Own&& own) {
        start(job, false);
        std::exception_ptr own_failure;
        try {
            own();
        } catch (...) {
            own_failure = std::current_exception();
        }
        if (!own_failure) work(0);
        wait_for_helpers(true);
        if (own_failure) std::rethrow_exception(own_failure);
    }

private:
    // About 50 microseconds of spinning before a wait falls asleep: rounds
    // usually follow each other closer than that.
    static constexpr int spins_before_sleep = 1 << 12;

    // The gate of a round: the round's number in the high half, whether it
    // is closed to late helpers, whether every helper takes part (and
    // reports to finished_), and how many helpers are in it.
    static constexpr std::uint64_t closed = std::uint64_t{1} << 31;
    static constexpr std::uint64_t every_member = std::uint64_t{1} << 30;
    static constexpr std::uint64_t inside_mask = every_member - 1;

    static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }

    template <class Job>
    void start(Job& job, bool every) {
        using Plain = std::remove_reference_t<Job>;
        job_ = const_cast<void*>(static_cast<const void*>(std::addressof(job)));
        invoke_ = [](void* target, std::size_t member) { (*static_cast<Plain*>(target))(member); };
        failure_ = nullptr;
        finished_.store(0, std::memory_order_relaxed);
        const std::uint64_t round = round_.load(std::memory_order_relaxed) + 1;
        gate_.store(round << 32 | (every ? every_member : 0), std::memory_order_relaxed);
        round_.store(round, std::memory_order_release);
        round_.notify_all();  // no system call while nobody sleeps
    }

    // Waits for every helper (`close` false) or closes the round and waits
    // for those inside, then rethrows a helper's failure.
    void wait_for_helpers(bool close) {
        if (close) {
            std::uint64_t gate = gate_.fetch_or(closed, std::memory_order_acq_rel) | closed;
            for (int spin = 0; (gate & inside_mask) != 0 && spin < spins_before_sleep; ++spin) {
                pause();
                gate = gate_.load(std::memory_order_acquire);
            }
            while ((gate & inside_mask) != 0) {
                gate_.wait(gate, std::memory_order_acquire);
                gate = gate_.load(std::memory_order_acquire);
            }
        } else {
            const std::size_t helpers = threads_.size();
            std::size_t done = finished_.load(std::memory_order_acquire);
            for (int spin = 0; done != helpers && spin < spins_before_sleep; ++spin) {
                pause();
                done = finished_.load(std::memory_order_acquire);
            }
            while (done != helpers) {
                finished_.wait(done, std::memory_order_acquire);
                done = finished_.load(std::memory_order_acquire);
            }
        }
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

    void work(std::size_t member) {
        try {
            invoke_(job_, member);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failure_lock_);
            if (!failure_) failure_ = std::current_exception();
        }
    }

    // Enters round `round` unless it is over or closed; returns the gate as
    // entered, 0 if not. A round that waits for every member is never
    // closed, and no later round starts before all have left it.
    std::uint64_t enter(std::uint64_t round) {
        std::uint64_t gate = gate_.load(std::memory_order_acquire);
        for (;;) {
            if ((gate >> 32) != (round & 0xffffffffU) || (gate & closed) != 0) return 0;
            if (gate_.compare_exchange_weak(gate, gate + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
                return gate + 1;
            }
        }
    }

    // A helper's life: wait for the next round, run its share, report.
    void serve(std::size_t member) {
        std::uint64_t seen = 0;
        for (;;) {
            std::uint64_t now = round_.load(std::memory_order_acquire);
            for (int spin = 0; now == seen && spin < spins_before_sleep; ++spin) {
                pause();
                now = round_.load(std::memory_order_acquire);
            }
            while (now == seen) {
                round_.wait(seen, std::memory_order_acquire);
                now = round_.load(std::memory_order_acquire);
            }
            seen = now;
            if (quit_.load(std::memory_order_relaxed)) return;
            const std::uint64_t entered = enter(now);
            if (entered == 0) continue;  // late for a round that did without it
            work(member);
            if ((entered & every_member) != 0) {
                finished_.fetch_add(1, std::memory_order_acq_rel);
                finished_.notify_all();
                continue;
            }
            const std::uint64_t gate = gate_.fetch_sub(1, std::memory_order_acq_rel);
            if ((gate & closed) != 0 && (gate & inside_mask) == 1) gate_.notify_all();
        }
    }

    std::vector<std::thread> threads_;
    std::atomic<std::uint64_t> round_{0};
    std::atomic<std::size_t> finished_{0};
    std::atomic<std::uint64_t> gate_{0};
    std::atomic<bool> quit_{false};
    void* job_ = nullptr;
    void (*invoke_)(void*, std::size_t) = nullptr;
    std::mutex failure_lock_;
    std::exception_ptr failure_;
};

}  // namespace mrvk
