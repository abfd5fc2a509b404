// The byte channel under the MCP server: whole lines in, whole lines out.
// The server is its only caller; StdioTransport is the implementation.
#pragma once

#include <functional>
#include <string>
#include <system_error>

namespace orvane::mcp {

// What a transport reports, each from a thread of its own. After disconnect()
// has returned nothing is called any more.
struct TransportEvents {
  // One complete line, without its line feed. May block: the transport reads
  // nothing more until it returns, which is how the server holds reading back.
  std::function<void(std::string line)> line;
  // A line longer than the transport's limit was discarded. May block too.
  std::function<void()> lineTooLong;
  // The input ended (no error) or failed; called at most once, and last.
  std::function<void(std::error_code error)> ended;
  // The peer closed its end of the input: no more lines will come, though
  // some may still wait unread while reading is held back. May be empty;
  // called at most once, before or after `ended`.
  std::function<void()> hungUp;
  // The output failed for good (the reader closed its end, the device is
  // full...): nothing can be written any more. Called at most once.
  std::function<void(std::error_code error)> outputFailed;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Starts reading; the events arrive until the input ends or disconnect().
  // Throws std::system_error when the transport cannot be used.
  virtual void connect(TransportEvents events) = 0;

  // Queues message + "\n" to be written as one whole line that never
  // interleaves with another; never blocks. `written` (may be empty) runs once
  // the whole line is out, on a thread of the transport or on the caller's
  // before send() returns (so the caller holds no lock that it takes); a line
  // dropped unwritten (disconnect, output failure) destroys it unrun. Every transport must do one or the other: the
  // server holds a line's share of its read-ahead until then. Throws std::system_error, dropping the line:
  // not connected (ENOTCONN), the output failed (its error), or the queue is
  // full because the reader stopped reading (ENOBUFS). Thread-safe.
  virtual void send(std::string message, std::function<void()> written) = 0;

  // Stops reading and writing, drops the lines still queued and refuses later
  // sends; returns once no thread of the transport touches the descriptors.
  // Safe to call more than once and from any thread. A line event blocked in
  // the server must be released first.
  virtual void disconnect() = 0;
};

}  // namespace orvane::mcp
