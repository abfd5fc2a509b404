// How far the server's message loop has come: the lines read and not yet done
// with, the lines queued for writing, and how the loop ended. Bounds the read
// ahead and lets the server's owner wait for the end. Library-internal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace orvane::mcp {

class LoopProgress : public std::enable_shared_from_this<LoopProgress> {
 public:
  using Clock = std::chrono::steady_clock;

  // A line's share of the read-ahead bound, held from the moment the line is
  // read until its answer has been written or dropped (or it needs none).
  // Released when the last owner lets go, on every path.
  class LineSlot {
   public:
    LineSlot(std::shared_ptr<LoopProgress> progress, std::size_t bytes)
        : progress_(std::move(progress)), bytes_(bytes) {}
    ~LineSlot() { progress_->finishLine(bytes_); }
    LineSlot(const LineSlot&) = delete;
    LineSlot& operator=(const LineSlot&) = delete;

   private:
    const std::shared_ptr<LoopProgress> progress_;
    const std::size_t bytes_;
  };

  // At most `lines` lines, and `bytes` of them (a single line of any length
  // when nothing else is held), are read ahead of their answers.
  LoopProgress(std::size_t lines, std::size_t bytes) : maxLines_(lines), maxBytes_(bytes) {}

  // Waits until a line of `bytes` fits in the bound; its slot, or none once
  // the loop is over (stopped, or the output failed).
  std::shared_ptr<LineSlot> admitLine(std::size_t bytes);

  // A line queued for writing, and the same line written or dropped.
  void beginWrite();
  void finishWrite();

  void endInput();
  // The client closed its end of the input; lines may still be unread.
  void inputClosed();
  void failOutput(std::error_code error);
  void stop();

  // Until the input has ended or the client closed it, or the loop is over.
  void waitForEndOfInput();
  // Until the input has ended and every line read has been answered and
  // written out, or the loop is over; false at the deadline.
  bool waitUntilCompleted(Clock::time_point deadline);

  std::optional<std::error_code> outputFailure();

 private:
  void finishLine(std::size_t bytes);
  bool over() const { return stopped_ || outputFailure_.has_value(); }

  const std::size_t maxLines_;
  const std::size_t maxBytes_;

  std::mutex mutex_;  // guards every member below
  // The reader waits here for room; the owner for the end of the input and
  // the completion of the loop. Kept apart so that a line answered while the
  // input is still open wakes no owner: that wake-up would cost every answer
  // a thread switch and find nothing to do.
  std::condition_variable room_;
  std::condition_variable ending_;
  std::size_t lines_ = 0;
  std::size_t bytes_ = 0;
  std::size_t writes_ = 0;
  bool inputEnded_ = false;
  bool inputClosed_ = false;
  bool stopped_ = false;
  std::optional<std::error_code> outputFailure_;
};

}  // namespace orvane::mcp
