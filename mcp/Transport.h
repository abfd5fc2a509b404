// The byte channel under the MCP server: whole lines in, whole lines out.
// The server is its only caller; StdioTransport is the implementation.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::mcp {

// What a transport reports about its input, from a thread of its own. After
// disconnect() has returned nothing is called any more.
struct TransportEvents {
  // One complete line, without its line feed.
  std::function<void(std::string line)> line;
  // A line longer than the transport's limit was discarded.
  std::function<void()> lineTooLong;
  // The input ended (no error) or failed; called at most once, and last.
  std::function<void(std::error_code error)> ended;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Starts reading; the events arrive until the input ends or disconnect().
  // Throws std::system_error when the transport cannot be used.
  virtual void connect(TransportEvents events) = 0;

  // Writes message + "\n" as one whole line that never interleaves with
  // another. Thread-safe; may block while the peer does not read. Throws
  // std::system_error when the line cannot be written (not connected, closed).
  virtual void send(std::string_view message) = 0;

  // Stops reading and refuses later sends; returns once no line is being
  // written any more. Safe to call more than once and from any thread.
  virtual void disconnect() = 0;
};

}  // namespace orvane::mcp
