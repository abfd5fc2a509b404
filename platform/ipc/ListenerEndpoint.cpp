/*
 * Carries an anonymous listener's endpoint across a connection as one descriptor stored under the
 * "port" key.
 */
#include "platform/ipc/ListenerEndpoint.h"

#include "platform/ipc/Coder.h"
#include "platform/ipc/Decoder.h"
#include "platform/ipc/detail/Socket.h"

namespace orvane::ipc {

namespace {
constexpr std::string_view kPortKey = "port";
}  // namespace

void ListenerEndpoint::encode(Coder& coder) const { coder.encodeDescriptor(kPortKey, descriptor()); }

std::shared_ptr<const ListenerEndpoint> ListenerEndpoint::decode(Decoder& decoder) {
  detail::UniqueFd socket(decoder.takeDescriptor(kPortKey));
  // A missing or already taken descriptor (takeDescriptor's -1, with failed() set), or one that
  // isn't a local sequential-packet socket, decodes as none.
  if (!socket || !detail::isLocalSeqPacketSocket(socket.get())) return nullptr;
  return std::make_shared<const ListenerEndpoint>(std::move(socket));
}

}  // namespace orvane::ipc
