/*
 * Owns bytes allocated from a memory resource and wipes them in clear(). The destructor and move
 * assignment call clear() before the memory goes back to the same resource with the same size.
 */
#include "platform/crypto/SecureBytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/crypto/Wipe.h"

namespace orvane::crypto {

SecureBytes::SecureBytes(std::size_t size, std::pmr::memory_resource* resource) : resource_(resource) {
  // Size zero allocates nothing; data stays null and clear() has nothing to wipe.
  if (size == 0) return;
  data_ = static_cast<std::uint8_t*>(resource_->allocate(size, 1));
  size_ = size;
  std::memset(data_, 0, size_);
}

SecureBytes::SecureBytes(std::span<const std::uint8_t> bytes, std::pmr::memory_resource* resource)
    : SecureBytes(bytes.size(), resource) {
  std::copy(bytes.begin(), bytes.end(), data_);
}

// The source is left with no resource and no data, so its own clear() does nothing.
SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : resource_(std::exchange(other.resource_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
  if (this != &other) {
    clear();
    resource_ = std::exchange(other.resource_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecureBytes::clear() noexcept {
  if (data_ != nullptr) {
    wipe(span());
    resource_->deallocate(data_, size_, 1);
  }
  data_ = nullptr;
  size_ = 0;
}

}  // namespace orvane::crypto
