// merge_fragments: the graph of the fragments (the communities of a run, its
// edges summed), then rounds of local moving on it and on its contractions.
#include "fragment_merge.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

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
// neighbours of nodes that moved in the pass before are visited: no other
// node's choice can have changed. `group` holds each node's group, named by
// a node index, and is moved in place.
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
    std::vector<double> link(nodes, 0.0);
    std::vector<unsigned char> linked(nodes, 0);
    std::vector<std::int32_t> candidates;
    // Bit 0 of visit[x]: x is visited in this pass; bit 1: in the next one.
    std::vector<unsigned char> visit(nodes, 1);
    const double scale = options.resolution / graph.total;
    for (std::int32_t pass = 0; pass < passes; ++pass) {
        std::size_t moved = 0;
        for (std::size_t x = 0; x < nodes; ++x) {
            if (!(visit[x] & 1U)) continue;
            const std::size_t begin = graph.begin(x);
            const std::size_t end = graph.end(x);
            if (begin == end) continue;
            const auto own = static_cast<std::size_t>(group[x]);
            linked[own] = 1;
            candidates.push_back(group[x]);
            double loops = 0.0;
            for (std::size_t k = begin; k < end; ++k) {
                const auto y = static_cast<std::size_t>(graph.target(k));
                if (y == x) {
                    loops = loops + graph.weight(k);
                    continue;
                }
                const auto g = static_cast<std::size_t>(group[y]);
                if (!linked[g]) {
                    linked[g] = 1;
                    candidates.push_back(static_cast<std::int32_t>(g));
                }
                link[g] = link[g] + graph.weight(k);
            }
            const double kx = graph.strength(x);
            const double inner = graph.inner(x) + 0.5 * loops;
            group_strength[own] = group_strength[own] - kx;
            std::size_t best = own;
            double best_gain = link[own] - scale * kx * group_strength[own] + options.own_share * inner;
            for (const std::int32_t candidate : candidates) {
                const auto g = static_cast<std::size_t>(candidate);
                if (g == own) continue;
                const double gain = link[g] - scale * kx * group_strength[g];
                if (gain > best_gain) {
                    best_gain = gain;
                    best = g;
                }
            }
            for (const std::int32_t candidate : candidates) {
                link[static_cast<std::size_t>(candidate)] = 0.0;
                linked[static_cast<std::size_t>(candidate)] = 0;
            }
            candidates.clear();
            group_strength[best] = group_strength[best] + kx;
            if (best != own) {
                group[x] = static_cast<std::int32_t>(best);
                ++moved;
                for (std::size_t k = begin; k < end; ++k) visit[static_cast<std::size_t>(graph.target(k))] |= 2U;
            }
        }
        control.check({Phase::numbering, static_cast<std::uint64_t>(pass) + 1, static_cast<std::uint64_t>(passes)});
        if (moved == 0) break;
        for (unsigned char& v : visit) v = static_cast<unsigned char>(v >> 1);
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

// The graph of the fragments of the scored graph, read in node order: a
// first pass sums each fragment's strength and inner weight and counts the
// entries that leave it, a second lays those out fragment by fragment (in
// node order, then list order), and each fragment's row is then summed by
// target in place. Streams the lists rather than gathering each fragment's
// members, whose lists lie all over memory.
Group_Graph fragment_graph(const Node_Graph& nodes, const std::vector<std::int32_t>& numbers, std::size_t fragments) {
    const Scored_Graph& graph = nodes.graph;
    const auto& targets = graph.adjacency.targets;
    const auto& offsets = graph.adjacency.offsets;
    const std::size_t n = numbers.size();
    Group_Graph out;
    out.total = nodes.total;
    out.inner.assign(fragments, 0.0);
    out.strength.assign(fragments, 0.0);
    std::vector<std::size_t> at(fragments + 1, 0);
    for (std::size_t x = 0; x < n; ++x) {
        const auto f = static_cast<std::size_t>(numbers[x]);
        double inner = 0.0;
        for (std::size_t k = offsets[x]; k < offsets[x + 1]; ++k) {
            const auto y = static_cast<std::size_t>(targets[k]);
            if (static_cast<std::size_t>(numbers[y]) != f) {
                ++at[f + 1];
            } else if (y > x) {
                inner += graph.edge_weight[k];
            } else if (y == x) {
                inner += 0.5 * graph.edge_weight[k];
            }
        }
        out.strength[f] += graph.strength[x];
        out.inner[f] += inner;
    }
    for (std::size_t f = 0; f < fragments; ++f) at[f + 1] += at[f];
    out.offsets = at;
    out.targets.resize(at[fragments]);
    out.weights.resize(at[fragments]);
    for (std::size_t x = 0; x < n; ++x) {
        const auto f = static_cast<std::size_t>(numbers[x]);
        for (std::size_t k = offsets[x]; k < offsets[x + 1]; ++k) {
            const std::int32_t g = numbers[static_cast<std::size_t>(targets[k])];
            if (static_cast<std::size_t>(g) == f) continue;
            out.targets[at[f]] = g;
            out.weights[at[f]] = graph.edge_weight[k];
            ++at[f];
        }
    }
    // Sum each row by target into its own front, in place: a row's sums
    // never outrun its reads.
    std::vector<std::size_t> slot(fragments, 0);
    std::vector<unsigned char> seen(fragments, 0);
    std::size_t write = 0;
    for (std::size_t f = 0; f < fragments; ++f) {
        const std::size_t begin = out.offsets[f];
        const std::size_t end = out.offsets[f + 1];
        out.offsets[f] = write;
        const std::size_t row = write;
        for (std::size_t k = begin; k < end; ++k) {
            const auto g = static_cast<std::size_t>(out.targets[k]);
            const double w = out.weights[k];
            if (!seen[g]) {
                seen[g] = 1;
                slot[g] = write;
                out.targets[write] = out.targets[k];
                out.weights[write] = w;
                ++write;
            } else {
                out.weights[slot[g]] = out.weights[slot[g]] + w;
            }
        }
        for (std::size_t k = row; k < write; ++k) seen[static_cast<std::size_t>(out.targets[k])] = 0;
    }
    out.offsets[fragments] = write;
    out.targets.resize(write);
    out.weights.resize(write);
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
    Group_Graph groups = fragment_graph(nodes, numbers, fragments);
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
