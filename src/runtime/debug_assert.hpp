// Internal invariant checks. Test builds define MRVK_DEBUG_ASSERTS and abort on
// the first broken invariant; release builds pay nothing. The disabled form
// still names the condition, in an unevaluated operand, so that variables kept
// only for a check do not trigger unused-variable warnings.
#pragma once

#ifdef MRVK_DEBUG_ASSERTS

#include <cstdio>
#include <cstdlib>

namespace mrvk::detail {

[[noreturn]] inline void assert_failed(const char* condition, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: invariant violated: %s\n", file, line, condition);
    std::abort();
}

}  // namespace mrvk::detail

#define MRVK_ASSERT(cond) \
    ((cond) ? static_cast<void>(0) : ::mrvk::detail::assert_failed(#cond, __FILE__, __LINE__))

#else

#define MRVK_ASSERT(cond) static_cast<void>(sizeof(!(cond)))

#endif
