// Weighted asynchronous label propagation: each visited node takes the label
// with the greatest weighted vote among its neighbours, ties going to the
// label the vote table enumerates first. Here: the serial sweep, the run of
// sweeps, and propagate_labels, which sets them up. The lists the sweeps read
// are laid out in sweep_layout.cpp, a node chooses in vote_tally.hpp, and
// threaded_sweeps.cpp sweeps on a team of threads.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/debug_assert.hpp"
#include "runtime/huge_pages.hpp"
#include "runtime/page_release.hpp"
#include "runtime/parallel.hpp"
#include "phases.hpp"
#include "sweep_layout.hpp"
#include "sweep_state.hpp"
#include "threaded_sweeps.hpp"
#include "vote_tally.hpp"
#include "runtime/worker_team.hpp"

namespace mrvk {
namespace {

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

// The nodes as the first sweep numbers them, and its arrays by those numbers.
// It runs on node indices or, on large graphs, on the nodes' places in the
// visiting order: it then visits 0, 1, 2, ... and reads and writes its
// labels and marks front to back, which pays for the copy of the labels once
// they outgrow the cache. Only where a label is kept changes; the labels
// themselves, the visiting order and every vote stay the same.
struct First_Numbers {
    bool on_places;
    /// On places: 0, 1, 2, ..., the visiting order by place.
    std::vector<std::int32_t> places;
    /// On places: the labels by place, until the sweeps end.
    std::vector<std::int32_t> label_of_place;
    /// The visiting order and the labels by these numbers (on node indices,
    /// the caller's).
    const std::int32_t* visit;
    std::int32_t* labels;
    /// Every node marked: the first sweep visits them all.
    std::vector<std::uint8_t> stale;
};

First_Numbers first_numbers(std::vector<std::int32_t>& labels, const std::vector<std::int32_t>& sweep_order,
                            bool on_places, const Run_Control& control) {
    const std::size_t node_total = sweep_order.size();
    First_Numbers first{on_places, {}, {}, sweep_order.data(), labels.data(), {}};
    if (on_places) {
        resize_on_huge_pages(first.places, node_total);
        resize_on_huge_pages(first.label_of_place, node_total);
        for_each_slice(control, Phase::propagation, node_total, node_grain,
                       [&](std::size_t, std::size_t begin, std::size_t end) {
                           for (std::size_t i = begin; i < end; ++i) {
                               first.places[i] = static_cast<std::int32_t>(i);
                               first.label_of_place[i] = labels[static_cast<std::size_t>(sweep_order[i])];
                           }
                       });
        first.visit = first.places.data();
        first.labels = first.label_of_place.data();
    }
    reserve_huge_pages(first.stale, node_total);
    first.stale.assign(node_total, 1);
    return first;
}

// One team for every sweep of the call (its helpers wait between blocks), and
// the threaded sweeps on it, when there are several threads and a slice of
// nodes or more, or blocks of a fixed size.
struct Sweep_Team {
    std::unique_ptr<Worker_Team> team;
    std::unique_ptr<Threaded_Sweeps> threaded;
};

Sweep_Team sweep_team(const Run_Control& control, const Propagation_Options& options, std::size_t node_total,
                      std::size_t max_degree) {
    Sweep_Team sweeps;
    if (options.block_nodes != 0 || (control.threads > 1 && node_total >= node_grain)) {
        sweeps.team = std::make_unique<Worker_Team>(control.threads);
        if (sweeps.team->size() > 1 || options.block_nodes != 0) {
            sweeps.threaded = std::make_unique<Threaded_Sweeps>(*sweeps.team, max_degree, options.block_nodes);
        }
    }
    return sweeps;
}

// Frees a vector's memory now rather than when it goes out of scope.
template <class T>
void free_now(std::vector<T>& array) {
    std::vector<T>().swap(array);
}

// The arrays of the sweeps after the first, by numbers that keep each
// label's nodes together.
struct Later_Numbers {
    /// visit[i]: the new number of the node at place i.
    std::vector<std::int32_t> visit;
    std::vector<std::int32_t> labels;
    std::vector<std::uint8_t> stale;
};

// Renumbers the nodes by the first sweep's labels, which must be node
// indices: the layout's targets, the labels and the marks move to the new
// numbers, and what only the first numbers needed is freed. Threaded sweeps
// go on reading the targets' places: on places, `place` receives those the
// targets held so far.
Later_Numbers renumber_by_label(Sweep_Layout& layout, First_Numbers& first, const std::vector<std::int32_t>& labels,
                                const std::vector<std::int32_t>& sweep_order, bool threaded,
                                std::unique_ptr<std::uint32_t[]>& place, const Run_Control& control) {
    const std::size_t node_total = sweep_order.size();
    Label_Numbers numbers = first.on_places
                                ? numbers_by_label_of_places(first.label_of_place, std::move(first.places), control)
                                : numbers_by_label_of_nodes(labels, sweep_order, control);
    const std::int32_t* renumber = numbers.of_first_number();
    const bool keep_places = threaded && first.on_places;
    if (keep_places) place = std::make_unique_for_overwrite<std::uint32_t[]>(layout.entries());
    renumber_targets(layout, renumber, keep_places ? place.get() : nullptr, control);

    Later_Numbers later;
    resize_on_huge_pages(later.stale, node_total);
    move_to_numbers(first.stale.data(), later.stale.data(), renumber, node_total, control);
    free_now(first.stale);
    resize_on_huge_pages(later.labels, node_total);
    move_to_numbers(first.labels, later.labels.data(), renumber, node_total, control);
    free_now(first.label_of_place);
    free_now(numbers.of_node);
    later.visit = std::move(numbers.of_place);
    return later;
}

// The labels by node, from those by the sweep's numbers: visit[i] is the
// number of the node at place i.
void put_back(const std::int32_t* from, const std::int32_t* visit, std::vector<std::int32_t>& labels,
              const std::vector<std::int32_t>& sweep_order, const Run_Control& control) {
    if (from == labels.data()) return;
    for_each_slice(control, Phase::propagation, sweep_order.size(), node_grain,
                   [&](std::size_t, std::size_t first, std::size_t last) {
                       for (std::size_t i = first; i < last; ++i) {
                           labels[static_cast<std::size_t>(sweep_order[i])] = from[static_cast<std::size_t>(visit[i])];
                       }
                   });
}

}  // namespace

std::int32_t propagate_labels(const Scored_Graph& graph, std::vector<std::int32_t>& labels,
                              const std::vector<std::int32_t>& sweep_order, std::int32_t max_iter,
                              const Run_Control& control, const Propagation_Options& options) {
    if (max_iter <= 0) return 0;
    const std::size_t node_total = sweep_order.size();
    MRVK_ASSERT(node_total == labels.size() && node_total == graph.strength.size());
    const bool on_places = node_total >= options.places_from;
    Sweep_Layout layout = sweep_layout(graph, sweep_order, on_places, control);
    First_Numbers first = first_numbers(labels, sweep_order, on_places, control);
    const auto max_degree = static_cast<std::size_t>(*std::max_element(graph.degree.begin(), graph.degree.end()));
    Vote_Tally tally(max_degree);
    const Sweep_Team team = sweep_team(control, options, node_total, max_degree);
    Sweeper sweeper(control, max_iter, options, team.threaded.get());
    // Threaded sweeps read where each entry's target stands in the visiting
    // order: on places, that is the target itself.
    std::unique_ptr<std::uint32_t[]> place;
    if (team.threaded && !on_places) place = target_places(layout, sweep_order, control);
    const std::uint32_t* first_place = !team.threaded ? nullptr
                                       : on_places    ? reinterpret_cast<const std::uint32_t*>(layout.targets.get())
                                                      : place.get();

    const Sweep_State first_state{layout, first.visit, first.labels, first.stale.data(), tally, first_place};
    if (!sweeper.sweep(first_state, node_total) || max_iter == 1) {
        put_back(first.labels, first.visit, labels, sweep_order, control);
        return 1;
    }
    if (!all_node_indices(first.labels, node_total, control)) {
        // Labels that are not node indices cannot key the renumbering.
        const std::int32_t sweeps = sweeper.until_settled(first_state, node_total, 1, max_iter);
        put_back(first.labels, first.visit, labels, sweep_order, control);
        return sweeps;
    }

    Later_Numbers later = renumber_by_label(layout, first, labels, sweep_order, team.threaded != nullptr, place, control);
    const std::int32_t sweeps = sweeper.until_settled(
        {layout, later.visit.data(), later.labels.data(), later.stale.data(), tally, place.get()}, node_total, 1,
        max_iter);
    put_back(later.labels.data(), later.visit.data(), labels, sweep_order, control);
    // The layout and the places are the sweeps' largest arrays.
    const std::size_t entries = layout.entries();
    release_pages(control.threads, layout.targets.get(), entries * sizeof(std::int32_t));
    release_pages(control.threads, layout.votes.get(), entries * sizeof(double));
    if (place) release_pages(control.threads, place.get(), entries * sizeof(std::uint32_t));
    return sweeps;
}

}  // namespace mrvk
