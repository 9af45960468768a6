// merge_fragments: the graph of the fragments (the communities of a run, its
// edges summed), then rounds of local moving on it and on its contractions.
#include "fragment_merge.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "runtime/parallel.hpp"

namespace mrvk {
namespace {

// A weighted graph whose nodes stand for groups of the input's nodes: for
// every node its neighbours once each, with the summed weight of the edges
// between, and what lies within it.
struct Group_Graph {
    std::vector<std::size_t> offsets{0};
    std::vector<std::int32_t> targets;
    std::vector<double> weights;
    /// Weight of the edges inside the group (self-loops once).
    std::vector<double> inner;
    /// Weight of the edge ends at the group's nodes: twice the inner weight
    /// plus the weight of the edges leaving it.
    std::vector<double> strength;
    /// Twice the weight of all edges: the sum of the strengths.
    double total = 0.0;

    std::size_t size() const noexcept { return inner.size(); }
};

// Sums a row's entries by target into `out`'s next row, each target once in
// order of its first entry, the weights of one target added in entry order.
class Row_Summer {
public:
    explicit Row_Summer(std::size_t nodes) : sum_(nodes, 0.0), seen_(nodes, 0) {}

    void add(std::int32_t target, double w) {
        const auto t = static_cast<std::size_t>(target);
        if (!seen_[t]) {
            seen_[t] = 1;
            order_.push_back(target);
        }
        sum_[t] = sum_[t] + w;
    }

    void end_row(Group_Graph& out) {
        for (const std::int32_t target : order_) {
            const auto t = static_cast<std::size_t>(target);
            out.targets.push_back(target);
            out.weights.push_back(sum_[t]);
            sum_[t] = 0.0;
            seen_[t] = 0;
        }
        order_.clear();
        out.offsets.push_back(out.targets.size());
    }

private:
    std::vector<double> sum_;
    std::vector<unsigned char> seen_;
    std::vector<std::int32_t> order_;
};

// The scored graph read as a Group_Graph whose groups are its nodes: an
// entry weighs its score, and a self-loop's two entries count half each as
// the node's inner weight (move_nodes adds them as it meets them).
struct Node_Graph {
    const Scored_Graph& graph;
    double total = 0.0;

    explicit Node_Graph(const Scored_Graph& scored) : graph(scored) {
        for (const double s : graph.strength) total += s;
    }
    std::size_t size() const noexcept { return static_cast<std::size_t>(graph.node_count); }
    std::size_t entries() const noexcept { return graph.adjacency.targets.size(); }
    std::size_t begin(std::size_t x) const noexcept { return graph.adjacency.offsets[x]; }
    std::size_t end(std::size_t x) const noexcept { return graph.adjacency.offsets[x + 1]; }
    std::int32_t target(std::size_t k) const noexcept { return graph.adjacency.targets[k]; }
    double weight(std::size_t k) const noexcept { return graph.edge_weight[k]; }
    double strength(std::size_t x) const noexcept { return graph.strength[x]; }
    /// Self-loops are counted where move_nodes scans the list.
    double inner(std::size_t) const noexcept { return 0.0; }
};

struct Group_Rows {
    const Group_Graph& graph;
    double total;

    explicit Group_Rows(const Group_Graph& g) : graph(g), total(g.total) {}
    std::size_t size() const noexcept { return graph.size(); }
    std::size_t entries() const noexcept { return graph.targets.size(); }
    std::size_t begin(std::size_t x) const noexcept { return graph.offsets[x]; }
    std::size_t end(std::size_t x) const noexcept { return graph.offsets[x + 1]; }
    std::int32_t target(std::size_t k) const noexcept { return graph.targets[k]; }
    double weight(std::size_t k) const noexcept { return graph.weights[k]; }
    double strength(std::size_t x) const noexcept { return graph.strength[x]; }
    double inner(std::size_t x) const noexcept { return graph.inner[x]; }
};

// Local moving: every node, in index order, goes to the neighbouring group
// of greatest gain, w(x, C) - resolution * K(x) * K(C) / total, where
// staying gains its own share of x's inner weight over that; passes repeat
// until one moves no node, at most `passes`. After the first pass only the
// neighbours of nodes that moved in the pass before are visited. `group`
// holds each node's group, named by a node index, and is moved in place.
//
// The moves are one thread's, in order; what takes the time, each node's
// links to the groups around it, is tallied for a whole pass beforehand on
// the worker pool, and tallied again in order only for the nodes a neighbour
// of which moved earlier in the pass. Both tallies add the same weights in
// the same order, so the moves are those of the plain serial loop, on any
// number of threads.
template <class Graph>
void move_nodes(const Graph& graph, std::vector<std::int32_t>& group, std::int32_t passes, const Merge_Options& options,
                const Run_Control& control) {
    const std::size_t nodes = graph.size();
    if (!(graph.total > 0.0)) return;
    std::vector<double> group_strength(nodes, 0.0);
    for (std::size_t x = 0; x < nodes; ++x) {
        const auto g = static_cast<std::size_t>(group[x]);
        group_strength[g] = group_strength[g] + graph.strength(x);
    }
    // A node's tally: its link to its own group, and in its own range of
    // entries the other groups around it, in order of first sight in its
    // list, with its links to them.
    std::vector<std::int32_t> tally_group(graph.entries());
    std::vector<double> tally_link(graph.entries());
    std::vector<std::size_t> tally_size(nodes, 0);
    std::vector<double> own_link(nodes, 0.0);
    std::vector<double> loops(nodes, 0.0);
    struct Scratch {
        std::vector<double> link;
        std::vector<unsigned char> linked;
    };
    constexpr std::size_t grain = std::size_t{1} << 12;
    std::vector<Scratch> scratch(worker_count(control, slice_count(nodes, grain)));
    const auto tally = [&](std::size_t x, Scratch& own_scratch) {
        if (own_scratch.link.empty()) {
            own_scratch.link.assign(nodes, 0.0);
            own_scratch.linked.assign(nodes, 0);
        }
        std::vector<double>& link = own_scratch.link;
        std::vector<unsigned char>& linked = own_scratch.linked;
        const std::size_t begin = graph.begin(x);
        const auto own = static_cast<std::size_t>(group[x]);
        std::size_t size = 0;
        double own_loops = 0.0;
        linked[own] = 1;
        for (std::size_t k = begin; k < graph.end(x); ++k) {
            const auto y = static_cast<std::size_t>(graph.target(k));
            if (y == x) {
                own_loops = own_loops + graph.weight(k);
                continue;
            }
            const auto g = static_cast<std::size_t>(group[y]);
            if (!linked[g]) {
                linked[g] = 1;
                tally_group[begin + size++] = static_cast<std::int32_t>(g);
            }
            link[g] = link[g] + graph.weight(k);
        }
        for (std::size_t c = begin; c < begin + size; ++c) {
            const auto g = static_cast<std::size_t>(tally_group[c]);
            tally_link[c] = link[g];
            link[g] = 0.0;
            linked[g] = 0;
        }
        own_link[x] = link[own];
        link[own] = 0.0;
        linked[own] = 0;
        tally_size[x] = size;
        loops[x] = own_loops;
    };
    // Bit 0 of visit[x]: x is visited in this pass; bit 1: in the next one;
    // bit 2: a neighbour moved since x's tally.
    std::vector<unsigned char> visit(nodes, 1);
    const double scale = options.resolution / graph.total;
    for (std::int32_t pass = 0; pass < passes; ++pass) {
        for_each_slice_on_workers(control, Phase::numbering, nodes, grain,
                                  [&](std::size_t worker, std::size_t, std::size_t first, std::size_t last) {
                                      for (std::size_t x = first; x < last; ++x) {
                                          if ((visit[x] & 1U) && graph.begin(x) != graph.end(x)) {
                                              tally(x, scratch[worker]);
                                          }
                                      }
                                  });
        std::size_t moved = 0;
        for (std::size_t x = 0; x < nodes; ++x) {
            if (!(visit[x] & 1U)) continue;
            const std::size_t begin = graph.begin(x);
            const std::size_t end = graph.end(x);
            if (begin == end) continue;
            if (visit[x] & 4U) tally(x, scratch[0]);
            const auto own = static_cast<std::size_t>(group[x]);
            const double kx = graph.strength(x);
            const double inner = graph.inner(x) + 0.5 * loops[x];
            group_strength[own] = group_strength[own] - kx;
            std::size_t best = own;
            double best_gain = own_link[x] - scale * kx * group_strength[own] + options.own_share * inner;
            for (std::size_t c = begin; c < begin + tally_size[x]; ++c) {
                const auto g = static_cast<std::size_t>(tally_group[c]);
                const double gain = tally_link[c] - scale * kx * group_strength[g];
                if (gain > best_gain) {
                    best_gain = gain;
                    best = g;
                }
            }
            group_strength[best] = group_strength[best] + kx;
            if (best != own) {
                group[x] = static_cast<std::int32_t>(best);
                ++moved;
                for (std::size_t k = begin; k < end; ++k) visit[static_cast<std::size_t>(graph.target(k))] |= 6U;
            }
        }
        control.check({Phase::numbering, static_cast<std::uint64_t>(pass) + 1, static_cast<std::uint64_t>(passes)});
        if (moved == 0) break;
        for (unsigned char& v : visit) v = (v & 2U) ? 1U : 0U;
    }
}

// Renumbers `group` densely from 0 in order of first appearance; returns
// how many there are.
std::size_t number_densely(std::vector<std::int32_t>& group) {
    std::vector<std::int32_t> number(group.size(), -1);
    std::int32_t next = 0;
    for (std::int32_t& g : group) {
        std::int32_t& assigned = number[static_cast<std::size_t>(g)];
        if (assigned < 0) assigned = next++;
        g = assigned;
    }
    return static_cast<std::size_t>(next);
}

// The graph of the groups: members taken in index order, their rows in
// order, the edges between members of one group added to its inner weight
// once each (from the lower member).
template <class Graph>
Group_Graph contract(const Graph& graph, const std::vector<std::int32_t>& group, std::size_t groups) {
    Group_Graph out;
    out.inner.assign(groups, 0.0);
    out.strength.assign(groups, 0.0);
    out.total = graph.total;
    std::vector<std::size_t> start(groups + 1, 0);
    for (const std::int32_t g : group) ++start[static_cast<std::size_t>(g) + 1];
    for (std::size_t g = 0; g < groups; ++g) start[g + 1] += start[g];
    std::vector<std::int32_t> members(graph.size());
    for (std::size_t x = 0; x < graph.size(); ++x) {
        members[start[static_cast<std::size_t>(group[x])]++] = static_cast<std::int32_t>(x);
    }
    out.offsets.reserve(groups + 1);
    Row_Summer rows(groups);
    std::size_t at = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        for (; at < members.size() && static_cast<std::size_t>(group[static_cast<std::size_t>(members[at])]) == g;
             ++at) {
            const auto x = static_cast<std::size_t>(members[at]);
            out.inner[g] += graph.inner(x);
            out.strength[g] += graph.strength(x);
            for (std::size_t k = graph.begin(x); k < graph.end(x); ++k) {
                const auto y = static_cast<std::size_t>(graph.target(k));
                const std::int32_t h = group[y];
                if (static_cast<std::size_t>(h) == g) {
                    if (y > x) out.inner[g] += graph.weight(k);
                } else {
                    rows.add(h, graph.weight(k));
                }
            }
        }
        rows.end_row(out);
    }
    return out;
}

// The graph of the fragments of the scored graph. Each node's list is read
// by one thread: a first pass counts the entries that leave the node's
// fragment and sums its inner weight; in node order, each fragment then adds
// its nodes' strengths and inner weights and places their leaving entries,
// which a second pass writes (in node order within a fragment, list order
// within a node); each fragment's row is summed by target (in that order) by
// one thread; and the rows are packed. The slices are fixed by the sizes
// alone, so the sums are the same bits on any number of threads.
Group_Graph fragment_graph(const Node_Graph& nodes, const std::vector<std::int32_t>& numbers, std::size_t fragments,
                           const Run_Control& control) {
    const Scored_Graph& graph = nodes.graph;
    const auto& targets = graph.adjacency.targets;
    const auto& offsets = graph.adjacency.offsets;
    const std::size_t n = numbers.size();
    constexpr std::size_t grain = std::size_t{1} << 12;
    const auto leaves = [&](std::size_t x, std::size_t k) {
        return numbers[static_cast<std::size_t>(targets[k])] != numbers[x];
    };

    std::vector<std::size_t> start(n);
    std::vector<double> node_inner(n);
    for_each_slice(control, Phase::numbering, n, grain, [&](std::size_t, std::size_t first, std::size_t last) {
        for (std::size_t x = first; x < last; ++x) {
            std::size_t leaving = 0;
            double inner = 0.0;
            for (std::size_t k = offsets[x]; k < offsets[x + 1]; ++k) {
                const auto y = static_cast<std::size_t>(targets[k]);
                if (leaves(x, k)) {
                    ++leaving;
                } else if (y > x) {
                    inner += graph.edge_weight[k];
                } else if (y == x) {
                    inner += 0.5 * graph.edge_weight[k];
                }
            }
            start[x] = leaving;
            node_inner[x] = inner;
        }
    });
    Group_Graph out;
    out.total = nodes.total;
    out.inner.assign(fragments, 0.0);
    out.strength.assign(fragments, 0.0);
    std::vector<std::size_t> row(fragments + 1, 0);
    for (std::size_t x = 0; x < n; ++x) {
        const auto f = static_cast<std::size_t>(numbers[x]);
        out.strength[f] += graph.strength[x];
        out.inner[f] += node_inner[x];
        row[f + 1] += start[x];
    }
    node_inner = {};
    for (std::size_t f = 0; f < fragments; ++f) row[f + 1] += row[f];
    {
        std::vector<std::size_t> at(row.begin(), row.end() - 1);
        for (std::size_t x = 0; x < n; ++x) {
            const std::size_t leaving = start[x];
            start[x] = at[static_cast<std::size_t>(numbers[x])];
            at[static_cast<std::size_t>(numbers[x])] += leaving;
        }
    }
    std::vector<std::int32_t> entry_target(row[fragments]);
    std::vector<double> entry_weight(row[fragments]);
    for_each_slice(control, Phase::numbering, n, grain, [&](std::size_t, std::size_t first, std::size_t last) {
        for (std::size_t x = first; x < last; ++x) {
            std::size_t at = start[x];
            for (std::size_t k = offsets[x]; k < offsets[x + 1]; ++k) {
                if (!leaves(x, k)) continue;
                entry_target[at] = numbers[static_cast<std::size_t>(targets[k])];
                entry_weight[at] = graph.edge_weight[k];
                ++at;
            }
        }
    });
    start = {};

    // Each row summed into its own front, in place: a row's sums never
    // outrun its reads. A worker's marks cover every fragment.
    const std::size_t slices = slice_count(fragments, grain);
    std::vector<std::size_t> summed(fragments, 0);
    std::vector<std::vector<std::size_t>> slot(worker_count(control, slices));
    for_each_slice_on_workers(control, Phase::numbering, fragments, grain,
                              [&](std::size_t worker, std::size_t, std::size_t first, std::size_t last) {
                                  std::vector<std::size_t>& place = slot[worker];
                                  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
                                  if (place.empty()) place.assign(fragments, none);
                                  for (std::size_t f = first; f < last; ++f) {
                                      std::size_t write = row[f];
                                      for (std::size_t k = row[f]; k < row[f + 1]; ++k) {
                                          const auto g = static_cast<std::size_t>(entry_target[k]);
                                          if (place[g] == none) {
                                              place[g] = write;
                                              entry_target[write] = entry_target[k];
                                              entry_weight[write] = entry_weight[k];
                                              ++write;
                                          } else {
                                              entry_weight[place[g]] = entry_weight[place[g]] + entry_weight[k];
                                          }
                                      }
                                      for (std::size_t k = row[f]; k < write; ++k) {
                                          place[static_cast<std::size_t>(entry_target[k])] = none;
                                      }
                                      summed[f] = write - row[f];
                                  }
                              });
    slot = {};
    out.offsets.assign(fragments + 1, 0);
    for (std::size_t f = 0; f < fragments; ++f) out.offsets[f + 1] = out.offsets[f] + summed[f];
    out.targets.resize(out.offsets[fragments]);
    out.weights.resize(out.offsets[fragments]);
    for_each_slice(control, Phase::numbering, fragments, grain, [&](std::size_t, std::size_t first, std::size_t last) {
        for (std::size_t f = first; f < last; ++f) {
            std::copy_n(entry_target.begin() + static_cast<std::ptrdiff_t>(row[f]), summed[f],
                        out.targets.begin() + static_cast<std::ptrdiff_t>(out.offsets[f]));
            std::copy_n(entry_weight.begin() + static_cast<std::ptrdiff_t>(row[f]), summed[f],
                        out.weights.begin() + static_cast<std::ptrdiff_t>(out.offsets[f]));
        }
    });
    return out;
}

}  // namespace

std::vector<std::int32_t> merge_fragments(const Scored_Graph& graph, const std::vector<std::int32_t>& numbers,
                                          const Run_Control& control, const Merge_Options& options) {
    if (numbers.size() != static_cast<std::size_t>(graph.node_count)) {
        throw std::invalid_argument("merge_fragments needs one community number a node");
    }
    std::size_t fragments = 0;
    for (const std::int32_t f : numbers) {
        if (f < 0 || f >= graph.node_count) {
            throw std::invalid_argument("merge_fragments needs community numbers in [0, n)");
        }
        fragments = std::max(fragments, static_cast<std::size_t>(f) + 1);
    }
    const Node_Graph nodes(graph);
    Group_Graph groups = fragment_graph(nodes, numbers, fragments, control);
    // community_of[f]: the group of fragment f in the latest round.
    std::vector<std::int32_t> community_of(fragments);
    for (std::size_t f = 0; f < fragments; ++f) community_of[f] = static_cast<std::int32_t>(f);
    for (std::int32_t level = 0; level < options.levels; ++level) {
        std::vector<std::int32_t> group(groups.size());
        for (std::size_t x = 0; x < group.size(); ++x) group[x] = static_cast<std::int32_t>(x);
        Merge_Options round = options;
        if (level > 0) round.own_share = options.later_share;
        move_nodes(Group_Rows(groups), group, options.max_passes, round, control);
        const std::size_t count = number_densely(group);
        if (count == groups.size()) break;
        for (std::int32_t& c : community_of) c = group[static_cast<std::size_t>(c)];
        if (level + 1 < options.levels) groups = contract(Group_Rows(groups), group, count);
    }
    std::vector<std::int32_t> merged(numbers.size());
    for (std::size_t x = 0; x < numbers.size(); ++x) merged[x] = community_of[static_cast<std::size_t>(numbers[x])];
    if (options.node_passes > 0) {
        // Groups named by node index, as move_nodes wants: each by its first node.
        std::vector<std::int32_t> first(fragments, -1);
        for (std::size_t x = 0; x < merged.size(); ++x) {
            auto& f = first[static_cast<std::size_t>(merged[x])];
            if (f < 0) f = static_cast<std::int32_t>(x);
            merged[x] = f;
        }
        move_nodes(nodes, merged, options.node_passes, options, control);
    }
    number_densely(merged);
    return merged;
}

}  // namespace mrvk
