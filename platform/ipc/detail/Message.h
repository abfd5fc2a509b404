// The two messages of the wire, one per packet: an invocation (sequence
// number, selector, arguments, reply wanted) or a reply (sequence number,
// values). Internal to the IPC layer; tests use it to craft raw packets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ipc/Archivable.h"
#include "platform/ipc/detail/UniqueFd.h"

namespace orvane::ipc::detail {

struct OutgoingPacket {
  std::vector<std::uint8_t> bytes;
  std::vector<UniqueFd> descriptors;
};

// The archives stay undecoded until the receiver knows which classes the
// interface allows at each position.
struct IncomingInvocation {
  std::uint64_t sequence = 0;
  std::string selector;
  nlohmann::json arguments;  // an array
  bool wantsReply = false;
};

struct IncomingReply {
  std::uint64_t sequence = 0;
  nlohmann::json values;  // an array
};

using IncomingMessage = std::variant<IncomingInvocation, IncomingReply>;

// Throw when a value cannot be archived or the packet would be larger than a
// message may be.
OutgoingPacket encodeInvocation(std::uint64_t sequence, std::string_view selector,
                                const Values& arguments, bool wantsReply);
OutgoingPacket encodeReply(std::uint64_t sequence, const Values& values);

// Packs an already built message document (tests craft hostile ones with it).
std::vector<std::uint8_t> packMessage(const nlohmann::json& message);

// None when the bytes are not a well-formed message.
std::optional<IncomingMessage> parseMessage(std::span<const std::uint8_t> bytes);

}  // namespace orvane::ipc::detail
