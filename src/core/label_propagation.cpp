// Weighted asynchronous label propagation: each visited node takes the label
// with the greatest weighted vote among its neighbours, ties going to the
// label the vote table enumerates first.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "debug_assert.hpp"
#include "huge_pages.hpp"
#include "node_sort.hpp"
#include "page_release.hpp"
#include "parallel.hpp"
#include "phases.hpp"
#include "worker_team.hpp"

namespace mrvk {
namespace {

// The graph's lists copied in visiting order: list i belongs to the i-th node
// of the sweep. A sweep then reads lists, entries and votes front to back
// instead of jumping through memory node by node.
struct Sweep_Layout {
    /// Entries offsets[i] .. offsets[i + 1] are the list of the i-th node.
    /// There are at most 2 * (2^31 - 1) entries, so 32 bits hold every offset.
    std::vector<std::uint32_t> offsets;
    /// Each entry's neighbour: its node index, or its place in the visiting
    /// order, until the sweep renumbers the nodes by label; its new number
    /// after that.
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

// Exclusive prefix sums of per-slice totals, in slice order.
std::vector<std::size_t> slice_starts(const std::vector<std::size_t>& totals) {
    std::vector<std::size_t> starts(totals.size());
    std::size_t at = 0;
    for (std::size_t s = 0; s < totals.size(); ++s) starts[s] = std::exchange(at, at + totals[s]);
    return starts;
}

// What an entry needs of its target, read at random once per entry: the
// target's vote scale, and its place in the visiting order when the sweep
// starts on places (one line holds both).
struct Scale_Of_Node {
    double vote_scale;
};
struct Scale_And_Place {
    double vote_scale;
    std::uint32_t place;
};
std::int32_t target_number(const Scale_Of_Node&, std::size_t node) { return static_cast<std::int32_t>(node); }
std::int32_t target_number(const Scale_And_Place& of, std::size_t) { return static_cast<std::int32_t>(of.place); }

// Copies the lists in visiting order; each slice of the order places its
// lists from slice_start on.
template <class Target>
void copy_lists(Sweep_Layout& layout, const Scored_Graph& graph, const std::vector<std::int32_t>& sweep_order,
                const std::vector<std::size_t>& slice_start, const Target* target, const Run_Control& control) {
    const std::size_t node_total = sweep_order.size();
    const Adjacency_Lists& adjacency = graph.adjacency;
    // Filled front to back within a slice; each list is read from its place
    // in the graph. For a node some visits ahead its list bounds are fetched
    // first, then its entries and weights, and, closer still, what its
    // entries need of their targets.
    constexpr std::size_t bounds_ahead = 16;
    constexpr std::size_t lists_ahead = 8;
    constexpr std::size_t targets_ahead = 2;
    for_each_slice(control, Phase::propagation, node_total, node_grain, [&](std::size_t s, std::size_t first,
                                                                            std::size_t last) {
        std::size_t to = slice_start[s];
        for (std::size_t i = first; i < last; ++i) {
            if (i + bounds_ahead < node_total) {
                __builtin_prefetch(&adjacency.offsets[static_cast<std::size_t>(sweep_order[i + bounds_ahead])]);
            }
            if (i + lists_ahead < node_total) {
                const std::int32_t x = sweep_order[i + lists_ahead];
                prefetch_lines(adjacency.targets.data(), adjacency.begin_of(x), adjacency.end_of(x));
                prefetch_lines(graph.edge_weight.data(), adjacency.begin_of(x), adjacency.end_of(x));
            }
            if (i + targets_ahead < node_total) {
                const std::int32_t x = sweep_order[i + targets_ahead];
                for (std::size_t k = adjacency.begin_of(x); k < adjacency.end_of(x); ++k) {
                    __builtin_prefetch(&target[static_cast<std::size_t>(adjacency.targets[k])]);
                }
            }
            const std::int32_t x = sweep_order[i];
            layout.offsets[i] = static_cast<std::uint32_t>(to);
            for (std::size_t k = adjacency.begin_of(x); k < adjacency.end_of(x); ++k, ++to) {
                const auto h = static_cast<std::size_t>(adjacency.targets[k]);
                layout.targets[to] = target_number(target[h], h);
                layout.votes[to] = target[h].vote_scale * graph.edge_weight[k];
            }
        }
    });
}

// The layout, with targets by node index, or by place in the visiting order
// when `by_place`.
Sweep_Layout sweep_layout(const Scored_Graph& graph, const std::vector<std::int32_t>& sweep_order, bool by_place,
                          const Run_Control& control) {
    const std::size_t node_total = sweep_order.size();
    const double e = std::exp(1.0);
    // Each slice of the visiting order places its lists after those of the
    // slices before it.
    const auto degree_in_order = [&](std::size_t i) {
        return static_cast<std::size_t>(graph.degree[static_cast<std::size_t>(sweep_order[i])]);
    };
    std::vector<std::size_t> slice_entries(slice_count(node_total, node_grain));
    for_each_slice(control, Phase::propagation, node_total, node_grain,
                   [&](std::size_t s, std::size_t first, std::size_t last) {
                       std::size_t entries = 0;
                       for (std::size_t i = first; i < last; ++i) entries += degree_in_order(i);
                       slice_entries[s] = entries;
                   });
    const std::vector<std::size_t> slice_start = slice_starts(slice_entries);
    const std::size_t entry_total = slice_start.empty() ? 0 : slice_start.back() + slice_entries.back();
    MRVK_ASSERT(entry_total <= UINT32_MAX);

    Sweep_Layout layout;
    resize_on_huge_pages(layout.offsets, node_total + 1);
    layout.offsets[node_total] = static_cast<std::uint32_t>(entry_total);
    layout.targets = std::make_unique_for_overwrite<std::int32_t[]>(entry_total);
    layout.votes = std::make_unique_for_overwrite<double[]>(entry_total);

    const auto fill = [&]<class Target>(Target* target) {
        for_each_slice(control, Phase::propagation, node_total, node_grain,
                       [&](std::size_t, std::size_t first, std::size_t last) {
                           for (std::size_t x = first; x < last; ++x) {
                               target[x].vote_scale = std::log(e + graph.strength[x]);
                           }
                       });
        if constexpr (std::is_same_v<Target, Scale_And_Place>) {
            for_each_slice(control, Phase::propagation, node_total, node_grain,
                           [&](std::size_t, std::size_t first, std::size_t last) {
                               for (std::size_t i = first; i < last; ++i) {
                                   target[static_cast<std::size_t>(sweep_order[i])].place =
                                       static_cast<std::uint32_t>(i);
                               }
                           });
        }
        copy_lists(layout, graph, sweep_order, slice_start, target, control);
    };
    if (by_place) {
        fill(overwrite_on_huge_pages<Scale_And_Place>(node_total).get());
    } else {
        fill(overwrite_on_huge_pages<Scale_Of_Node>(node_total).get());
    }
    return layout;
}

// Per-call scratch space of choose_label(), sized once: the running totals of
// one neighbourhood's labels in a small open-addressing table that stays in
// cache, and the order in which the labels first occurred. Each visit gets a
// new stamp, so the table never needs clearing.
class alignas(64) Vote_Tally {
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

    /// The longest list the tally can take.
    std::size_t capacity() const noexcept { return first_seen_.size(); }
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

// How choose_label reads the labels: plainly, or as relaxed atomic loads
// where another thread may write some of them meanwhile (a choice that read
// such a label is made again later, so only the read must be well defined).
struct Plain_Labels {
    static std::int32_t at(const std::int32_t* labels, std::int32_t node) noexcept { return labels[node]; }
};
struct Shared_Labels {
    static std::int32_t at(const std::int32_t* labels, std::int32_t node) noexcept {
        return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(labels[node])).load(std::memory_order_relaxed);
    }
};

// The label with the greatest total vote over entries [begin, end); among
// equal totals, the one that a vote table filled in list order enumerates
// first. The totals do not depend on the table, and its order depends only on
// the sequence of distinct labels inserted, so the table is built only when
// the greatest total is shared.
//
// Given `lead`, it also tells by how much the choice won: the winner's total
// less the greatest other total (0.0 for a tie; a label absent from the list
// totals 0.0), and the sum of all the totals; or `sole_label` as the margin
// when every entry carries the winner (the margin is then its total, the
// sum of all votes in list order, left uncounted).
struct Lead {
    double margin;
    double total;
};
constexpr double sole_label = -1.0;
template <class Labels = Plain_Labels, bool with_lead = false>
std::int32_t choose_label(const std::int32_t* targets, const double* votes, std::size_t begin, std::size_t end,
                          const std::int32_t* labels, Vote_Tally& tally, Lead* lead = nullptr) {
    // Most neighbourhoods agree on one label once propagation settles, and
    // then that label wins whatever the votes: every vote is positive.
    const std::int32_t first = Labels::at(labels, targets[begin]);
    std::size_t k = begin + 1;
    while (k < end && Labels::at(labels, targets[k]) == first) ++k;
    if (k == end) {
        if constexpr (with_lead) lead->margin = sole_label;
        return first;
    }

    tally.start(end - begin);
    for (k = begin; k < end; ++k) tally.add(Labels::at(labels, targets[k]), votes[k]);
    double best_score = -1.0;
    double total = 0.0;
    double runner_up = 0.0;
    std::size_t best_count = 0;
    std::int32_t best_label = -1;
    for (std::size_t i = 0; i < tally.distinct(); ++i) {
        const double score = tally.score(i);
        if constexpr (with_lead) total = total + score;
        if (score > best_score) {
            if constexpr (with_lead) runner_up = std::max(runner_up, best_score);
            best_score = score;
            best_label = tally.label(i);
            best_count = 1;
        } else {
            if constexpr (with_lead) runner_up = std::max(runner_up, score);
            if (score == best_score) ++best_count;
        }
    }
    if constexpr (with_lead) *lead = {best_score - runner_up, total};
    if (best_count == 1) return best_label;

    // A tie: the first of the best in the table's enumeration order wins.
    return tally.first_in_table_order(best_score);
}

// The state of a propagation run, indexed by the sweep's own numbers of the
// nodes: node indices or their places in the visiting order at first, the
// numbers of a renumbering after that.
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
    /// Where the target of each entry stands in the visiting order; for
    /// threaded sweeps only.
    const std::uint32_t* target_place = nullptr;
};

// A few milliseconds at most between two reports of a sweep, and a check per
// run of visits rather than per visit.
constexpr std::size_t visits_between_checks = std::size_t{1} << 14;

// Visits the nodes at places [first, last) of the visiting order, one after
// the other on the calling thread, adding what it did to `stats`.
void visit_in_order(const Sweep_State& s, std::size_t first, std::size_t last, std::size_t node_total,
                    Sweep_Stats& stats) {
    const std::int32_t* targets = s.layout.targets.get();
    const double* votes = s.layout.votes.get();
    const std::uint32_t* offsets = s.layout.offsets.data();
    // Whether a node is visited at all is read at random; it is fetched this
    // many visits ahead. The neighbour labels of a node a few visits ahead
    // are fetched while this node is tallied, when that node will be
    // visited: one visit ahead is too close once the labels outgrow the
    // cache.
    constexpr std::size_t stale_ahead = 16;
    constexpr std::size_t labels_ahead = 3;
    for (std::size_t i = first; i < last; ++i) {
        if (i + stale_ahead < node_total) {
            __builtin_prefetch(&s.stale[static_cast<std::size_t>(s.visit[i + stale_ahead])]);
        }
        if (i + labels_ahead < node_total && s.stale[static_cast<std::size_t>(s.visit[i + labels_ahead])]) {
            for (std::size_t k = offsets[i + labels_ahead]; k < offsets[i + labels_ahead + 1]; ++k) {
                __builtin_prefetch(&s.labels[targets[k]]);
            }
        }
        const auto u = static_cast<std::size_t>(s.visit[i]);
        if (!s.stale[u]) continue;
        s.stale[u] = 0;
        ++stats.visited;
        const std::size_t begin = offsets[i];
        const std::size_t end = offsets[i + 1];
        if (begin == end) continue;
        const std::int32_t chosen = choose_label(targets, votes, begin, end, s.labels, s.tally);
        if (chosen != s.labels[u]) {
            s.labels[u] = chosen;
            ++stats.changed;
            for (std::size_t k = begin; k < end; ++k) s.stale[static_cast<std::size_t>(targets[k])] = 1;
        }
    }
}

// One sweep over every node in visiting order on the calling thread.
// Reports to control.check between runs of visits.
Sweep_Stats serial_sweep(const Sweep_State& s, std::size_t node_total, const Run_Control& control) {
    Sweep_Stats stats;
    for (std::size_t run = 0; run < node_total; run += visits_between_checks) {
        const std::size_t run_end = std::min(node_total, run + visits_between_checks);
        visit_in_order(s, run, run_end, node_total, stats);
        control.check({Phase::propagation, run_end, node_total});
    }
    return stats;
}

// What the first, parallel pass over a block found at each of its places.
enum class Verdict : std::uint8_t {
    skipped,   // not stale when the block was chosen
    kept,      // visited; chooses its current label (or has no list)
    moved,     // visited; chooses another label, held in the block's choices
    deferred,  // visited; too busy for a helper's tally, chosen in order
};

// Sweeps cut into blocks of the visiting order, on a team of threads, with
// the labels and marks of the serial sweep. Two steps per block, each
// overlapping a step of the next or the previous block:
//  1. Choosing at once: the team visits the block's stale nodes from the
//     labels as they stand, clears their marks and notes each node's choice;
//     labels do not change. For a node that would move it also notes the
//     places of its neighbours after it, up to two blocks on.
//  2. The walk: the calling thread walks the block in order and applies the
//     choices. A node reached by a change at an earlier place in its own
//     block or in the block before it (the serial sweep would find it
//     marked) is visited, stale or not, and chooses again from the current
//     labels; those reaches are kept by place, on the calling thread. A
//     change marks its neighbours in the block after next itself.
// The team chooses block b + 1 while the calling thread walks block b, then
// the calling thread joins the team. A label the walk writes meanwhile may
// have been read by the team, but only by nodes its change reaches, which
// are chosen again; the others read only labels that no thread writes
// during the round. In the same round the team marks the neighbours of block
// b - 1's changes that lie before the change or past block b + 1: nodes no
// member of the round reads the marks of. Each round is shared out in small
// pieces, so a helper that comes late (on a busy machine) is not waited for.
// A node is thus visited when, and chooses from the labels that, the serial
// sweep visits it with, and the marks after a sweep are the serial marks:
// a change marks a neighbour that comes later in the sweep only for the
// neighbour's visit in the same sweep, which clears it.
class Threaded_Sweeps {
public:
    Threaded_Sweeps(Worker_Team& team, std::size_t max_degree, std::size_t fixed_block)
        : team_(team), fixed_block_(fixed_block), block_(fixed_block != 0 ? fixed_block : first_block) {
        // The helpers' tallies are kept small; the few busier nodes are
        // chosen by the calling thread in the walk.
        constexpr std::size_t helper_degree = std::size_t{1} << 14;
        helper_tallies_.reserve(team.size() - 1);
        for (std::size_t t = 1; t < team.size(); ++t) helper_tallies_.emplace_back(std::min(max_degree, helper_degree));
        const std::size_t most = fixed_block_ != 0 ? fixed_block_ : max_block;
        for (Block_Choices& set : choices_) {
            set.choices.resize(most);
            set.verdicts.resize(most);
            set.leads.resize(most);
            set.nearby_at.resize(most);
            set.nearby.resize(team.size());
        }
    }

    // Whether a sweep is worth the team, from what the sweep before it did
    // (none before the first). Every sweep reads all marks; when only a few
    // nodes are stale, one thread reading them is as quick as the team
    // reading them and the calling thread walking all blocks after it.
    bool worth_threads(const Sweep_Stats* last, std::size_t node_total) const {
        if (fixed_block_ != 0) return true;
        return node_total >= 4 * min_block && (last == nullptr || last->visited * 8 >= node_total);
    }

    // One sweep; `last` is the sweep before it (none before the first).
    Sweep_Stats sweep(const Sweep_State& s, std::size_t node_total, const Run_Control& control,
                      const Sweep_Stats* last_sweep) {
        change_share_ = last_sweep == nullptr
                            ? 0.5
                            : static_cast<double>(last_sweep->changed) / static_cast<double>(std::max<std::size_t>(node_total, 1));
        size_blocks(s, node_total);
        // Reaches are all cleared by the walks of a whole sweep.
        if (reached_.size() != node_total) reached_.assign(node_total, 0);
        // Changes are unmarked as their block's list is cleared.
        if (changed_.size() != node_total) {
            changed_.assign(node_total, 0);
            was_.resize(node_total);
        }
        ends_.clear();
        for (std::vector<std::uint32_t>& list : changes_) list.clear();
        Sweep_Stats stats;
        end_of(s, 2, node_total);
        next_place_.store(0, std::memory_order_relaxed);
        team_.run_beside([&](std::size_t member) { choose_at_once(s, member, 0); }, [] {});
        std::size_t b = 0;
        for (;; ++b) {
            const std::size_t first = begin_of(s, b, node_total);
            const std::size_t last = end_of(s, b, node_total);
            const std::size_t again_end = end_of(s, b + 1, node_total);
            const std::size_t reach_end = end_of(s, b + 2, node_total);
            end_of(s, b + 3, node_total);  // the reach of the block chosen meanwhile
            const bool more = last < node_total;
            // Block b - 1's changes, marked by the team in this round.
            std::vector<std::uint32_t>& earlier = changes_[(b + 1) % 2];
            Sweep_Stats block;
            double walk_seconds = 0.0;
            const auto start = std::chrono::steady_clock::now();
            const auto walk_block = [&] {
                block = walk(s, b, b == 0 ? 0 : begin_of(s, b - 1, node_total), first, last, again_end, reach_end);
                walk_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            };
            if (more || !earlier.empty()) {
                std::atomic<std::size_t> next_mark{0};
                next_place_.store(0, std::memory_order_relaxed);
                team_.run_beside(
                    [&](std::size_t member) {
                        mark_some(s, earlier, next_mark, again_end);
                        if (more) choose_at_once(s, member, b + 1);
                    },
                    walk_block);
            } else {
                walk_block();
            }
            unmark(earlier);
            stats.walk_seconds += walk_seconds;
            stats.team_seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - walk_seconds;
            ++stats.blocks;
            stats.visited += block.visited;
            stats.changed += block.changed;
            stats.recomputed += block.recomputed;
            stats.recomputed_entries += block.recomputed_entries;
            stats.confirmed += block.confirmed;
            // The share of changes moves within a sweep too.
            change_share_ = 0.75 * change_share_ +
                            0.25 * static_cast<double>(block.changed) / static_cast<double>(last - first);
            size_blocks(s, node_total);
            // Reports where the serial sweep makes them: blocks end there.
            if (last % visits_between_checks == 0 || last == node_total) {
                control.check({Phase::propagation, last, node_total});
            }
            if (!more) break;
        }
        // The last block's marks: it has no blocks after it.
        std::vector<std::uint32_t>& last_changes = changes_[b % 2];
        std::atomic<std::size_t> next_mark{0};
        team_.run_beside([&](std::size_t) { mark_some(s, last_changes, next_mark, node_total); }, [] {});
        unmark(last_changes);
        return stats;
    }

private:
    static constexpr std::size_t min_block = 128;
    static constexpr std::size_t first_block = 2048;
    // Blocks end where the sweep reports, so none is longer than that.
    static constexpr std::size_t max_block = visits_between_checks;
    // About a millisecond of tallying for the team.
    static constexpr std::size_t max_block_entries = std::size_t{1} << 20;
    // Changes a member marks around at a time.
    static constexpr std::size_t marks_chunk = 64;

    // Where a moved node's later neighbours are listed.
    struct Nearby {
        std::uint32_t member;
        std::uint32_t begin;
        std::uint32_t end;
    };
    // One member's list of later neighbours, on cache lines of its own.
    struct alignas(64) Member_List {
        std::vector<std::uint32_t> places;
    };
    // What choosing at once found for one block, by place in the block: one
    // such set is filled while the other is walked.
    struct Block_Choices {
        std::vector<std::int32_t> choices;
        std::vector<Verdict> verdicts;
        /// Of a kept or moved node: by how much its choice won.
        std::vector<Lead> leads;
        std::vector<Nearby> nearby_at;
        std::vector<Member_List> nearby;  // per member
    };

    // Where the block that starts at `first` ends.
    std::size_t block_end(const Sweep_State& s, std::size_t first, std::size_t node_total) const {
        const std::uint32_t* offsets = s.layout.offsets.data();
        const std::size_t report = (first / visits_between_checks + 1) * visits_between_checks;
        std::size_t last = std::min({node_total, first + block_, report});
        if (fixed_block_ == 0 && last > first + 1 && offsets[last] - offsets[first] > max_block_entries) {
            // Busy nodes: cut the block at the entry budget, one node at least.
            last = static_cast<std::size_t>(
                       std::upper_bound(offsets + first + 1, offsets + last, offsets[first] + max_block_entries) -
                       offsets) - 1;
            last = std::max(first + 1, last);
        }
        return last;
    }

    // Where block b of the sweep ends (node_total for blocks past the end).
    // Blocks are cut a few ahead of their turn, at the size of that time.
    std::size_t end_of(const Sweep_State& s, std::size_t b, std::size_t node_total) {
        while (ends_.size() <= b) {
            const std::size_t from = ends_.empty() ? 0 : ends_.back();
            ends_.push_back(from == node_total ? node_total : block_end(s, from, node_total));
        }
        return ends_[b];
    }

    std::size_t begin_of(const Sweep_State& s, std::size_t b, std::size_t node_total) {
        return b == 0 ? 0 : end_of(s, b - 1, node_total);
    }

    // Marks the neighbours of the changes at `changes` that member takes,
    // except those between each change and `window_end`, which the walks
    // reach. Safe beside the walk and beside choosing the block that ends at
    // `window_end`: none of its nodes is marked here.
    void mark_some(const Sweep_State& s, const std::vector<std::uint32_t>& changes, std::atomic<std::size_t>& next,
                   std::size_t window_end) const {
        const std::int32_t* targets = s.layout.targets.get();
        const std::uint32_t* offsets = s.layout.offsets.data();
        const std::uint32_t* place = s.target_place;
        for (;;) {
            const std::size_t from = next.fetch_add(marks_chunk, std::memory_order_relaxed);
            if (from >= changes.size()) return;
            const std::size_t to = std::min(changes.size(), from + marks_chunk);
            for (std::size_t c = from; c < to; ++c) {
                const std::size_t i = changes[c];
                for (std::size_t k = offsets[i]; k < offsets[i + 1]; ++k) {
                    const std::size_t at = place[k];
                    if (at > i && at < window_end) continue;
                    std::atomic_ref<std::uint8_t>(s.stale[static_cast<std::size_t>(targets[k])])
                        .store(1, std::memory_order_relaxed);
                }
            }
        }
    }

    // Step 1 for block b, member's share; the places go to members by chunks.
    void choose_at_once(const Sweep_State& s, std::size_t member, std::size_t b) {
        const std::int32_t* targets = s.layout.targets.get();
        const double* votes = s.layout.votes.get();
        const std::uint32_t* offsets = s.layout.offsets.data();
        const std::uint32_t* place = s.target_place;
        const std::size_t first = b == 0 ? 0 : ends_[b - 1];
        const std::size_t last = ends_[b];
        const std::size_t reach_end = ends_[b + 2];
        Block_Choices& set = choices_[b % 2];
        Vote_Tally& tally = member == 0 ? s.tally : helper_tallies_[member - 1];
        std::vector<std::uint32_t>& nearby = set.nearby[member].places;
        nearby.clear();
        const std::size_t largest = helper_tallies_.empty() ? s.tally.capacity() : helper_tallies_[0].capacity();
        for (;;) {
            const std::size_t from = first + next_place_.fetch_add(chunk_, std::memory_order_relaxed);
            if (from >= last) return;
            const std::size_t to = std::min(last, from + chunk_);
            for (std::size_t i = from; i < to; ++i) {
                constexpr std::size_t stale_ahead = 8;
                if (i + stale_ahead < to) __builtin_prefetch(&s.stale[static_cast<std::size_t>(s.visit[i + stale_ahead])]);
                if (i + 1 < to && s.stale[static_cast<std::size_t>(s.visit[i + 1])]) {
                    for (std::size_t k = offsets[i + 1]; k < offsets[i + 2]; ++k) __builtin_prefetch(&s.labels[targets[k]]);
                }
                Verdict& verdict = set.verdicts[i - first];
                const auto u = static_cast<std::size_t>(s.visit[i]);
                if (!s.stale[u]) {
                    verdict = Verdict::skipped;
                    continue;
                }
                s.stale[u] = 0;
                const std::size_t begin = offsets[i];
                const std::size_t end = offsets[i + 1];
                if (begin == end) {
                    verdict = Verdict::kept;
                    continue;
                }
                if (end - begin > largest) {
                    verdict = Verdict::deferred;
                    continue;
                }
                const std::int32_t chosen =
                    choose_label<Shared_Labels, true>(targets, votes, begin, end, s.labels, tally, &set.leads[i - first]);
                if (chosen == s.labels[u]) {
                    verdict = Verdict::kept;
                    continue;
                }
                verdict = Verdict::moved;
                set.choices[i - first] = chosen;
                Nearby& at = set.nearby_at[i - first];
                at.member = static_cast<std::uint32_t>(member);
                at.begin = static_cast<std::uint32_t>(nearby.size());
                for (std::size_t k = begin; k < end; ++k) {
                    const std::size_t q = place[k];
                    if (q > i && q < reach_end) nearby.push_back(static_cast<std::uint32_t>(q));
                }
                at.end = static_cast<std::uint32_t>(nearby.size());
            }
        }
    }

    // Step 2 for block b, [first, last). A change reaches the later places
    // before `again_end`, chosen by the team before it was made, to choose
    // them again, and marks those from there to `reach_end`, which the team
    // chooses after the walk.
    Sweep_Stats walk(const Sweep_State& s, std::size_t b, std::size_t window_first, std::size_t first, std::size_t last,
                     std::size_t again_end, std::size_t reach_end) {
        const std::int32_t* targets = s.layout.targets.get();
        const double* votes = s.layout.votes.get();
        const std::uint32_t* offsets = s.layout.offsets.data();
        const std::uint32_t* place = s.target_place;
        const Block_Choices& set = choices_[b % 2];
        std::vector<std::uint32_t>& changes = changes_[b % 2];
        Sweep_Stats stats;
        const auto reach = [&](std::size_t q) {
            if (q < again_end) {
                reached_[q] = 1;
            } else {
                std::atomic_ref<std::uint8_t>(s.stale[static_cast<std::size_t>(s.visit[q])])
                    .store(1, std::memory_order_relaxed);
            }
        };
        const auto take = [&](std::size_t i, std::size_t u, std::int32_t chosen) {
            was_[i] = s.labels[u];
            // The team may read it meanwhile.
            std::atomic_ref<std::int32_t>(s.labels[u]).store(chosen, std::memory_order_relaxed);
            ++stats.changed;
            changes.push_back(static_cast<std::uint32_t>(i));
            changed_[i] = 1;
        };
        // A node chosen again here, from the current labels.
        const auto choose_again = [&](std::size_t i, std::size_t u) {
            ++stats.recomputed;
            stats.recomputed_entries += offsets[i + 1] - offsets[i];
            const std::int32_t chosen = choose_label(targets, votes, offsets[i], offsets[i + 1], s.labels, s.tally);
            if (chosen == s.labels[u]) return;
            take(i, u, chosen);
            for (std::size_t k = offsets[i]; k < offsets[i + 1]; ++k) {
                const std::size_t q = place[k];
                if (q > i && q < reach_end) reach(q);
            }
        };
        // The label a moved node takes is written at random; it is fetched
        // this many places ahead.
        constexpr std::size_t label_ahead = 8;
        for (std::size_t i = first; i < last; ++i) {
            if (i + label_ahead < last && set.verdicts[i + label_ahead - first] == Verdict::moved) {
                __builtin_prefetch(&s.labels[static_cast<std::size_t>(s.visit[i + label_ahead])], 1);
            }
            const Verdict verdict = set.verdicts[i - first];
            stats.visited += verdict != Verdict::skipped;
            if (reached_[i]) {
                reached_[i] = 0;
                stats.visited += verdict == Verdict::skipped;
                const auto u = static_cast<std::size_t>(s.visit[i]);
                if ((verdict != Verdict::kept && verdict != Verdict::moved) ||
                    !first_choice_stands(s, i, window_first, verdict == Verdict::moved ? set.choices[i - first] : s.labels[u],
                                         set.leads[i - first])) {
                    choose_again(i, u);
                    continue;
                }
                ++stats.confirmed;
            }
            if (verdict == Verdict::moved) {
                take(i, static_cast<std::size_t>(s.visit[i]), set.choices[i - first]);
                const Nearby& at = set.nearby_at[i - first];
                const std::uint32_t* nearby = set.nearby[at.member].places.data();
                for (std::uint32_t n = at.begin; n < at.end; ++n) reach(nearby[n]);
            } else if (verdict == Verdict::deferred) {
                choose_again(i, static_cast<std::size_t>(s.visit[i]));
            }
        }
        return stats;
    }

    // Whether the first choice of the node at place i, `winner`, made by the
    // team with lead `lead`, is the one choosing again from the current
    // labels would make. Only the labels of the nodes that changed since the
    // team read them can differ between the two choices: those at places
    // from `window_first` (the start of the block before i's, whose walk ran
    // beside the choosing) up to i; each changed once, from its old label A
    // to its new one B. Whether the team saw A or B, such an entry of vote v
    // changes the winner's total less any other label's, from the team's
    // sums to the exact ones, by at least
    //   0 when B is the winner (it can only gain),
    //   -2v when A is the winner (it loses v, and B may be the other label),
    //   -v otherwise (only B, or A, may be the other label).
    // Call D the sum of these v and 2v, and S that of all votes of the list
    // (m entries, m < 2^32; the team adds up its totals of the labels, which
    // comes within a factor 1 + 2^-19 of the exact sum). Each total is a sum
    // of at most m positive doubles in list order, within g * S of the exact
    // sum, g = m * 2^-53 / (1 - m * 2^-53) < 2^-20; so in exact terms the
    // current winner's total less any other's is at least
    // margin - D - 2 * g * S. A margin above the bound below (which covers
    // that, the rounding of D, S and the margin themselves and of the bound,
    // with room to spare) is
    // won again, strictly: no tie, so the vote table's order plays no part,
    // and the label, the change and the reach are the first choice's. A sole
    // label's margin is S itself, summed in the same order. Lists whose votes
    // come near under- or overflow are chosen again.
    bool first_choice_stands(const Sweep_State& s, std::size_t i, std::size_t window_first, std::int32_t winner,
                             Lead lead) const {
        const std::int32_t* targets = s.layout.targets.get();
        const double* votes = s.layout.votes.get();
        const std::uint32_t* place = s.target_place;
        const std::size_t begin = s.layout.offsets[i];
        const std::size_t end = s.layout.offsets[i + 1];
        if (lead.margin == sole_label) {
            lead.total = 0.0;
            for (std::size_t k = begin; k < end; ++k) lead.total = lead.total + votes[k];
            lead.margin = lead.total;
        }
        if (!(lead.total >= 0x1p-900 && lead.total <= 0x1p900)) return false;
        const double rounding = static_cast<double>(end - begin + 1) * 0x1p-48 * lead.total;
        double taken_back = 0.0;  // D
        const auto stands = [&] { return lead.margin > taken_back * (1.0 + 0x1p-16) + rounding; };
        for (std::size_t k = begin; k < end; ++k) {
            const std::size_t q = place[k];
            if (q < window_first || q >= i || !changed_[q]) continue;
            const std::int32_t now = s.labels[static_cast<std::size_t>(targets[k])];
            if (now == winner) continue;
            taken_back = taken_back + (was_[q] == winner ? 2.0 * votes[k] : votes[k]);
            if (!stands()) return false;
        }
        return stands();
    }

    // Clears the changes of a block once no walk looks back at them.
    void unmark(std::vector<std::uint32_t>& changes) {
        for (const std::uint32_t i : changes) changed_[i] = 0;
        changes.clear();
    }

    // Blocks sized so that a node is seldom reached by a change made after
    // the team chose it: a change in a block reaches the nodes of that block
    // and the next, which hold about 2 * block / n of each changed node's
    // neighbours. With the share of nodes that change (that of the sweep
    // before, half in the first, then as the blocks go),
    // block = reached * n / (2 * mean degree * share). Pieces are small
    // enough to give every member a share of a block.
    void size_blocks(const Sweep_State& s, std::size_t node_total) {
        if (fixed_block_ == 0 && node_total != 0) {
            constexpr double reached = 0.05;
            const double nodes = static_cast<double>(node_total);
            const double mean_degree = std::max(1.0, static_cast<double>(s.layout.offsets.back()) / nodes);
            const double block = reached * nodes / (2.0 * mean_degree * std::max(1e-6, change_share_));
            block_ = block >= static_cast<double>(max_block) ? max_block
                                                             : std::max(min_block, static_cast<std::size_t>(block));
        }
        chunk_ = std::clamp<std::size_t>(block_ / (2 * team_.size()), 8, 64);
    }

    Worker_Team& team_;
    const std::size_t fixed_block_;
    std::size_t block_;
    /// Places of the order a member chooses at a time.
    std::size_t chunk_ = 64;
    /// The share of visited places whose node changes, as last seen.
    double change_share_ = 0.5;
    std::vector<Vote_Tally> helper_tallies_;
    Block_Choices choices_[2];  // for even and odd blocks
    /// Places a change reached within the blocks before the one chosen, so
    /// that the walk chooses them again; kept by the calling thread alone.
    std::vector<std::uint8_t> reached_;
    /// Places whose node changed in the blocks a walk looks back at; kept
    /// by the calling thread alone.
    std::vector<std::uint8_t> changed_;
    /// The label each of those had before it changed.
    std::vector<std::int32_t> was_;
    /// Where each block of the sweep ends, as far as cut.
    std::vector<std::size_t> ends_;
    /// Places of the changes of even and odd blocks, until the team marks
    /// around them.
    std::vector<std::uint32_t> changes_[2];
    /// The next place of the block being chosen, counted from its start.
    std::atomic<std::size_t> next_place_{0};
};

// Runs sweeps, counted on from `sweeps`, until one changes nothing or
// `max_iter` have run; returns the new count. `threaded` runs the sweeps
// it finds worth the team, when there is one.
class Sweeper {
public:
    Sweeper(const Run_Control& control, std::int32_t max_iter, const Propagation_Options& options,
            Threaded_Sweeps* threaded)
        : control_(control), max_iter_(max_iter), options_(options), threaded_(threaded) {}

    // One sweep; whether it changed a label.
    bool sweep(const Sweep_State& s, std::size_t node_total) {
        const auto start = std::chrono::steady_clock::now();
        const Run_Control control = counted_across_sweeps(node_total);
        const Sweep_Stats* last = sweeps_ == 0 ? nullptr : &last_;
        const Sweep_Stats stats = threaded_ != nullptr && threaded_->worth_threads(last, node_total)
                                      ? threaded_->sweep(s, node_total, control, last)
                                      : serial_sweep(s, node_total, control);
        last_ = stats;
        ++sweeps_;
        if (options_.stats != nullptr) {
            options_.stats->push_back(stats);
            options_.stats->back().seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        return stats.changed != 0;
    }

    std::int32_t until_settled(const Sweep_State& s, std::size_t node_total, std::int32_t sweeps,
                               std::int32_t max_iter) {
        while (sweeps < max_iter) {
            ++sweeps;
            if (!sweep(s, node_total)) break;
        }
        return sweeps;
    }

private:
    // The sweep's reports of nodes visited, as the visits of every sweep so
    // far of those of max_iter sweeps: a count that never goes back.
    Run_Control counted_across_sweeps(std::size_t node_total) const {
        Run_Control counted = control_;
        if (!control_.checkpoint) return counted;
        const std::uint64_t visits_before = static_cast<std::uint64_t>(sweeps_) * node_total;
        const std::uint64_t visits_at_most = static_cast<std::uint64_t>(max_iter_) * node_total;
        counted.checkpoint = [this, visits_before, visits_at_most](const Progress& progress) {
            return control_.checkpoint({progress.phase, visits_before + progress.done, visits_at_most});
        };
        return counted;
    }

    const Run_Control& control_;
    std::int32_t max_iter_;
    const Propagation_Options& options_;
    Threaded_Sweeps* threaded_;
    Sweep_Stats last_;  // of the sweep before, when sweeps_ > 0
    std::size_t sweeps_ = 0;
};

// New numbers of the nodes, by their places in the visiting order, under
// which the nodes of one label are consecutive (in visiting order among
// themselves). Once the first sweep has merged the seeds, most of a node's
// neighbours share its label, so their labels then lie in a few cache lines
// instead of one line each. label_at(i) is the label of the node at place
// i, in [0, n).
template <class Label_At>
void numbers_by_label(Label_At label_at, std::vector<std::int32_t>& number, const Run_Control& control) {
    const std::size_t node_total = number.size();
    if (control.threads > 1 && node_total > node_grain) {
        // The places, sorted stably by label, are in the order of their new
        // numbers.
        const std::vector<std::int32_t> by_label = sort_nodes_by_key(
            node_total, [](std::size_t i) { return static_cast<std::int32_t>(i); },
            [&label_at](std::int32_t i) { return static_cast<std::uint32_t>(label_at(static_cast<std::size_t>(i))); },
            control, Phase::propagation);
        for_each_slice(control, Phase::propagation, node_total, node_grain,
                       [&](std::size_t, std::size_t first, std::size_t last) {
                           for (std::size_t j = first; j < last; ++j) {
                               number[static_cast<std::size_t>(by_label[j])] = static_cast<std::int32_t>(j);
                           }
                       });
        return;
    }
    std::vector<std::int32_t> next;  // per label: the next number it hands out
    resize_on_huge_pages(next, node_total + 1);
    for (std::size_t i = 0; i < node_total; ++i) ++next[static_cast<std::size_t>(label_at(i)) + 1];
    for (std::size_t l = 0; l < node_total; ++l) next[l + 1] += next[l];
    for_each_slice_in_order(control, Phase::propagation, node_total, node_grain,
                            [&](std::size_t, std::size_t first, std::size_t last) {
                                for (std::size_t i = first; i < last; ++i) {
                                    number[i] = next[static_cast<std::size_t>(label_at(i))]++;
                                }
                            });
}

// For each entry of a layout by node index, where its target stands in the
// visiting order. Read in order by threaded sweeps, where looking each
// target up in a table by node would cost a random read per entry; the
// places do not change when the sweep renumbers the nodes.
std::unique_ptr<std::uint32_t[]> target_places(const Sweep_Layout& layout, const std::vector<std::int32_t>& sweep_order,
                                               const Run_Control& control) {
    const std::size_t node_total = sweep_order.size();
    std::vector<std::uint32_t> place;
    resize_on_huge_pages(place, node_total);
    for_each_slice(control, Phase::propagation, node_total, node_grain,
                   [&](std::size_t, std::size_t first, std::size_t last) {
                       for (std::size_t i = first; i < last; ++i) {
                           place[static_cast<std::size_t>(sweep_order[i])] = static_cast<std::uint32_t>(i);
                       }
                   });
    const std::size_t entries = layout.offsets.back();
    auto target_place = std::make_unique_for_overwrite<std::uint32_t[]>(entries);
    constexpr std::size_t ahead = 32;  // entries whose place is read at random in flight
    for_each_slice(control, Phase::propagation, entries, entry_grain,
                   [&](std::size_t, std::size_t first, std::size_t last) {
                       for (std::size_t k = first; k < last; ++k) {
                           if (k + ahead < last) {
                               __builtin_prefetch(&place[static_cast<std::size_t>(layout.targets[k + ahead])]);
                           }
                           target_place[k] = place[static_cast<std::size_t>(layout.targets[k])];
                       }
                   });
    return target_place;
}

// Whether every label is a node index.
bool all_node_indices(const std::int32_t* labels, std::size_t node_total, const Run_Control& control) {
    std::vector<std::uint8_t> outside(slice_count(node_total, node_grain));
    for_each_slice(control, Phase::propagation, node_total, node_grain,
                   [&](std::size_t s, std::size_t first, std::size_t last) {
                       outside[s] = std::any_of(labels + first, labels + last, [node_total](std::int32_t label) {
                           return label < 0 || static_cast<std::size_t>(label) >= node_total;
                       });
                   });
    return std::find(outside.begin(), outside.end(), 1) == outside.end();
}

// to[number[u]] = from[u] for every u.
template <class T>
void move_to_numbers(const T* from, T* to, const std::int32_t* number, std::size_t node_total,
                     const Run_Control& control) {
    for_each_slice(control, Phase::propagation, node_total, node_grain,
                   [&](std::size_t, std::size_t first, std::size_t last) {
                       for (std::size_t u = first; u < last; ++u) to[static_cast<std::size_t>(number[u])] = from[u];
                   });
}

}  // namespace

std::int32_t propagate_labels(const Scored_Graph& graph, std::vector<std::int32_t>& labels,
                              const std::vector<std::int32_t>& sweep_order, std::int32_t max_iter,
                              const Run_Control& control, const Propagation_Options& options) {
    if (max_iter <= 0) return 0;
    const std::size_t node_total = sweep_order.size();
    MRVK_ASSERT(node_total == labels.size() && node_total == graph.strength.size());
    // The first sweep runs on node indices or, on large graphs, on the
    // nodes' places in the visiting order: it then visits 0, 1, 2, ... and
    // reads and writes its labels and marks front to back, which pays for
    // the copy of the labels once they outgrow the cache. Only where a label
    // is kept changes; the labels themselves, the visiting order and every
    // vote stay the same.
    const bool on_places = node_total >= options.places_from;
    Sweep_Layout layout = sweep_layout(graph, sweep_order, on_places, control);
    std::vector<std::int32_t> visit;  // visit[i]: the number of the node at place i
    std::vector<std::int32_t> by_place;  // on places: the labels until the sweeps end
    if (on_places) {
        resize_on_huge_pages(visit, node_total);
        resize_on_huge_pages(by_place, node_total);
        for_each_slice(control, Phase::propagation, node_total, node_grain,
                       [&](std::size_t, std::size_t first, std::size_t last) {
                           for (std::size_t i = first; i < last; ++i) {
                               visit[i] = static_cast<std::int32_t>(i);
                               by_place[i] = labels[static_cast<std::size_t>(sweep_order[i])];
                           }
                       });
    }
    std::int32_t* first_labels = on_places ? by_place.data() : labels.data();
    const std::int32_t* first_visit = on_places ? visit.data() : sweep_order.data();
    std::vector<std::uint8_t> stale;
    reserve_huge_pages(stale, node_total);
    stale.assign(node_total, 1);
    const auto max_degree = static_cast<std::size_t>(*std::max_element(graph.degree.begin(), graph.degree.end()));
    Vote_Tally tally(max_degree);
    // One team for every sweep of the call: its helpers wait between blocks.
    std::unique_ptr<Worker_Team> team;
    std::unique_ptr<Threaded_Sweeps> threaded;
    if (options.block_nodes != 0 || (control.threads > 1 && node_total >= node_grain)) {
        team = std::make_unique<Worker_Team>(control.threads);
        if (team->size() > 1 || options.block_nodes != 0) {
            threaded = std::make_unique<Threaded_Sweeps>(*team, max_degree, options.block_nodes);
        }
    }
    Sweeper sweeper(control, max_iter, options, threaded.get());
    // Threaded sweeps read where each entry's target stands in the visiting
    // order: on places, that is the target itself.
    std::unique_ptr<std::uint32_t[]> place;
    if (threaded && !on_places) place = target_places(layout, sweep_order, control);
    const std::uint32_t* first_place =
        !threaded ? nullptr : on_places ? reinterpret_cast<const std::uint32_t*>(layout.targets.get()) : place.get();
    // The labels by node, from where the sweeps keep them.
    const auto put_back = [&](const std::int32_t* from, const std::int32_t* number) {
        if (from == labels.data()) return;
        for_each_slice(control, Phase::propagation, node_total, node_grain,
                       [&](std::size_t, std::size_t first, std::size_t last) {
                           for (std::size_t i = first; i < last; ++i) {
                               labels[static_cast<std::size_t>(sweep_order[i])] =
                                   from[static_cast<std::size_t>(number[i])];
                           }
                       });
    };

    const Sweep_State first_state{layout, first_visit, first_labels, stale.data(), tally, first_place};
    if (!sweeper.sweep(first_state, node_total) || max_iter == 1) {
        put_back(first_labels, first_visit);
        return 1;
    }
    if (!all_node_indices(first_labels, node_total, control)) {
        // Labels that are not node indices cannot key the renumbering.
        const std::int32_t sweeps = sweeper.until_settled(first_state, node_total, 1, max_iter);
        put_back(first_labels, first_visit);
        return sweeps;
    }

    // The later sweeps run on numbers that keep each label's nodes together.
    // number[x]: the new number of the node that the first sweep numbered x.
    std::vector<std::int32_t> number_of_place;
    std::vector<std::int32_t> number;
    if (on_places) {
        numbers_by_label([&](std::size_t i) { return by_place[i]; }, visit, control);
    } else {
        resize_on_huge_pages(number_of_place, node_total);
        numbers_by_label([&](std::size_t i) { return labels[static_cast<std::size_t>(sweep_order[i])]; },
                         number_of_place, control);
        resize_on_huge_pages(number, node_total);
        move_to_numbers(number_of_place.data(), number.data(), sweep_order.data(), node_total, control);
        number_of_place.swap(visit);
    }
    const std::int32_t* renumber = on_places ? visit.data() : number.data();
    const std::size_t entries = layout.offsets.back();
    // Threaded sweeps go on reading the places: on places, those the targets
    // held so far.
    if (threaded && on_places) place = std::make_unique_for_overwrite<std::uint32_t[]>(entries);
    for_each_slice(control, Phase::propagation, entries, entry_grain,
                   [&](std::size_t, std::size_t first, std::size_t last) {
                       std::int32_t* targets = layout.targets.get();
                       if (threaded && on_places) std::copy(targets + first, targets + last, place.get() + first);
                       constexpr std::size_t ahead = 32;  // entries whose number is read at random in flight
                       for (std::size_t k = first; k < last; ++k) {
                           if (k + ahead < last) __builtin_prefetch(&renumber[static_cast<std::size_t>(targets[k + ahead])]);
                           targets[k] = renumber[static_cast<std::size_t>(targets[k])];
                       }
                   });
    std::vector<std::uint8_t> numbered_stale;
    resize_on_huge_pages(numbered_stale, node_total);
    move_to_numbers(stale.data(), numbered_stale.data(), renumber, node_total, control);
    std::vector<std::uint8_t>().swap(stale);
    std::vector<std::int32_t> numbered_labels;
    resize_on_huge_pages(numbered_labels, node_total);
    move_to_numbers(first_labels, numbered_labels.data(), renumber, node_total, control);
    std::vector<std::int32_t>().swap(by_place);
    std::vector<std::int32_t>().swap(number);

    const std::int32_t sweeps = sweeper.until_settled(
        {layout, visit.data(), numbered_labels.data(), numbered_stale.data(), tally, place.get()}, node_total, 1,
        max_iter);
    put_back(numbered_labels.data(), visit.data());
    // The layout and the places are the sweeps' largest arrays.
    release_pages(control.threads, layout.targets.get(), entries * sizeof(std::int32_t));
    release_pages(control.threads, layout.votes.get(), entries * sizeof(double));
    if (place) release_pages(control.threads, place.get(), entries * sizeof(std::uint32_t));
    return sweeps;
}

}  // namespace mrvk
