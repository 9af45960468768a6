// Knowing that Ctrl-C was pressed without taking the interpreter lock.
//
// The interpreter notes a signal in its own C handler and runs the Python
// handler later, on the main thread, with the lock held; whether one is
// pending can only be asked with the lock. A computation that runs without
// the lock would have to take it now and then to ask, and beside a busy
// Python thread every taking waits for the interpreter's switch interval
// (5 ms by default). So a handler of ours sits in front of the interpreter's
// for SIGINT: it counts the signal in an atomic counter and calls the handler
// it displaced, which does what it always did (notes the signal, wakes the
// main thread). A checkpoint then takes the lock only when the count has
// moved since it last looked.
//
// The handler is put in place on a call's first look, with the lock held,
// and only in front of a handler function (the interpreter's, or anyone's):
// with SIG_DFL Ctrl-C ends the process anyway, with SIG_IGN there is nothing
// to see. It stays in place for the life of the process and costs nothing
// between calls. signal.signal(SIGINT, ...) puts the interpreter's handler
// back in its place (any thread may find that at any time): a call that finds
// its handler displaced puts it back at its next start, and meanwhile looks
// under the lock on a timer (sigint_watched() says which).
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace mrvk::bindings {

namespace sigint_detail {

// What the handler reads: lock-free atomics, safe in a signal handler.
inline std::atomic<std::uint64_t> count{0};
inline std::atomic<void (*)(int)> chained_handler{nullptr};
inline std::atomic<void (*)(int, siginfo_t*, void*)> chained_action{nullptr};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<void (*)(int)>::is_always_lock_free);

inline void on_sigint(int signum, siginfo_t* info, void* context) {
    count.fetch_add(1, std::memory_order_relaxed);
    if (auto* action = chained_action.load(std::memory_order_acquire)) {
        action(signum, info, context);
    } else if (auto* handler = chained_handler.load(std::memory_order_acquire)) {
        handler(signum);
    }
}

inline bool is_ours(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &on_sigint;
}

inline bool is_function(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
}

inline std::mutex install_lock;

}  // namespace sigint_detail

/// SIGINTs seen so far by our handler.
inline std::uint64_t sigint_count() noexcept { return sigint_detail::count.load(std::memory_order_relaxed); }

/// True when our handler is in front of SIGINT's now.
inline bool sigint_watched() noexcept {
    struct sigaction current{};
    return sigaction(SIGINT, nullptr, &current) == 0 && sigint_detail::is_ours(current);
}

/// Puts our handler in front of SIGINT's handler function if it is not
/// there; true when it is there on return.
inline bool watch_sigint() noexcept {
    using namespace sigint_detail;
    const std::lock_guard<std::mutex> hold(install_lock);
    struct sigaction current{};
    if (sigaction(SIGINT, nullptr, &current) != 0) return false;
    if (is_ours(current)) return true;
    if (!is_function(current)) return false;
    // Chain first, then take its place: our handler always has a handler to
    // pass the signal to. The displaced one is what sigaction returns, which
    // a concurrent signal.signal cannot slip past.
    const auto chain = [](const struct sigaction& action) {
        if ((action.sa_flags & SA_SIGINFO) != 0) {
            chained_action.store(action.sa_sigaction, std::memory_order_release);
            chained_handler.store(nullptr, std::memory_order_release);
        } else {
            chained_handler.store(action.sa_handler, std::memory_order_release);
            chained_action.store(nullptr, std::memory_order_release);
        }
    };
    chain(current);
    struct sigaction ours{};
    ours.sa_sigaction = &on_sigint;
    ours.sa_mask = current.sa_mask;
    ours.sa_flags = (current.sa_flags & ~static_cast<int>(SA_RESETHAND)) | SA_SIGINFO;
    struct sigaction displaced{};
    if (sigaction(SIGINT, &ours, &displaced) != 0) return false;
    if (is_function(displaced)) {
        chain(displaced);
        return true;
    }
    // Set to SIG_DFL or SIG_IGN in between: that stands.
    sigaction(SIGINT, &displaced, nullptr);
    return false;
}

}  // namespace mrvk::bindings
