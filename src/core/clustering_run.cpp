// fit_predict: seed forest, label propagation, then dense numbering.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "runtime/memory_budget.hpp"
#include "runtime/parallel.hpp"
#include "phases.hpp"

namespace mrvk {
namespace {

// The labels after seed forest and propagation; the visiting order is
// released before the caller numbers them.
std::vector<std::int32_t> propagated_labels(const Scored_Graph& graph, std::int32_t max_iter,
                                            const Run_Control& control) {
    Seed_Forest forest = grow_seed_forest(graph, control);
    propagate_labels(graph, forest.labels, forest.sweep_order, max_iter, control);
    return std::move(forest.labels);
}

// Nodes plus adjacency entries below which a clustering stays on the calling
// thread (about 5 * 10^5 edges). With the sweeps on threads, the threaded
// clustering measured faster than one thread at 10^6 edges (8 cores) and
// slower at 3 * 10^5: below that its passes and the team's rounds cost
// more than they share out.
constexpr std::uint64_t min_work_on_threads = std::uint64_t{1} << 20;

// The kernel hands out address space lazily, so a clustering larger than the
// machine would be killed while its arrays are filled. Small graphs are not
// worth the look at the system's memory figures.
void require_clustering_memory(const Scored_Graph& graph, bool as_map, unsigned threads) {
    const std::uint64_t peak = clustering_peak_bytes(graph, as_map, threads);
    constexpr std::uint64_t worth_checking = std::uint64_t{1} << 28;
    if (peak >= worth_checking) require_memory(peak);
}

}  // namespace

// Numbers in one pass by node index: the first node of a label numbers it.
// One thread: a pass over the labels costs about 2 ns a node, and every way
// to share it out measured slower on 8 threads, even at 10^7 nodes.
void assign_community_numbers(std::vector<std::int32_t>& labels, const Run_Control& control) {
    // Labels are node indices, so a plain array can hold each label's number:
    // its order is never observed, only looked up. Each node's number then
    // replaces its label, which nothing reads again.
    constexpr std::int32_t unnumbered = -1;
    // Ordinary pages: this thread alone faults the table in, and huge pages
    // took it longer than the misses they spare (10^6 nodes: 0.2 s against
    // 0.04 s).
    std::vector<std::int32_t> community_number_of(labels.size(), unnumbered);
    std::int32_t next_community_number = 0;
    for_each_slice_in_order(control, Phase::numbering, labels.size(), node_grain,
                            [&](std::size_t, std::size_t first, std::size_t last) {
                                for (std::size_t u = first; u < last; ++u) {
                                    auto& number = community_number_of[static_cast<std::size_t>(labels[u])];
                                    if (number == unnumbered) number = next_community_number++;
                                    labels[u] = number;
                                }
                            });
}

Bucket_List_Map<std::int32_t> community_number_map(std::vector<std::int32_t> labels) {
    assign_community_numbers(labels);
    // The result holds the keys 0..n-1 inserted in ascending order, so its
    // layout depends on n alone and is built directly.
    return Bucket_List_Map<std::int32_t>::with_ascending_keys(
        labels.size(), [&labels](std::int32_t node) { return labels[static_cast<std::size_t>(node)]; });
}

std::uint64_t clustering_peak_bytes(const Scored_Graph& graph, bool as_map, unsigned threads) {
    const auto n = static_cast<std::uint64_t>(graph.node_count);
    const std::uint64_t entries = graph.adjacency.targets.size();
    const std::uint64_t max_degree =
        graph.degree.empty() ? 0 : static_cast<std::uint64_t>(*std::max_element(graph.degree.begin(), graph.degree.end()));
    // Per-slice counts of the sorts and slack of the allocator.
    constexpr std::uint64_t fixed = std::uint64_t{8} << 20;
    // The seed forest's strength sort: two buffers of 16-byte records and
    // the order.
    const std::uint64_t seed_forest = 36 * n;
    // Propagation holds the labels, the visiting order, the layout's offsets
    // (12 bytes a node) and its 12 bytes an entry, and the vote tally (its
    // table, its order of first sight and the tie table as it grows: under
    // 160 bytes a neighbour of the busiest node). On top of that come the
    // vote scales while the layout is made (8 bytes a node; 16 with each
    // node's place where the first sweep runs on places), then the
    // renumbering at its largest: stale marks, the numbers and, on threads, a
    // sort of 8-byte records (25 bytes a node), or, on one thread, the
    // labels, marks and visiting order under the new numbers (13).
    // Threaded sweeps add the place of each entry's target (4 bytes an entry),
    // for the walk a mark, a change mark and the old label (6 bytes a node),
    // and a tally for each further thread, for lists of up to 2^14.
    const std::uint64_t threaded =
        threads > 1 ? 4 * entries + 6 * n + (threads - 1) * 160 * std::min<std::uint64_t>(max_degree, 16384) : 0;
    const std::uint64_t propagation = 12 * n + 12 * entries + 160 * max_degree + 25 * n + threaded;
    // Numbering: the labels and their numbers; the map route then, with the
    // numbers, holds the map's 16 bytes an entry, its buckets
    // (fewer than 2n + 4096, 8 bytes each) and the key order; while the key
    // order is made, four arrays a key and 4 bytes a bucket.
    const std::uint64_t buckets = 2 * n + 4096;
    const std::uint64_t numbering =
        as_map ? 4 * n + std::max(20 * n + 8 * buckets, 16 * n + 4 * buckets) : 8 * n;
    return fixed + std::max({seed_forest, propagation, numbering});
}

std::vector<std::int32_t> community_numbers_on_threads(const Scored_Graph& graph, std::int32_t max_iter,
                                                       const Run_Control& control) {
    if (graph.node_count == 0) return {};
    require_clustering_memory(graph, false, control.threads);
    std::vector<std::int32_t> labels = propagated_labels(graph, max_iter, control);
    assign_community_numbers(labels, control);
    return labels;
}

std::vector<std::int32_t> community_numbers(const Scored_Graph& graph, std::int32_t max_iter,
                                            const Run_Control& control) {
    const std::uint64_t work = static_cast<std::uint64_t>(graph.node_count) + graph.adjacency.targets.size();
    if (control.threads <= 1 || work >= min_work_on_threads) {
        return community_numbers_on_threads(graph, max_iter, control);
    }
    Run_Control one_thread = control;
    one_thread.threads = 1;
    return community_numbers_on_threads(graph, max_iter, one_thread);
}

Bucket_List_Map<std::int32_t> MRVK_Core::fit_predict(std::int32_t max_iter) const {
    if (graph.node_count == 0) return {};
    require_clustering_memory(graph, true, 1);
    return community_number_map(propagated_labels(graph, max_iter, {}));
}

}  // namespace mrvk
