#include "worker_pool.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace mrvk {
namespace {

class Worker_Pool {
public:
    static Worker_Pool& instance();

    void offer(Pool_Job& job) {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (shutting_down_) return;
        grow(job.wanted);
        jobs_.push_back(&job);
        job.offered = true;
        work_ready_.notify_all();
    }

    void withdraw(Pool_Job& job) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (job.offered) {
            jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
            job.offered = false;
        }
        job_left_.wait(hold, [&job] { return job.active == 0; });
    }

    std::size_t thread_count() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return threads_;
    }

    // At exit: the idle threads end now, a busy one after its job.
    void shut_down() {
        std::unique_lock<std::mutex> hold(mutex_);
        shutting_down_ = true;
        work_ready_.notify_all();
        job_left_.wait(hold, [this] { return threads_ == busy_; });
    }

    // fork() copies this thread alone: the child gets the pool's state as
    // it stood under the lock, and starts over from an empty pool. The jobs
    // of the parent's other threads are theirs, not the child's.
    void before_fork() { mutex_.lock(); }
    void after_fork_in_parent() { mutex_.unlock(); }
    void after_fork_in_child() {
        // The old lock and conditions may name threads that are gone.
        new (&mutex_) std::mutex;
        new (&work_ready_) std::condition_variable;
        new (&job_left_) std::condition_variable;
        for (Pool_Job* job : jobs_) job->offered = false;
        jobs_.clear();
        threads_ = 0;
        busy_ = 0;
    }

private:
    // Starts threads until there are `wanted`, with every signal blocked, so
    // that signals meant for the process reach the interpreter's threads
    // (a read waiting on a pipe must see its Ctrl-C).
    void grow(std::size_t wanted) {
        if (threads_ >= wanted) return;
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        while (threads_ < wanted) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error&) {
                break;  // fewer helpers: the jobs' own threads do the rest
            }
            ++threads_;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    void serve() {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            work_ready_.wait(hold, [this] { return shutting_down_ || !jobs_.empty(); });
            if (shutting_down_) break;
            Pool_Job& job = *jobs_.front();
            const std::size_t worker = ++job.joined;
            ++job.active;
            if (job.joined == job.wanted) {
                jobs_.pop_front();
                job.offered = false;
            }
            ++busy_;
            hold.unlock();
            job.work(job.context, worker);
            hold.lock();
            --busy_;
            if (--job.active == 0) job_left_.notify_all();
        }
        --threads_;
        job_left_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable work_ready_;  // the threads wait here for jobs
    std::condition_variable job_left_;    // a job's helpers, or the threads at exit, have left
    std::deque<Pool_Job*> jobs_;          // offered and not yet joined by as many as they want
    std::size_t threads_ = 0;
    std::size_t busy_ = 0;
    bool shutting_down_ = false;
};

struct Shut_Down_At_Exit {
    Worker_Pool& pool;
    ~Shut_Down_At_Exit() { pool.shut_down(); }
};

Worker_Pool& Worker_Pool::instance() {
    // Never destroyed: a thread still busy at exit keeps using it.
    static Worker_Pool* const pool = [] {
        auto* made = new Worker_Pool;
        pthread_atfork([] { instance().before_fork(); }, [] { instance().after_fork_in_parent(); },
                       [] { instance().after_fork_in_child(); });
        return made;
    }();
    static const Shut_Down_At_Exit at_exit{*pool};
    return *pool;
}

}  // namespace

Pool_Offer::Pool_Offer(Pool_Job& job) : job_(job) {
    if (job.wanted > 0) Worker_Pool::instance().offer(job);
}

Pool_Offer::~Pool_Offer() {
    if (job_.wanted > 0) Worker_Pool::instance().withdraw(job_);
}

std::size_t pool_thread_count() { return Worker_Pool::instance().thread_count(); }

}  // namespace mrvk
