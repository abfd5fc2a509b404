// The app's JSON event lines on standard output, written by one thread of
// their own so that a reader that stops reading never stalls a connection.
// Any thread may emit; the queue is bounded and drops lines beyond it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>

namespace orvane::app {

class EventOutput {
 public:
  static constexpr std::size_t kCapacity = 1024;

  explicit EventOutput(int fd);
  // Lets the writer go: lines it has not written yet are lost. A writer
  // blocked on a reader that never reads ends with the process.
  ~EventOutput();
  EventOutput(const EventOutput&) = delete;
  EventOutput& operator=(const EventOutput&) = delete;

  // Queues one line: the compact JSON text of the object. When the queue is
  // full the line is dropped and a note goes to standard error.
  void emit(const nlohmann::json& event);
  // Waits until every queued line is written, or the bound passes.
  void drain(std::chrono::milliseconds bound);

 private:
  struct Queue;  // shared with the writer thread, which may outlive this object
  std::shared_ptr<Queue> queue_;
};

}  // namespace orvane::app
