// Slices over threads: every slice once, on a worker of its own, with the
// calling thread among the workers; stops and failures surface on the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

#include "parallel.hpp"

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

}  // namespace
