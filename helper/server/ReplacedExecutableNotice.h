// Names the one cause of APP_NOT_RUNNING that the helper can see for itself:
// an update replaced the file at its own path while it ran, and the broker
// refuses a helper whose running file is no longer its bundle's. The process
// owner records the path at start; the failure mapping asks after each
// APP_NOT_RUNNING.
#pragma once

#include <string_view>

namespace orvane {

class ReplacedExecutableNotice {
 public:
  ReplacedExecutableNotice() = delete;

  // The diagnostic line's message, written at most once per process.
  static constexpr std::string_view kMessage =
      "this helper's file was replaced while it ran (an update), and the broker refuses a helper that runs a "
      "replaced file: restart the MCP client (or the Orvane server in it) to start the new one.";

  // Records the path of this process's executable. Called once at start,
  // before any call can fail: once the file is replaced, the kernel's name
  // for it is no longer a path to look up. Later calls do nothing.
  static void recordOwnPath();

  // When a path was recorded and the file this process runs is no longer
  // the file at that path: writes kMessage as a diagnostic line, the first
  // time only. Any thread; never blocks.
  static void reportIfReplaced();
};

}  // namespace orvane
