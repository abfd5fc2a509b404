#include "mcp/Value.h"

#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "platform/support/Base64.h"

namespace orvane::mcp {
namespace {

constexpr std::string_view kDataScheme = "data:";
constexpr std::string_view kBase64Marker = ";base64";
constexpr std::string_view kDefaultMediaType = "text/plain";

// A binary value's subtype is a number, so media types are interned: the
// subtype of a data value is its media type's index in this table. Entries
// are never removed; clients feed it, so both their number and their length
// are bounded (a type, a subtype and their parameters fit well within it).
class MediaTypeTable {
 public:
  static constexpr std::size_t capacity = 1024;
  static constexpr std::size_t maxLength = 255;

  static MediaTypeTable& shared() {
    static MediaTypeTable table;
    return table;
  }

  // None when the media type is too long or the table is full.
  std::optional<std::uint64_t> intern(const std::string& mediaType) {
    if (mediaType.size() > maxLength) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (auto found = indexes_.find(mediaType); found != indexes_.end()) return found->second;
    if (names_.size() >= capacity) return std::nullopt;
    const std::uint64_t index = names_.size();
    names_.push_back(mediaType);
    indexes_.emplace(mediaType, index);
    return index;
  }

  std::optional<std::string> name(std::uint64_t index) {
    std::lock_guard lock(mutex_);
    if (index >= names_.size()) return std::nullopt;
    return names_[index];
  }

 private:
  std::mutex mutex_;  // guards names_ and indexes_
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint64_t> indexes_;
};

Value binaryWithType(std::vector<std::uint8_t> bytes, std::optional<std::uint64_t> subtype) {
  return subtype ? Value::binary(std::move(bytes), *subtype) : Value::binary(std::move(bytes));
}

}  // namespace

Value makeDataValue(std::vector<std::uint8_t> bytes, std::optional<std::string> mediaType) {
  std::optional<std::uint64_t> subtype;
  if (mediaType) {
    subtype = MediaTypeTable::shared().intern(*mediaType);
    if (!subtype) throw std::length_error("media type too long, or too many distinct ones");
  }
  return binaryWithType(std::move(bytes), subtype);
}

std::optional<std::string> dataMediaType(const Value& data) {
  const auto& binary = data.get_binary();
  if (!binary.has_subtype()) return std::nullopt;
  return MediaTypeTable::shared().name(binary.subtype());
}

std::string dataURL(const Value& data) {
  const std::string mediaType = dataMediaType(data).value_or(std::string(kDefaultMediaType));
  std::string text;
  text.reserve(kDataScheme.size() + mediaType.size() + 8 + data.get_binary().size() * 4 / 3 + 4);
  text += kDataScheme;
  text += mediaType;
  text += ";base64,";
  text += support::base64Encode(data.get_binary());
  return text;
}

std::optional<Value> parseDataURL(std::string_view text) {
  if (!text.starts_with(kDataScheme)) return std::nullopt;
  const std::size_t comma = text.find(',', kDataScheme.size());
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = text.substr(kDataScheme.size(), comma - kDataScheme.size());
  if (!header.ends_with(kBase64Marker)) return std::nullopt;
  const std::string_view mediaType = header.substr(0, header.size() - kBase64Marker.size());
  auto bytes = support::base64Decode(text.substr(comma + 1));
  if (!bytes) return std::nullopt;
  std::optional<std::uint64_t> subtype;
  if (!mediaType.empty()) {
    subtype = MediaTypeTable::shared().intern(std::string(mediaType));
    // A media type that cannot be remembered leaves the text as it is rather
    // than lose it.
    if (!subtype) return std::nullopt;
  }
  return binaryWithType(std::move(*bytes), subtype);
}

namespace {

// A copy of the value with `leaf` applied to everything but arrays and
// objects, which are rebuilt around the results (object keys are left alone).
template <typename Leaf>
Value mapLeaves(const Value& value, const Leaf& leaf) {
  switch (value.type()) {
    case Value::value_t::array: {
      Value array = Value::array();
      for (const auto& element : value) array.push_back(mapLeaves(element, leaf));
      return array;
    }
    case Value::value_t::object: {
      Value object = Value::object();
      for (const auto& [key, element] : value.items()) object[key] = mapLeaves(element, leaf);
      return object;
    }
    default:
      return leaf(value);
  }
}

}  // namespace

Value decodingDataURLs(const Value& value) {
  return mapLeaves(value, [](const Value& leaf) -> Value {
    if (!leaf.is_string()) return leaf;
    auto data = parseDataURL(leaf.get_ref<const std::string&>());
    return data ? std::move(*data) : leaf;
  });
}

Value encodingDataURLs(const Value& value) {
  return mapLeaves(value, [](const Value& leaf) -> Value { return leaf.is_binary() ? Value(dataURL(leaf)) : leaf; });
}

}  // namespace orvane::mcp
