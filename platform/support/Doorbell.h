// An eventfd that a thread polls while it waits idle, rung by other threads
// that have work for it; the woken thread clears it. Any thread may ring it.
#pragma once

#include "platform/support/UniqueFd.h"

namespace orvane::support {

class Doorbell {
 public:
  // Throws std::system_error when no eventfd can be made.
  Doorbell();

  // Polled for POLLIN: readable once rung, until cleared.
  int fd() const { return fd_.get(); }
  void ring() const;
  // Never waits: clearing an unrung bell does nothing.
  void clear() const;

 private:
  UniqueFd fd_;
};

}  // namespace orvane::support
