/*
 * Gathers pieces of chunks in partial_ until a line feed, hands out whole lines, and drops any
 * line over the limit together with the rest of it.
 */
#include "mcp/LineFramer.h"

#include <utility>

namespace orvane::mcp {

LineFramer::Cut LineFramer::next(std::string_view& chunk, std::string& line) {
  while (!chunk.empty()) {
    const std::size_t newline = chunk.find('\n');
    const std::string_view part = chunk.substr(0, newline);
    const bool ends = newline != std::string_view::npos;
    chunk.remove_prefix(ends ? newline + 1 : chunk.size());
    if (skipping_) {
      skipping_ = !ends;
      continue;
    }
    // With a limit of 4, "abc" held and "de\n" arriving make 5 bytes: tooLong, and since the feed
    // has come, nothing more is skipped.
    if (partial_.size() + part.size() > maxLineLength_) {
      // Swapping with an empty string also frees the buffer's memory.
      std::string().swap(partial_);
      skipping_ = !ends;
      return Cut::tooLong;
    }
    partial_.append(part);
    if (!ends) break;
    line = std::move(partial_);
    partial_.clear();
    return Cut::line;
  }
  return Cut::needMore;
}

std::optional<std::string> LineFramer::finish() {
  if (skipping_ || partial_.empty()) return std::nullopt;
  return std::exchange(partial_, {});
}

}  // namespace orvane::mcp
