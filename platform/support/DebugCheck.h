// ORVANE_DCHECK(condition): a rule the code relies on (mostly which strand or
// thread may run a member), checked in builds with ORVANE_DCHECKS, whatever
// NDEBUG says, and compiled out in the others. For any code of the project.
#pragma once

#ifdef ORVANE_DCHECKS

#include <cstdio>
#include <cstdlib>

namespace orvane::support::detail {

// Says which check failed and where, then ends the process.
[[noreturn]] inline void debugCheckFailed(const char* condition, const char* file, int line,
                                          const char* function) noexcept {
  std::fprintf(stderr, "%s:%d: %s: check failed: %s\n", file, line, function, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace orvane::support::detail

#define ORVANE_DCHECK(condition)                  \
  ((condition) ? static_cast<void>(0)             \
               : ::orvane::support::detail::debugCheckFailed(#condition, __FILE__, __LINE__, __func__))

#else

// Not evaluated, but still compiled, so that the condition stays valid code.
#define ORVANE_DCHECK(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))

#endif
