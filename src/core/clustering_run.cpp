// fit_predict: seed forest, label propagation, then dense numbering.
#include <utility>

#include "phases.hpp"

namespace mrvk {

Bucket_List_Map<std::int32_t> number_communities(std::vector<std::int32_t> labels) {
    // Labels are node indices, so a plain array can hold each label's number:
    // its order is never observed, only looked up. Each node's number then
    // replaces its label, which nothing reads again.
    {
        constexpr std::int32_t unnumbered = -1;
        std::vector<std::int32_t> label_number(labels.size(), unnumbered);
        std::int32_t next_number = 0;
        for (std::int32_t& label : labels) {
            auto& number = label_number[static_cast<std::size_t>(label)];
            if (number == unnumbered) number = next_number++;
            label = number;
        }
    }  // label_number is released before the map is built
    // The result holds the keys 0..n-1 inserted in ascending order, so its
    // layout depends on n alone and is built directly.
    return Bucket_List_Map<std::int32_t>::with_ascending_keys(
        labels.size(), [&labels](std::int32_t node) { return labels[static_cast<std::size_t>(node)]; });
}

Bucket_List_Map<std::int32_t> MRVK_Core::fit_predict(std::int32_t max_iter) const {
    if (graph.node_count == 0) return {};
    Seed_Forest forest = grow_seed_forest(graph);
    propagate_labels(graph, forest.labels, forest.sweep_order, max_iter);
    return number_communities(std::move(forest.labels));
}

}  // namespace mrvk
