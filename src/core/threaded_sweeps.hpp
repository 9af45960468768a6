// Sweeps on a team of threads that give exactly the labels, visits and marks
// of the serial sweep: blocks of the visiting order chosen at once by the
// team, then walked in order on the calling thread. Why that is exact is
// written once, at the top of threaded_sweeps.cpp. Private to propagation.
#pragma once

#include <cstddef>
#include <memory>

#include "phases.hpp"
#include "sweep_state.hpp"
#include "runtime/worker_team.hpp"

namespace mrvk {

class Threaded_Sweeps {
public:
    /// Sweeps on `team`; a `fixed_block` other than 0 cuts every block at that
    /// many nodes and runs every sweep the threaded way (for tests).
    Threaded_Sweeps(Worker_Team& team, std::size_t max_degree, std::size_t fixed_block);
    ~Threaded_Sweeps();
    Threaded_Sweeps(const Threaded_Sweeps&) = delete;
    Threaded_Sweeps& operator=(const Threaded_Sweeps&) = delete;

    /// Whether a sweep is worth the team, from what the sweep before it did
    /// (none before the first).
    bool worth_threads(const Sweep_Stats* last_sweep, std::size_t node_total) const;

    /// One sweep, reporting where the serial sweep reports; `last_sweep` is
    /// the sweep before it (none before the first).
    Sweep_Stats sweep(const Sweep_State& s, std::size_t node_total, const Run_Control& control,
                      const Sweep_Stats* last_sweep);

private:
    class Blocks;  // the blocks' choices and the walk's bookkeeping, kept between sweeps
    std::unique_ptr<Blocks> blocks_;
};

}  // namespace mrvk
