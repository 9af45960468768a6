// One task on a thread of its own beside the caller's work, which the owner
// always waits for: declared after whatever the task reads, it is joined
// before that is freed, on success, on an error and on a stop alike.
//
// Not a job of the worker pool: the thread that offers a pool job runs it
// too, and waits for it, so the caller would number a block's names itself
// instead of parsing the next block meanwhile, with the pool's threads. One
// thread start per task is small beside the task.
#pragma once

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "runtime/run_control.hpp"

namespace mrvk::reader {

class Background_Task {
public:
    Background_Task() { control_.checkpoint = [this](const Progress&) { return !stop_.load(std::memory_order_relaxed); }; }
    Background_Task(const Background_Task&) = delete;
    Background_Task& operator=(const Background_Task&) = delete;

    /// Tells a task still running to stop (its control's checkpoint then says
    /// stop) and waits for it; what it threw is dropped, as the owner is
    /// already unwinding or done.
    ~Background_Task() {
        stop_.store(true, std::memory_order_relaxed);
        if (thread_.joinable()) thread_.join();
    }

    /// Runs task(control) on a new thread, once the previous task is done;
    /// false when no thread could be started, and the caller runs it itself.
    template <class Task>
    bool start(Task task) {
        finish();
        try {
            thread_ = std::thread([this, task = std::move(task)]() mutable {
                try {
                    task(static_cast<const Run_Control&>(control_));
                } catch (...) {
                    failure_ = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    bool running() const noexcept { return thread_.joinable(); }

    /// Waits for the task, and rethrows what it threw.
    void finish() {
        if (!thread_.joinable()) return;
        thread_.join();
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    std::atomic<bool> stop_{false};
    Run_Control control_;
    std::thread thread_;
    std::exception_ptr failure_;
};

}  // namespace mrvk::reader
