// Weighted asynchronous label propagation: each visited node takes the label
// with the greatest weighted vote among its neighbours, ties going to the
// label the vote table enumerates first.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>

#include "debug_assert.hpp"
#include "huge_pages.hpp"
#include "phases.hpp"

namespace mrvk {
namespace {

// The graph's lists copied in visiting order: list i belongs to the i-th node
// of the sweep. A sweep then reads lists, entries and votes front to back
// instead of jumping through memory node by node.
struct Sweep_Layout {
    /// Entries offsets[i] .. offsets[i + 1] are the list of the i-th node.
    /// There are at most 2 * (2^31 - 1) entries, so 32 bits hold every offset.
    std::vector<std::uint32_t> offsets;
    /// Each entry's neighbour, by node index until the sweep renumbers the
    /// nodes, by the node's new number after that.
    std::unique_ptr<std::int32_t[]> targets;
    /// The vote of each entry: log(e + strength of the voter) times the edge
    /// weight, rounded once. Both factors are fixed for the whole call.
    std::unique_ptr<double[]> votes;
};

// Asks for every cache line of array[begin, end) ahead of its use.
template <class T>
void prefetch_lines(const T* array, std::size_t begin, std::size_t end) {
    constexpr std::uintptr_t line = 64;
    if (begin == end) return;
    auto at = reinterpret_cast<std::uintptr_t>(array + begin) & ~(line - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(array + end - 1);
    for (; at <= last; at += line) __builtin_prefetch(reinterpret_cast<const void*>(at));
}

Sweep_Layout sweep_layout(const Scored_Graph& graph, const std::vector<std::int32_t>& sweep_order) {
    const std::size_t node_total = sweep_order.size();
    const double e = std::exp(1.0);
    // Read at random, once per entry.
    std::vector<double> vote_scale;
    reserve_huge_pages(vote_scale, node_total);
    for (std::size_t x = 0; x < node_total; ++x) vote_scale.push_back(std::log(e + graph.strength[x]));

    const Adjacency_Lists& adjacency = graph.adjacency;
    Sweep_Layout layout;
    resize_on_huge_pages(layout.offsets, node_total + 1);
    std::size_t at = 0;
    for (std::size_t i = 0; i < node_total; ++i) {
        layout.offsets[i] = static_cast<std::uint32_t>(at);
        at += static_cast<std::size_t>(graph.degree[static_cast<std::size_t>(sweep_order[i])]);
    }
    MRVK_ASSERT(at <= UINT32_MAX);
    layout.offsets[node_total] = static_cast<std::uint32_t>(at);
    layout.targets = overwrite_on_huge_pages<std::int32_t>(at);
    layout.votes = overwrite_on_huge_pages<double>(at);

    // Filled front to back; each list is read from its place in the graph.
    // For a node some visits ahead its list bounds are fetched first, then
    // its entries and weights, and, closer still, the scales of its entries.
    constexpr std::size_t bounds_ahead = 16;
    constexpr std::size_t lists_ahead = 8;
    constexpr std::size_t scales_ahead = 2;
    for (std::size_t i = 0; i < node_total; ++i) {
        if (i + bounds_ahead < node_total) {
            __builtin_prefetch(&adjacency.offsets[static_cast<std::size_t>(sweep_order[i + bounds_ahead])]);
        }
        if (i + lists_ahead < node_total) {
            const std::int32_t x = sweep_order[i + lists_ahead];
            prefetch_lines(adjacency.targets.data(), adjacency.begin_of(x), adjacency.end_of(x));
            prefetch_lines(graph.edge_weight.data(), adjacency.begin_of(x), adjacency.end_of(x));
        }
        if (i + scales_ahead < node_total) {
            const std::int32_t x = sweep_order[i + scales_ahead];
            for (std::size_t k = adjacency.begin_of(x); k < adjacency.end_of(x); ++k) {
                __builtin_prefetch(&vote_scale[static_cast<std::size_t>(adjacency.targets[k])]);
            }
        }
        const std::int32_t x = sweep_order[i];
        std::size_t to = layout.offsets[i];
        for (std::size_t k = adjacency.begin_of(x); k < adjacency.end_of(x); ++k, ++to) {
            const auto h = static_cast<std::size_t>(adjacency.targets[k]);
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
                          const std::int32_t* labels, Vote_Tally& tally) {
    // Most neighbourhoods agree on one label once propagation settles, and
    // then that label wins whatever the votes: every vote is positive.
    const std::int32_t first = labels[targets[begin]];
    std::size_t k = begin + 1;
    while (k < end && labels[targets[k]] == first) ++k;
    if (k == end) return first;

    tally.start(end - begin);
    for (k = begin; k < end; ++k) tally.add(labels[targets[k]], votes[k]);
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

// The state of a propagation run, indexed by the sweep's own numbers of the
// nodes: node indices at first, the numbers of a renumbering after that.
struct Sweep_State {
    const Sweep_Layout& layout;
    /// visit[i]: the number of the i-th node in visiting order.
    const std::int32_t* visit;
    std::int32_t* labels;
    /// A node's choice depends only on its neighbours' labels. A node none of
    /// whose neighbours changed since its last visit would choose its current
    /// label again, so it is skipped: same labels, same sweeps, less work.
    /// A change marks every node in the changed node's list, which by
    /// symmetry are the nodes whose lists hold it (itself, through a
    /// self-loop).
    std::uint8_t* stale;
    Vote_Tally& tally;
};

// One sweep over every node in visiting order; whether any label changed.
bool sweep(const Sweep_State& s, std::size_t node_total) {
    const std::int32_t* targets = s.layout.targets.get();
    const double* votes = s.layout.votes.get();
    const std::uint32_t* offsets = s.layout.offsets.data();
    // Whether a node is visited at all is read at random; it is fetched this
    // many visits ahead. The next node's neighbour labels are fetched while
    // this node is tallied, when that node will be visited.
    constexpr std::size_t stale_ahead = 16;
    bool changed = false;
    for (std::size_t i = 0; i < node_total; ++i) {
        if (i + stale_ahead < node_total) __builtin_prefetch(&s.stale[static_cast<std::size_t>(s.visit[i + stale_ahead])]);
        if (i + 1 < node_total && s.stale[static_cast<std::size_t>(s.visit[i + 1])]) {
            for (std::size_t k = offsets[i + 1]; k < offsets[i + 2]; ++k) __builtin_prefetch(&s.labels[targets[k]]);
        }
        const auto u = static_cast<std::size_t>(s.visit[i]);
        if (!s.stale[u]) continue;
        s.stale[u] = 0;
        const std::size_t begin = offsets[i];
        const std::size_t end = offsets[i + 1];
        if (begin == end) continue;
        const std::int32_t chosen = choose_label(targets, votes, begin, end, s.labels, s.tally);
        if (chosen != s.labels[u]) {
            s.labels[u] = chosen;
            changed = true;
            for (std::size_t k = begin; k < end; ++k) s.stale[static_cast<std::size_t>(targets[k])] = 1;
        }
    }
    return changed;
}

// Further sweeps, counted on from `sweeps`, until one changes nothing or
// `max_iter` have run; returns the new count.
std::int32_t sweep_until_settled(const Sweep_State& s, std::size_t node_total, std::int32_t sweeps,
                                 std::int32_t max_iter) {
    while (sweeps < max_iter) {
        ++sweeps;
        if (!sweep(s, node_total)) break;
    }
    return sweeps;
}

// New numbers of the nodes under which the nodes of one label are
// consecutive (in visiting order among themselves). Once the first sweep has
// merged the seeds, most of a node's neighbours share its label, so their
// labels then lie in a few cache lines instead of one line each.
// Requires labels in [0, n).
std::vector<std::int32_t> numbers_by_label(const std::vector<std::int32_t>& labels,
                                           const std::vector<std::int32_t>& sweep_order) {
    const std::size_t node_total = labels.size();
    std::vector<std::int32_t> next;  // per label: the next number it hands out
    resize_on_huge_pages(next, node_total + 1);
    for (const std::int32_t label : labels) ++next[static_cast<std::size_t>(label) + 1];
    for (std::size_t l = 0; l < node_total; ++l) next[l + 1] += next[l];
    std::vector<std::int32_t> number;
    resize_on_huge_pages(number, node_total);
    for (const std::int32_t u : sweep_order) {
        number[static_cast<std::size_t>(u)] = next[static_cast<std::size_t>(labels[static_cast<std::size_t>(u)])]++;
    }
    return number;
}

}  // namespace

std::int32_t propagate_labels(const Scored_Graph& graph, std::vector<std::int32_t>& labels,
                              const std::vector<std::int32_t>& sweep_order, std::int32_t max_iter) {
    if (max_iter <= 0) return 0;
    const std::size_t node_total = sweep_order.size();
    MRVK_ASSERT(node_total == labels.size() && node_total == graph.strength.size());
    Sweep_Layout layout = sweep_layout(graph, sweep_order);
    std::vector<std::uint8_t> stale;
    reserve_huge_pages(stale, node_total);
    stale.assign(node_total, 1);
    Vote_Tally tally(static_cast<std::size_t>(*std::max_element(graph.degree.begin(), graph.degree.end())));

    // The first sweep runs on node indices.
    if (!sweep({layout, sweep_order.data(), labels.data(), stale.data(), tally}, node_total) || max_iter == 1) {
        return 1;
    }
    const auto node_index = [node_total](std::int32_t label) {
        return label >= 0 && static_cast<std::size_t>(label) < node_total;
    };
    if (!std::all_of(labels.begin(), labels.end(), node_index)) {
        // Labels that are not node indices cannot key the renumbering.
        return sweep_until_settled({layout, sweep_order.data(), labels.data(), stale.data(), tally}, node_total, 1,
                                   max_iter);
    }

    // The later sweeps run on numbers that keep each label's nodes together.
    // Only the places change: the labels, the visiting order and every vote
    // stay the same.
    const std::vector<std::int32_t> number = numbers_by_label(labels, sweep_order);
    constexpr std::size_t ahead = 32;  // entries whose number is read at random in flight
    const std::size_t entries = layout.offsets.back();
    for (std::size_t k = 0; k < entries; ++k) {
        if (k + ahead < entries) __builtin_prefetch(&number[static_cast<std::size_t>(layout.targets[k + ahead])]);
        layout.targets[k] = number[static_cast<std::size_t>(layout.targets[k])];
    }
    std::vector<std::uint8_t> numbered_stale;
    resize_on_huge_pages(numbered_stale, node_total);
    for (std::size_t u = 0; u < node_total; ++u) numbered_stale[static_cast<std::size_t>(number[u])] = stale[u];
    std::vector<std::uint8_t>().swap(stale);
    std::vector<std::int32_t> numbered_labels;
    resize_on_huge_pages(numbered_labels, node_total);
    for (std::size_t u = 0; u < node_total; ++u) numbered_labels[static_cast<std::size_t>(number[u])] = labels[u];
    std::vector<std::int32_t> visit;
    resize_on_huge_pages(visit, node_total);
    for (std::size_t i = 0; i < node_total; ++i) visit[i] = number[static_cast<std::size_t>(sweep_order[i])];

    const std::int32_t sweeps = sweep_until_settled(
        {layout, visit.data(), numbered_labels.data(), numbered_stale.data(), tally}, node_total, 1, max_iter);
    for (std::size_t u = 0; u < node_total; ++u) labels[u] = numbered_labels[static_cast<std::size_t>(number[u])];
    return sweeps;
}

}  // namespace mrvk
