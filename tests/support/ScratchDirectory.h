// Fresh directories for tests: a scratch directory removed with its contents,
// and a runtime directory that XDG_RUNTIME_DIR names. For tests and benchmarks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::testing {

// A fresh directory under the temporary directory, readable and searchable
// by every user (tests run children as other users), removed with its
// contents on destruction.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(std::string_view prefix = "orvane-test");
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Copies `source` to `name` in this directory and returns the new path.
  std::filesystem::path copy(const std::filesystem::path& source, const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// A scratch directory set as XDG_RUNTIME_DIR of this process for its
// lifetime (the previous value comes back afterwards). Create it before
// threads that read the environment start.
class RuntimeDirectory {
 public:
  explicit RuntimeDirectory(std::string_view prefix = "orvane-runtime");
  ~RuntimeDirectory();
  RuntimeDirectory(const RuntimeDirectory&) = delete;
  RuntimeDirectory& operator=(const RuntimeDirectory&) = delete;

  const std::filesystem::path& path() const { return directory_.path(); }

 private:
  ScratchDirectory directory_;
  std::optional<std::string> previous_;
};

// One runtime directory for the whole test process, made on first use
// (before any thread starts); children get it by their environment.
const std::filesystem::path& processRuntimeDirectory();

}  // namespace orvane::testing
