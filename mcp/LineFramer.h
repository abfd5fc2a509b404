// Cuts a byte stream into lines at line feeds, whatever chunks it arrives in,
// and refuses lines over a length limit. No I/O and no lock: one owner at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::mcp {

class LineFramer {
 public:
  // What next() found.
  enum class Cut {
    needMore,  // the chunk is used up inside a line
    line,      // a line is complete, without its line feed
    tooLong,   // the line under way went over the limit: it is dropped, and
               // the rest of it is skipped as it comes, up to its line feed
  };

  explicit LineFramer(std::size_t maxLineLength) : maxLineLength_(maxLineLength) {}

  // Takes bytes from the front of `chunk` up to the next cut; a complete
  // line is moved into `line`. Call again while it does not say needMore.
  Cut next(std::string_view& chunk, std::string& line);
  // At the end of the input: the last line, when it has no line feed (and is
  // not being skipped).
  std::optional<std::string> finish();

 private:
  const std::size_t maxLineLength_;
  std::string partial_;     // the line under way
  bool skipping_ = false;   // inside a line that went over the limit
};

}  // namespace orvane::mcp
