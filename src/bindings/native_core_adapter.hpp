// Stand-ins for the core's span-based construction and array-valued
// clustering, over MRVK_Core as it is, until the core provides them. Same
// names and arguments, so the binding does not change when they go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mrvk_core.hpp"
#include "run_control.hpp"

namespace mrvk {

struct Edge_Span {
    const std::int32_t* ends;
    std::size_t edge_count;
};

using Scored_Graph = MRVK_Core;

inline Scored_Graph score_graph(std::int32_t n, Edge_Span edges, const Run_Control& control = {}) {
    std::vector<Edge> pairs(edges.edge_count);
    for (std::size_t i = 0; i < edges.edge_count; ++i) pairs[i] = {edges.ends[2 * i], edges.ends[2 * i + 1]};
    control.check({Phase::construction, 0, 1});
    return MRVK_Core(n, pairs);
}

inline std::vector<std::int32_t> community_numbers(const Scored_Graph& graph, std::int32_t max_iter,
                                                   const Run_Control& control = {}) {
    control.check({Phase::propagation, 0, 1});
    const auto map = graph.fit_predict(max_iter);
    std::vector<std::int32_t> numbers(static_cast<std::size_t>(graph.node_count));
    for (const auto& entry : map) numbers[static_cast<std::size_t>(entry.key)] = entry.value;
    return numbers;
}

}  // namespace mrvk
