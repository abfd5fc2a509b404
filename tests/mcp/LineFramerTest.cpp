// The line framer alone: the same input gives the same lines and refusals
// however it is cut into chunks.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "mcp/LineFramer.h"

namespace orvane::mcp {
namespace {

constexpr std::size_t kLimit = 5;

// What the framer makes of the chunks, in order: "line:<text>" per line,
// "tooLong" per refusal, and "last:<text>" for a last line at the end.
std::vector<std::string> frame(const std::vector<std::string_view>& chunks) {
  LineFramer framer(kLimit);
  std::vector<std::string> events;
  std::string line;
  for (std::string_view chunk : chunks) {
    for (;;) {
      const LineFramer::Cut cut = framer.next(chunk, line);
      if (cut == LineFramer::Cut::needMore) break;
      events.push_back(cut == LineFramer::Cut::line ? "line:" + line : "tooLong");
    }
    EXPECT_TRUE(chunk.empty()) << "needMore with bytes left";
  }
  if (const auto last = framer.finish()) events.push_back("last:" + *last);
  return events;
}

// Ways of cutting `input`: whole, one byte at a time, at each split point,
// and at each pair of split points.
std::vector<std::vector<std::string_view>> cuttings(std::string_view input) {
  std::vector<std::vector<std::string_view>> ways = {{input}, {}};
  for (std::size_t i = 0; i < input.size(); ++i) ways[1].push_back(input.substr(i, 1));
  for (std::size_t first = 0; first <= input.size(); ++first) {
    ways.push_back({input.substr(0, first), input.substr(first)});
    for (std::size_t second = first; second <= input.size(); ++second) {
      ways.push_back({input.substr(0, first), input.substr(first, second - first), input.substr(second)});
    }
  }
  return ways;
}

TEST(LineFramerTest, EveryWayOfCuttingTheInputGivesTheSameLines) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"nothing", "", {}},
      {"one line", "ab\n", {"line:ab"}},
      {"empty lines are lines", "\n\n", {"line:", "line:"}},
      {"bytes are kept as they come", "a\r\n\tb\n", {"line:a\r", "line:\tb"}},
      {"a last line without a line feed", "ab\ncd", {"line:ab", "last:cd"}},
      {"lines at the limit", "12345\n12345", {"line:12345", "last:12345"}},
      {"one byte over the limit", "123456\nok\n", {"tooLong", "line:ok"}},
      {"over the limit and never ended", "ok\n1234567", {"line:ok", "tooLong"}},
      {"a long line is refused once", std::string(20, 'x') + "\nab\n", {"tooLong", "line:ab"}},
      {"refused, then served again",
       "1234567890\nok\n123456\n\nx",
       {"tooLong", "line:ok", "tooLong", "line:", "last:x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& chunks : cuttings(c.input)) {
      ASSERT_EQ(frame(chunks), c.events) << "cut into " << chunks.size() << " chunks, the first of "
                                         << chunks.front().size() << " bytes";
    }
  }
}

// The refusal comes as soon as the line goes over the limit, before its line
// feed arrives; the bytes up to that line feed are skipped unkept.
TEST(LineFramerTest, ALineIsRefusedAsSoonAsItGoesOverTheLimit) {
  LineFramer framer(kLimit);
  std::string line;
  std::string_view chunk = "12345";
  EXPECT_EQ(framer.next(chunk, line), LineFramer::Cut::needMore);
  chunk = "6";
  EXPECT_EQ(framer.next(chunk, line), LineFramer::Cut::tooLong);
  chunk = "789";
  EXPECT_EQ(framer.next(chunk, line), LineFramer::Cut::needMore);
  chunk = "0\nab\n";
  EXPECT_EQ(framer.next(chunk, line), LineFramer::Cut::line);
  EXPECT_EQ(line, "ab");
  EXPECT_EQ(framer.finish(), std::nullopt);
}

}  // namespace
}  // namespace orvane::mcp
