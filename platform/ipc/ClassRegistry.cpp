/*
 * Maps archive names to decode functions under a reader-writer lock: add() writes under the
 * exclusive lock and find() reads under the shared one.
 */
#include "platform/ipc/ClassRegistry.h"

#include <mutex>
#include <stdexcept>

#include "platform/ipc/ListenerEndpoint.h"

namespace orvane::ipc {

ClassRegistry& ClassRegistry::shared() {
  // Leaked on purpose: decoding may run on pool threads during exit.
  static ClassRegistry* registry = [] {
    // Created on the first call, with ListenerEndpoint registered before any caller sees it.
    auto* created = new ClassRegistry();
    created->add<ListenerEndpoint>();
    return created;
  }();
  return *registry;
}

void ClassRegistry::add(std::string_view className, DecodeFunction decode) {
  if (className.empty() || decode == nullptr) {
    throw std::invalid_argument("a class needs a name and a decoder");
  }
  std::unique_lock lock(mutex_);
  // try_emplace never overwrites, so a repeat with the same function is a no-op and a different
  // one throws.
  const auto [it, inserted] = classes_.try_emplace(std::string(className), decode);
  if (!inserted && it->second != decode) {
    throw std::logic_error("two classes are archived as \"" + std::string(className) + "\"");
  }
}

ClassRegistry::DecodeFunction ClassRegistry::find(std::string_view className) const {
  std::shared_lock lock(mutex_);
  // std::less<> lets the string_view be looked up without building a string.
  const auto it = classes_.find(className);
  return it == classes_.end() ? nullptr : it->second;
}

}  // namespace orvane::ipc
