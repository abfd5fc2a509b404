/*
 * Builds the socket path of a named service inside the per-user runtime directory. It refuses a
 * name that is not a single path component, and it refuses a full path that would not fit in a
 * Unix socket address.
 */
#include "platform/ipc/ServiceAddress.h"

#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace orvane::ipc {

std::filesystem::path runtimeDirectory() {
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  return std::filesystem::path("/run/user") / std::to_string(::getuid());
}

bool isValidServiceName(std::string_view serviceName) {
  return !serviceName.empty() && serviceName != "." && serviceName != ".." &&
         serviceName.find('/') == std::string_view::npos &&
         serviceName.find('\0') == std::string_view::npos &&
         serviceName.size() < sizeof(sockaddr_un::sun_path);
}

std::optional<std::filesystem::path> serviceAddress(std::string_view serviceName) {
  if (!isValidServiceName(serviceName)) return std::nullopt;
  auto path = runtimeDirectory() / std::string(serviceName);
  // The name alone may fit, yet the directory prefix can push the whole path past sun_path; using
  // >= keeps room for the terminating NUL.
  if (path.native().size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  return path;
}

}  // namespace orvane::ipc
