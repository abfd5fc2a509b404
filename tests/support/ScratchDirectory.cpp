#include "tests/support/ScratchDirectory.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace orvane::testing {

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
}

ScratchDirectory::~ScratchDirectory() {
  // A process that is ending (a daemon started by the test) may remove its own
  // files while the directory is removed; that stops the first pass, and a
  // second one removes what it left.
  std::error_code error;
  if (fs::remove_all(path_, error) == static_cast<std::uintmax_t>(-1)) fs::remove_all(path_, error);
}

fs::path ScratchDirectory::copy(const fs::path& source, const std::string& name) const {
  const fs::path target = path_ / name;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  return target;
}

RuntimeDirectory::RuntimeDirectory(std::string_view prefix) : directory_(prefix) {
  if (const char* value = std::getenv("XDG_RUNTIME_DIR")) previous_ = value;
  ::setenv("XDG_RUNTIME_DIR", path().c_str(), 1);
}

RuntimeDirectory::~RuntimeDirectory() {
  if (previous_) {
    ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

const fs::path& processRuntimeDirectory() {
  static RuntimeDirectory directory;
  return directory.path();
}

}  // namespace orvane::testing
