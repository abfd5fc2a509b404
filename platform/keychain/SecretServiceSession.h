// One keychain operation's own connection to the Secret Service, with a time
// limit. SecretServiceKeychain makes one per operation, used on one thread.
#pragma once

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>

#include "platform/keychain/KeychainStatus.h"
#include "platform/keychain/OperationMainContext.h"
#include "platform/support/FreeDeleter.h"
#include "platform/support/UniqueFd.h"

namespace orvane::keychain {

// The connection goes to the session bus that sessionBusAddress() names, so no
// other code of the process shares it. When the limit passes before the
// operation ends, every D-Bus call of the operation, waiting or still to come,
// fails at once: the calls' cancellable is cancelled and the bus connection
// shut, so a stalled bus or Secret Service fails like an absent one. Ending
// the session (its destructor) stops the timer first, then releases the
// connection and everything made on it, and last runs what their release
// queued on the session's own main context (see OperationMainContext), so
// that the operation leaves nothing behind in the process.
class SecretServiceSession {
 public:
  explicit SecretServiceSession(std::chrono::milliseconds limit);
  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  // Connects to the session bus and opens the Secret Service with a session
  // for transferring secrets. statusNotAvailable when there is no bus, no
  // service, or the limit passed.
  KeychainStatus open();

  // The opened service; null before a successful open().
  SecretService* service() const { return service_.get(); }
  // For every call of the operation.
  GCancellable* cancellable() const { return cancellable_.get(); }

  // A step's status as the operation reports it: once the limit has passed,
  // any failure is statusNotAvailable, whatever error the ended call gave.
  KeychainStatus settled(KeychainStatus status) const;

 private:
  // Runs on timer_: waits for the end of the operation or the limit.
  void watch(std::chrono::milliseconds limit);
  // Ends the calls that use `socket` and `connection` (either may be absent, -1 or null).
  void cut(int socket, GDBusConnection* connection);
  // Registers what the limit must cut; cuts it at once when the limit has passed.
  void guard(int socket, GDBusConnection* connection);
  bool expired() const;

  template <typename T>
  using ObjectPtr = std::unique_ptr<T, support::FreeDeleter<g_object_unref>>;

  // First: the thread's default context while everything below exists.
  OperationMainContext context_;
  const std::chrono::milliseconds limit_;
  const ObjectPtr<GCancellable> cancellable_;
  // Set by open(); released only after timer_ has ended.
  ObjectPtr<GIOStream> stream_;
  ObjectPtr<GDBusConnection> connection_;
  ObjectPtr<SecretService> service_;
  // Set on this thread when the connection's "closed" signal has run.
  bool closed_ = false;

  // Guards finished_, expired_, guardedSocket_ and guardedConnection_.
  mutable std::mutex lock_;
  std::condition_variable finishedChanged_;
  bool finished_ = false;
  bool expired_ = false;
  support::UniqueFd guardedSocket_;               // a duplicate, shut at the limit
  GDBusConnection* guardedConnection_ = nullptr;  // borrowed from connection_

  std::thread timer_;  // last: starts once everything above exists
};

}  // namespace orvane::keychain
