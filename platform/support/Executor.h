// The process-wide concurrent executor: one Asio thread pool shared by every
// component for tasks, time limits and callbacks that need no thread of their own.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

namespace orvane::support {

// The shared pool, created on first use and never destroyed before exit.
asio::thread_pool& sharedPool();
asio::any_io_executor sharedExecutor();

}  // namespace orvane::support
