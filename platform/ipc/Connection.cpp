#include "platform/ipc/Connection.h"

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/ipc/ServiceAddress.h"
#include "platform/ipc/detail/Archive.h"
#include "platform/ipc/detail/Message.h"
#include "platform/ipc/detail/OutgoingQueue.h"
#include "platform/ipc/detail/PendingReplies.h"
#include "platform/ipc/detail/Socket.h"
#include "platform/support/DebugCheck.h"
#include "platform/support/Executor.h"

namespace orvane::ipc {
namespace detail {

namespace {

// Packets read in one turn of the strand before other work gets a chance.
constexpr int kPacketsPerTurn = 16;
// Too many descriptors in flight (a per-user limit) signals no readiness:
// sending is tried again after this delay.
constexpr std::chrono::milliseconds kDescriptorRetryDelay{100};

template <class F>
void callSafely(F&& function) noexcept {
  try {
    function();
  } catch (...) {
    // A user's callback must not take the strand's thread down with it.
  }
}

void report(const std::shared_ptr<const ErrorHandler>& handler, ConnectionErrorCode code,
            const std::string& message) {
  if (handler && *handler) callSafely([&] { (*handler)(ConnectionError(code, message)); });
}

bool isWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// The packet is fine but cannot go now: the peer's queue is full, or too many
// descriptors are in flight. Never a reason to drop it.
bool isBackPressure(int error) { return isWouldBlock(error) || error == ETOOMANYREFS; }

bool isPeerGone(int error) {
  return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ECONNREFUSED;
}

}  // namespace

enum class ConnectionKind { service, endpoint, accepted };

// idle: not yet connected (messages queue); connecting: waiting to hand the
// socket to a listener; interrupted: service peer gone, next message reconnects.
enum class LinkState { idle, connecting, connected, interrupted, invalidated };

class ReplyState {
 public:
  // socketGeneration: the socket the invocation came in on; a reply is sent
  // on that socket only, never to a peer that replaced it.
  ReplyState(std::weak_ptr<Connection> connection, std::uint64_t sequence,
             std::uint64_t socketGeneration)
      : connection_(std::move(connection)), sequence_(sequence), socketGeneration_(socketGeneration) {}

  void send(Values values);

 private:
  std::weak_ptr<Connection> connection_;
  const std::uint64_t sequence_;
  const std::uint64_t socketGeneration_;
  std::atomic<bool> used_{false};
};

class ConnectionCore {
 public:
  using Self = std::shared_ptr<Connection>;

  explicit ConnectionCore(ConnectionKind connectionKind)
      : kind(connectionKind), strand(asio::make_strand(support::sharedExecutor())) {}

  const ConnectionKind kind;
  std::string serviceName;  // service connections
  // Accepted service connections: the process the listener's delegate
  // judged; a packet from any other process ends the connection. Set before
  // activation, read-only afterwards.
  std::optional<pid_t> requiredSender;
  asio::strand<asio::any_io_executor> strand;
  std::atomic<std::uint64_t> nextSequence{1};

  std::mutex mutex;  // guards the fields from here to `credentials`
  std::shared_ptr<const ListenerEndpoint> endpoint;  // endpoint connections, until invalidated
  std::shared_ptr<const Interface> remoteInterface;
  std::shared_ptr<const Interface> exportedInterface;
  std::shared_ptr<ExportedObject> exportedObject;
  std::function<void()> invalidationHandler;
  std::function<void()> interruptionHandler;
  bool activated = false;
  bool ended = false;         // invalidation requested or done: messages fail at once
  UniqueFd acceptedSocket;    // accepted connections, until activated
  PeerCredentials credentials;

  // Any thread.
  void activate(const Self& self);
  void invalidate(const Self& self);
  void closeRefused(const Self& self);
  void send(const Self& self, std::string_view selector, Values arguments, ReplyCallback reply,
            std::shared_ptr<const Interface> remote,
            std::shared_ptr<const ErrorHandler> errorHandler);
  void sendReply(const Self& self, std::uint64_t sequence, std::uint64_t socketGeneration,
                 Values values);

 private:
  bool isEnded() {
    std::lock_guard lock(mutex);
    return ended;
  }
  void setCredentials(PeerCredentials peer) {
    std::lock_guard lock(mutex);
    credentials = peer;
  }
  UniqueFd connectToService();
  void post(const Self& self, void (ConnectionCore::*step)(const Self&)) {
    asio::post(strand, [this, self, step] { (this->*step)(self); });
  }

  // Strand only, from here on (each asserts it).
  void onConnected(const Self& self, UniqueFd fd);
  void transferToListener(const Self& self, std::shared_ptr<const ListenerEndpoint> target,
                          UniqueFd ours, UniqueFd theirs);
  void reconnect(const Self& self);
  void startReading(const Self& self);
  void onReadable(const Self& self);
  void handlePacket(const Self& self, ReceivedPacket packet);
  void handleInvocation(const Self& self, IncomingInvocation invocation,
                        std::vector<UniqueFd> descriptors);
  void handleReply(IncomingReply reply, std::vector<UniqueFd> descriptors);
  void enqueue(const Self& self, QueuedPacket packet, std::optional<PendingReply> pendingReply);
  // The same, safe to run inline from a sender's call: it runs none of the
  // connection's handlers and no user code. What would need to (a connection
  // that is invalidated or must reconnect) goes the queued way instead.
  void enqueueQuietly(const Self& self, QueuedPacket packet, std::optional<PendingReply> pendingReply);
  void flush(const Self& self);
  // Sends what it can without calling out: a failure other than back-pressure
  // leaves the packet at the front and queues a flush that deals with it.
  void flushQuietly(const Self& self);
  // What sendQueued() ended with: nothing more to send for now (queue empty,
  // not connected, or a write in progress), waiting for room, or the packet
  // in front failed with the error it reports.
  enum class SendProgress { stopped, waiting, failed };
  // Sends queued packets in order until one fails or must wait. Calls out to
  // nothing; the caller deals with a failed packet, which stays in front.
  SendProgress sendQueued(const Self& self, int& error);
  // Resumes reading that the backlog paused, once it is small enough again.
  void resumeReadingIfDrained(const Self& self);
  void waitToSend(const Self& self, int error);
  void peerGone(const Self& self);
  void interrupt(const Self& self);
  void invalidateNow(const Self& self);
  void closeSocket();
  void failWaiting(ConnectionErrorCode code, const std::string& message);

  LinkState state_ = LinkState::idle;
  std::optional<asio::posix::stream_descriptor> socket_;
  std::optional<asio::posix::stream_descriptor> endpointWaiter_;
  std::uint64_t socketGeneration_ = 0;  // completions of an older socket are stale
  bool reading_ = false;
  bool writing_ = false;
  bool readingPaused_ = false;  // the outgoing queue is full
  bool inInvocation_ = false;   // an exported method is running
  std::optional<asio::steady_timer> retryTimer_;
  // Its count of replies in passage is kept from any thread too.
  OutgoingQueue outgoing_;
  PendingReplies pending_;
};

// ---- any thread ----

UniqueFd ConnectionCore::connectToService() {
  const auto path = serviceAddress(serviceName);
  if (!path) return {};
  UniqueFd fd = makeSocket();
  if (!fd || connectTo(fd.get(), *path) != 0) return {};
  enlargeSendBuffer(fd.get());
  setCredentials(peerCredentials(fd.get()));
  return fd;
}

void ConnectionCore::activate(const Self& self) {
  UniqueFd accepted;
  std::shared_ptr<const ListenerEndpoint> target;
  {
    std::lock_guard lock(mutex);
    if (activated) return;
    activated = true;
    if (ended) return;  // Its invalidation is queued or done.
    accepted = std::move(acceptedSocket);
    target = endpoint;
  }
  switch (kind) {
    case ConnectionKind::service: {
      UniqueFd fd = connectToService();
      if (!fd) return post(self, &ConnectionCore::invalidateNow);
      asio::post(strand, [this, self, fd = std::move(fd)]() mutable {
        onConnected(self, std::move(fd));
      });
      return;
    }
    case ConnectionKind::endpoint: {
      if (!target) return post(self, &ConnectionCore::invalidateNow);
      auto [ours, theirs] = makeSocketPair();
      if (!ours) return post(self, &ConnectionCore::invalidateNow);
      enlargeSendBuffer(ours.get());
      enlargeSendBuffer(theirs.get());
      // The port's socket pair was made by the listener's process.
      setCredentials(peerCredentials(target->descriptor()));
      asio::post(strand, [this, self, target = std::move(target), ours = std::move(ours),
                          theirs = std::move(theirs)]() mutable {
        transferToListener(self, std::move(target), std::move(ours), std::move(theirs));
      });
      return;
    }
    case ConnectionKind::accepted:
      asio::post(strand, [this, self, fd = std::move(accepted)]() mutable {
        onConnected(self, std::move(fd));
      });
      return;
  }
}

void ConnectionCore::invalidate(const Self& self) {
  {
    std::lock_guard lock(mutex);
    if (ended) return;
    ended = true;
  }
  post(self, &ConnectionCore::invalidateNow);
}

void ConnectionCore::closeRefused(const Self& self) {
  std::shared_ptr<ExportedObject> object;
  std::function<void()> invalidation;
  std::function<void()> interruption;
  UniqueFd fd;
  bool wasActivated;
  {
    std::lock_guard lock(mutex);
    ended = true;
    wasActivated = std::exchange(activated, true);
    object = std::move(exportedObject);
    invalidation = std::move(invalidationHandler);
    interruption = std::move(interruptionHandler);
    fd = std::move(acceptedSocket);
  }
  // A delegate that activated and then refused: close what activation started.
  if (wasActivated) post(self, &ConnectionCore::invalidateNow);
}

void ConnectionCore::send(const Self& self, std::string_view selector, Values arguments,
                          ReplyCallback reply, std::shared_ptr<const Interface> remote,
                          std::shared_ptr<const ErrorHandler> errorHandler) {
  auto failLater = [&](ConnectionErrorCode code, std::string message) {
    if (!errorHandler || !*errorHandler) return;
    asio::post(strand, [errorHandler, code, message = std::move(message), self] {
      report(errorHandler, code, message);
    });
  };
  const MethodSignature* method = remote ? remote->method(selector) : nullptr;
  if (method == nullptr) {
    return failLater(ConnectionErrorCode::messageInvalid,
                     "\"" + std::string(selector) + "\" is not in the remote interface");
  }
  if (arguments.size() != method->arguments.size()) {
    return failLater(ConnectionErrorCode::messageInvalid,
                     "wrong number of arguments for \"" + std::string(selector) + "\"");
  }
  if (method->reply.has_value() != static_cast<bool>(reply)) {
    return failLater(ConnectionErrorCode::messageInvalid,
                     method->reply ? "a reply callback is required for \"" + std::string(selector) + "\""
                                   : "\"" + std::string(selector) + "\" has no reply");
  }
  if (isEnded()) {
    return failLater(ConnectionErrorCode::invalidated, "the connection is invalidated");
  }

  const std::uint64_t sequence = nextSequence.fetch_add(1);
  QueuedPacket queued;
  try {
    queued.packet = encodeInvocation(sequence, selector, arguments, method->reply.has_value());
  } catch (const std::exception& error) {
    return failLater(ConnectionErrorCode::messageInvalid,
                     std::string("cannot encode the message: ") + error.what());
  }
  std::optional<PendingReply> pendingReply;
  if (method->reply) {
    queued.awaitedSequence = sequence;
    pendingReply = PendingReply{std::string(selector), std::move(remote), std::move(reply),
                                std::move(errorHandler)};
  } else {
    queued.oneWayErrorHandler = std::move(errorHandler);
  }
  if (strand.running_in_this_thread()) {
    // From the connection's own callbacks: on a later turn, as always.
    asio::post(strand, [this, self, queued = std::move(queued), pendingReply = std::move(pendingReply)]() mutable {
      enqueue(self, std::move(queued), std::move(pendingReply));
    });
    return;
  }
  // Dispatched: on a thread of the pool, with the strand free, the packet goes
  // out in this call, without waking another thread; otherwise it waits its
  // turn on the strand, behind what was sent before.
  asio::dispatch(strand, [this, self, queued = std::move(queued),
                          pendingReply = std::move(pendingReply)]() mutable {
    enqueueQuietly(self, std::move(queued), std::move(pendingReply));
  });
}

void ConnectionCore::sendReply(const Self& self, std::uint64_t sequence,
                               std::uint64_t socketGeneration, Values values) {
  if (isEnded()) return;
  QueuedPacket queued;
  try {
    queued.packet = encodeReply(sequence, values);
  } catch (...) {
    // Nobody to tell on this side; the peer's time limit covers the lost reply.
    return;
  }
  if (strand.running_in_this_thread() && inInvocation_) {
    // Made by the exported method that runs now: it goes out as soon as the
    // method returns, on this turn of the strand.
    if (state_ == LinkState::connected && socketGeneration == socketGeneration_) outgoing_.push(std::move(queued));
    return;
  }
  outgoing_.replyPosted();
  auto queue = [this, self, socketGeneration, queued = std::move(queued)]() mutable {
    outgoing_.replyArrived();
    if (state_ != LinkState::connected || socketGeneration != socketGeneration_) return;
    outgoing_.push(std::move(queued));
    flushQuietly(self);
  };
  // From the connection's other callbacks: on a later turn, as always. From
  // elsewhere dispatched, as a message is.
  if (strand.running_in_this_thread()) {
    asio::post(strand, std::move(queue));
  } else {
    asio::dispatch(strand, std::move(queue));
  }
}

// ---- strand ----

void ConnectionCore::onConnected(const Self& self, UniqueFd fd) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  if (state_ == LinkState::invalidated) return;
  try {
    socket_.emplace(strand, fd.get());
  } catch (...) {
    socket_.reset();
    return invalidateNow(self);
  }
  fd.release();
  ++socketGeneration_;
  reading_ = writing_ = false;
  state_ = LinkState::connected;
  startReading(self);
  flush(self);
}

void ConnectionCore::transferToListener(const Self& self,
                                        std::shared_ptr<const ListenerEndpoint> target,
                                        UniqueFd ours, UniqueFd theirs) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  if (state_ == LinkState::invalidated) return;
  const int transferred = theirs.get();
  const std::uint8_t byte = 0;
  const int error = sendPacket(target->descriptor(), {&byte, 1}, {&transferred, 1});
  if (error == 0) {
    theirs.reset();
    return onConnected(self, std::move(ours));
  }
  if (!isWouldBlock(error)) return invalidateNow(self);

  // The listener's port is full: wait until it drains.
  state_ = LinkState::connecting;
  try {
    UniqueFd waiter(::fcntl(target->descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!waiter) return invalidateNow(self);
    endpointWaiter_.emplace(strand, waiter.get());
    waiter.release();
  } catch (...) {
    return invalidateNow(self);
  }
  endpointWaiter_->async_wait(
      asio::posix::descriptor_base::wait_write,
      asio::bind_executor(strand, [this, self, target, ours = std::move(ours),
                                   theirs = std::move(theirs)](std::error_code) mutable {
        if (state_ != LinkState::connecting) return;
        endpointWaiter_.reset();
        transferToListener(self, std::move(target), std::move(ours), std::move(theirs));
      }));
}

void ConnectionCore::reconnect(const Self& self) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  UniqueFd fd = connectToService();
  if (!fd) return invalidateNow(self);
  onConnected(self, std::move(fd));
}

void ConnectionCore::startReading(const Self& self) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  if (reading_ || state_ != LinkState::connected) return;
  if (outgoing_.isFull()) {
    // The peer's answers pile up: read nothing more until they drain.
    readingPaused_ = true;
    return;
  }
  reading_ = true;
  socket_->async_wait(
      asio::posix::descriptor_base::wait_read,
      asio::bind_executor(strand, [this, self, generation = socketGeneration_](std::error_code error) {
        if (generation != socketGeneration_) return;
        reading_ = false;
        if (error) return;
        onReadable(self);
      }));
}

void ConnectionCore::onReadable(const Self& self) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  for (int i = 0; i < kPacketsPerTurn; ++i) {
    if (state_ != LinkState::connected) return;
    // invalidate() was called: deliver nothing more; its step is queued.
    if (isEnded()) return;
    if (outgoing_.isFull()) return startReading(self);
    ReceivedPacket packet;
    switch (receivePacket(socket_->native_handle(), packet)) {
      case ReceiveStatus::wouldBlock:
        return startReading(self);
      case ReceiveStatus::closed:
        return peerGone(self);
      case ReceiveStatus::oversized:
      case ReceiveStatus::malformed:
      case ReceiveStatus::failed:
        return invalidateNow(self);
      case ReceiveStatus::packet:
        // Whoever else holds the socket (a child forked after connecting, a
        // parent that kept it) is not the peer that was judged.
        if (requiredSender && packet.senderProcess != requiredSender) return invalidateNow(self);
        handlePacket(self, std::move(packet));
        break;
    }
  }
  // More may be waiting; the wait re-arms and completes at once if so.
  startReading(self);
}

void ConnectionCore::handlePacket(const Self& self, ReceivedPacket packet) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  auto message = parseMessage(packet.bytes);
  if (!message) return invalidateNow(self);
  if (auto* invocation = std::get_if<IncomingInvocation>(&*message)) {
    handleInvocation(self, std::move(*invocation), std::move(packet.descriptors));
  } else {
    handleReply(std::get<IncomingReply>(std::move(*message)), std::move(packet.descriptors));
  }
}

void ConnectionCore::handleInvocation(const Self& self, IncomingInvocation invocation,
                                      std::vector<UniqueFd> descriptors) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  std::shared_ptr<const Interface> interface;
  std::shared_ptr<ExportedObject> object;
  {
    std::lock_guard lock(mutex);
    interface = exportedInterface;
    object = exportedObject;
  }
  // Anything that fails here drops the invocation; its descriptors close with it.
  if (!interface || !object) return;
  const MethodSignature* method = interface->method(invocation.selector);
  if (method == nullptr || invocation.wantsReply != method->reply.has_value()) return;
  std::optional<Values> arguments;
  {
    ArchiveReader reader(std::move(descriptors));
    arguments = reader.decodeList(invocation.arguments, method->arguments);
  }
  if (!arguments) return;

  ReplyFunction reply;
  if (invocation.wantsReply) {
    reply = ReplyFunction(
        std::make_shared<ReplyState>(self, invocation.sequence, socketGeneration_));
  }
  inInvocation_ = true;
  callSafely([&] { object->handle(invocation.selector, std::move(*arguments), reply); });
  inInvocation_ = false;
  // The replies it made, now that it has returned.
  flushQuietly(self);
}

void ConnectionCore::handleReply(IncomingReply reply, std::vector<UniqueFd> descriptors) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  std::optional<PendingReply> entry = pending_.take(reply.sequence);
  if (!entry) return;  // Not ours, or already answered.

  const MethodSignature* method = entry->remote->method(entry->selector);
  std::optional<Values> values;
  if (method != nullptr && method->reply) {
    ArchiveReader reader(std::move(descriptors));
    values = reader.decodeList(reply.values, *method->reply);
  }
  if (!values) {
    return report(entry->errorHandler, ConnectionErrorCode::replyInvalid,
                  "the reply to \"" + entry->selector + "\" failed secure decoding");
  }
  callSafely([&] { entry->reply(std::move(*values)); });
}

void ConnectionCore::enqueue(const Self& self, QueuedPacket packet,
                             std::optional<PendingReply> pendingReply) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  if (state_ == LinkState::invalidated) {
    const auto& handler = pendingReply ? pendingReply->errorHandler : packet.oneWayErrorHandler;
    return report(handler, ConnectionErrorCode::invalidated, "the connection is invalidated");
  }
  if (pendingReply) pending_.add(*packet.awaitedSequence, std::move(*pendingReply));
  outgoing_.push(std::move(packet));
  if (state_ == LinkState::connected) {
    flush(self);
  } else if (state_ == LinkState::interrupted) {
    reconnect(self);
  }
}

void ConnectionCore::enqueueQuietly(const Self& self, QueuedPacket packet,
                                    std::optional<PendingReply> pendingReply) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  if (state_ == LinkState::invalidated || state_ == LinkState::interrupted) {
    // Its error handler, or the reconnection, runs on a turn of its own.
    asio::post(strand, [this, self, packet = std::move(packet), pendingReply = std::move(pendingReply)]() mutable {
      enqueue(self, std::move(packet), std::move(pendingReply));
    });
    return;
  }
  if (pendingReply) pending_.add(*packet.awaitedSequence, std::move(*pendingReply));
  outgoing_.push(std::move(packet));
  if (state_ == LinkState::connected) flushQuietly(self);
}

ConnectionCore::SendProgress ConnectionCore::sendQueued(const Self& self, int& error) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  while (state_ == LinkState::connected && !writing_ && !outgoing_.empty()) {
    QueuedPacket& front = outgoing_.front();
    std::vector<int> descriptors;
    for (const auto& fd : front.packet.descriptors) descriptors.push_back(fd.get());
    error = sendPacket(socket_->native_handle(), front.packet.bytes, descriptors);
    if (error == 0) {
      outgoing_.frontSent();
      continue;
    }
    if (isBackPressure(error)) {
      waitToSend(self, error);
      return SendProgress::waiting;
    }
    return SendProgress::failed;
  }
  return SendProgress::stopped;
}

void ConnectionCore::resumeReadingIfDrained(const Self& self) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  if (readingPaused_ && state_ == LinkState::connected && outgoing_.hasDrained()) {
    readingPaused_ = false;
    startReading(self);
  }
}

void ConnectionCore::flushQuietly(const Self& self) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  int error = 0;
  switch (sendQueued(self, error)) {
    case SendProgress::waiting:
      return;
    case SendProgress::failed:
      // The peer has gone or the packet cannot be sent: flush() tries it
      // again on a turn of its own and tells whom it concerns.
      return post(self, &ConnectionCore::flush);
    case SendProgress::stopped:
      break;
  }
  resumeReadingIfDrained(self);
}

void ConnectionCore::flush(const Self& self) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  for (int error = 0;;) {
    const SendProgress progress = sendQueued(self, error);
    if (progress == SendProgress::waiting) return;
    if (progress == SendProgress::stopped) break;
    if (isPeerGone(error)) return peerGone(self);

    // This one message cannot be sent (larger than the socket allows, its
    // descriptors refused, ...); the connection itself is fine.
    QueuedPacket failed = outgoing_.takeFront();
    const std::string message = std::string("cannot send the message: ") + std::strerror(error);
    if (failed.awaitedSequence) {
      if (auto entry = pending_.take(*failed.awaitedSequence)) {
        report(entry->errorHandler, ConnectionErrorCode::messageInvalid, message);
      }
    } else {
      report(failed.oneWayErrorHandler, ConnectionErrorCode::messageInvalid, message);
    }
  }
  resumeReadingIfDrained(self);
}

void ConnectionCore::waitToSend(const Self& self, int error) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  writing_ = true;
  outgoing_.startStallClock(strand, [this, self] { peerGone(self); });
  auto resume = asio::bind_executor(strand, [this, self, generation = socketGeneration_](std::error_code waitError) {
    if (generation != socketGeneration_) return;
    writing_ = false;
    if (waitError) return;
    flush(self);
  });
  if (error == ETOOMANYREFS) {
    retryTimer_.emplace(strand, kDescriptorRetryDelay);
    retryTimer_->async_wait(std::move(resume));
  } else {
    socket_->async_wait(asio::posix::descriptor_base::wait_write, std::move(resume));
  }
}

void ConnectionCore::peerGone(const Self& self) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  if (kind == ConnectionKind::service) return interrupt(self);
  invalidateNow(self);
}

void ConnectionCore::closeSocket() {
  ORVANE_DCHECK(strand.running_in_this_thread());
  socket_.reset();
  endpointWaiter_.reset();
  retryTimer_.reset();
  outgoing_.stopStallClock();
  ++socketGeneration_;
  reading_ = writing_ = readingPaused_ = false;
}

void ConnectionCore::failWaiting(ConnectionErrorCode code, const std::string& message) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  auto unsent = outgoing_.takeAll();
  auto waiting = pending_.takeAll();
  for (auto& packet : unsent) report(packet.oneWayErrorHandler, code, message);
  for (auto& [sequence, entry] : waiting) report(entry.errorHandler, code, message);
}

void ConnectionCore::interrupt(const Self&) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  closeSocket();
  state_ = LinkState::interrupted;
  failWaiting(ConnectionErrorCode::interrupted, "the connection was interrupted");
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex);
    handler = interruptionHandler;
  }
  if (handler) callSafely(handler);
}

void ConnectionCore::invalidateNow(const Self&) {
  ORVANE_DCHECK(strand.running_in_this_thread());
  if (state_ == LinkState::invalidated) return;
  state_ = LinkState::invalidated;
  closeSocket();
  std::shared_ptr<ExportedObject> object;
  std::function<void()> invalidation;
  std::function<void()> interruption;
  std::shared_ptr<const ListenerEndpoint> oldEndpoint;
  {
    std::lock_guard lock(mutex);
    ended = true;
    object = std::move(exportedObject);
    invalidation = std::move(invalidationHandler);
    interruption = std::move(interruptionHandler);
    oldEndpoint = std::move(endpoint);
    acceptedSocket.reset();
  }
  // Nothing of the connection's own stays open once its handler runs.
  oldEndpoint.reset();
  failWaiting(ConnectionErrorCode::invalidated, "the connection is invalidated");
  if (invalidation) callSafely(invalidation);
  // The exported object and the handlers are released here, outside the lock.
}

void ReplyState::send(Values values) {
  if (used_.exchange(true)) return;
  const auto connection = connection_.lock();
  if (!connection) return;
  connection->core_->sendReply(connection, sequence_, socketGeneration_, std::move(values));
}

}  // namespace detail

// ---- Connection ----

Connection::Connection(PrivateTag, std::unique_ptr<detail::ConnectionCore> core)
    : core_(std::move(core)) {}

Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::create(std::string serviceName) {
  auto core = std::make_unique<detail::ConnectionCore>(detail::ConnectionKind::service);
  core->serviceName = std::move(serviceName);
  return std::make_shared<Connection>(PrivateTag{}, std::move(core));
}

std::shared_ptr<Connection> Connection::create(std::shared_ptr<const ListenerEndpoint> endpoint) {
  auto core = std::make_unique<detail::ConnectionCore>(detail::ConnectionKind::endpoint);
  core->endpoint = std::move(endpoint);
  return std::make_shared<Connection>(PrivateTag{}, std::move(core));
}

std::shared_ptr<Connection> Connection::createAccepted(detail::UniqueFd socket, bool bindToPeerProcess) {
  auto core = std::make_unique<detail::ConnectionCore>(detail::ConnectionKind::accepted);
  detail::setNonBlocking(socket.get());
  detail::enlargeSendBuffer(socket.get());
  core->credentials = detail::peerCredentials(socket.get());
  if (bindToPeerProcess) core->requiredSender = core->credentials.processIdentifier;
  core->acceptedSocket = std::move(socket);
  return std::make_shared<Connection>(PrivateTag{}, std::move(core));
}

void Connection::closeRefused() { core_->closeRefused(shared_from_this()); }

void Connection::setRemoteObjectInterface(std::shared_ptr<const Interface> interface) {
  std::lock_guard lock(core_->mutex);
  core_->remoteInterface = std::move(interface);
}

void Connection::setExportedInterface(std::shared_ptr<const Interface> interface) {
  std::lock_guard lock(core_->mutex);
  core_->exportedInterface = std::move(interface);
}

void Connection::setExportedObject(std::shared_ptr<ExportedObject> object) {
  std::lock_guard lock(core_->mutex);
  if (!core_->ended) core_->exportedObject = std::move(object);
}

void Connection::setInvalidationHandler(std::function<void()> handler) {
  std::lock_guard lock(core_->mutex);
  if (!core_->ended) core_->invalidationHandler = std::move(handler);
}

void Connection::setInterruptionHandler(std::function<void()> handler) {
  std::lock_guard lock(core_->mutex);
  if (!core_->ended) core_->interruptionHandler = std::move(handler);
}

void Connection::activate() { core_->activate(shared_from_this()); }

void Connection::invalidate() { core_->invalidate(shared_from_this()); }

RemoteProxy Connection::remoteObjectProxy(ErrorHandler errorHandler) {
  std::shared_ptr<const Interface> remote;
  {
    std::lock_guard lock(core_->mutex);
    remote = core_->remoteInterface;
  }
  return RemoteProxy(shared_from_this(), std::move(remote),
                     std::make_shared<const ErrorHandler>(std::move(errorHandler)));
}

bool Connection::isRunningOnStrand() const { return core_->strand.running_in_this_thread(); }

pid_t Connection::processIdentifier() const {
  std::lock_guard lock(core_->mutex);
  return core_->credentials.processIdentifier;
}

uid_t Connection::effectiveUserIdentifier() const {
  std::lock_guard lock(core_->mutex);
  return core_->credentials.effectiveUserIdentifier;
}

// ---- RemoteProxy, ReplyFunction ----

bool RemoteProxy::conformsTo(std::string_view protocolName) const {
  return remote_ && remote_->protocolName() == protocolName;
}

void RemoteProxy::invoke(std::string_view selector, Values arguments, ReplyCallback reply) const {
  connection_->core_->send(connection_, selector, std::move(arguments), std::move(reply), remote_,
                           errorHandler_);
}

void ReplyFunction::operator()(Values values) const {
  if (state_) state_->send(std::move(values));
}

}  // namespace orvane::ipc
