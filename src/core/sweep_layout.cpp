// The sweeps' layout: the lists in visiting order with their votes, the
// places of their targets, and the renumbering of the nodes by label.
#include "sweep_layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/debug_assert.hpp"
#include "runtime/huge_pages.hpp"
#include "node_sort.hpp"

namespace mrvk {
namespace {

// Asks for every cache line of array[begin, end) ahead of its use.
template <class T>
void prefetch_lines(const T* array, std::size_t begin, std::size_t end) {
    // Assumes 64-byte cache lines; the start is rounded down to its line so that each line is
    // asked for once, e.g. a range starting at byte 0x1038 begins at the line at 0x1000.
    constexpr std::uintptr_t line = 64;
    // An empty range returns here; otherwise `array + end - 1` would point before `begin`.
    if (begin == end) return;
    auto at = reinterpret_cast<std::uintptr_t>(array + begin) & ~(line - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(array + end - 1);
    for (; at <= last; at += line) __builtin_prefetch(reinterpret_cast<const void*>(at));
}

// Exclusive prefix sums of per-slice totals, in slice order.
std::vector<std::size_t> slice_starts(const std::vector<std::size_t>& totals) {
    std::vector<std::size_t> starts(totals.size());
    std::size_t at = 0;
    // Each slice gets the running total before its own is added, e.g. totals {3, 0, 5} give starts
    // {0, 3, 3}.
    for (std::size_t s = 0; s < totals.size(); ++s) starts[s] = std::exchange(at, at + totals[s]);
    return starts;
}

// What an entry needs of its target, read at random once per entry: the
// target's vote scale, and its place in the visiting order when the sweep
// starts on places (one line holds both).
struct Scale_Of_Node {
    double vote_scale;
};
// The double and the place share one 16-byte record, so one random read per entry brings both.
struct Scale_And_Place {
    double vote_scale;
    std::uint32_t place;
};
// Chooses what an entry stores as its target: with Scale_Of_Node the node index itself, with
// Scale_And_Place the target's place in the visiting order.
std::int32_t target_number(const Scale_Of_Node&, std::size_t node) { return static_cast<std::int32_t>(node); }
std::int32_t target_number(const Scale_And_Place& of, std::size_t) { return static_cast<std::int32_t>(of.place); }

// Copies the lists in visiting order; each slice of the order places its
// lists from slice_start on.
template <class Target>
void copy_lists(Sweep_Layout& layout, const Scored_Graph& graph, const std::vector<std::int32_t>& sweep_order,
                const std::vector<std::size_t>& slice_start, const Target* target, const Run_Control& control) {
    const std::size_t node_total = sweep_order.size();
    const Adjacency_Lists& adjacency = graph.adjacency;
    // Filled front to back within a slice; each list is read from its place
    // in the graph. For a node some visits ahead its list bounds are fetched
    // first, then its entries and weights, and, closer still, what its
    // entries need of their targets.
    constexpr std::size_t bounds_ahead = 16;
    constexpr std::size_t lists_ahead = 8;
    constexpr std::size_t targets_ahead = 2;
    // Slices must be cut exactly as in sweep_layout (same total and node_grain), since
    // `slice_start[s]` is the sum of the degrees of the earlier slices there.
    for_each_slice(control, Phase::propagation, node_total, node_grain, [&](std::size_t s, std::size_t first,
                                                                            std::size_t last) {
        std::size_t to = slice_start[s];
        for (std::size_t i = first; i < last; ++i) {
            // Each look-ahead is bounded by node_total, not by the slice, so it may fetch for a
            // node another slice copies; that only costs a fetch.
            if (i + bounds_ahead < node_total) {
                __builtin_prefetch(&adjacency.offsets[static_cast<std::size_t>(sweep_order[i + bounds_ahead])]);
            }
            if (i + lists_ahead < node_total) {
                const std::int32_t x = sweep_order[i + lists_ahead];
                prefetch_lines(adjacency.targets.data(), adjacency.begin_of(x), adjacency.end_of(x));
                prefetch_lines(graph.edge_weight.data(), adjacency.begin_of(x), adjacency.end_of(x));
            }
            if (i + targets_ahead < node_total) {
                const std::int32_t x = sweep_order[i + targets_ahead];
                for (std::size_t k = adjacency.begin_of(x); k < adjacency.end_of(x); ++k) {
                    __builtin_prefetch(&target[static_cast<std::size_t>(adjacency.targets[k])]);
                }
            }
            const std::int32_t x = sweep_order[i];
            // offsets[node_total] is set by the caller; every other offset is written here, once
            // per place.
            layout.offsets[i] = static_cast<std::uint32_t>(to);
            for (std::size_t k = adjacency.begin_of(x); k < adjacency.end_of(x); ++k, ++to) {
                const auto h = static_cast<std::size_t>(adjacency.targets[k]);
                layout.targets[to] = target_number(target[h], h);
                // The vote uses the target's scale, so each entry carries the weight of the
                // neighbour that casts it.
                layout.votes[to] = target[h].vote_scale * graph.edge_weight[k];
            }
        }
    });
}

// The new numbers of the nodes by place (Label_Numbers::of_place) into
// `number`. label_at(i) is the label of the node at place i, in [0, n).
template <class Label_At>
void numbers_by_label(Label_At label_at, std::vector<std::int32_t>& number, const Run_Control& control) {
    const std::size_t node_total = number.size();
    // Both paths give the same numbers: nodes grouped by ascending label, and within one label in
    // ascending place. Small inputs or one thread use the counting pass below.
    if (control.threads > 1 && node_total > node_grain) {
        // The places, sorted stably by label, are in the order of their new
        // numbers.
        const std::vector<std::int32_t> by_label = sort_nodes_by_key(
            node_total, [](std::size_t i) { return static_cast<std::int32_t>(i); },
            [&label_at](std::int32_t i) { return static_cast<std::uint32_t>(label_at(static_cast<std::size_t>(i))); },
            control, Phase::propagation);
        for_each_slice(control, Phase::propagation, node_total, node_grain,
                       [&](std::size_t, std::size_t first, std::size_t last) {
                           for (std::size_t j = first; j < last; ++j) {
                               // by_label[j] is the place ranked j-th, so that place gets number
                               // j.
                               number[static_cast<std::size_t>(by_label[j])] = static_cast<std::int32_t>(j);
                           }
                       });
        return;
    }
    // A counting sort by label; labels must lie in [0, n), as all_node_indices checks, or the
    // indexing below leaves the array.
    std::vector<std::int32_t> next;  // per label: the next number it hands out
    resize_on_huge_pages(next, node_total + 1);
    for (std::size_t i = 0; i < node_total; ++i) ++next[static_cast<std::size_t>(label_at(i)) + 1];
    // After the prefix sums next[l] is the count of labels below l. E.g. labels by place {2, 0,
    // 2}: counts [0, 1, 0, 2] become [0, 1, 1, 3], and places 0, 1, 2 get numbers 1, 0, 2.
    for (std::size_t l = 0; l < node_total; ++l) next[l + 1] += next[l];
    // Slices run in order because `next` is shared and its post-increments must follow ascending
    // places.
    for_each_slice_in_order(control, Phase::propagation, node_total, node_grain,
                            [&](std::size_t, std::size_t first, std::size_t last) {
                                for (std::size_t i = first; i < last; ++i) {
                                    number[i] = next[static_cast<std::size_t>(label_at(i))]++;
                                }
                            });
}

}  // namespace

Sweep_Layout sweep_layout(const Scored_Graph& graph, const std::vector<std::int32_t>& sweep_order, bool by_place,
                          const Run_Control& control) {
    const std::size_t node_total = sweep_order.size();
    // Adding e to the strength makes the vote scale at least 1, e.g. a strength of 0 gives log(e)
    // = 1.
    const double e = std::exp(1.0);
    // Each slice of the visiting order places its lists after those of the
    // slices before it.
    const auto degree_in_order = [&](std::size_t i) {
        return static_cast<std::size_t>(graph.degree[static_cast<std::size_t>(sweep_order[i])]);
    };
    // First pass: the entry count of each slice, so the slices can later copy their lists
    // independently.
    std::vector<std::size_t> slice_entries(slice_count(node_total, node_grain));
    for_each_slice(control, Phase::propagation, node_total, node_grain,
                   [&](std::size_t s, std::size_t first, std::size_t last) {
                       std::size_t entries = 0;
                       for (std::size_t i = first; i < last; ++i) entries += degree_in_order(i);
                       slice_entries[s] = entries;
                   });
    const std::vector<std::size_t> slice_start = slice_starts(slice_entries);
    // With no nodes there are no slices and no entries.
    const std::size_t entry_total = slice_start.empty() ? 0 : slice_start.back() + slice_entries.back();
    // Offsets are 32 bits wide, so the total entry count must fit.
    MRVK_ASSERT(entry_total <= UINT32_MAX);

    Sweep_Layout layout;
    resize_on_huge_pages(layout.offsets, node_total + 1);
    layout.offsets[node_total] = static_cast<std::uint32_t>(entry_total);
    // Left uninitialised: copy_lists writes every entry exactly once.
    layout.targets = std::make_unique_for_overwrite<std::int32_t[]>(entry_total);
    layout.votes = std::make_unique_for_overwrite<double[]>(entry_total);

    // A generic lambda; the Target type decides whether places are recorded before the lists are
    // copied.
    const auto fill = [&]<class Target>(Target* target) {
        for_each_slice(control, Phase::propagation, node_total, node_grain,
                       [&](std::size_t, std::size_t first, std::size_t last) {
                           for (std::size_t x = first; x < last; ++x) {
                               // Indexed by node index x, not by place, as copy_lists looks
                               // targets up by node.
                               target[x].vote_scale = std::log(e + graph.strength[x]);
                           }
                       });
        if constexpr (std::is_same_v<Target, Scale_And_Place>) {
            for_each_slice(control, Phase::propagation, node_total, node_grain,
                           [&](std::size_t, std::size_t first, std::size_t last) {
                               for (std::size_t i = first; i < last; ++i) {
                                   // The inverse of the visiting order: node sweep_order[i] stands
                                   // at place i.
                                   target[static_cast<std::size_t>(sweep_order[i])].place =
                                       static_cast<std::uint32_t>(i);
                               }
                           });
        }
        copy_lists(layout, graph, sweep_order, slice_start, target, control);
    };
    if (by_place) {
        // The temporary array lives until the end of this statement, so the pointer stays valid
        // for the whole fill.
        fill(overwrite_on_huge_pages<Scale_And_Place>(node_total).get());
    } else {
        fill(overwrite_on_huge_pages<Scale_Of_Node>(node_total).get());
    }
    return layout;
}

std::unique_ptr<std::uint32_t[]> target_places(const Sweep_Layout& layout, const std::vector<std::int32_t>& sweep_order,
                                               const Run_Control& control) {
    const std::size_t node_total = sweep_order.size();
    std::vector<std::uint32_t> place;
    resize_on_huge_pages(place, node_total);
    for_each_slice(control, Phase::propagation, node_total, node_grain,
                   [&](std::size_t, std::size_t first, std::size_t last) {
                       for (std::size_t i = first; i < last; ++i) {
                           // The inverse of the visiting order, as in sweep_layout.
                           place[static_cast<std::size_t>(sweep_order[i])] = static_cast<std::uint32_t>(i);
                       }
                   });
    // Needs a layout whose targets are still node indices, since they index `place` below.
    const std::size_t entries = layout.offsets.back();
    auto target_place = std::make_unique_for_overwrite<std::uint32_t[]>(entries);
    constexpr std::size_t ahead = 32;  // entries whose place is read at random in flight
    for_each_slice(control, Phase::propagation, entries, entry_grain,
                   [&](std::size_t, std::size_t first, std::size_t last) {
                       for (std::size_t k = first; k < last; ++k) {
                           // Bounded by the slice's end, not by the entry total.
                           if (k + ahead < last) {
                               __builtin_prefetch(&place[static_cast<std::size_t>(layout.targets[k + ahead])]);
                           }
                           target_place[k] = place[static_cast<std::size_t>(layout.targets[k])];
                       }
                   });
    return target_place;
}

bool all_node_indices(const std::int32_t* labels, std::size_t node_total, const Run_Control& control) {
    // One flag per slice, each written only by its own slice, so no two threads write the same
    // byte.
    std::vector<std::uint8_t> outside(slice_count(node_total, node_grain));
    for_each_slice(control, Phase::propagation, node_total, node_grain,
                   [&](std::size_t s, std::size_t first, std::size_t last) {
                       outside[s] = std::any_of(labels + first, labels + last, [node_total](std::int32_t label) {
                           return label < 0 || static_cast<std::size_t>(label) >= node_total;
                       });
                   });
    // True when no slice saw a label outside [0, node_total); with no nodes, true.
    return std::find(outside.begin(), outside.end(), 1) == outside.end();
}

Label_Numbers numbers_by_label_of_places(const std::vector<std::int32_t>& label_of_place, std::vector<std::int32_t> spare,
                                         const Run_Control& control) {
    // of_node stays empty, so of_first_number hands out of_place. numbers_by_label takes the node
    // count from `spare`'s size.
    Label_Numbers numbers{std::move(spare), {}};
    numbers_by_label([&](std::size_t i) { return label_of_place[i]; }, numbers.of_place, control);
    return numbers;
}

Label_Numbers numbers_by_label_of_nodes(const std::vector<std::int32_t>& label_of_node,
                                        const std::vector<std::int32_t>& sweep_order, const Run_Control& control) {
    const std::size_t node_total = sweep_order.size();
    Label_Numbers numbers;
    resize_on_huge_pages(numbers.of_place, node_total);
    // The label at place i is that of the node visited there.
    numbers_by_label([&](std::size_t i) { return label_of_node[static_cast<std::size_t>(sweep_order[i])]; },
                     numbers.of_place, control);
    resize_on_huge_pages(numbers.of_node, node_total);
    // With sweep_order as the number map this sets of_node[sweep_order[i]] = of_place[i], the new
    // number of each node by index.
    move_to_numbers(numbers.of_place.data(), numbers.of_node.data(), sweep_order.data(), node_total, control);
    return numbers;
}

void renumber_targets(Sweep_Layout& layout, const std::int32_t* number, std::uint32_t* old_targets,
                      const Run_Control& control) {
    for_each_slice(control, Phase::propagation, layout.entries(), entry_grain,
                   [&](std::size_t, std::size_t first, std::size_t last) {
                       std::int32_t* targets = layout.targets.get();
                       // The old targets are copied before this slice overwrites them in place.
                       if (old_targets != nullptr) std::copy(targets + first, targets + last, old_targets + first);
                       constexpr std::size_t ahead = 32;  // entries whose number is read at random in flight
                       for (std::size_t k = first; k < last; ++k) {
                           if (k + ahead < last) __builtin_prefetch(&number[static_cast<std::size_t>(targets[k + ahead])]);
                           // `number` is indexed by the old target, so it must use the same
                           // numbering the targets hold now.
                           targets[k] = number[static_cast<std::size_t>(targets[k])];
                       }
                   });
}

}  // namespace mrvk
