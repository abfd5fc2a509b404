/*
 * Counts admitted lines, their bytes and pending writes under one mutex, waking the reader on
 * room_ and the owner on ending_. The reader calls admitLine for each line and drops the slot when
 * done, and the writer brackets each queued line with beginWrite and finishWrite. The owner waits
 * in waitForEndOfInput and waitUntilCompleted. Stopping or an output failure ends every wait.
 */
#include "mcp/LoopProgress.h"

namespace orvane::mcp {

std::shared_ptr<LoopProgress::LineSlot> LoopProgress::admitLine(std::size_t bytes) {
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] {
      // With maxBytes_ 100 and 60 held, a 50-byte line waits; with nothing held, even a 500-byte
      // line is admitted.
      return over() || (lines_ < maxLines_ && (lines_ == 0 || bytes_ + bytes <= maxBytes_));
    });
    if (over()) return nullptr;
    ++lines_;
    bytes_ += bytes;
  }
  // The share is taken under the lock and the slot is made after it. shared_from_this requires
  // this object to be owned by a shared_ptr, and the slot's destructor gives the share back.
  return std::make_shared<LineSlot>(shared_from_this(), bytes);
}

void LoopProgress::finishLine(std::size_t bytes) {
  bool ending;
  {
    std::lock_guard lock(mutex_);
    --lines_;
    bytes_ -= bytes;
    ending = inputEnded_;
  }
  room_.notify_all();
  // Completion needs the end of the input first; until then nobody waits on it.
  if (ending) ending_.notify_all();
}

void LoopProgress::beginWrite() {
  std::lock_guard lock(mutex_);
  ++writes_;
}

void LoopProgress::finishWrite() {
  bool ending;
  {
    std::lock_guard lock(mutex_);
    --writes_;
    ending = inputEnded_;
  }
  if (ending) ending_.notify_all();
}

void LoopProgress::endInput() {
  {
    std::lock_guard lock(mutex_);
    inputEnded_ = true;
  }
  ending_.notify_all();
}

void LoopProgress::inputClosed() {
  {
    std::lock_guard lock(mutex_);
    inputClosed_ = true;
  }
  ending_.notify_all();
}

void LoopProgress::failOutput(std::error_code error) {
  {
    std::lock_guard lock(mutex_);
    // Only the first failure is kept.
    if (!outputFailure_) outputFailure_ = error;
  }
  room_.notify_all();
  ending_.notify_all();
}

void LoopProgress::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  room_.notify_all();
  ending_.notify_all();
}

void LoopProgress::waitForEndOfInput() {
  std::unique_lock lock(mutex_);
  ending_.wait(lock, [this] { return over() || inputEnded_ || inputClosed_; });
}

bool LoopProgress::waitUntilCompleted(Clock::time_point deadline) {
  const auto completed = [this] { return over() || (inputEnded_ && lines_ == 0 && writes_ == 0); };
  std::unique_lock lock(mutex_);
  // Without a deadline the wait is untimed, and true is returned also when the loop is over.
  if (deadline == Clock::time_point::max()) {
    ending_.wait(lock, completed);
    return true;
  }
  return ending_.wait_until(lock, deadline, completed);
}

std::optional<std::error_code> LoopProgress::outputFailure() {
  std::lock_guard lock(mutex_);
  return outputFailure_;
}

}  // namespace orvane::mcp
