// Weighted asynchronous label propagation: each visited node takes the label
// with the greatest weighted vote among its neighbours, ties going to the
// label the vote table enumerates first.
#include <cmath>

#include "phases.hpp"

namespace mrvk {

std::int32_t propagate_labels(const MRVK_Core& graph, std::vector<std::int32_t>& labels,
                              const std::vector<std::int32_t>& sweep_order, std::int32_t max_iter) {
    if (max_iter <= 0) return 0;
    const double e = std::exp(1.0);
    const auto& targets = graph.adjacency.targets;
    const auto& weight = graph.edge_weight;

    // log(e + strength) depends on the voting neighbour alone.
    std::vector<double> vote_scale(graph.strength.size());
    for (std::size_t x = 0; x < vote_scale.size(); ++x) vote_scale[x] = std::log(e + graph.strength[x]);

    // One table serves every visited node; clear() returns it to the exact
    // state of a new table, so enumeration order is that of a fresh one.
    Bucket_List_Map<double> score_table;
    std::int32_t sweeps = 0;
    while (sweeps < max_iter) {
        ++sweeps;
        bool changed = false;
        for (const std::int32_t u : sweep_order) {
            const std::size_t begin = graph.adjacency.begin_of(u);
            const std::size_t end = graph.adjacency.end_of(u);
            if (begin == end) continue;
            score_table.clear();
            for (std::size_t k = begin; k < end; ++k) {
                const auto h = static_cast<std::size_t>(targets[k]);
                const double vote = vote_scale[h] * weight[k];
                double& score = score_table.get_or_insert(labels[h]);
                score = score + vote;
            }
            std::int32_t best_label = -1;
            double best_score = -1.0;
            for (const auto& entry : score_table) {
                if (entry.value > best_score) {
                    best_label = entry.key;
                    best_score = entry.value;
                }
            }
            auto& label = labels[static_cast<std::size_t>(u)];
            if (best_label != label) {
                label = best_label;
                changed = true;
            }
        }
        if (!changed) break;
    }
    return sweeps;
}

}  // namespace mrvk
