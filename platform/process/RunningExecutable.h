// The file that a process runs, held open through /proc/<pid>/exe: the running
// image itself, whatever mount namespace the process sees and even after the
// file at its path was removed or replaced. For callers that judge a process
// by its code (the broker's peer validator); any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "platform/support/UniqueFd.h"

namespace orvane::process {

class RunningExecutable {
 public:
  // The file that `pid` runs, open for reading; none, with errno set, when pid
  // is not a live process whose executable this process may read.
  static std::optional<RunningExecutable> open(pid_t pid);
  // Takes an open descriptor of the file (tests stand a file in for a process).
  explicit RunningExecutable(support::UniqueFd file) : file_(std::move(file)) {}

  // Borrowed: valid while this object lives.
  int descriptor() const { return file_.get(); }
  // Whether `path`, looked up in this process's own mount namespace, names
  // this very file (the same device and inode). A path that can't be opened
  // doesn't; neither does a copy, nor a file renamed over this one.
  bool isFileAt(const std::filesystem::path& path) const;

 private:
  support::UniqueFd file_;
};

}  // namespace orvane::process
