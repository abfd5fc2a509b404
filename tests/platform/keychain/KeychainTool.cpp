// A second process for the keychain tests:
//   keychain_tool add|update <service> <account> <hex secret>
//   keychain_tool copy|remove <service> <account>
//   keychain_tool locked <service> <account>
// prints "status=<n>" (and "secret=<hex>" after a successful copy). "locked"
// stores an item, locks the default keyring and tries every operation on it.
#include <libsecret/secret.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/support/Hex.h"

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
  } else {
    return 2;
  }
  return 0;
}
