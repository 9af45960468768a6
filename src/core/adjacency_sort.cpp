// The adjacency lists: endpoints checked, degrees counted, then every list
// filled and sorted by two stable counting sorts.
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "construction.hpp"
#include "huge_pages.hpp"

namespace mrvk {
namespace {

constexpr std::int64_t int32_limit = std::numeric_limits<std::int32_t>::max();

std::string describe_edge(std::size_t position, Edge e) {
    return "edge " + std::to_string(position) + " (" + std::to_string(e.first) + ", " +
           std::to_string(e.second) + ")";
}

// Every endpoint is checked before the first pair is added, so a bad pair
// anywhere in the list leaves nothing built.
void check_endpoints(std::int32_t n, Edge_Span edges) {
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
void count_degrees(std::int32_t n, Edge_Span edges, Adjacency_Lists& adjacency,
                   std::vector<std::int32_t>& degree) {
    auto& offsets = adjacency.offsets;
    resize_on_huge_pages(offsets, static_cast<std::size_t>(n) + 1);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const auto [u, v] = edges[i];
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
std::vector<std::int32_t> fill_adjacency(Edge_Span edges, Adjacency_Lists& adjacency) {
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

}  // namespace

std::vector<std::int32_t> sort_adjacency(std::int32_t n, Edge_Span edges, Adjacency_Lists& adjacency,
                                         std::vector<std::int32_t>& degree, const Run_Control& /*control*/) {
    check_endpoints(n, edges);
    count_degrees(n, edges, adjacency, degree);
    return fill_adjacency(edges, adjacency);
}

}  // namespace mrvk
