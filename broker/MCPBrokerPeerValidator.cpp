#include "broker/MCPBrokerPeerValidator.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <variant>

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
// is kept as it stands.
fs::path resolvingSymlinks(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved;
}

bool hasAppExtension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::string_view extension = MCPBrokerPeerValidator::kAppBundleExtension;
  return name.size() > extension.size() && name.ends_with(extension);
}

// Decodes bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, minimum = 0x10000;
    }
    std::uint32_t scalar = length == 0 ? 0 : lead & (0xFF >> (length + 1));
    std::size_t taken = 1;
    while (length != 0 && taken < length && i + taken < bytes.size() &&
           (static_cast<unsigned char>(bytes[i + taken]) & 0xC0) == 0x80) {
      scalar = (scalar << 6) | (static_cast<unsigned char>(bytes[i + taken]) & 0x3F);
      ++taken;
    }
    const bool wellFormed = length != 0 && taken == length && scalar >= minimum && scalar <= 0x10FFFF &&
                            !(scalar >= 0xD800 && scalar <= 0xDFFF);
    if (wellFormed) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text.append(kReplacement);
      i += taken;
    }
  }
  return text;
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
  if (peerPath == appPath) {
    candidate = MCPBrokerPeerRole::app;
  } else if (peerPath == helperPath) {
    candidate = MCPBrokerPeerRole::helper;
  } else {
    return std::nullopt;
  }
  if (!hasValidSignature(peerPath, expectedTeamIdentifier_)) return std::nullopt;
  return candidate;
}

std::optional<fs::path> MCPBrokerPeerValidator::executableURL(pid_t processIdentifier) const {
  if (processIdentifier < 1) return std::nullopt;
  std::array<char, kExecutablePathBufferSize> buffer{};
  const int length = processInfo_.executablePath(processIdentifier, buffer);
  if (length < 1) return std::nullopt;
  const auto size = std::min(static_cast<std::size_t>(length), buffer.size());
  return fs::path(decodeUtf8Lossy(std::string_view(buffer.data(), size)));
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

bool MCPBrokerPeerValidator::hasValidSignature(const fs::path& executable,
                                               const std::optional<std::string>& expectedTeamIdentifier) const {
  codesign::StaticCodeRef code;
  if (codeService_.createWithPath(executable.string(), codesign::kSecCSDefaultFlags, code) !=
          codesign::errSecSuccess ||
      !code) {
    return false;
  }
  if (codeService_.checkValidity(code, codesign::kSecCSStrictValidate) != codesign::errSecSuccess) return false;
  if (!expectedTeamIdentifier) return false;
  const auto team = teamIdentifier(executable);
  return team && *team == *expectedTeamIdentifier;
}

}  // namespace orvane
