// score_graph: the adjacency lists and degrees, then the edge weights, node
// strengths and the merge threshold; and MRVK_Core's construction from it.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "construction.hpp"
#include "runtime/memory_budget.hpp"
#include "mrvk_core.hpp"
#include "runtime/page_release.hpp"
#include "runtime/parallel.hpp"

namespace mrvk {
namespace {

constexpr std::int64_t int32_limit = std::numeric_limits<std::int32_t>::max();

std::int32_t checked_node_count(std::int32_t n) {
    // The message is the one std::vector gives for an impossible size.
    if (n < 0) throw std::length_error("vector too long");
    return n;
}

std::int32_t checked_edge_count(std::size_t m) {
    if (m > static_cast<std::size_t>(int32_limit)) {
        throw std::length_error("edge list holds " + std::to_string(m) +
                                " pairs; at most 2147483647 are supported");
    }
    return static_cast<std::int32_t>(m);
}

// A weight as Python's repr writes a float: the shortest text that reads
// back as the same double, with ".0" after a whole number.
std::string weight_text(double w) {
    if (std::isnan(w)) return "nan";
    if (std::isinf(w)) return w > 0 ? "inf" : "-inf";
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, w).ptr;
    std::string out(text, end);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

/// Index of the first entry y in the list of x, or the list's end.
std::size_t find_entry(const Adjacency_Lists& adjacency, std::int32_t x, std::int32_t y) noexcept {
    const auto list = adjacency[x];
    const auto it = std::lower_bound(list.begin(), list.end(), y);
    return adjacency.begin_of(x) + static_cast<std::size_t>(it - list.begin());
}

// The kernel hands out address space lazily, so a graph larger than the
// machine would be killed while its arrays are filled rather than fail to
// allocate them. The peak of construction is known from the sizes alone: 29
// bytes a node and 40 bytes a pair, reached while the lists are sorted (for
// each of a pair's two entries, a dealt record of 12 bytes and the 8 a list
// entry and its pair keep), while the edges are scored (list entries and
// their pairs, weights, dense rows and their records: under 19 bytes an
// entry; marks, orientation and the index of rows a node) or while the
// threshold lays out the weights, plus the larger of the sort's tables of
// per-slice places and the scoring's batches of scattered writes and the
// marks of its other workers. Small graphs are not worth the look at the
// system's memory figures.
void require_construction_memory(std::int32_t n, std::size_t pairs, unsigned threads) {
    const std::uint64_t peak = construction_memory(n, pairs, threads);
    constexpr std::uint64_t worth_checking = std::uint64_t{1} << 28;
    if (peak >= worth_checking) require_memory(peak);
}

// Refuses weights that are not one per pair, then names the first that is
// not finite and greater than zero, before any other work. Returns the
// largest weight (1.0 without weights), by which every weight is divided.
double check_weights(Weight_Span weights, std::size_t pairs, const Run_Control& control) {
    if (!weights.given()) return 1.0;
    if (weights.size() != pairs) {
        throw std::invalid_argument("weights hold " + std::to_string(weights.size()) + " values for " +
                                    std::to_string(pairs) + " edges; give one weight per edge");
    }
    constexpr std::size_t grain = std::size_t{1} << 16;
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> first_bad(slice_count(pairs, grain), none);
    std::vector<double> largest(first_bad.size(), 0.0);
    for_each_slice(control, Phase::construction, pairs, grain, [&](std::size_t s, std::size_t begin, std::size_t end) {
        double top = 0.0;
        for (std::size_t i = begin; i < end; ++i) {
            const double w = weights[i];
            if (!Weight_Span::usable(w)) {
                first_bad[s] = i;
                return;
            }
            top = std::max(top, w);
        }
        largest[s] = top;
    });
    for (const std::size_t i : first_bad) {
        if (i == none) continue;
        throw std::invalid_argument("edge " + std::to_string(i) + " has weight " + weight_text(weights[i]) +
                                    "; weights must be finite and greater than 0");
    }
    double top = 0.0;
    for (const double w : largest) top = std::max(top, w);
    return top;
}

// Strengths, summed in ascending adjacency order: they are later compared
// for equality, so the order of additions is part of the result. Given
// weights, each entry's score is first scaled by its pair's weight, so the
// strength sums the scaled scores in the same order (a list's copies of one
// edge lie in pair order). Alongside, the scores are laid out in pair order
// for the threshold, from the one entry of each pair in the list of its
// lower end (both entries of a pair hold the same score; a self-loop's two
// write the same place, from one list). Each node's sum and each pair's
// place has one writer.
void sum_strengths(const Adjacency_Lists& adjacency, Unset_Vector<double>& edge_weight,
                   const Unset_Vector<std::int32_t>& pair_of_entry, Weight_Span weights, double largest_weight,
                   std::vector<double>& strength, Unset_Vector<double>& pair_weight, const Run_Control& control) {
    const auto& offsets = adjacency.offsets;
    std::atomic<bool> weights_changed{false};
    const auto sum = [&](auto weighted, std::size_t first, std::size_t last) {
        for (std::size_t x = first; x < last; ++x) {
            double s = 0.0;
            for (std::size_t k = offsets[x]; k < offsets[x + 1]; ++k) {
                if constexpr (decltype(weighted)::value) {
                    const double w = weights[static_cast<std::size_t>(pair_of_entry[k])];
                    // Checked before construction began; a change since would
                    // bring a NaN or infinity into the order of the nodes.
                    if (!Weight_Span::usable(w)) weights_changed.store(true, std::memory_order_relaxed);
                    edge_weight[k] = edge_weight[k] * unit_weight(w, largest_weight);
                }
                s = s + edge_weight[k];
            }
            strength[x] = s;
            const auto node = static_cast<std::int32_t>(x);
            for (std::size_t k = find_entry(adjacency, node, node); k < offsets[x + 1]; ++k) {
                pair_weight[static_cast<std::size_t>(pair_of_entry[k])] = edge_weight[k];
            }
        }
    };
    for_each_node_slice(control, offsets, entry_grain(adjacency.targets.size()),
                        [&](std::size_t, std::size_t first, std::size_t last) {
                            if (weights.given()) {
                                sum(std::true_type{}, first, last);
                            } else {
                                sum(std::false_type{}, first, last);
                            }
                        });
    if (weights_changed.load()) throw std::runtime_error("the weights changed while they were read");
}

// Mean plus a share of the spread of all pair weights, summed in input order
// on one thread.
double merge_threshold(const Unset_Vector<double>& pair_weight) {
    if (pair_weight.empty()) return 0.0;
    double sum = 0.0;
    double sum_of_squares = 0.0;
    for (const double w : pair_weight) {
        sum = sum + w;
        const double square = w * w;
        sum_of_squares = sum_of_squares + square;
    }
    const auto m = static_cast<double>(pair_weight.size());
    const double mean = sum / m;
    const double mean_of_squares = sum_of_squares / m;
    const double square_of_mean = mean * mean;
    double var = mean_of_squares - square_of_mean;
    if (!(var > 0.0)) var = 0.0;  // rounding can leave a tiny negative variance
    const double sd = std::sqrt(var);
    const double cv = sd / mean;
    const double e = std::exp(-cv);
    const double spread = (1.0 - e) * sd;
    return spread + mean;
}

// Each thread takes at least this many adjacency entries: below that, waking
// it and waiting for it costs more than the work it takes over. With threads
// kept from pass to pass, construction of 10^5 pairs took 0.6 of one thread's
// time on 6 threads (8 cores, loaded); 10^4 pairs stay on one.
constexpr std::size_t min_entries_per_thread = std::size_t{1} << 15;

}  // namespace

std::uint64_t construction_memory(std::int32_t n, std::size_t pairs, unsigned threads) noexcept {
    return 29 * static_cast<std::uint64_t>(std::max(n, 0)) + 40 * static_cast<std::uint64_t>(pairs) +
           std::max(sort_scratch_bytes(), scoring_scratch_bytes(threads, n));
}

Scored_Graph score_graph(std::int32_t n, Edge_Span edges, const Run_Control& control, Weight_Span weights) {
    return score_graph(n, edges, control, min_entries_per_thread, weights);
}

namespace {

// Construction's reports as the share of the whole construction done, in
// thousandths, so that it never goes back: each pass over slices reports
// from its start up to its slice count, and a pass whose reports start
// again (or count other slices) is the next. The passes' weights are their
// shares of the time, measured; a pass whose start goes unseen (one of a
// single slice) leaves the share behind, never ahead.
class Construction_Progress {
public:
    explicit Construction_Progress(const Run_Control& control) : control_(control) {}

    bool operator()(const Progress& progress) {
        if (seen_ && (progress.total != total_ || progress.done < done_) && pass_ + 1 < std::size(weights)) ++pass_;
        seen_ = true;
        total_ = progress.total;
        done_ = progress.done;
        std::uint64_t share = 0;
        for (std::size_t p = 0; p < pass_; ++p) share += weights[p];
        share += progress.total == 0 ? weights[pass_] : weights[pass_] * progress.done / progress.total;
        shown_ = std::max(shown_, share * 1000 / weight_total());
        return control_.checkpoint(Progress{progress.phase, shown_, 1000});
    }

private:
    // The sort's five passes, the scoring and its mirror writes, the sums of
    // strengths.
    static constexpr std::uint64_t weights[] = {4, 6, 6, 6, 6, 60, 2, 10};

    static constexpr std::uint64_t weight_total() noexcept {
        std::uint64_t total = 0;
        for (const std::uint64_t w : weights) total += w;
        return total;
    }

    const Run_Control& control_;
    bool seen_ = false;
    std::size_t pass_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t shown_ = 0;
};

}  // namespace

Scored_Graph score_graph(std::int32_t n, Edge_Span edges, const Run_Control& control, std::size_t entries_per_thread,
                         Weight_Span weights) {
    Scored_Graph graph;
    graph.node_count = checked_node_count(n);
    graph.edge_count = checked_edge_count(edges.size());
    Construction_Progress progress(control);
    Run_Control run = control;
    if (control.checkpoint) run.checkpoint = std::ref(progress);
    run.threads = static_cast<unsigned>(std::clamp<std::size_t>(2 * edges.size() / std::max<std::size_t>(entries_per_thread, 1),
                                                                1, std::max(control.threads, 1U)));
    require_construction_memory(n, edges.size(), run.threads);
    const double largest_weight = check_weights(weights, edges.size(), run);
    graph.degree.resize(static_cast<std::size_t>(n));
    graph.strength.resize(static_cast<std::size_t>(n), 0.0);
    Unset_Vector<std::int32_t> pair_of_entry = sort_adjacency(n, edges, graph.adjacency, graph.degree, run);
    score_edges(graph.adjacency, graph.edge_weight, run);
    Unset_Vector<double> pair_weight;
    pair_weight.resize(edges.size());
    sum_strengths(graph.adjacency, graph.edge_weight, pair_of_entry, weights, largest_weight, graph.strength,
                  pair_weight, run);
    release_pages(run.threads, pair_of_entry.data(), pair_of_entry.size() * sizeof(std::int32_t));
    pair_of_entry = {};
    graph.merge_threshold = merge_threshold(pair_weight);
    release_pages(run.threads, pair_weight.data(), pair_weight.size() * sizeof(double));
    return graph;
}

void release_graph_pages(Scored_Graph& graph, unsigned threads) noexcept {
    release_pages(threads, graph.adjacency.targets.data(), graph.adjacency.targets.size() * sizeof(std::int32_t));
    release_pages(threads, graph.edge_weight.data(), graph.edge_weight.size() * sizeof(double));
}

double weight_between(const Scored_Graph& graph, std::int32_t x, std::int32_t y) {
    if (x < 0 || x >= graph.node_count) throw std::out_of_range("node " + std::to_string(x) + " is not in the graph");
    const std::size_t k = find_entry(graph.adjacency, x, y);
    if (k == graph.adjacency.end_of(x) || graph.adjacency.targets[k] != y) {
        throw std::out_of_range("nodes " + std::to_string(x) + " and " + std::to_string(y) + " are not neighbours");
    }
    return graph.edge_weight[k];
}

MRVK_Core::MRVK_Core(std::int32_t n, const std::vector<Edge>& edges) : graph(score_graph(n, edges)) {}

}  // namespace mrvk
