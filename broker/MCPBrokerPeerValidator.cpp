#include "broker/MCPBrokerPeerValidator.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <variant>

#include "platform/support/Utf8.h"

namespace orvane {

namespace {

namespace fs = std::filesystem;

// Removes "." and ".." components and a trailing separator, without touching
// the file system.
fs::path standardized(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// Resolves every symbolic link of the part of the path that exists; the rest
// is kept as it stands. A path that names something is resolved by the
// kernel in one walk: the path of what it opens. Anything else (a missing
// file, a dangling link, no /proc) is resolved component by component.
fs::path resolvingSymlinks(const fs::path& path) {
  if (const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC); fd >= 0) {
    std::array<char, PATH_MAX> buffer{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    ::close(fd);
    const std::string_view resolved(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    // A full buffer may be cut short; a file removed meanwhile is marked.
    if (resolved.starts_with('/') && resolved.size() < buffer.size() && !resolved.ends_with(" (deleted)")) {
      return fs::path(resolved);
    }
  }
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved;
}

bool hasAppExtension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::string_view extension = MCPBrokerPeerValidator::kAppBundleExtension;
  return name.size() > extension.size() && name.ends_with(extension);
}

}  // namespace

MCPBrokerPeerValidator::MCPBrokerPeerValidator(const bundle::Bundle& bundle,
                                               const codesign::StaticCodeService& codeService,
                                               const process::ProcessInfo& processInfo)
    : codeService_(codeService), processInfo_(processInfo) {
  appBundleURL_ = enclosingAppBundleURL(bundle.path()).value_or(bundle.path());
  expectedTeamIdentifier_ = teamIdentifier(bundle.executablePath());
}

std::optional<fs::path> MCPBrokerPeerValidator::enclosingAppBundleURL(const fs::path& path) {
  fs::path candidate = standardized(path);
  while (candidate.has_relative_path()) {
    if (hasAppExtension(candidate)) return candidate;
    candidate = candidate.parent_path();
  }
  return std::nullopt;
}

std::optional<MCPBrokerPeerRole> MCPBrokerPeerValidator::role(const ipc::Connection& connection) const {
  return role(connection.processIdentifier(), connection.effectiveUserIdentifier());
}

std::optional<MCPBrokerPeerRole> MCPBrokerPeerValidator::role(pid_t processIdentifier,
                                                             uid_t effectiveUserIdentifier) const {
  if (effectiveUserIdentifier != processInfo_.userIdentifier()) return std::nullopt;
  const auto executable = executableURL(processIdentifier);
  if (!executable) return std::nullopt;

  const fs::path peerPath = standardized(resolvingSymlinks(*executable));
  // Built anew for every peer: the bundle may have moved on disk since.
  const fs::path appPath = standardized(resolvingSymlinks(appBundleURL_ / kAppExecutablePath));
  const fs::path helperPath = standardized(resolvingSymlinks(appBundleURL_ / kHelperExecutablePath));

  std::optional<MCPBrokerPeerRole> candidate;
  const fs::path* expectedPath = nullptr;
  if (peerPath == appPath) {
    candidate = MCPBrokerPeerRole::app;
    expectedPath = &appPath;
  } else if (peerPath == helperPath) {
    candidate = MCPBrokerPeerRole::helper;
    expectedPath = &helperPath;
  } else {
    return std::nullopt;
  }
  // The path is only the peer's name for its file: in a mount namespace of
  // its own it may name another file there, and after an upgrade the file at
  // the path is no longer the one it runs. So the file it runs must be the
  // bundle's file as this process sees it, and that file is what is checked.
  const auto running = processInfo_.runningExecutable(processIdentifier);
  if (!running || !running->isFileAt(*expectedPath)) return std::nullopt;
  if (!hasValidSignature(*running, peerPath, expectedTeamIdentifier_)) return std::nullopt;
  return candidate;
}

std::optional<fs::path> MCPBrokerPeerValidator::executableURL(pid_t processIdentifier) const {
  if (processIdentifier < 1) return std::nullopt;
  std::array<char, kExecutablePathBufferSize> buffer{};
  const int length = processInfo_.executablePath(processIdentifier, buffer);
  if (length < 1) return std::nullopt;
  const auto size = std::min(static_cast<std::size_t>(length), buffer.size());
  return fs::path(support::decodeUtf8Lossy(std::string_view(buffer.data(), size)));
}

std::optional<std::string> MCPBrokerPeerValidator::teamIdentifier(
    const std::optional<fs::path>& executable) const {
  if (!executable) return std::nullopt;
  codesign::StaticCodeRef code;
  if (codeService_.createWithPath(executable->string(), codesign::kSecCSDefaultFlags, code) !=
          codesign::errSecSuccess ||
      !code) {
    return std::nullopt;
  }
  return teamIdentifier(code);
}

std::optional<std::string> MCPBrokerPeerValidator::teamIdentifier(const codesign::StaticCodeRef& code) const {
  codesign::SigningInformation information;
  if (codeService_.copySigningInformation(code, codesign::kSecCSSigningInformation, information) !=
      codesign::errSecSuccess) {
    return std::nullopt;
  }
  const auto entry = information.find(codesign::kSecCodeInfoTeamIdentifier);
  if (entry == information.end()) return std::nullopt;
  if (const auto* team = std::get_if<std::string>(&entry->second)) return *team;
  return std::nullopt;
}

bool MCPBrokerPeerValidator::hasValidSignature(const process::RunningExecutable& executable,
                                               const fs::path& peerPath,
                                               const std::optional<std::string>& expectedTeamIdentifier) const {
  codesign::StaticCodeRef code;
  if (codeService_.createWithOpenFile(executable.descriptor(), peerPath.string(), codesign::kSecCSDefaultFlags,
                                      code) != codesign::errSecSuccess ||
      !code) {
    return false;
  }
  if (codeService_.checkValidity(code, codesign::kSecCSStrictValidate) != codesign::errSecSuccess) return false;
  if (!expectedTeamIdentifier) return false;
  // Read from the same open file as the check, never from the path again.
  const auto team = teamIdentifier(code);
  return team && *team == *expectedTeamIdentifier;
}

}  // namespace orvane
