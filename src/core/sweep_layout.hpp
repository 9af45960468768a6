// What the sweeps of propagation read, laid out for them: the graph's lists
// copied in visiting order, where each entry's target stands in that order,
// and the renumbering of the nodes by label that the sweeps after the first
// run on. Private to propagation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/parallel.hpp"
#include "phases.hpp"

namespace mrvk {

// The graph's lists copied in visiting order: list i belongs to the i-th node
// of the sweep. A sweep then reads lists, entries and votes front to back
// instead of jumping through memory node by node.
struct Sweep_Layout {
    /// Entries offsets[i] .. offsets[i + 1] are the list of the i-th node.
    /// There are at most 2 * (2^31 - 1) entries, so 32 bits hold every offset.
    std::vector<std::uint32_t> offsets;
    /// Each entry's neighbour: its node index, or its place in the visiting
    /// order, until the sweep renumbers the nodes by label; its new number
    /// after that.
    std::unique_ptr<std::int32_t[]> targets;
    /// The vote of each entry: log(e + strength of the voter) times the edge
    /// weight, rounded once. Both factors are fixed for the whole call.
    std::unique_ptr<double[]> votes;

    std::size_t entries() const noexcept { return offsets.back(); }
};

/// The layout, with targets by node index, or by place in the visiting order
/// when `by_place`.
Sweep_Layout sweep_layout(const Scored_Graph& graph, const std::vector<std::int32_t>& sweep_order, bool by_place,
                          const Run_Control& control);

/// For each entry of a layout by node index, where its target stands in the
/// visiting order. Read in order by threaded sweeps, where looking each
/// target up in a table by node would cost a random read per entry; the
/// places do not change when the sweep renumbers the nodes.
std::unique_ptr<std::uint32_t[]> target_places(const Sweep_Layout& layout, const std::vector<std::int32_t>& sweep_order,
                                               const Run_Control& control);

/// Whether every label is a node index, as the renumbering by label needs.
bool all_node_indices(const std::int32_t* labels, std::size_t node_total, const Run_Control& control);

/// The numbers of the sweeps after the first, under which the nodes of one
/// label are consecutive (in visiting order among themselves). Once the
/// first sweep has merged the seeds, most of a node's neighbours share its
/// label, so their labels then lie in a few cache lines instead of one line
/// each.
struct Label_Numbers {
    /// of_place[i]: the new number of the node at place i; the later sweeps
    /// visit them in this order.
    std::vector<std::int32_t> of_place;
    /// of_node[x]: the new number of node x, when the first sweep numbered
    /// the nodes by index; empty when it numbered them by place.
    std::vector<std::int32_t> of_node;

    /// The new number of the node the first sweep numbered x.
    const std::int32_t* of_first_number() const noexcept { return of_node.empty() ? of_place.data() : of_node.data(); }
};

/// The numbers after a first sweep on places, from its labels by place.
/// `spare` (one element a node, any values) becomes of_place.
Label_Numbers numbers_by_label_of_places(const std::vector<std::int32_t>& label_of_place, std::vector<std::int32_t> spare,
                                         const Run_Control& control);

/// The numbers after a first sweep on node indices, from its labels by node.
Label_Numbers numbers_by_label_of_nodes(const std::vector<std::int32_t>& label_of_node,
                                        const std::vector<std::int32_t>& sweep_order, const Run_Control& control);

/// Rewrites each target of the layout as its new number, number[target];
/// when `old_targets` is set, first copies the targets there.
void renumber_targets(Sweep_Layout& layout, const std::int32_t* number, std::uint32_t* old_targets,
                      const Run_Control& control);

/// to[number[u]] = from[u] for every u.
template <class T>
void move_to_numbers(const T* from, T* to, const std::int32_t* number, std::size_t node_total,
                     const Run_Control& control) {
    for_each_slice(control, Phase::propagation, node_total, node_grain,
                   [&](std::size_t, std::size_t first, std::size_t last) {
                       for (std::size_t u = first; u < last; ++u) to[static_cast<std::size_t>(number[u])] = from[u];
                   });
}

}  // namespace mrvk
