/*
 * Passes event lines from any emitting thread to one detached writer thread through a bounded
 * deque under a mutex. emit() serializes and appends. The writer pops one line at a time and
 * writes it unlocked. drain() waits on the same condition variable until the deque is empty and
 * the writer is idle.
 */
#include "app/EventOutput.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "app/Diagnostics.h"

namespace orvane::app {

struct EventOutput::Queue {
  explicit Queue(int fd) : fd(fd) {}

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stopping || !lines.empty(); });
      // Stopping wins over pending lines, so lines still queued at destruction are never written.
      if (stopping) return;
      std::string line = std::move(lines.front());
      lines.pop_front();
      // writing covers the line already taken off the deque, so drain() does not return while that
      // line is still being written.
      writing = true;
      lock.unlock();
      for (std::size_t written = 0; written < line.size();) {
        const ssize_t count = ::write(fd, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) break;  // Nobody reads any more: the line is lost.
        written += static_cast<std::size_t>(count);
      }
      lock.lock();
      writing = false;
      changed.notify_all();
    }
  }

  const int fd;
  std::mutex mutex;  // guards lines, writing, stopping
  std::condition_variable changed;
  std::deque<std::string> lines;
  bool writing = false;
  bool stopping = false;
};

EventOutput::EventOutput(int fd) : queue_(std::make_shared<Queue>(fd)) {
  // The thread holds its own shared_ptr to the queue, so the queue outlives this object while the
  // writer is still blocked.
  std::thread([queue = queue_] { queue->run(); }).detach();
}

EventOutput::~EventOutput() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->changed.notify_all();
}

void EventOutput::emit(const nlohmann::json& event) {
  std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->stopping) return;
    if (queue_->lines.size() < kCapacity) {
      queue_->lines.push_back(std::move(line));
      queue_->changed.notify_all();
      return;
    }
  }
  reportLine("standard output is not being read; an event line was dropped");
}

void EventOutput::drain(std::chrono::milliseconds bound) {
  std::unique_lock lock(queue_->mutex);
  queue_->changed.wait_for(lock, bound, [this] { return queue_->lines.empty() && !queue_->writing; });
}

}  // namespace orvane::app
