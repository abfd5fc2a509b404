// Loads the helper's app link module from beside the running executable, only
// when its bytes are the ones this build compiled in: the module runs inside
// a process that peers trust by the executable's signature. Used by the
// helper's default runtime parts.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "helper/link-module/LinkModuleInterface.h"

namespace orvane {

// Why the module could not be loaded; what() is a complete diagnostic line.
class LinkModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LinkModuleLoader {
 public:
  using Digest = std::array<std::uint8_t, 32>;  // SHA-256

  static constexpr const char* kFileName = "OrvaneMCPLink.so";

  LinkModuleLoader() = delete;

  // The module of this build, from the directory of /proc/self/exe; loaded
  // on the first call that succeeds and kept for the process's life. Throws
  // LinkModuleError (a later call tries again). Any thread.
  static const orvane_link_module_table& shared();

  // Copies the file into a sealed memory file, checks the copy's SHA-256
  // against `expected`, and only then loads the copy and asks it for its
  // table. Throws LinkModuleError when the file is missing or unreadable, its
  // digest differs, or it is no module of this interface.
  static const orvane_link_module_table& load(const std::filesystem::path& file, const Digest& expected);

  // The SHA-256 of the stripped module of this build (generated source).
  static const Digest& builtDigest();
};

}  // namespace orvane
