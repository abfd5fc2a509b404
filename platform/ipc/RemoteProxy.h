// Sends messages to the object a connection's peer exports. Obtained from
// Connection::remoteObjectProxy(errorHandler); typed protocol wrappers are
// built on it by the layer's users after checking conformsTo().
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/ipc/Archivable.h"
#include "platform/ipc/ConnectionError.h"

namespace orvane::ipc {

class Connection;
class Interface;

using ErrorHandler = std::function<void(const ConnectionError&)>;
using ReplyCallback = std::function<void(Values values)>;

class RemoteProxy {
 public:
  // True exactly when the connection's remote interface (as it was when the
  // proxy was obtained) is the protocol of that name.
  bool conformsTo(std::string_view protocolName) const;

  // Sends one invocation. For a method with a reply, pass the callback: it
  // runs once on the connection's strand with values that passed secure
  // decoding. Otherwise the proxy's error handler runs, at most once for this
  // message, when the connection is or becomes unusable before the reply,
  // when the reply fails decoding, or when the message cannot be sent
  // (selector not in the remote interface, wrong argument count, a callback
  // given for a one-way method or missing for a method with a reply). For a
  // one-way message the error handler runs only when it cannot be sent.
  // Callable from any thread; messages sent from one thread go out in order.
  void invoke(std::string_view selector, Values arguments, ReplyCallback reply = {}) const;

 private:
  friend class Connection;
  RemoteProxy(std::shared_ptr<Connection> connection, std::shared_ptr<const Interface> remote,
              std::shared_ptr<const ErrorHandler> errorHandler)
      : connection_(std::move(connection)),
        remote_(std::move(remote)),
        errorHandler_(std::move(errorHandler)) {}

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<const Interface> remote_;
  std::shared_ptr<const ErrorHandler> errorHandler_;
};

}  // namespace orvane::ipc
