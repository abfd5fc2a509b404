// The packets a connection has yet to send, in order: the bound at which the
// connection stops reading from its peer (back-pressure), and the clock that
// counts a peer taking nothing as gone. Owned by a connection's core.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "platform/ipc/RemoteProxy.h"
#include "platform/ipc/detail/Message.h"

namespace orvane::ipc::detail {

struct QueuedPacket {
  OutgoingPacket packet;
  // Set for a one-way invocation, whose handler runs only if it cannot be sent
  // (invocations awaiting a reply report through their PendingReply).
  std::shared_ptr<const ErrorHandler> oneWayErrorHandler;
  std::optional<std::uint64_t> awaitedSequence;
};

// Every member runs on the connection's strand, except replyPosted() and
// replyArrived(), which any thread may call.
class OutgoingQueue {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  // A reply on its way to the strand counts towards the bound from the
  // moment it is made until it is pushed or dropped.
  void replyPosted() { ++repliesInPassage_; }
  void replyArrived() { --repliesInPassage_; }

  bool empty() const { return packets_.empty(); }
  QueuedPacket& front() { return packets_.front(); }
  void push(QueuedPacket packet) { packets_.push_back(std::move(packet)); }
  // The packet in front went out: the peer takes again, the stall clock stops.
  void frontSent();
  // The packet in front, taken out because it cannot be sent.
  QueuedPacket takeFront();
  // Every packet still queued; the queue is empty afterwards.
  std::deque<QueuedPacket> takeAll();

  // Reading stops once the queue is full and resumes once it has drained to
  // half of that.
  bool isFull() const;
  bool hasDrained() const;

  // Sending blocked: starts the clock unless it runs already. onStall runs
  // on the strand if nothing goes out for the whole stall limit.
  void startStallClock(const Strand& strand, std::function<void()> onStall);
  // The socket closed: a running clock is stale.
  void stopStallClock();

 private:
  std::size_t backlog() const { return packets_.size() + repliesInPassage_.load(); }

  std::deque<QueuedPacket> packets_;
  std::atomic<std::size_t> repliesInPassage_{0};
  bool sendBlocked_ = false;      // since the stall clock started
  std::uint64_t stallToken_ = 0;  // a stall clock of an older blockage is stale
  std::optional<asio::steady_timer> stallTimer_;
};

}  // namespace orvane::ipc::detail
