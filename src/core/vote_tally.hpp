// How a visited node chooses its label: the weighted votes of its list added
// up per label in a small table that stays in cache, the greatest total
// winning and ties going to the label the vote table enumerates first.
// Private to propagation; inline, as every sweep runs it on every visit.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bucket_list_map.hpp"
#include "runtime/debug_assert.hpp"

namespace mrvk {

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

// By how much a choice won (see choose_label).
struct Lead {
    double margin;
    double total;
};
inline constexpr double sole_label = -1.0;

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
//
// Never inlined: inlined into the serial sweep's loop, it made that sweep
// slower (10^6 nodes, one thread: 2.3 s against 1.9 s, medians).
template <class Labels = Plain_Labels, bool with_lead = false>
[[gnu::noinline]] std::int32_t choose_label(const std::int32_t* targets, const double* votes, std::size_t begin, std::size_t end,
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

}  // namespace mrvk
