// The upper bounds tests wait with, and the error a wait throws when it runs
// out. For every test and benchmark; reaching a bound means a failure.
#pragma once

#include <chrono>
#include <future>
#include <stdexcept>

namespace orvane::testing {

// Upper bound for anything a test waits for; reaching it fails the wait.
inline constexpr std::chrono::seconds kWaitBound{30};
// Upper bound for a whole program run to its end (signing tools, probes).
inline constexpr std::chrono::seconds kProgramBound{120};

// Thrown by a wait that reached its bound.
class WaitTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The future's value once it is ready; throws WaitTimeout after kWaitBound.
template <typename T>
T settled(std::future<T>&& future) {
  if (future.wait_for(kWaitBound) != std::future_status::ready) {
    throw WaitTimeout("nothing reported within the bound");
  }
  return future.get();
}

}  // namespace orvane::testing
