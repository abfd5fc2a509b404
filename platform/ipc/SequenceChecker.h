// Says in code which members must run on a connection's strand: a member
// asserts ORVANE_DCHECK_ON_STRAND(checker) and debug builds stop when it runs
// anywhere else. Held by objects whose members the connection calls.
#pragma once

#include <cassert>
#include <memory>
#include <mutex>

#include "platform/ipc/Connection.h"

namespace orvane::ipc {

// Bound to one connection by attach(); before that, and once the connection
// is gone, every caller passes. Release builds keep no state and check nothing.
class SequenceChecker {
 public:
#ifndef NDEBUG
  void attach(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    connection_ = connection;
  }
  bool calledOnValidSequence() const {
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard lock(mutex_);
      connection = connection_.lock();
    }
    return !connection || connection->isRunningOnStrand();
  }

 private:
  mutable std::mutex mutex_;  // guards connection_
  std::weak_ptr<Connection> connection_;
#else
  void attach(const std::shared_ptr<Connection>&) {}
  bool calledOnValidSequence() const { return true; }
#endif
};

}  // namespace orvane::ipc

#define ORVANE_DCHECK_ON_STRAND(checker) assert((checker).calledOnValidSequence())
