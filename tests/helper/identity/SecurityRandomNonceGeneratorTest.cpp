/*
 * Tests SecurityRandomNonceGenerator::nextNonce: counts from 1 to 4096 give that many random
 * bytes, and any other count is refused with invalidByteCount before the byte source is called.
 * The generator can take a fill function and a memory resource in place of its defaults, so a test
 * can count calls to the source or make it fail. A failed fill reports the source's status, and
 * the buffer is zeroed before its memory is released.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "IdentityTestSupport.h"
#include "helper/identity/SecurityRandomNonceGenerator.h"
#include "helper/identity/SecurityRandomNonceGeneratorError.h"

namespace orvane {
namespace {

using Error = SecurityRandomNonceGeneratorError;

TEST(SecurityRandomNonceGeneratorTest, GivesRandomBytesOnlyForCountsFromOneTo4096) {
  SecurityRandomNonceGenerator generator;
  // The smallest, a typical and the largest accepted count.
  for (std::int64_t count : {std::int64_t{1}, std::int64_t{32}, std::int64_t{4096}}) {
    EXPECT_EQ(generator.nextNonce(count).size(), static_cast<std::size_t>(count));
  }
  // Two 32-byte draws matching would be so unlikely that a match means the bytes are not fresh.
  EXPECT_NE(generator.nextNonce(32), generator.nextNonce(32));

  int sourceCalls = 0;
  SecurityRandomNonceGenerator counted([&](std::span<std::uint8_t>) { return ++sourceCalls, 0; },
                                       std::pmr::get_default_resource());
  // Zero, one above the limit, negatives and both 64-bit extremes are all refused, so no large
  // value wraps around into the accepted range.
  for (std::int64_t count : {std::int64_t{0}, std::int64_t{4097}, std::int64_t{-1},
                             std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(count);
    try {
      counted.nextNonce(count);
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      EXPECT_EQ(error, Error::invalidByteCount());
    }
  }
  // The source was never called, so the count check comes before any attempt to fill.
  EXPECT_EQ(sourceCalls, 0);
}

TEST(SecurityRandomNonceGeneratorTest, AFailedFillReportsItsStatusAndLeavesOnlyZerosBehind) {
  testing::InspectingResource memory;
  SecurityRandomNonceGenerator failing(
      [](std::span<std::uint8_t> bytes) {
        std::fill(bytes.begin(), bytes.end(), 0xa5);  // partly filled before failing
        // This status should appear unchanged in the error.
        return std::int32_t{-67671};
      },
      &memory);
  try {
    failing.nextNonce(64);
    ADD_FAILURE() << "a failed fill gave bytes";
  } catch (const Error& error) {
    EXPECT_EQ(error, Error::securityFramework(-67671));
  }
  // Exactly one block was released, and it was all zeros even though the source had written
  // nonzero bytes into it.
  EXPECT_EQ(memory.releasedZero(), std::vector<bool>{true});
}

}  // namespace
}  // namespace orvane
