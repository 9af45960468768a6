// What a sweep of propagation runs on, serial or threaded. Private to
// propagation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sweep_layout.hpp"
#include "vote_tally.hpp"

namespace mrvk {

// The state of a propagation run, indexed by the sweep's own numbers of the
// nodes: node indices or their places in the visiting order at first, the
// numbers of a renumbering after that.
struct Sweep_State {
    const Sweep_Layout& layout;
    /// visit[i]: the number of the i-th node in visiting order.
    const std::int32_t* visit;
    std::int32_t* labels;
    /// A node's choice depends only on its neighbours' labels. A node none of
    /// whose neighbours changed since its last visit would choose its current
    /// label again, so it is skipped: same labels, same sweeps, less work.
    /// A change marks every node in the changed node's list, which by
    /// symmetry are the nodes whose lists hold it (itself, through a
    /// self-loop).
    std::uint8_t* stale;
    Vote_Tally& tally;
    /// Where the target of each entry stands in the visiting order; for
    /// threaded sweeps only.
    const std::uint32_t* target_place = nullptr;
};

// A few milliseconds at most between two reports of a sweep, and a check per
// run of visits rather than per visit.
inline constexpr std::size_t visits_between_checks = std::size_t{1} << 14;

}  // namespace mrvk
