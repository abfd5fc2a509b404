// Turns values into keyed archives and back, collecting and handing out the
// descriptors that travel beside them. Internal to the IPC layer; tests use
// it to craft archives by hand.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ipc/Archivable.h"
#include "platform/ipc/Interface.h"
#include "platform/ipc/detail/UniqueFd.h"

namespace orvane::ipc::detail {

// Nested objects deeper than this are not written.
inline constexpr std::size_t kMaxArchiveDepth = 32;

// Throws std::invalid_argument (reserved key, too deep) or std::runtime_error
// (descriptor cannot be duplicated, too many descriptors) when a value cannot
// be archived.
class ArchiveWriter {
 public:
  // null for none, else {"$class": name, key: value, ...}.
  nlohmann::json encode(const Value& value);

  // Duplicates the descriptor into the message; returns its index.
  std::size_t addDescriptor(int descriptor);
  std::vector<UniqueFd> takeDescriptors() { return std::move(descriptors_); }

 private:
  std::vector<UniqueFd> descriptors_;
  std::size_t depth_ = 0;
};

// Decodes the values of one message. Descriptors not taken by a decoded
// endpoint are closed when the reader is destroyed.
class ArchiveReader {
 public:
  explicit ArchiveReader(std::vector<UniqueFd> descriptors);

  // The values of a list (arguments or reply values) checked position by
  // position; none when the list is not an array of the right length or any
  // value fails.
  std::optional<Values> decodeList(const nlohmann::json& list,
                                   const std::vector<ValueClasses>& classes);
  // One value: null gives none when allowed; an archive gives its object when
  // its class is allowed, known and accepts it. none (outer) on failure.
  std::optional<Value> decodeValue(const nlohmann::json& archive, const ValueClasses& allowed);

  // The descriptor at the index, released to the caller; -1 when out of range
  // or already taken.
  int takeDescriptor(std::size_t index);

 private:
  std::vector<UniqueFd> descriptors_;
};

}  // namespace orvane::ipc::detail
