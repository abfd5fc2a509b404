// A unique_ptr deleter that releases a C library's object with its own free
// function, so owning handles for OpenSSL, GLib and the like are one line each.
#pragma once

namespace orvane::support {

template <auto Free>
struct FreeDeleter {
  template <typename T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};

}  // namespace orvane::support
