// The concurrent executor of one binary: one pool of threads shared by every
// component linked into it for tasks, time limits, sockets and callbacks that
// need no thread of their own. It starts its first thread with the first work
// and grows on demand (OnDemandThreadPool.h). A module that links this code
// with its symbols hidden has a pool of its own: OrvaneMCP and its app link
// module run one each in the same process.
#pragma once

#include <asio/any_io_executor.hpp>

#include "platform/support/OnDemandThreadPool.h"

namespace orvane::support {

// The binary's shared pool, created on first use and never destroyed before
// exit. Its owner (the process's main()) alone may stop, join or attach to
// it; a loaded module's pool is never stopped and ends with the process.
OnDemandThreadPool& sharedPool();
asio::any_io_executor sharedExecutor();

}  // namespace orvane::support
