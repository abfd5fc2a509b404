// The capability to connect to one anonymous listener: holds a duplicate of
// the listener's port socket. Sent inside messages (its descriptor travels
// with SCM_RIGHTS); anyone holding one may connect with
// Connection::create(endpoint). Made by Listener::endpoint() or received.
#pragma once

#include <memory>
#include <string_view>

#include "platform/ipc/Archivable.h"
#include "platform/ipc/detail/UniqueFd.h"

namespace orvane::ipc {

class ListenerEndpoint final : public Archivable {
 public:
  static constexpr std::string_view kClassName = "ListenerEndpoint";

  explicit ListenerEndpoint(detail::UniqueFd socket) : socket_(std::move(socket)) {}

  std::string_view archiveClassName() const override { return kClassName; }
  void encode(Coder& coder) const override;
  // Refuses an archive without a descriptor, or whose descriptor is not a
  // local sequential-packet socket.
  static std::shared_ptr<const ListenerEndpoint> decode(Decoder& decoder);

  // The port socket's descriptor, owned by this object.
  int descriptor() const { return socket_.get(); }

 private:
  detail::UniqueFd socket_;
};

}  // namespace orvane::ipc
