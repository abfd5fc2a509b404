#include "platform/support/Executor.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace orvane::support {
namespace {

// The CPUs this process may run on: its affinity, which containers and
// taskset narrow. One system call, where std::thread::hardware_concurrency()
// opens and reads a file at start-up; that count when the set can't be read.
unsigned usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

}  // namespace

OnDemandThreadPool& sharedPool() {
  // Leaked on purpose: work may still be queued from static destructors at exit.
  static OnDemandThreadPool* pool = new OnDemandThreadPool(std::max(4u, usableProcessors()));
  return *pool;
}

asio::any_io_executor sharedExecutor() { return sharedPool().get_executor(); }

}  // namespace orvane::support
