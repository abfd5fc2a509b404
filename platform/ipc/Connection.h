// One bidirectional message channel to a peer process over a local
// sequential-packet socket. Made by the layer's users for a service name or an
// endpoint, and by a Listener for each incoming peer.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/ipc/ExportedObject.h"
#include "platform/ipc/Interface.h"
#include "platform/ipc/ListenerEndpoint.h"
#include "platform/ipc/RemoteProxy.h"
#include "platform/ipc/detail/UniqueFd.h"

namespace orvane::ipc {

namespace detail {
class ConnectionCore;
class ListenerCore;
}  // namespace detail
class Listener;

// Configure, then activate(). Every exported method, reply callback, proxy
// error handler and invalidation or interruption handler of one connection
// runs on that connection's own strand (on the process's shared executor),
// one at a time and in order. Setters and every other member may be called
// from any thread, including from those callbacks.
//
// Lifetime: once activated, a connection keeps itself alive while its socket
// is open, whether or not its user still holds it; it ends when invalidated
// (invalidate(), or its peer went away) and, for a service connection, when
// interrupted. On invalidation it runs the error handlers of every message
// still waiting for a reply, then the invalidation handler, once, and then
// releases its exported object and handlers. No callback runs after that
// except those already queued. A connection that was never activated is
// simply closed when its last holder lets go.
//
// Kinds and how they end:
// - Service connection (create(serviceName)): activate() connects to
//   <runtime dir>/<service name>. When nothing listens there (or its queue of
//   waiting peers is full), the connection is invalidated. When the peer goes
//   away later, or its listener's delegate refuses the connection (the two
//   look alike from here), the connection is interrupted: waiting messages get
//   `interrupted`, the interruption handler runs, and the connection stays
//   usable: the next message reconnects, and if that fails the connection is
//   invalidated.
// - Endpoint connection (create(endpoint)): activate() makes a fresh socket
//   pair and hands one end to the listener through the endpoint. When the
//   listener is gone (its process ended or it was invalidated), or the peer
//   goes away later, the connection is invalidated.
// - Accepted connection (made by a Listener): invalidated when the peer goes
//   away.
// A peer that sends a malformed or oversized packet gets its connection
// invalidated. A well-formed invocation that fails secure decoding (unknown
// selector, class not allowed, archive refused) is dropped and the connection
// stays up.
//
// Back-pressure: while a few packets wait to be sent, the connection reads
// nothing more from its peer, and resumes as they drain; a packet that cannot
// go yet (the peer's queue is full, too many descriptors in flight) waits,
// never dropped. A peer that takes nothing for several seconds while packets
// wait for it counts as gone (invalidated, or interrupted for a service
// connection); other connections are not affected.
//
// An accepted service connection is bound to the process that connected:
// a packet sent by any other process holding the socket ends it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Not activated. An invalid service name makes activate() invalidate it.
  static std::shared_ptr<Connection> create(std::string serviceName);
  // Not activated. A null endpoint makes activate() invalidate it.
  static std::shared_ptr<Connection> create(std::shared_ptr<const ListenerEndpoint> endpoint);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // What the peer serves; proxies check messages and decode replies against it.
  void setRemoteObjectInterface(std::shared_ptr<const Interface> interface);
  // What this side serves; incoming invocations are decoded against it.
  void setExportedInterface(std::shared_ptr<const Interface> interface);
  // Receives the incoming invocations; held until the connection is invalidated.
  void setExportedObject(std::shared_ptr<ExportedObject> object);
  void setInvalidationHandler(std::function<void()> handler);
  void setInterruptionHandler(std::function<void()> handler);

  // Starts the connection. Messages sent before are queued. Second and later
  // calls do nothing.
  void activate();
  // Ends the connection for good. Idempotent; the handlers run once.
  void invalidate();

  // A proxy for the peer's exported object whose messages report failures
  // through errorHandler (which may be empty).
  RemoteProxy remoteObjectProxy(ErrorHandler errorHandler);

  // SO_PEERCRED of the connection's socket: process id and effective user id
  // of the peer as the kernel recorded them when the socket was connected.
  // - service connection, accepting side: the process that connected;
  // - service connection, connecting side: the process that created the
  //   listening socket (systemd's when the service was socket-activated);
  // - endpoint connection, accepting side: the process that created the socket
  //   pair, which is the connecting process;
  // - endpoint connection, connecting side: the process that created the
  //   listener's port (read from the endpoint's socket), i.e. the listener's.
  // 0 and (uid_t)-1 before the socket exists (service connection not yet
  // activated) and after a failed connect.
  pid_t processIdentifier() const;
  uid_t effectiveUserIdentifier() const;

  // True when called from work running on this connection's strand (its
  // exported methods, replies and handlers). For debug checks (SequenceChecker).
  bool isRunningOnStrand() const;

 private:
  friend class detail::ListenerCore;
  friend class RemoteProxy;
  friend class detail::ReplyState;
  struct PrivateTag {};

 public:
  // Internal: use create().
  explicit Connection(PrivateTag, std::unique_ptr<detail::ConnectionCore> core);

 private:
  // Made by a listener for an accepted socket; not activated. Bound to the
  // peer process: every packet must come from the process that connected
  // (the socket must pass credentials).
  static std::shared_ptr<Connection> createAccepted(detail::UniqueFd socket, bool bindToPeerProcess);
  // Closes a connection the listener's delegate refused, running no handler.
  void closeRefused();

  std::unique_ptr<detail::ConnectionCore> core_;
};

}  // namespace orvane::ipc
