#include "platform/support/Executor.h"

#include <algorithm>
#include <thread>

namespace orvane::support {

asio::thread_pool& sharedPool() {
  // Leaked on purpose: work may still be queued from static destructors at exit.
  static asio::thread_pool* pool =
      new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

asio::any_io_executor sharedExecutor() { return sharedPool().get_executor(); }

}  // namespace orvane::support
