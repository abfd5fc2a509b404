// Where a named service listens: <runtime dir>/<service name>. Used by
// service listeners and service connections, and by tests and packaging that
// need the same path.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane::ipc {

// $XDG_RUNTIME_DIR when it is set and absolute, else /run/user/<uid>.
std::filesystem::path runtimeDirectory();

// A service name is one non-empty path component: no "/", no NUL, not "." or
// "..", and short enough for a socket address.
bool isValidServiceName(std::string_view serviceName);

// The socket path of the service, or none for an invalid name or a path too
// long for a socket address.
std::optional<std::filesystem::path> serviceAddress(std::string_view serviceName);

}  // namespace orvane::ipc
