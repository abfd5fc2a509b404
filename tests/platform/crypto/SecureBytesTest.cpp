/*
 * Checks that SecureBytes zeroes each block before it is released, whether by destruction,
 * assignment or clear, and that a move hands the block over without copying it. It also checks
 * that an exported private scalar is wiped and that wipe zeroes exactly the span it is given.
 * InspectingResource sits under the allocations as a pmr resource, counting live blocks and
 * copying each block's bytes just before it is freed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory_resource>
#include <vector>

#include "platform/crypto/P256PrivateKey.h"
#include "platform/crypto/SecureBytes.h"
#include "platform/crypto/Wipe.h"

namespace orvane::crypto {
namespace {

// Records, for every block released through it, whether the block was all
// zero at that moment (the memory is still valid then).
class InspectingResource : public std::pmr::memory_resource {
 public:
  // The bytes of each released block as they were at release, in release order.
  std::vector<std::vector<std::uint8_t>> released;
  // Allocations minus releases; zero at the end means no block was kept.
  int live = 0;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    ++live;
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override {
    --live;
    const auto* data = static_cast<const std::uint8_t*>(pointer);
    // The copy is taken before the underlying deallocate, while the memory is still valid.
    released.emplace_back(data, data + bytes);
    std::pmr::new_delete_resource()->deallocate(pointer, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

bool allZero(const std::vector<std::uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

TEST(SecureBytesTest, MemoryIsZeroWhenReleasedOnEveryPath) {
  InspectingResource resource;
  const std::array<std::uint8_t, 4> secret = {1, 2, 3, 4};
  {
    SecureBytes destroyed(secret, &resource);
    SecureBytes replaced(secret, &resource);
    replaced = SecureBytes(secret, &resource);  // the old block goes
    SecureBytes movedFrom(secret, &resource);
    SecureBytes movedTo(std::move(movedFrom));  // one block, handed over, not copied
    EXPECT_TRUE(movedFrom.empty());
    EXPECT_EQ(movedTo[3], 4);
    SecureBytes cleared(secret, &resource);
    cleared.clear();
    EXPECT_TRUE(cleared.empty());
    // At this point only the block replaced by assignment and the cleared block have gone;
    // movedFrom holds none.
    ASSERT_EQ(resource.released.size(), 2u) << "the replaced and the cleared block";
  }
  EXPECT_EQ(resource.live, 0);
  // Five blocks were allocated: destroyed, replaced's first, the temporary moved into replaced,
  // movedFrom's and cleared's. A copying move would have made more.
  ASSERT_EQ(resource.released.size(), 5u);
  for (const auto& block : resource.released) EXPECT_TRUE(allZero(block));
}

TEST(SecureBytesTest, ExportedPrivateScalarIsWipedWhenReleased) {
  InspectingResource resource;
  const P256PrivateKey key = P256PrivateKey::generate();
  {
    SecureBytes raw = key.rawRepresentation(&resource);
    ASSERT_EQ(raw.size(), P256PrivateKey::rawSize);
    // Before release the export holds a real scalar, so a zero block afterwards shows a wipe.
    EXPECT_FALSE(allZero({raw.data(), raw.data() + raw.size()}));
    EXPECT_EQ(P256PrivateKey::fromRaw(raw.span()).x963PublicKey(), key.x963PublicKey());
  }
  // Exactly one block passed through the resource: the export, of rawSize bytes.
  ASSERT_EQ(resource.released.size(), 1u);
  EXPECT_EQ(resource.released[0].size(), P256PrivateKey::rawSize);
  EXPECT_TRUE(allZero(resource.released[0]));
}

TEST(WipeTest, ZeroesExactlyTheGivenBytes) {
  std::array<std::uint8_t, 8> bytes = {9, 9, 9, 9, 9, 9, 9, 9};
  // subspan(2, 4) covers indexes 2 to 5 only.
  wipe(std::span(bytes).subspan(2, 4));
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{9, 9, 0, 0, 0, 0, 9, 9}));
  std::array<char, 3> text = {'a', 'b', 'c'};
  wipe(text);
  EXPECT_EQ(text, (std::array<char, 3>{0, 0, 0}));
}

}  // namespace
}  // namespace orvane::crypto
