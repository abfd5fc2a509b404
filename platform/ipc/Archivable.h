// Objects that travel inside messages: each is archived under its class name
// with keyed values. Message classes of the layer's users derive from it.
#pragma once

#include <concepts>
#include <memory>
#include <string_view>
#include <vector>

namespace orvane::ipc {

class Coder;
class Decoder;

// An immutable object that can be sent. A class that can also be received
// additionally provides, as the ArchivableClass concept below states:
//   static constexpr std::string_view kClassName = "...";  // same on every side
//   static std::shared_ptr<const T> decode(Decoder&);       // null refuses the archive
class Archivable {
 public:
  virtual ~Archivable() = default;

  // The name written as "$class"; must equal the class's kClassName.
  virtual std::string_view archiveClassName() const = 0;
  // Writes the object's keyed values. Must not throw for a well-formed object.
  virtual void encode(Coder& coder) const = 0;

  // The base holds no state, so derived classes may default their comparison.
  friend bool operator==(const Archivable&, const Archivable&) { return true; }
};

// One argument or reply value; null is "none" (nil).
using Value = std::shared_ptr<const Archivable>;
using Values = std::vector<Value>;

template <class T>
concept ArchivableClass = std::derived_from<T, Archivable> && requires(Decoder& decoder) {
  { T::kClassName } -> std::convertible_to<std::string_view>;
  { T::decode(decoder) } -> std::convertible_to<std::shared_ptr<const T>>;
};

// The value as a T, or null when it is none or of another class.
template <class T>
std::shared_ptr<const T> valueAs(const Value& value) {
  return std::dynamic_pointer_cast<const T>(value);
}

}  // namespace orvane::ipc
