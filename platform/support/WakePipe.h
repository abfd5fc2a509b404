// A pipe that, once raised, wakes for good every thread that polls its
// reading end beside the descriptors it waits on. Any thread may raise it.
#pragma once

#include "platform/support/UniqueFd.h"

namespace orvane::support {

class WakePipe {
 public:
  // Throws std::system_error when no pipe can be made.
  WakePipe();

  // Polled for POLLIN: readable once raised, and from then on.
  int readFd() const { return read_.get(); }
  // Writes the byte that is never read.
  void raise() const;

 private:
  UniqueFd read_;
  UniqueFd write_;
};

}  // namespace orvane::support
