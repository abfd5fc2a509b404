// The process-wide table of receivable classes by archive name: how a
// receiver turns "$class" into that class's decoder. Classes are added on
// first use by ValueClasses::of<T>() and Decoder::decodeObject<T>(); anyone
// may add one explicitly.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/ipc/Archivable.h"

namespace orvane::ipc {

class ClassRegistry {
 public:
  // Builds an object from its archive, or returns null to refuse it.
  using DecodeFunction = Value (*)(Decoder&);

  static ClassRegistry& shared();

  // Adds a class. Adding the same name again with the same function does
  // nothing; with another function it throws std::logic_error (two classes
  // may not share an archive name in one process).
  void add(std::string_view className, DecodeFunction decode);
  template <ArchivableClass T>
  void add() {
    add(T::kClassName, &decodeAs<T>);
  }

  // The decoder registered under the name, or null.
  DecodeFunction find(std::string_view className) const;

 private:
  template <ArchivableClass T>
  static Value decodeAs(Decoder& decoder) {
    return T::decode(decoder);
  }

  mutable std::shared_mutex mutex_;  // guards classes_
  std::map<std::string, DecodeFunction, std::less<>> classes_;
};

}  // namespace orvane::ipc
