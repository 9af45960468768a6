// memory_ceiling() from sysconf, sysinfo and the control-group files of Linux.
#include "memory_budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#ifdef __linux__
#include <sys/sysinfo.h>
#endif

namespace mrvk {
namespace {

constexpr std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();

// The leading decimal number of a small file, or `unknown` when the file is
// missing or holds something else ("max" in a control group without a limit).
std::uint64_t read_number(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return unknown;
    std::uint64_t value = 0;
    const bool ok = std::fscanf(file, "%" SCNu64, &value) == 1;
    std::fclose(file);
    return ok ? value : unknown;
}

// The lowest limit in `file` of the control group at `path` below `root` and
// of each of its ancestors: a limit anywhere up the tree applies. In a
// container the group's own directory is often mounted as `root` itself.
std::uint64_t lowest_limit(const std::string& root, std::string path, const char* file) {
    std::uint64_t limit = unknown;
    while (true) {
        limit = std::min(limit, read_number(root + path + "/" + file));
        const auto slash = path.find_last_of('/');
        if (slash == std::string::npos) return limit;
        path.erase(slash);
    }
}

// The memory limit of this process's control groups, v1 or v2.
std::uint64_t control_group_limit() {
    std::FILE* groups = std::fopen("/proc/self/cgroup", "r");
    if (groups == nullptr) return unknown;
    std::uint64_t limit = unknown;
    char line[4096];
    while (std::fgets(line, sizeof line, groups) != nullptr) {
        // "hierarchy:controllers:path"; v2 has hierarchy 0 and no controllers.
        line[std::strcspn(line, "\n")] = '\0';
        const char* controllers = std::strchr(line, ':');
        const char* path = controllers == nullptr ? nullptr : std::strchr(controllers + 1, ':');
        if (path == nullptr) continue;
        const std::string names(controllers + 1, path);
        std::string group(path + 1);
        if (group == "/") group.clear();
        if (names.empty()) {
            limit = std::min(limit, lowest_limit("/sys/fs/cgroup", group, "memory.max"));
        } else if (("," + names + ",").find(",memory,") != std::string::npos) {
            limit = std::min(limit, lowest_limit("/sys/fs/cgroup/memory", group, "memory.limit_in_bytes"));
        }
    }
    std::fclose(groups);
    return limit;
}

std::uint64_t swap_total() {
#ifdef __linux__
    struct sysinfo info {};
    if (sysinfo(&info) == 0) return std::uint64_t{info.totalswap} * info.mem_unit;
#endif
    return 0;
}

std::uint64_t read_memory_ceiling() noexcept {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return unknown;
    try {
        const std::uint64_t physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
        return std::min(physical, control_group_limit()) + swap_total();
    } catch (...) {  // a path string could not be allocated: say nothing
        return unknown;
    }
}

}  // namespace

std::uint64_t memory_ceiling() noexcept { return read_memory_ceiling(); }

void require_memory(std::uint64_t bytes) {
    const std::uint64_t ceiling = memory_ceiling();
    if (bytes > ceiling) throw Memory_Budget_Exceeded(bytes, ceiling);
}

Memory_Budget_Exceeded::Memory_Budget_Exceeded(std::uint64_t requested, std::uint64_t ceiling) noexcept {
    std::snprintf(message_, sizeof message_,
                  "needs %" PRIu64 " bytes, more than the %" PRIu64 " this machine can provide", requested, ceiling);
}

}  // namespace mrvk
