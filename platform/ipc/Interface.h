// A protocol as the IPC layer sees it: a table of selectors, each naming the
// classes allowed for every argument and reply value. Used as a connection's
// remote interface (what the peer serves) and exported interface (what this
// side serves); messages outside it fail secure decoding.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc/Archivable.h"
#include "platform/ipc/ClassRegistry.h"

namespace orvane::ipc {

// The classes allowed at one position of a message, and whether none (nil)
// is allowed there.
struct ValueClasses {
  std::vector<std::string> classNames;
  bool allowsNone = false;

  // An object of one of the classes T..., never none.
  template <ArchivableClass... T>
  static ValueClasses of() {
    (ClassRegistry::shared().add<T>(), ...);
    return ValueClasses{{std::string(T::kClassName)...}, false};
  }
  // An object of one of the classes T..., or none.
  template <ArchivableClass... T>
  static ValueClasses optionalOf() {
    ValueClasses classes = of<T...>();
    classes.allowsNone = true;
    return classes;
  }

  bool allows(std::string_view className) const;
};

struct MethodSignature {
  std::vector<ValueClasses> arguments;
  // The reply's values; none for a one-way message (no reply at all). An
  // empty list is a reply without values.
  std::optional<std::vector<ValueClasses>> reply;
};

class Interface {
 public:
  explicit Interface(std::string protocolName);

  // Adds a one-way method (no reply).
  Interface& addMethod(std::string selector, std::vector<ValueClasses> arguments);
  // Adds a method whose caller wants a reply carrying these values.
  Interface& addMethod(std::string selector, std::vector<ValueClasses> arguments,
                       std::vector<ValueClasses> reply);
  // Adds a method as a typed description gives it (platform/ipc/Method.h).
  Interface& addMethod(std::string selector, MethodSignature signature);

  // The protocol's name; a remote proxy conforms to a protocol exactly when
  // its connection's remote interface carries that name.
  const std::string& protocolName() const { return protocolName_; }
  // The method's signature, or null for a selector outside the protocol.
  const MethodSignature* method(std::string_view selector) const;

 private:
  std::string protocolName_;
  std::map<std::string, MethodSignature, std::less<>> methods_;
};

}  // namespace orvane::ipc
