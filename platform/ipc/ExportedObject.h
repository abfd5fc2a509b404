// The object one side of a connection serves: the connection decodes each
// incoming invocation against its exported interface and hands it here.
// Implemented by the layer's users; called only by the connection.
#pragma once

#include <memory>
#include <string_view>

#include "platform/ipc/Archivable.h"

namespace orvane::ipc {

namespace detail {
class ReplyState;
}  // namespace detail

// Sends the reply to one invocation. Copyable; may be called from any thread.
// The first call sends the values; every later call, from any copy, is
// ignored. Never calling it leaves the peer waiting (its time limit's
// business). Calling it after the connection ended does nothing.
class ReplyFunction {
 public:
  ReplyFunction() = default;  // No reply wanted.
  explicit ReplyFunction(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}

  explicit operator bool() const { return state_ != nullptr; }
  void operator()(Values values) const;

 private:
  std::shared_ptr<detail::ReplyState> state_;
};

class ExportedObject {
 public:
  virtual ~ExportedObject() = default;

  // Runs on the connection's strand, one invocation at a time, in arrival
  // order. The arguments have passed secure decoding against the exported
  // interface. reply is empty for one-way methods. Exceptions thrown here are
  // swallowed (the invocation is then left without a reply).
  virtual void handle(std::string_view selector, Values arguments, ReplyFunction reply) = 0;
};

}  // namespace orvane::ipc
