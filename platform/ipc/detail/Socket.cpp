#include "platform/ipc/detail/Socket.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/ipc/Limits.h"

namespace orvane::ipc::detail {
namespace {

constexpr std::size_t kRightsSpace = CMSG_SPACE(sizeof(int) * kMaxDescriptorsPerMessage);
// Room for the descriptors and for the sender's credentials.
constexpr std::size_t kControlSpace = kRightsSpace + CMSG_SPACE(sizeof(ucred));

// Takes every descriptor the kernel installed, so that none leaks whatever
// the caller decides about the packet, and the sender's credentials.
void collectControl(msghdr& message, std::vector<UniqueFd>& descriptors, std::optional<pid_t>& sender) {
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET) continue;
    if (header->cmsg_type == SCM_CREDENTIALS && header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      ucred credentials;
      std::memcpy(&credentials, CMSG_DATA(header), sizeof(credentials));
      sender = credentials.pid;
      continue;
    }
    if (header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const auto* data = CMSG_DATA(header);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, data + i * sizeof(int), sizeof(int));
      descriptors.emplace_back(fd);
    }
  }
}

// One non-blocking recvmsg into `data`, retried on EINTR, that takes every
// descriptor the packet carries and its sender, if attached. Returns the byte
// count (0 when the peer has closed; with MSG_TRUNC in extraFlags, the
// packet's full length) with the message flags in `flags`, or -1 with errno
// set.
ssize_t receiveMessage(int fd, void* data, std::size_t size, std::vector<UniqueFd>& descriptors,
                       std::optional<pid_t>& sender, int& flags, int extraFlags = 0) {
  iovec vector{data, size};
  alignas(cmsghdr) unsigned char control[kControlSpace];
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  ssize_t received;
  while ((received = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT | extraFlags)) < 0) {
    if (errno != EINTR) return received;
  }
  collectControl(message, descriptors, sender);
  flags = message.msg_flags;
  return received;
}

// A thread's room for one packet of the largest size, mapped once. Its pages
// are touched only as far as packets reach, and those past what small packets
// use are handed back after a large one, so a rare large message leaves no
// lasting footprint.
class ReceiveBuffer {
 public:
  ReceiveBuffer() {
    void* mapped = ::mmap(nullptr, kMaxMessageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(mapped);
  }
  ~ReceiveBuffer() { ::munmap(data_, kMaxMessageSize); }
  ReceiveBuffer(const ReceiveBuffer&) = delete;
  ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

  std::uint8_t* data() const { return data_; }
  // After a packet of `used` bytes has been copied out.
  void release(std::size_t used) const {
    if (used > kKeptBytes) ::madvise(data_ + kKeptBytes, kMaxMessageSize - kKeptBytes, MADV_DONTNEED);
  }

 private:
  static constexpr std::size_t kKeptBytes = 64 * 1024;
  std::uint8_t* data_;
};

ReceiveStatus statusForErrno(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return ReceiveStatus::wouldBlock;
    case ECONNRESET:
    case ENOTCONN:
    case EPIPE:
      return ReceiveStatus::closed;
    default:
      return ReceiveStatus::failed;
  }
}

}  // namespace

UniqueFd makeSocket() {
  return UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

std::pair<UniqueFd, UniqueFd> makeSocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    return {};
  }
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void enlargeSendBuffer(int fd) {
  // The kernel refuses packets larger than the send buffer; room for one
  // message of the maximum size plus the kernel's bookkeeping. Best effort:
  // the system's limit (net.core.wmem_max) may cap it.
  const int size = static_cast<int>(kMaxMessageSize + 64 * 1024);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
}

bool passCredentials(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0;
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int connectTo(int fd, const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto& native = path.native();
  if (native.size() >= sizeof(address.sun_path)) return ENAMETOOLONG;
  std::memcpy(address.sun_path, native.c_str(), native.size() + 1);
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int sendPacket(int fd, std::span<const std::uint8_t> bytes, std::span<const int> descriptors) {
  iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  alignas(cmsghdr) unsigned char control[kRightsSpace];
  if (!descriptors.empty()) {
    // Not the kernel's ETOOMANYREFS, which means descriptors in flight.
    if (descriptors.size() > kMaxDescriptorsPerMessage) return EINVAL;
    const std::size_t length = sizeof(int) * descriptors.size();
    std::memset(control, 0, sizeof(control));
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(length);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(length);
    std::memcpy(CMSG_DATA(header), descriptors.data(), length);
  }
  while (::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

ReceiveStatus receivePacket(int fd, ReceivedPacket& packet) {
  // One call per packet: into the thread's buffer of the largest message's
  // size, with MSG_TRUNC so that the packet's full length comes back even when
  // it is larger. The bytes are then copied out at their exact size.
  thread_local const ReceiveBuffer buffer;
  packet.descriptors.clear();
  packet.senderProcess.reset();
  int flags = 0;
  const ssize_t received =
      receiveMessage(fd, buffer.data(), kMaxMessageSize, packet.descriptors, packet.senderProcess, flags, MSG_TRUNC);
  if (received < 0) return statusForErrno(errno);
  if (received == 0) return ReceiveStatus::closed;
  const auto size = static_cast<std::size_t>(received);
  if (size > kMaxMessageSize) {
    buffer.release(size);
    return ReceiveStatus::oversized;
  }
  if ((flags & MSG_CTRUNC) != 0) return ReceiveStatus::malformed;
  packet.bytes.assign(buffer.data(), buffer.data() + size);
  buffer.release(size);
  return ReceiveStatus::packet;
}

ReceiveStatus receiveDescriptors(int fd, std::vector<UniqueFd>& descriptors) {
  std::uint8_t byte;
  std::optional<pid_t> sender;
  int flags = 0;
  const ssize_t received = receiveMessage(fd, &byte, 1, descriptors, sender, flags);
  if (received < 0) return statusForErrno(errno);
  if (received == 0) return ReceiveStatus::closed;
  return ReceiveStatus::packet;
}

PeerCredentials peerCredentials(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof(credentials)) {
    return {};
  }
  return {credentials.pid, credentials.uid};
}

bool isLocalSeqPacketSocket(int fd) {
  int value = 0;
  socklen_t length = sizeof(value);
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || value != AF_UNIX) {
    return false;
  }
  length = sizeof(value);
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) == 0 && value == SOCK_SEQPACKET;
}

}  // namespace orvane::ipc::detail
