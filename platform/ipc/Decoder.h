// Reads one object's keyed values from a received archive, with secure
// decoding: only the classes named by the interface or by the caller are
// built. Handed by the layer to each class's decode(); users never create one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/ipc/Archivable.h"
#include "platform/ipc/ClassRegistry.h"
#include "platform/ipc/Interface.h"

namespace orvane::ipc {

namespace detail {
class ArchiveReader;
}  // namespace detail
class ListenerEndpoint;

// A missing key reads as 0, false or none without failing. A key present
// with a value of another type, an object of a class not allowed there, or a
// nested object whose class refuses its archive fails the whole archive: the
// getter returns 0, false or none and failed() becomes true, and the object
// being decoded is discarded even if its decode() returns one.
class Decoder {
 public:
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool containsValue(std::string_view key) const;

  std::int64_t decodeInteger(std::string_view key);
  bool decodeBool(std::string_view key);
  std::optional<std::string> decodeString(std::string_view key);
  std::optional<std::vector<std::uint8_t>> decodeBytes(std::string_view key);
  std::optional<std::chrono::system_clock::time_point> decodeDate(std::string_view key);

  // A nested object of class T, or none when the key is missing.
  template <ArchivableClass T>
  std::shared_ptr<const T> decodeObject(std::string_view key) {
    return valueAs<T>(decodeObject(key, ValueClasses::optionalOf<T>()));
  }
  // A nested object of one of the allowed classes, or none when the key is
  // missing (whatever allowed.allowsNone says: a missing key is never a failure).
  Value decodeObject(std::string_view key, const ValueClasses& allowed);

  // Marks the archive as refused.
  void fail() { failed_ = true; }
  bool failed() const { return failed_; }

 private:
  friend class detail::ArchiveReader;
  friend class ListenerEndpoint;
  Decoder(const nlohmann::json& archive, detail::ArchiveReader& reader)
      : archive_(archive), reader_(reader) {}

  // Takes the message's descriptor at the index stored under the key; -1
  // (and failed()) when absent, out of range or already taken.
  int takeDescriptor(std::string_view key);

  const nlohmann::json* find(std::string_view key) const;

  const nlohmann::json& archive_;
  detail::ArchiveReader& reader_;
  bool failed_ = false;
};

}  // namespace orvane::ipc
