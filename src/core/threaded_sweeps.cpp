// Sweeps cut into blocks of the visiting order, on a team of threads, with
// the labels, visits and marks of the serial sweep. Why they are exact:
//
// The blocks around block b, named once (Block_Window):
//
//   ... | block b - 1 | block b     | block b + 1 | block b + 2 | ...
//       ^look_back    ^first        ^last         ^again_end    ^reach_end
//
// Two steps per block, each overlapping a step of the next or the previous
// block:
//  1. Choosing at once (choose_at_once): the team visits the block's stale
//     nodes from the labels as they stand, clears their marks and notes each
//     node's choice and by how much it won (its Lead); labels do not change.
//     For a node that would move it also notes its reach: the places of its
//     neighbours after it, up to reach_end.
//  2. The walk (walk): the calling thread walks the block in order and
//     applies the choices. A change at place i in block b reaches
//     - the places in (i, again_end), which the team chose before the
//       change was made: the serial sweep would find them marked, so each is
//       visited, stale or not, and chooses again from the current labels
//       (unless its first choice stands, below); those reaches are kept by
//       place, on the calling thread;
//     - the places in [again_end, reach_end), block b + 2, which the team
//       chooses after this walk: the walk marks them itself;
//     - the rest (before i, or from reach_end on): the team marks them in the
//       next round (mark_some), beside the walk of block b + 1 and the
//       choosing of block b + 2, none of which reads those marks.
// The team chooses block b + 1 while the calling thread walks block b, then
// the calling thread joins the team; so blocks are cut as far as block b + 1's
// reach_end, the end of b + 3, before that round. A label the walk writes
// meanwhile may have been read by the team, but only by nodes its change
// reaches, which are checked; the others read only labels that no thread
// writes during the round. Each round is shared out in small pieces, so a
// helper that comes late (on a busy machine) is not waited for.
// A node is thus visited when, and chooses from the labels that, the serial
// sweep visits it with, and the marks after a sweep are the serial marks: a
// change marks a neighbour that comes later in the sweep only for the
// neighbour's visit in the same sweep, which clears it.
//
// When a reached node's first choice stands (first_choice_stands). Only the
// labels of the nodes that changed since the team read them can differ
// between the team's choice of the node at place i and the serial one: those
// at places from look_back (the block before i's, whose walk ran beside the
// choosing) up to i; each changed once, from its old label A to its new one
// B. Whether the team saw A or B, such an entry of vote v changes the
// winner's total less any other label's, from the team's sums to the exact
// ones, by at least
//   0 when B is the winner (it can only gain),
//   -2v when A is the winner (it loses v, and B may be the other label),
//   -v otherwise (only B, or A, may be the other label).
// Call D the exact sum of these v and 2v, S that of all the votes of the
// list (m entries, m < 2^32), u = 2^-53, and M the team's margin (the
// winner's total less the greatest other, rounded once). Each of the team's
// totals is a sum of at most m positive doubles in list order, within g * S
// of its exact value, g = m u / (1 - m u) < 2^-20. So in exact terms the
// winner's total less any other's, from the current labels, is at least
//   M / (1 + u) - 2 g S - D,                                               (*)
// and where that is positive the first choice is won again, strictly: no
// tie, so the vote table's order plays no part, and the label, the change
// and the reach are the first choice's. In doubles the check is
//   M > D~ * (1 + 2^-16) + (m + 1) * 2^-48 * T,
// D~ being D as added up here (a sum of at most m positive terms, so
// D~ >= D (1 - g)) and T the team's sum of its totals (T >= S (1 - g)^2 >=
// S (1 - 2^-19)); a sole label's M and T are the sum of all votes in list
// order, as the team's total of it would be. The constants:
//  - 2^-16 covers D~ against D and the check's own roundings:
//    (1 - 2^-20) (1 + 2^-16) (1 - u)^3 > 1, so D~ (1 + 2^-16), rounded and
//    added, still exceeds D.
//  - 2^-48 per entry covers 2 g S < 2^-52 m S (1 + 2^-20) sixteen times over:
//    (m + 1) 2^-48 T (1 - u)^3 > 2^-52 m S * 15, which leaves the rest of the
//    check's roundings and M's own (the 1 + u of (*)) far inside it.
//  - 2^-900 <= T <= 2^900 keeps every rounding above relative: the bound is
//    then at least 2^-948, far above the subnormals (an underflowed product
//    or sum is off by at most 2^-1074, lost in the bound's headroom), and no
//    total, D~ (<= 2 S) or bound comes near overflow at 2^1024. Lists whose
//    votes lie outside are chosen again.
#include "threaded_sweeps.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "runtime/debug_assert.hpp"

namespace mrvk {
namespace {

// What the first, parallel pass over a block found at each of its places.
enum class Verdict : std::uint8_t {
    skipped,   // not stale when the block was chosen
    kept,      // visited; chooses its current label (or has no list)
    moved,     // visited; chooses another label, held in the block's choices
    deferred,  // visited; too busy for a helper's tally, chosen in order
};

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

// What choosing at once found for one block, by place in the block: one such
// set is filled while the other is walked.
struct Block_Choices {
    std::vector<std::int32_t> choices;
    std::vector<Verdict> verdicts;
    /// Of a kept or moved node: by how much its choice won.
    std::vector<Lead> leads;
    std::vector<Nearby> nearby_at;
    std::vector<Member_List> nearby;  // per member
};

// The places around block b (see the top of this file).
struct Block_Window {
    /// The start of block b - 1: changes from here on may postdate the
    /// team's reading of block b.
    std::size_t look_back;
    /// Block b is [first, last).
    std::size_t first;
    std::size_t last;
    /// The end of block b + 1: the team chose up to here before block b's
    /// changes, so the places they reach are chosen again in their walk.
    std::size_t again_end;
    /// The end of block b + 2: the team chooses from again_end to here after
    /// block b's walk, so the places block b's changes reach there are only
    /// marked.
    std::size_t reach_end;
};

constexpr std::size_t min_block = 128;
constexpr std::size_t first_block = 2048;
// Blocks end where the sweep reports, so none is longer than that.
constexpr std::size_t max_block = visits_between_checks;
// About a millisecond of tallying for the team.
constexpr std::size_t max_block_entries = std::size_t{1} << 20;
// Changes a member marks around at a time.
constexpr std::size_t marks_chunk = 64;

}  // namespace

class Threaded_Sweeps::Blocks {
public:
    Blocks(Worker_Team& team, std::size_t max_degree, std::size_t fixed_block)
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

    // Every sweep reads all marks; when only a few nodes are stale, one
    // thread reading them is as quick as the team reading them and the
    // calling thread walking all blocks after it.
    bool worth_threads(const Sweep_Stats* last, std::size_t node_total) const {
        if (fixed_block_ != 0) return true;
        return node_total >= 4 * min_block && (last == nullptr || last->visited * 8 >= node_total);
    }

    Sweep_Stats sweep(const Sweep_State& s, std::size_t node_total, const Run_Control& control,
                      const Sweep_Stats* last_sweep) {
        start_sweep(s, node_total, last_sweep);
        Sweep_Stats stats;
        cut_through(s, 2, node_total);  // block 0's window
        next_place_.store(0, std::memory_order_relaxed);
        team_.run_beside([&](std::size_t member) { choose_at_once(s, member, 0); }, [] {});
        std::size_t b = 0;
        for (;; ++b) {
            cut_through(s, b + 3, node_total);  // block b's window, and block b + 1's, chosen during b's walk
            const Block_Window w = window(b);
            const bool more = w.last < node_total;
            const Sweep_Stats block = walk_beside_the_team(s, b, w, more, stats);
            ++stats.blocks;
            stats.visited += block.visited;
            stats.changed += block.changed;
            stats.recomputed += block.recomputed;
            stats.recomputed_entries += block.recomputed_entries;
            stats.confirmed += block.confirmed;
            // The share of changes moves within a sweep too.
            change_share_ = 0.75 * change_share_ +
                            0.25 * static_cast<double>(block.changed) / static_cast<double>(w.last - w.first);
            size_blocks(s, node_total);
            // Reports where the serial sweep makes them: blocks end there.
            if (w.last % visits_between_checks == 0 || w.last == node_total) {
                control.check({Phase::propagation, w.last, node_total});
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
    // Sizes the first blocks from the sweep before, and readies the walk's
    // bookkeeping for a sweep.
    void start_sweep(const Sweep_State& s, std::size_t node_total, const Sweep_Stats* last_sweep) {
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
    }

    // One round: the walk of block b on the calling thread while the team
    // marks around block b - 1's changes and chooses block b + 1 (when
    // `more`). Adds the walk's and the team's times to `stats`; returns what
    // the walk did.
    Sweep_Stats walk_beside_the_team(const Sweep_State& s, std::size_t b, const Block_Window& w, bool more,
                                     Sweep_Stats& stats) {
        // Block b - 1's changes, marked by the team in this round.
        std::vector<std::uint32_t>& earlier = changes_[(b + 1) % 2];
        Sweep_Stats block;
        double walk_seconds = 0.0;
        const auto start = std::chrono::steady_clock::now();
        const auto walk_block = [&] {
            block = walk(s, b, w);
            walk_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        if (more || !earlier.empty()) {
            std::atomic<std::size_t> next_mark{0};
            next_place_.store(0, std::memory_order_relaxed);
            team_.run_beside(
                [&](std::size_t member) {
                    // Block b - 1's reach ends where block b's chosen-again places end.
                    mark_some(s, earlier, next_mark, w.again_end);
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
        return block;
    }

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

    // Cuts the blocks of the sweep as far as block b (those past the end
    // end at node_total). Blocks are cut a few ahead of their turn, at the
    // size of that time; on the calling thread only, between rounds.
    void cut_through(const Sweep_State& s, std::size_t b, std::size_t node_total) {
        while (ends_.size() <= b) {
            const std::size_t from = ends_.empty() ? 0 : ends_.back();
            ends_.push_back(from == node_total ? node_total : block_end(s, from, node_total));
        }
    }

    // Block b's window, from blocks already cut through b + 2; any thread may
    // read it during a round.
    Block_Window window(std::size_t b) const {
        const auto begin_of = [this](std::size_t c) { return c == 0 ? 0 : ends_[c - 1]; };
        return {b == 0 ? 0 : begin_of(b - 1), begin_of(b), ends_[b], ends_[b + 1], ends_[b + 2]};
    }

    // Marks the neighbours of the changes at `changes` that member takes,
    // except those between each change and `reach_end`, the end of its
    // block's reach, which the walks see to. Safe beside the walk and beside
    // choosing the block that ends at `reach_end`: none of its nodes is
    // marked here.
    void mark_some(const Sweep_State& s, const std::vector<std::uint32_t>& changes, std::atomic<std::size_t>& next,
                   std::size_t reach_end) const {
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
                    if (at > i && at < reach_end) continue;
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
        const Block_Window w = window(b);
        Block_Choices& set = choices_[b % 2];
        Vote_Tally& tally = member == 0 ? s.tally : helper_tallies_[member - 1];
        std::vector<std::uint32_t>& nearby = set.nearby[member].places;
        nearby.clear();
        const std::size_t largest = helper_tallies_.empty() ? s.tally.capacity() : helper_tallies_[0].capacity();
        for (;;) {
            const std::size_t from = w.first + next_place_.fetch_add(chunk_, std::memory_order_relaxed);
            if (from >= w.last) return;
            const std::size_t to = std::min(w.last, from + chunk_);
            for (std::size_t i = from; i < to; ++i) {
                constexpr std::size_t stale_ahead = 8;
                if (i + stale_ahead < to) __builtin_prefetch(&s.stale[static_cast<std::size_t>(s.visit[i + stale_ahead])]);
                if (i + 1 < to && s.stale[static_cast<std::size_t>(s.visit[i + 1])]) {
                    for (std::size_t k = offsets[i + 1]; k < offsets[i + 2]; ++k) __builtin_prefetch(&s.labels[targets[k]]);
                }
                Verdict& verdict = set.verdicts[i - w.first];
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
                const std::int32_t chosen = choose_label<Shared_Labels, true>(targets, votes, begin, end, s.labels,
                                                                              tally, &set.leads[i - w.first]);
                if (chosen == s.labels[u]) {
                    verdict = Verdict::kept;
                    continue;
                }
                verdict = Verdict::moved;
                set.choices[i - w.first] = chosen;
                Nearby& at = set.nearby_at[i - w.first];
                at.member = static_cast<std::uint32_t>(member);
                at.begin = static_cast<std::uint32_t>(nearby.size());
                for (std::size_t k = begin; k < end; ++k) {
                    const std::size_t q = place[k];
                    if (q > i && q < w.reach_end) nearby.push_back(static_cast<std::uint32_t>(q));
                }
                at.end = static_cast<std::uint32_t>(nearby.size());
            }
        }
    }

    // Step 2 for block b.
    Sweep_Stats walk(const Sweep_State& s, std::size_t b, const Block_Window& w) {
        const std::int32_t* targets = s.layout.targets.get();
        const double* votes = s.layout.votes.get();
        const std::uint32_t* offsets = s.layout.offsets.data();
        const std::uint32_t* place = s.target_place;
        const Block_Choices& set = choices_[b % 2];
        std::vector<std::uint32_t>& changes = changes_[b % 2];
        Sweep_Stats stats;
        const auto reach = [&](std::size_t q) {
            if (q < w.again_end) {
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
                if (q > i && q < w.reach_end) reach(q);
            }
        };
        // The label a moved node takes is written at random; it is fetched
        // this many places ahead.
        constexpr std::size_t label_ahead = 8;
        for (std::size_t i = w.first; i < w.last; ++i) {
            if (i + label_ahead < w.last && set.verdicts[i + label_ahead - w.first] == Verdict::moved) {
                __builtin_prefetch(&s.labels[static_cast<std::size_t>(s.visit[i + label_ahead])], 1);
            }
            const Verdict verdict = set.verdicts[i - w.first];
            const auto u = static_cast<std::size_t>(s.visit[i]);
            stats.visited += verdict != Verdict::skipped;
            if (reached_[i]) {
                reached_[i] = 0;
                stats.visited += verdict == Verdict::skipped;
                if ((verdict != Verdict::kept && verdict != Verdict::moved) ||
                    !first_choice_stands(s, i, w.look_back,
                                         verdict == Verdict::moved ? set.choices[i - w.first] : s.labels[u],
                                         set.leads[i - w.first])) {
                    choose_again(i, u);
                    continue;
                }
                ++stats.confirmed;
            }
            // The first choice holds: nothing it read has changed since, or
            // its lead stood.
            if (verdict == Verdict::moved) {
                MRVK_ASSERT(is_serial_choice(s, i, set.choices[i - w.first]));
                take(i, u, set.choices[i - w.first]);
                const Nearby& at = set.nearby_at[i - w.first];
                const std::uint32_t* nearby = set.nearby[at.member].places.data();
                for (std::uint32_t n = at.begin; n < at.end; ++n) reach(nearby[n]);
            } else if (verdict == Verdict::kept) {
                MRVK_ASSERT(is_serial_choice(s, i, s.labels[u]));
            } else if (verdict == Verdict::deferred) {
                choose_again(i, u);
            }
        }
        return stats;
    }

    // Whether the first choice of the node at place i, `winner`, made by the
    // team with lead `lead`, is the one choosing again from the current
    // labels would make; the argument and its constants are at the top of
    // this file.
    bool first_choice_stands(const Sweep_State& s, std::size_t i, std::size_t look_back, std::int32_t winner,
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
            if (q < look_back || q >= i || !changed_[q]) continue;
            const std::int32_t now = s.labels[static_cast<std::size_t>(targets[k])];
            if (now == winner) continue;
            taken_back = taken_back + (was_[q] == winner ? 2.0 * votes[k] : votes[k]);
            if (!stands()) return false;
        }
        return stands();
    }

    // Whether `choice` is what the serial sweep chooses for the node at place
    // i from the labels as they stand: checked in test builds for every first
    // choice the walk takes.
    bool is_serial_choice(const Sweep_State& s, std::size_t i, std::int32_t choice) const {
        const std::size_t begin = s.layout.offsets[i];
        const std::size_t end = s.layout.offsets[i + 1];
        if (begin == end) return choice == s.labels[static_cast<std::size_t>(s.visit[i])];
        return choice == choose_label(s.layout.targets.get(), s.layout.votes.get(), begin, end, s.labels, s.tally);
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

Threaded_Sweeps::Threaded_Sweeps(Worker_Team& team, std::size_t max_degree, std::size_t fixed_block)
    : blocks_(std::make_unique<Blocks>(team, max_degree, fixed_block)) {}

Threaded_Sweeps::~Threaded_Sweeps() = default;

bool Threaded_Sweeps::worth_threads(const Sweep_Stats* last_sweep, std::size_t node_total) const {
    return blocks_->worth_threads(last_sweep, node_total);
}

Sweep_Stats Threaded_Sweeps::sweep(const Sweep_State& s, std::size_t node_total, const Run_Control& control,
                                   const Sweep_Stats* last_sweep) {
    return blocks_->sweep(s, node_total, control, last_sweep);
}

}  // namespace mrvk
