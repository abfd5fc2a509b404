// A fixed-size byte buffer for secrets (raw private keys, keychain values):
// its memory is wiped before it is released, on every path. Move-only.
// The memory resource is a seam: tests pass one that inspects the memory
// as it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>

namespace orvane::crypto {

class SecureBytes {
 public:
  SecureBytes() = default;
  // size zero bytes.
  explicit SecureBytes(std::size_t size, std::pmr::memory_resource* resource = std::pmr::get_default_resource());
  // A copy of bytes; the caller still wipes its own copy.
  explicit SecureBytes(std::span<const std::uint8_t> bytes,
                       std::pmr::memory_resource* resource = std::pmr::get_default_resource());
  SecureBytes(SecureBytes&& other) noexcept;
  SecureBytes& operator=(SecureBytes&& other) noexcept;
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  ~SecureBytes() { clear(); }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<std::uint8_t> span() { return {data_, size_}; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  std::uint8_t& operator[](std::size_t index) { return data_[index]; }
  std::uint8_t operator[](std::size_t index) const { return data_[index]; }

  // Wipes and releases the memory; the buffer is empty afterwards.
  void clear() noexcept;

 private:
  std::pmr::memory_resource* resource_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace orvane::crypto
