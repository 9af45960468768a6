// How one long computation of the core runs: on how many threads, and whom it
// tells how far it got, which may also stop it. The default runs on the
// calling thread alone and tells no one: the behaviour of the bare engine.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>

namespace mrvk {

/// The stages a caller may see in a progress report.
/// `graphs` counts the graphs of a batch done.
/// Declared here rather than in the core: progress crosses every layer (the
/// reader reports `reading`, the bindings name each stage to Python), and the
/// runtime is the one layer the reader and the core both use.
enum class Phase : std::uint8_t { reading, construction, seed_forest, propagation, numbering, graphs };

/// How far a phase got: `done` of `total` units of its own kind (bytes read,
/// slices of a pass done, ...). The sweeps of propagation count node visits:
/// those of every sweep so far, of those of max_iter sweeps (node count times
/// max_iter), so that a sweep's number and its progress can be read off.
/// Construction reports the share of the whole construction, which never
/// goes back.
struct Progress {
    Phase phase;
    std::uint64_t done;
    std::uint64_t total;
};

/// Thrown by a computation whose checkpoint asked it to stop, after it has
/// released everything it built.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

struct Run_Control {
    /// Threads to run on, the calling thread included; 1 starts none.
    unsigned threads = 1;

    /// Called on the calling thread only, between pieces of work, so that no
    /// more than a few milliseconds of work pass between two calls; false
    /// stops the computation. Empty: never called.
    std::function<bool(const Progress&)> checkpoint;

    /// Reports `progress`; throws Interrupted when the checkpoint says stop.
    void check(const Progress& progress) const {
        if (checkpoint && !checkpoint(progress)) throw Interrupted();
    }
};

}  // namespace mrvk
