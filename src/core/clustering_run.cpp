// fit_predict: seed forest, label propagation, then dense numbering.
#include "phases.hpp"

namespace mrvk {

Bucket_List_Map<std::int32_t> number_communities(const std::vector<std::int32_t>& labels) {
    // Labels are node indices, so a plain array can hold each label's number:
    // its order is never observed, only looked up.
    constexpr std::int32_t unnumbered = -1;
    std::vector<std::int32_t> label_number(labels.size(), unnumbered);
    Bucket_List_Map<std::int32_t> result;
    std::int32_t next_number = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        auto& number = label_number[static_cast<std::size_t>(labels[i])];
        if (number == unnumbered) number = next_number++;
        result.get_or_insert(static_cast<std::int32_t>(i)) = number;
    }
    return result;
}

Bucket_List_Map<std::int32_t> MRVK_Core::fit_predict(std::int32_t max_iter) const {
    if (node_count == 0) return {};
    Seed_Forest forest = grow_seed_forest(*this);
    propagate_labels(*this, forest.labels, forest.sweep_order, max_iter);
    return number_communities(forest.labels);
}

}  // namespace mrvk
