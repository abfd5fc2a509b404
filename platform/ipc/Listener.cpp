#include "platform/ipc/Listener.h"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/ipc/ServiceAddress.h"
#include "platform/ipc/detail/Socket.h"
#include "platform/support/DebugCheck.h"
#include "platform/support/Executor.h"

namespace orvane::ipc {
namespace detail {

namespace {

// Peers taken in one turn of the strand before other work gets a chance.
constexpr int kAcceptsPerTurn = 32;
// Peers a concurrent delegate decides at once; more wait, unaccepted.
constexpr int kConcurrentOffers = 16;
// Back-off while the process is out of descriptors.
constexpr std::chrono::milliseconds kResourceBackoff{100};

constexpr int kActivationDescriptor = 3;

std::string describe(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// LISTEN_PID names this process and LISTEN_FDS announces at least one socket.
bool startedBySocketActivation() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* count = std::getenv("LISTEN_FDS");
  if (pid == nullptr || count == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  const long listenPid = std::strtol(pid, &end, 10);
  if (errno != 0 || end == pid || *end != '\0' || listenPid != ::getpid()) return false;
  errno = 0;
  const long listenFds = std::strtol(count, &end, 10);
  return errno == 0 && end != count && *end == '\0' && listenFds >= 1;
}

bool isListening(int fd) {
  int value = 0;
  socklen_t length = sizeof(value);
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value != 0;
}

int bindTo(int fd, const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno;
}

// Every socket the listening socket accepts attaches the sender to each
// packet from the start, even to packets sent before the accept.
void requireCredentials(int fd) {
  if (!passCredentials(fd)) {
    throw ListenerError(ListenerErrorCode::socketFailed, describe("SO_PASSCRED", errno));
  }
}

// The listening socket systemd handed over (descriptor 3), checked and made
// ready for the listener. Throws ListenerError.
UniqueFd adoptActivationSocket() {
  const int fd = kActivationDescriptor;
  if (!isLocalSeqPacketSocket(fd) || !isListening(fd)) {
    throw ListenerError(ListenerErrorCode::activationSocketInvalid,
                        "descriptor 3 is not a listening local sequential-packet socket");
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  setNonBlocking(fd);
  UniqueFd socket(fd);
  requireCredentials(socket.get());
  return socket;
}

// The address's lock, held while the listener lives: it keeps two listeners
// of our own from racing for the address. Throws ListenerError.
UniqueFd lockAddress(const std::filesystem::path& path) {
  const auto lockPath = path.native() + ".lock";
  UniqueFd lockFile(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lockFile) {
    throw ListenerError(ListenerErrorCode::addressUnavailable, describe(lockPath, errno));
  }
  if (::flock(lockFile.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      throw ListenerError(ListenerErrorCode::addressInUse, "another listener serves " + path.native());
    }
    throw ListenerError(ListenerErrorCode::addressUnavailable, describe(lockPath, errno));
  }
  return lockFile;
}

// Something is at the address: removes it if it is a socket nobody answers
// on (a socket-activated listener holds no lock, hence the probe). Throws
// ListenerError when it is anything else.
void removeStaleSocket(const std::filesystem::path& path) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) != 0 || !S_ISSOCK(existing.st_mode)) {
    throw ListenerError(ListenerErrorCode::addressUnavailable, path.native() + " exists and is not a socket");
  }
  UniqueFd probe = makeSocket();
  if (!probe) throw ListenerError(ListenerErrorCode::socketFailed, describe("socket", errno));
  const int probeError = connectTo(probe.get(), path);
  if (probeError == 0 || probeError == EAGAIN) {
    throw ListenerError(ListenerErrorCode::addressInUse, "another listener serves " + path.native());
  }
  if (probeError != ECONNREFUSED && probeError != ENOENT) {
    throw ListenerError(ListenerErrorCode::addressUnavailable, describe(path.native(), probeError));
  }
  ::unlink(path.c_str());
}

// A service address this process has claimed: its lock, and a socket bound
// there, not yet listening.
struct ClaimedAddress {
  UniqueFd lockFile;
  UniqueFd socket;
  struct stat identity {};  // of the socket file, to remove only our own
};

// Locks the address and binds a fresh socket there, replacing a stale one.
// Throws ListenerError; once it has returned, the address is ours to remove.
ClaimedAddress claimAddress(const std::filesystem::path& path) {
  ClaimedAddress claimed;
  claimed.lockFile = lockAddress(path);
  claimed.socket = makeSocket();
  if (!claimed.socket) throw ListenerError(ListenerErrorCode::socketFailed, describe("socket", errno));
  requireCredentials(claimed.socket.get());
  int error = bindTo(claimed.socket.get(), path);
  if (error == EADDRINUSE) {
    removeStaleSocket(path);
    error = bindTo(claimed.socket.get(), path);
  }
  if (error != 0) {
    throw ListenerError(error == EADDRINUSE ? ListenerErrorCode::addressInUse
                                            : ListenerErrorCode::addressUnavailable,
                        describe(path.native(), error));
  }
  ::lstat(path.c_str(), &claimed.identity);
  return claimed;
}

}  // namespace

enum class ListenerKind { service, anonymous };

class ListenerCore {
 public:
  using Self = std::shared_ptr<Listener>;

  explicit ListenerCore(ListenerKind listenerKind)
      : kind(listenerKind), strand(asio::make_strand(support::sharedExecutor())) {}
  ~ListenerCore() { removeAddress(); }

  const ListenerKind kind;
  asio::strand<asio::any_io_executor> strand;

  std::mutex mutex;  // guards the fields from here to `boundPath`
  std::shared_ptr<ListenerDelegate> delegate;
  bool activated = false;
  bool invalidated = false;
  UniqueFd socket;    // listening socket, or an anonymous listener's port, until activated
  UniqueFd portPeer;  // anonymous: the port's other end, duplicated into endpoints
  UniqueFd lockFile;  // own bind: held while the listener lives
  std::optional<std::filesystem::path> boundPath;
  struct stat boundIdentity {};

  void activate(const Self& self);
  void invalidate(const Self& self);

 private:
  // What taking one peer off the socket ended with: take the next, stop
  // until the socket is readable again, or try again after a back-off.
  enum class Intake { next, stop, backOff };

  void startWaiting(const Self& self);
  // Takes peers off the socket, either kind, a bounded number per turn.
  void onReadable(const Self& self);
  // A service listener's peer: accepted from the listening socket.
  Intake acceptPeer(const Self& self, int fd);
  // An anonymous listener's peer: a socket handed over through its port.
  Intake receivePeer(const Self& self, int fd);
  // Out of descriptors: onReadable() again after a while.
  void backOff(const Self& self);
  void offer(const Self& self, UniqueFd fd);
  void offerSettled(const Self& self);
  // Asks the delegate about one peer and closes the connection it refuses.
  static void decide(Listener& listener, ListenerDelegate* delegate, const std::shared_ptr<Connection>& connection);
  void closeNow();
  // Removes the address this listener bound, if it still names our socket.
  void removeAddress();

  // Strand only (the members that use them assert it).
  std::optional<asio::posix::stream_descriptor> descriptor_;
  std::optional<asio::steady_timer> backoff_;
  int offersInFlight_ = 0;     // concurrent decisions not yet settled
  bool acceptPaused_ = false;  // stopped waiting for peers at kConcurrentOffers
};

void ListenerCore::decide(Listener& listener, ListenerDelegate* delegate,
                          const std::shared_ptr<Connection>& connection) {
  bool accepted = false;
  if (delegate != nullptr) {
    try {
      accepted = delegate->shouldAcceptNewConnection(listener, connection);
    } catch (...) {
      accepted = false;
    }
  }
  if (!accepted) connection->closeRefused();
}

void ListenerCore::activate(const Self& self) {
  UniqueFd fd;
  {
    std::lock_guard lock(mutex);
    if (activated || invalidated) return;
    activated = true;
    fd = std::move(socket);
  }
  asio::post(strand, [this, self, fd = std::move(fd)]() mutable {
    {
      std::lock_guard lock(mutex);
      if (invalidated) return;
    }
    try {
      descriptor_.emplace(strand, fd.get());
      fd.release();
    } catch (...) {
      descriptor_.reset();
      return;
    }
    startWaiting(self);
  });
}

void ListenerCore::invalidate(const Self& self) {
  {
    std::lock_guard lock(mutex);
    if (invalidated) return;
    invalidated = true;
  }
  // The address is free for a new listener as soon as this returns; the
  // socket itself is closed on the strand, where it is used.
  removeAddress();
  UniqueFd oldLock;
  {
    std::lock_guard lock(mutex);
    oldLock = std::move(lockFile);
  }
  asio::post(strand, [this, self] { closeNow(); });
}

void ListenerCore::closeNow() {
  ORVANE_DCHECK(strand.running_in_this_thread());
  descriptor_.reset();
  backoff_.reset();
  std::shared_ptr<ListenerDelegate> oldDelegate;
  UniqueFd oldSocket;
  UniqueFd oldPeer;
  {
    std::lock_guard lock(mutex);
    oldDelegate = std::move(delegate);
    oldSocket = std::move(socket);
    oldPeer = std::move(portPeer);
  }
}

void ListenerCore::removeAddress() {
  std::optional<std::filesystem::path> path;
  struct stat identity {};
  {
    std::lock_guard lock(mutex);
    path = std::exchange(boundPath, std::nullopt);
    identity = boundIdentity;
  }
  if (!path) return;
  struct stat current {};
  if (::lstat(path->c_str(), &current) == 0 && current.st_dev == identity.st_dev &&
      current.st_ino == identity.st_ino) {
    ::unlink(path->c_str());
  }
}

void ListenerCore::startWaiting(const Self& self) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  descriptor_->async_wait(asio::posix::descriptor_base::wait_read,
                          asio::bind_executor(strand, [this, self](std::error_code error) {
                            if (error || !descriptor_) return;
                            onReadable(self);
                          }));
}

void ListenerCore::onReadable(const Self& self) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  for (int i = 0; i < kAcceptsPerTurn && descriptor_; ++i) {
    if (offersInFlight_ >= kConcurrentOffers) {
      // Peers wait in the socket's backlog until a decision settles.
      acceptPaused_ = true;
      return;
    }
    const int fd = descriptor_->native_handle();
    const Intake intake = kind == ListenerKind::service ? acceptPeer(self, fd) : receivePeer(self, fd);
    if (intake == Intake::backOff) return backOff(self);
    if (intake == Intake::stop) break;
  }
  if (descriptor_) startWaiting(self);
}

ListenerCore::Intake ListenerCore::acceptPeer(const Self& self, int fd) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  UniqueFd peer(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (peer) {
    // Inherited from the listening socket already; a peer whose packets
    // cannot name their sender is not served.
    if (passCredentials(peer.get())) offer(self, std::move(peer));
    return Intake::next;
  }
  const int error = errno;
  if (error == EINTR || error == ECONNABORTED || error == EPROTO) return Intake::next;
  // Out of resources: the peer stays queued.
  if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) return Intake::backOff;
  return Intake::stop;  // none waiting (EAGAIN), or the socket failed
}

ListenerCore::Intake ListenerCore::receivePeer(const Self& self, int fd) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  std::vector<UniqueFd> received;
  if (receiveDescriptors(fd, received) != ReceiveStatus::packet) return Intake::stop;
  // A connect hands over exactly one socket; anything else is closed.
  bool offered = false;
  for (auto& candidate : received) {
    if (!offered && isLocalSeqPacketSocket(candidate.get())) {
      offered = true;
      offer(self, std::move(candidate));
    }
  }
  return Intake::next;
}

void ListenerCore::backOff(const Self& self) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  backoff_.emplace(strand, kResourceBackoff);
  backoff_->async_wait(asio::bind_executor(strand, [this, self](std::error_code waitError) {
    if (waitError || !descriptor_) return;
    onReadable(self);
  }));
}

void ListenerCore::offer(const Self& self, UniqueFd fd) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  // A service's peers are judged by their process, so each is bound to it.
  auto connection = Connection::createAccepted(std::move(fd), kind == ListenerKind::service);
  std::shared_ptr<ListenerDelegate> current;
  {
    std::lock_guard lock(mutex);
    current = delegate;
  }
  if (!current || !current->acceptsConcurrently()) {
    decide(*self, current.get(), connection);
    return;
  }
  // The connection is not activated before the delegate accepts it, so its
  // peer's messages wait, in order, whichever thread decides.
  ++offersInFlight_;
  try {
    asio::post(support::sharedExecutor(), [this, self, current, connection] {
      decide(*self, current.get(), connection);
      asio::post(strand, [this, self] { offerSettled(self); });
    });
  } catch (...) {
    --offersInFlight_;
    connection->closeRefused();
  }
}

void ListenerCore::offerSettled(const Self& self) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  --offersInFlight_;
  if (!acceptPaused_ || !descriptor_) return;
  acceptPaused_ = false;
  onReadable(self);
}

}  // namespace detail

Listener::Listener(PrivateTag, std::unique_ptr<detail::ListenerCore> core) : core_(std::move(core)) {}

Listener::~Listener() = default;

std::shared_ptr<Listener> Listener::service(std::string_view serviceName) {
  if (!isValidServiceName(serviceName)) {
    throw ListenerError(ListenerErrorCode::invalidServiceName,
                        "invalid service name \"" + std::string(serviceName) + "\"");
  }
  // The environment is read and changed before the core starts the shared
  // pool's threads, which could otherwise read it at the same time.
  const bool activated = detail::startedBySocketActivation();
  if (activated) {
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
  }
  auto core = std::make_unique<detail::ListenerCore>(detail::ListenerKind::service);

  if (activated) {
    core->socket = detail::adoptActivationSocket();
    return std::make_shared<Listener>(PrivateTag{}, std::move(core));
  }

  const auto path = serviceAddress(serviceName);
  if (!path) {
    throw ListenerError(ListenerErrorCode::addressUnavailable,
                        "the address of \"" + std::string(serviceName) + "\" is too long");
  }
  detail::ClaimedAddress claimed = detail::claimAddress(*path);
  core->boundPath = *path;
  core->boundIdentity = claimed.identity;
  core->lockFile = std::move(claimed.lockFile);
  if (::listen(claimed.socket.get(), SOMAXCONN) != 0) {
    const int listenError = errno;
    throw ListenerError(ListenerErrorCode::addressUnavailable,
                        detail::describe(path->native(), listenError));  // core removes the address
  }
  core->socket = std::move(claimed.socket);
  return std::make_shared<Listener>(PrivateTag{}, std::move(core));
}

std::shared_ptr<Listener> Listener::anonymous() {
  auto [port, peer] = detail::makeSocketPair();
  if (!port) throw ListenerError(ListenerErrorCode::socketFailed, detail::describe("socketpair", errno));
  auto core = std::make_unique<detail::ListenerCore>(detail::ListenerKind::anonymous);
  core->socket = std::move(port);
  core->portPeer = std::move(peer);
  return std::make_shared<Listener>(PrivateTag{}, std::move(core));
}

void Listener::setDelegate(std::shared_ptr<ListenerDelegate> delegate) {
  std::lock_guard lock(core_->mutex);
  if (!core_->invalidated) core_->delegate = std::move(delegate);
}

void Listener::activate() { core_->activate(shared_from_this()); }

void Listener::invalidate() { core_->invalidate(shared_from_this()); }

std::shared_ptr<const ListenerEndpoint> Listener::endpoint() const {
  std::lock_guard lock(core_->mutex);
  if (core_->kind != detail::ListenerKind::anonymous || core_->invalidated || !core_->portPeer) {
    return nullptr;
  }
  detail::UniqueFd copy(::fcntl(core_->portPeer.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) return nullptr;
  return std::make_shared<const ListenerEndpoint>(std::move(copy));
}

}  // namespace orvane::ipc
