// Random (version 4) UUIDs, compared by value and written in lower case.
// Used for request, subscription and connection identifiers.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace orvane::support {

class Uuid {
 public:
  // A fresh random UUID from the system's cryptographic random source.
  static Uuid random();

  Uuid() = default;  // The nil UUID.
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  // "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower case.
  std::string lowercaseString() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace orvane::support

template <>
struct std::hash<orvane::support::Uuid> {
  std::size_t operator()(const orvane::support::Uuid& uuid) const noexcept;
};
