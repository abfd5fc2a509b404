/*
 * Fills and reads the protocol table that secure decoding checks messages against: the addMethod
 * overloads store signatures by selector and return the interface for chaining, and method() and
 * allows() answer lookups.
 */
#include "platform/ipc/Interface.h"

#include <algorithm>
#include <stdexcept>

namespace orvane::ipc {

bool ValueClasses::allows(std::string_view className) const {
  return std::find(classNames.begin(), classNames.end(), className) != classNames.end();
}

Interface::Interface(std::string protocolName) : protocolName_(std::move(protocolName)) {}

Interface& Interface::addMethod(std::string selector, std::vector<ValueClasses> arguments) {
  // insert_or_assign means adding a selector twice keeps only the latest signature, whether
  // one-way or with a reply.
  methods_.insert_or_assign(std::move(selector),
                            MethodSignature{std::move(arguments), std::nullopt});
  return *this;
}

Interface& Interface::addMethod(std::string selector, std::vector<ValueClasses> arguments,
                                std::vector<ValueClasses> reply) {
  methods_.insert_or_assign(std::move(selector),
                            MethodSignature{std::move(arguments), std::move(reply)});
  return *this;
}

Interface& Interface::addMethod(std::string selector, MethodSignature signature) {
  methods_.insert_or_assign(std::move(selector), std::move(signature));
  return *this;
}

// The map's std::less<> comparator lets the string_view search it without building a std::string.
const MethodSignature* Interface::method(std::string_view selector) const {
  const auto it = methods_.find(selector);
  return it == methods_.end() ? nullptr : &it->second;
}

}  // namespace orvane::ipc
