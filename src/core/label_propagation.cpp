// Weighted asynchronous label propagation: each visited node takes the label
// with the greatest weighted vote among its neighbours, ties going to the
// label the vote table enumerates first.
#include <algorithm>
#include <bit>
#include <cmath>

#include "debug_assert.hpp"
#include "huge_pages.hpp"
#include "phases.hpp"

namespace mrvk {
namespace {

// The graph's lists copied in visiting order: list i belongs to the i-th node
// of the sweep (its entries still name neighbours by node index). A sweep
// then reads lists, entries and votes front to back instead of jumping
// through memory node by node.
struct Sweep_Layout {
    std::vector<std::size_t> offsets;
    std::vector<std::int32_t> targets;
    /// The vote of each entry: log(e + strength of the voter) times the edge
    /// weight, rounded once. Both factors are fixed for the whole call.
    std::vector<double> votes;
};

Sweep_Layout sweep_layout(const MRVK_Core& graph, const std::vector<std::int32_t>& sweep_order) {
    const std::size_t node_total = sweep_order.size();
    const double e = std::exp(1.0);
    // Both are read at random, once per entry and once per node.
    std::vector<double> vote_scale;
    reserve_huge_pages(vote_scale, node_total);
    for (std::size_t x = 0; x < node_total; ++x) vote_scale.push_back(std::log(e + graph.strength[x]));
    std::vector<std::int32_t> place;
    resize_on_huge_pages(place, node_total);
    for (std::size_t i = 0; i < node_total; ++i) place[static_cast<std::size_t>(sweep_order[i])] = static_cast<std::int32_t>(i);

    Sweep_Layout layout;
    resize_on_huge_pages(layout.offsets, node_total + 1);
    std::size_t at = 0;
    for (std::size_t i = 0; i < node_total; ++i) {
        layout.offsets[i] = at;
        at += static_cast<std::size_t>(graph.degree[static_cast<std::size_t>(sweep_order[i])]);
    }
    layout.offsets[node_total] = at;
    // Walk the graph in its own order, where neighbouring lists tend to name
    // nearby nodes, and write each list to its place in the sweep: a random
    // place, so the layout asks for huge pages too.
    resize_on_huge_pages(layout.targets, at);
    resize_on_huge_pages(layout.votes, at);
    // The scale of a voter is read at random; reading it this many entries
    // ahead lets the cache misses overlap.
    constexpr std::size_t ahead = 32;
    const std::size_t prefetch_end = at > ahead ? at - ahead : 0;
    for (std::size_t u = 0; u < node_total; ++u) {
        std::size_t to = layout.offsets[static_cast<std::size_t>(place[u])];
        const auto x = static_cast<std::int32_t>(u);
        for (std::size_t k = graph.adjacency.begin_of(x); k < graph.adjacency.end_of(x); ++k, ++to) {
            if (k < prefetch_end) {
                __builtin_prefetch(&vote_scale[static_cast<std::size_t>(graph.adjacency.targets[k + ahead])]);
            }
            const auto h = static_cast<std::size_t>(graph.adjacency.targets[k]);
            layout.targets[to] = static_cast<std::int32_t>(h);
            layout.votes[to] = vote_scale[h] * graph.edge_weight[k];
        }
    }
    return layout;
}

// Per-call scratch space of choose_label(), sized once: the running totals of
// one neighbourhood's labels in a small open-addressing table that stays in
// cache, and the order in which the labels first occurred. Each visit gets a
// new stamp, so the table never needs clearing.
class Vote_Tally {
public:
    explicit Vote_Tally(std::size_t max_degree)
        : slots_(std::bit_ceil(std::max<std::size_t>(16, 2 * max_degree))), first_seen_(max_degree) {}

    void start(std::size_t degree) {
        if (++stamp_ == 0) {  // stamps wrapped: forget every slot once
            std::fill(slots_.begin(), slots_.end(), Slot{});
            stamp_ = 1;
        }
        mask_ = std::bit_ceil(std::max<std::size_t>(16, 2 * degree)) - 1;
        distinct_ = 0;
    }

    /// Adds `vote` to the total of `label`, which starts at 0.0 on first sight.
    void add(std::int32_t label, double vote) {
        auto h = static_cast<std::uint32_t>(label) * 0x9e3779b1U;
        h ^= h >> 16;
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.stamp != stamp_) {
                slot = {0.0, label, stamp_};
                first_seen_[distinct_++] = static_cast<std::uint32_t>(i);
                slot.score = slot.score + vote;
                return;
            }
            if (slot.label == label) {
                slot.score = slot.score + vote;
                return;
            }
        }
    }

    std::size_t distinct() const noexcept { return distinct_; }
    /// The i-th distinct label in order of first occurrence, and its total.
    std::int32_t label(std::size_t i) const noexcept { return slots_[first_seen_[i]].label; }
    double score(std::size_t i) const noexcept { return slots_[first_seen_[i]].score; }

    /// Of the labels whose total is `best_score`, the one that a vote table
    /// filled in list order enumerates first. That order depends only on the
    /// sequence of distinct labels inserted, so inserting them once each, in
    /// order of first occurrence, rebuilds it exactly.
    std::int32_t first_in_table_order(double best_score) {
        score_table_.clear();
        for (std::size_t i = 0; i < distinct_; ++i) score_table_.get_or_insert(label(i)) = score(i);
        for (const auto& entry : score_table_) {
            if (entry.value == best_score) return entry.key;
        }
        MRVK_ASSERT(false);
        return -1;
    }

private:
    struct Slot {
        double score = 0.0;
        std::int32_t label = 0;
        std::uint32_t stamp = 0;
    };
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> first_seen_;
    Bucket_List_Map<double> score_table_;  // reused for every tie, so it allocates only while it grows
    std::size_t mask_ = 0;
    std::size_t distinct_ = 0;
    std::uint32_t stamp_ = 0;
};

// The label with the greatest total vote over entries [begin, end); among
// equal totals, the one that a vote table filled in list order enumerates
// first. The totals do not depend on the table, and its order depends only on
// the sequence of distinct labels inserted, so the table is built only when
// the greatest total is shared.
std::int32_t choose_label(const std::int32_t* targets, const double* votes, std::size_t begin, std::size_t end,
                          const std::vector<std::int32_t>& labels, Vote_Tally& tally) {
    // Most neighbourhoods agree on one label once propagation settles, and
    // then that label wins whatever the votes: every vote is positive.
    const std::int32_t first = labels[static_cast<std::size_t>(targets[begin])];
    std::size_t k = begin + 1;
    while (k < end && labels[static_cast<std::size_t>(targets[k])] == first) ++k;
    if (k == end) return first;

    tally.start(end - begin);
    for (k = begin; k < end; ++k) tally.add(labels[static_cast<std::size_t>(targets[k])], votes[k]);
    double best_score = -1.0;
    std::size_t best_count = 0;
    std::int32_t best_label = -1;
    for (std::size_t i = 0; i < tally.distinct(); ++i) {
        const double score = tally.score(i);
        if (score > best_score) {
            best_score = score;
            best_label = tally.label(i);
            best_count = 1;
        } else if (score == best_score) {
            ++best_count;
        }
    }
    if (best_count == 1) return best_label;

    // A tie: the first of the best in the table's enumeration order wins.
    return tally.first_in_table_order(best_score);
}

}  // namespace

std::int32_t propagate_labels(const MRVK_Core& graph, std::vector<std::int32_t>& labels,
                              const std::vector<std::int32_t>& sweep_order, std::int32_t max_iter) {
    if (max_iter <= 0) return 0;
    const std::size_t node_total = sweep_order.size();
    MRVK_ASSERT(node_total == labels.size() && node_total == graph.strength.size());
    const Sweep_Layout layout = sweep_layout(graph, sweep_order);
    const std::int32_t* targets = layout.targets.data();

    // A node's choice depends only on its neighbours' labels. A node none of
    // whose neighbours changed since its last visit would choose its current
    // label again, so it is skipped: same labels, same sweeps, less work.
    // A change marks every node in the changed node's list, which by symmetry
    // are the nodes whose lists hold it (itself, through a self-loop).
    std::vector<std::uint8_t> stale;
    reserve_huge_pages(stale, node_total);
    stale.assign(node_total, 1);
    Vote_Tally tally(static_cast<std::size_t>(*std::max_element(graph.degree.begin(), graph.degree.end())));

    // The next node's neighbour labels are fetched while this node is
    // tallied, when that node will be visited at all.
    const auto prefetch_labels_of_next = [&](std::size_t i) {
        if (i + 1 == node_total || !stale[static_cast<std::size_t>(sweep_order[i + 1])]) return;
        for (std::size_t k = layout.offsets[i + 1]; k < layout.offsets[i + 2]; ++k) {
            __builtin_prefetch(&labels[static_cast<std::size_t>(targets[k])]);
        }
    };

    std::int32_t sweeps = 0;
    while (sweeps < max_iter) {
        ++sweeps;
        bool changed = false;
        for (std::size_t i = 0; i < node_total; ++i) {
            const auto u = static_cast<std::size_t>(sweep_order[i]);
            if (!stale[u]) continue;
            stale[u] = 0;
            const std::size_t begin = layout.offsets[i];
            const std::size_t end = layout.offsets[i + 1];
            prefetch_labels_of_next(i);
            if (begin == end) continue;
            const std::int32_t chosen = choose_label(targets, layout.votes.data(), begin, end, labels, tally);
            if (chosen != labels[u]) {
                labels[u] = chosen;
                changed = true;
                for (std::size_t k = begin; k < end; ++k) stale[static_cast<std::size_t>(targets[k])] = 1;
            }
        }
        if (!changed) break;
    }
    return sweeps;
}

}  // namespace mrvk
