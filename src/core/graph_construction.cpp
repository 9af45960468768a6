// Construction of MRVK_Core: adjacency lists and degrees, then the edge
// weights, node strengths and the merge threshold.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "common_neighbours.hpp"
#include "huge_pages.hpp"
#include "memory_budget.hpp"
#include "mrvk_core.hpp"

namespace mrvk {
namespace {

constexpr std::int64_t int32_limit = std::numeric_limits<std::int32_t>::max();

std::string describe_edge(std::size_t position, const Edge& e) {
    return "edge " + std::to_string(position) + " (" + std::to_string(e.first) + ", " +
           std::to_string(e.second) + ")";
}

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

// Every endpoint is checked before the first pair is added, so a bad pair
// anywhere in the list leaves nothing built.
void check_endpoints(std::int32_t n, const std::vector<Edge>& edges) {
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const auto [u, v] = edges[i];
        if (u < 0 || u >= n || v < 0 || v >= n) {
            throw std::out_of_range(describe_edge(i, edges[i]) + " has an endpoint outside [0, " +
                                    std::to_string(n) + ")");
        }
    }
}

// Counts degrees into offsets[x] and checks that every degree, and the degree
// sum at the ends of every edge, fits the 32-bit counts of the weight formula.
void count_degrees(std::int32_t n, const std::vector<Edge>& edges, Adjacency_Lists& adjacency,
                   std::vector<std::int32_t>& degree) {
    auto& offsets = adjacency.offsets;
    resize_on_huge_pages(offsets, static_cast<std::size_t>(n) + 1);
    for (const auto& [u, v] : edges) {
        ++offsets[static_cast<std::size_t>(u)];
        ++offsets[static_cast<std::size_t>(v)];
    }
    std::size_t max_degree = 0;
    for (std::int32_t x = 0; x < n; ++x) {
        const std::size_t d = offsets[static_cast<std::size_t>(x)];
        if (d > static_cast<std::size_t>(int32_limit)) {
            throw std::overflow_error("node " + std::to_string(x) + " has degree " + std::to_string(d) +
                                      "; degrees above 2147483647 are not supported");
        }
        degree[static_cast<std::size_t>(x)] = static_cast<std::int32_t>(d);
        max_degree = std::max(max_degree, d);
    }
    if (2 * max_degree <= static_cast<std::size_t>(int32_limit)) return;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const auto [u, v] = edges[i];
        const std::int64_t sum = std::int64_t{degree[static_cast<std::size_t>(u)]} +
                                 std::int64_t{degree[static_cast<std::size_t>(v)]};
        if (sum > int32_limit) {
            throw std::overflow_error(describe_edge(i, edges[i]) + " joins nodes whose degrees add up to " +
                                      std::to_string(sum) + "; sums above 2147483647 are not supported");
        }
    }
}

// Splits `count` places into blocks of 2^shift consecutive places, at most
// about 2048 of them: few enough that a write stream per block stays in
// cache, many enough that one block's places do too.
int block_shift(std::size_t count) noexcept { return std::max(0, static_cast<int>(std::bit_width(count)) - 11); }

struct Entry_Of_Pair {
    std::int32_t owner;
    std::int32_t target;
    std::int32_t pair;
};

// A stable counting sort of adjacency entries by one of their nodes, done in
// two passes that keep memory access local: entries are first dealt into
// blocks of consecutive nodes (a few thousand output streams, each writing
// sequentially), then each block is counted into place within its own small
// slice of the output. A block's entries, keyed by any node of the block,
// occupy the slice of the adjacency array that the block's lists occupy.
class Node_Counting_Sort {
public:
    explicit Node_Counting_Sort(const std::vector<std::size_t>& offsets)
        : offsets_(offsets),
          node_total_(offsets.size() - 1),
          shift_(block_shift(node_total_)),
          block_total_((node_total_ >> shift_) + 1),
          cursor_(std::max(node_total_, block_total_)) {}

    /// Pass one: deals the entries that for_each_entry(emit) emits into
    /// `scratch` (one place per entry) by block of `key`, in emitted order.
    template <class For_Each, class Key>
    void deal(For_Each&& for_each_entry, Key key, std::vector<Entry_Of_Pair>& scratch) {
        for (std::size_t b = 0; b < block_total_; ++b) cursor_[b] = offsets_[std::min(node_total_, b << shift_)];
        for_each_entry([&](const Entry_Of_Pair& e) { scratch[cursor_[static_cast<std::size_t>(key(e)) >> shift_]++] = e; });
    }

    /// Pass two: hands each dealt entry with its place in the order of `key`
    /// (ascending node, emitted order among equal keys) to put(place, entry).
    template <class Key, class Put>
    void place(const std::vector<Entry_Of_Pair>& dealt, Key key, Put&& put) {
        std::copy(offsets_.begin(), offsets_.end() - 1, cursor_.begin());
        for (const Entry_Of_Pair& e : dealt) put(cursor_[static_cast<std::size_t>(key(e))]++, e);
    }

private:
    const std::vector<std::size_t>& offsets_;
    std::size_t node_total_;
    int shift_;
    std::size_t block_total_;
    std::vector<std::size_t> cursor_;
};

// Fills the flat adjacency array from the degree counts, each list sorted.
// Returns, for every entry, the position in `edges` of the pair that made it,
// so that per-pair values can later be read off the entries.
//
// Every pair makes two entries, (owner u, target v) and (v, u). They are
// sorted by target, then stably by owner, so each list comes out ascending.
// Between the two sorts an entry's target is the node whose slice holds it,
// so only its owner and pair are kept.
std::vector<std::int32_t> fill_adjacency(const std::vector<Edge>& edges, Adjacency_Lists& adjacency) {
    auto& offsets = adjacency.offsets;
    const std::size_t node_total = offsets.size() - 1;
    std::size_t total = 0;
    for (std::size_t x = 0; x < node_total; ++x) {
        const std::size_t count = offsets[x];
        offsets[x] = total;
        total += count;
    }
    offsets[node_total] = total;

    struct Owner_And_Pair {
        std::int32_t owner;
        std::int32_t pair;
    };
    const auto by_target = [](const Entry_Of_Pair& e) { return e.target; };
    const auto by_owner = [](const Entry_Of_Pair& e) { return e.owner; };
    Node_Counting_Sort sorter(offsets);
    std::vector<Entry_Of_Pair> dealt;
    resize_on_huge_pages(dealt, total);
    sorter.deal(
        [&](auto&& emit) {
            for (std::size_t i = 0; i < edges.size(); ++i) {
                const auto [u, v] = edges[i];
                const auto pair = static_cast<std::int32_t>(i);
                emit({u, v, pair});
                emit({v, u, pair});
            }
        },
        by_target, dealt);
    std::vector<Owner_And_Pair> target_order;
    resize_on_huge_pages(target_order, total);
    sorter.place(dealt, by_target, [&](std::size_t at, const Entry_Of_Pair& e) { target_order[at] = {e.owner, e.pair}; });

    sorter.deal(
        [&](auto&& emit) {
            for (std::size_t t = 0; t < node_total; ++t) {
                for (std::size_t k = offsets[t]; k < offsets[t + 1]; ++k) {
                    emit({target_order[k].owner, static_cast<std::int32_t>(t), target_order[k].pair});
                }
            }
        },
        by_owner, dealt);
    target_order = {};
    resize_on_huge_pages(adjacency.targets, total);
    std::vector<std::int32_t> pair_of_entry;
    resize_on_huge_pages(pair_of_entry, total);
    sorter.place(dealt, by_owner, [&](std::size_t at, const Entry_Of_Pair& e) {
        adjacency.targets[at] = e.target;
        pair_of_entry[at] = e.pair;
    });
    return pair_of_entry;
}

/// Index of the first entry y in the list of x, or the list's end.
std::size_t find_entry(const Adjacency_Lists& adjacency, std::int32_t x, std::int32_t y) noexcept {
    const auto list = adjacency[x];
    const auto it = std::lower_bound(list.begin(), list.end(), y);
    return adjacency.begin_of(x) + static_cast<std::size_t>(it - list.begin());
}

// Weights bound for places all over the weight array, applied in batches
// sorted into blocks of the array: a random store per edge stalls on memory,
// while a block's stores land together while the block is in cache. Call
// flush() when done.
class Scattered_Writes {
    struct Write {
        std::size_t at;
        double value;
    };
    static constexpr std::size_t batch = std::size_t{1} << 20;

public:
    /// Most memory the batches take (pending and dealt).
    static constexpr std::uint64_t max_bytes = 2 * batch * sizeof(Write);

    Scattered_Writes(std::vector<double>& out, std::size_t expected) : out_(out), shift_(block_shift(out.size())) {
        pending_.reserve(std::min(expected, batch));
    }

    void add(std::size_t at, double value) {
        pending_.push_back({at, value});
        if (pending_.size() == batch) flush();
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
    std::vector<double>& out_;
    int shift_;
    std::vector<Write> pending_;
    std::vector<Write> dealt_;
    std::vector<std::size_t> starts_;
};

// The kernel hands out address space lazily, so a graph larger than the
// machine would be killed while its arrays are filled rather than fail to
// allocate them. The peak of construction is known from the sizes alone: 29
// bytes a node and 40 bytes a pair, reached while the lists are sorted (for
// each of a pair's two entries, records of 12 and 8 bytes, or of 12 bytes
// and the 8 a list entry keeps), while the edges are scored (list entries,
// weights, dense rows and their records: under 19 bytes an entry; marks,
// orientation and the index of rows a node) or while the threshold lays out
// the weights, plus the batches of scattered writes. Small graphs are not
// worth the look at the system's memory figures.
void require_construction_memory(std::int32_t n, std::size_t pairs) {
    const std::uint64_t peak =
        29 * static_cast<std::uint64_t>(n) + 40 * static_cast<std::uint64_t>(pairs) + Scattered_Writes::max_bytes;
    constexpr std::uint64_t worth_checking = std::uint64_t{1} << 28;
    if (peak >= worth_checking) require_memory(peak);
}

std::size_t degree_of(const Adjacency_Lists& adjacency, std::size_t x) noexcept {
    return adjacency.offsets[x + 1] - adjacency.offsets[x];
}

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
// the scans: first where a list starts, then the start of the list itself,
// for the lists that will be scanned.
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
        __builtin_prefetch(&adjacency.targets[adjacency.offsets[y]]);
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

// Scores each distinct edge once, from the end that ranks higher, and writes
// the weight into every copy of it in both lists. The score is symmetric and
// depends only on the common-neighbour count and the two degrees, so this
// equals scoring every pair of the input on its own. Every method of counting
// (common_neighbours.hpp) gives exactly the count of one linear merge: the
// size of the multiset intersection of the two lists.
void compute_edge_weights(const Adjacency_Lists& adjacency, std::vector<double>& edge_weight) {
    resize_on_huge_pages(edge_weight, adjacency.targets.size());
    const auto* targets = adjacency.targets.data();
    const auto& offsets = adjacency.offsets;
    const std::size_t node_total = offsets.size() - 1;
    Neighbour_Marks marks(node_total);
    const Dense_Rows rows(adjacency);
    const Edge_Orientation orientation(adjacency);
    Scattered_Writes mirror_writes(edge_weight, adjacency.targets.size() / 2);

    const auto weight_of = [&adjacency](std::size_t x, std::size_t y, std::int32_t c) {
        // Degrees fit in 32 bits, and so does their sum (checked when counted).
        std::int32_t union_size =
            static_cast<std::int32_t>(degree_of(adjacency, x)) + static_cast<std::int32_t>(degree_of(adjacency, y));
        union_size = union_size - c;
        return (static_cast<double>(c) + 1.0) / (static_cast<double>(union_size) + 1.0);
    };

    for (std::size_t x = 0; x < node_total; ++x) {
        const auto list_x = adjacency[static_cast<std::int32_t>(x)];
        const std::size_t end = offsets[x + 1];
        marks.mark(list_x);
        std::size_t k = offsets[x];
        while (k < end) {
            prefetch_lists_ahead(adjacency, orientation, k, x);
            const auto y = static_cast<std::size_t>(targets[k]);
            std::size_t run_end = k + 1;
            if (marks.has_repeats()) {
                while (run_end < end && targets[run_end] == targets[k]) ++run_end;
            }
            if (y == x) {
                // A list shares all of itself with itself.
                const double w = weight_of(x, x, static_cast<std::int32_t>(list_x.size()));
                std::fill(&edge_weight[k], &edge_weight[run_end], w);
            } else if (orientation.scored_from(x, y)) {
                const Overlap overlap = overlap_of(adjacency, marks, rows, x, y);
                const double w = weight_of(x, y, overlap.common);
                std::fill(&edge_weight[k], &edge_weight[run_end], w);
                const std::size_t mirror = offsets[y] + overlap.self_at;
                for (std::size_t j = mirror; j < mirror + (run_end - k); ++j) mirror_writes.add(j, w);
            }
            k = run_end;
        }
        marks.clear(list_x);
    }
    mirror_writes.flush();
}

// Sums in ascending adjacency order: strengths are later compared for
// equality, so the order of additions is part of the result.
void compute_strengths(const Adjacency_Lists& adjacency, const std::vector<double>& edge_weight,
                       std::vector<double>& strength) {
    for (std::size_t x = 0; x < strength.size(); ++x) {
        double s = 0.0;
        for (std::size_t k = adjacency.offsets[x]; k < adjacency.offsets[x + 1]; ++k) s = s + edge_weight[k];
        strength[x] = s;
    }
}

// Mean plus a share of the spread of all pair weights, summed in input order.
// Each entry knows its pair, so the weights are first laid out in pair order,
// from the one entry of each pair in the list of its lower end (both entries
// of a pair hold the same weight; a self-loop's two write the same place).
double compute_merge_threshold(const Adjacency_Lists& adjacency, const std::vector<double>& edge_weight,
                               const std::vector<std::int32_t>& pair_of_entry, std::size_t pair_total) {
    if (pair_total == 0) return 0.0;
    std::vector<double> pair_weight;
    resize_on_huge_pages(pair_weight, pair_total);
    const auto node_total = static_cast<std::int32_t>(adjacency.offsets.size() - 1);
    for (std::int32_t x = 0; x < node_total; ++x) {
        for (std::size_t k = find_entry(adjacency, x, x); k < adjacency.end_of(x); ++k) {
            pair_weight[static_cast<std::size_t>(pair_of_entry[k])] = edge_weight[k];
        }
    }
    double sum = 0.0;
    double sum_of_squares = 0.0;
    for (const double w : pair_weight) {
        sum = sum + w;
        const double square = w * w;
        sum_of_squares = sum_of_squares + square;
    }
    const auto m = static_cast<double>(pair_total);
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

}  // namespace

MRVK_Core::MRVK_Core(std::int32_t n, const std::vector<Edge>& edges)
    : node_count(checked_node_count(n)), edge_count(checked_edge_count(edges.size())), merge_threshold(0.0) {
    require_construction_memory(n, edges.size());
    degree.resize(static_cast<std::size_t>(n));
    strength.resize(static_cast<std::size_t>(n), 0.0);
    check_endpoints(n, edges);
    count_degrees(n, edges, adjacency, degree);
    const std::vector<std::int32_t> pair_of_entry = fill_adjacency(edges, adjacency);
    compute_edge_weights(adjacency, edge_weight);
    compute_strengths(adjacency, edge_weight, strength);
    merge_threshold = compute_merge_threshold(adjacency, edge_weight, pair_of_entry, edges.size());
}

double MRVK_Core::weight_between(std::int32_t x, std::int32_t y) const {
    if (x < 0 || x >= node_count) throw std::out_of_range("node " + std::to_string(x) + " is not in the graph");
    const std::size_t k = find_entry(adjacency, x, y);
    if (k == adjacency.end_of(x) || adjacency.targets[k] != y) {
        throw std::out_of_range("nodes " + std::to_string(x) + " and " + std::to_string(y) + " are not neighbours");
    }
    return edge_weight[k];
}

}  // namespace mrvk
