// Slices over threads: every slice once, on a worker of its own, with the
// calling thread among the workers; stops and failures surface on the caller.
// The helpers come from one pool, kept from call to call and shared by calls
// made at once and from inside one another.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/parallel.hpp"
#include "runtime/worker_pool.hpp"

namespace {

using mrvk::for_each_slice;
using mrvk::for_each_slice_on_workers;
using mrvk::Phase;
using mrvk::Run_Control;

Run_Control on_threads(unsigned threads) {
    Run_Control control;
    control.threads = threads;
    return control;
}

class ForEachSlice : public ::testing::TestWithParam<unsigned> {};

INSTANTIATE_TEST_SUITE_P(Threads, ForEachSlice, ::testing::Values(1U, 2U, 3U, 8U),
                         [](const auto& test) { return std::to_string(test.param) + "_threads"; });

TEST_P(ForEachSlice, RunsEverySliceOnceWithItsBounds) {
    const Run_Control control = on_threads(GetParam());
    for (const std::size_t total : {std::size_t{0}, std::size_t{1}, std::size_t{999}, std::size_t{1000}}) {
        constexpr std::size_t grain = 100;
        std::vector<std::atomic<int>> runs(mrvk::slice_count(total, grain));
        std::vector<std::pair<std::size_t, std::size_t>> bounds(runs.size());
        for_each_slice(control, Phase::construction, total, grain, [&](std::size_t s, std::size_t begin, std::size_t end) {
            ++runs[s];
            bounds[s] = {begin, end};
        });
        for (std::size_t s = 0; s < runs.size(); ++s) {
            EXPECT_EQ(runs[s].load(), 1);
            EXPECT_EQ(bounds[s].first, s * grain);
            EXPECT_EQ(bounds[s].second, std::min(total, (s + 1) * grain));
        }
    }
}

// A worker runs one slice at a time, so its scratch state is its own; the
// calling thread is worker 0, and one thread (or one slice) starts none.
TEST_P(ForEachSlice, GivesEachWorkerOneSliceAtATime) {
    const Run_Control control = on_threads(GetParam());
    constexpr std::size_t slices = 200;
    const std::size_t workers = mrvk::worker_count(control, slices);
    EXPECT_EQ(workers, GetParam());
    EXPECT_EQ(mrvk::worker_count(control, 1), 1U);
    std::vector<std::atomic<int>> busy(workers);
    std::atomic<bool> overlap{false};
    std::atomic<bool> worker_zero_elsewhere{false};
    std::vector<std::thread::id> thread_of(slices);
    const auto caller = std::this_thread::get_id();
    for_each_slice_on_workers(control, Phase::construction, slices, 1,
                              [&](std::size_t worker, std::size_t s, std::size_t, std::size_t) {
                                  ASSERT_LT(worker, workers);
                                  if (busy[worker].fetch_add(1) != 0) overlap = true;
                                  if (worker == 0 && std::this_thread::get_id() != caller) worker_zero_elsewhere = true;
                                  thread_of[s] = std::this_thread::get_id();
                                  std::this_thread::yield();
                                  busy[worker].fetch_sub(1);
                              });
    EXPECT_FALSE(overlap);
    EXPECT_FALSE(worker_zero_elsewhere);
    if (GetParam() == 1) {
        for (const auto id : thread_of) EXPECT_EQ(id, caller);
    }
    for_each_slice(control, Phase::construction, 5, 5, [&](std::size_t, std::size_t, std::size_t) {
        EXPECT_EQ(std::this_thread::get_id(), caller);  // one slice
    });
}

// The checkpoint runs on the calling thread only; when it says stop, no
// slice starts after it and Interrupted reaches the caller.
TEST_P(ForEachSlice, StopsOnTheCallersCheckpoint) {
    Run_Control control = on_threads(GetParam());
    const auto caller = std::this_thread::get_id();
    std::atomic<std::size_t> started{0};
    std::atomic<int> running{0};
    std::size_t calls = 0;
    bool elsewhere = false;
    control.checkpoint = [&](const mrvk::Progress& progress) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        EXPECT_EQ(progress.phase, Phase::propagation);
        EXPECT_EQ(progress.total, 10000U);
        return ++calls < 3;
    };
    EXPECT_THROW(for_each_slice(control, Phase::propagation, 10000, 1,
                                [&](std::size_t, std::size_t, std::size_t) {
                                    ++started;
                                    ++running;
                                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                                    --running;
                                }),
                 mrvk::Interrupted);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(calls, 3U);
    EXPECT_EQ(running.load(), 0);  // every thread finished before the throw
    // The caller ran three slices; the helpers, those handed out meanwhile.
    EXPECT_LT(started.load(), 1000U);
}

TEST_P(ForEachSlice, RethrowsAFailureOfAnySliceOnTheCaller) {
    const Run_Control control = on_threads(GetParam());
    std::atomic<std::size_t> started{0};
    try {
        for_each_slice(control, Phase::construction, 10000, 1, [&](std::size_t s, std::size_t, std::size_t) {
            ++started;
            if (s == 40) throw std::length_error("slice 40");
            if (s > 40) std::this_thread::sleep_for(std::chrono::microseconds(50));
        });
        FAIL() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "slice 40");
    }
    EXPECT_LT(started.load(), 10000U);
}

// A number for each thread that ever runs a slice, new for a new thread
// even when the system hands it the id of one that has ended.
std::uint64_t thread_serial() {
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t serial = next++;
    return serial;
}

// Sums i * i over the slices of [0, total) into one slot a slice: the answer
// shows every slice ran once, whoever ran it.
std::uint64_t sum_of_squares(const Run_Control& control, std::size_t total, std::size_t grain) {
    std::vector<std::uint64_t> per_slice(mrvk::slice_count(total, grain));
    for_each_slice(control, Phase::propagation, total, grain, [&](std::size_t s, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) per_slice[s] += i * i;
    });
    return std::accumulate(per_slice.begin(), per_slice.end(), std::uint64_t{0});
}

std::uint64_t expected_sum_of_squares(std::uint64_t total) {
    return total == 0 ? 0 : (total - 1) * total * (2 * total - 1) / 6;
}

TEST(WorkerPool, KeepsItsThreadsFromCallToCall) {
    const Run_Control control = on_threads(8);
    std::vector<std::uint64_t> serials;
    std::mutex serials_lock;
    for (int call = 0; call < 50; ++call) {
        for_each_slice(control, Phase::propagation, 64, 1, [&](std::size_t, std::size_t, std::size_t) {
            const std::lock_guard<std::mutex> hold(serials_lock);
            serials.push_back(thread_serial());
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        });
    }
    std::sort(serials.begin(), serials.end());
    serials.erase(std::unique(serials.begin(), serials.end()), serials.end());
    // The caller and the pool's threads, not a thread a call: at most
    // 1 + 7, where starting threads for each call would have made up to 351.
    EXPECT_GE(mrvk::pool_thread_count(), 7U);
    EXPECT_LE(serials.size(), 1 + mrvk::pool_thread_count());
}

// Calls from several threads at once share the pool: each gets its slices
// run once, whether helpers join it or not.
TEST(WorkerPool, ServesCallsFromSeveralThreadsAtOnce) {
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (unsigned c = 0; c < 6; ++c) {
        callers.emplace_back([c, &wrong] {
            const Run_Control control = on_threads(2 + c);
            for (std::size_t call = 0; call < 40; ++call) {
                const std::size_t total = 1000 + 37 * call + c;
                if (sum_of_squares(control, total, 1 + call % 7) != expected_sum_of_squares(total)) ++wrong;
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A slice that itself splits its work over the pool: the inner calls finish
// with or without helpers, so nesting cannot deadlock.
TEST(WorkerPool, RunsCallsMadeFromInsideASlice) {
    const Run_Control control = on_threads(8);
    std::vector<std::uint64_t> inner(32);
    for_each_slice(control, Phase::construction, inner.size(), 1, [&](std::size_t s, std::size_t, std::size_t) {
        inner[s] = sum_of_squares(control, 500 + s, 3);
    });
    for (std::size_t s = 0; s < inner.size(); ++s) EXPECT_EQ(inner[s], expected_sum_of_squares(500 + s)) << s;
}

// A failure or a stop in one call leaves the pool serving the next.
TEST(WorkerPool, ServesTheNextCallAfterAFailureAndAStop) {
    Run_Control control = on_threads(8);
    EXPECT_THROW(for_each_slice(control, Phase::construction, 1000, 1,
                                [](std::size_t s, std::size_t, std::size_t) {
                                    if (s % 100 == 99) throw std::runtime_error("slice");
                                }),
                 std::runtime_error);
    EXPECT_EQ(sum_of_squares(control, 10000, 10), expected_sum_of_squares(10000));
    control.checkpoint = [](const mrvk::Progress&) { return false; };
    EXPECT_THROW(sum_of_squares(control, 10000, 10), mrvk::Interrupted);
    control.checkpoint = nullptr;
    EXPECT_EQ(sum_of_squares(control, 10000, 10), expected_sum_of_squares(10000));
}

#if defined(__SANITIZE_THREAD__)
constexpr bool under_tsan = true;
#else
constexpr bool under_tsan = false;
#endif

// The child of a fork() has none of the parent's threads: its pool starts
// empty, grows to the largest count a call asks for, and one thread or one
// slice asks for none.
TEST(WorkerPool, StartsEmptyInTheChildOfAFork) {
    if (under_tsan) GTEST_SKIP() << "ThreadSanitizer does not follow threads started after a fork";
    EXPECT_EQ(sum_of_squares(on_threads(8), 1000, 10), expected_sum_of_squares(1000));  // the parent's pool
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        int failures = 0;
        const auto expect = [&failures](bool ok) { failures += ok ? 0 : 1; };
        expect(mrvk::pool_thread_count() == 0);
        expect(sum_of_squares(on_threads(1), 1000, 10) == expected_sum_of_squares(1000));
        expect(sum_of_squares(on_threads(8), 5, 10) == expected_sum_of_squares(5));
        expect(mrvk::pool_thread_count() == 0);
        expect(sum_of_squares(on_threads(3), 1000, 10) == expected_sum_of_squares(1000));
        expect(mrvk::pool_thread_count() == 2);
        expect(sum_of_squares(on_threads(8), 1000, 10) == expected_sum_of_squares(1000));
        expect(sum_of_squares(on_threads(3), 1000, 10) == expected_sum_of_squares(1000));
        expect(mrvk::pool_thread_count() == 7);
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
