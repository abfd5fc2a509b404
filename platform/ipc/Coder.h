// Writes one object's keyed values into its archive. Handed by the layer to
// Archivable::encode(); users never create one.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/ipc/Archivable.h"

namespace orvane::ipc {

namespace detail {
class ArchiveWriter;
}  // namespace detail
class ListenerEndpoint;

// Keys starting with "$" are reserved for the archive itself; using one
// throws std::invalid_argument. Writing a key twice keeps the last value.
class Coder {
 public:
  Coder(const Coder&) = delete;
  Coder& operator=(const Coder&) = delete;

  void encodeInteger(std::string_view key, std::int64_t value);
  void encodeBool(std::string_view key, bool value);
  void encodeString(std::string_view key, std::string_view value);
  void encodeBytes(std::string_view key, std::span<const std::uint8_t> value);
  // Written as seconds since 1970 (a double).
  void encodeDate(std::string_view key, std::chrono::system_clock::time_point value);
  // A nested object (an endpoint too); none writes nothing.
  void encodeObject(std::string_view key, const Value& object);

 private:
  friend class detail::ArchiveWriter;
  friend class ListenerEndpoint;
  Coder(nlohmann::json& archive, detail::ArchiveWriter& writer)
      : archive_(archive), writer_(writer) {}

  // Adds a duplicate of the descriptor to the message and writes its index.
  void encodeDescriptor(std::string_view key, int descriptor);

  nlohmann::json& archive_;
  detail::ArchiveWriter& writer_;
};

}  // namespace orvane::ipc
