// Test helpers shared by the code-signature and signing-tool tests: run a
// program and collect its output, scratch files, and independent looks into signed files.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace orvane::codesign::testing {

struct ProcessResult {
  int exitCode = -1;  // -1 when the program didn't exit normally
  std::string out;
  std::string err;
};

// Runs `arguments` (the first is the program's path) and waits for it to end.
// `inChild` runs in the child before exec (e.g. to set a resource limit).
// A program that hasn't ended after a generous bound is killed.
ProcessResult runProcess(const std::vector<std::string>& arguments, const std::function<void()>& inChild = {});

// A fresh directory, removed with its contents when the object goes away.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory();

  const std::filesystem::path& path() const { return path_; }
  // Copies `source` to `name` in this directory and returns the new path.
  std::filesystem::path copy(const std::filesystem::path& source, const std::string& name) const;

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> readFile(const std::filesystem::path& path);
// The code directory's bytes of a signed file, found from its trailer by hand
// (independently of the library's reader).
std::vector<std::uint8_t> directoryBytesOf(const std::filesystem::path& path);
std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> bytes);
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace orvane::codesign::testing
