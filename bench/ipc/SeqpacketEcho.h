// The floor under every message exchange: a SOCK_SEQPACKET socket pair whose
// far end a thread of its own echoes. For benchmarks, from one thread.
#pragma once

#include <span>
#include <thread>
#include <vector>

namespace orvane::bench {

class SeqpacketEcho {
 public:
  // The largest message that comes back whole.
  static constexpr std::size_t kMaxMessage = 64 * 1024;

  // Throws std::system_error when the socket pair cannot be made.
  SeqpacketEcho();
  // Ends and joins the echoing thread.
  ~SeqpacketEcho();
  SeqpacketEcho(const SeqpacketEcho&) = delete;
  SeqpacketEcho& operator=(const SeqpacketEcho&) = delete;

  // Sends the message and waits for it to come back; false when either fails.
  bool roundTrip(std::span<const char> message);

 private:
  int near_ = -1;
  int far_ = -1;
  std::vector<char> reply_;
  std::thread echoer_;
};

}  // namespace orvane::bench
