// Graphs for the tests of the core's phases.
#pragma once

#include <cstdint>
#include <vector>

#include "scored_graph.hpp"

namespace mrvk::test {

/// score_graph on one thread, taking a braced list of pairs.
inline Scored_Graph scored(std::int32_t n, const std::vector<Edge>& edges) { return score_graph(n, edges); }

}  // namespace mrvk::test
