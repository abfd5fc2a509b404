// Thin wrappers over the local sequential-packet socket calls the IPC layer
// makes: packets with descriptors, peer credentials, connecting by path.
// Internal to the IPC layer. Every descriptor made here is close-on-exec.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/ipc/detail/UniqueFd.h"

namespace orvane::ipc::detail {

struct PeerCredentials {
  pid_t processIdentifier = 0;
  uid_t effectiveUserIdentifier = static_cast<uid_t>(-1);
};

enum class ReceiveStatus {
  packet,      // a whole packet was read
  wouldBlock,  // nothing to read now
  closed,      // the peer went away (end of stream, reset, or an empty packet)
  oversized,   // the packet was larger than a message may be (read and dropped)
  malformed,   // truncated control data (too many descriptors)
  failed,      // any other error
};

struct ReceivedPacket {
  std::vector<std::uint8_t> bytes;
  std::vector<UniqueFd> descriptors;
  // The process that sent it, as the kernel attached it; only on a socket
  // that passes credentials (passCredentials()).
  std::optional<pid_t> senderProcess;
};

// A non-blocking socket, ready to connect.
UniqueFd makeSocket();
// A non-blocking pair of connected sockets.
std::pair<UniqueFd, UniqueFd> makeSocketPair();
// Lets the socket send packets as large as a message may be.
void enlargeSendBuffer(int fd);
void setNonBlocking(int fd);
// Has the kernel attach the sending process to every packet the socket
// receives. Set on a listening socket, it holds for every socket it accepts,
// including packets sent before the accept.
bool passCredentials(int fd);

// 0 when connected, else the errno of connect().
int connectTo(int fd, const std::filesystem::path& path);

// Sends one packet, never blocking and never raising SIGPIPE; 0 or an errno.
int sendPacket(int fd, std::span<const std::uint8_t> bytes, std::span<const int> descriptors);
ReceiveStatus receivePacket(int fd, ReceivedPacket& packet);
// Reads one packet of the port of an anonymous listener: only its descriptors
// count; its bytes are discarded whatever their size.
ReceiveStatus receiveDescriptors(int fd, std::vector<UniqueFd>& descriptors);

PeerCredentials peerCredentials(int fd);
bool isLocalSeqPacketSocket(int fd);

}  // namespace orvane::ipc::detail
