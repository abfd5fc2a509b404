// Fuzzes the line framer, the first reader of a client's bytes: the same
// input cut into chunks at places the input chooses must give the same lines
// and refusals as the input taken whole, and no line over the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/LineFramer.h"

namespace {

using orvane::mcp::LineFramer;

// "L<line>" per line, "T" per refusal, "E<line>" for a last line.
std::vector<std::string> frame(std::size_t limit, std::string_view input, const std::vector<std::size_t>& cuts) {
  LineFramer framer(limit);
  std::vector<std::string> events;
  std::string line;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : input.size();
    std::string_view chunk = input.substr(from, to - from);
    from = to;
    for (LineFramer::Cut cut; (cut = framer.next(chunk, line)) != LineFramer::Cut::needMore;) {
      if (cut == LineFramer::Cut::line && line.size() > limit) std::abort();
      events.push_back(cut == LineFramer::Cut::line ? "L" + line : "T");
    }
    if (!chunk.empty()) std::abort();
  }
  if (auto last = framer.finish()) {
    if (last->size() > limit) std::abort();
    events.push_back("E" + *last);
  }
  return events;
}

}  // namespace

// The first byte sets the limit (0 to 63), the second how many cuts follow
// as single bytes (each an offset into the rest); the rest is the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t limit = data[0] % 64;
  const std::size_t cutCount = std::min<std::size_t>(data[1] % 16, size - 2);
  const std::string_view input(reinterpret_cast<const char*>(data + 2 + cutCount), size - 2 - cutCount);
  std::vector<std::size_t> cuts;
  std::size_t at = 0;
  for (std::size_t i = 0; i < cutCount; ++i) {
    at = std::min(input.size(), at + data[2 + i]);
    cuts.push_back(at);
  }
  if (frame(limit, input, cuts) != frame(limit, input, {})) std::abort();
  return 0;
}
