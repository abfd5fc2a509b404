#include "platform/ipc/detail/OutgoingQueue.h"

#include <asio/bind_executor.hpp>

#include <chrono>
#include <utility>

namespace orvane::ipc::detail {

namespace {

// Back-pressure: reading stops while this many packets wait to be sent, and
// resumes once the queue is down to half of it.
constexpr std::size_t kMaxPackets = 16;
constexpr std::size_t kResumeReadingAt = kMaxPackets / 2;
// A peer that takes nothing for this long while packets wait for it is
// treated as gone; only its own connection ends.
constexpr std::chrono::seconds kStallLimit{10};

}  // namespace

void OutgoingQueue::frontSent() {
  packets_.pop_front();
  if (sendBlocked_) {
    sendBlocked_ = false;
    ++stallToken_;
  }
}

QueuedPacket OutgoingQueue::takeFront() {
  QueuedPacket packet = std::move(packets_.front());
  packets_.pop_front();
  return packet;
}

std::deque<QueuedPacket> OutgoingQueue::takeAll() { return std::exchange(packets_, {}); }

bool OutgoingQueue::isFull() const { return backlog() >= kMaxPackets; }

bool OutgoingQueue::hasDrained() const { return backlog() <= kResumeReadingAt; }

void OutgoingQueue::startStallClock(const Strand& strand, std::function<void()> onStall) {
  if (sendBlocked_) return;
  sendBlocked_ = true;
  stallTimer_.emplace(strand, kStallLimit);
  stallTimer_->async_wait(asio::bind_executor(
      strand, [this, token = ++stallToken_, onStall = std::move(onStall)](std::error_code error) {
        if (error || token != stallToken_ || !sendBlocked_) return;
        // Nothing was taken for the whole limit: the peer persists in not reading.
        onStall();
      }));
}

void OutgoingQueue::stopStallClock() {
  stallTimer_.reset();
  ++stallToken_;
  sendBlocked_ = false;
}

}  // namespace orvane::ipc::detail
