// The platform's two value types that the app framework's records and
// messages use: Data (a byte string) and Date (a wall-clock instant).
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace orvane {

using Data = std::vector<std::uint8_t>;
using Date = std::chrono::system_clock::time_point;

}  // namespace orvane
