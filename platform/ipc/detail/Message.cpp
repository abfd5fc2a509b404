/*
 * Builds and parses the two wire messages, invocations and replies. Each is a JSON object whose
 * values go through one ArchiveWriter, which collects all their descriptors in order; the object
 * is then packed as CBOR and checked against the size limit. Parsing checks only the envelope's
 * shape, and the arguments or values stay raw JSON for the caller to decode with an ArchiveReader
 * against the method's signature.
 */
#include "platform/ipc/detail/Message.h"

#include <stdexcept>

#include "platform/ipc/Limits.h"
#include "platform/ipc/detail/Archive.h"
#include "platform/ipc/detail/Cbor.h"

namespace orvane::ipc::detail {

using nlohmann::json;

namespace {

// These key names are shared by encoding and parsing, so both sides of a connection must agree on
// them.
constexpr const char* kKind = "kind";
constexpr const char* kInvocation = "invocation";
constexpr const char* kReply = "reply";
constexpr const char* kSequence = "sequence";
constexpr const char* kSelector = "selector";
constexpr const char* kArguments = "arguments";
constexpr const char* kWantsReply = "wantsReply";
constexpr const char* kValues = "values";

json encodeList(ArchiveWriter& writer, const Values& values) {
  json list = json::array();
  for (const auto& value : values) list.push_back(writer.encode(value));
  return list;
}

OutgoingPacket finish(const json& message, ArchiveWriter& writer) {
  // The size is checked only after packing; on std::length_error the packet is destroyed, which
  // closes the descriptors already duplicated into it.
  OutgoingPacket packet{packMessage(message), writer.takeDescriptors()};
  if (packet.bytes.size() > kMaxMessageSize) {
    throw std::length_error("message larger than " + std::to_string(kMaxMessageSize) + " bytes");
  }
  return packet;
}

}  // namespace

OutgoingPacket encodeInvocation(std::uint64_t sequence, std::string_view selector,
                                const Values& arguments, bool wantsReply) {
  ArchiveWriter writer;
  json message = json::object();
  message[kKind] = kInvocation;
  message[kSequence] = sequence;
  message[kSelector] = std::string(selector);
  message[kArguments] = encodeList(writer, arguments);
  message[kWantsReply] = wantsReply;
  return finish(message, writer);
}

OutgoingPacket encodeReply(std::uint64_t sequence, const Values& values) {
  ArchiveWriter writer;
  json message = json::object();
  message[kKind] = kReply;
  message[kSequence] = sequence;
  message[kValues] = encodeList(writer, values);
  return finish(message, writer);
}

std::vector<std::uint8_t> packMessage(const json& message) { return toCbor(message); }

std::optional<IncomingMessage> parseMessage(std::span<const std::uint8_t> bytes) {
  auto document = parseCbor(bytes);
  if (!document || !document->is_object()) return std::nullopt;
  const json& message = *document;

  const auto kind = message.find(kKind);
  const auto sequence = message.find(kSequence);
  if (kind == message.end() || !kind->is_string()) return std::nullopt;
  // A negative or fractional sequence makes the whole message unparsable.
  if (sequence == message.end() || !sequence->is_number_unsigned()) return std::nullopt;

  if (*kind == kInvocation) {
    const auto selector = message.find(kSelector);
    const auto arguments = message.find(kArguments);
    const auto wantsReply = message.find(kWantsReply);
    if (selector == message.end() || !selector->is_string()) return std::nullopt;
    if (arguments == message.end() || !arguments->is_array()) return std::nullopt;
    if (wantsReply == message.end() || !wantsReply->is_boolean()) return std::nullopt;
    // Braced initialization runs left to right, so sequence and selector are read before the
    // arguments are moved out of the parsed tree.
    return IncomingInvocation{sequence->get<std::uint64_t>(), selector->get<std::string>(),
                              std::move(document->at(kArguments)), wantsReply->get<bool>()};
  }
  if (*kind == kReply) {
    const auto values = message.find(kValues);
    if (values == message.end() || !values->is_array()) return std::nullopt;
    return IncomingReply{sequence->get<std::uint64_t>(), std::move(document->at(kValues))};
  }
  // Any other kind string is refused.
  return std::nullopt;
}

}  // namespace orvane::ipc::detail
