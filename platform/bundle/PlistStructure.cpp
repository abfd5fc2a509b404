#include "platform/bundle/PlistStructure.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::bundle::detail {

namespace {

// Counts opening <array> and <dict> tags against closing ones. Tags inside
// comments count too, which can only make the estimate larger.
bool xmlIsShallow(std::string_view text) {
  std::size_t depth = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    std::string_view rest = text.substr(at + 1);
    const bool closing = !rest.empty() && rest.front() == '/';
    if (closing) rest.remove_prefix(1);
    std::size_t nameLength = 0;
    if (rest.starts_with("array")) {
      nameLength = 5;
    } else if (rest.starts_with("dict")) {
      nameLength = 4;
    } else {
      continue;
    }
    if (rest.size() > nameLength) {
      const char next = rest[nameLength];
      if (next != '>' && next != '/' && next != ' ' && next != '\t' && next != '\n' && next != '\r') continue;
    }
    if (closing) {
      if (depth > 0) --depth;
      continue;
    }
    const std::size_t end = rest.find('>');
    if (end != std::string_view::npos && end > 0 && rest[end - 1] == '/') continue;  // <array/>
    if (++depth > kMaximumPlistDepth) return false;
  }
  return true;
}

// What libplist builds from a binary plist, in bytes, at most: a node per
// reference plus a copy of each referenced value.
constexpr std::uint64_t kNodeCost = 64;
constexpr std::uint64_t kMaximumExpandedSize = 64 * 1024 * 1024;

class BinaryPlistReader {
 public:
  explicit BinaryPlistReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool isShallowTree() {
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (bytes_.size() < kHeader + kTrailer) return false;
    const std::size_t trailer = bytes_.size() - kTrailer;
    offsetSize_ = bytes_[trailer + 6];
    referenceSize_ = bytes_[trailer + 7];
    const auto objectCount = number(trailer + 8, 8);
    const auto root = number(trailer + 16, 8);
    const auto table = number(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8 || !objectCount || !root ||
        !table || *root >= *objectCount || *table > trailer || *objectCount > (trailer - *table) / offsetSize_) {
      return false;
    }
    objectCount_ = *objectCount;
    table_ = *table;

    std::vector<bool> visited(objectCount_, false);
    std::vector<std::pair<std::uint64_t, std::size_t>> pending = {{*root, 1}};  // object, depth
    std::uint64_t expanded = 0;
    while (!pending.empty()) {
      const auto [object, depth] = pending.back();
      pending.pop_back();
      std::vector<std::uint64_t> children;
      bool container = false;
      std::uint64_t payload = 0;
      if (!inspect(object, children, container, payload)) return false;
      // Every reference becomes a node of its own, with a copy of its payload.
      expanded += kNodeCost + payload;
      if (expanded > kMaximumExpandedSize) return false;
      if (!container) continue;
      if (visited[object] || depth > kMaximumPlistDepth) return false;
      visited[object] = true;
      for (std::uint64_t child : children) pending.emplace_back(child, depth + 1);
    }
    return true;
  }

 private:
  std::optional<std::uint64_t> number(std::uint64_t at, std::size_t size) const {
    if (at > bytes_.size() || size > bytes_.size() - at) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes_[at + i];
    return value;
  }

  // An object's kind, the references it holds when it is an array, set or
  // dictionary, and otherwise the bytes its value takes.
  bool inspect(std::uint64_t object, std::vector<std::uint64_t>& children, bool& container,
               std::uint64_t& payload) const {
    const auto offset = objectOffset(object);
    if (!offset) return false;
    const std::uint8_t marker = bytes_[*offset];
    const std::uint8_t kind = marker >> 4;
    container = kind == 0xA || kind == 0xC || kind == 0xD;
    const bool counted = container || kind == 0x4 || kind == 0x5 || kind == 0x6 || kind == 0x7;
    if (!counted) {
      payload = 16;  // numbers, dates, booleans, identifiers
      return true;
    }
    std::uint64_t at = 0, count = 0;
    if (!countedContents(*offset, at, count)) return false;
    if (!container) {
      payload = kind == 0x6 ? count * 2 : count;  // data, ASCII, UTF-16 or UTF-8 text
      return true;
    }
    const std::uint64_t references = kind == 0xD ? count * 2 : count;
    if (references > (table_ - std::min(at, table_)) / referenceSize_) return false;
    for (std::uint64_t i = 0; i < references; ++i) {
      const auto child = number(at + i * referenceSize_, referenceSize_);
      if (!child || *child >= objectCount_) return false;
      // A dictionary's keys come first.
      if (kind == 0xD && i < count && !isKeyWithoutNul(*child)) return false;
      children.push_back(*child);
    }
    return true;
  }

  std::optional<std::uint64_t> objectOffset(std::uint64_t object) const {
    const auto offset = number(table_ + object * offsetSize_, offsetSize_);
    if (!offset || *offset >= table_) return std::nullopt;
    return offset;
  }

  // Where a counted object's contents start and its count (bytes, UTF-16
  // units or references), from the marker at the offset.
  bool countedContents(std::uint64_t offset, std::uint64_t& at, std::uint64_t& count) const {
    at = offset + 1;
    count = bytes_[offset] & 0x0F;
    if (count == 0x0F) {  // the count follows as an integer object
      const auto sizeMarker = number(at, 1);
      if (!sizeMarker || (*sizeMarker >> 4) != 0x1 || (*sizeMarker & 0x0F) > 3) return false;
      const std::size_t size = std::size_t{1} << (*sizeMarker & 0x0F);
      const auto following = number(at + 1, size);
      if (!following) return false;
      count = *following;
      at += 1 + size;
    }
    return count <= table_;
  }

  // libplist aborts the process (a failed assertion) on a dictionary key
  // holding a NUL character, so such a key is refused here. Keys that are not
  // text are left to libplist, which refuses them.
  bool isKeyWithoutNul(std::uint64_t object) const {
    const auto offset = objectOffset(object);
    if (!offset) return false;
    const std::uint8_t kind = bytes_[*offset] >> 4;
    if (kind != 0x5 && kind != 0x6 && kind != 0x7) return true;
    std::uint64_t at = 0, count = 0;
    if (!countedContents(*offset, at, count)) return false;
    const std::uint64_t unit = kind == 0x6 ? 2 : 1;  // UTF-16 or single bytes
    if (at > table_ || count > (table_ - at) / unit) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t first = at + i * unit;
      if (bytes_[first] == 0 && (unit == 1 || bytes_[first + 1] == 0)) return false;
    }
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t offsetSize_ = 0;
  std::size_t referenceSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t table_ = 0;
};

}  // namespace

bool hasBoundedStructure(std::span<const std::uint8_t> bytes, bool binary) {
  if (binary) return BinaryPlistReader(bytes).isShallowTree();
  return xmlIsShallow(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace orvane::bundle::detail
