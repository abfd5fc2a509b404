// What a remote proxy's error handler receives when a message cannot get its
// reply. Made by the connection; read by the layer's users.
#pragma once

#include <exception>
#include <string>

namespace orvane::ipc {

enum class ConnectionErrorCode {
  // The peer of a service connection went away before the reply.
  interrupted,
  // The connection is invalid: invalidate() was called, the peer of an
  // endpoint or accepted connection went away, or the peer was never reached.
  invalidated,
  // The reply arrived but failed secure decoding.
  replyInvalid,
  // The message could not be sent: its selector is not in the remote
  // interface, its arguments or reply callback do not match the method, it
  // could not be encoded, or it is larger than a packet may be.
  messageInvalid,
};

class ConnectionError : public std::exception {
 public:
  ConnectionError(ConnectionErrorCode code, std::string message)
      : code_(code), message_(std::move(message)) {}

  ConnectionErrorCode code() const { return code_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  ConnectionErrorCode code_;
  std::string message_;
};

}  // namespace orvane::ipc
