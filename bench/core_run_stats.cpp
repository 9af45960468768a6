// One clustering run of the core on an edge file, phase by phase, for
// compare.py: prints the median times of construction, seed forest,
// propagation and numbering, and the number of sweeps propagation ran. The
// phases run in fit_predict's order; the first repeat is the one a fresh
// process pays (compare.py starts one process per repeat). Every phase runs
// on THREADS threads (default 1, as the bare engine runs it); numbering is
// timed for fit_predict's map (one thread, as fit_predict makes it) and for
// the array of numbers. "propagate_cpu_s" is the processor time of
// propagation, all threads added up.
//
//   mrvk_core_run_stats [--weights WEIGHT_FILE] NODES EDGE_FILE [REPEATS [THREADS [BLOCK]]]
//
// BLOCK > 0 runs every sweep the threaded way in blocks of that many nodes,
// on one thread too (a measure of the threaded way's own cost); 0, the
// default, lets propagation choose. Per sweep, "per_sweep" lists the median
// time, of it the time the calling thread spent walking the blocks in order
// ("walk_s") and in the team's rounds after its walks ("team_s"), the nodes
// visited, those that changed, those chosen again on the calling thread (and
// their list entries), those reached but confirmed without a new tally, and
// the blocks (0: the sweep ran on one thread).
//
// EDGE_FILE holds the edges as int32 pairs, native byte order, no header (what
// numpy's tofile writes for an (m, 2) int32 array). WEIGHT_FILE, when given,
// holds one float64 weight per edge, native byte order, no header (numpy's
// tofile of a float64 array), and the graph is scored with them as the
// package's engine scores it. Output: one JSON object.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <time.h>

#include "core/phases.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the whole process, every thread's added up: the work a
// phase did, whatever else the machine ran meanwhile.
double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// Reads in small chunks, so that no large temporary buffer shapes the heap
// the timed phases then allocate from.
// The weights, read into their final vector in small chunks.
std::vector<double> read_weights(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error(std::string("cannot open ") + path);
    const auto bytes = static_cast<std::size_t>(in.tellg());
    if (bytes % sizeof(double) != 0) throw std::runtime_error("weight file size is not a multiple of 8");
    in.seekg(0);
    std::vector<double> values(bytes / sizeof(double));
    constexpr std::size_t chunk_bytes = std::size_t{1} << 16;
    for (std::size_t done = 0; done < bytes; done += chunk_bytes) {
        in.read(reinterpret_cast<char*>(values.data()) + done, static_cast<std::streamsize>(std::min(chunk_bytes, bytes - done)));
        if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    }
    return values;
}

std::vector<mrvk::Edge> read_edges(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error(std::string("cannot open ") + path);
    const auto bytes = static_cast<std::size_t>(in.tellg());
    constexpr std::size_t pair_bytes = 2 * sizeof(std::int32_t);
    if (bytes % pair_bytes != 0) throw std::runtime_error("edge file size is not a multiple of 8");
    in.seekg(0);
    std::vector<mrvk::Edge> edges;
    edges.reserve(bytes / pair_bytes);
    std::vector<std::int32_t> chunk(1 << 14);
    while (edges.size() < edges.capacity()) {
        const std::size_t pairs = std::min(chunk.size() / 2, edges.capacity() - edges.size());
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(pairs * pair_bytes));
        if (!in) throw std::runtime_error(std::string("cannot read ") + path);
        for (std::size_t i = 0; i < pairs; ++i) edges.emplace_back(chunk[2 * i], chunk[2 * i + 1]);
    }
    return edges;
}

int run(int argc, char** argv) {
    const char* weight_file = nullptr;
    if (argc >= 3 && std::string(argv[1]) == "--weights") {
        weight_file = argv[2];
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    if (argc < 3 || argc > 6) {
        std::fprintf(stderr, "usage: %s [--weights WEIGHT_FILE] NODES EDGE_FILE [REPEATS [THREADS [BLOCK]]]\n", argv[0]);
        return 2;
    }
    const auto n = static_cast<std::int32_t>(std::stol(argv[1]));
    const std::vector<mrvk::Edge> edges = read_edges(argv[2]);
    const std::vector<double> weights =
        weight_file != nullptr ? read_weights(weight_file) : std::vector<double>{};
    if (weight_file != nullptr && weights.size() != edges.size())
        throw std::runtime_error("the weight file holds " + std::to_string(weights.size()) + " weights for " +
                                 std::to_string(edges.size()) + " edges");
    const mrvk::Weight_Span weight_span = weight_file != nullptr ? mrvk::Weight_Span(weights) : mrvk::Weight_Span();
    const int repeats = argc >= 4 ? std::max(1, std::stoi(argv[3])) : 3;
    mrvk::Run_Control control;
    control.threads = argc >= 5 ? static_cast<unsigned>(std::max(1, std::stoi(argv[4]))) : 1U;
    const std::size_t block = argc == 6 ? static_cast<std::size_t>(std::max(0L, std::stol(argv[5]))) : 0;
    constexpr std::int32_t max_iter = 50;  // the default of fit_predict

    std::vector<double> construct, seed_forest, first_sweep, propagate, propagate_cpu, numbering, numbers;
    std::vector<std::vector<mrvk::Sweep_Stats>> sweep_stats;  // per repeat, per sweep
    std::int32_t sweeps = -1;
    std::size_t entries = 0;
    for (int r = 0; r < repeats; ++r) {
        auto start = Clock::now();
        const mrvk::Scored_Graph graph = mrvk::score_graph(n, edges, control, weight_span);
        construct.push_back(seconds_since(start));
        entries = graph.adjacency.targets.size();
        if (n == 0) continue;

        start = Clock::now();
        mrvk::Seed_Forest forest = mrvk::grow_seed_forest(graph, control);
        seed_forest.push_back(seconds_since(start));

        // Propagation and numbering as fit_predict runs them, then, on a copy
        // of the seed labels, one sweep alone (its set-up included).
        std::vector<std::int32_t> labels = forest.labels;
        std::vector<mrvk::Sweep_Stats> run_sweeps;
        start = Clock::now();
        const double cpu_start = process_cpu_seconds();
        const std::int32_t ran = mrvk::propagate_labels(graph, forest.labels, forest.sweep_order, max_iter, control,
                                                        {.block_nodes = block, .stats = &run_sweeps});
        propagate.push_back(seconds_since(start));
        propagate_cpu.push_back(process_cpu_seconds() - cpu_start);
        sweep_stats.push_back(std::move(run_sweeps));
        if (sweeps >= 0 && ran != sweeps) throw std::runtime_error("sweep count differs between runs");
        sweeps = ran;

        std::vector<std::int32_t> numbered = forest.labels;
        start = Clock::now();
        mrvk::assign_community_numbers(numbered, control);
        numbers.push_back(seconds_since(start));

        start = Clock::now();
        const auto map = mrvk::community_number_map(std::move(forest.labels));
        numbering.push_back(seconds_since(start));
        if (map.size() != static_cast<std::size_t>(n)) throw std::runtime_error("numbering lost nodes");

        start = Clock::now();
        mrvk::propagate_labels(graph, labels, forest.sweep_order, 1, control, {.block_nodes = block});
        first_sweep.push_back(seconds_since(start));
    }
    if (n == 0) {
        std::printf("{\"nodes\": 0, \"edges\": %zu, \"threads\": %u, \"construct_s\": %.9g}\n", edges.size(),
                    control.threads, median(construct));
        return 0;
    }
    const double propagate_s = median(propagate);
    // Per sweep: the median time over the repeats, and the counts, which are
    // the same in every repeat.
    std::string per_sweep = "[";
    for (std::size_t k = 0; k < static_cast<std::size_t>(sweeps); ++k) {
        std::vector<double> times, walks, teams;
        for (const auto& run_sweeps : sweep_stats) {
            times.push_back(run_sweeps[k].seconds);
            walks.push_back(run_sweeps[k].walk_seconds);
            teams.push_back(run_sweeps[k].team_seconds);
        }
        const mrvk::Sweep_Stats& first = sweep_stats.front()[k];
        char row[384];
        std::snprintf(row, sizeof row,
                      "%s{\"s\": %.6g, \"walk_s\": %.6g, \"team_s\": %.6g, \"visited\": %llu, \"changed\": %llu, "
                      "\"recomputed\": %llu, \"recomputed_entries\": %llu, \"confirmed\": %llu, \"blocks\": %llu}",
                      k == 0 ? "" : ", ", median(times), median(walks), median(teams),
                      static_cast<unsigned long long>(first.visited), static_cast<unsigned long long>(first.changed),
                      static_cast<unsigned long long>(first.recomputed),
                      static_cast<unsigned long long>(first.recomputed_entries),
                      static_cast<unsigned long long>(first.confirmed), static_cast<unsigned long long>(first.blocks));
        per_sweep += row;
    }
    per_sweep += "]";
    std::printf(
        "{\"nodes\": %d, \"edges\": %zu, \"weighted\": %s, \"entries\": %zu, \"repeats\": %d, \"threads\": %u, \"max_iter\": %d, "
        "\"construct_s\": %.9g, \"seed_forest_s\": %.9g, \"first_sweep_s\": %.9g, \"propagate_s\": %.9g, "
        "\"propagate_cpu_s\": %.9g, "
        "\"sweeps\": %d, \"sweep_s\": %.9g, \"numbering_s\": %.9g, \"numbers_s\": %.9g, \"per_sweep\": %s}\n",
        n, edges.size(), weight_file != nullptr ? "true" : "false", entries, repeats, control.threads, max_iter, median(construct), median(seed_forest), median(first_sweep),
        propagate_s, median(propagate_cpu), sweeps, sweeps > 0 ? propagate_s / sweeps : 0.0, median(numbering), median(numbers), per_sweep.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mrvk_core_run_stats: %s\n", e.what());
        return 1;
    }
}
