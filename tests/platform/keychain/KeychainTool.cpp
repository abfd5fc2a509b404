// A second process for the keychain tests:
//   keychain_tool add|update <service> <account> <hex secret>
//   keychain_tool copy|remove <service> <account>
//   keychain_tool locked <service> <account>
//   keychain_tool stalled keyring|bus <service> <account>
// prints "status=<n>" (and "secret=<hex>" after a successful copy). "locked"
// stores an item, locks the default keyring and tries every operation on it.
// "stalled" stores an item, stops the keyring daemon or the bus daemon
// (SIGSTOP), reads and adds an item, and lets the daemon go on; it prints each
// status with its duration in milliseconds, and how many GLib sources the two
// left ready on the process's default main context ("leftover").
#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/support/Hex.h"
#include "tests/platform/keychain/DefaultMainContext.h"

using namespace orvane::keychain;

namespace {

std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

bool lockDefaultCollection() {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  if (!service) return false;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr);
  g_list_free(objects);
  if (collection) g_object_unref(collection);
  g_object_unref(service);
  return locked == 1;
}

// The process that owns a name on the session bus, or 0.
pid_t ownerOf(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 pid = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return static_cast<pid_t>(pid);
}

// Keeps a process stopped for its lifetime.
class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~Stopped() { ::kill(pid_, SIGCONT); }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;

 private:
  pid_t pid_;
};

template <typename Operation>
void timed(const char* name, Operation operation) {
  const auto start = std::chrono::steady_clock::now();
  const KeychainStatus status = operation();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%s=%d\n%s-ms=%lld\n", name, status, name,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string command = argv[1];
  const GenericPasswordQuery query{argv[2], argv[3]};
  const auto accessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
  SecretServiceKeychain keychain;

  if (command == "add" || command == "update") {
    if (argc < 5) return 2;
    const auto secret = fromHex(argv[4]);
    std::printf("status=%d\n", command == "add" ? keychain.add(query, secret, accessibility)
                                                : keychain.update(query, secret, accessibility));
  } else if (command == "copy") {
    orvane::crypto::SecureBytes secret;
    const KeychainStatus status = keychain.copyMatching(query, secret, std::pmr::get_default_resource());
    std::printf("status=%d\n", status);
    if (status == statusSuccess) std::printf("secret=%s\n", orvane::support::lowerHex(secret.span()).c_str());
  } else if (command == "remove") {
    std::printf("status=%d\n", keychain.remove(query));
  } else if (command == "locked") {
    const std::vector<std::uint8_t> secret = {1, 2, 3};
    if (keychain.add(query, secret, accessibility) != statusSuccess || !lockDefaultCollection()) return 3;
    orvane::crypto::SecureBytes copy;
    std::printf("copy=%d\n", keychain.copyMatching(query, copy, std::pmr::get_default_resource()));
    std::printf("add=%d\n", keychain.add({query.service, query.account + ".other"}, secret, accessibility));
    std::printf("update=%d\n", keychain.update(query, secret, accessibility));
    std::printf("remove=%d\n", keychain.remove(query));
  } else if (command == "stalled") {
    if (argc < 5) return 2;
    const std::string daemon = argv[2];
    const GenericPasswordQuery stalledQuery{argv[3], argv[4]};
    const std::vector<std::uint8_t> secret = {1, 2, 3};
    // The first operation starts the keyring (by bus activation) and GLib's bus thread.
    if (keychain.add(stalledQuery, secret, accessibility) != statusSuccess) return 3;
    const pid_t pid = ownerOf(daemon == "bus" ? "org.freedesktop.DBus" : "org.freedesktop.secrets");
    if (pid <= 0) return 3;
    orvane::crypto::SecureBytes copy;
    if (keychain.copyMatching(stalledQuery, copy, std::pmr::get_default_resource()) != statusSuccess) return 3;
    orvane::testing::dispatchDefaultMainContext();  // what finding the daemon left
    {
      const Stopped stopped(pid);
      timed("copy", [&] { return keychain.copyMatching(stalledQuery, copy, std::pmr::get_default_resource()); });
      timed("add", [&] { return keychain.add({stalledQuery.service, stalledQuery.account + ".other"}, secret, accessibility); });
      std::printf("leftover=%d\n", orvane::testing::dispatchDefaultMainContext());
    }
    // The keychain works again once the daemon goes on.
    std::printf("resumed=%d\n", keychain.copyMatching(stalledQuery, copy, std::pmr::get_default_resource()));
  } else {
    return 2;
  }
  return 0;
}
