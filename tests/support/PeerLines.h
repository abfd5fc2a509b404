// Lines that a scripted test peer prints as answers to its commands: callbacks
// queued in arrival order, and a reply settled once by whichever of reply or
// error comes first. Waits end at a bound with the line "timeout".
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/WaitBound.h"

namespace orvane::testing {

// Lines that arrive on their own (events, close notices, late replies), taken
// in arrival order. Any thread.
class Notes {
 public:
  void add(std::string note) {
    std::lock_guard lock(mutex_);
    notes_.push_back(std::move(note));
    changed_.notify_all();
  }
  std::string next() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kWaitBound, [this] { return !notes_.empty(); })) return "timeout";
    std::string note = std::move(notes_.front());
    notes_.pop_front();
    return note;
  }

 private:
  std::mutex mutex_;  // guards notes_
  std::condition_variable changed_;
  std::deque<std::string> notes_;
};

// One line, set once; later settles are ignored. The settler may outlive it.
class Outcome {
 public:
  std::function<void(std::string)> settler() const {
    return [promise = promise_, once = once_](std::string line) {
      std::call_once(*once, [&] { promise->set_value(std::move(line)); });
    };
  }
  std::string wait(std::chrono::milliseconds limit = kWaitBound) {
    if (future_.wait_for(limit) != std::future_status::ready) return "timeout";
    return future_.get();
  }

 private:
  std::shared_ptr<std::promise<std::string>> promise_ = std::make_shared<std::promise<std::string>>();
  std::shared_ptr<std::once_flag> once_ = std::make_shared<std::once_flag>();
  std::future<std::string> future_ = promise_->get_future();
};

}  // namespace orvane::testing
