// Fixed limits of the IPC layer's transport. Read by the layer itself and by
// tests or tools that craft packets by hand.
#pragma once

#include <cstddef>

namespace orvane::ipc {

// One message is one packet of at most this many bytes. A peer that sends a
// larger packet ends its connection.
inline constexpr std::size_t kMaxMessageSize = std::size_t{1} << 20;

// Descriptors (endpoints) that one message may carry.
inline constexpr std::size_t kMaxDescriptorsPerMessage = 16;

}  // namespace orvane::ipc
