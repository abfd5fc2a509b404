// A GLib main context of one keychain operation's own, the thread-default one
// for its whole life. Made, run and ended by SecretServiceSession, on one thread.
#pragma once

#include <glib.h>

#include <chrono>

namespace orvane::keychain {

// Everything GLib and GDBus make meanwhile on this thread (a connection, its
// proxies' signal subscriptions) queue their later work (a subscription's
// release, the connection's "closed" signal) here rather than on the
// process's default context, which nothing in the helper runs. Ending it runs
// what is ready, so the operation leaves nothing queued and the context is
// freed. Construct it before those objects; end it after they are released.
class OperationMainContext {
 public:
  OperationMainContext();
  ~OperationMainContext();
  OperationMainContext(const OperationMainContext&) = delete;
  OperationMainContext& operator=(const OperationMainContext&) = delete;

  // Runs the context, waiting for its sources, until `done` (set by one of
  // them) or until `bound` has passed.
  void runUntil(const bool& done, std::chrono::milliseconds bound);

 private:
  GMainContext* const context_;
};

}  // namespace orvane::keychain
