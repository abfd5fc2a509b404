// The process-wide concurrent executor: one pool of threads shared by every
// component for tasks, time limits, sockets and callbacks that need no thread
// of their own. It starts its first thread with the first work and grows on
// demand (OnDemandThreadPool.h).
#pragma once

#include <asio/any_io_executor.hpp>

#include "platform/support/OnDemandThreadPool.h"

namespace orvane::support {

// The shared pool, created on first use and never destroyed before exit. Its
// owner (the process's main()) alone may stop, join or attach to it.
OnDemandThreadPool& sharedPool();
asio::any_io_executor sharedExecutor();

}  // namespace orvane::support
