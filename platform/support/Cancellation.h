// The error a task throws when it ends because its std::stop_token was
// requested: the stand-in for the language runtime's cancellation error.
// Thrown by any component; caught where cancellation is mapped or dropped.
#pragma once

#include <exception>
#include <stop_token>

namespace orvane::support {

class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The task was cancelled."; }
};

// Throws CancellationError when the token has been asked to stop.
inline void throwIfCancelled(const std::stop_token& token) {
  if (token.stop_requested()) throw CancellationError();
}

}  // namespace orvane::support
