// Construction of MRVK_Core: adjacency lists and degrees, then the edge
// weights, node strengths and the merge threshold.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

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
    offsets.assign(static_cast<std::size_t>(n) + 1, 0);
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

// Fills the flat adjacency array from the degree counts, each list sorted.
// Returns, for every entry, the position in `edges` of the pair that made it,
// so that per-pair values can later be read off the entries.
//
// Every pair makes two entries, (owner u, target v) and (v, u). They are
// sorted by target, then stably by owner, so each list comes out ascending.
// Each of the two sorts is a counting sort done in two steps that keep
// memory access local: entries are first dealt into blocks of consecutive
// nodes (a few thousand output streams, each writing sequentially), then
// each block is counted into place within its own small slice of the output.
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

    struct Entry_Of_Pair {
        std::int32_t owner;
        std::int32_t target;
        std::int32_t pair;
    };
    // Blocks of 2^shift consecutive nodes. A block's entries, keyed by any
    // node of the block, occupy the slice of the adjacency array that the
    // block's lists occupy.
    const int shift = block_shift(node_total);
    const std::size_t block_total = (node_total >> shift) + 1;
    const auto block_begin = [&](std::size_t b) { return offsets[std::min(node_total, b << shift)]; };
    std::vector<std::size_t> cursor(std::max(node_total, block_total));

    // Deals entries into blocks by `key`, keeping their order within a block.
    const auto deal = [&](auto&& for_each_entry, auto key, std::vector<Entry_Of_Pair>& out) {
        for (std::size_t b = 0; b < block_total; ++b) cursor[b] = block_begin(b);
        for_each_entry([&](const Entry_Of_Pair& e) { out[cursor[static_cast<std::size_t>(key(e)) >> shift]++] = e; });
    };
    // Within each block, moves entries to their node's slice by `key`, stably.
    const auto place = [&](const std::vector<Entry_Of_Pair>& dealt, auto key, auto&& put) {
        std::copy(offsets.begin(), offsets.end() - 1, cursor.begin());
        for (const Entry_Of_Pair& e : dealt) put(cursor[static_cast<std::size_t>(key(e))]++, e);
    };
    const auto by_target = [](const Entry_Of_Pair& e) { return e.target; };
    const auto by_owner = [](const Entry_Of_Pair& e) { return e.owner; };

    std::vector<Entry_Of_Pair> dealt(total);
    deal(
        [&](auto&& emit) {
            for (std::size_t i = 0; i < edges.size(); ++i) {
                const auto [u, v] = edges[i];
                const auto pair = static_cast<std::int32_t>(i);
                emit({u, v, pair});
                emit({v, u, pair});
            }
        },
        by_target, dealt);
    std::vector<Entry_Of_Pair> by_target_order(total);
    place(dealt, by_target, [&](std::size_t at, const Entry_Of_Pair& e) { by_target_order[at] = e; });
    deal(
        [&](auto&& emit) {
            for (const Entry_Of_Pair& e : by_target_order) emit(e);
        },
        by_owner, dealt);
    by_target_order = {};

    adjacency.targets.resize(total);
    std::vector<std::int32_t> pair_of_entry(total);
    place(dealt, by_owner, [&](std::size_t at, const Entry_Of_Pair& e) {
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

/// Size of the multiset intersection of a short ascending list with a long
/// one: each value of the short list is looked up in the long one, and
/// matches min(occurrences in each). O(|a| log |b|).
std::int32_t count_by_search(std::span<const std::int32_t> a, std::span<const std::int32_t> b) noexcept {
    std::int32_t c = 0;
    auto from = b.begin();
    for (std::size_t i = 0; i < a.size();) {
        const std::int32_t z = a[i];
        std::size_t in_a = 1;
        while (i + in_a < a.size() && a[i + in_a] == z) ++in_a;
        const auto [first, last] = std::equal_range(from, b.end(), z);
        c += static_cast<std::int32_t>(std::min(in_a, static_cast<std::size_t>(last - first)));
        from = last;
        i += in_a;
    }
    return c;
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
    static constexpr std::size_t batch = std::size_t{1} << 22;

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
// allocate them. The peak of construction is known from the sizes alone:
// 28 bytes a node and 48 bytes a pair, reached while the lists are sorted
// (two 12-byte records per pair in each of two buffers) or while the edges are
// scored, plus the batches of scattered writes. Small graphs are not worth
// the look at the system's memory figures.
void require_construction_memory(std::int32_t n, std::size_t pairs) {
    const std::uint64_t peak =
        28 * static_cast<std::uint64_t>(n) + 48 * static_cast<std::uint64_t>(pairs) + Scattered_Writes::max_bytes;
    constexpr std::uint64_t worth_checking = std::uint64_t{1} << 28;
    if (peak >= worth_checking) require_memory(peak);
}

// Scores each distinct edge once, from its lower end, and writes the weight
// into every copy of it in both lists. The score is symmetric, so this equals
// scoring every pair of the input on its own.
//
// The common-neighbour count of x and y is the size of the multiset
// intersection of their lists. The lower end x records how often each
// neighbour occurs in its list; scanning y's list, the t-th occurrence (from
// 0) of a value z matches when t < count of z in x's list. That is exactly one
// linear merge's count, without its unpredictable branches, and the scan finds
// where x stands in y's list on the way. Most lists repeat no entry; their
// counts are 0 or 1 and live in a bitmap, small enough to stay in cache.
void compute_edge_weights(const Adjacency_Lists& adjacency, std::vector<double>& edge_weight) {
    edge_weight.resize(adjacency.targets.size());
    const auto* targets = adjacency.targets.data();
    const auto& offsets = adjacency.offsets;
    const std::size_t node_total = offsets.size() - 1;
    std::vector<std::uint64_t> in_x((node_total + 63) / 64, 0);
    std::vector<std::int32_t> count_in_x(node_total, 0);
    const auto is_in_x = [&in_x](std::size_t z) { return (in_x[z >> 6] >> (z & 63)) & 1U; };
    Scattered_Writes mirror_writes(edge_weight, adjacency.targets.size() / 2);

    // A degree is the length of its list, whose ends are at hand here.
    const auto degree_of = [&offsets](std::size_t x) { return static_cast<std::int32_t>(offsets[x + 1] - offsets[x]); };
    const auto weight_of = [&degree_of](std::size_t x, std::size_t y, std::int32_t c) {
        std::int32_t union_size = degree_of(x) + degree_of(y);
        union_size = union_size - c;
        return (static_cast<double>(c) + 1.0) / (static_cast<double>(union_size) + 1.0);
    };

    // Neighbour lists lie anywhere in memory; asking for them a few entries
    // ahead, across the ends of lists, overlaps those fetches with the scans.
    constexpr std::size_t lookahead = 4;
    const std::size_t entry_total = adjacency.targets.size();
    // A hub's list is searched rather than scanned from each small neighbour,
    // or a hub of degree d alone would cost d * d.
    constexpr std::size_t hub_ratio = 16;
    for (std::size_t x = 0; x < node_total; ++x) {
        const std::size_t begin = offsets[x];
        const std::size_t end = offsets[x + 1];
        bool repeats = false;
        for (std::size_t k = begin + 1; k < end; ++k) repeats |= targets[k] == targets[k - 1];
        for (std::size_t k = begin; k < end; ++k) {
            const auto z = static_cast<std::size_t>(targets[k]);
            if (repeats) {
                ++count_in_x[z];
            } else {
                in_x[z >> 6] |= std::uint64_t{1} << (z & 63);
            }
        }
        std::size_t k = begin;
        while (k < end) {
            // Only lists that will be scanned: those of higher nodes.
            if (k + 2 * lookahead < entry_total && static_cast<std::size_t>(targets[k + 2 * lookahead]) > x) {
                __builtin_prefetch(&offsets[static_cast<std::size_t>(targets[k + 2 * lookahead])]);
            }
            if (k + lookahead < entry_total && static_cast<std::size_t>(targets[k + lookahead]) > x) {
                const std::size_t ahead = offsets[static_cast<std::size_t>(targets[k + lookahead])];
                __builtin_prefetch(&targets[ahead]);
            }
            const auto y = static_cast<std::size_t>(targets[k]);
            const std::size_t copies = repeats ? static_cast<std::size_t>(count_in_x[y]) : 1;
            const std::size_t run_end = k + copies;
            if (y == x) {
                // A list shares all of itself with itself.
                std::fill(&edge_weight[k], &edge_weight[run_end], weight_of(x, x, degree_of(x)));
            } else if (y > x) {
                std::int32_t c = 0;
                std::size_t mirror = 0;
                if (offsets[y + 1] - offsets[y] > hub_ratio * (end - begin)) {
                    c = count_by_search(adjacency[static_cast<std::int32_t>(x)], adjacency[static_cast<std::int32_t>(y)]);
                    mirror = find_entry(adjacency, static_cast<std::int32_t>(y), static_cast<std::int32_t>(x));
                } else {
                    std::int32_t occurrence = 0;
                    std::int32_t previous = -1;
                    for (std::size_t j = offsets[y]; j < offsets[y + 1]; ++j) {
                        const std::int32_t z = targets[j];
                        const auto zs = static_cast<std::size_t>(z);
                        occurrence = z == previous ? occurrence + 1 : 0;
                        previous = z;
                        c += static_cast<std::int32_t>(repeats ? occurrence < count_in_x[zs]
                                                               : (occurrence == 0) & is_in_x(zs));
                        mirror = (zs == x && occurrence == 0) ? j : mirror;
                    }
                }
                const double w = weight_of(x, y, c);
                std::fill(&edge_weight[k], &edge_weight[run_end], w);
                for (std::size_t j = mirror; j < mirror + copies; ++j) mirror_writes.add(j, w);
            }
            k = run_end;
        }
        for (k = begin; k < end; ++k) {
            const auto z = static_cast<std::size_t>(targets[k]);
            count_in_x[z] = 0;
            in_x[z >> 6] = 0;
        }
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
// Each entry knows its pair, so the weights are first laid out in pair order.
double compute_merge_threshold(const std::vector<double>& edge_weight, const std::vector<std::int32_t>& pair_of_entry,
                               std::size_t pair_total) {
    if (pair_total == 0) return 0.0;
    std::vector<double> pair_weight(pair_total);
    for (std::size_t k = 0; k < edge_weight.size(); ++k) {
        pair_weight[static_cast<std::size_t>(pair_of_entry[k])] = edge_weight[k];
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
    merge_threshold = compute_merge_threshold(edge_weight, pair_of_entry, edges.size());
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
