#include "helper/server/ReplacedExecutableNotice.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "helper/server/MCPDiagnostics.h"
#include "platform/process/ProcessPath.h"
#include "platform/process/RunningExecutable.h"

namespace orvane {
namespace {

// The path is written once under `once` and published by `recorded`; read
// only after `recorded` is seen set.
struct State {
  std::once_flag once;
  std::filesystem::path path;
  std::atomic<bool> recorded{false};
  std::atomic<bool> reported{false};
};

State& state() {
  static State shared;
  return shared;
}

}  // namespace

void ReplacedExecutableNotice::recordOwnPath() {
  State& s = state();
  std::call_once(s.once, [&s] {
    std::array<char, PATH_MAX> buffer{};
    const int length = process::processExecutablePath(::getpid(), buffer);
    if (length < 1) return;
    s.path = std::string_view(buffer.data(), static_cast<std::size_t>(length));
    s.recorded.store(true, std::memory_order_release);
  });
}

void ReplacedExecutableNotice::reportIfReplaced() {
  State& s = state();
  if (!s.recorded.load(std::memory_order_acquire) || s.reported.load(std::memory_order_relaxed)) return;
  // The broker's own test: the file this process runs against the file at
  // the path, so that the line names exactly why the broker refuses it.
  const std::optional<process::RunningExecutable> running = process::RunningExecutable::open(::getpid());
  if (!running || running->isFileAt(s.path)) return;
  if (!s.reported.exchange(true)) MCPDiagnostics::report(kMessage);
}

}  // namespace orvane
