#include "platform/support/Executor.h"

#include <algorithm>
#include <thread>

namespace orvane::support {

OnDemandThreadPool& sharedPool() {
  // Leaked on purpose: work may still be queued from static destructors at exit.
  static OnDemandThreadPool* pool =
      new OnDemandThreadPool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

asio::any_io_executor sharedExecutor() { return sharedPool().get_executor(); }

}  // namespace orvane::support
