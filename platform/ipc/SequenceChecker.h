// Says in code which members must run on a connection's strand: a member
// asserts ORVANE_DCHECK_ON_STRAND(checker), and builds with the debug checks
// (ORVANE_DCHECKS) stop when it runs anywhere else. Held by objects whose
// members the connection calls.
#pragma once

#include <memory>
#include <mutex>

#include "platform/ipc/Connection.h"
#include "platform/support/DebugCheck.h"

namespace orvane::ipc {

// Bound to one connection by attach(); before that, and once the connection
// is gone, every caller passes. Builds without the debug checks keep no
// state and check nothing.
class SequenceChecker {
 public:
#ifdef ORVANE_DCHECKS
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

#define ORVANE_DCHECK_ON_STRAND(checker) ORVANE_DCHECK((checker).calledOnValidSequence())
