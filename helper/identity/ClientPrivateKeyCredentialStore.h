// Secret data items of one keychain service, one per account: the helper's
// MCPCredentialStoring, through which the client key store reaches the keychain.
// No state beyond its fields and no lock; each call blocks on the keychain.
#pragma once

#include <memory>
#include <memory_resource>
#include <string>

#include "core/MCPCredentialStoring.h"
#include "platform/keychain/GenericPasswordKeychain.h"

namespace orvane {

class ClientPrivateKeyCredentialStore final : public MCPCredentialStoring {
 public:
  // Items of `service` in the Secret Service.
  explicit ClientPrivateKeyCredentialStore(std::string service);
  // Items of `service` in `keychain`; what is read passes through memory
  // from `secretMemory` (tests inspect it as it is released).
  ClientPrivateKeyCredentialStore(std::string service, std::shared_ptr<keychain::GenericPasswordKeychain> keychain,
                                  std::pmr::memory_resource* secretMemory = std::pmr::get_default_resource());

  const std::string& service() const { return service_; }

  // None when there is no item. The caller owns the returned secret and
  // wipes it. Throws KeychainClientKeyStoreError::keychain with any status
  // other than success and item-not-found.
  std::optional<Data> data(const std::string& account) override;
  // Adds the item; when one exists already, replaces its data and
  // accessibility instead. Throws keychain with the add's status, or with
  // the update's after a duplicate.
  void setData(const Data& data, const std::string& account) override;
  // Removes the item; a missing item is fine. Throws keychain otherwise.
  void removeData(const std::string& account) override;

 private:
  keychain::GenericPasswordQuery query(const std::string& account) const { return {service_, account}; }

  std::string service_;
  std::shared_ptr<keychain::GenericPasswordKeychain> keychain_;
  std::pmr::memory_resource* secretMemory_;
};

}  // namespace orvane
