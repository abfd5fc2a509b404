// Decides whether a process connecting to the broker is the app, the MCP
// helper, or neither: by its user, its executable's path inside the app
// bundle that encloses the broker, the file it runs being the one at that
// path, and that file's strict code signature by the broker's own team.
// Created once by the broker's entry; asked by the listener delegate for every
// new connection, from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "broker/MCPBrokerPeerRole.h"
#include "platform/bundle/Bundle.h"
#include "platform/codesign/StaticCode.h"
#include "platform/ipc/Connection.h"
#include "platform/process/ProcessInfo.h"

namespace orvane {

// Immutable after construction: needs no lock.
class MCPBrokerPeerValidator {
 public:
  static constexpr const char* kAppExecutablePath = "Contents/MacOS/Orvane";
  static constexpr const char* kHelperExecutablePath = "Contents/Helpers/OrvaneMCP";
  static constexpr const char* kAppBundleExtension = ".app";
  static constexpr std::size_t kExecutablePathBufferSize = 4096;

  // Finds the app bundle around the broker's own bundle and reads the team
  // identifier of the broker's own executable. Never fails: the bundle's own
  // directory stands in for a missing app bundle, and an unreadable team
  // identifier leaves none (then every peer is refused). The services must
  // outlive the validator.
  MCPBrokerPeerValidator(const bundle::Bundle& bundle, const codesign::StaticCodeService& codeService,
                         const process::ProcessInfo& processInfo = process::SystemProcessInfo::shared());

  // The peer's role, or none to refuse it. Reads only the connection's peer
  // identity and the file system.
  std::optional<MCPBrokerPeerRole> role(const ipc::Connection& connection) const;
  // The same decision for a peer's process and effective user identifiers.
  std::optional<MCPBrokerPeerRole> role(pid_t processIdentifier, uid_t effectiveUserIdentifier) const;

  const std::filesystem::path& appBundleURL() const { return appBundleURL_; }
  const std::optional<std::string>& expectedTeamIdentifier() const { return expectedTeamIdentifier_; }

  // The nearest directory, the path itself first, then its ancestors, whose
  // name ends in ".app" (the root never counts).
  static std::optional<std::filesystem::path> enclosingAppBundleURL(const std::filesystem::path& path);

 private:
  std::optional<std::filesystem::path> executableURL(pid_t processIdentifier) const;
  std::optional<std::string> teamIdentifier(const std::optional<std::filesystem::path>& executable) const;
  std::optional<std::string> teamIdentifier(const codesign::StaticCodeRef& code) const;
  // Whether the running file, known to the peer by `peerPath`, is strictly
  // valid code signed by the expected team.
  bool hasValidSignature(const process::RunningExecutable& executable, const std::filesystem::path& peerPath,
                         const std::optional<std::string>& expectedTeamIdentifier) const;

  const codesign::StaticCodeService& codeService_;
  const process::ProcessInfo& processInfo_;
  std::filesystem::path appBundleURL_;
  std::optional<std::string> expectedTeamIdentifier_;
};

}  // namespace orvane
