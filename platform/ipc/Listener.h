// Accepts connections: a service listener at <runtime dir>/<service name>, or
// an anonymous listener reached only through its endpoints. Made by the
// layer's users (the broker, the app); each new peer is offered to the
// listener's delegate.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ipc/Connection.h"
#include "platform/ipc/ListenerEndpoint.h"

namespace orvane::ipc {

namespace detail {
class ListenerCore;
}  // namespace detail

class Listener;

class ListenerDelegate {
 public:
  virtual ~ListenerDelegate() = default;

  // Called for each new peer, with the connection not yet activated and its
  // peer identity already known: on the listener's strand, or on the shared
  // pool when acceptsConcurrently(). To accept: configure the connection,
  // activate it and return true. Returning false closes the connection;
  // nothing else happens to it.
  virtual bool shouldAcceptNewConnection(Listener& listener,
                                         const std::shared_ptr<Connection>& connection) = 0;

  // True when shouldAcceptNewConnection may run for several peers at once,
  // off the listener's strand, so that a slow decision doesn't hold up the
  // next peer. A bounded number of peers is decided at a time; the rest wait.
  virtual bool acceptsConcurrently() const { return false; }
};

enum class ListenerErrorCode {
  invalidServiceName,
  // Another live listener answers at the service's address.
  addressInUse,
  // The address exists but is not a socket, or cannot be bound (runtime dir
  // missing, permissions).
  addressUnavailable,
  // Socket activation was announced but descriptor 3 is not a listening local
  // sequential-packet socket.
  activationSocketInvalid,
  // Creating a socket failed (descriptor limit and the like).
  socketFailed,
};

class ListenerError : public std::exception {
 public:
  ListenerError(ListenerErrorCode code, std::string message)
      : code_(code), message_(std::move(message)) {}

  ListenerErrorCode code() const { return code_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  ListenerErrorCode code_;
  std::string message_;
};

// Once activated, a listener keeps itself alive until invalidate(). It holds
// its delegate strongly until then. Invalidating a listener ends no accepted
// connection.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // The listener of a service. When the process was started by systemd socket
  // activation (LISTEN_PID is this process, LISTEN_FDS >= 1) it takes
  // descriptor 3 and removes LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES from
  // the environment (call it before starting threads that read the
  // environment). Otherwise it binds <runtime dir>/<service name> itself,
  // holding <address>.lock while it lives: it never takes the address from
  // another live listener and replaces only a stale socket. Each connection
  // it accepts is bound to the process that connected (see Connection).
  // Throws ListenerError.
  static std::shared_ptr<Listener> service(std::string_view serviceName);
  // A listener reached only through its endpoints. Throws ListenerError.
  static std::shared_ptr<Listener> anonymous();

  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void setDelegate(std::shared_ptr<ListenerDelegate> delegate);
  // Starts accepting (resume). Peers that arrive before wait. Later calls do
  // nothing.
  void activate();
  // Stops accepting for good and closes the listening socket. An address it
  // bound itself is removed before this returns, so a new listener may take
  // it at once. Idempotent.
  void invalidate();

  // A new endpoint for an anonymous listener (each call duplicates the port);
  // null for a service listener or after invalidate().
  std::shared_ptr<const ListenerEndpoint> endpoint() const;

 private:
  struct PrivateTag {};

 public:
  // Internal: use service() or anonymous().
  Listener(PrivateTag, std::unique_ptr<detail::ListenerCore> core);

 private:
  std::unique_ptr<detail::ListenerCore> core_;
};

}  // namespace orvane::ipc
