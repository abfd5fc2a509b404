// The upper bounds tests wait with, and the error a wait throws when it runs
// out. For every test and benchmark; reaching a bound means a failure.
#pragma once

#include <chrono>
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

}  // namespace orvane::testing
