/*
 * Resolves the session bus address. A non-empty configured address is returned as given. Otherwise
 * the user's own socket at runtimeDirectory/bus becomes an escaped unix:path address. With
 * neither, the result is none.
 */
#include "platform/keychain/SessionBus.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/ipc/ServiceAddress.h"
#include "platform/support/FreeDeleter.h"

namespace orvane::keychain {

std::optional<std::string> sessionBusAddress(const char* configuredAddress, const std::filesystem::path& runtimeDirectory,
                                             uid_t uid) {
  // Returned as it stands, neither checked nor parsed; an empty value counts as unset and falls
  // through to the socket.
  if (configuredAddress != nullptr && configuredAddress[0] != '\0') return std::string(configuredAddress);
  const std::filesystem::path socket = runtimeDirectory / "bus";
  // Not followed through a link: the bus is the socket itself, and it is the user's own.
  struct stat status {};
  if (::lstat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != uid) {
    return std::nullopt;
  }
  // Escaping keeps characters in the directory name, such as a comma or semicolon, from being read
  // as separators in the address.
  const std::unique_ptr<gchar, support::FreeDeleter<g_free>> escaped(g_dbus_address_escape_value(socket.c_str()));
  return "unix:path=" + std::string(escaped.get());
}

std::optional<std::string> sessionBusAddress() {
  // getuid gives the real user, so the owner check compares with the real user, not the effective
  // one.
  return sessionBusAddress(std::getenv("DBUS_SESSION_BUS_ADDRESS"), ipc::runtimeDirectory(), ::getuid());
}

}  // namespace orvane::keychain
