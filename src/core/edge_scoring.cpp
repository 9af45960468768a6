// The weight of every edge: the overlap of its two ends' lists, counted once
// per distinct edge from the end that makes it cheap.
#include <algorithm>

#include "common_neighbours.hpp"
#include "construction.hpp"
#include "runtime/parallel.hpp"

namespace mrvk {
namespace {

// Weights bound for places all over the weight array, applied in batches
// sorted into blocks of the array: a random store per edge stalls on memory,
// while a block's stores land together while the block is in cache. Call
// flush() when done.
class Scattered_Writes {
    struct Write {
        std::size_t at;
        double value;
    };

public:
    /// Writes held back by all batches together, at most.
    static constexpr std::size_t total_batch = std::size_t{1} << 20;
    /// Most memory the batches take (pending and dealt).
    static constexpr std::uint64_t max_bytes = 2 * total_batch * sizeof(Write);

    /// One of `batches` batches writing into `out`, each flushed at its
    /// share of total_batch.
    Scattered_Writes(Unset_Vector<double>& out, std::size_t expected, std::size_t batches)
        : out_(out), shift_(block_shift(out.size())), batch_(std::max<std::size_t>(1, total_batch / batches)) {
        pending_.reserve(std::min(expected, batch_));
    }

    void add(std::size_t at, double value) {
        pending_.push_back({at, value});
        if (pending_.size() == batch_) flush();
    }

    void flush() {
        const std::size_t block_total = (out_.size() >> shift_) + 1;
        starts_.assign(block_total + 1, 0);
        for (const Write& w : pending_) ++starts_[(w.at >> shift_) + 1];
        for (std::size_t b = 0; b < block_total; ++b) starts_[b + 1] += starts_[b];
        dealt_.resize(pending_.size());
        for (const Write& w : pending_) dealt_[starts_[w.at >> shift_]++] = w;
        for (const Write& w : dealt_) out_[w.at] = w.value;
        pending_.clear();
    }

private:
    Unset_Vector<double>& out_;
    int shift_;
    std::size_t batch_;
    std::vector<Write> pending_;
    std::vector<Write> dealt_;
    std::vector<std::size_t> starts_;
};

// Decides from which end each distinct edge is scored: that end's list is
// marked and the other's intersected with it, so an edge costs about the
// length of the other list. Between two long lists the longer one is marked
// (the lower index among equal lengths), so no edge costs more than the
// smaller degree, and all of them together O(m * sqrt(m)). Short lists only
// ever cost their own short length, so between two of them, and where
// telling the lengths apart would cost a look-up in the large offsets array,
// the lower index scores; a short list never scores against a long one. Long
// lists are known from a bitmap small enough to stay in cache.
class Edge_Orientation {
public:
    static constexpr std::size_t short_list = 32;

    explicit Edge_Orientation(const Adjacency_Lists& adjacency)
        : adjacency_(adjacency), long_((adjacency.offsets.size() + 62) / 64, 0) {
        for (std::size_t x = 0; x + 1 < adjacency.offsets.size(); ++x) {
            if (degree_of(adjacency, x) > short_list) long_[x >> 6] |= std::uint64_t{1} << (x & 63);
        }
    }

    /// Whether the edge between x and y != x is scored from x. Exactly one of
    /// scored_from(x, y) and scored_from(y, x) holds.
    bool scored_from(std::size_t x, std::size_t y) const noexcept {
        const bool x_long = is_long(x);
        if (x_long != is_long(y)) return x_long;
        if (!x_long) return y > x;
        const std::size_t dx = degree_of(adjacency_, x);
        const std::size_t dy = degree_of(adjacency_, y);
        return dy < dx || (dy == dx && y > x);
    }

private:
    bool is_long(std::size_t x) const noexcept { return (long_[x >> 6] >> (x & 63)) & 1U; }

    const Adjacency_Lists& adjacency_;
    std::vector<std::uint64_t> long_;
};

// Neighbour lists lie anywhere in memory; asking for them a few entries ahead
// of the scoring of x, across the ends of lists, overlaps those fetches with
// the scans: first where a list starts, then the first lines of the list
// itself, for the lists that will be scanned. A list's later lines come from
// the hardware's own stream prefetch once its scan is under way; asking for
// the first one alone left the scans waiting on the next few.
//
// Always inlined: a function of prefetches alone has no effect the compiler
// sees, and its calls are dropped as dead code.
[[gnu::always_inline]] inline void prefetch_lists_ahead(const Adjacency_Lists& adjacency,
                                                        const Edge_Orientation& orientation, std::size_t k,
                                                        std::size_t x) noexcept {
    constexpr std::size_t lookahead = 4;
    const std::size_t entry_total = adjacency.targets.size();
    const auto scored_ahead = [&](std::size_t ahead) {
        if (k + ahead >= entry_total) return entry_total;
        const auto y = static_cast<std::size_t>(adjacency.targets[k + ahead]);
        return y != x && orientation.scored_from(x, y) ? y : entry_total;
    };
    if (const std::size_t y = scored_ahead(2 * lookahead); y != entry_total) __builtin_prefetch(&adjacency.offsets[y]);
    if (const std::size_t y = scored_ahead(lookahead); y != entry_total) {
        constexpr std::size_t entries_per_line = 64 / sizeof(std::int32_t);
        constexpr std::size_t lines = 4;
        const std::size_t begin = adjacency.offsets[y];
        const std::size_t end = std::min(adjacency.offsets[y + 1], begin + lines * entries_per_line);
        for (std::size_t at = begin; at < end; at += entries_per_line) __builtin_prefetch(&adjacency.targets[at]);
    }
}

// The common neighbours of x, whose list is marked, and y, with the place of
// x in y's list: against y's bitset row when both lists are sets and y's is
// dense, else by a scan of y's list.
Overlap overlap_of(const Adjacency_Lists& adjacency, const Neighbour_Marks& marks, const Dense_Rows& rows,
                   std::size_t x, std::size_t y) noexcept {
    const auto list_y = adjacency[static_cast<std::int32_t>(y)];
    if (!marks.has_repeats() && list_y.size() >= rows.min_degree()) {
        if (const Dense_Rows::Row* row = rows.find(y)) {
            return {marks.count_with_row(rows, *row), rows.rank(*row, x)};
        }
    }
    return marks.scan(list_y, static_cast<std::int32_t>(x));
}

}  // namespace

// Scores each distinct edge once, from the end that ranks higher, and writes
// the weight into every copy of it in both lists. The score is symmetric and
// depends only on the common-neighbour count and the two degrees, so this
// equals scoring every pair of the input on its own. Every method of counting
// (common_neighbours.hpp) gives exactly the count of one linear merge: the
// size of the multiset intersection of the two lists.
void score_edges(const Adjacency_Lists& adjacency, Unset_Vector<double>& edge_weight, const Run_Control& control) {
    edge_weight.resize(adjacency.targets.size());
    const auto* targets = adjacency.targets.data();
    const auto& offsets = adjacency.offsets;
    const std::size_t node_total = offsets.size() - 1;
    const std::size_t entry_total = adjacency.targets.size();
    const Dense_Rows rows(adjacency);
    const Edge_Orientation orientation(adjacency);

    // Every place of the weight array has one writer: an entry is written by
    // the end its edge is scored from, in its own list or as the mirror in
    // the other's. So workers share nothing but what they read.
    const std::size_t grain = entry_grain(entry_total);
    const std::size_t workers = worker_count(control, slice_count(entry_total, grain));
    std::vector<Neighbour_Marks> marks;
    std::vector<Scattered_Writes> mirror_writes;
    marks.reserve(workers);
    mirror_writes.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        marks.emplace_back(node_total);
        mirror_writes.emplace_back(edge_weight, entry_total / 2 / workers, workers);
    }

    const auto weight_of = [&adjacency](std::size_t x, std::size_t y, std::int32_t c) {
        // Degrees fit in 32 bits, and so does their sum (checked when counted).
        std::int32_t union_size =
            static_cast<std::int32_t>(degree_of(adjacency, x)) + static_cast<std::int32_t>(degree_of(adjacency, y));
        union_size = union_size - c;
        return (static_cast<double>(c) + 1.0) / (static_cast<double>(union_size) + 1.0);
    };

    for_each_node_slice(control, offsets, grain, [&](std::size_t worker, std::size_t first, std::size_t last) {
        Neighbour_Marks& marked = marks[worker];
        Scattered_Writes& mirrors = mirror_writes[worker];
        for (std::size_t x = first; x < last; ++x) {
            const auto list_x = adjacency[static_cast<std::int32_t>(x)];
            const std::size_t end = offsets[x + 1];
            marked.mark(list_x);
            std::size_t k = offsets[x];
            while (k < end) {
                prefetch_lists_ahead(adjacency, orientation, k, x);
                const auto y = static_cast<std::size_t>(targets[k]);
                std::size_t run_end = k + 1;
                if (marked.has_repeats()) {
                    while (run_end < end && targets[run_end] == targets[k]) ++run_end;
                }
                if (y == x) {
                    // A list shares all of itself with itself.
                    const double w = weight_of(x, x, static_cast<std::int32_t>(list_x.size()));
                    std::fill(&edge_weight[k], &edge_weight[run_end], w);
                } else if (orientation.scored_from(x, y)) {
                    const Overlap overlap = overlap_of(adjacency, marked, rows, x, y);
                    const double w = weight_of(x, y, overlap.common);
                    std::fill(&edge_weight[k], &edge_weight[run_end], w);
                    const std::size_t mirror = offsets[y] + overlap.self_at;
                    for (std::size_t j = mirror; j < mirror + (run_end - k); ++j) mirrors.add(j, w);
                }
                k = run_end;
            }
            marked.clear(list_x);
        }
    });
    for_each_slice(control, Phase::construction, workers, 1,
                   [&](std::size_t, std::size_t w, std::size_t) { mirror_writes[w].flush(); });
}

std::uint64_t scoring_scratch_bytes(unsigned threads, std::int32_t n) noexcept {
    // The batches of mirror writes, and beyond the first worker's, the marks
    // of every other: a bitmap and, for lists that repeat a value, counts.
    const std::uint64_t marks = static_cast<std::uint64_t>(std::max(n, 0)) * (sizeof(std::int32_t) * 8 + 1) / 8;
    return Scattered_Writes::max_bytes + (std::max(threads, 1U) - 1) * marks;
}

}  // namespace mrvk
