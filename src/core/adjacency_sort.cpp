// The adjacency lists: endpoints checked, then every list filled and sorted
// by two stable counting sorts of the adjacency entries, each on threads.
//
// Every pair makes two entries, (owner u, target v) and (v, u). They are
// sorted by target, then stably by owner, so each list comes out ascending.
// Each sort keeps memory access local in two passes: entries are first dealt
// into blocks of consecutive nodes (a few thousand output streams, each
// writing sequentially), then each block is counted into place within its
// own small slice of the output. Work is cut into slices fixed by the sizes
// alone; each slice deals into places of its own, found by prefix sums of
// per-slice block counts taken in slice order, so the entries of a block
// keep their order whatever thread dealt them.
#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "construction.hpp"
#include "runtime/debug_assert.hpp"
#include "runtime/huge_pages.hpp"
#include "runtime/page_release.hpp"
#include "runtime/parallel.hpp"

namespace mrvk {
namespace {

constexpr std::int64_t int32_limit = std::numeric_limits<std::int32_t>::max();

// At most this many slices a pass: the tables of per-slice places stay at a
// few megabytes, and each slice is a millisecond or more of work.
constexpr std::size_t max_slices = 512;
constexpr std::size_t min_slice_edges = std::size_t{1} << 14;

// Blocks a slice of target blocks takes: at most max_slices slices, and a
// slice for about min_slice_edges entries or more. A small graph has a block
// a node; a slice for every two of them would make the table of per-slice
// places (slices times blocks) cost more than the sort.
std::size_t block_grain(std::size_t blocks, std::size_t entries) noexcept {
    const std::size_t slices = std::clamp<std::size_t>(entries / min_slice_edges, 1, max_slices);
    return (blocks + slices - 1) / slices;
}

std::string describe_edge(std::size_t position, Edge e) {
    return "edge " + std::to_string(position) + " (" + std::to_string(e.first) + ", " +
           std::to_string(e.second) + ")";
}

[[noreturn]] void edges_changed() {
    throw std::runtime_error("the edge list changed while it was read");
}

struct Entry_Of_Pair {
    std::int32_t owner;
    std::int32_t target;
    std::int32_t pair;
};

// Blocks of 2^shift consecutive nodes; the last one may be empty.
struct Node_Blocks {
    explicit Node_Blocks(std::size_t nodes)
        : node_total(nodes), shift(block_shift(nodes)), count((nodes >> shift) + 1) {}

    std::size_t of(std::int32_t x) const noexcept { return static_cast<std::size_t>(x) >> shift; }
    std::size_t first_node(std::size_t block) const noexcept { return std::min(node_total, block << shift); }
    std::size_t most_nodes() const noexcept { return std::size_t{1} << shift; }

    std::size_t node_total;
    int shift;
    std::size_t count;
};

// For every slice and block, first the number of the slice's entries that go
// to the block, then (after to_places) the first place they take: slice s's
// entries of block b fill [place(s, b), place(s + 1, b)), and the row after
// the last slice holds each block's end.
class Slice_Places {
public:
    Slice_Places(std::size_t slices, std::size_t blocks)
        : slices_(slices), blocks_(blocks), table_((slices + 1) * blocks, 0) {}

    std::size_t* row(std::size_t slice) noexcept { return table_.data() + slice * blocks_; }
    const std::size_t* row(std::size_t slice) const noexcept { return table_.data() + slice * blocks_; }
    std::size_t place(std::size_t slice, std::size_t block) const noexcept { return row(slice)[block]; }
    std::size_t block_begin(std::size_t block) const noexcept { return place(0, block); }
    std::size_t block_end(std::size_t block) const noexcept { return place(slices_, block); }

    /// Turns the counts into places: blocks in order, and within a block
    /// the slices in order. Returns the number of entries.
    std::size_t to_places() {
        std::vector<std::size_t> next(blocks_, 0);
        for (std::size_t s = 0; s < slices_; ++s) {
            for (std::size_t b = 0; b < blocks_; ++b) next[b] += row(s)[b];
        }
        std::size_t at = 0;
        for (std::size_t b = 0; b < blocks_; ++b) at += std::exchange(next[b], at);
        for (std::size_t s = 0; s <= slices_; ++s) {
            std::size_t* counts = row(s);
            for (std::size_t b = 0; b < blocks_; ++b) next[b] += std::exchange(counts[b], next[b]);
        }
        return at;
    }

private:
    std::size_t slices_;
    std::size_t blocks_;
    std::vector<std::size_t> table_;
};

// Where one slice deals its entries: its own places of each block, bounded
// by the next slice's.
class Dealer {
public:
    Dealer(const Slice_Places& places, std::size_t slice, std::size_t blocks, Entry_Of_Pair* out)
        : cursor_(places.row(slice), places.row(slice) + blocks), limit_(places.row(slice + 1)), out_(out) {}

    /// Puts `e` at the next place of `block`; false when the slice's places
    /// there are full (its entries were not the ones counted).
    bool put(std::size_t block, const Entry_Of_Pair& e) noexcept {
        std::size_t& at = cursor_[block];
        if (at == limit_[block]) return false;
        out_[at++] = e;
        return true;
    }

private:
    std::vector<std::size_t> cursor_;
    const std::size_t* limit_;
    Entry_Of_Pair* out_;
};

// The first pair with an endpoint outside [0, n) in one slice, if any.
struct Bad_Pair {
    std::size_t position = std::numeric_limits<std::size_t>::max();
    Edge pair;
};

// The sort of one graph: the tables and scratch its passes share.
class Adjacency_Sort {
public:
    Adjacency_Sort(std::int32_t n, Edge_Span edges, Adjacency_Lists& adjacency, std::vector<std::int32_t>& degree,
                   const Run_Control& control)
        : n_(n),
          edges_(edges),
          adjacency_(adjacency),
          degree_(degree),
          control_(control),
          blocks_(static_cast<std::size_t>(n)),
          edge_grain_(std::max(min_slice_edges, (edges.size() + max_slices - 1) / max_slices)),
          block_grain_(block_grain(blocks_.count, 2 * edges.size())),
          by_target_(slice_count(edges.size(), edge_grain_), blocks_.count),
          by_owner_(slice_count(blocks_.count, block_grain_), blocks_.count) {}

    Unset_Vector<std::int32_t> run() {
        count_by_target();
        const std::size_t total = by_target_.to_places();
        MRVK_ASSERT(total == 2 * edges_.size());
        dealt_ = std::make_unique_for_overwrite<Entry_Of_Pair[]>(total);
        deal_by_target();
        // The entries in target order live where the lists and the pair of
        // each entry will: the owner in `targets`, the pair in `pair_of_entry`.
        resize_on_huge_pages(adjacency_.offsets, blocks_.node_total + 1);
        adjacency_.targets.resize(total);
        pair_of_entry_.resize(total);
        place_by_target();
        adjacency_.offsets[blocks_.node_total] = total;
        check_degrees();
        [[maybe_unused]] const std::size_t owned = by_owner_.to_places();
        MRVK_ASSERT(owned == total);
        deal_by_owner();
        place_by_owner();
        release_pages(control_.threads, dealt_.get(), total * sizeof(Entry_Of_Pair));
        dealt_.reset();
        return std::move(pair_of_entry_);
    }

private:
    // Every endpoint is checked, and the entries of each slice counted by
    // block of target, before the first entry is placed: a bad pair anywhere
    // in the list leaves nothing built.
    void count_by_target() {
        std::vector<Bad_Pair> bad(slice_count(edges_.size(), edge_grain_));
        for_each_slice(control_, Phase::construction, edges_.size(), edge_grain_,
                       [&](std::size_t s, std::size_t begin, std::size_t end) {
                           std::size_t* counts = by_target_.row(s);
                           for (std::size_t i = begin; i < end; ++i) {
                               const auto [u, v] = edges_[i];
                               if (u < 0 || u >= n_ || v < 0 || v >= n_) {
                                   bad[s] = {i, {u, v}};
                                   return;
                               }
                               ++counts[blocks_.of(v)];
                               ++counts[blocks_.of(u)];
                           }
                       });
        for (const Bad_Pair& b : bad) {
            if (b.position == Bad_Pair{}.position) continue;
            throw std::out_of_range(describe_edge(b.position, b.pair) + " has an endpoint outside [0, " +
                                    std::to_string(n_) + ")");
        }
    }

    // Reads the edges a second time: should they have changed since they
    // were counted, every end is checked again and no slice writes beyond
    // its places, so every place is written exactly once or the sort stops.
    void deal_by_target() {
        for_each_slice(control_, Phase::construction, edges_.size(), edge_grain_,
                       [&](std::size_t s, std::size_t begin, std::size_t end) {
                           Dealer dealer(by_target_, s, blocks_.count, dealt_.get());
                           for (std::size_t i = begin; i < end; ++i) {
                               const auto [u, v] = edges_[i];
                               if (u < 0 || u >= n_ || v < 0 || v >= n_) edges_changed();
                               const auto pair = static_cast<std::int32_t>(i);
                               if (!dealer.put(blocks_.of(v), {u, v, pair}) || !dealer.put(blocks_.of(u), {v, u, pair})) {
                                   edges_changed();
                               }
                           }
                       });
    }

    // Per block of targets: the degrees of its nodes, their offsets, then its
    // entries counted into place, and counted by block of owner for the
    // second sort, whose slices are these slices of target blocks.
    void place_by_target() {
        auto& offsets = adjacency_.offsets;
        std::int32_t* owners = adjacency_.targets.data();
        std::int32_t* pairs = pair_of_entry_.data();
        const std::size_t slices = slice_count(blocks_.count, block_grain_);
        largest_degree_.assign(slices, 0);
        std::vector<std::vector<std::size_t>> cursors(worker_count(control_, slices));
        for_each_slice_on_workers(
            control_, Phase::construction, blocks_.count, block_grain_,
            [&](std::size_t worker, std::size_t s, std::size_t block_begin, std::size_t block_end) {
                std::vector<std::size_t>& cursor = cursors[worker];
                cursor.resize(blocks_.most_nodes());
                std::size_t* owner_counts = by_owner_.row(s);
                for (std::size_t b = block_begin; b < block_end; ++b) {
                    const std::size_t first = blocks_.first_node(b);
                    const std::size_t last = blocks_.first_node(b + 1);
                    const Entry_Of_Pair* begin = dealt_.get() + by_target_.block_begin(b);
                    const Entry_Of_Pair* end = dealt_.get() + by_target_.block_end(b);
                    for (const Entry_Of_Pair* e = begin; e != end; ++e) ++offsets[static_cast<std::size_t>(e->target)];
                    std::size_t at = by_target_.block_begin(b);
                    for (std::size_t x = first; x < last; ++x) {
                        const std::size_t d = offsets[x];
                        largest_degree_[s] = std::max(largest_degree_[s], d);
                        degree_[x] = static_cast<std::int32_t>(std::min<std::size_t>(d, int32_limit));
                        offsets[x] = at;
                        cursor[x - first] = at;
                        at += d;
                    }
                    for (const Entry_Of_Pair* e = begin; e != end; ++e) {
                        const std::size_t k = cursor[static_cast<std::size_t>(e->target) - first]++;
                        owners[k] = e->owner;
                        pairs[k] = e->pair;
                        ++owner_counts[blocks_.of(e->owner)];
                    }
                }
            });
    }

    // Every degree, and the degree sum at the ends of every edge, must fit
    // the 32-bit counts of the weight formula.
    void check_degrees() const {
        const std::size_t max_degree = *std::max_element(largest_degree_.begin(), largest_degree_.end());
        if (2 * max_degree <= static_cast<std::size_t>(int32_limit)) return;
        const auto& offsets = adjacency_.offsets;
        for (std::size_t x = 0; x < blocks_.node_total; ++x) {
            const std::size_t d = degree_of(adjacency_, x);
            if (d > static_cast<std::size_t>(int32_limit)) {
                throw std::overflow_error("node " + std::to_string(x) + " has degree " + std::to_string(d) +
                                          "; degrees above 2147483647 are not supported");
            }
        }
        // The first pair in input order whose ends' degrees add up too high.
        std::size_t first_pair = edges_.size();
        std::int64_t first_sum = 0;
        for (std::size_t t = 0; t < blocks_.node_total; ++t) {
            for (std::size_t k = offsets[t]; k < offsets[t + 1]; ++k) {
                const auto owner = static_cast<std::size_t>(adjacency_.targets[k]);
                const std::int64_t sum = std::int64_t{degree_[owner]} + std::int64_t{degree_[t]};
                const auto pair = static_cast<std::size_t>(pair_of_entry_[k]);
                if (sum > int32_limit && pair < first_pair) {
                    first_pair = pair;
                    first_sum = sum;
                }
            }
        }
        if (first_pair == edges_.size()) return;
        throw std::overflow_error(describe_edge(first_pair, edges_[first_pair]) +
                                  " joins nodes whose degrees add up to " + std::to_string(first_sum) +
                                  "; sums above 2147483647 are not supported");
    }

    // The entries in target order, dealt by block of owner; a slice of target
    // blocks deals to the places its counts reserved.
    void deal_by_owner() {
        const auto& offsets = adjacency_.offsets;
        const std::int32_t* owners = adjacency_.targets.data();
        const std::int32_t* pairs = pair_of_entry_.data();
        for_each_slice(control_, Phase::construction, blocks_.count, block_grain_,
                       [&](std::size_t s, std::size_t block_begin, std::size_t block_end) {
                           Dealer dealer(by_owner_, s, blocks_.count, dealt_.get());
                           const std::size_t last = blocks_.first_node(block_end);
                           for (std::size_t t = blocks_.first_node(block_begin); t < last; ++t) {
                               const auto target = static_cast<std::int32_t>(t);
                               for (std::size_t k = offsets[t]; k < offsets[t + 1]; ++k) {
                                   [[maybe_unused]] const bool placed =
                                       dealer.put(blocks_.of(owners[k]), {owners[k], target, pairs[k]});
                                   MRVK_ASSERT(placed);
                               }
                           }
                       });
    }

    // Per block of owners, its entries counted into place: target ascending
    // in each list, as the slices of target blocks dealt them in order.
    void place_by_owner() {
        const auto& offsets = adjacency_.offsets;
        std::int32_t* targets = adjacency_.targets.data();
        std::int32_t* pairs = pair_of_entry_.data();
        std::vector<std::vector<std::size_t>> cursors(
            worker_count(control_, slice_count(blocks_.count, block_grain_)));
        for_each_slice_on_workers(
            control_, Phase::construction, blocks_.count, block_grain_,
            [&](std::size_t worker, std::size_t, std::size_t block_begin, std::size_t block_end) {
                std::vector<std::size_t>& cursor = cursors[worker];
                cursor.resize(blocks_.most_nodes());
                for (std::size_t b = block_begin; b < block_end; ++b) {
                    const std::size_t first = blocks_.first_node(b);
                    const std::size_t last = blocks_.first_node(b + 1);
                    std::copy(offsets.begin() + static_cast<std::ptrdiff_t>(first),
                              offsets.begin() + static_cast<std::ptrdiff_t>(last), cursor.begin());
                    MRVK_ASSERT(by_owner_.block_begin(b) == offsets[first] && by_owner_.block_end(b) == offsets[last]);
                    const Entry_Of_Pair* end = dealt_.get() + offsets[last];
                    for (const Entry_Of_Pair* e = dealt_.get() + offsets[first]; e != end; ++e) {
                        const std::size_t k = cursor[static_cast<std::size_t>(e->owner) - first]++;
                        targets[k] = e->target;
                        pairs[k] = e->pair;
                    }
                }
            });
    }

    std::int32_t n_;
    Edge_Span edges_;
    Adjacency_Lists& adjacency_;
    std::vector<std::int32_t>& degree_;
    const Run_Control& control_;
    Node_Blocks blocks_;
    std::size_t edge_grain_;
    std::size_t block_grain_;
    Slice_Places by_target_;  // slices of the edge list
    Slice_Places by_owner_;   // slices of target blocks
    std::unique_ptr<Entry_Of_Pair[]> dealt_;
    Unset_Vector<std::int32_t> pair_of_entry_;
    std::vector<std::size_t> largest_degree_;  // of each slice of target blocks
};

}  // namespace

Unset_Vector<std::int32_t> sort_adjacency(std::int32_t n, Edge_Span edges, Adjacency_Lists& adjacency,
                                         std::vector<std::int32_t>& degree, const Run_Control& control) {
    return Adjacency_Sort(n, edges, adjacency, degree, control).run();
}

std::uint64_t sort_scratch_bytes() noexcept {
    // Two tables of per-slice places, at most (max_slices + 1) rows of about
    // 2^11 blocks each.
    constexpr std::uint64_t most_blocks = (std::uint64_t{1} << 11) + 1;
    return 2 * (max_slices + 1) * most_blocks * sizeof(std::size_t);
}

}  // namespace mrvk
