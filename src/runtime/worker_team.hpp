// A team of threads kept alive across many short rounds of work. Starting
// threads costs a few hundred microseconds, far more than one round of a
// fine-grained loop; a team started once hands each round to threads that
// are already waiting for it.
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
        quit_ = true;  // read by the helpers only after the release below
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
        using Plain = std::remove_reference_t<Job>;
        job_ = const_cast<void*>(static_cast<const void*>(std::addressof(job)));
        invoke_ = [](void* target, std::size_t member) { (*static_cast<Plain*>(target))(member); };
        failure_ = nullptr;
        finished_.store(0, std::memory_order_relaxed);
        round_.fetch_add(1, std::memory_order_release);
        round_.notify_all();  // no system call while nobody sleeps
        work(0);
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
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    // About 50 microseconds of spinning before a wait falls asleep: rounds
    // usually follow each other closer than that.
    static constexpr int spins_before_sleep = 1 << 12;

    static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }

    void work(std::size_t member) {
        try {
            invoke_(job_, member);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failure_lock_);
            if (!failure_) failure_ = std::current_exception();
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
            if (quit_) return;
            work(member);
            finished_.fetch_add(1, std::memory_order_acq_rel);
            finished_.notify_all();
        }
    }

    std::vector<std::thread> threads_;
    std::atomic<std::uint64_t> round_{0};
    std::atomic<std::size_t> finished_{0};
    bool quit_ = false;
    void* job_ = nullptr;
    void (*invoke_)(void*, std::size_t) = nullptr;
    std::mutex failure_lock_;
    std::exception_ptr failure_;
};

}  // namespace mrvk
