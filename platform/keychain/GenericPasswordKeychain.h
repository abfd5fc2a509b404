// Generic-password keychain items, as the platform's SecItem functions handle
// them: one item per service and account holding secret bytes. An interface,
// so that the key store can be tested with an in-memory keychain;
// SecretServiceKeychain is the real one. Calls block: not on I/O threads.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>

#include "platform/crypto/SecureBytes.h"
#include "platform/keychain/KeychainStatus.h"

namespace orvane::keychain {

// Which item: the service and account attributes of a generic password.
struct GenericPasswordQuery {
  std::string service;
  std::string account;
};

// When the item may be read. Items are always local to this device.
enum class KeychainAccessibility {
  afterFirstUnlockThisDeviceOnly,
};

class GenericPasswordKeychain {
 public:
  virtual ~GenericPasswordKeychain() = default;

  // SecItemAdd: a new item holding secret. statusDuplicateItem, and no
  // change, when an item for the service and account exists.
  virtual KeychainStatus add(const GenericPasswordQuery& query, std::span<const std::uint8_t> secret,
                             KeychainAccessibility accessibility) = 0;

  // SecItemCopyMatching for one item's data: on success secret holds exactly
  // the stored bytes, in memory from resource; otherwise it is left empty.
  virtual KeychainStatus copyMatching(const GenericPasswordQuery& query, crypto::SecureBytes& secret,
                                      std::pmr::memory_resource* resource) = 0;

  // SecItemUpdate: the matching item's data and accessibility are replaced.
  // statusItemNotFound when there is none.
  virtual KeychainStatus update(const GenericPasswordQuery& query, std::span<const std::uint8_t> secret,
                                KeychainAccessibility accessibility) = 0;

  // SecItemDelete: the matching item is removed. statusItemNotFound when there is none.
  virtual KeychainStatus remove(const GenericPasswordQuery& query) = 0;
};

}  // namespace orvane::keychain
