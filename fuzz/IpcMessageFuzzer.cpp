// Fuzzes what a connection does with one received packet: the message
// parsing and the secure decoding of its keyed archives against an
// interface, with descriptors travelling beside the packet.
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "broker-vocabulary/MCPBrokerXPCError.h"
#include "platform/ipc/Decoder.h"
#include "platform/ipc/Interface.h"
#include "platform/ipc/ListenerEndpoint.h"
#include "platform/ipc/detail/Archive.h"
#include "platform/ipc/detail/Message.h"

namespace {

using namespace orvane;
using ipc::ValueClasses;

// An object that reads every kind of value the decoder offers, nested
// objects of its own class and endpoints included.
class Record final : public ipc::Archivable {
 public:
  static constexpr std::string_view kClassName = "Record";

  std::string_view archiveClassName() const override { return kClassName; }
  void encode(ipc::Coder&) const override {}

  static std::shared_ptr<const Record> decode(ipc::Decoder& decoder) {
    decoder.containsValue("integer");
    decoder.decodeInteger("integer");
    decoder.decodeBool("flag");
    decoder.decodeString("text");
    decoder.decodeBytes("bytes");
    decoder.decodeDate("date");
    decoder.decodeObject<ipc::ListenerEndpoint>("endpoint");
    decoder.decodeObject("nested", ValueClasses::optionalOf<Record, ipc::ListenerEndpoint>());
    return std::make_shared<Record>();
  }
};

// The broker's protocol in shape (an endpoint to register, an endpoint or
// an error in replies) and a method taking the all-kinds record.
std::shared_ptr<const ipc::Interface> makeInterface() {
  const auto error = ValueClasses::optionalOf<MCPBrokerXPCError>();
  auto interface = std::make_shared<ipc::Interface>("FuzzedProtocol");
  interface->addMethod("registerAppEndpoint:withReply:", {ValueClasses::of<ipc::ListenerEndpoint>()},
                       {error});
  interface->addMethod("unregisterAppEndpoint:", {}, {error});
  interface->addMethod("currentAppEndpoint:", {},
                       {ValueClasses::optionalOf<ipc::ListenerEndpoint>(), error});
  interface->addMethod("record:withReply:", {ValueClasses::optionalOf<Record>(), error},
                       {ValueClasses::of<Record>()});
  interface->addMethod("notify:", {ValueClasses::of<Record, MCPBrokerXPCError>()});
  return interface;
}

// Descriptors as a peer may send them: two sockets of the kind an endpoint
// needs and one descriptor of another kind.
std::vector<ipc::detail::UniqueFd> makeDescriptors() {
  std::vector<ipc::detail::UniqueFd> descriptors;
  descriptors.emplace_back(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  descriptors.emplace_back(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  descriptors.emplace_back(::eventfd(0, EFD_CLOEXEC));
  return descriptors;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto interface = makeInterface();
  auto message = ipc::detail::parseMessage(std::span(data, size));
  if (!message) return 0;

  if (auto* invocation = std::get_if<ipc::detail::IncomingInvocation>(&*message)) {
    // As a connection does: the selector and the reply flag must match the
    // interface before the arguments are decoded.
    const ipc::MethodSignature* method = interface->method(invocation->selector);
    if (method == nullptr || invocation->wantsReply != method->reply.has_value()) return 0;
    ipc::detail::ArchiveReader reader(makeDescriptors());
    reader.decodeList(invocation->arguments, method->arguments);
    return 0;
  }
  // A reply is decoded against the reply of whichever call it answers.
  const auto& reply = std::get<ipc::detail::IncomingReply>(*message);
  for (const char* selector : {"registerAppEndpoint:withReply:", "currentAppEndpoint:",
                               "record:withReply:"}) {
    ipc::detail::ArchiveReader reader(makeDescriptors());
    reader.decodeList(reply.values, *interface->method(selector)->reply);
  }
  return 0;
}
