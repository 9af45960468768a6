// The scored graph: one undirected graph with everything clustering needs to
// know about it, built once from a list of edges and read-only after that.
// Plain C++, no Python.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "runtime/run_control.hpp"
#include "runtime/unset_vector.hpp"

namespace mrvk {

using Edge = std::pair<std::int32_t, std::int32_t>;

/// Adjacency lists of all nodes in one flat array (compressed sparse rows).
///
/// `(*this)[x]` is the list of x: one entry per edge end at x, the index of
/// the node at the other end, ascending, duplicates kept. A self-loop (x, x)
/// puts x twice into its own list. Entry k of the flat array is the k-th
/// adjacency entry overall, which lets per-entry data (the edge weights) live
/// in a plain array parallel to `targets`.
struct Adjacency_Lists {
    /// offsets[x] .. offsets[x + 1] is the slice of `targets` owned by x.
    std::vector<std::size_t> offsets;
    Unset_Vector<std::int32_t> targets;

    std::span<const std::int32_t> operator[](std::int32_t x) const noexcept {
        const auto i = static_cast<std::size_t>(x);
        return {targets.data() + offsets[i], offsets[i + 1] - offsets[i]};
    }
    std::size_t begin_of(std::int32_t x) const noexcept { return offsets[static_cast<std::size_t>(x)]; }
    std::size_t end_of(std::int32_t x) const noexcept { return offsets[static_cast<std::size_t>(x) + 1]; }
};

/// A read-only view of a list of edges, without a copy: either pairs, or an
/// (m, 2) row-major array of node indices (end 2i and 2i + 1 make edge i).
///
/// Construction may read the memory while another thread writes it (an array
/// shared with other code): every end is loaded once per pass, atomically,
/// and checked before it is used, so such a change gives wrong results or an
/// error but never a read or write out of bounds.
class Edge_Span {
public:
    Edge_Span() = default;
    Edge_Span(const std::int32_t* ends, std::size_t edge_count) noexcept : ends_(ends), size_(edge_count) {}
    Edge_Span(std::span<const Edge> pairs) noexcept : pairs_(pairs.data()), size_(pairs.size()) {}
    Edge_Span(const std::vector<Edge>& pairs) noexcept : Edge_Span(std::span<const Edge>(pairs)) {}

    std::size_t size() const noexcept { return size_; }

    /// Edge i, each end read once; i < size().
    Edge operator[](std::size_t i) const noexcept {
        if (pairs_ != nullptr) return {load(&pairs_[i].first), load(&pairs_[i].second)};
        return {load(ends_ + 2 * i), load(ends_ + 2 * i + 1)};
    }

private:
    static std::int32_t load(const std::int32_t* end) noexcept { return __atomic_load_n(end, __ATOMIC_RELAXED); }

    const Edge* pairs_ = nullptr;
    const std::int32_t* ends_ = nullptr;
    std::size_t size_ = 0;
};

/// A read-only view of one weight per edge, aligned with an Edge_Span,
/// without a copy; or none, for a graph whose edges all count alike. Read as
/// the edges are: every weight loaded once per use, atomically, and checked
/// before it is used.
class Weight_Span {
public:
    /// No weights: every edge counts as one of weight 1.0 would, bit for bit.
    Weight_Span() = default;
    Weight_Span(const double* weights, std::size_t count) noexcept : weights_(weights), size_(count), given_(true) {}
    Weight_Span(std::span<const double> weights) noexcept : Weight_Span(weights.data(), weights.size()) {}
    Weight_Span(const std::vector<double>& weights) noexcept : Weight_Span(std::span<const double>(weights)) {}

    bool given() const noexcept { return given_; }
    std::size_t size() const noexcept { return size_; }

    /// Weight i, read once; i < size().
    double operator[](std::size_t i) const noexcept {
        double w;
        __atomic_load(weights_ + i, &w, __ATOMIC_RELAXED);
        return w;
    }

    /// Whether a weight can scale a score: finite and greater than zero
    /// (NaN is neither).
    static bool usable(double w) noexcept { return w > 0.0 && w <= std::numeric_limits<double>::max(); }

private:
    const double* weights_ = nullptr;
    std::size_t size_ = 0;
    bool given_ = false;
};

/// Weight w in the unit of the largest weight: w / largest, correctly
/// rounded, so that a common factor of all weights changes the quotients by
/// at most their last bit (a power of two not at all) and weights of 1.0 stay
/// 1.0; never below the smallest normal double, so that a score (at least
/// about 2^-31 times it) never rounds to 0 however far apart the weights lie.
inline double unit_weight(double w, double largest) noexcept {
    return std::max(w / largest, std::numeric_limits<double>::min());
}

/// One graph, scored and ready to cluster. Nothing changes after
/// construction, so any number of threads may read one at once.
struct Scored_Graph {
    std::int32_t node_count = 0;
    std::int32_t edge_count = 0;
    Adjacency_Lists adjacency;
    std::vector<std::int32_t> degree;
    /// edge_weight[k] is the score of adjacency entry k (parallel to
    /// adjacency.targets). Without weights every copy of an edge carries the
    /// same score, so this holds exactly one score per (node, neighbour) as a
    /// map would; with weights each copy carries its overlap times its own
    /// pair's weight (docs/scoring.md).
    Unset_Vector<double> edge_weight;
    std::vector<double> strength;
    double merge_threshold = 0.0;
};

/// Builds the graph of `n` nodes from `edges` (pairs of node indices, in
/// this order; (u, v) and (v, u) are the same edge, every copy counts),
/// scores every edge and derives strengths and the merge threshold. Given
/// `weights` (one per pair), every entry's score is its overlap times its
/// pair's weight; with every weight 1.0 the graph is bit for bit the one
/// without weights. Runs on
/// control.threads threads with the same result, bit for bit, on any number;
/// reports Phase::construction to control.check every few milliseconds.
///
/// Throws, with nothing built:
/// - std::length_error "vector too long" for a negative `n` (checked first);
/// - std::length_error when `edges` holds more than 2^31 - 1 pairs;
/// - std::invalid_argument when `weights` are given and do not hold one
///   weight per pair, or naming the first weight that is not finite and
///   greater than zero;
/// - std::out_of_range naming the first pair with an endpoint outside [0, n);
/// - std::overflow_error when a degree, or the sum of the degrees at the
///   ends of an edge, does not fit in 32 bits;
/// - std::bad_alloc when memory runs out, or at once when the graph is
///   larger than this machine could ever hold;
/// - Interrupted when the checkpoint says stop;
/// - std::runtime_error when the edges or the weights changed while they
///   were read.
///
/// Time complexity: O(n + m * sqrt(m)); on graphs whose degrees are all
/// bounded by a constant, O(n + m).
Scored_Graph score_graph(std::int32_t n, Edge_Span edges, const Run_Control& control = {},
                         Weight_Span weights = {});

/// Hands the pages of the graph's lists and scores back to the system on up
/// to `threads` threads: for a graph about to be freed, which its free then
/// unmaps at once instead of page by page on the calling thread. The graph
/// must not be read after this.
void release_graph_pages(Scored_Graph& graph, unsigned threads) noexcept;

/// The most bytes score_graph holds at once for `n` nodes and `pairs` edges
/// on `threads` threads, from the sizes alone.
std::uint64_t construction_memory(std::int32_t n, std::size_t pairs, unsigned threads = 1) noexcept;

/// Weight of the edge between x and y; y must be a neighbour of x.
/// O(log deg x). For tests and tools; the phases read `edge_weight` directly.
/// Throws std::out_of_range when x is no node or y no neighbour of x.
double weight_between(const Scored_Graph& graph, std::int32_t x, std::int32_t y);

}  // namespace mrvk
