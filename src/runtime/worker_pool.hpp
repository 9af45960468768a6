// The process's worker threads: started once, on first need, and kept for
// the passes and calls that follow, so that a pass over a mid-size graph costs
// a wake-up rather than a thread start.
//
// One of the three sources of threads, each for a kind of work the others
// serve badly: this pool for passes shared out in slices (for_each_slice),
// by any thread, at once or nested; a Worker_Team (worker_team.hpp) for the
// thousands of rounds of well under a millisecond of one propagation, where
// a wake-up per round would cost more than the round; a Background_Task
// (reader/background_task.hpp) for one long task that must run beside the
// caller's own passes.
#pragma once

#include <cstddef>

namespace mrvk {

/// A piece of work that several threads join: work(context, worker) runs on
/// each thread that joins, `worker` numbering them 1, 2, ... in the order
/// they join. The work itself decides how it is shared (see
/// for_each_slice_on_workers), so it must be complete when any number of
/// helpers join, none included: the thread that offers it runs it too.
struct Pool_Job {
    void (*work)(void* context, std::size_t worker) noexcept;
    void* context;
    /// Helpers wanted, at most; each joins at most once.
    std::size_t wanted;
    // The pool's bookkeeping, under its lock.
    std::size_t joined = 0;
    std::size_t active = 0;
    bool offered = false;
};

/// Offers a job to the pool's threads for as long as it lives, and on
/// leaving waits for those that joined to finish. The pool grows to the
/// largest number of helpers a job wants (threads that cannot be started
/// are done without). Jobs offered at once, from several threads or from
/// inside another job, are joined in the order they came, each helper
/// joining one at a time; a job no helper joins is run by its own thread
/// alone, so no job ever waits on another and nested use cannot deadlock.
///
/// The threads never touch a job after its offer has ended. At exit the idle
/// ones end (a helper still busy then ends with its job); in the child of a
/// fork() the pool starts empty and grows again.
class Pool_Offer {
public:
    explicit Pool_Offer(Pool_Job& job);
    Pool_Offer(const Pool_Offer&) = delete;
    Pool_Offer& operator=(const Pool_Offer&) = delete;
    ~Pool_Offer();

private:
    Pool_Job& job_;
};

/// Threads the pool holds now, for tests.
std::size_t pool_thread_count();

}  // namespace mrvk
