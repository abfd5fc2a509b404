// Where the keychain finds the session bus, also under the reduced environment
// that MCP clients start servers with. Called by SecretServiceSession; tests pass inputs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::keychain {

// `configuredAddress` (the value of DBUS_SESSION_BUS_ADDRESS) when it is set
// and not empty; else "unix:path=<runtimeDirectory>/bus" when that is a
// socket owned by `uid` (a login session's bus); else none.
std::optional<std::string> sessionBusAddress(const char* configuredAddress, const std::filesystem::path& runtimeDirectory,
                                             uid_t uid);

// The same for this process: its environment, the runtime directory as the
// IPC layer finds it, and its user. Reads the environment, never changes it.
std::optional<std::string> sessionBusAddress();

}  // namespace orvane::keychain
